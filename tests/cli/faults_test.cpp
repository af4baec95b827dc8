// Faults of the machine rather than of the input, met by the built executable: writes that fail
// midway, names that stand for a directory or a FIFO, files this user may not write or read,
// and inputs that vanish or fail after they were found. Every case checks the messages and
// the exit code, that every file there before is byte for byte as it was, and that nothing is
// left behind (no partial output, no temporary file, hidden names included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
using expected::missing;

namespace fs = std::filesystem;

// Every entry under a directory, by its path relative to it: a regular file by its bytes,
// anything else by its kind, so a comparison shows what changed, appeared or went.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st)) {
      tree[name] = "<symlink to " + fs::read_symlink(e.path()).string() + ">";
    } else if (fs::is_regular_file(st)) {
      std::ifstream in(e.path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (fs::is_directory(st)) {
      tree[name] = "<directory>";
    } else if (fs::is_fifo(st)) {
      tree[name] = "<fifo>";
    } else {
      tree[name] = "<other>";
    }
  }
  return tree;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    ASSERT_FALSE(dir_.path().empty());
    game_ = example_file("GAME.47P");
    ASSERT_FALSE(game_.empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  }
  CliRun run(const std::vector<std::string>& args, const CliOptions& options = {}) const {
    CliRun r = run_cli(dir_.path(), args, options);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    EXPECT_EQ(r.signal, 0) << "the run was killed";
    EXPECT_FALSE(r.setup_failed) << "a limit or the user could not be set for the run";
    return r;
  }
  TempDir dir_;
  std::string game_;
};

