/*
 * Exercises the in-memory file system that stands in for a real one, so that its behaviour can be
 * relied on by code that uses it. Each test builds its own MemoryFileSystem, seeds it with files
 * or entries, sets the switches for failures or chunk sizes, and then goes through the same
 * create, write, commit and open_read calls a caller would use. Results are judged by return
 * values, error texts and the records the file system keeps.
 */
#include "support/memory_files.h"

#include <gtest/gtest.h>

#include <string>

namespace motravex::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Reads until a count of zero or less. A failure is folded into the returned text as "<message>",
// so one comparison covers both the bytes that arrived and the error; counts, when given, also
// receives the final zero or negative value.
std::string read_all(InputFile& in, std::vector<std::ptrdiff_t>* counts = nullptr) {
  std::string got;
  std::vector<std::uint8_t> chunk(8);
  std::string err;
  for (;;) {
    const std::ptrdiff_t n = in.read(chunk, &err);
    if (counts) counts->push_back(n);
    if (n <= 0) return n < 0 ? got + "<" + err + ">" : got;
    got.append(chunk.begin(), chunk.begin() + n);
  }
}

TEST(MemoryFiles, AFailedWriteCommitsNothingAndKeepsTheOldBytes) {
  MemoryFileSystem fs;
  fs.add_file("PROG.AS7", "old");
  // Writes are counted from 1: "one" succeeds and "two" fails.
  fs.fail_write_at = 2;
  std::string err;
  auto out = fs.create("PROG.AS7", &err);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->write(bytes_of("one"), &err));
  EXPECT_FALSE(out->write(bytes_of("two"), &err));
  EXPECT_EQ(err, "No space left on device");
  EXPECT_FALSE(out->commit(&err));
  EXPECT_EQ(*fs.file("PROG.AS7"), bytes_of("old"));
  EXPECT_TRUE(fs.committed.empty());
}

TEST(MemoryFiles, CommittedPathsAreRecordedInOrder) {
  MemoryFileSystem fs;
  fs.keep_written = true;
  std::string err;
  int n = 0;
  for (const char* name : {"A.47P", "B.47P", "A.47P"}) {
    auto out = fs.create(name, &err);
    ASSERT_TRUE(out);
    // The counter gives each commit different bytes, ending in 1, 2 and 3, so the two versions of
    // A.47P can be told apart.
    ASSERT_TRUE(out->write(bytes_of(name + std::to_string(++n)), &err));
    ASSERT_TRUE(out->commit(&err));
  }
  EXPECT_EQ(fs.committed, (std::vector<std::string>{"A.47P", "B.47P", "A.47P"}));
  EXPECT_EQ(*fs.file("A.47P"), bytes_of("A.47P3"));
  // The first bytes under a name written twice are gone from the files, not from the record.
  ASSERT_EQ(fs.written.size(), 3u);
  EXPECT_EQ(fs.written[0].path, "A.47P");
  EXPECT_EQ(fs.written[0].bytes, bytes_of("A.47P1"));
  EXPECT_EQ(fs.written[2].bytes, bytes_of("A.47P3"));
}

TEST(MemoryFiles, ReadsComeInChunksAndFailWhereAsked) {
  MemoryFileSystem fs;
  fs.add_file("PROG.UUE", "abcdefghij");
  // The cap is below read_all's 8-byte buffer, so ten bytes arrive as 3, 3, 3 and 1, then 0 at the
  // end.
  fs.read_chunk = 3;
  std::vector<std::ptrdiff_t> counts;
  auto in = fs.open_read("PROG.UUE", nullptr);
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in, &counts), "abcdefghij");
  EXPECT_EQ(counts, (std::vector<std::ptrdiff_t>{3, 3, 3, 1, 0}));

  // Zero lifts the cap: the first read fills the buffer with "abcdefgh" and the second one fails,
  // before "ij".
  fs.read_chunk = 0;
  fs.fail_read_at = 2;
  in = fs.open_read("PROG.UUE", nullptr);
  EXPECT_EQ(read_all(*in), "abcdefgh<Input/output error>");
}

TEST(MemoryFiles, CreateIsRefusedWhereTheRealSystemWouldRefuseIt) {
  MemoryFileSystem fs;
  fs.add_entry("sub", FileType::Directory);
  fs.add_entry("pipe.AS7", FileType::Other);
  fs.add_file("locked.AS7", "x");
  fs.entries["locked.AS7"].writable = false;
  fs.add_entry("ro", FileType::Directory);
  fs.entries["ro"].writable = false;
  struct Case {
    const char* path;
    const char* err;
  };
  const Case cases[] = {
      {"sub", "Is a directory"},
      {"pipe.AS7", "Not a regular file"},
      {"locked.AS7", "Permission denied"},
      {"ro/new.AS7", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string err;
    EXPECT_EQ(fs.create(c.path, &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
  std::string err;
  EXPECT_EQ(fs.open_read("sub", &err), nullptr);
  EXPECT_EQ(err, "Not a regular file");
  EXPECT_EQ(fs.stat("sub").type, FileType::Directory);
  EXPECT_EQ(fs.stat("none").type, FileType::Missing);
}

TEST(MemoryFiles, DotComponentsAndRepeatedSlashesNameTheSameFile) {
  MemoryFileSystem fs;
  fs.add_file("DOC.UUE", "doc");
  for (const char* same : {"DOC.UUE", "./DOC.UUE", ".//DOC.UUE", "././DOC.UUE"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(fs.stat(same).inode, fs.stat("DOC.UUE").inode);
    EXPECT_NE(fs.file(same), nullptr);
  }
  EXPECT_EQ(fs.stat("DOC.UUE/.").type, FileType::Regular);
  EXPECT_EQ(fs.stat("/DOC.UUE").type, FileType::Missing);  // absolute: another file
}

TEST(MemoryFiles, ListsTheNamesDirectlyInADirectory) {
  MemoryFileSystem fs;
  fs.add_file("top.47P", "");
  fs.add_entry("sub", FileType::Directory);
  fs.add_file("sub/in.47P", "");
  fs.add_file("sub/deeper/no.47P", "");
  std::vector<std::string> names;
  std::string err;
  ASSERT_TRUE(fs.list_directory("", &names, &err));
  // Names come back sorted, not in the order they were added.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "top.47P"}));
  ASSERT_TRUE(fs.list_directory("sub/", &names, &err));
  // The same vector is reused, so this also shows that a listing replaces the earlier names. The
  // deeper file contributes nothing here.
  EXPECT_EQ(names, std::vector<std::string>{"in.47P"});
  EXPECT_FALSE(fs.list_directory("none", &names, &err));
  EXPECT_EQ(err, "No such file or directory");
}

}  // namespace
}  // namespace motravex::platform
