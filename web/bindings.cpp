// What the page's worker calls: one file converted as the command line converts it, through
// the library's C interface, with the console lines the command line would print for it.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/console_texts.h"
#include "core/file_kinds.h"
#include "motravex/motravex.h"
#include "text/unicode_text.h"

namespace {

struct Output {
  std::string name;
  std::string bytes;
};

// The last call's results; the worker copies them out before its next call.
struct Result {
  std::string console;  // the lines printed for the file, each ended by "\n"
  std::vector<Output> outputs;
  std::string text;  // the result of the text calls
};

Result result;

void add_line(std::string_view text) {
  result.console.append(text);
  result.console += '\n';
}

// Without its line end, which the page draws as a line break.
std::string_view without_eol(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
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
        {base + ".AS7", std::string(reinterpret_cast<char*>(text.data), text.size)});
  } else if (status == MOTRAVEX_INVALID) {
    add_line(without_eol(std::string(motravex::MSG_INVALID_START) + name +
                         std::string(motravex::MSG_INVALID_END)));
  }
  motravex_free_buffer(&text);
}

void convert_document(const std::uint8_t* data, std::size_t size, const std::string& name) {
  motravex_image* images = nullptr;
  std::size_t count = 0;
  motravex_document_to_images(data, size, name.c_str(), &images, &count, on_diagnostic, nullptr);
  for (std::size_t i = 0; i < count; ++i)
    result.outputs.push_back(
        {images[i].name, std::string(reinterpret_cast<char*>(images[i].data), images[i].size)});
  motravex_free_images(images, count);
}

}  // namespace

extern "C" {

// Converts the file named name (its base name, as dropped on the page) holding size bytes.
EMSCRIPTEN_KEEPALIVE void mxw_convert(const std::uint8_t* data, std::size_t size,
                                      const char* name) {
  result = Result{};
  const std::string file = name;
  const std::size_t end = motravex::base_name_end(file);
  switch (motravex::kind_of_extension(motravex::extension_after(file, end))) {
    case motravex::KIND_IMAGE:
      add_line(std::string(motravex::MSG_CONVERTING) + file);
      convert_image(data, size, file, file.substr(0, end));
      break;
    case motravex::KIND_TEXT:
      add_line(std::string(motravex::MSG_CONVERTING) + file);
      convert_document(data, size, file);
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

EMSCRIPTEN_KEEPALIVE const char* mxw_console() { return result.console.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t mxw_console_size() { return result.console.size(); }
EMSCRIPTEN_KEEPALIVE std::size_t mxw_output_count() { return result.outputs.size(); }
EMSCRIPTEN_KEEPALIVE const char* mxw_output_name(std::size_t i) {
  return result.outputs[i].name.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* mxw_output_data(std::size_t i) {
  return result.outputs[i].bytes.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t mxw_output_size(std::size_t i) {
  return result.outputs[i].bytes.size();
}
EMSCRIPTEN_KEEPALIVE const char* mxw_text() { return result.text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t mxw_text_size() { return result.text.size(); }
EMSCRIPTEN_KEEPALIVE const char* mxw_version() { return motravex_version(); }
}
