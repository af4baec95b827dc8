// The long options for scripts and pipelines: quiet runs, conversions on standard output and
// from standard input, listings, checks and an output directory, through the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Runs the real executable in a temporary directory and compares standard output, standard error,
// the exit code and the files left behind with exact texts. Each test writes its inputs into dir_,
// calls run there and often takes its expected bytes from converted, which performs the plain
// conversion in a separate directory. The exit codes expected throughout are 0 for a completed
// run, 1 for a refused command line, 2 when an input could not be read or --stdout wrote nothing,
// and 3 when --check finds an input that is not clean.
class LongOptions : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests may rely on an
  // executable, a directory and a usable image.
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    ASSERT_FALSE(dir_.path().empty());
    wave_ = example_file("WAVE.47P");
    // 74 bytes is what an image takes besides its program text, so a larger file holds at least
    // one byte of program. It also makes the 60-byte prefixes used below real truncations and
    // keeps size() - 74 from wrapping round.
    ASSERT_GT(wave_.size(), 74u) << "examples/WAVE.47P is missing";
  }
  // The child works inside dir_, so tests pass bare file names and the messages repeat them
  // unchanged. A hang is a non-fatal failure, and the caller still gets whatever was captured.
  CliRun run(const std::vector<std::string>& args, const CliOptions& options = {}) const {
    CliRun r = run_cli(dir_.path(), args, options);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    return r;
  }
  // What the conversion that writes files makes of input, named name, in a directory of its
  // own: the file called output there.
  static std::string converted(const std::string& name, const std::string& input,
                               const std::string& output) {
    // A second directory keeps this reference output out of dir_, where it would upset the checks
    // on names() and on files that must not exist. The name given matters as well, because a text
    // image records it in its \FILE= line.
    TempDir other;
    other.write(name, input);
    const CliRun r = run_cli(other.path(), {name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return other.read(output);
  }
  TempDir dir_;
  std::string wave_;
};

TEST_F(LongOptions, RefusedWordsAreTheIllegalOptionAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The option reported is the character after the first dash, hence "-" for --frob and "x" for
  // -x. The "\n\r" is the console's line end; the --list case cuts the final '\r' because there
  // the line goes to standard error, which ends lines with "\n" alone.
  const std::string illegal = "MOTRAVEX : Illegal option: -\n\r";
  // Normally the banner and the illegal-option line go to standard output and the reason to
  // standard error. With --list or --quiet standard output must stay empty, even for a refused
  // command line.
  const Case cases[] = {
      {{"--frob", "WAVE.47P"},
       BANNER + illegal,
       "MOTRAVEX : --frob: is not an option; --help lists them\n"},
      {{"--quiet=yes"}, BANNER + illegal, "MOTRAVEX : --quiet: takes no value\n"},
      {{"--from=txt", "-"},
       BANNER + illegal,
       "MOTRAVEX : --from: needs a kind: --from=47p, --from=as7 or --from=uue\n"},
      {{"--output-dir="},
       BANNER + illegal,
       "MOTRAVEX : --output-dir: needs a directory: --output-dir=DIR\n"},
      // Each mode writes its own kind of output; the later word is the one refused.
      {{"--list", "--check"},
       "",
       illegal.substr(0, illegal.size() - 1) + "MOTRAVEX : --check: cannot be used with --list\n"},
      {{"--output-dir=.", "--stdout"},
       BANNER + illegal,
       "MOTRAVEX : --stdout: writes no file, so it cannot be used with --output-dir\n"},
      // A quiet run says it on standard error alone, with no banner.
      {{"--quiet", "-x"}, "", "MOTRAVEX : Illegal option: x\n"},
  };
  // Gives the --frob case a real file it could convert, so the check after the loop shows that a
  // refused option stops the run before any output is made.
  dir_.write("WAVE.47P", wave_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 1);
  }
  EXPECT_FALSE(dir_.exists("WAVE.AS7"));
}

