// Converts a program image to its text image in memory, through the library, and prints the
// text image on standard output: the bytes the command line would write to the ".AS7" file.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "api/convert.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: library_demo PROG.47P\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "library_demo: %s: cannot be opened\n", path.c_str());
    return 2;
  }
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The command line's base name: the argument up to its first ".".
  const std::string base_name = path.substr(0, path.find('.'));
  const motravex::api::ImageToTextResult result = motravex::api::image_bytes_to_text(
      std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), base_name,
      path);

  std::fputs(result.diagnostics.c_str(), stderr);
  if (result.status != motravex::api::Status::Ok) {
    const std::string_view status = motravex::api::status_name(result.status);
    std::fprintf(stderr, "library_demo: %s: %.*s\n", path.c_str(), static_cast<int>(status.size()),
                 status.data());
    return 1;
  }
  std::fwrite(result.text.data(), 1, result.text.size(), stdout);
  return 0;
}
