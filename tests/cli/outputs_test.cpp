// What a run may write over: a "\FILE=" line replaces only program images and never reaches
// through a linked directory, two blocks that write one file are reported, and a run never
// converts its own outputs back over its inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/text_block.h"
#include "expected_texts.h"

namespace motravex::cli_test {
namespace {

using expected::BANNER;
using expected::converting;
using expected::FINISHED;

namespace fs = std::filesystem;

// The program bytes of an image we wrote: after the 72 bytes of header and entry.
std::string tokens_of(const std::string& image) {
  return image.size() < 74 ? "<no image>" : image.substr(72, image.size() - 74);
}
std::string disp(int n) { return "DISP)" + std::to_string(n) + "\x3F"; }

std::string not_followed(const std::string& doc, int line, const std::string& value,
                         const std::string& reason) {
  return "MOTRAVEX : " + doc + ": line " + std::to_string(line) + ": \\FILE=" + value +
         " is not followed (" + reason + "); the image is written as " +
         doc.substr(0, doc.find('.')) + ".47P\n";
}

class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    ASSERT_FALSE(dir_.path().empty());
    image_ = example_file("GAME.47P");
    ASSERT_FALSE(image_.empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  }
  CliRun run(const std::vector<std::string>& args) const {
    CliRun r = run_cli(dir_.path(), args);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    r.err = without_spinner(r.err);
    return r;
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(Outputs, AFileLineReplacesOnlyAnEmptyFileOrAProgramImage) {
  struct Case {
    const char* name;
    std::string old_bytes;
    bool replaced;
  };
  const Case cases[] = {
      {"notes.txt", "shopping list\n", false},
      {".profile", "PATH=/bin\n", false},
      {"OTHER.UUE", text_block({"DISP 1"}), false},
      {"OTHER.AS7", text_block({"DISP 1"}), false},
      {"SHORT.47P", "**KV47**", false},  // eight of the nine bytes a reader checks
      {"EMPTY.47P", "", true},
      {"OLD.47P", example_file("WAVE.47P"), true},
      {"NEARLY.47P", std::string("**KV47**\x1A", 9), true},  // the nine bytes and no more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write(c.name, c.old_bytes);
    dir_.write("DOC.UUE", "Prose.\r\n" + text_block({"\\FILE=" + std::string(c.name), "DISP 1"}));
    const CliRun r = run({"DOC.UUE"});
    EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
    EXPECT_EQ(r.exit_code, 0);
    if (c.replaced) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(tokens_of(dir_.read(c.name)), disp(1));
      EXPECT_FALSE(dir_.exists("DOC.47P"));
    } else {
      EXPECT_EQ(r.err,
                not_followed("DOC.UUE", 3, c.name, "it names a file that is not a program image"));
      EXPECT_EQ(dir_.read(c.name), c.old_bytes);
      EXPECT_EQ(tokens_of(dir_.read("DOC.47P")), disp(1));
    }
    fs::remove(dir_ / c.name);
    fs::remove(dir_ / "DOC.47P");
  }
}

TEST_F(Outputs, AFileLineIsJudgedByWhatTheFileHoldsWhenItsBlockIsWritten) {
  // GAME.AS7 is made by this run before the document is read; NEW.47P by the document's
  // first block. Only the image may be replaced.
  dir_.write("GAME.47P", image_);
  dir_.write("DOC.UUE", text_block({"\\FILE=GAME.AS7", "DISP 1"}) +
                            text_block({"\\FILE=NEW.47P", "DISP 2"}) +
                            text_block({"\\FILE=NEW.47P", "DISP 3"}));
  const CliRun r = run({"GAME.47P", "DOC.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("GAME.47P") + converting("DOC.UUE") + FINISHED);
  EXPECT_EQ(r.err,
            not_followed("DOC.UUE", 2, "GAME.AS7", "it names a file that is not a program image") +
                "MOTRAVEX : DOC.UUE: line 9: the image written as NEW.47P replaces the one "
                "of the block at line 5\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.read("GAME.AS7").rfind("\\START47\\\r\n", 0), 0u) << "the text image stays";
  EXPECT_EQ(tokens_of(dir_.read("DOC.47P")), disp(1));
  EXPECT_EQ(tokens_of(dir_.read("NEW.47P")), disp(3));
}

TEST_F(Outputs, AFileLineNeverWritesThroughALinkedDirectory) {
  TempDir elsewhere;
  fs::create_directories(dir_ / "sub" / "real");
  fs::create_directory_symlink(elsewhere.path(), dir_ / "out");
  fs::create_directory_symlink(elsewhere.path(), dir_ / "sub" / "link");
  dir_.write("TARGET.47P", image_);
  fs::create_symlink("TARGET.47P", dir_ / "LINK.47P");
  dir_.write("DOC.UUE", text_block({"\\FILE=out/X.47P", "DISP 1"}) +
                            text_block({"\\FILE=sub/link/Y.47P", "DISP 2"}) +
                            text_block({"\\FILE=sub//real/Z.47P", "DISP 3"}) +
                            text_block({"\\FILE=LINK.47P", "DISP 4"}));
  const CliRun r = run({"DOC.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
  const std::string through = "a name that leads through a symbolic link";
  EXPECT_EQ(r.err, not_followed("DOC.UUE", 2, "out/X.47P", through) +
                       not_followed("DOC.UUE", 6, "sub/link/Y.47P", through) +
                       "MOTRAVEX : DOC.UUE: line 5: the image written as DOC.47P replaces the "
                       "one of the block at line 1\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing is written outside the directory";
  EXPECT_EQ(tokens_of(dir_.read("DOC.47P")), disp(2));
  EXPECT_EQ(tokens_of(dir_.read("sub/real/Z.47P")), disp(3));
  // A link as the last part of the name is the user's own: the file it names is replaced.
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINK.47P"));
  EXPECT_EQ(tokens_of(dir_.read("TARGET.47P")), disp(4));
}

TEST_F(Outputs, BlocksThatWriteOneFileAreReportedAndTheLastImageStays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> documents;  // name, bytes
    std::string err;
    std::string file;  // the file written in the end
    int last;          // the program it holds
  };
  const Case cases[] = {
      {"three blocks without a file line",
       {{"DOC.UUE", text_block({"DISP 1"}) + text_block({"DISP 2"}) + text_block({"DISP 3"})}},
       "MOTRAVEX : DOC.UUE: line 4: the image written as DOC.47P replaces the one of the block "
       "at line 1\n"
       "MOTRAVEX : DOC.UUE: line 7: the image written as DOC.47P replaces the one of the block "
       "at line 4\n",
       "DOC.47P",
       3},
      {"two spellings of one name",
       {{"DOC.UUE", text_block({"\\FILE=X.47P", "DISP 1"}) + "\r\nprose\r\n" +
                        text_block({"\\FILE=./X.47P", "DISP 2"})}},
       "MOTRAVEX : DOC.UUE: line 7: the image written as ./X.47P replaces the one of the block "
       "at line 1\n",
       "X.47P",
       2},
      {"a last block without its stop line",
       {{"DOC.UUE", text_block({"DISP 1"}) + "\\START47\\\r\n\\FILE=ELSE.47P\r\nDISP 2\r\n"}},
       "MOTRAVEX : DOC.UUE: line 4: the image written as DOC.47P replaces the one of the block "
       "at line 1\n",
       "DOC.47P",
       2},
      {"blocks of two documents",
       {{"A.UUE", text_block({"\\FILE=SAME.47P", "DISP 1"})},
        {"B.UUE", "\r\n" + text_block({"\\FILE=SAME.47P", "DISP 2"})}},
       "MOTRAVEX : B.UUE: line 2: the image written as SAME.47P replaces the one of the block at "
       "A.UUE line 1\n",
       "SAME.47P",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    std::string out = BANNER;
    for (const auto& [name, bytes] : c.documents) {
      dir_.write(name, bytes);
      args.push_back(name);
      out += converting(name);
    }
    const CliRun r = run(args);
    EXPECT_EQ(r.out, out + FINISHED);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tokens_of(dir_.read(c.file)), disp(c.last));
    for (const auto& [name, bytes] : c.documents) fs::remove(dir_ / name);
    fs::remove(dir_ / c.file);
  }
}

TEST_F(Outputs, ARunPassesOverTheFilesItHasWritten) {
  // Its text image does not convert back to the same bytes, so converting the text image over
  // it would change the user's original.
  const std::string original = example_file("QUADRATC.47P");
  ASSERT_FALSE(original.empty());
  dir_.write("QUADRATC.47P", original);
  const std::string passed_over =
      "MOTRAVEX : QUADRATC.AS7: written earlier in this run; passed over\n";

  CliRun r = run({"*"});
  EXPECT_EQ(r.out, BANNER + converting("QUADRATC.47P") + FINISHED);
  r = run({"*"});  // now the wildcard finds the text image too
  EXPECT_EQ(r.out, BANNER + converting("QUADRATC.47P") + FINISHED);
  EXPECT_EQ(r.err, passed_over);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.read("QUADRATC.47P"), original);

  // Named again, or by another spelling; and the image of a block named after its document.
  dir_.write("DOC.UUE", text_block({"\\FILE=OUT.47P", "DISP 1"}));
  r = run({"QUADRATC", "./QUADRATC.AS7", "DOC.UUE", "OUT.47P"});
  EXPECT_EQ(r.out, BANNER + converting("QUADRATC.47P") + converting("DOC.UUE") + FINISHED);
  EXPECT_EQ(r.err,
            "MOTRAVEX : ./QUADRATC.AS7: written earlier in this run; passed over\n"
            "MOTRAVEX : OUT.47P: written earlier in this run; passed over\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.read("QUADRATC.47P"), original);
  EXPECT_FALSE(dir_.exists("OUT.AS7"));

  // An input named twice is no output of the run: it is converted both times, and the second
  // text image is said to replace the first.
  r = run({"QUADRATC.47P", "QUADRATC.47P"});
  EXPECT_EQ(r.out, BANNER + converting("QUADRATC.47P") + converting("QUADRATC.47P") + FINISHED);
  EXPECT_EQ(r.err,
            "MOTRAVEX : QUADRATC.47P: the text image written as QUADRATC.AS7 replaces a text "
            "image written earlier in this run\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace motravex::cli_test
