// Inputs shared by the tests of the public interface: a small image spelled out byte for byte,
// and the bundled examples with the hostile fixtures, read from the source tree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace motravex::test {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A program named "AB" holding the tokens 41 3F 42 ("A", a line end, "B"), an empty comment.
inline std::vector<std::uint8_t> ab_image() {
  constexpr std::uint8_t signature[] = {'*', '*', 'K', 'V', '4', '7', '*', '*', 0x1A, 0x0A, 0x00};
  std::vector<std::uint8_t> image(53, 0x00);
  std::copy(std::begin(signature), std::end(signature), image.begin());
  const std::vector<std::uint8_t> rest = {
      0x14, 0x00,                                   // data-section length
      0x0B, 0x00, 0x05, 0x00, 0x05,                 // entry header, data length, type
      'A',  'B',  0,    0,    0,    0,    0,    0,  // name
      0x05, 0x00, 0x03, 0x00, 0x41, 0x3F, 0x42,     // data length, token count, tokens
      0x62, 0x01};                                  // checksum
  image.insert(image.end(), rest.begin(), rest.end());
  return image;
}

struct CorpusFile {
  std::string name;  // as a file argument would name it
  bool image = false;
  std::vector<std::uint8_t> bytes;
};

// Every bundled example and hostile fixture, so that results are compared on inputs that give
// diagnostics and on ones that do not.
inline std::vector<CorpusFile> corpus() {
  namespace fs = std::filesystem;
  std::vector<CorpusFile> files;
  const char* root = std::getenv("MOTRAVEX_SOURCE_DIR");
  if (root == nullptr) {
    ADD_FAILURE() << "MOTRAVEX_SOURCE_DIR is not set";
    return files;
  }
  for (const char* dir : {"examples", "tests/fixtures/hostile"}) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(fs::path(root) / dir))
      paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
      const std::string ext = path.extension().string();
      if (ext != ".47P" && ext != ".AS7" && ext != ".UUE") continue;
      std::ifstream in(path, std::ios::binary);
      files.push_back({std::string(dir) + "/" + path.filename().string(), ext == ".47P",
                       std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>())});
    }
  }
  return files;
}

}  // namespace motravex::test
