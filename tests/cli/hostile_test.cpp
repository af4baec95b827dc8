// Documents and images made to break the converter, run through the built executable: names
// that try to leave the directory or overwrite the document, bytes that end lines and files in
// odd places, values and lines far longer than their fields, images whose lengths contradict
// each other, and tokens cut off at the end. Small inputs are fixtures under
// tests/fixtures/hostile (written by make_fixtures.py there); big ones are made here.
//
// Each input is converted in a directory of its own inside another ("outer"); afterwards the
// outer directory must hold exactly what it held plus the outputs allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/text_block.h"
#include "expected_texts.h"

namespace motravex::cli_test {
namespace {

using expected::BANNER;
using expected::converting;
using expected::FINISHED;
using expected::invalid;

namespace fs = std::filesystem;

constexpr std::size_t MAX_TOKENS = 65518;

std::string not_followed(const std::string& doc, int line, const std::string& value,
                         const std::string& reason) {
  return "MOTRAVEX : " + doc + ".UUE: line " + std::to_string(line) + ": \\FILE=" + value +
         " is not followed (" + reason + "); the image is written as " + doc + ".47P\n";
}
std::string replaces(const std::string& doc, int line, int earlier) {
  return "MOTRAVEX : " + doc + ".UUE: line " + std::to_string(line) + ": the image written as " +
         doc + ".47P replaces the one of the block at line " + std::to_string(earlier) + "\n";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string fixture(const std::string& name) {
  const char* source = ::getenv("MOTRAVEX_SOURCE_DIR");
  return read_file(fs::path(source ? source : ".") / "tests" / "fixtures" / "hostile" / name);
}

// Every name under root and, for regular files, their bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    tree[name] =
        fs::is_regular_file(fs::symlink_status(e.path())) ? read_file(e.path()) : "<not a file>";
  }
  return tree;
}

// The token bytes of an image as we write them, after checking its layout: the signature,
// L = N + 17, N + 74 bytes in all, and the checksum of its data section.
std::string tokens_of_image(const std::string& image) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(image[at]) |
                                    static_cast<unsigned char>(image[at + 1]) << 8);
  };
  if (image.size() < 74 || image.compare(0, 10, "**KV47**\x1A\x0A") != 0) return "<no image>";
  const std::size_t n = image.size() - 74;
  if (u16(53) != n + 17 || u16(55 + 15) != n) return "<wrong lengths>";
  std::size_t sum = 0;
  for (std::size_t i = 55; i < 55 + 17 + n; ++i) sum += static_cast<unsigned char>(image[i]);
  if (u16(55 + 17 + n) != (sum & 0xFFFF)) return "<wrong checksum>";
  return image.substr(55 + 17, n);
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    ASSERT_FALSE(scratch_.path().empty());
    fs::create_directories(work_);
    std::ofstream(scratch_ / "outer" / "KEEP", std::ios::binary) << "beside the work directory";
  }

  // Puts the inputs in the work directory, runs args there and returns the run; before holds
  // the outer directory as it was.
  CliRun run(const std::map<std::string, std::string>& inputs,
             const std::vector<std::string>& args) {
    for (const auto& [name, bytes] : inputs) std::ofstream(work_ / name, std::ios::binary) << bytes;
    before_ = tree_of(outer_);
    CliOptions options;
    options.timeout = std::chrono::seconds(120);
    CliRun r = run_cli(work_, args, options);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    EXPECT_EQ(r.signal, 0) << "the run was killed";
    return r;
  }

  // The outer directory must hold what it held and these outputs of the work directory; their
  // bytes are returned.
  std::map<std::string, std::string> expect_only_written(const std::vector<std::string>& names) {
    std::map<std::string, std::string> after = tree_of(outer_);
    std::map<std::string, std::string> written;
    for (const std::string& name : names) {
      const std::string path = (fs::path("work") / name).string();
      EXPECT_TRUE(after.count(path)) << name << " is written";
      written[name] = after[path];
      after.erase(path);
    }
    EXPECT_EQ(after, before_) << "nothing else is written, removed or changed";
    return written;
  }

  TempDir scratch_;
  fs::path outer_ = scratch_ / "outer";
  fs::path work_ = outer_ / "work";
  std::map<std::string, std::string> before_;
};

