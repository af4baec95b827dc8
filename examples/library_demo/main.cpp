// Converts one file as the command line would, in memory through the library: a program image
// (".47P") gives its text image on standard output; a text image or document (".AS7", ".UUE")
// gives its program images, written under the names the command line would write them.
// Diagnostics go to standard error.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <motravex/motravex.hpp>
#include <span>
#include <string>
#include <vector>

namespace {

bool is_image_name(const std::string& path) {
  const std::string base = motravex::base_name_of(path);
  if (base.size() == path.size()) return false;
  std::string ext = path.substr(base.size() + 1, 3);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext == "47P";
}

void print_diagnostics(const std::vector<motravex::Message>& diagnostics) {
  for (const motravex::Message& d : diagnostics) std::fprintf(stderr, "%s\n", d.text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: library_demo FILE.47P|FILE.AS7|FILE.UUE\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "library_demo: %s: cannot be opened\n", path.c_str());
    return 2;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());

  if (is_image_name(path)) {
    const motravex::TextImage r = motravex::image_to_text(bytes, path);
    print_diagnostics(r.diagnostics);
    if (r.status != motravex::Status::Ok) return 1;
    std::fwrite(r.text.data(), 1, r.text.size(), stdout);
    return 0;
  }
  const motravex::Images r = motravex::document_to_images(bytes, path);
  print_diagnostics(r.diagnostics);
  for (const motravex::ImageFile& image : r.images) {
    std::ofstream out(image.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "library_demo: %s: cannot be written\n", image.name.c_str());
      return 2;
    }
  }
  return r.status == motravex::Status::Ok ? 0 : 1;
}
