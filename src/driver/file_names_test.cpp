/*
 * Checks how a file argument becomes a base name, a file name and a kind. The tests start with the
 * parts, splitting off the extension and asking whether a regular file is there, and go on to
 * resolve_file, which combines the two. Lookups go to a MemoryFileSystem that the test fills and
 * hangs on ws.files, so that pointer has to be set before file_exists or resolve_file is called.
 */
#include "driver/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_files.h"

namespace motravex {
namespace {

// Being bare depends on the dot, not on the extension: "PROG." has an empty extension like "PROG",
// yet split_base_name returns false for it. The expected ext is in upper case and cut to three
// characters, while base keeps the spelling and directory of the argument.
TEST(FileNames, TheExtensionIsInTheLastPathComponent) {
  struct Case {
    std::string arg;
    bool bare;
    std::string base;
    std::string ext;
  };
  const Case cases[] = {
      {"PROG", true, "PROG", ""},
      {"PROG.47P", false, "PROG", "47P"},
      {"prog.47p", false, "prog", "47P"},
      {"PROG.47PX", false, "PROG", "47P"},  // three characters at most
      {"PROG.47", false, "PROG", "47"},
      {"PROG.as7.bak", false, "PROG", "AS7"},  // the first "." of the name starts it
      {"PROG.", false, "PROG", ""},
      {"./prog.47p", false, "./prog", "47P"},
      {"../progs/game.47p", false, "../progs/game", "47P"},
      {"dir.x/PROG", true, "dir.x/PROG", ""},
      {"dir.x/PROG.UUE", false, "dir.x/PROG", "UUE"},
      {"/abs/dir/.uue", false, "/abs/dir/", "UUE"},
      {"PROG.\xE9z", false, "PROG", "\xE9Z"},  // only ASCII letters change case
      {"", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // No file system is set, since split_base_name works on the text alone.
    Workspace ws;
    EXPECT_EQ(split_base_name(ws, c.arg), c.bare);
    EXPECT_EQ(ws.base_name, c.base);
    EXPECT_EQ(extension_after(c.arg, extension_dot(c.arg)), c.ext);
  }
}

TEST(FileNames, NamesAreUsedWholeUpToThePathLimit) {
  const std::string dir(200, 'd');
  // 200 + 1 + 90 = 291 characters, which must come back uncut.
  const std::string base = dir + "/" + std::string(90, 'p');
  Workspace ws;
  EXPECT_TRUE(split_base_name(ws, base));
  EXPECT_EQ(ws.base_name, base) << "no cut at 80 characters";

  platform::MemoryFileSystem fs;
  ws.files = &fs;
  const std::string longest(DRIVER_MAX_NAME, 'x');
  const std::string too_long(DRIVER_MAX_NAME + 1, 'x');
  fs.add_file(longest, "");
  // The name that is too long is added as well, so the false below can only come from the length
  // check, not from a missing file.
  fs.add_file(too_long, "");
  EXPECT_TRUE(file_exists(ws, longest));
  EXPECT_FALSE(file_exists(ws, too_long));
}

TEST(FileNames, OnlyARegularFileExists) {
  platform::MemoryFileSystem fs;
  fs.add_file("PROG.47P", "");
  fs.add_entry("DIR.47P", platform::FileType::Directory);
  fs.add_entry("PIPE.47P", platform::FileType::Other);
  Workspace ws;
  ws.files = &fs;
  EXPECT_TRUE(file_exists(ws, "PROG.47P"));
  EXPECT_FALSE(file_exists(ws, "DIR.47P"));
  EXPECT_FALSE(file_exists(ws, "PIPE.47P"));
  EXPECT_FALSE(file_exists(ws, "NONE.47P"));
}

TEST(FileNames, ResolvesAnArgumentToAFileAndAKind) {
  struct Case {
    std::vector<std::string> present;
    std::string arg;
    int kind;
    std::string name;  // cur_file_name: the file found, or the one the message names
  };
  const Case cases[] = {
      {{"PROG.47P", "PROG.AS7", "PROG.UUE"}, "PROG", KIND_IMAGE, "PROG.47P"},
      {{"PROG.AS7", "PROG.UUE"}, "PROG", KIND_TEXT, "PROG.AS7"},
      {{"PROG.UUE"}, "PROG", KIND_TEXT, "PROG.UUE"},
      {{"PROG.47p", "PROG.AS7"}, "PROG", KIND_IMAGE, "PROG.47p"},
      {{"PROG.as7", "PROG.UUE"}, "PROG", KIND_TEXT, "PROG.as7"},
      {{"PROG.uue"}, "PROG", KIND_TEXT, "PROG.uue"},
      {{"PROG.47P"}, "sub/PROG", KIND_NONE, "sub/PROG.UUE"},
      {{"sub/PROG.AS7"}, "sub/PROG", KIND_TEXT, "sub/PROG.AS7"},
      {{}, "PROG", KIND_NONE, "PROG.UUE"},
      {{"prog.47p"}, "prog.47p", KIND_IMAGE, "prog.47p"},
      {{"PROG.47PX"}, "PROG.47PX", KIND_IMAGE, "PROG.47PX"},
      {{"PROG.TXT"}, "PROG.TXT", KIND_NONE, "PROG.TXT"},
      {{"PROG.47P"}, "PROG.47", KIND_NONE, "PROG.47"},
      {{}, "PROG.AS7", KIND_NONE, "PROG.AS7"},
      {{"../up/PROG.47P"}, "../up/PROG.47P", KIND_IMAGE, "../up/PROG.47P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    platform::MemoryFileSystem fs;
    for (const std::string& p : c.present) fs.add_file(p, "");
    Workspace ws;
    ws.files = &fs;
    // For a bare name that matches nothing, resolve_file writes the kind only at its start, so
    // without that reset the KIND_NONE rows would see this value.
    ws.file_kind = KIND_TEXT;  // left from an earlier argument
    resolve_file(ws, c.arg);
    EXPECT_EQ(ws.file_kind, c.kind);
    EXPECT_EQ(ws.cur_file_name, c.name);
  }
}

TEST(FileNames, AFirstDotOfNoKnownExtensionGivesWayToTheLast) {
  struct Case {
    std::string arg;
    bool present;
    int kind;
    std::string base;  // where the kind is known: outputs are named after it
  };
  const Case cases[] = {
      {"v1.2.47P", true, KIND_IMAGE, "v1.2"},
      {"notes.2024.uue", true, KIND_TEXT, "notes.2024"},
      {"a.b.c.As7", true, KIND_TEXT, "a.b.c"},
      {"v1.2.47PX", true, KIND_IMAGE, "v1.2"},  // three characters at most, as at the first "."
      {".hidden.47P", true, KIND_IMAGE, ".hidden"},
      {"sub.d/v1.2.47P", true, KIND_IMAGE, "sub.d/v1.2"},
      // The first "." names a known extension: it stands, whatever the last one says.
      {"PROG.AS7.47P", true, KIND_TEXT, "PROG"},
      {"PROG.47PX.UUE", true, KIND_IMAGE, "PROG"},
      // Still missing, under the name as given.
      {"v1.2.47P", false, KIND_NONE, ""},
      {"v1.2.TXT", true, KIND_NONE, ""},
      {"v1.2.47", true, KIND_NONE, ""},
      {"v1.2.", true, KIND_NONE, ""},
      {"PROG.TXT", true, KIND_NONE, ""},
      {"sub.47P/PROG.TXT", true, KIND_NONE, ""},  // a "." before the last "/" is no extension
  };
  for (const Case& c : cases) {
    // "v1.2.47P" is in the table twice, so the trace has to tell the absent case apart.
    SCOPED_TRACE(c.arg + (c.present ? "" : " (absent)"));
    platform::MemoryFileSystem fs;
    if (c.present) fs.add_file(c.arg, "");
    Workspace ws;
    ws.files = &fs;
    resolve_file(ws, c.arg);
    EXPECT_EQ(ws.file_kind, c.kind);
    EXPECT_EQ(ws.cur_file_name, c.arg);
    // For KIND_NONE the base is not compared. It need not be empty: resolve_file sets it before
    // looking for the file, so the absent "v1.2.47P" still leaves "v1.2".
    if (c.kind != KIND_NONE) {
      EXPECT_EQ(ws.base_name, c.base);
    }
  }
}

// The search goes past the directory and the special file, finds neither spelling of AS7, and
// stops at ".UUE".
TEST(FileNames, ABareNamePassesOverWhatIsNotAFile) {
  platform::MemoryFileSystem fs;
  fs.add_entry("PROG.47P", platform::FileType::Directory);
  fs.add_entry("PROG.47p", platform::FileType::Other);
  fs.add_file("PROG.UUE", "");
  Workspace ws;
  ws.files = &fs;
  resolve_file(ws, "PROG");
  EXPECT_EQ(ws.file_kind, KIND_TEXT);
  EXPECT_EQ(ws.cur_file_name, "PROG.UUE");

  // A full name gets no second choice: the directory gives KIND_NONE although PROG.UUE is there,
  // and the text kind from the call above must not remain.
  resolve_file(ws, "PROG.47P");
  EXPECT_EQ(ws.file_kind, KIND_NONE);
  EXPECT_EQ(ws.cur_file_name, "PROG.47P");
}

}  // namespace
}  // namespace motravex
