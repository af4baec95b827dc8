// The layers against the code: each includes only itself and the layers it is built on, so
// the conversions never reach files or the console, and the library others link holds none of
// the driver's or the platform's code.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "docs/product_sources.h"

namespace motravex::docs {
namespace {

// What each layer's own includes may name ("motravex" is the public headers, the API's own).
const std::map<std::string, std::set<std::string>> MAY_INCLUDE = {
    {"platform", {"platform"}},
    {"core", {"core"}},
    {"vocab", {"vocab", "core"}},
    {"image", {"image", "vocab", "core"}},
    {"text", {"text", "image", "vocab", "core"}},
    {"api", {"api", "motravex", "text", "image", "vocab", "core"}},
    {"driver", {"driver", "platform", "api", "motravex", "text", "image", "vocab", "core"}},
};

// "src/core/x.h" -> "core"
std::string layer_of(const std::string& path) {
  const std::size_t begin = path.find('/') + 1;
  return path.substr(begin, path.find('/', begin) - begin);
}

TEST(Layers, IncludeOnlyTheLayersBeneath) {
  ASSERT_FALSE(source_dir().empty()) << "MOTRAVEX_SOURCE_DIR is not set";
  const std::regex include(R"(#include\s+"(\w+)/[^"]*")");
  std::string wrong;
  std::size_t seen = 0;
  for (const SourceFile& s : product_sources()) {
    const auto allowed = MAY_INCLUDE.find(layer_of(s.path));
    if (allowed == MAY_INCLUDE.end()) {
      wrong += "  " + s.path + ": a layer of its own, with no rule here\n";
      continue;
    }
    for (std::sregex_iterator it(s.text.begin(), s.text.end(), include), end; it != end; ++it) {
      ++seen;
      if (!allowed->second.contains((*it)[1])) wrong += "  " + s.path + ": " + it->str() + "\n";
    }
  }
  EXPECT_GT(seen, 0u) << "no include found under src/";
  EXPECT_EQ(wrong, "") << "includes across the layers' order:\n" << wrong;
}

}  // namespace
}  // namespace motravex::docs
