// The file-name patterns a run expands itself, by the same rules on Linux and on Windows (where
// cmd.exe and PowerShell hand them over unexpanded).
#include <gtest/gtest.h>

#include <string>

#include "platform/native.h"

namespace motravex::platform {
namespace {

TEST(NameMatch, FollowsTheShellsPatternRulesOnEverySystem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.47P", "PROG.47P", true},
      {"*.47P", "PROG.47p", false},  // case counts, as in the shell
      {"B?.47P", "B1.47P", true},
      {"B?.47P", "B12.47P", false},
      {"*", "x", true},
      {"[ab]*", "b1", true},
      {"[ab]*", "c1", false},
      {"a\\*", "a*", true},  // a backslash makes the star literal
      {"a\\*", "ab", false},
      {"?", "\xE9", true},   // one byte, whatever the user's locale
      {"*", "sub/x", true},  // a star crosses "/", as fnmatch without flags does
      {"*.47P", ".HIDDEN.47P", true},
      {"[!ab]*", "c1", true},
      {"[^ab]*", "a1", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[[:digit:]]*", "7UP", true},
      {"[[:digit:]]*", "UP7", false},
      {"[ab", "[ab", true},  // an unclosed bracket stands for itself
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"", "", true},
      {"*", "", true},
      {"?", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace motravex::platform
