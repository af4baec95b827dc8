// What the executable shows on a terminal, and how it ends when its console fails or a signal
// comes: pseudo-terminals, closed and broken standard outputs, a process held mid-write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The console texts as a UTF-8 terminal is sent them.
std::string as_utf8(std::string text) {
  const std::pair<std::string, std::string> symbols[] = {{"\xFE", "\xE2\x96\xA0"},
                                                         {"\xF9", "\xE2\x88\x99"},
                                                         {"\x10", "\xE2\x96\xBA"},
                                                         {"\x1D", "\xE2\x86\x94"}};
  for (const auto& [byte, utf8] : symbols)
    for (std::size_t at = text.find(byte); at != std::string::npos; at = text.find(byte, at))
      text.replace(at, 1, utf8), at += utf8.size();
  return text;
}

// argv and envp for execve, built before fork. env entries replace inherited ones of the same
// name; a "NAME" entry without "=" removes it.
struct ExecArgs {
  ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    text.push_back(motravex_bin());
    text.insert(text.end(), args.begin(), args.end());
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto named = [](const std::string& e) { return e.substr(0, e.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : env) replaced = replaced || named(mine) == named(entry);
      if (!replaced) env_text.push_back(entry);
    }
    for (const std::string& mine : env)
      if (mine.find('=') != std::string::npos) env_text.push_back(mine);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> text;
  std::vector<char*> argv;
  std::vector<std::string> env_text;
  std::vector<char*> envp;
};

// Everything fd gives until its end (EIO, once a terminal's other side has closed).
std::string read_to_end(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

struct Ended {
  int exit_code = -1;
  int signal = 0;
};
Ended wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ended e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

// A run with both streams on one raw pseudo-terminal (its line discipline changes no byte).
struct TerminalRun {
  bool started = false;
  std::string shown;
  Ended ended;
};
TerminalRun run_on_terminal(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}) {
  ExecArgs exec(args, env);
  const std::string dir_text = dir.string();
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid == 0) {
    if (::chdir(dir_text.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  run.started = true;
  run.shown = read_to_end(master);
  run.ended = wait_for(pid);
  ::close(master);
  return run;
}

// The spinner's frames taken out of what a terminal showed, and the last of them.
std::string without_frames(const std::string& shown, std::string* last_frame = nullptr) {
  std::string kept;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i + 1 < shown.size() && shown[i + 1] == '\r' &&
        std::string_view("|/-\\").find(shown[i]) != std::string_view::npos) {
      if (last_frame) *last_frame = shown.substr(i, 2);
      ++i;
      continue;
    }
    kept += shown[i];
  }
  return kept;
}

// A block written as name, of program_line said `lines` times.
std::string document(const std::string& name, const std::string& program_line, int lines) {
  std::vector<std::string> block(static_cast<std::size_t>(lines) + 1, program_line);
  block.front() = "\\FILE=" + name;
  return text_block(block);
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    ASSERT_FALSE(dir_.path().empty());
    wave_ = example_file("WAVE.47P");
    ASSERT_FALSE(wave_.empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  }
  TerminalRun on_terminal(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
    TerminalRun r = run_on_terminal(dir_.path(), args, env);
    if (!r.started) ADD_FAILURE() << "no pseudo-terminal";
    return r;
  }
  TempDir dir_;
  std::string wave_;
};