TEST_F(LongOptions, QuietRunsPrintOnlyProblemsOnStandardError) {
  dir_.write("WAVE.47P", wave_);
  dir_.write("BROKEN.47P", wave_.substr(0, 60));
  CliOptions both;
  // Both streams land in one string, so a single comparison proves that nothing was printed on
  // standard output and that the messages keep the order of the inputs.
  both.combined = true;
  // The good file comes last to show that the run goes on past a broken and a missing input.
  const CliRun r = run({"--quiet", "BROKEN.47P", "NOSUCH", "WAVE.47P"}, both);
  // No banner, no Converting or Finished line, no spinner; the console's line ends become
  // those of standard error.
  EXPECT_EQ(r.both,
            "MOTRAVEX \xF9 File \x10 BROKEN.47P \xF9 Invalid 47P Program Image!\n"
            "MOTRAVEX : File doesn't exist:NOSUCH.UUE\n");
  // Problems with single inputs do not change the exit code of a converting run; --check is the
  // mode that turns them into a failure.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.read("WAVE.AS7"), converted("WAVE.47P", wave_, "WAVE.AS7"));
  EXPECT_FALSE(dir_.exists("BROKEN.AS7"));
}

TEST_F(LongOptions, StdoutCarriesTheBytesTheFileWouldHoldAndNothingElse) {
  // Without a \FILE= line the image takes the document's own name, so GAME.UUE yields GAME.47P in
  // the reference conversion.
  const std::string doc = text_block({"\\NAME=GAME", "Disp 1"});
  dir_.write("WAVE.47P", wave_);
  dir_.write("GAME.UUE", doc);
  const CliRun image = run({"--stdout", "WAVE.47P"});
  EXPECT_EQ(image.out, converted("WAVE.47P", wave_, "WAVE.AS7"));
  EXPECT_EQ(image.err, "");
  EXPECT_EQ(image.exit_code, 0);
  const CliRun text = run({"--stdout", "GAME.UUE"});
  EXPECT_EQ(text.out, converted("GAME.UUE", doc, "GAME.47P"));
  EXPECT_EQ(text.exit_code, 0);
  // Two inputs: one after the other.
  EXPECT_EQ(run({"--stdout", "WAVE.47P", "GAME.UUE"}).out, image.out + text.out);
  // Only the two inputs remain, so --stdout left no WAVE.AS7 or GAME.47P beside them.
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"GAME.UUE", "WAVE.47P"}));
}

TEST_F(LongOptions, StdoutRefusesADocumentOfSeveralImagesAndReportsAnInvalidImage) {
  // Two complete blocks make two images. Joined on one stream they could not be told apart as
  // files, so the run must refuse before writing even the first.
  dir_.write("TWO.UUE", text_block({"\\FILE=A.47P", "Disp 1"}) + text_block({"Disp 2"}));
  dir_.write("BROKEN.47P", wave_.substr(0, 60));
  const CliRun two = run({"--stdout", "TWO.UUE"});
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(two.err,
            "MOTRAVEX : TWO.UUE: holds 2 program images, and standard output takes one; none is "
            "written\n");
  EXPECT_EQ(two.exit_code, 2);
  const CliRun broken = run({"--stdout", "BROKEN.47P"});
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err,
            "MOTRAVEX \xF9 File \x10 BROKEN.47P \xF9 Invalid 47P Program Image!\n"
            "MOTRAVEX : BROKEN.47P: invalid program image: cut off before the end of its data "
            "section and checksum\n");
  EXPECT_EQ(broken.exit_code, 2);  // nothing written: a pipeline must not take it for a text
}

