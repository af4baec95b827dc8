#include "driver/arguments.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_files.h"

namespace motravex {
namespace {

using Args = std::vector<std::string>;
using platform::FileType;

Args strings(const Arguments& args) {
  Args all;
  for (std::size_t i = 0; i < args.size(); ++i) all.emplace_back(args[i]);
  return all;
}

// A directory of inputs, a subdirectory, hidden files and entries that are not files.
platform::MemoryFileSystem sample_directory() {
  platform::MemoryFileSystem fs;
  for (const char* name : {"B2.47P", "B1.47P", "B10.47P", "A.AS7", "b1.47P", ".B3.47P", "-x",
                           "sub/C2.47P", "sub/C1.47P", "sub/.C0.47P", "B\xE9.47P"})
    fs.add_file(name, "");
  fs.add_entry("sub", FileType::Directory);
  fs.add_entry("Bdir.47P", FileType::Directory);
  fs.add_entry("Bpipe.47P", FileType::Other);
  return fs;
}

TEST(ExpandArguments, PatternsBecomeTheirSortedMatchesInPlace) {
  struct Case {
    const char* what;
    Args args;
    Args expanded;
  };
  const Case cases[] = {
      {"several matches, sorted byte-wise, unsigned: 0xE9 after every ASCII letter",
       {"B*.47P"},
       {"B1.47P", "B10.47P", "B2.47P", "Bdir.47P", "Bpipe.47P", "B\xE9.47P"}},
      {"one byte for ?", {"B?.47P"}, {"B1.47P", "B2.47P", "B\xE9.47P"}},
      {"case counts", {"b*"}, {"b1.47P"}},
      {"the directory prefix is kept", {"sub/C*.47P"}, {"sub/C1.47P", "sub/C2.47P"}},
      {"a pattern that matches nothing passes unchanged", {"*.UUE"}, {"*.UUE"}},
      {"a missing directory passes unchanged", {"none/*.47P"}, {"none/*.47P"}},
      {"hidden names are never matched, not even by a dot", {".B*", "sub/.*"}, {".B*", "sub/.*"}},
      {"other arguments keep their order around the matches",
       {"-?", "first", "A*", "last"},
       {"-x", "first", "A.AS7", "last"}},
      {"no wildcard, no listing", {"B[12].47P", "sub/"}, {"B[12].47P", "sub/"}},
      {"a wildcard in a directory part matches no name", {"s*b/C1.47P"}, {"s*b/C1.47P"}},
      {"nothing at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryFileSystem fs = sample_directory();
    EXPECT_EQ(strings(expand_arguments(fs, c.args)), c.expanded);
  }
}

TEST(ExpandArguments, TellsWhereTheFirstFoundNameStands) {
  struct Case {
    Args args;
    std::size_t first_found;
  };
  const Case cases[] = {
      {{"-?", "first", "A*", "last"}, 0},  // "-?" found the file "-x"
      {{"-", "first", "A*", "last"}, 2},
      {{"first", "*.UUE", "B?.47P"}, 2},  // a pattern that finds nothing does not count
      {{"first", "*.UUE"}, 2},            // none found: the size of the result
      {{"plain"}, 1},
  };
  for (const Case& c : cases) {
    platform::MemoryFileSystem fs = sample_directory();
    std::size_t first_found = 99;
    const Arguments expanded = expand_arguments(fs, c.args, &first_found);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(first_found, c.first_found);
  }
}

TEST(ExpandArguments, EachPatternIsSortedOnItsOwn) {
  platform::MemoryFileSystem fs = sample_directory();
  EXPECT_EQ(strings(expand_arguments(fs, {"sub/*", "B?.47P", "sub/*"})),
            (Args{"sub/C1.47P", "sub/C2.47P", "B1.47P", "B2.47P", "B\xE9.47P", "sub/C1.47P",
                  "sub/C2.47P"}));
}

TEST(ExpandArguments, NamesGivenAreViewedNotCopied) {
  // A command line of many thousand names must be held once: by the kernel's copy of it.
  platform::MemoryFileSystem fs = sample_directory();
  const Args given(20000, "B1.47P");
  const Arguments plain = expand_arguments(fs, given);
  ASSERT_EQ(plain.size(), given.size());
  for (std::size_t i = 0; i < given.size(); ++i) ASSERT_EQ(plain[i].data(), given[i].data()) << i;

  // With a pattern among them, only the pattern's names are new bytes.
  const Args mixed = {"first", "sub/C*", "last"};
  const Arguments expanded = expand_arguments(fs, mixed);
  EXPECT_EQ(strings(expanded), (Args{"first", "sub/C1.47P", "sub/C2.47P", "last"}));
  EXPECT_EQ(expanded[0].data(), mixed[0].data());
  EXPECT_EQ(expanded[3].data(), mixed[2].data());
}

TEST(ExpandArguments, FoundNamesLiveAsLongAsTheListHoldingThem) {
  platform::MemoryFileSystem fs = sample_directory();
  // Expanded once more (a name found may itself hold a wildcard), and moved along: the names
  // the first expansion found go with the list, not with the object that first held them.
  fs.add_file("sub/C?.47P", "");
  std::size_t first_found = 0;
  Arguments again = expand_arguments(fs, expand_arguments(fs, {"sub/C*", "B1*"}), &first_found);
  Arguments moved = std::move(again);
  EXPECT_EQ(strings(moved), (Args{"sub/C1.47P", "sub/C2.47P", "sub/C1.47P", "sub/C2.47P",
                                  "sub/C?.47P", "B1.47P", "B10.47P"}));
  EXPECT_EQ(first_found, 2u);
}

// Fails every listing for want of memory, as a huge directory would.
class NoMemoryForListing final : public platform::FileSystem {
 public:
  platform::FileInfo stat(const std::string&) override { return {}; }
  std::unique_ptr<platform::InputFile> open_read(const std::string&, std::string*) override {
    return nullptr;
  }
  std::unique_ptr<platform::OutputFile> create(const std::string&, std::string*) override {
    return nullptr;
  }
  bool list_directory(const std::string&, std::vector<std::string>*, std::string*) override {
    throw std::bad_alloc();
  }
};

TEST(ExpandArguments, RunningOutOfMemoryReachesTheCaller) {
  NoMemoryForListing fs;
  EXPECT_EQ(strings(expand_arguments(fs, {"plain"})), Args{"plain"});
  EXPECT_THROW(expand_arguments(fs, {"*.47P"}), std::bad_alloc);
}

}  // namespace
}  // namespace motravex