TEST_F(Console, ATerminalIsShownTheMessagesInOrderWithTheFramesCollapsed) {
  // Twenty blocks of a thousand steps each: hundreds of frames are drawn, and the terminal
  // needs only the one left on the screen before each message.
  std::string doc;
  for (int b = 0; b < 20; ++b) doc += document("B" + std::to_string(b) + ".47P", "ABCDEFGHI", 100);
  dir_.write("DOC.UUE", doc);
  const TerminalRun r = on_terminal({"DOC.UUE"}, {"LC_ALL=C.UTF-8"});
  if (!r.started) return;
  EXPECT_EQ(r.ended.exit_code, 0);
  std::string last;
  EXPECT_EQ(without_frames(r.shown, &last), as_utf8(BANNER + converting("DOC.UUE") + FINISHED));
  const CliRun redirected = run_cli(dir_.path(), {"--progress", "DOC.UUE"});
  const std::size_t frames_drawn = redirected.err.size() / 2;
  const std::size_t frames_shown = (r.shown.size() - without_frames(r.shown).size()) / 2;
  EXPECT_GT(frames_drawn, 200u);
  EXPECT_GE(frames_shown, 1u);
  EXPECT_LT(frames_shown, frames_drawn);
  EXPECT_EQ(last, redirected.err.substr(redirected.err.size() - 2)) << "the last frame drawn";
  EXPECT_EQ(redirected.out, BANNER + converting("DOC.UUE") + FINISHED)
      << "a pipe still gets the bytes themselves";
}

TEST_F(Console, ControlCharactersOfNamesAreEscapedOnATerminalOnly) {
  // ESC [ 2 J clears the screen; 0x10 and 0x1D are the console's own symbols when the console
  // prints them, and controls in a name.
  const std::string name = "X\x1B[2J\x10\x1D\\x41.47P";
  const std::string shown_name = "X\\x1B[2J\\x10\\x1D\\x5Cx41.47P";
  dir_.write(name, wave_);
  const TerminalRun r = on_terminal({name}, {"LC_ALL=C"});
  if (!r.started) return;
  EXPECT_EQ(without_frames(r.shown), BANNER + converting(shown_name) + FINISHED);
  EXPECT_EQ(r.ended.exit_code, 0);
  EXPECT_TRUE(dir_.exists("X\x1B[2J\x10\x1D\\x41.AS7"));

  const CliRun piped = run_cli(dir_.path(), {name});
  EXPECT_EQ(piped.out, BANNER + converting(name) + FINISHED);

  // A diagnostic quotes a value from the file: here a "\FILE=" line that is not followed.
  dir_.write("DOC.AS7", "\\START47\\\r\n\\FILE=../\x1B[2J.47P\r\nA\r\n\\STOP47\\\r\n");
  const std::string quoted = "\\FILE=../\x1B[2J.47P is not followed";
  const TerminalRun diag = on_terminal({"DOC.AS7"}, {"LC_ALL=C"});
  if (!diag.started) return;
  EXPECT_NE(diag.shown.find("MOTRAVEX : DOC.AS7: line 2: \\FILE=../\\x1B[2J.47P is not followed"),
            std::string::npos)
      << diag.shown;
  EXPECT_EQ(diag.shown.find('\x1B'), std::string::npos) << "no raw escape reaches the terminal";
  EXPECT_NE(run_cli(dir_.path(), {"DOC.AS7"}).err.find(quoted), std::string::npos)
      << "a pipe gets the value's bytes themselves";
}

TEST_F(Console, AnImageIsNotWrittenToATerminalUnlessForced) {
  dir_.write("GAME.UUE", document("GAME.47P", "ClrHome", 1));
  const TerminalRun refused = on_terminal({"--stdout", "GAME.UUE"}, {"LC_ALL=C"});
  if (!refused.started) return;
  EXPECT_EQ(refused.shown,
            "MOTRAVEX : GAME.UUE: gives a program image, which is not written to a terminal; "
            "redirect standard output, or give --force\n");
  EXPECT_EQ(refused.ended.exit_code, 2);
  const CliRun piped = run_cli(dir_.path(), {"--stdout", "GAME.UUE"});
  ASSERT_EQ(piped.exit_code, 0);
  const TerminalRun forced = on_terminal({"--stdout", "--force", "GAME.UUE"}, {"LC_ALL=C"});
  if (!forced.started) return;
  EXPECT_EQ(forced.shown, piped.out);
  EXPECT_EQ(forced.ended.exit_code, 0);
  // Text is what a terminal is for: a text image is shown without --force.
  dir_.write("WAVE.47P", wave_);
  const TerminalRun shown = on_terminal({"--stdout", "WAVE.47P"}, {"LC_ALL=C"});
  if (!shown.started) return;
  EXPECT_EQ(shown.shown.find("\\START47\\\r\n"), 0u);
  EXPECT_EQ(shown.ended.exit_code, 0);
}

