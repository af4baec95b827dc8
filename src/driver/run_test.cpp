/*
 * Runs whole command lines through run_command_line against an in-memory file system and console,
 * then compares exit codes, the bytes on both output streams and the list of committed files. A
 * test fills a Fixture's file system, sets a fault if it needs one, calls run once and only then
 * reads the results. Inputs come from document for text and image_of for images, so no binary data
 * is kept here. FaultyFiles wraps the same memory file system for failures that must end a run
 * early, leaving the Fixture's own record of outputs readable afterwards.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "platform/console.h"
#include "support/memory_files.h"

namespace motravex {
namespace {

using expected::BANNER;
using expected::converting;
using expected::FINISHED;
using expected::HELP;
using expected::invalid;
using expected::LONG_OPTIONS;
using expected::missing;
using expected::VERSION_LINE;

using platform::FileType;

// A text document with one block holding program, closed by its stop line or not.
std::string document(const std::string& program, bool closed = true,
                     const std::string& header = "") {
  // header sits directly before program, so it must bring its own line ending: "\\NAME=GAME\r\n"
  // with "AB" gives two lines, while a header without "\r\n" would merge with the program line.
  std::string doc = "notes before the block\r\n\\START47\\\r\n" + header + program + "\r\n";
  if (closed) doc += "\\STOP47\\\r\n";
  return doc;
}

// A null pointer means that the file does not exist; the marker text keeps that apart from an
// existing empty file and lets a comparison fail with a readable message.
std::string text_of(const std::vector<std::uint8_t>* bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A MemoryFileSystem, and a console, wired into a workspace.
struct Fixture {
  // The workspace keeps the addresses of this object's own members, so a Fixture has to stay where
  // it was built: a copy's workspace would still use the first one's files and console.
  Fixture() {
    ws.files = &fs;
    ws.console = &console;
  }
  // The strings stay in the caller's vector until the call returns, which meets run_command_line's
  // demand that the argument bytes outlive the run.
  int run(const std::vector<std::string>& args) { return run_command_line(ws, args); }
  platform::MemoryFileSystem fs;
  platform::MemoryConsole console;
  Workspace ws;
};

// The image bytes the utility makes of a document, for tests that start from an image.
std::string image_of(const std::string& doc) {
  // A separate Fixture keeps the banner and the committed MAKE.47P out of the calling test's
  // results.
  Fixture f;
  f.fs.add_file("MAKE.AS7", doc);
  EXPECT_EQ(f.run({"MAKE.AS7"}), 0);
  return text_of(f.fs.file("MAKE.47P"));
}

TEST(Run, RunsWithoutConversionsPrintTheirTextsAndCodes) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    std::string err = "";
  };
  // "Missing" also covers files that exist but are of no convertible kind, such as DOC.TXT. A bare
  // name that resolves to nothing is reported with .UUE, and so is Z*, a pattern without matches
  // that is passed on as a plain name. With "-x?" the first bad letter ends the run before the
  // help request behind it counts.
  const Case cases[] = {
      {{}, BANNER + FINISHED, 0},
      {{"-?"}, BANNER + HELP, 1},
      {{"-?x"}, BANNER + HELP, 1},
      // "--help" succeeds, as a GNU tool's does; "-?" keeps its code.
      {{"--help", "PROG.AS7"}, BANNER + HELP + LONG_OPTIONS, 0},
      // The version first, for `motravex --version | head -1`.
      {{"--version"}, VERSION_LINE + BANNER, 0},
      {{"-x?"}, BANNER + "MOTRAVEX : Illegal option: x\n\r", 1},
      {{"/", "-", "-q"}, BANNER + "MOTRAVEX : Illegal option: q\n\r", 1},
      {{"NONE", "NONE.47P", "DOC.TXT", "DIR.AS7", "NONE."},
       BANNER + missing("NONE.UUE") + missing("NONE.47P") + missing("DOC.TXT") +
           missing("DIR.AS7") + missing("NONE.") + FINISHED,
       0,
       "MOTRAVEX : DIR.AS7: is a folder\n"},
      // A bare name whose candidate is a folder: that candidate is named.
      {{"DIR"}, BANNER + missing("DIR.UUE") + FINISHED, 0, "MOTRAVEX : DIR.AS7: is a folder\n"},
      {{"B*.TXT", "Z*"},
       BANNER + missing("B1.TXT") + missing("B2.TXT") + missing("Z*.UUE") + FINISHED,
       0},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    Fixture f;
    // The text holds a real start line, so its being reported missing comes from the extension and
    // not from the content.
    f.fs.add_file("DOC.TXT", "\\START47\\\r\nA\r\n");
    // Added in reverse order, so that the expected B1 before B2 does not merely repeat the order
    // of adding.
    f.fs.add_file("B2.TXT", "");
    f.fs.add_file("B1.TXT", "");
    f.fs.add_entry("DIR.AS7", FileType::Directory);
    EXPECT_EQ(f.run(c.args), c.exit_code);
    EXPECT_EQ(f.console.stdout_bytes, c.out);
    EXPECT_EQ(f.console.stderr_bytes, c.err);
    EXPECT_TRUE(f.fs.committed.empty());
  }
}

TEST(Run, ADocumentBecomesAnImageAndTheImageATextImage) {
  Fixture f;
  f.fs.add_file("PROG.UUE", document("AB", true, "\\NAME=GAME\r\n"));
  // ASSERT, because the second half feeds on the image this run writes.
  ASSERT_EQ(f.run({"PROG"}), 0);
  EXPECT_EQ(f.console.stdout_bytes, BANNER + converting("PROG.UUE") + FINISHED);
  ASSERT_EQ(f.fs.committed, std::vector<std::string>{"PROG.47P"});

  Fixture back;
  // The lower-case p checks that a bare name finds its image whatever the case of the extension;
  // the output still gets .AS7 and stays in sub/.
  back.fs.add_file("sub/GAME.47p", text_of(f.fs.file("PROG.47P")));
  ASSERT_EQ(back.run({"sub/GAME"}), 0);
  EXPECT_EQ(back.console.stdout_bytes, BANNER + converting("sub/GAME.47p") + FINISHED);
  ASSERT_EQ(back.fs.committed, std::vector<std::string>{"sub/GAME.AS7"});
  const std::string text = text_of(back.fs.file("sub/GAME.AS7"));
  EXPECT_NE(text.find("\\START47\\\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\\NAME=GAME\r\n"), std::string::npos) << text;
  // The line breaks on both sides make AB match only as a whole line.
  EXPECT_NE(text.find("\r\nAB\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\\STOP47\\\r\n"), std::string::npos) << text;
}

TEST(Run, OutputsAreNamedAfterTheArgumentWithUpperCaseExtensions) {
  struct Case {
    std::string file;
    std::string arg;
    std::string output;
  };
  // PROG.AS7X shows that a longer extension beginning with AS7 still counts as a document. In
  // dir.v2/doc the dot belongs to the folder, so the name is treated as having no extension and
  // doc.UUE is found.
  const Case cases[] = {
      {"prog.as7", "prog", "prog.47P"},
      {"prog.uue", "prog.uue", "prog.47P"},
      {"PROG.AS7X", "PROG.AS7X", "PROG.47P"},
      {"../up/doc.as7", "../up/doc.as7", "../up/doc.47P"},
      {"dir.v2/doc.UUE", "dir.v2/doc", "dir.v2/doc.47P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Fixture f;
    f.fs.add_file(c.file, document("X"));
    EXPECT_EQ(f.run({c.arg}), 0);
    EXPECT_EQ(f.console.stdout_bytes, BANNER + converting(c.file) + FINISHED);
    EXPECT_EQ(f.fs.committed, std::vector<std::string>{c.output});
  }
}

TEST(Run, ALastBlockWithoutItsStopLineIsWrittenUnderTheInputsName) {
  Fixture f;
  // The \FILE line names another output on purpose: with the block left open, DOC.47P must be
  // written all the same.
  f.fs.add_file("DOC.AS7", document("X", false, "\\FILE=OTHER.47P\r\n"));
  EXPECT_EQ(f.run({"DOC.AS7"}), 0);
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"DOC.47P"});
}

TEST(Run, ADocumentWithoutBlocksWritesNothing) {
  Fixture f;
  f.fs.add_file("DOC.AS7", "just some notes\r\n");
  EXPECT_EQ(f.run({"DOC.AS7"}), 0);
  EXPECT_EQ(f.console.stdout_bytes, BANNER + converting("DOC.AS7") + FINISHED);
  EXPECT_TRUE(f.fs.committed.empty());
}

TEST(Run, AnImageWinsOverATextOfTheSameNameWhichItThenReplaces) {
  Fixture f;
  f.fs.add_file("PROG.47P", image_of(document("Q")));
  f.fs.add_file("PROG.AS7", document("OLD"));
  EXPECT_EQ(f.run({"PROG"}), 0);
  EXPECT_EQ(f.console.stdout_bytes, BANNER + converting("PROG.47P") + FINISHED);
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"PROG.AS7"});
  EXPECT_EQ(text_of(f.fs.file("PROG.AS7")).find("OLD"), std::string::npos);
}

TEST(Run, AnInvalidImageIsReportedAndAnOldTextImageStays) {
  Fixture f;
  f.fs.add_file("BAD.47P", "not an image at all, not even close to one");
  f.fs.add_file("BAD.AS7", "old");
  // A good file after the bad one shows that an invalid image neither stops the run nor changes
  // its exit code.
  f.fs.add_file("DOC.UUE", document("X"));
  EXPECT_EQ(f.run({"BAD.47P", "DOC"}), 0);
  EXPECT_EQ(f.console.stdout_bytes,
            BANNER + converting("BAD.47P") + invalid("BAD.47P") + converting("DOC.UUE") + FINISHED);
  EXPECT_EQ(text_of(f.fs.file("BAD.AS7")), "old");
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"DOC.47P"});
}

TEST(Run, EachFileStartsWithAnEmptyLineList) {
  // Made from MAKE.AS7 and later compared with B.47P, so the image bytes must not depend on the
  // input's name either.
  const std::string alone = image_of(document("BB"));
  Fixture f;
  // Left without its stop line, so A's lines are still held when the file ends; if they leaked
  // into the next file, B.47P would differ from the image made alone.
  f.fs.add_file("A.AS7", document("AA", false));
  f.fs.add_file("B.AS7", document("BB"));
  EXPECT_EQ(f.run({"A.AS7", "B.AS7"}), 0);
  EXPECT_EQ(text_of(f.fs.file("B.47P")), alone);
}

TEST(Run, AFailedWriteFinishesTheRunWithCodeTwo) {
  Fixture f;
  f.fs.add_file("A.AS7", document("A"));
  f.fs.add_file("B.AS7", document("B"));
  // The first write belongs to A.47P. The run still goes on to B and prints Finished, and the exit
  // code becomes 2 through ws.run_incomplete.
  f.fs.fail_write_at = 1;
  EXPECT_EQ(f.run({"A.AS7", "B.AS7"}), EXIT_CODE_INCOMPLETE);
  EXPECT_EQ(f.console.stdout_bytes, BANNER + converting("A.AS7") + converting("B.AS7") + FINISHED);
  EXPECT_NE(f.console.stderr_bytes.find("A.47P"), std::string::npos) << f.console.stderr_bytes;
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"B.47P"});
}

TEST(Run, AReadErrorIsReportedNamingTheFileAndFinishesWithCodeTwo) {
  // One name for each direction, since images and documents are read by different converters.
  for (const char* name : {"PROG.47P", "PROG.AS7"}) {
    SCOPED_TRACE(name);
    Fixture f;
    f.fs.add_file(name,
                  std::string(name).ends_with("47P") ? image_of(document("A")) : document("A"));
    f.fs.fail_read_at = 1;
    EXPECT_EQ(f.run({name}), EXIT_CODE_INCOMPLETE);
    // No invalid-image message is expected: a file that cannot be read must not be reported as a
    // bad image.
    EXPECT_EQ(f.console.stdout_bytes, BANNER + converting(name) + FINISHED);
    // rfind with position 0 can match only at the start, so this tests the prefix of the message.
    EXPECT_EQ(f.console.stderr_bytes.rfind(std::string("MOTRAVEX : ") + name + ": ", 0), 0u)
        << f.console.stderr_bytes;
    EXPECT_NE(f.console.stderr_bytes.find("Input/output error"), std::string::npos);
    EXPECT_TRUE(f.fs.committed.empty());
  }
}

TEST(Run, ATextImageThatCannotBeCreatedEndsTheRunWithCodeTen) {
  Fixture f;
  f.fs.add_file("PROG.47P", image_of(document("A")));
  // A folder under the output's name makes creating it fail. The non-zero code ends the run before
  // NEXT.AS7 is touched and before Finished is printed.
  f.fs.add_entry("PROG.AS7", FileType::Directory);
  f.fs.add_file("NEXT.AS7", document("A"));
  EXPECT_EQ(f.run({"PROG.47P", "NEXT.AS7"}), EXIT_CODE_CANNOT_CREATE);
  EXPECT_EQ(f.console.stdout_bytes, BANNER + converting("PROG.47P"));
  EXPECT_NE(f.console.stderr_bytes.find("PROG.AS7"), std::string::npos);
  EXPECT_TRUE(f.fs.committed.empty());
}

// A file system that stands in for the memory one and fails in the ways a real one can.
class FaultyFiles final : public platform::FileSystem {
 public:
  enum class Fault { OpenFails, OpenRunsOutOfMemory, ListingRunsOutOfMemory };
  // inner is borrowed and must outlive this object; the test declares its Fixture first for that
  // reason.
  FaultyFiles(platform::MemoryFileSystem& inner, Fault fault) : inner_(inner), fault_(fault) {}

  // Lookups still succeed under each fault, which is what makes a file that fails to open differ
  // from a missing one.
  platform::FileInfo stat(const std::string& path) override { return inner_.stat(path); }
  std::unique_ptr<platform::InputFile> open_read(const std::string& path,
                                                 std::string* err) override {
    if (fault_ == Fault::OpenRunsOutOfMemory) throw std::bad_alloc();
    if (fault_ == Fault::OpenFails) {
      *err = "Permission denied";
      // Null with *err filled in is the failure form convert_argument expects; it prints the text
      // after the file's name on standard error.
      return nullptr;
    }
    return inner_.open_read(path, err);
  }
  std::unique_ptr<platform::OutputFile> create(const std::string& path, std::string* err) override {
    return inner_.create(path, err);
  }
  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override {
    if (fault_ == Fault::ListingRunsOutOfMemory) throw std::bad_alloc();
    return inner_.list_directory(dir, names, err);
  }

 private:
  platform::MemoryFileSystem& inner_;
  Fault fault_;
};

TEST(Run, FailuresThatEndTheRunAtOnce) {
  using Fault = FaultyFiles::Fault;
  struct Case {
    Fault fault;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The output shows how far each run came. MISSING is passed over and PROG then stops the run
  // before NEXT.AS7. Memory running out in open_read leaves the banner but no converting line,
  // which is printed only after a successful open. Failure while listing for *.47P comes before
  // the banner, so standard output stays empty.
  const Case cases[] = {
      {Fault::OpenFails,
       {"MISSING", "PROG", "NEXT.AS7"},
       EXIT_CODE_CANNOT_OPEN,
       BANNER + missing("MISSING.UUE") + "MOTRAVEX : Cannot open source file: PROG.47P\n\r",
       "MOTRAVEX : PROG.47P: Permission denied\n"},
      {Fault::OpenRunsOutOfMemory,
       {"PROG.47P"},
       EXIT_CODE_NO_MEMORY,
       BANNER,
       "MOTRAVEX : PROG.47P: out of memory\n"},
      {Fault::ListingRunsOutOfMemory,
       {"PROG.47P", "*.47P"},
       EXIT_CODE_NO_MEMORY_FOR_ARGUMENTS,
       "",
       "MOTRAVEX : command line: not enough memory to hold the expanded arguments\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    Fixture f;
    // Empty content is enough, as none of the cases gets as far as reading it.
    f.fs.add_file("PROG.47P", "");
    f.fs.add_file("NEXT.AS7", document("A"));
    FaultyFiles faulty(f.fs, c.fault);
    // Replaces the pointer set by the Fixture's constructor, so it must come before run.
    f.ws.files = &faulty;
    EXPECT_EQ(f.run(c.args), c.exit_code);
    EXPECT_EQ(f.console.stdout_bytes, c.out);
    EXPECT_EQ(f.console.stderr_bytes, c.err);
    EXPECT_TRUE(f.fs.committed.empty());
  }
}

TEST(Run, TheSpinnerDrawsOneFrameInNineStepsAndGoesOnAcrossFiles) {
  struct Case {
    std::vector<std::size_t> program_sizes;  // characters of one program line per file
    std::string frames;
  };
  // The number of frames is the total of characters divided by nine, rounded down, and the four
  // shapes repeat: 45 gives five frames, the fifth being "|" again. For {5, 5} the total is 10, so
  // one frame is drawn, though neither file reaches nine alone.
  const Case cases[] = {
      {{8}, ""},
      {{9}, "|\r"},
      {{17}, "|\r"},
      {{18}, "|\r/\r"},
      {{5, 5}, "|\r"},  // the count carries over: the frame comes during the second file
      {{45}, "|\r/\r-\r\\\r|\r"},
      {{20, 20}, "|\r/\r-\r\\\r"},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < c.program_sizes.size(); ++i) {
      args.push_back("F" + std::to_string(i) + ".AS7");
      f.fs.add_file(args.back(), document(std::string(c.program_sizes[i], 'A')));
    }
    SCOPED_TRACE(args.size());
    EXPECT_EQ(f.run(args), 0);
    // An exact match, so an error report mixed in with the frames fails the test as well.
    EXPECT_EQ(f.console.stderr_bytes, c.frames);
  }
}

TEST(Run, AFrameDrawnDuringTheSecondFileComesAfterItsConvertingLine) {
  Fixture f;
  f.fs.add_file("A.AS7", document("AAAAA"));
  f.fs.add_file("B.AS7", document("BBBBB"));
  EXPECT_EQ(f.run({"A.AS7", "B.AS7"}), 0);
  // both holds the two streams in the order they were written, which stdout_bytes and stderr_bytes
  // cannot show apart. The ninth of the ten characters falls in B.AS7, hence the frame between its
  // converting line and Finished.
  EXPECT_EQ(f.console.both, BANNER + converting("A.AS7") + converting("B.AS7") + "|\r" + FINISHED);
}

}  // namespace
}  // namespace motravex
