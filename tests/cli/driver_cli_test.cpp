// The command line as a user meets it: the built executable in a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/cli_runner.h"
#include "cli/text_block.h"
#include "expected_texts.h"

namespace motravex::cli_test {
namespace {

using expected::BANNER;
using expected::converting;
using expected::FINISHED;
using expected::HELP;
using expected::missing;
using expected::VERSION_LINE;

// Each test gets a fresh fixture, so it starts in an empty directory of its own and whole listings
// of it can be compared. The tests lay out files, call run() and compare the complete standard
// output, which also pins the order of the messages.
class Cli : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test starts without an executable
  // or a directory.
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    ASSERT_FALSE(dir_.path().empty());
  }
  // A hang is a non-fatal failure, so the caller's own checks still report what the run printed. A
  // death by signal is not checked here; a test that cares looks at r.signal itself.
  CliRun run(const std::vector<std::string>& args, const CliOptions& options = {}) const {
    CliRun r = run_cli(dir_.path(), args, options);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    return r;
  }
  TempDir dir_;
};

TEST_F(Cli, TheFixedRunsPrintTheirTextsAndEndWithTheirCodes) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  // Asking for help by "-?" ends with 1, by "--help" with 0. "-x?" stops at the unknown x, so no
  // help follows. After "--" or a lone "-", "-?" is a file name and gets the default extension:
  // "-?.UUE".
  const Case cases[] = {
      {{}, BANNER + FINISHED, 0},
      {{"-?"}, BANNER + HELP, 1},
      {{"/?x"}, BANNER + HELP, 1},
      {{"--help"}, BANNER + HELP + expected::LONG_OPTIONS, 0},
      {{"--version"}, VERSION_LINE + BANNER, 0},
      {{"-x?"}, BANNER + "MOTRAVEX : Illegal option: x\n\r", 1},
      {{"--"}, BANNER + FINISHED, 0},
      {{"--", "-?"}, BANNER + missing("-?.UUE") + FINISHED, 0},
      {{"-", "PROG", "-?"}, BANNER + missing("PROG.UUE") + missing("-?.UUE") + FINISHED, 0},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

TEST_F(Cli, MissingFilesAreReportedAndTheRunGoesOn) {
  dir_.write("PROG.TXT", "text");
  // PROG.TXT exists and is still reported missing: being there is not enough for a name with that
  // extension. Only the bare PROG gets ".UUE" added, and none of these misses changes the exit
  // code.
  const CliRun r = run({"PROG", "PROG.TXT", "PROG.47P", "sub/PROG.AS7"});
  EXPECT_EQ(r.out, BANNER + missing("PROG.UUE") + missing("PROG.TXT") + missing("PROG.47P") +
                       missing("sub/PROG.AS7") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Cli, WildcardsExpandToSortedNamesAndAMissOfThemPassesUnchanged) {
  for (const char* name : {"B2.TXT", "B10.TXT", "B1.TXT", ".B0.TXT", "A.TXT"}) dir_.write(name, "");
  std::filesystem::create_directory(dir_ / "sub");
  dir_.write("sub/S.TXT", "");
  // Quoted, as a shell user would, so the utility sees the wildcards itself.
  const CliRun r = run({"B*.TXT", "*.47P", "sub/?.TXT"});
  // The order is by characters, not by number: "B10" comes before "B2" because '1' is less than
  // '2'. A match in a folder keeps its "sub/" prefix, and the pattern without a match is reported
  // as it was typed.
  EXPECT_EQ(r.out, BANNER + missing("B1.TXT") + missing("B10.TXT") + missing("B2.TXT") +
                       missing("*.47P") + missing("sub/S.TXT") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Cli, AFoundNameThatLooksLikeAnOptionIsAFileArgument) {
  // A directory's names must not change what the command does: "-x.TXT" found by "*.TXT" is a
  // file argument, where read as options it would end the run as the illegal option "x".
  dir_.write("-x.TXT", "");
  dir_.write("A.TXT", "");
  const CliRun r = run({"*.TXT"});
  // '-' sorts before 'A', so the option-like name comes first and would stop the run before A.TXT
  // if it were read as an option.
  EXPECT_EQ(r.out, BANNER + missing("-x.TXT") + missing("A.TXT") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Cli, WhatIsNotARegularFileIsReportedMissingWithoutBlocking) {
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so a plain open would
  // hang until the time-out in run().
  ASSERT_EQ(::mkfifo((dir_ / "PIPE.47P").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir_ / "FIFO.AS7").c_str(), 0644), 0);
  std::filesystem::create_directory(dir_ / "DIR.47P");
  std::filesystem::create_directory(dir_ / "BARE.47P");
  const CliRun r = run({"PIPE.47P", "FIFO", "DIR.47P", "BARE", "*.47P"});
  // The bare names FIFO and BARE have only a FIFO and a directory to fall back on, so they are
  // reported under the default ".UUE". The pattern does find the directories and the FIFO, and
  // each is then reported by its own name.
  EXPECT_EQ(r.out, BANNER + missing("PIPE.47P") + missing("FIFO.UUE") + missing("DIR.47P") +
                       missing("BARE.UUE") + missing("BARE.47P") + missing("DIR.47P") +
                       missing("PIPE.47P") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Cli, AnArgumentLongerThanThePathLimitIsMissing) {
  // 5000 characters are more than Linux takes for a path (4096), so the lookup itself fails. That
  // must count as a missing file, with the name printed uncut.
  const std::string name(5000, 'n');
  const CliRun r = run({name + ".47P", name});
  EXPECT_EQ(r.out, BANNER + missing(name + ".47P") + missing(name + ".UUE") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Cli, ConvertsBothWaysBesideTheInputAndLeavesNoTemporaryFiles) {
  std::filesystem::create_directory(dir_ / "sub");
  // The line before the block stands for the text of a letter around it, which the conversion has
  // to pass over.
  dir_.write("sub/PROG.UUE", "a letter\r\n" + text_block({"\\NAME=GAME", "DISP 1"}));
  CliRun r = run({"sub/PROG"});
  EXPECT_EQ(r.out, BANNER + converting("sub/PROG.UUE") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(dir_.exists("sub/PROG.47P"));
  // rfind with position 0 can match only at the start, so this checks that the image begins with
  // its signature.
  EXPECT_EQ(dir_.read("sub/PROG.47P").rfind("**KV47**\x1A\x0A", 0), 0u);

  r = run({"sub/*.47P"});
  EXPECT_EQ(r.out, BANNER + converting("sub/PROG.47P") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
  const std::string text = dir_.read("sub/PROG.AS7");
  EXPECT_NE(text.find("\\NAME=GAME\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DISP 1\r\n"), std::string::npos) << text;
  // Only "sub" at the top shows that both outputs went beside their input and not into the working
  // directory.
  EXPECT_EQ(std::vector<std::string>{"sub"}, dir_.names());
  std::vector<std::string> in_sub;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "sub"))
    in_sub.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(in_sub.begin(), in_sub.end());
  EXPECT_EQ(in_sub, (std::vector<std::string>{"PROG.47P", "PROG.AS7", "PROG.UUE"}));
}

TEST_F(Cli, ANameWithAVersionInItConvertsBothWaysUnderItsWholeBaseName) {
  dir_.write("v1.2.UUE", text_block({"\\NAME=GAME", "DISP 1"}));
  CliRun r = run({"v1.2.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("v1.2.UUE") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
  // Only the last extension is replaced: "v1.2.UUE" gives "v1.2.47P", not "v1.47P".
  ASSERT_TRUE(dir_.exists("v1.2.47P"));

  r = run({"*.47P"});
  EXPECT_EQ(r.out, BANNER + converting("v1.2.47P") + FINISHED);
  EXPECT_EQ(r.err.find("MOTRAVEX : "), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  const std::string text = dir_.read("v1.2.AS7");
  EXPECT_NE(text.find("\\FILE=v1.2.47P\r\n"), std::string::npos) << text;
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"v1.2.47P", "v1.2.AS7", "v1.2.UUE"}));
}

TEST_F(Cli, SpinnerFramesAndMessagesKeepTheirOrderInOneStream) {
  dir_.write("PROG.AS7", text_block({"\\NAME=GAME", "ABCDEFGHI"}));
  CliOptions combined;
  combined.combined = true;
  // Standard error is no terminal here: the frames are drawn only when asked for.
  const CliRun r = run({"--progress", "PROG.AS7"}, combined);
  // This short program draws exactly one frame, "|\r". It must land between the two messages, so
  // the first message has to leave its buffer before the frame is written.
  EXPECT_EQ(r.both, BANNER + converting("PROG.AS7") + "|\r" + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
  const CliRun plain = run({"PROG.AS7"}, combined);
  EXPECT_EQ(plain.both, BANNER + converting("PROG.AS7") + FINISHED);
}

TEST_F(Cli, AFileSizeLimitFailsTheWriteKeepsTheOldFileAndEndsWithCodeTwo) {
  dir_.write("PROG.47P", "old image");
  // 3000 letters make an image far above the 100 bytes allowed below, so the write fails partway.
  dir_.write("PROG.AS7", text_block({"\\NAME=GAME", std::string(3000, 'A')}));
  CliOptions limited;
  limited.file_size_limit = 100;
  const CliRun r = run({"PROG.AS7"}, limited);
  // Passing the limit raises SIGXFSZ, which kills a process by default; the run must instead see a
  // failed write and go on to its last message.
  EXPECT_EQ(r.signal, 0) << "a file-size limit must not kill the process";
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, BANNER + converting("PROG.AS7") + FINISHED);
  EXPECT_NE(r.err.find("MOTRAVEX : PROG.47P: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(dir_.read("PROG.47P"), "old image");
  // The full listing would also show a temporary file left by the failed write.
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"PROG.47P", "PROG.AS7"}));
}

TEST_F(Cli, ATextImageThatCannotBeCreatedEndsTheRunWithCodeTen) {
  dir_.write("PROG.AS7", text_block({"\\NAME=GAME", "DISP 1"}));
  // This first run makes the PROG.47P that the second one reads. Its source then gives way to a
  // directory of the same name, which blocks the text image.
  ASSERT_EQ(run({"PROG.AS7"}).exit_code, 0);
  std::filesystem::remove(dir_ / "PROG.AS7");
  std::filesystem::create_directory(dir_ / "PROG.AS7");
  const CliRun r = run({"PROG.47P", "OTHER"});
  EXPECT_EQ(r.exit_code, 10);
  // Neither a message for OTHER nor the closing text appears: the run stops at the first argument,
  // unlike a failed write, which ends with 2 after the closing text.
  EXPECT_EQ(r.out, BANNER + converting("PROG.47P"));
  EXPECT_NE(r.err.find("PROG.AS7"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "PROG.AS7"));
}

}  // namespace
}  // namespace motravex::cli_test