TEST_F(Faults, AWriteThatFailsMidwayKeepsTheOldFileAndLeavesNothingBehind) {
  // RLIMIT_FSIZE lets a write reach the limit and fails the next one with EFBIG; the program
  // ignores SIGXFSZ, so the failure reaches it as an error of that write.
  struct Case {
    const char* what;
    long long limit;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exit_code;
    Tree after;  // what changes; everything else stays as it was
  };
  const std::string doc = text_block({"\\FILE=SMALL.47P", "DISP 1"}) +
                          text_block({"\\FILE=BIG.47P", std::string(400, 'A')}) +
                          text_block({"\\FILE=LAST.47P", "DISP 2"});
  dir_.write("GAME.47P", game_);
  dir_.write("GAME.AS7", "the old text image");
  dir_.write("DOC.UUE", doc);
  dir_.write("BIG.47P", game_);  // an image: a "\FILE=" line may replace only an image
  const Case cases[] = {
      {"a text image larger than the limit",
       100,
       {"GAME.47P"},
       BANNER + converting("GAME.47P") + FINISHED,
       "MOTRAVEX : GAME.AS7: cannot be written: File too large\n",
       2,
       {}},
      {"the middle one of three images",
       200,
       {"DOC.UUE"},
       BANNER + converting("DOC.UUE") + FINISHED,
       "MOTRAVEX : BIG.47P: cannot write: File too large\n",
       2,
       {{"SMALL.47P", "<written>"}, {"LAST.47P", "<written>"}}},
      {"no byte at all, then the run goes on",
       0,
       {"GAME.47P", "DOC.UUE"},
       BANNER + converting("GAME.47P") + converting("DOC.UUE") + FINISHED,
       "MOTRAVEX : GAME.AS7: cannot be written: File too large\n"
       "MOTRAVEX : SMALL.47P: cannot write: File too large\n"
       "MOTRAVEX : BIG.47P: cannot write: File too large\n"
       "MOTRAVEX : LAST.47P: cannot write: File too large\n",
       2,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree before = tree_of(dir_.path());
    CliOptions limited;
    limited.file_size_limit = c.limit;
    const CliRun r = run(c.args, limited);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    Tree after = tree_of(dir_.path());
    for (const auto& [name, how] : c.after) {
      ASSERT_TRUE(after.count(name)) << name << " is written";
      EXPECT_EQ(after[name].rfind("**KV47**", 0), 0u) << name << " is a whole image";
      after.erase(name);
      fs::remove(dir_ / name);
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(Faults, AnOutputNameThatIsADirectoryOrAFifoIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exit_code;
  };
  dir_.write("GAME.47P", game_);
  dir_.write("DOC.UUE", text_block({"DISP 1"}) + text_block({"\\FILE=SUB", "DISP 2"}) +
                            text_block({"\\FILE=PIPE", "DISP 3"}));
  fs::create_directory(dir_ / "GAME.AS7");
  dir_.write("GAME.AS7/KEEP", "inside the directory");
  fs::create_directory(dir_ / "DOC.47P");
  fs::create_directory(dir_ / "SUB");
  ASSERT_EQ(::mkfifo((dir_ / "PIPE").c_str(), 0644), 0);
  const Case cases[] = {
      // A text image that cannot be created ends the run: the next argument is not reached.
      {"the text image",
       {"GAME.47P", "DOC.UUE"},
       BANNER + converting("GAME.47P"),
       "MOTRAVEX : GAME.AS7: cannot be created: Is a directory\n",
       10},
      // An image that cannot be created is reported, and the run goes on. A "\FILE=" name
      // that cannot be written is refused first, and falls back to the default name.
      {"images",
       {"DOC.UUE", "NONE"},
       BANNER + converting("DOC.UUE") + missing("NONE.UUE") + FINISHED,
       "MOTRAVEX : DOC.47P: cannot create: Is a directory\n"
       "MOTRAVEX : DOC.UUE: line 5: \\FILE=SUB is not followed (it names a folder); the image "
       "is written as DOC.47P\n"
       "MOTRAVEX : DOC.47P: cannot create: Is a directory\n"
       "MOTRAVEX : DOC.UUE: line 9: \\FILE=PIPE is not followed (it names a file that is not a "
       "regular file); the image is written as DOC.47P\n"
       "MOTRAVEX : DOC.47P: cannot create: Is a directory\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree before = tree_of(dir_.path());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(without_spinner(r.err), c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(tree_of(dir_.path()), before);
  }
}

TEST_F(Faults, AFileOrDirectoryThisUserMayNotWriteIsLeftAsItIs) {
  if (const std::string why = why_no_other_user(); !why.empty()) GTEST_SKIP() << why;
  // The directory must be open to the user the program runs as; its files stay the test's.
  ::chmod(dir_.path().c_str(), 0777);
  dir_.write("GAME.47P", game_);
  dir_.write("GAME.AS7", "a text image that may not be replaced");
  ::chmod((dir_ / "GAME.AS7").c_str(), 0444);
  dir_.write("DOC.UUE", text_block({"DISP 1"}) + text_block({"\\FILE=RO/IMAGE.47P", "DISP 2"}));
  dir_.write("DOC.47P", "an image that may not be replaced");
  ::chmod((dir_ / "DOC.47P").c_str(), 0444);
  fs::create_directory(dir_ / "RO");
  ::chmod((dir_ / "RO").c_str(), 0555);
  CliOptions nobody;
  nobody.as_nobody_if_root = true;
  const Tree before = tree_of(dir_.path());

  CliRun r = run({"DOC.UUE"}, nobody);
  EXPECT_EQ(r.out, BANNER + converting("DOC.UUE") + FINISHED);
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : DOC.47P: cannot create: Permission denied\n"
            "MOTRAVEX : RO/IMAGE.47P: cannot create: Permission denied\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(tree_of(dir_.path()), before);

  r = run({"GAME.47P", "DOC.UUE"}, nobody);
  EXPECT_EQ(r.out, BANNER + converting("GAME.47P"));
  EXPECT_EQ(without_spinner(r.err), "MOTRAVEX : GAME.AS7: cannot be created: Permission denied\n");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(tree_of(dir_.path()), before);
}

TEST_F(Faults, AnInputThatDoesNotOpenEndsTheRunWithCodeSix) {
  if (const std::string why = why_no_other_user(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(dir_.path().c_str(), 0777);
  dir_.write("L1.47P", game_);
  ::chmod((dir_ / "L1.47P").c_str(), 0);
  dir_.write("L2.47P", game_);
  CliOptions nobody;
  nobody.as_nobody_if_root = true;
  const Tree before = tree_of(dir_.path());
  // Found by the pattern, so it is there; it does not open for this user, and the run ends
  // before the next one.
  const CliRun r = run({"L*.47P"}, nobody);
  EXPECT_EQ(r.out, BANNER + "MOTRAVEX : Cannot open source file: L1.47P\n\r");
  EXPECT_EQ(without_spinner(r.err), "MOTRAVEX : L1.47P: Permission denied\n");
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(tree_of(dir_.path()), before);
}

TEST_F(Faults, APatternWhoseDirectoryCannotBeListedIsReportedAndEndsWithCodeTwo) {
  if (const std::string why = why_no_other_user(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(dir_.path().c_str(), 0777);
  fs::create_directory(dir_ / "locked");
  dir_.write("locked/L1.47P", game_);
  ::chmod((dir_ / "locked").c_str(), 0311);  // entered but not read
  CliOptions nobody;
  nobody.as_nobody_if_root = true;
  // A pattern in a directory that is not there still just matches nothing.
  const CliRun r = run({"locked/*.47P", "none/*.47P"}, nobody);
  EXPECT_EQ(r.out, BANNER + missing("locked/*.47P") + missing("none/*.47P") + FINISHED);
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : locked/*.47P: its directory cannot be listed: Permission denied\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "locked" / "L1.AS7"));
}

// SIGINT and SIGTERM while several workers replace files: the run ends by the signal and
// leaves whole files only, never one of its temporaries, wherever the signal falls.
TEST_F(Faults, ASignalWhileWorkersReplaceFilesLeavesNoTemporary) {
  std::string doc;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "B" + std::to_string(i) + ".47P";
    dir_.write(name, game_);
    doc += text_block({"\\FILE=" + name, "DISP " + std::to_string(i)});
  }
  dir_.write("DOC.UUE", doc);
  const std::string bin = motravex_bin();
  const std::string dir_text = dir_.path().string();
  int signalled = 0;
  for (int run = 0; run < 30; ++run) {
    const int sig = run % 2 == 0 ? SIGINT : SIGTERM;
    SCOPED_TRACE(run);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      if (::chdir(dir_text.c_str()) != 0 || null_fd < 0 || ::dup2(null_fd, 1) < 0 ||
          ::dup2(null_fd, 2) < 0)
        ::_exit(126);
      ::setenv("MOTRAVEX_WORKERS", "4", 1);
      ::execl(bin.c_str(), bin.c_str(), "DOC.UUE", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(2000 + run * 1500));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
      ++signalled;
    }
    for (const std::string& name : dir_.names())
      EXPECT_EQ(name.rfind(".motravex-", 0), std::string::npos) << name;
  }
  EXPECT_GT(signalled, 10) << "the signals came while the run wrote";
}

TEST_F(Faults, AnInputWhoseReadFailsIsReportedAndWritesNothing) {
  // Reading a process's own memory at offset 0 fails with EIO: a regular file that opens and
  // then cannot be read, as a failing disk would give.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem on this system";
  fs::create_symlink("/proc/self/mem", dir_ / "MEM.47P");
  fs::create_symlink("/proc/self/mem", dir_ / "MEM.UUE");
  dir_.write("GAME.47P", game_);
  const Tree before = tree_of(dir_.path());
  const CliRun r = run({"MEM.47P", "MEM.UUE", "GAME"});
  EXPECT_EQ(r.out, BANNER + converting("MEM.47P") + converting("MEM.UUE") + converting("GAME.47P") +
                       FINISHED);
  EXPECT_EQ(without_spinner(r.err),
            "MOTRAVEX : MEM.47P: cannot be read: Input/output error\n"
            "MOTRAVEX : MEM.UUE: line 1: cannot be read: Input/output error\n");
  EXPECT_EQ(r.exit_code, 2);
  Tree after = tree_of(dir_.path());
  EXPECT_EQ(after.erase("GAME.AS7"), 1u) << "the run goes on after the failed inputs";
  EXPECT_EQ(after, before);
}

TEST_F(Faults, AnInputThatGoesOrChangesAfterThePatternFoundItIsMissing) {
  // The pattern is expanded before the banner. The long missing names after the banner fill
  // the output pipe, so the program waits in a write while the test takes the files away, and
  // reaches them only afterwards.
  std::vector<std::string> args;
  for (int i = 0; i < 1000; ++i)
    args.push_back("NOT-THERE-" + std::to_string(i) + std::string(300, 'x'));
  args.push_back("V*.47P");
  for (const char* name : {"VGONE.47P", "VFIFO.47P", "VDIR.47P", "VKEPT.47P"})
    dir_.write(name, game_);
  CliOptions options;
  options.on_first_output = [&] {
    fs::remove(dir_ / "VGONE.47P");
    fs::remove(dir_ / "VFIFO.47P");
    ::mkfifo((dir_ / "VFIFO.47P").c_str(), 0644);
    fs::remove(dir_ / "VDIR.47P");
    fs::create_directory(dir_ / "VDIR.47P");
  };
  const CliRun r = run(args, options);
  std::string expected = BANNER;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) expected += missing(args[i] + ".UUE");
  expected += missing("VDIR.47P") + missing("VFIFO.47P") + missing("VGONE.47P") +
              converting("VKEPT.47P") + FINISHED;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(without_spinner(r.err), "MOTRAVEX : VDIR.47P: is a folder\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.names(),
            (std::vector<std::string>{"VDIR.47P", "VFIFO.47P", "VKEPT.47P", "VKEPT.AS7"}));
}

TEST_F(Faults, AFifoAmongTheInputsIsPassedOverWithoutBlocking) {
  dir_.write("A.UUE", text_block({"DISP 1"}));
  ASSERT_EQ(::mkfifo((dir_ / "B.UUE").c_str(), 0644), 0);
  dir_.write("C.UUE", text_block({"DISP 2"}));
  const CliRun r = run({"*.UUE", "B"});
  EXPECT_EQ(r.out, BANNER + converting("A.UUE") + missing("B.UUE") + converting("C.UUE") +
                       missing("B.UUE") + FINISHED);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"A.47P", "A.UUE", "B.UUE", "C.47P", "C.UUE"}));
  EXPECT_TRUE(fs::is_fifo(dir_ / "B.UUE"));
}

}  // namespace
}  // namespace motravex::cli_test
