// The code of the product as files, for the tests that read it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docs/source_scan.h"

namespace motravex::docs {

// The checkout (MOTRAVEX_SOURCE_DIR); empty when it is not set.
inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("MOTRAVEX_SOURCE_DIR");
  return dir == nullptr ? std::filesystem::path() : std::filesystem::path(dir);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sources that end up in the executable: every .cpp and .h under src/ but the tests and
// what only they use, each by its path from the checkout ("src/core/diagnostics.h").
inline std::vector<SourceFile> product_sources() {
  namespace fs = std::filesystem;
  std::vector<SourceFile> sources;
  for (const auto& entry : fs::recursive_directory_iterator(source_dir() / "src")) {
    const std::string name = entry.path().filename().string();
    const bool code = name.ends_with(".cpp") || name.ends_with(".h");
    const bool test =
        name.find("_test.") != std::string::npos || name.find("test_support") != std::string::npos;
    if (!entry.is_regular_file() || !code || test) continue;
    sources.push_back({fs::relative(entry.path(), source_dir()).string(), read_file(entry.path())});
  }
  return sources;
}

}  // namespace motravex::docs
