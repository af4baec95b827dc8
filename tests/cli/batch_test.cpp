// Images given together, and the blocks of a document, are converted on several threads: every
// byte a run prints, its exit code and every file it leaves must be those of the same run
// converting one file, or one block, at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "expected_texts.h"

namespace motravex::cli_test {
namespace {

namespace fs = std::filesystem;

// A sanitizer's run-time maps terabytes of shadow memory at start, so no run of such a build
// fits a limit on the address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Whether a run's output holds a sanitizer's report: UndefinedBehaviorSanitizer's, stopping
// the run, need not name itself.
bool sanitizer_report(const std::string& out) {
  return out.find("Sanitizer") != std::string::npos ||
         out.find(": runtime error: ") != std::string::npos;
}

// What a directory holds, for comparing two of them: each name with its kind, its bytes or the
// target of a link, and its permission bits.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " ";
    if (e.is_symlink()) {
      what += "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      what += std::string(std::istreambuf_iterator<char>(in), {});
    }
    all[name] = what;
  }
  return all;
}

struct BatchCase {
  const char* name;
  // Fills the directory; dir is the directory's path.
  std::function<void(const TempDir& dir)> setup;
  std::vector<std::string> args;
  int runs = 1;  // the last run is compared: the ones before leave outputs for it to replace
  const char* made = ".AS7";  // the extension of the outputs the case makes; none: it prints
};

std::string invalid_image() { return example_file("WAVE.47P").substr(0, 60); }

// Images of every example, under many names, so that their spinner frames fall differently.
void many_images(const TempDir& dir) {
  const char* examples[] = {"GAME.47P", "QUADRATC.47P", "SPIRAL.47P", "WAVE.47P"};
  for (int i = 0; i < 40; ++i)
    dir.write("P" + std::to_string(100 + i) + ".47P", example_file(examples[i % 4]));
}

// A document whose blocks meet every way in which where a block's image goes, and what the run
// says of it, depends on the blocks before it, with blocks of many sizes between them.
void library_document(const TempDir& dir) {
  std::string doc = "\xEF\xBB\xBFnotes before the blocks\r\n";
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    std::string head;
    if (i == 12)
      head = "\\FILE=B3.47P\r\n";  // the file of an earlier block
    else if (i == 20)
      head = "\\FILE=NOTES.TXT\r\n";  // no image: refused, the image goes to DOC.47P
    else if (i == 27)
      head = "\\FILE=LINKED.47P\r\n";  // a link to the file of an earlier block
    else if (i == 33)
      head = "\\FILE=/X.47P\r\n";  // refused by its name alone
    else if (i == 50)
      head = "\\FILE=DOC.47P\r\n";  // no image before the run, the image of blocks since
    else if (i >= 6 && i % 9 != 4)  // else the document's own name, DOC.47P, from the first
      head = "\\FILE=B" + n + ".47P\r\n";
    std::string body = "Disp \"BLOCK " + n + "\"\r\n";
    for (int k = 0; k < i % 5 * 40; ++k) body += "2*\\pi\\+" + n + "\r\n";
    if (i == 30) body += "\\NOSUCH\\\r\n";
    if (i == 35) body += "caf\xC3\xA9\r\n";
    if (i == 40) body += std::string(1100 * 1024, '\n');  // more than a block held apart
    doc += "\\START47\\\r\n" + head + "\\NAME=P" + n + "\r\n" + body + "\\STOP47\\\r\n";
    if (i % 10 == 5) doc += "  \\START47\\ is how a block begins\r\n";
  }
  // Three blocks for one file, the first the slowest to read: the last is the image it holds.
  for (const int lines : {6000, 600, 1}) {
    doc += "\\START47\\\r\n\\FILE=SAME.47P\r\n";
    for (int k = 0; k < lines; ++k) doc += "Disp " + std::to_string(lines) + "\r\n";
    doc += "\\STOP47\\\r\n";
  }
  doc += "\\START47\\\r\n\\FILE=LAST.47P\r\nDisp 1\r\n";  // left open: DOC.47P
  dir.write("DOC.UUE", doc);
  dir.write("NOTES.TXT", "my notes\n");
  dir.write("DOC.47P", "not an image\n");
  fs::create_symlink("B7.47P", dir / "LINKED.47P");
}

