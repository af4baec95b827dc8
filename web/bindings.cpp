// What the page's worker calls: one file converted as the command line converts it in a
// directory that holds the dropped files alone, with the console lines the command line would
// print for it and the outputs it would leave there.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/convert.h"
#include "core/console_texts.h"
#include "core/file_kinds.h"
#include "motravex/motravex.h"
#include "text/unicode_text.h"

namespace {

struct Output {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::int64_t line = 0;           // the line of the block that made it; 0 for an image's text
  std::int64_t replaced_line = 0;  // of the block whose image of this name it replaced, or 0
  bool replaced = false;           // by a later block's image of the same name
};

// The last call's results; the worker copies them out before its next call.
struct Result {
  int kind = motravex::KIND_NONE;
  std::string base;     // the name without its extension, as the outputs are named
  std::string console;  // the lines printed for the file, each ended by "\n"
  std::vector<Output> outputs;
  std::string text;  // the result of the text calls
};

Result result;

void add_line(std::string_view text) {
  result.console.append(text);
  result.console += '\n';
}

// The longest name one directory entry takes on the systems the command line runs on.
constexpr std::size_t NAME_MAX_BYTES = 255;

// The file a relative name makes in the directory: "./X.47P" and ".//X.47P" are X.47P.
std::string_view in_directory(std::string_view name) {
  while (name.starts_with("./")) {
    name.remove_prefix(2);
    while (name.starts_with('/')) name.remove_prefix(1);
  }
  return name;
}

// What a "\FILE=" name reaches in a directory that holds the dropped files and nothing else:
// no folder but the directory itself, so a name inside another folder is refused as the
// command line refuses it, and the image takes the document's name.
std::optional<motravex::DiagnosticCode> refused_here(const std::string& name) {
  const std::string_view file = in_directory(name);
  if (file.find('/') != std::string_view::npos) return motravex::DiagnosticCode::TargetNoFolder;
  if (file.empty() || file == ".") return motravex::DiagnosticCode::TargetIsFolder;
  return std::nullopt;
}

// Why the command line could not create the file, or "" when it could.
std::string_view cannot_create(std::string_view file) {
  if (file.size() > NAME_MAX_BYTES) return "File name too long";
  return {};
}

// The command line prints why an image is invalid as one fixed line of its own; the library's
// sentence on the reason is for its callers, not a console text.
void on_diagnostic(const motravex_diagnostic* d, void*) {
  if (d->kind != MOTRAVEX_DIAG_INVALID_IMAGE) add_line(d->text);
}

void convert_image(const std::uint8_t* data, std::size_t size, const std::string& name,
                   const std::string& base) {
  motravex_buffer text{};
  const motravex_status status =
      motravex_image_to_text(data, size, name.c_str(), &text, on_diagnostic, nullptr);
  if (status == MOTRAVEX_OK) {
    result.outputs.push_back(
        {base + ".AS7", std::vector<std::uint8_t>(text.data, text.data + text.size), 0, 0, false});
  } else if (status == MOTRAVEX_INVALID) {
    std::string_view end = motravex::MSG_INVALID_END;
    end.remove_suffix(motravex::EOL.size());
    add_line(std::string(motravex::MSG_INVALID_START) + name + std::string(end));
  }
  motravex_free_buffer(&text);
}

// The images a document leaves behind: an image that cannot be created is said so where the
// command line says it, after the lines of its block, and of two images on one name only the
// later stays.
void convert_document(const std::uint8_t* data, std::size_t size, const std::string& name,
                      const std::string& base) {
  std::vector<motravex::api::BlockListing> blocks;
  motravex::api::DocumentResult converted = motravex::api::document_bytes_to_images(
      std::span(data, size), base, name, &blocks, refused_here);
  std::vector<std::int64_t> line_of_image(converted.images.size(), 0);
  for (const auto& block : blocks)
    for (const std::size_t i : block.images) line_of_image[i] = block.first_line;

  std::map<std::string, std::size_t> kept;  // name -> its index in result.outputs
  std::size_t next_line = 0;
  const auto lines_before = [&](std::int64_t line) {
    for (; next_line < converted.lines.size(); ++next_line) {
      const std::int64_t at = converted.lines[next_line].line;
      if (line != 0 && at >= line) break;
      add_line(converted.lines[next_line].text);
    }
  };
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    lines_before(b + 1 < blocks.size() ? blocks[b + 1].first_line : 0);
    for (const std::size_t i : blocks[b].images) {
      motravex::api::NamedImage& image = converted.images[i];
      const std::string_view file = in_directory(image.name);
      if (const std::string_view why = cannot_create(file); !why.empty()) {
        add_line("MOTRAVEX : " + image.name + ": cannot create: " + std::string(why));
        continue;
      }
      Output out{std::string(file), std::move(image.bytes), line_of_image[i], 0, false};
      if (const auto earlier = kept.find(out.name); earlier != kept.end()) {
        Output& older = result.outputs[earlier->second];
        out.replaced_line = older.line;
        older.replaced = true;
        older.bytes = {};
      }
      kept[out.name] = result.outputs.size();
      result.outputs.push_back(std::move(out));
    }
  }
  lines_before(0);
  std::erase_if(result.outputs, [](const Output& o) { return o.replaced; });
}

}  // namespace

extern "C" {

// Converts the file named name (its base name, as dropped on the page) holding size bytes.
EMSCRIPTEN_KEEPALIVE void mxw_convert(const std::uint8_t* data, std::size_t size,
                                      const char* name) {
  result = Result{};
  const std::string file = name;
  const std::size_t end = motravex::base_name_end(file);
  result.kind = motravex::kind_of_extension(motravex::extension_after(file, end));
  result.base = file.substr(0, end);
  switch (result.kind) {
    case motravex::KIND_IMAGE:
      add_line(std::string(motravex::MSG_CONVERTING) + file);
      convert_image(data, size, file, result.base);
      break;
    case motravex::KIND_TEXT:
      add_line(std::string(motravex::MSG_CONVERTING) + file);
      convert_document(data, size, file, result.base);
      break;
    default:
      add_line(std::string(motravex::MSG_FILE_MISSING) + file);
      break;
  }
}

// A document's readable form (readable != 0) or its escaped form, in mxw_text.
EMSCRIPTEN_KEEPALIVE void mxw_text_form(const char* data, std::size_t size, int readable) {
  const std::string_view document(data, size);
  result.text =
      readable != 0 ? motravex::readable_document(document) : motravex::escaped_document(document);
}

EMSCRIPTEN_KEEPALIVE int mxw_kind() { return result.kind; }
EMSCRIPTEN_KEEPALIVE const char* mxw_base() { return result.base.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* mxw_console() { return result.console.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t mxw_console_size() { return result.console.size(); }
EMSCRIPTEN_KEEPALIVE std::size_t mxw_output_count() { return result.outputs.size(); }
EMSCRIPTEN_KEEPALIVE const char* mxw_output_name(std::size_t i) {
  return result.outputs[i].name.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t mxw_output_name_size(std::size_t i) {
  return result.outputs[i].name.size();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* mxw_output_data(std::size_t i) {
  return result.outputs[i].bytes.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t mxw_output_size(std::size_t i) {
  return result.outputs[i].bytes.size();
}
EMSCRIPTEN_KEEPALIVE double mxw_output_replaced_line(std::size_t i) {
  return static_cast<double>(result.outputs[i].replaced_line);
}
EMSCRIPTEN_KEEPALIVE const char* mxw_text() { return result.text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t mxw_text_size() { return result.text.size(); }
EMSCRIPTEN_KEEPALIVE const char* mxw_version() { return motravex_version(); }
}
