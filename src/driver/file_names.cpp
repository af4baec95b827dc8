#include "driver/file_names.h"

#include "platform/files.h"

namespace motravex {

namespace {

// Where the extension's "." stands in name, or npos.
std::size_t extension_dot(std::string_view name) {
  const auto slash = name.rfind('/');
  return name.find('.', slash == std::string_view::npos ? 0 : slash + 1);
}

// Up to three characters after the "." at dot, ASCII letters upper-cased; "" for npos.
std::string extension_after(std::string_view name, std::size_t dot) {
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1, 3));
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

struct Candidate {
  std::string_view extension;
  int kind;
};
// Upper case first, as the utility writes its outputs; the lower-case spellings find files
// that came from systems where names are written in lower case.
constexpr Candidate BARE_NAME_CANDIDATES[] = {
    {".47P", KIND_IMAGE}, {".47p", KIND_IMAGE}, {".AS7", KIND_TEXT},
    {".as7", KIND_TEXT},  {".UUE", KIND_TEXT},  {".uue", KIND_TEXT},
};

}  // namespace

bool split_base_name(Workspace& ws, std::string_view arg) {
  const auto dot = extension_dot(arg);
  ws.base_name.assign(arg.substr(0, dot));
  return dot == std::string_view::npos;
}

std::string get_extension(std::string_view name) {
  return extension_after(name, extension_dot(name));
}

int kind_of_extension(std::string_view ext) {
  if (ext == "47P") return KIND_IMAGE;
  if (ext == "AS7" || ext == "UUE") return KIND_TEXT;
  return KIND_NONE;
}

bool file_exists(Workspace& ws, const std::string& name) {
  if (name.size() > DRIVER_MAX_NAME) return false;
  return ws.files->stat(name).type == platform::FileType::Regular;
}

void resolve_file(Workspace& ws, const std::string& arg) {
  ws.file_kind = KIND_NONE;
  if (split_base_name(ws, arg)) {
    for (const Candidate& c : BARE_NAME_CANDIDATES) {
      ws.cur_file_name = ws.base_name;
      ws.cur_file_name += c.extension;
      if (file_exists(ws, ws.cur_file_name)) {
        ws.file_kind = c.kind;
        return;
      }
    }
    ws.cur_file_name = ws.base_name + ".UUE";
    return;
  }
  ws.cur_file_name = arg;
  const auto first = extension_dot(arg);
  ws.file_kind = kind_of_extension(extension_after(arg, first));
  // A version or a date in a name ("v1.2.47P", "notes.2024.uue") puts a "." before the real
  // extension, and the utility's own wildcard finds such files; the last "." is tried only
  // when the first gives nothing known, so a name that converted before keeps its meaning.
  const auto last = arg.rfind('.');
  if (ws.file_kind == KIND_NONE && last != first) {
    ws.file_kind = kind_of_extension(extension_after(arg, last));
    if (ws.file_kind != KIND_NONE) ws.base_name.assign(arg, 0, last);
  }
  if (ws.file_kind != KIND_NONE && !file_exists(ws, arg)) ws.file_kind = KIND_NONE;
}

}  // namespace motravex