TEST_F(LongOptions, StandardInputIsReadAsTheKindFromSaysUnderTheNameStdin) {
  dir_.write("in.47P", wave_);
  CliOptions from_image;
  from_image.stdin_path = (dir_ / "in.47P").string();
  const CliRun text = run({"--stdout", "--from=47p", "-"}, from_image);
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.err, "");
  // The reference is converted under the name stdin.47P because the name is part of the text; any
  // other name would differ in the \FILE= line.
  EXPECT_EQ(text.out, converted("stdin.47P", wave_, "stdin.AS7"));
  EXPECT_NE(text.out.find("\r\n\\FILE=stdin.47P\r\n"), std::string::npos);

  // And back: the text image on standard input gives the image it came from.
  dir_.write("in.AS7", text.out);
  CliOptions from_text;
  from_text.stdin_path = (dir_ / "in.AS7").string();
  const CliRun image = run({"--stdout", "--FROM=AS7", "-"}, from_text);
  EXPECT_EQ(image.out, "");  // an unknown word: the long options are spelled in lower case
  // Only the option word is case-sensitive: the kind is accepted as AS7 here although the messages
  // spell it as7.
  const CliRun back = run({"--stdout", "--from=AS7", "-"}, from_text);
  EXPECT_EQ(back.out, wave_);
  EXPECT_EQ(back.exit_code, 0);

  // Standard input goes to standard output, a listing or a check, never to a file.
  const CliRun to_file = run({"--from=47p", "-"}, from_image);
  EXPECT_EQ(to_file.out, BANNER);
  EXPECT_EQ(to_file.err,
            "MOTRAVEX : command line: --from reads standard input only with --stdout, --list or "
            "--check\n");
  EXPECT_EQ(to_file.exit_code, 1);
  // Without --from a lone "-" is passed over as ever, which leaves --stdout nothing to convert.
  const CliRun lone = run({"--stdout", "-"}, from_image);
  // Unlike the run above, this one prints no banner, since --stdout keeps standard output for
  // converted bytes even when the command line is refused.
  EXPECT_EQ(lone.out, "");
  EXPECT_EQ(lone.err,
            "MOTRAVEX : command line: --stdout was given no file to convert; '-' is standard "
            "input only after --from=KIND\n");
  EXPECT_EQ(lone.exit_code, 1);
}

