/*
 * Checks which argument lists batch_allowed lets be converted at once; it judges by the names
 * alone, so none of these files need exist.
 */
#include "driver/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace motravex {
namespace {

TEST(BatchAllowed, OnlyNamesThatCannotMeetGoTogether) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool allowed;
  };
  // B, a, C, b leaves ascending order at its second name, so the names are sorted with case folded
  // to a, B, b, C, where B and b become equal neighbours.
  const Case cases[] = {
      {"in order", {"P1.47P", "P2.47P", "P3.47P"}, true},
      {"in no order, all different", {"P3.47P", "p1.47P", "P2.47P"}, true},
      {"in order but for case: the same name on a file system that folds it",
       {"a.47P", "A.47P"},
       false},
      {"the same name found only by sorting", {"B.47P", "a.47P", "C.47P", "b.47p"}, false},
      {"one base name, two spellings of the extension", {"P1.47P", "P1.47p"}, false},
      {"a prefix of another name", {"P10.47P", "P1.47P"}, true},
      {"one argument", {"P1.47P"}, false},
      {"two directories", {"a/P1.47P", "b/P2.47P"}, false},
      {"one directory spelled the same", {"a/P1.47P", "a/P2.47P"}, true},
      {"a text among the images", {"P1.47P", "P2.AS7"}, false},
      {"a byte above 0x7F", {"P1.47P", "P\xE9.47P"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    EXPECT_EQ(batch_allowed(ws, c.args, 0), c.allowed);
  }
}

TEST(BatchAllowed, LooksOnlyAtTheFileArguments) {
  Workspace ws;
  EXPECT_TRUE(batch_allowed(ws, std::vector<std::string>{"--quiet", "P1.47P", "P2.47P"}, 1));
  // Counted from index 0, P1 and p1 would be equal once folded; from 1, only p1 and P2 are
  // compared.
  EXPECT_TRUE(batch_allowed(ws, std::vector<std::string>{"P1.47P", "p1.47P", "P2.47P"}, 1));
  Workspace elsewhere;
  // An output directory refuses the batch before any name is looked at.
  elsewhere.output_dir = "out";
  EXPECT_FALSE(batch_allowed(elsewhere, std::vector<std::string>{"P1.47P", "P2.47P"}, 0));
}

}  // namespace
}  // namespace motravex
