// How a file's name tells its kind and the base name its outputs take: the rules the command
// line resolves its arguments by, and the library names its outputs by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace motravex {

// Kinds of input file, by extension.
inline constexpr int KIND_NONE = 0;
inline constexpr int KIND_IMAGE = 1;  // ".47P": a program image
inline constexpr int KIND_TEXT = 2;   // ".AS7" or ".UUE": a text image or document

// Where the extension's "." stands in name: the first "." of the last path component (a "."
// in a directory name is no extension), or npos.
inline std::size_t extension_dot(std::string_view name) {
  const auto slash = name.rfind('/');
  return name.find('.', slash == std::string_view::npos ? 0 : slash + 1);
}

// Up to three characters after the "." at dot, ASCII letters upper-cased; "" for npos.
inline std::string extension_after(std::string_view name, std::size_t dot) {
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1, 3));
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

// KIND_IMAGE for "47P", KIND_TEXT for "AS7" and "UUE", otherwise KIND_NONE.
inline int kind_of_extension(std::string_view ext) {
  if (ext == "47P") return KIND_IMAGE;
  if (ext == "AS7" || ext == "UUE") return KIND_TEXT;
  return KIND_NONE;
}

// The "." that ends a name's base name, or npos when it has no extension. A version or a date
// in a name ("v1.2.47P", "notes.2024.uue") puts a "." before the real extension: the last "."
// of the last component is taken when the first gives no known kind and the last does, so a
// name whose first "." gives a known kind means what that "." says.
inline std::size_t base_name_end(std::string_view name) {
  const std::size_t first = extension_dot(name);
  if (first == std::string_view::npos) return first;
  if (kind_of_extension(extension_after(name, first)) != KIND_NONE) return first;
  const std::size_t last = name.rfind('.');
  if (last != first && kind_of_extension(extension_after(name, last)) != KIND_NONE) return last;
  return first;
}

}  // namespace motravex