// The bytes of a hostile fixture of the source tree.
std::string hostile_file(const std::string& name) {
  const char* source = ::getenv("MOTRAVEX_SOURCE_DIR");
  std::ifstream in(fs::path(source ? source : ".") / "tests" / "fixtures" / "hostile" / name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Documents whose blocks all fall back to one name, one after the other.
void hostile_documents(const TempDir& dir) {
  for (const char* name : {"ESCAPES.UUE", "FIELDS.UUE", "NULEOF.UUE"})
    dir.write(name, hostile_file(name));
}

// Blocks that land on one name: the same "\FILE=" twice, and refused names that fall back to
// the document's own name, which blocks after them take as well. The last block for a name
// is the image it holds, with each one before it named as replaced.
void blocks_on_one_name(const TempDir& dir) {
  std::string doc;
  for (int i = 0; i < 40; ++i) {
    std::string head;
    if (i % 3 == 0) head = "\\FILE=SAME.47P\r\n";
    if (i % 5 == 1) head = "\\FILE=NOTES.TXT\r\n";  // not an image: refused, DOC.47P
    if (i % 7 == 2) head = "\\FILE=/ABS.47P\r\n";   // refused by its name: DOC.47P
    std::string body;
    // The earlier blocks the slower to walk, so that several workers finish them last.
    for (int k = 0; k < (40 - i) * 30; ++k) body += "Disp " + std::to_string(i) + "\r\n";
    doc += "\\START47\\\r\n" + head + "\\NAME=P" + std::to_string(i) + "\r\n" + body +
           "\\STOP47\\\r\n";
  }
  dir.write("DOC.UUE", doc);
  dir.write("NOTES.TXT", "my notes\n");
}

// Documents whose first blocks' names are refused by what the disk holds, so that their images go
// to the document's own name in their turns, while a later block, whose image goes there too,
// may already have taken that name on its worker. Each shape is met by several documents, since
// whether the name is taken first differs from run to run.
void refused_then_default(const TempDir& dir) {
  const std::vector<std::vector<std::string>> shapes = {
      {"NOTES.TXT", ""},
      {"NOTES.TXT", "/X.47P", "/X.47P"},  // refused by the name alone: the document's own name
      {"NOTES.TXT", "NOTES.TXT", "NOTES.TXT", ""},
  };
  dir.write("NOTES.TXT", "my notes\n");
  for (int i = 0; i < 21; ++i) {
    std::string doc;
    int block = 0;
    for (const std::string& name : shapes[i % shapes.size()]) {
      doc += "\\START47\\\r\n";
      if (!name.empty()) doc += "\\FILE=" + name + "\r\n";
      doc += "Disp " + std::to_string(++block) + "\r\n\\STOP47\\\r\n";
    }
    dir.write("D" + std::to_string(10 + i) + ".UUE", doc);
  }
}

// Images with an invalid one, one that is a folder (it does not open) and a document between
// them.
void images_among_refusals(const TempDir& dir) {
  many_images(dir);
  dir.write("P107.47P", invalid_image());
  dir.write("P112.47P", example_file("WAVE.47P") + "more");  // bytes after its end
  fs::remove(dir / "P125.47P");
  fs::create_directory(dir / "P125.47P");
  dir.write("LIBRARY.UUE", example_file("LIBRARY.UUE"));
}

const BatchCase CASES[] = {
    {"BlocksOnOneName", blocks_on_one_name, {"DOC.UUE"}, 1, ".47P"},
    {"BlocksOnOneNameReplacingOlderOutputs", blocks_on_one_name, {"DOC.UUE"}, 2, ".47P"},
    {"ARefusedNameThenTheDocumentsOwn", refused_then_default, {"*.UUE"}, 1, ".47P"},
    {"HostileDocuments",
     hostile_documents,
     {"ESCAPES.UUE", "FIELDS.UUE", "NULEOF.UUE", "ESCAPES.UUE"},
     1,
     ".47P"},
    {"DocumentBlocks", library_document, {"DOC.UUE"}, 1, ".47P"},
    {"DocumentBlocksReplacingOlderOutputs", library_document, {"DOC.UUE"}, 2, ".47P"},
    {"DocumentBlocksQuiet", library_document, {"--quiet", "DOC.UUE"}, 1, ".47P"},
    {"NewOutputs",
     [](const TempDir& dir) {
       many_images(dir);
       dir.write("P120.47P", invalid_image());
     },
     {"*.47P", "NOSUCH.47P"}},
    {"ReplacingOlderOutputs", many_images, {"*.47P"}, 2},
    {"Quiet",
     [](const TempDir& dir) {
       many_images(dir);
       dir.write("P105.47P", invalid_image());
     },
     {"--quiet", "*.47P"}},
    // A text image that cannot be created ends the run: no later file may have its output.
    {"AnOutputThatCannotBeCreatedEndsTheRun",
     [](const TempDir& dir) {
       many_images(dir);
       fs::create_directory(dir / "P110.AS7");
     },
     {"*.47P"}},
    // Through a link an earlier output reaches a later input, which it turns into text.
    {"AnOutputLinkedToALaterInput",
     [](const TempDir& dir) {
       many_images(dir);
       fs::create_symlink("P130.47P", dir / "P104.AS7");
     },
     {"*.47P"}},
    // A later input that is a link to an earlier output is passed over, as one at a time.
    {"AnInputLinkedToAnEarlierOutput",
     [](const TempDir& dir) {
       many_images(dir);
       fs::remove(dir / "P125.47P");
       fs::create_symlink("P103.AS7", dir / "P125.47P");
     },
     {"*.47P"}},
    // Names of one directory spelled two ways, and a document among the images: one at a time.
    {"NamesThatCouldMeet",
     [](const TempDir& dir) {
       many_images(dir);
       dir.write("LIBRARY.UUE", example_file("LIBRARY.UUE"));
     },
     {"P100.47P", "./P100.47P", "LIBRARY.UUE", "*.47P"}},
    // Listing and checking write nothing: what they print is compared, with inputs that do
    // not open, are invalid or missing, and a document, between the others.
    {"CheckImages", images_among_refusals, {"--check", "*.47P", "NOSUCH.47P", "*.UUE"}, 1, nullptr},
    {"ListImages",
     images_among_refusals,
     {"--list", "P10*.47P", "LIBRARY.UUE", "P11*.47P"},
     1,
     nullptr},
    {"ListImagesEndingAtOneThatDoesNotOpen",
     images_among_refusals,
     {"--list", "*.47P"},
     1,
     nullptr},
    {"CheckDocument", library_document, {"--check", "DOC.UUE"}, 1, nullptr},
    {"ListDocument", library_document, {"--list", "DOC.UUE"}, 1, nullptr},
    {"ListBlocksOnOneName", blocks_on_one_name, {"--list", "DOC.UUE", "NOTES.TXT"}, 1, nullptr},
    {"CheckHostileDocuments",
     hostile_documents,
     {"--check", "ESCAPES.UUE", "FIELDS.UUE", "NULEOF.UUE"},
     1,
     nullptr},
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class Batch : public ::testing::TestWithParam<BatchCase> {};

// Runs the case in a fresh directory with the given workers; standard output and standard
// error apart, or as one stream.
struct Outcome {
  CliRun run;
  std::map<std::string, std::string> files;
};
Outcome run_case(const BatchCase& c, int workers, bool combined, long long address_space_limit = -1,
                 long long open_files_limit = -1) {
  TempDir dir;
  c.setup(dir);
  CliOptions options;
  options.combined = combined;
  options.address_space_limit = address_space_limit;
  options.open_files_limit = open_files_limit;
  options.env = {"MOTRAVEX_WORKERS=" + std::to_string(workers)};
  // The frames are compared too, though standard error is no terminal.
  std::vector<std::string> args{"--progress"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Outcome o;
  for (int i = 0; i < c.runs; ++i) o.run = run_cli(dir.path(), args, options);
  o.files = contents(dir.path());
  return o;
}

TEST_P(Batch, PrintsAndWritesWhatOneWorkerDoes) {
  ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
  ASSERT_FALSE(example_file("WAVE.47P").empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  const BatchCase& c = GetParam();
  for (const bool combined : {false, true}) {
    const Outcome one = run_case(c, 1, combined);
    ASSERT_FALSE(one.run.timed_out);
    if (c.made == nullptr) {
      EXPECT_FALSE((one.run.out + one.run.err + one.run.both).empty()) << "the case prints";
    } else {
      EXPECT_TRUE(std::any_of(one.files.begin(), one.files.end(), [&](const auto& f) {
        return f.first.ends_with(c.made) && f.second.find("not an image") == std::string::npos;
      })) << "the case converts something";
    }
    for (const int workers : {2, 4, 16}) {
      SCOPED_TRACE(std::to_string(workers) + " workers" + (combined ? ", one stream" : ""));
      const Outcome many = run_case(c, workers, combined);
      ASSERT_FALSE(many.run.timed_out);
      EXPECT_EQ(many.run.exit_code, one.run.exit_code);
      EXPECT_EQ(many.run.out, one.run.out);
      EXPECT_EQ(many.run.err, one.run.err);
      EXPECT_EQ(many.run.both, one.run.both);
      EXPECT_EQ(many.files, one.files);
    }
  }
}

// A limit on the address space that one worker runs within: many workers must start only as
// many threads as leave it room, never fail for want of memory where one did not.
TEST_P(Batch, AnAddressSpaceLimitChangesNothingButTheTime) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory fits no limit on the address space";
  const BatchCase& c = GetParam();
  for (const long long mib : {8, 16, 40}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    const Outcome one = run_case(c, 1, true, mib << 20);
    ASSERT_FALSE(one.run.timed_out);
    const Outcome many = run_case(c, 16, true, mib << 20);
    ASSERT_FALSE(many.run.timed_out);
    EXPECT_EQ(many.run.exit_code, one.run.exit_code);
    EXPECT_EQ(many.run.both, one.run.both);
    EXPECT_EQ(many.files, one.files);
  }
}

TEST(BatchInterrupted, LeavesOnDiskOnlyOutputsThatTheLogNames) {
  // Many small images on many workers, interrupted when the log has named a few of them:
  // every text image then on disk must be one whose Converting line reached the log, whatever
  // the workers had made ahead of it, and no temporary may stay.
  const std::string wave = example_file("WAVE.47P");
  ASSERT_FALSE(wave.empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const std::size_t after : {200, 3000}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(after) + " bytes");
      TempDir dir;
      for (int i = 0; i < 3000; ++i) dir.write("P" + std::to_string(10000 + i) + ".47P", wave);
      CliOptions options;
      options.env = {"MOTRAVEX_WORKERS=16"};
      options.signal_after_output = sig;
      options.signal_after_bytes = after;
      const CliRun run = run_cli(dir.path(), {"*.47P"}, options);
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(run.signal, sig);
      int outputs = 0;
      for (const std::string& name : dir.names()) {
        EXPECT_FALSE(name.starts_with(".motravex-")) << name << " left behind";
        if (!name.ends_with(".AS7")) continue;
        ++outputs;
        const std::string input = name.substr(0, name.size() - 4) + ".47P";
        EXPECT_NE(run.out.find(expected::converting(input)), std::string::npos)
            << name << " is on disk, but the log never names " << input;
      }
      EXPECT_LT(outputs, 3000) << "the signal came before the end";
    }
  }
}

TEST(BatchInterrupted, ReplacingLeavesEveryOutputWholeAndNoTemporary) {
  // The outputs of an earlier run replaced, on the default workers (which grow once outputs
  // replace files) and on 16, interrupted: each replacement readied on a worker near its turn
  // has a temporary name, which the signal must take back.
  const std::string wave = example_file("WAVE.47P");
  ASSERT_FALSE(wave.empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  int interrupted = 0;
  for (const char* workers : {"MOTRAVEX_WORKERS=16", "DEFAULT_WORKERS=1"}) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + workers);
      TempDir dir;
      for (int i = 0; i < 3000; ++i) dir.write("P" + std::to_string(10000 + i) + ".47P", wave);
      CliOptions options;
      options.env = {workers};
      const CliRun first = run_cli(dir.path(), {"*.47P"}, options);
      ASSERT_EQ(first.exit_code, 0) << first.err;
      const std::string text = dir.read("P10000.AS7");
      ASSERT_FALSE(text.empty());
      options.signal_after_output = sig;
      options.signal_after_bytes = 2000;
      const CliRun run = run_cli(dir.path(), {"*.47P"}, options);
      ASSERT_FALSE(run.timed_out);
      // A loaded machine (a sanitizer's build) may finish before the signal lands.
      if (run.signal == 0) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
      } else {
        EXPECT_EQ(run.signal, sig);
        ++interrupted;
      }
      int outputs = 0;
      for (const std::string& name : dir.names()) {
        EXPECT_FALSE(name.starts_with(".motravex-")) << name << " left behind";
        if (!name.ends_with(".AS7")) continue;
        ++outputs;
        EXPECT_EQ(dir.read(name).size(), text.size()) << name << " is not whole";
      }
      EXPECT_EQ(outputs, 3000);
    }
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

// Few descriptors: what the jobs converted ahead hold must not make a file fail that one at a
// time converts, nor the other way round.
TEST_P(Batch, FewDescriptorsChangeNothingButTheTime) {
  const BatchCase& c = GetParam();
  for (const long long open_files : {5, 8, 12, 20}) {
    SCOPED_TRACE(std::to_string(open_files) + " descriptors");
    const Outcome one = run_case(c, 1, true, -1, open_files);
    ASSERT_FALSE(one.run.timed_out);
    const Outcome many = run_case(c, 16, true, -1, open_files);
    ASSERT_FALSE(many.run.timed_out);
    // Two runs a sanitizer stopped alike would compare equal and show nothing.
    EXPECT_FALSE(sanitizer_report(one.run.both)) << one.run.both;
    EXPECT_FALSE(sanitizer_report(many.run.both)) << many.run.both;
    EXPECT_EQ(many.run.exit_code, one.run.exit_code);
    EXPECT_EQ(many.run.both, one.run.both);
    EXPECT_EQ(many.files, one.files);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Batch, ::testing::ValuesIn(CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace motravex::cli_test