TEST_F(Console, TheLocaleNameDecidesTheRenderingWhenTheLocaleIsNotInstalled) {
  struct Case {
    std::vector<std::string> env;
    bool utf8;
  };
  const Case cases[] = {
      {{"LC_ALL", "LC_CTYPE", "LANG=xx_NOWHERE.UTF-8"}, true},
      {{"LC_ALL", "LC_CTYPE", "LANG=xx_NOWHERE.utf8@euro"}, true},
      {{"LC_ALL", "LC_CTYPE", "LANG=xx_NOWHERE.ISO-8859-1"}, false},
      {{"LC_ALL=", "LC_CTYPE=xx_NOWHERE.UTF-8", "LANG=C"}, true},  // empty means not set
      {{"LC_ALL=xx_NOWHERE.ISO-8859-15", "LC_CTYPE", "LANG=xx_NOWHERE.UTF-8"}, false},
      {{"LC_ALL", "LC_CTYPE", "LANG"}, false},
  };
  dir_.write("WAVE.47P", wave_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + " " + c.env[1] + " " + c.env[2]);
    const TerminalRun r = on_terminal({"WAVE.47P"}, c.env);
    if (!r.started) return;
    const std::string messages = BANNER + converting("WAVE.47P") + FINISHED;
    EXPECT_EQ(without_frames(r.shown), c.utf8 ? as_utf8(messages) : messages);
  }
}

// How standard output is broken for a run.
enum class Broken { Closed, Full, NoReader };

TEST_F(Console, AStandardOutputThatCannotBeWrittenIsReportedOnceAndEndsWithCodeTwo) {
  struct Case {
    Broken how;
    std::string reason;  // empty: nothing is written to it, so nothing fails
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {Broken::Closed, "Bad file descriptor", {"WAVE.47P"}},
      {Broken::Full, "No space left on device", {"WAVE.47P"}},
      {Broken::NoReader, "Broken pipe", {"WAVE.47P"}},
      {Broken::Closed, "", {"--quiet", "WAVE.47P"}},
      {Broken::Closed, "", {"--check", "WAVE.47P"}},
  };
  dir_.write("WAVE.47P", wave_);
  const CliRun good = run_cli(dir_.path(), {"WAVE.47P"});
  ASSERT_EQ(good.exit_code, 0);
  const std::string text_image = dir_.read("WAVE.AS7");
  ASSERT_FALSE(text_image.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason + " " + c.args[0]);
    std::filesystem::remove(dir_ / "WAVE.AS7");
    ExecArgs exec(c.args, {});
    const std::string dir_text = dir_.path().string();
    int err_pipe[2];
    int out_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    ASSERT_EQ(::pipe(out_pipe), 0);
    if (c.how == Broken::NoReader) ::close(out_pipe[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
      if (::chdir(dir_text.c_str()) != 0 || ::dup2(err_pipe[1], 2) < 0) ::_exit(126);
      if (c.how == Broken::Closed) ::close(1);
      if (c.how == Broken::Full) {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0) ::_exit(125);
      }
      if (c.how == Broken::NoReader && ::dup2(out_pipe[1], 1) < 0) ::_exit(126);
      ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    ::close(out_pipe[1]);
    if (c.how != Broken::NoReader) ::close(out_pipe[0]);
    const std::string err = read_to_end(err_pipe[0]);
    ::close(err_pipe[0]);
    const Ended ended = wait_for(pid);
    if (ended.exit_code == 125) {
      ADD_FAILURE() << "no /dev/full here";
      continue;
    }
    EXPECT_EQ(ended.signal, 0) << "the run was killed";
    if (c.reason.empty()) {
      EXPECT_EQ(ended.exit_code, 0);
      EXPECT_EQ(without_spinner(err), "");
      continue;
    }
    EXPECT_EQ(ended.exit_code, 2);
    EXPECT_EQ(without_spinner(err),
              "MOTRAVEX : standard output: cannot be written: " + c.reason + "\n");
    EXPECT_EQ(dir_.read("WAVE.AS7"), text_image) << "the conversion goes on, its file intact";
  }
}

