#include "driver/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "driver/output_dir.h"
#include "support/memory_files.h"

namespace motravex {
namespace {

TEST(EscapeField, KeepsARecordOnOneLineAndReadsBackToOneValue) {
  struct Case {
    std::string_view raw, escaped;
  };
  const Case cases[] = {
      {"PLAIN.47P", "PLAIN.47P"},
      {"a\tb", "a\\tb"},
      {"line\r\nend", "line\\r\\nend"},
      {"\\t", "\\\\t"},  // a backslash is escaped, so "\t" as text cannot pass for a tab
      {std::string_view("\x00\x1B\x7F", 3), "\\x00\\x1B\\x7F"},
      {"caf\xC3\xA9 \x80", "caf\xC3\xA9 \x80"},  // bytes above 0x7F as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_field(c.raw), c.escaped);
  }
}

TEST(OutputDirFiles, PutsRelativeOutputNamesInTheDirectoryAndLeavesInputsWhereTheyAre) {
  platform::MemoryFileSystem files;
  files.add_file("in/A.47P", {1, 2, 3});
  OutputDirFiles out(files, "out//");
  EXPECT_EQ(out.in_dir("A.AS7"), "out/A.AS7");
  EXPECT_EQ(out.in_dir("sub/B.47P"), "out/sub/B.47P");
  EXPECT_EQ(out.in_dir("/abs/C.47P"), "/abs/C.47P");
  EXPECT_EQ(OutputDirFiles(files, "/").in_dir("A.AS7"), "/A.AS7");
  // An input is found and opened under its own name, not inside the directory.
  std::string err;
  EXPECT_EQ(out.stat("in/A.47P").type, platform::FileType::Regular);
  EXPECT_NE(out.open_read("in/A.47P", &err), nullptr);
  EXPECT_EQ(out.read_head("in/A.47P", 3).info.type, platform::FileType::Missing);
}

TEST(PlaceOutputs, DropsTheInputsDirectoryOnlyWithAnOutputDirectory) {
  Workspace ws;
  ws.base_name = "in/sub/GAME";
  place_outputs(ws);
  EXPECT_EQ(ws.base_name, "in/sub/GAME");
  ws.output_dir = "out";
  place_outputs(ws);
  EXPECT_EQ(ws.base_name, "GAME");
}

}  // namespace
}  // namespace motravex