TEST_F(LongOptions, AListingTellsEachInputInOneEscapedRecordALine) {
  dir_.write("WAVE.47P", wave_);
  // A tab and a backslash in the file name would break a tab-separated record, so the listing must
  // write them as \t and \\.
  dir_.write("a\tb\\.47P", wave_.substr(0, 60));
  dir_.write("LIB.UUE", "prose\r\n" + text_block({"\\NAME=FIRST", "\\FILE=../UP.47P", "Disp 1"}) +
                            text_block({"\\NAME=EMPTY", ""}) +
                            text_block({"\\FILE=SUB/X.47P", "Disp \\nosuch\\2"}));
  const CliRun r = run({"--list", "WAVE.47P", "a\tb\\.47P", "LIB.UUE", "NOSUCH"});
  // Gives the size expected for the first and third blocks. Leaving out \NAME=FIRST changes
  // nothing, as the name field has a fixed width, and the unknown escape in the third block adds
  // no bytes, leaving Disp and one digit as here.
  const std::string first =
      converted("LIB.UUE", "prose\r\n" + text_block({"\\FILE=../UP.47P", "Disp 1"}), "LIB.47P");
  const std::string size = std::to_string(wave_.size());
  // The program size is the file less its fixed parts: 11 bytes of signature, 42 of comment, 2 of
  // data length, 17 of program entry header and 2 of checksum, 74 together.
  const std::string program = std::to_string(wave_.size() - 74);
  EXPECT_EQ(r.out,
            "image\tWAVE.47P\tvalid\t" + size + "\t" + program +
                "\t\\\\@\\\\WAVE\tCalled by SPIRAL: a sine wave\n"
                "image\ta\\tb\\\\.47P\tinvalid\t" +
                size +
                "\tcut off before the end of its data section and checksum\n"
                "block\tLIB.UUE\t2\tFIRST\tLIB.47P\t" +
                std::to_string(first.size()) + "\t" + std::to_string(first.size() - 74) +
                "\n"
                "block\tLIB.UUE\t7\tEMPTY\t\t0\t0\n"
                "block\tLIB.UUE\t11\t\tSUB/X.47P\t" +
                std::to_string(first.size()) + "\t" + std::to_string(first.size() - 74) +
                "\n"
                "problem\tLIB.UUE\t4\t\\\\FILE=../UP.47P is not followed (a name with a \"..\" "
                "component); the image is written as LIB.47P\n"
                "problem\tLIB.UUE\t7\tthe block holds no program text; no image is written\n"
                "problem\tLIB.UUE\t13\tUnknown! 'nosuch'\n");
  // A missing file gets no record on standard output, so a script reading the listing sees only
  // inputs that were found.
  EXPECT_EQ(r.err, "MOTRAVEX : File doesn't exist:NOSUCH.UUE\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"LIB.UUE", "WAVE.47P", "a\tb\\.47P"}));
}

TEST_F(LongOptions, ACheckPassesOnlyInputsThatConvertCleanly) {
  dir_.write("WAVE.47P", wave_);
  dir_.write("BROKEN.47P", wave_.substr(0, 60));
  dir_.write("GOOD.UUE", text_block({"Disp 1"}));
  dir_.write("ESCAPE.UUE", text_block({"Disp \\nosuch\\1"}));
  dir_.write("PROSE.UUE", "no program here\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int exit_code;
  };
  // One unclean input is enough for exit code 3, even beside a good one. WAVE without an extension
  // is found as WAVE.47P, so only NOSUCH is reported. The ESCAPE.UUE literal is split after \x10
  // because the E would otherwise be read as another hex digit.
  const Case cases[] = {
      {{"WAVE.47P", "GOOD.UUE"}, "", 0},
      {{"WAVE.47P", "BROKEN.47P"},
       "MOTRAVEX : BROKEN.47P: invalid program image: cut off before the end of its data section "
       "and checksum\n",
       3},
      {{"ESCAPE.UUE"},
       "MOTRAVEX \xF9 File \x10"
       "ESCAPE.UUE : Line \x10 2    : Unknown! 'nosuch'\n",
       3},
      {{"PROSE.UUE"},
       "MOTRAVEX : PROSE.UUE: no line begins with \\START47\\, so the document holds no program "
       "block; nothing is written\n",
       3},
      {{"WAVE", "NOSUCH"}, "MOTRAVEX : File doesn't exist:NOSUCH.UUE\n", 3},
  };
  const std::vector<std::string> before = dir_.names();
  for (const Case& c : cases) {
    // The last argument labels the case, since the first one is WAVE.47P in two of them.
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun r = run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
  // A check must leave the directory as it was, whatever it finds.
  EXPECT_EQ(dir_.names(), before);
}

TEST_F(LongOptions, AnOutputDirectoryTakesEveryOutputAndTheFileNamesOfDocuments) {
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out/SUB");
  dir_.write("in/WAVE.47P", wave_);
  // An existing file that is not an image: the third block names it and must not overwrite it.
  dir_.write("out/TEXT.TXT", "not an image");
  dir_.write("in/DOC.UUE", text_block({"\\FILE=SUB/A.47P", "Disp 1"}) +
                               text_block({"\\FILE=../B.47P", "Disp 2"}) +
                               text_block({"\\FILE=TEXT.TXT", "Disp 3"}));
  const CliRun r = run({"--output-dir=out/", "in/WAVE.47P", "in/DOC.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("in/WAVE.47P") + converting("in/DOC.UUE") + FINISHED);
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : in/DOC.UUE: line 6: \\FILE=../B.47P is not followed (a name with a \"..\" "
            "component); the image is written as DOC.47P\n"
            "MOTRAVEX : in/DOC.UUE: line 10: \\FILE=TEXT.TXT is not followed (it names a file that "
            "is not a program image); the image is written as DOC.47P\n"
            "MOTRAVEX : in/DOC.UUE: line 9: the image written as DOC.47P replaces the one of the "
            "block at line 5\n");
  EXPECT_EQ(r.exit_code, 0);
  // Equal to a conversion of plain WAVE.47P, so the in/ of the argument appears neither in the
  // output's name nor in its text.
  EXPECT_EQ(dir_.read("out/WAVE.AS7"), converted("WAVE.47P", wave_, "WAVE.AS7"));
  EXPECT_TRUE(dir_.exists("out/SUB/A.47P"));
  EXPECT_TRUE(dir_.exists("out/DOC.47P"));
  EXPECT_EQ(dir_.read("out/TEXT.TXT"), "not an image");
  // This is where out/../B.47P would have landed had the name been followed.
  EXPECT_FALSE(dir_.exists("B.47P"));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"in", "out"}));
  EXPECT_FALSE(dir_.exists("in/WAVE.AS7"));

  // A directory that does not exist is refused before any input is converted, not created.
  const CliRun none = run({"--output-dir=nowhere", "in/WAVE.47P"});
  EXPECT_EQ(none.out, BANNER);
  EXPECT_EQ(none.err, "MOTRAVEX : nowhere: --output-dir names no directory\n");
  EXPECT_EQ(none.exit_code, 1);
}

TEST_F(LongOptions, DoubleDashEndsTheOptionsAndAValueMayBeTheNextArgument) {
  dir_.write("-x.47P", wave_);
  fs::create_directories(dir_ / "od");
  // As the shell expands *.47P here: a name beginning with "-" after "--" is a file.
  const CliRun r = run({"--quiet", "--output-dir", "od", "--", "-x.47P"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // Position 0 means that the text starts with the block's first line, with nothing before it.
  EXPECT_EQ(dir_.read("od/-x.AS7").find("\\START47\\\r\n"), 0u);
  EXPECT_NE(dir_.read("od/-x.AS7").find("\r\n\\FILE=-x.47P\r\n"), std::string::npos);
  // Without "--" it stays the option it always was.
  EXPECT_EQ(run({"--quiet", "-x.47P"}).err, "MOTRAVEX : Illegal option: x\n");
}

TEST_F(LongOptions, StdoutThatWritesNothingFailsAndSaysWhy) {
  dir_.write("PROSE.UUE", "no program here\r\n");
  dir_.write("EMPTY.UUE", text_block({"\\NAME=E", ""}));
  struct Case {
    std::vector<std::string> args;
    bool stdin_closed;
    std::string err;
    int exit_code;
  };
  // Exit code 2 covers both reasons: no image came out, or the input could not be read. PROSE.UUE
  // gives 3 under --check but 2 here, and an unreadable standard input gives 2 even under --check.
  const Case cases[] = {
      {{"--stdout", "PROSE.UUE"},
       false,
       "MOTRAVEX : PROSE.UUE: no line begins with \\START47\\, so the document holds no program "
       "block; nothing is written\n",
       2},
      {{"--stdout", "EMPTY.UUE"},
       false,
       "MOTRAVEX : EMPTY.UUE: line 1: the block holds no program text; no image is written\n",
       2},
      // A closed standard input is no empty file.
      {{"--stdout", "--from=47p", "-"},
       true,
       "MOTRAVEX : stdin: cannot be read: Bad file descriptor\n",
       2},
      {{"--check", "--from", "uue", "-"},
       true,
       "MOTRAVEX : stdin: cannot be read: Bad file descriptor\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    CliOptions options;
    options.stdin_closed = c.stdin_closed;
    const CliRun r = run(c.args, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

TEST_F(LongOptions, NoClobberPassesOverEveryOutputThatExists) {
  dir_.write("WAVE.47P", wave_);
  dir_.write("WAVE.AS7", "mine");
  dir_.write("OLD.47P", wave_);
  // One output exists and one does not, so the test shows that blocks are judged one by one and a
  // skipped block does not stop the next.
  dir_.write("DOC.UUE",
             text_block({"\\FILE=OLD.47P", "Disp 1"}) + text_block({"\\FILE=NEW.47P", "Disp 2"}));
  const CliRun r = run({"--no-clobber", "WAVE.47P", "DOC.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("WAVE.47P") + converting("DOC.UUE") + FINISHED);
  EXPECT_EQ(r.err,
            "MOTRAVEX : WAVE.AS7: exists; not replaced (--no-clobber)\n"
            "MOTRAVEX : OLD.47P: exists; not replaced (--no-clobber)\n");
  // Passing over an existing output is what was asked for, so it is reported but does not count as
  // a failure.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.read("WAVE.AS7"), "mine");
  EXPECT_EQ(dir_.read("OLD.47P"), wave_);
  EXPECT_TRUE(dir_.exists("NEW.47P"));
  // Two blocks for one new file: the second finds the first's image, whatever the workers.
  dir_.write("TWICE.UUE",
             text_block({"\\FILE=T.47P", "Disp 1"}) + text_block({"\\FILE=T.47P", "Disp 2"}));
  CliOptions workers;
  // With several workers the second block could finish first; the result must still follow the
  // order of the document.
  workers.env = {"MOTRAVEX_WORKERS=4"};
  const CliRun twice = run({"--no-clobber", "--quiet", "TWICE.UUE"}, workers);
  EXPECT_EQ(twice.err, "MOTRAVEX : T.47P: exists; not replaced (--no-clobber)\n");
  // The reference holds only Disp 1, so equality proves that the first block's image was kept and
  // the second's was dropped.
  EXPECT_EQ(dir_.read("T.47P"), converted("T.UUE", text_block({"Disp 1"}), "T.47P"));
}

TEST_F(LongOptions, ACheckGoesOnPastAnUnreadableInputAndTellsOfBytesAfterAnImage) {
  dir_.write("WAVE.47P", wave_);
  dir_.write("LONG.47P", wave_ + "xyz");
  const CliRun tail = run({"--check", "LONG.47P", "WAVE.47P"});
  // The position counts from zero, so the first extra byte lies at the length of the original
  // image.
  EXPECT_EQ(tail.err, "MOTRAVEX : LONG.47P: 3 bytes follow the end of its image (at byte " +
                          std::to_string(wave_.size()) + "); a conversion ignores them\n");
  EXPECT_EQ(tail.exit_code, 3);

  // Permission bits do not stop root, so the rest needs a second user to run as. The skip comes
  // after the first half, whose checks have already run.
  if (const std::string why = why_no_other_user(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(dir_.path().c_str(), 0777);
  dir_.write("SHUT.47P", wave_);
  ::chmod((dir_ / "SHUT.47P").c_str(), 0);
  dir_.write("BROKEN.47P", wave_.substr(0, 60));
  CliOptions nobody;
  // Run as root, the child would read SHUT.47P despite its mode of 0, and the test would lose its
  // unreadable input.
  nobody.as_nobody_if_root = true;
  const CliRun r = run({"--check", "SHUT.47P", "BROKEN.47P", "WAVE.47P"}, nobody);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "MOTRAVEX : Cannot open source file: SHUT.47P\n"
            "MOTRAVEX : SHUT.47P: Permission denied\n"
            "MOTRAVEX : BROKEN.47P: invalid program image: cut off before the end of its data "
            "section and checksum\n");
  EXPECT_EQ(r.exit_code, 2);  // an input not read outweighs one that is not clean
}

TEST_F(LongOptions, LfGivesTextWithPlainLineEndsOnlyOnStandardOutput) {
  dir_.write("WAVE.47P", wave_);
  const std::string crlf = converted("WAVE.47P", wave_, "WAVE.AS7");
  // Built from the ordinary text by dropping each '\r', so --lf may change the line ends and
  // nothing else.
  std::string lf;
  for (const char c : crlf)
    if (c != '\r') lf += c;
  const CliRun r = run({"--stdout", "--lf", "WAVE.47P"});
  EXPECT_EQ(r.out, lf);
  EXPECT_EQ(r.exit_code, 0);
  const CliRun to_file = run({"--lf", "WAVE.47P"});
  EXPECT_EQ(to_file.err,
            "MOTRAVEX : command line: --lf changes only text written to standard output, with "
            "--stdout\n");
  EXPECT_EQ(to_file.exit_code, 1);
  // The refused run must not fall back to writing a file; the reference text above was made in
  // another directory and cannot be what is found here.
  EXPECT_FALSE(dir_.exists("WAVE.AS7"));
}

}  // namespace
}  // namespace motravex::cli_test