TEST_F(Console, ASignalMidRunStillShowsWhatWasPrintedAndEndsTheProcessByIt) {
  // Standard error is a pipe nobody reads yet: once it is full the run is held in a write of
  // spinner frames, its messages to standard output still in their buffer. SIGTERM then comes
  // while the run cannot go on, and must not lose them.
  std::string doc;
  for (int b = 0; b < 40; ++b) doc += document("B" + std::to_string(b) + ".47P", "ABCDEFGHI", 3000);
  dir_.write("DOC.UUE", doc);
  ExecArgs exec({"--progress", "DOC.UUE"}, {});
  const std::string dir_text = dir_.path().string();
  int out_pipe[2];
  int err_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  ASSERT_EQ(::pipe(err_pipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir_text.c_str()) != 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0)
      ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Full means the pipe takes no more; the child is then blocked in write. A pipe can be full
  // short of its size (bytes of several writes do not always share a page), so a pipe whose
  // count has stopped growing for a while counts as full too.
  int last = -1;
  for (int still = 0; still < 300;) {
    pollfd p{err_pipe[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the run wrote nothing to standard error";
    int queued = 0;
    ASSERT_EQ(::ioctl(err_pipe[0], FIONREAD, &queued), 0);
    if (queued >= ::fcntl(err_pipe[0], F_GETPIPE_SZ)) break;
    still = queued == last ? still + 1 : 0;
    last = queued;
    ::usleep(1000);
  }
  ::kill(pid, SIGTERM);
  const std::string err = read_to_end(err_pipe[0]);
  const std::string out = read_to_end(out_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  const Ended ended = wait_for(pid);
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(out, BANNER + converting("DOC.UUE"));
  EXPECT_EQ(without_spinner(err), "") << "standard error holds whole frames only";
  EXPECT_EQ(err.size() % 2, 0u);
}

TEST_F(Console, ASignalEndsTheRunWithinASecondWhileStandardOutputIsStuck) {
  // Each block's escapes not found fill standard output, a pipe that nobody reads: the run is
  // held in a write of it, on one worker or many, when the signal comes.
  std::string doc;
  for (int b = 0; b < 300; ++b) doc += document("B" + std::to_string(b) + ".47P", "\\NOSUCH\\", 20);
  dir_.write("DOC.UUE", doc);
  const std::string dir_text = dir_.path().string();
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const char* workers : {"1", "4", "16"}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + workers + " workers");
      ExecArgs exec({"DOC.UUE"}, {std::string("MOTRAVEX_WORKERS=") + workers});
      int out_pipe[2];
      ASSERT_EQ(::pipe(out_pipe), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (::chdir(dir_text.c_str()) != 0 || ::dup2(out_pipe[1], 1) < 0 || null_fd < 0 ||
            ::dup2(null_fd, 2) < 0)
          ::_exit(126);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
      }
      ::close(out_pipe[1]);
      // Full: the count queued has reached the pipe's size, or stopped growing for a while.
      int last = -1;
      for (int still = 0; still < 200;) {
        int queued = 0;
        ASSERT_EQ(::ioctl(out_pipe[0], FIONREAD, &queued), 0);
        if (queued >= ::fcntl(out_pipe[0], F_GETPIPE_SZ)) break;
        still = queued == last && queued > 0 ? still + 1 : 0;
        last = queued;
        ::usleep(1000);
      }
      ::kill(pid, sig);
      // Nothing is read meanwhile: the write stays stuck.
      int status = 0;
      pid_t ended = 0;
      for (int waited_ms = 0; waited_ms < 1000 && ended == 0; waited_ms += 5) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) ::usleep(5000);
      }
      if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      ::close(out_pipe[0]);
      EXPECT_EQ(ended, pid) << "still running a second after the signal";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    }
  }
}

}  // namespace
}  // namespace motravex::cli_test
