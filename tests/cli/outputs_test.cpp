// What a run may write over: a "\FILE=" line replaces only program images and never reaches
// through a linked directory, two blocks that write one file are reported, and a run never
// converts its own outputs back over its inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

TEST_F(Outputs, AFileLineNeverWritesThroughALink) {
  TempDir elsewhere;
  fs::create_directories(dir_ / "sub" / "real");
  fs::create_directory_symlink(elsewhere.path(), dir_ / "out");
  fs::create_directory_symlink(elsewhere.path(), dir_ / "sub" / "link");
  dir_.write("TARGET.47P", image_);
  fs::create_symlink("TARGET.47P", dir_ / "LINK.47P");
  fs::create_symlink(elsewhere / "NEW.47P", dir_ / "DANGLING.47P");
  dir_.write("DOC.UUE", text_block({"\\FILE=out/X.47P", "DISP 1"}) +
                            text_block({"\\FILE=sub/link/Y.47P", "DISP 2"}) +
                            text_block({"\\FILE=sub//real/Z.47P", "DISP 3"}) +
                            text_block({"\\FILE=LINK.47P", "DISP 4"}) +
                            text_block({"\\FILE=DANGLING.47P", "DISP 5"}));
  const CliRun r = run({"DOC.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
  const std::string through = "a name that leads through a symbolic link";
  const std::string is_link = "a name that is a symbolic link";
  EXPECT_EQ(r.err, not_followed("DOC.UUE", 2, "out/X.47P", through) +
                       not_followed("DOC.UUE", 6, "sub/link/Y.47P", through) +
                       "MOTRAVEX : DOC.UUE: line 5: the image written as DOC.47P replaces the "
                       "one of the block at line 1\n" +
                       not_followed("DOC.UUE", 14, "LINK.47P", is_link) +
                       "MOTRAVEX : DOC.UUE: line 13: the image written as DOC.47P replaces the "
                       "one of the block at line 5\n" +
                       not_followed("DOC.UUE", 18, "DANGLING.47P", is_link) +
                       "MOTRAVEX : DOC.UUE: line 17: the image written as DOC.47P replaces the "
                       "one of the block at line 13\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing is written outside the directory";
  EXPECT_EQ(tokens_of(dir_.read("DOC.47P")), disp(5));
  EXPECT_EQ(tokens_of(dir_.read("sub/real/Z.47P")), disp(3));
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINK.47P"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "DANGLING.47P"));
  EXPECT_EQ(dir_.read("TARGET.47P"), image_) << "the file a link names stays";
}

TEST_F(Outputs, AFileLineThatCannotBeWrittenFallsBackToTheDefaultName) {
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "FIFO.47P").c_str(), 0600), 0);
  dir_.write("plain", "a file, not a folder");
  struct Case {
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"folder", "it names a folder"},
      {"folder/", "it names a folder"},
      {"FIFO.47P", "it names a file that is not a regular file"},
      {"missing/X.47P", "a name inside a folder that does not exist"},
      {"folder/missing/X.47P", "a name inside a folder that does not exist"},
      {"plain/X.47P", "a name inside a folder that does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    dir_.write("DOC.UUE", "\r\n" + text_block({"\\FILE=" + std::string(c.value), "DISP 1"}));
    const CliRun r = run({"DOC.UUE"});
    EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
    EXPECT_EQ(r.err, not_followed("DOC.UUE", 3, c.value, c.reason));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tokens_of(dir_.read("DOC.47P")), disp(1));
    fs::remove(dir_ / "DOC.47P");
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(fs::status(dir_ / "FIFO.47P").type(), fs::file_type::fifo);
}

// Another process swaps the folder the blocks write into for a link to a folder outside, and
// back, again and again while the run writes: no image may land outside, whatever the folder
// was when a block was checked, created or put in place.
TEST_F(Outputs, AFolderSwappedForALinkWhileARunWritesSendsNothingOutside) {
  TempDir outside;
  std::string doc;
  for (int i = 0; i < 3000; ++i)
    doc += text_block({"\\FILE=sub/B" + std::to_string(i) + ".47P", "DISP " + std::to_string(i)});
  dir_.write("DOC.UUE", doc);
  for (const char* workers : {"1", "4"}) {
    SCOPED_TRACE(workers);
    fs::remove_all(dir_ / "sub");
    fs::remove_all(dir_ / "swap");
    fs::create_directory(dir_ / "sub");
    fs::create_directory_symlink(outside.path(), dir_ / "swap");
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      const std::string sub = (dir_ / "sub").string();
      const std::string swap = (dir_ / "swap").string();
      while (!stop.load()) {
        if (::syscall(SYS_renameat2, AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(),
                      RENAME_EXCHANGE) == 0)
          ++swaps;
      }
    });
    CliOptions options;
    options.env = {std::string("MOTRAVEX_WORKERS=") + workers};
    const CliRun r = run_cli(dir_.path(), {"DOC.UUE"}, options);
    stop = true;
    swapper.join();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_GT(swaps.load(), 100) << "the folder was swapped while the run wrote";
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing is written outside";
    // Every block's image is in the folder, whichever name it has now, or under the default
    // name when its block found the name leading through a link.
    std::size_t images = 0;
    for (const char* name : {"sub", "swap"})
      if (!fs::is_symlink(dir_ / name))
        for (const auto& e : fs::directory_iterator(dir_ / name)) {
          EXPECT_EQ(e.path().filename().string().rfind(".motravex-", 0), std::string::npos);
          ++images;
        }
    EXPECT_GT(images, 0u);
    fs::remove(dir_ / "DOC.47P");
  }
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