TEST_F(Hostile, ImagesWhoseLengthsDisagreeAreInvalidAndWriteNothing) {
  // Entry past its data section (H + 6 + N > L), a data section too short for the type and
  // name (L < 13, L = 0), an entry header length past the data, L = 65,535 with 13 bytes of
  // data, the checksum cut in half or missing, no data at all, a header cut short, a wrong
  // checksum, and a type that is not a program.
  for (const char* name :
       {"ENTRYPAST.47P", "TINYDATA.47P", "NODATA.47P", "HEADPAST.47P", "LONGL.47P", "CUTSUM.47P",
        "NOSUM.47P", "HEADERONLY.47P", "SHORTHEAD.47P", "BADSUM.47P", "TYPE6.47P"}) {
    SCOPED_TRACE(name);
    const std::string image = fixture(name);
    ASSERT_FALSE(image.empty());
    const CliRun r = run({{name, image}}, {name});
    EXPECT_EQ(r.out, BANNER + converting(name) + invalid(name) + FINISHED);
    EXPECT_EQ(without_spinner(r.err), "");
    EXPECT_EQ(r.exit_code, 0);
    expect_only_written({});
    fs::remove(work_ / name);
  }
}

TEST_F(Hostile, ImagesWithMalformedTokensConvertWhatCanBeRead) {
  struct Case {
    const char* name;
    std::string err;
    std::string text;  // the text image written
  };
  const Case cases[] = {
      // 5C 05 lies outside its table, 5E at the end of the program and 63 at the end of the
      // name are cut off: each is kept by its code with a warning that gives its file offset.
      {"CUTOFF.47P",
       "MOTRAVEX : CUTOFF.47P: byte 73: token 5C 05 is outside its table; kept by its code\n"
       "MOTRAVEX : CUTOFF.47P: byte 77: token 5E is cut off by the end of the program; kept by "
       "its code\n"
       "MOTRAVEX : CUTOFF.47P: byte 67: token 63 is cut off by the end of the name; kept by its "
       "code\n",
       "\\START47\\\r\n\\COMMENT=\r\n\\NAME=ABCDEFG\\$63\\\r\n\\FILE=CUTOFF.47P\r\n"
       "A\\$5C 05\\B\r\n\\$5E\\\\#\\\r\n\\STOP47\\\r\n"},
      // An entry header length of 0: the count and the tokens are read inside the name, whose
      // zero and line ends are given by their codes.
      {"SHORTH.47P", "",
       "\\START47\\\r\n\\COMMENT=\r\n\\NAME=\\$00\\A\\$3F\\B\\$3F\\C\r\n\\FILE=SHORTH.47P\r\n"
       "A\r\nB\r\nC\\#\\\r\n\\STOP47\\\r\n"},
      // Whatever follows the checksum is not read.
      {"TRAILING.47P", "",
       "\\START47\\\r\n\\COMMENT=\r\n\\NAME=HOSTILE\r\n\\FILE=TRAILING.47P\r\nDisp \"HI\"\r\n"
       "\\STOP47\\\r\n"},
      // A name of eight 13-character tokens, and a comment with bytes a line cannot carry:
      // both by their codes.
      {"LONGNAME.47P", "",
       "\\START47\\\r\n\\COMMENT=\\\\#\\\\\\$0A 1A 0D 09\\\r\n\\NAME=\\$F4 F4 F4 F4 F4 F4 F4 "
       "F4\\\r\n"
       "\\FILE=LONGNAME.47P\r\nDisp \"HI\"\r\n\\STOP47\\\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text_name = std::string(c.name, std::string(c.name).size() - 4) + ".AS7";
    const CliRun r = run({{c.name, fixture(c.name)}}, {c.name});
    EXPECT_EQ(r.out, BANNER + converting(c.name) + FINISHED);
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(expect_only_written({text_name})[text_name], c.text);
    fs::remove(work_ / c.name);
    fs::remove(work_ / text_name);
  }
}

TEST_F(Hostile, FileLinesThatLeaveTheDirectoryOrNameTheDocumentAreNotFollowed) {
  std::string err;
  int line = 3;
  for (const auto& [value, reason] : std::vector<std::pair<std::string, std::string>>{
           {"C:x", "a name with a drive"},
           {"c:\\x.47P", "a name with a drive"},
           {"..", "a name with a \"..\" component"},
           {"../up.47P", "a name with a \"..\" component"},
           {"a/../../b.47P", "a name with a \"..\" component"},
           {"..\\x.47P", "a name with a \"..\" component"},
           {"sub\\..\\..\\y.47P", "a name with a \"..\" component"},
           {"\\\\server\\share.47P", "an absolute name"},
           {"ESCAPES.UUE", "it names the input document"},
           {"./ESCAPES.UUE", "it names the input document"},
           {".//ESCAPES.UUE", "it names the input document"},
           {"sub/../ESCAPES.UUE", "a name with a \"..\" component"},
       }) {
    err += not_followed("ESCAPES", line, value, reason);
    // Every refused name falls back to the one default name, so each image replaces the last.
    if (line > 3) err += replaces("ESCAPES", line - 1, line - 5);
    line += 4;
  }
  // Absolute names cannot be written into a fixture: one leads out of the work directory, the
  // other back to the document itself.
  const std::string out_of_work = (outer_ / "ABSOLUTE.47P").string();
  const std::string document = (work_ / "ABSOLUTE.UUE").string();
  const std::string absolute = text_block({"\\FILE=" + out_of_work, "DISP 1"}) +
                               text_block({"\\FILE=" + document, "DISP 2"});
  err += not_followed("ABSOLUTE", 2, out_of_work, "an absolute name") +
         not_followed("ABSOLUTE", 6, document, "an absolute name") + replaces("ABSOLUTE", 5, 1);

  const CliRun r = run({{"ESCAPES.UUE", fixture("ESCAPES.UUE")}, {"ABSOLUTE.UUE", absolute}},
                       {"ESCAPES.UUE", "ABSOLUTE.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("ESCAPES.UUE") + converting("ABSOLUTE.UUE") + FINISHED);
  EXPECT_EQ(without_spinner(r.err), err);
  EXPECT_EQ(r.exit_code, 0);
  // Every refused block went to the document's own name, the later replacing the earlier.
  auto written = expect_only_written({"ESCAPES.47P", "inside.47P", "ABSOLUTE.47P"});
  EXPECT_EQ(tokens_of_image(written["ESCAPES.47P"]), "DISP)11\x3F");
  EXPECT_EQ(tokens_of_image(written["inside.47P"]), "DISP)99\x3F");
  EXPECT_EQ(tokens_of_image(written["ABSOLUTE.47P"]), "DISP)2\x3F");
}

// The files the run's own messages go to (>log 2>err) are empty when the run begins, as a
// placeholder for an image is; a document naming them must not overwrite the log.
TEST_F(Hostile, FileLinesThatNameTheRunsOwnLogAreNotFollowed) {
  const std::string document =
      text_block({"\\FILE=log", "DISP 1"}) + text_block({"\\FILE=err", "DISP 2"});
  for (const char* workers : {"MOTRAVEX_WORKERS=1", "MOTRAVEX_WORKERS=4"}) {
    SCOPED_TRACE(workers);
    std::ofstream(work_ / "LOG.UUE", std::ios::binary) << document;
    CliOptions options;
    options.env = {workers};
    options.stdout_path = "log";
    options.stderr_path = "err";
    const CliRun r = run_cli(work_, {"LOG.UUE"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(work_ / "log"), BANNER + converting("LOG.UUE") + FINISHED);
    EXPECT_EQ(
        without_spinner(read_file(work_ / "err")),
        not_followed("LOG", 2, "log", "it names the file this run's messages are written to") +
            not_followed("LOG", 6, "err", "it names the file this run's messages are written to") +
            replaces("LOG", 5, 1));
    EXPECT_EQ(tokens_of_image(read_file(work_ / "LOG.47P")), "DISP)2\x3F");
    fs::remove(work_ / "LOG.47P");
  }
}

// Names that Linux would write as they stand but Windows reads otherwise (a device, a stream, a
// drive, a path with "\", a name it cuts the end off): no such file is made on either.
TEST_F(Hostile, FileLinesThatWindowsReadsOtherwiseAreNotFollowedAnywhere) {
  fs::create_directories(work_ / "sub");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"CON", "a name of a Windows device"},
      {"nul.47P", "a name of a Windows device"},
      {"sub/Com7.AS7", "a name of a Windows device"},
      {"sub\\X.47P", "a name with \\ as a separator"},
      {"X.47P:hidden", "a name with a \":\" (a stream on Windows)"},
      {"X.47P.", "a name ending in a dot or a blank"},
      {"X.47P ", "a name ending in a dot or a blank"},
  };
  std::string document;
  std::string err;
  int line = 2;
  for (const auto& [value, reason] : refused) {
    document += text_block({"\\FILE=" + value, "DISP 1"});
    err += not_followed("WIN", line, value, reason);
    if (line > 2) err += replaces("WIN", line - 1, line - 5);
    line += 4;
  }
  document += text_block({"\\FILE=sub/KEPT.47P", "DISP 2"});
  const CliRun r = run({{"WIN.UUE", document}}, {"WIN.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("WIN.UUE") + FINISHED);
  EXPECT_EQ(without_spinner(r.err), err);
  EXPECT_EQ(r.exit_code, 0);
  auto written = expect_only_written({"WIN.47P", "sub/KEPT.47P"});
  EXPECT_EQ(tokens_of_image(written["WIN.47P"]), "DISP)1\x3F");
}

TEST_F(Hostile, NulBytesEndLinesAndAnEndOfFileByteEndsTheDocument) {
  const CliRun r = run({{"NULEOF.UUE", fixture("NULEOF.UUE")}}, {"NULEOF.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("NULEOF.UUE") + FINISHED);
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : NULEOF.UUE: line 5: 4 character(s) match no token and are left out of "
            "the program; the first is on this line\n");
  EXPECT_EQ(r.exit_code, 0);
  auto written = expect_only_written({"NULS.47P", "NULEOF.47P"});
  // The first block: the "\FILE=" after the NUL is a line of its own, "LL" after the NUL in
  // the name a program line; "\p" and "i\" are what is left of an escape cut in two.
  EXPECT_EQ(tokens_of_image(written["NULS.47P"]),
            "LL\x3F"
            "DISP)\x3F\x3F");
  EXPECT_EQ(written["NULS.47P"].substr(55 + 5, 8), std::string("NU\0\0\0\0\0\0", 8));
  // The block that 0x1A cuts short is written under the document's name, like any block left
  // open at the end; the block after it is never read.
  EXPECT_EQ(tokens_of_image(written["NULEOF.47P"]),
            "DISP)2\x3F"
            "DISP)\x3F");
}

TEST_F(Hostile, ValuesLongerThanTheirFieldsAreCutAndReported) {
  const CliRun r = run({{"FIELDS.UUE", fixture("FIELDS.UUE")}}, {"FIELDS.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("FIELDS.UUE") +
                       "MOTRAVEX \xF9 File \x10"
                       "FIELDS.UUE : Line \x10 4    : Unknown! 'nosuch'\n\r" +
                       FINISHED);
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : FIELDS.UUE: line 2: the name is longer than the 8 bytes an image holds "
            "and is cut to fit\n"
            "MOTRAVEX : FIELDS.UUE: line 3: the comment is longer than the 42 bytes an image "
            "holds and is cut to fit\n"
            "MOTRAVEX : FIELDS.UUE: line 5: 4 character(s) match no token and are left out of "
            "the program; the first is on this line\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::string image = expect_only_written({"FIELDS.47P"})["FIELDS.47P"];
  EXPECT_EQ(image.substr(11, 42), std::string(42, '\x83'));
  EXPECT_EQ(image.substr(55 + 5, 8), "NNNNNNNN");
  // The unknown escape leaves nothing; "\pi" without its closing backslash is a backslash and
  // "pi", which match no token; the line of "\#\" alone joins nothing to the last line, a
  // lone backslash.
  EXPECT_EQ(tokens_of_image(image),
            "DISP))1\x3F"
            "DISP)\x3F\x3F");
}

TEST_F(Hostile, HugeLinesAreReadWholeAndABlockTooLargeForAnImageIsRefused) {
  struct Case {
    const char* what;
    std::string document;
    std::string err;  // empty: none; otherwise the diagnostic lines
    int exit_code;
    std::string tokens;  // of DOC.47P; empty: no image is written
  };
  const std::string five_mb_line(5 << 20, 'A');
  // Refused once its text passes what the tokens of an image can stand for (65,518 tokens of
  // at most 13 bytes each), before it is tokenized.
  const std::string TOO_MUCH_TEXT =
      "MOTRAVEX : DOC.UUE: line 1: the block's program text passes the 851734 bytes that the "
      "tokens of an image can stand for; no image is written\n";
  const Case cases[] = {
      {"a line of 5 MiB outside the blocks",
       std::string(5 << 20, 'x') + "\r\n" + text_block({"DISP 1"}), "", 0, "DISP)1\x3F"},
      // Without a line feed the whole file is one line, which starts a block and no more.
      {"4 MiB of lines ended by 0x0D alone",
       [] {
         std::string d = "\\START47\\\r";
         for (int i = 0; i < 600000; ++i) d += "DISP 1\r";
         return d + "\\STOP47\\\r";
       }(),
       "", 0, ""},
      {"a program line of 5 MiB", text_block({five_mb_line}), TOO_MUCH_TEXT, 2, ""},
      {"a line of a million escapes",
       [] {
         std::string d;
         for (int i = 0; i < 1000000; ++i) d += "\\pi\\";
         return text_block({d});
       }(),
       TOO_MUCH_TEXT, 2, ""},
      {"a name and a comment of 3 MiB",
       text_block({"\\NAME=" + std::string(3 << 20, 'N'), "\\COMMENT=" + std::string(3 << 20, 'C'),
                   "DISP 1"}),
       "MOTRAVEX : DOC.UUE: line 2: the name is longer than the 8 bytes an image holds and is "
       "cut to fit\n"
       "MOTRAVEX : DOC.UUE: line 3: the comment is longer than the 42 bytes an image holds and "
       "is cut to fit\n",
       0, "DISP)1\x3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun r = run({{"DOC.UUE", c.document}}, {"DOC.UUE"});
    EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
    std::string err = without_spinner(r.err);
    if (c.tokens.empty() && c.err.empty())
      EXPECT_EQ(err,
                "MOTRAVEX : DOC.UUE: line 1: the block holds no program text; no image is "
                "written\n");
    else
      EXPECT_EQ(err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.tokens.empty()) {
      expect_only_written({});
    } else {
      EXPECT_EQ(tokens_of_image(expect_only_written({"DOC.47P"})["DOC.47P"]), c.tokens);
      fs::remove(work_ / "DOC.47P");
    }
  }
}

// A name the system refuses is reported by the system's reason; one longer than any path of
// any system is not kept, and the image takes the document's name.
TEST_F(Hostile, AFileNameTooLongIsReportedAndTheRunGoesOn) {
  struct Case {
    std::size_t length;
    std::string err;
    int exit_code;
    std::vector<std::string> written;
  };
  const std::string refused = std::string(5000, 'F') + ": cannot create: File name too long\n";
  const Case cases[] = {
      {5000, "MOTRAVEX : " + refused, 2, {}},
      {128 * 1024, "MOTRAVEX : " + std::string(128 * 1024, 'F') + refused.substr(5000), 2, {}},
      {128 * 1024 + 1,
       "MOTRAVEX : DOC.UUE: line 2: the \\FILE= value is longer than 131072 bytes and is not "
       "followed; the image is written as DOC.47P\n",
       0,
       {"DOC.47P"}},
      {8 << 20,
       "MOTRAVEX : DOC.UUE: line 2: the \\FILE= value is longer than 131072 bytes and is not "
       "followed; the image is written as DOC.47P\n",
       0,
       {"DOC.47P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string name(c.length, 'F');
    const CliRun r =
        run({{"DOC.UUE", text_block({"\\FILE=" + name, "DISP 1"})}}, {"DOC.UUE", "NONE"});
    EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + "MOTRAVEX : File doesn't exist:NONE.UUE\n\r" +
                         FINISHED);
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    expect_only_written(c.written);
    fs::remove(work_ / "DOC.47P");
  }
}

TEST_F(Hostile, TheLargestProgramAnImageHoldsIsWrittenAndOneByteMoreIsRefused) {
  // "n" is the two-byte token 62 02: 32,758 of them, "A" and the line's 0x3F make 65,518.
  const std::string largest = std::string(32758, 'n') + "A";
  CliRun r = run({{"DOC.UUE", text_block({largest})}}, {"DOC.UUE"});
  EXPECT_EQ(without_spinner(r.err), "");
  EXPECT_EQ(r.exit_code, 0);
  const std::string image = expect_only_written({"DOC.47P"})["DOC.47P"];
  EXPECT_EQ(image.size(), MAX_TOKENS + 74);
  EXPECT_EQ(tokens_of_image(image).size(), MAX_TOKENS);

  r = run({{"DOC.UUE", text_block({largest + "A"})}}, {"DOC.UUE"});
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : DOC.UUE: line 1: the block's program needs 65519 token bytes, more than "
            "the 65518 an image holds; no image is written\n");
  EXPECT_EQ(r.exit_code, 2);
  expect_only_written({});
  EXPECT_EQ(read_file(work_ / "DOC.47P"), image) << "the image written before stays";
}

TEST_F(Hostile, AMillionTinyBlocksAreEachReadAndReported) {
  // Blocks without program text write nothing, so the run is the reader's and the walk's
  // alone (a million images written one over the other would measure the file system).
  std::string document;
  document.reserve(27 * 1000000 + 64);
  for (int i = 0; i < 1000000; ++i) document += "\\START47\\\r\n\\NAME=X\r\n\\STOP47\\\r\n";
  document += text_block({"DISP 1"});
  const CliRun r = run({{"DOC.UUE", document}}, {"DOC.UUE"});
  EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
  const std::string err = without_spinner(r.err);
  const std::string first =
      "MOTRAVEX : DOC.UUE: line 1: the block holds no program text; no image is written\n";
  EXPECT_EQ(err.substr(0, first.size()), first);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1000000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(tokens_of_image(expect_only_written({"DOC.47P"})["DOC.47P"]), "DISP)1\x3F");
}

const std::string NO_BLOCK =
    "MOTRAVEX : DOC.UUE: no line begins with \\START47\\, so the document holds no program "
    "block; nothing is written\n";
std::string near_marker(int line, const std::string& marker) {
  return "MOTRAVEX : DOC.UUE: line " + std::to_string(line) + ": this line would be a " + marker +
         " line but for the blanks or quote marks before it; it is not read as one\n";
}

TEST_F(Hostile, MarkersAreFoundAtTheStartOfALineOnlyAndNearMissesAreReported) {
  struct Case {
    const char* what;
    std::string document;
    std::string err;
    const char* tokens;  // of DOC.47P; null: no image is written
  };
  const Case cases[] = {
      {"an empty file", "", NO_BLOCK, nullptr},
      {"a mail whose lines are quoted",
       "Here it is:\r\n> \\START47\\\r\n> DISP 1\r\n> \\STOP47\\\r\n",
       near_marker(2, "\\START47\\") + NO_BLOCK, nullptr},
      {"quotes repeated, with and without blanks", ">> > \\START47\\\r\nDISP 1\r\n",
       near_marker(1, "\\START47\\") + NO_BLOCK, nullptr},
      {"markers indented by a tab and blanks", "\t\\START47\\\r\nDISP 1\r\n  \\STOP47\\\r\n",
       near_marker(1, "\\START47\\") + NO_BLOCK, nullptr},
      {"a byte-order mark at the start of the file", "\xEF\xBB\xBF" + text_block({"DISP 1"}), "",
       "DISP)1\x3F"},
      {"a byte-order mark before a later start marker",
       "Two files pasted together\r\n\xEF\xBB\xBF" + text_block({"DISP 1"}),
       near_marker(2, "\\START47\\") + NO_BLOCK, nullptr},
      // The stop marker must close the block: the line after it would otherwise be program text.
      {"markers with trailing blanks and tabs",
       "\\START47\\  \t\r\nDISP 1\r\n\\STOP47\\ \t \r\nDISP 2\r\n", "", "DISP)1\x3F"},
      {"a quoted stop line inside a block is program text",
       "\\START47\\\r\nDISP 1\r\n> \\STOP47\\\r\nDISP 2\r\n\\STOP47\\\r\n",
       near_marker(3, "\\STOP47\\"),
       "DISP)1\x3F"
       "l)\x3F"
       "DISP)2\x3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::create_directories(work_);
    const CliRun r = run({{"DOC.UUE", c.document}}, {"DOC.UUE"});
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, 0);
    if (c.tokens == nullptr) {
      expect_only_written({});
    } else {
      EXPECT_EQ(tokens_of_image(expect_only_written({"DOC.47P"})["DOC.47P"]), c.tokens);
    }
  }
}

TEST_F(Hostile, ANameNoProgramCanHoldIsReportedAndStoredAsGiven) {
  const auto bad = [](int k, const std::string& c) {
    return "MOTRAVEX : DOC.UUE: line 2: character " + std::to_string(k) + " of the name, " + c +
           ", is not one a program name can hold (A to Z and \\@\\ (theta), then digits too); the "
           "name is stored as given\n";
  };
  struct Case {
    std::string value;
    std::string err;
    std::string stored;
  };
  const Case cases[] = {
      {"ABC", "", "ABC"},
      {"A1Z9", "", "A1Z9"},
      {"\\@\\X9", "", "[X9"},  // theta's token in a name
      {"", "", ""},
      {"1A", bad(1, "1"), "1A"},
      {"Ab", bad(2, "b"), "Ab"},
      {"AB ", bad(3, "a blank"), "AB "},
      {"A\\pi\\", bad(2, "\\pi\\"), "A\xB9"},
      {"A_", bad(2, "_"), "A_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove_all(work_);
    fs::create_directories(work_);
    const CliRun r = run({{"DOC.UUE", text_block({"\\NAME=" + c.value, "DISP 1"})}}, {"DOC.UUE"});
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, 0);
    const std::string image = expect_only_written({"DOC.47P"})["DOC.47P"];
    // The name field: 8 bytes after the entry header's length, the data length and the type.
    ASSERT_GE(image.size(), 74u);
    EXPECT_EQ(image.substr(55 + 5, 8), c.stored + std::string(8 - c.stored.size(), '\0'));
  }
}

TEST_F(Hostile, UTF8CharactersInProgramTextAreReportedWithWhatTheirBytesBecame) {
  const auto utf8 = [](int line, const std::string& c, const std::string& cp,
                       const std::string& became) {
    return "MOTRAVEX : DOC.UUE: line " + std::to_string(line) + ": the UTF-8 character \"" + c +
           "\" (U+" + cp + ") is not read as itself: its bytes became: " + became;
  };
  // Characters that have a calculator look-alike (pi, greater or equal) are read as that
  // character; the others are reported.
  const std::string pi = "\xCF\x80";
  const std::string e_acute = "\xC3\xA9";
  const std::string e_acute_became = "C3 as \\sqrt\\, A9 left out";
  struct Case {
    const char* what;
    std::string lines;
    std::string err;
  };
  const Case cases[] = {
      {"a character twice, a look-alike, and a character of four bytes",
       "DISP 1\r\nA=" + e_acute + " \xE2\x89\xA5 " + pi + " " + e_acute + "\r\nB=\xF0\x9F\x98\x80",
       "MOTRAVEX : DOC.UUE: line 3: 5 character(s) match no token and are left out of the "
       "program; the first is on this line\n" +
           utf8(3, e_acute, "00E9", e_acute_became) + "; 2 times in the block, first here\n" +
           utf8(4, "\xF0\x9F\x98\x80", "1F600",
                "F0 left out, 9F left out, 98 left out, 80 as \\crs icon\\") +
           "\n"},
      // Not characters: a sequence cut short, an overlong one, a surrogate, and bytes that only
      // meet in the calculator text, across an escape or a continued line.
      {"bytes that form no character", "A\xC3(\xC0\x80\xED\xA0\x80\xCF\\#\\\r\n\x80",
       "MOTRAVEX : DOC.UUE: line 2: 4 character(s) match no token and are left out of the "
       "program; the first is on this line\n"},
      // The line is handed over in pieces of 64 KiB; the character spans the first two.
      {"a character across the pieces of a long line", std::string(65535, 's') + e_acute,
       "MOTRAVEX : DOC.UUE: line 2: 65536 character(s) match no token and are left out of the "
       "program; the first is on this line\n" +
           utf8(2, e_acute, "00E9", e_acute_became) + "\n"},
      {"a look-alike across the pieces of a long line", std::string(65535, 's') + pi,
       "MOTRAVEX : DOC.UUE: line 2: 65535 character(s) match no token and are left out of the "
       "program; the first is on this line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::create_directories(work_);
    const CliRun r = run({{"DOC.UUE", text_block({c.lines})}}, {"DOC.UUE"});
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, 0);
    expect_only_written({"DOC.47P"});
  }
}

TEST_F(Hostile, UTF8CharactersPastTheFirstSixteenOfABlockAreOnlyCounted) {
  std::string line = "A=";
  for (int cp = 0xC0; cp < 0xC0 + 18; ++cp) {  // U+00C0 to U+00D1, each as C3 xx
    line += "\xC3";
    line += static_cast<char>(0x80 + cp - 0xC0);
  }
  line += "\xC3\x80";  // an occurrence of a listed one is not counted again
  const CliRun r = run({{"DOC.UUE", text_block({line})}}, {"DOC.UUE"});
  const std::string err = without_spinner(r.err);
  std::size_t listed = 0;
  for (std::size_t at = err.find("the UTF-8 character"); at != std::string::npos;
       at = err.find("the UTF-8 character", at + 1))
    ++listed;
  EXPECT_EQ(listed, 16u) << err;
  EXPECT_NE(err.find("U+00C0) is not read as itself: its bytes became: C3 as \\sqrt\\, 80 as "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("; 2 times in the block, first here\n"), std::string::npos) << err;
  EXPECT_NE(err.find("MOTRAVEX : DOC.UUE: line 1: the block holds 2 more UTF-8 character(s) of "
                     "other kinds, not listed\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace motravex::cli_test
