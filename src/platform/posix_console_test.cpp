#include "platform/posix_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/native.h"

namespace motravex::platform {
namespace {

TEST(ConsoleRendering, ShowsTheFourSymbolsAsUtf8OnlyForAUtf8Terminal) {
  struct Case {
    std::string_view bytes;
    std::string_view terminal;
  };
  const Case cases[] = {
      {"\xFE", "\xE2\x96\xA0"},
      {"\xF9", "\xE2\x88\x99"},
      {"\x10", "\xE2\x96\xBA"},
      {"\x1D", "\xE2\x86\x94"},
      {"\xFE KV-47 47P\x1D"
       "AS7\n\r",
       "\xE2\x96\xA0 KV-47 47P\xE2\x86\x94"
       "AS7\n\r"},
      {"|\r\n\r\t", "|\r\n\r\t"},                // line ends and control bytes as given
      {"\xE9\xFF\x80\x11", "\xE9\xFF\x80\x11"},  // other high bytes are not guessed at
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(render_console_bytes(c.bytes, true), c.terminal);
    EXPECT_EQ(render_console_bytes(c.bytes, false), c.bytes);
  }
}

TEST(TerminalEscapes, ControlBytesOfASuppliedPieceAreShownAsHexadecimal) {
  using namespace std::literals;
  struct Case {
    std::string_view piece;
    std::string_view shown_utf8;   // on a UTF-8 terminal
    std::string_view shown_other;  // on any other terminal
  };
  const Case cases[] = {
      {"PROG.47P", "PROG.47P", "PROG.47P"},
      {"\x1B[2J.47P", "\\x1B[2J.47P", "\\x1B[2J.47P"},  // the escape sequence itself
      {"\\pi\\ \\FILE=", "\\pi\\ \\FILE=", "\\pi\\ \\FILE="},
      {"a\\x41", "a\\x5Cx41", "a\\x5Cx41"},  // a backslash that would read as an escape
      {"a\\xG1\\x4", "a\\xG1\\x4", "a\\xG1\\x4"},
      {"\x00\x09\x0A\x0D\x10\x1D\x7F"sv, "\\x00\\x09\\x0A\\x0D\\x10\\x1D\\x7F",
       "\\x00\\x09\\x0A\\x0D\\x10\\x1D\\x7F"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 stays; Latin-1 shows it
      {"caf\xE9", "caf\\xE9", "caf\xE9"},             // half a character is not sent
      {"\x9B"
       "2J",
       "\\x9B"
       "2J",
       "\\x9B"
       "2J"},  // the one-byte CSI
      {"\xC2\x9B"
       "2J",
       "\\xC2\\x9B"
       "2J",
       "\xC2\\x9B"
       "2J"},                                  // and its UTF-8 form
      {"\xFE\xF9", "\\xFE\\xF9", "\xFE\xF9"},  // not taken for the console's symbols
      {"\xE2\x96\xA0\xF0\x9F\x98\x80", "\xE2\x96\xA0\xF0\x9F\x98\x80",
       "\xE2\\x96\xA0\xF0\\x9F\\x98\\x80"},     // elsewhere their bytes of C1 are escaped
      {"\xE2\x96", "\\xE2\\x96", "\xE2\\x96"},  // cut off by the end of the piece
      {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\xED\xA0\\x80"},  // a surrogate
      {"\xC0\xAF", "\\xC0\\xAF", "\xC0\xAF"},                // an overlong form
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.piece));
    EXPECT_EQ(escape_for_terminal(c.piece, true), c.shown_utf8);
    EXPECT_EQ(escape_for_terminal(c.piece, false), c.shown_other);
  }
}

TEST(LocaleNames, TheCodesetAfterTheDotDecides) {
  struct Case {
    std::string_view name;
    bool utf8;
  };
  const Case cases[] = {
      {"en_US.UTF-8", true},
      {"de_DE.utf8", true},
      {"de_DE.utf8@euro", true},
      {"C.UTF-8", true},
      {"en_US.ISO-8859-1", false},
      {"en_US", false},
      {"C", false},
      {"UTF-8", false},
      {"en_US.UTF-16", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(locale_name_is_utf8(c.name), c.utf8) << c.name;
}

// What the C library itself makes of the environment: the locale's codeset when it is
// installed, else the name of the first variable set, as the console decided before it read
// the names first. Run in a child, so that neither the environment nor the locale stays.
struct LocaleVariables {
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
};
// Bit 0: the library's answer; bit 1: the console's (user_locale_is_utf8); -1: no child.
int look_up_in_child(const LocaleVariables& v) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto set = [](const char* name, const char* value) {
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    set("LC_ALL", v.lc_all);
    set("LC_CTYPE", v.lc_ctype);
    set("LANG", v.lang);
    const bool console = user_locale_is_utf8();
    bool library = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
      library = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    } else {
      for (const char* value : {v.lc_all, v.lc_ctype, v.lang}) {
        if (value == nullptr || *value == '\0') continue;
        library = locale_name_is_utf8(value);
        break;
      }
    }
    ::_exit((library ? 1 : 0) | (console ? 2 : 0));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LocaleNames, TheEnvironmentDecidesWhereItCanAndAgreesWithTheLibrary) {
  struct Case {
    LocaleVariables v;
    std::optional<bool> named;
  };
  const Case cases[] = {
      {{nullptr, nullptr, "en_US.UTF-8"}, true},
      {{nullptr, nullptr, "C.utf8"}, true},
      {{"", "", "de_DE.Utf-8@euro"}, true},                  // empty counts as not set
      {{nullptr, "C.UTF-8", "C"}, true},                     // LC_CTYPE before LANG
      {{"C", "C.UTF-8", "en_US.UTF-8"}, false},              // LC_ALL before both
      {{"POSIX", nullptr, nullptr}, false},                  //
      {{nullptr, nullptr, nullptr}, false},                  // nothing set: the C locale
      {{"", "", ""}, false},                                 //
      {{"xx_NOWHERE.UTF-8", nullptr, nullptr}, true},        // not installed: the name still says
      {{nullptr, nullptr, "en_US"}, std::nullopt},           // an alias or a locale's default set
      {{"C.ISO-8859-1", "C.UTF-8", nullptr}, std::nullopt},  // the first set decides, and cannot
      {{nullptr, nullptr, "UTF-8"}, std::nullopt},           // no codeset
      {{nullptr, nullptr, "xx_NOWHERE.ISO-8859-15"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.v.lc_all ? c.v.lc_all : "(unset)") + " " +
                 (c.v.lc_ctype ? c.v.lc_ctype : "(unset)") + " " +
                 (c.v.lang ? c.v.lang : "(unset)"));
    EXPECT_EQ(utf8_named_by_environment(c.v.lc_all, c.v.lc_ctype, c.v.lang), c.named);
    const int seen = look_up_in_child(c.v);
    ASSERT_GE(seen, 0) << "the child did not run";
    const bool library = (seen & 1) != 0;
    const bool console = (seen & 2) != 0;
    EXPECT_EQ(console, library) << "the console must decide as the library's lookup does";
    if (c.named) {
      EXPECT_EQ(*c.named, library);
    }
  }
}

// Everything that can be read from fd without waiting.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return got;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

class ConsoleOnPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(out_), 0);
    ASSERT_EQ(::pipe(err_), 0);
  }
  void TearDown() override {
    for (int fd : {out_[0], out_[1], err_[0], err_[1]}) ::close(fd);
  }
  int out_[2];
  int err_[2];
};

TEST_F(ConsoleOnPipes, StandardOutputWaitsInTheBufferUntilAFlush) {
  auto console = make_fd_console(out_[1], err_[1]);
  console->out("\xFE banner\n\r");
  EXPECT_EQ(drain(out_[0]), "");
  console->flush();
  EXPECT_EQ(drain(out_[0]), "\xFE banner\n\r") << "a pipe gets the bytes themselves";
}

TEST_F(ConsoleOnPipes, StandardOutputGoesFirstWhenStandardErrorIsWritten) {
  // Both streams into one pipe, as with 2>&1: the order of the calls must survive.
  auto console = make_fd_console(out_[1], out_[1]);
  console->out("Converting\n\r");
  console->err("|\r");
  console->out("Illegal option: ");
  console->out_direct('x');
  console->out("\n\r");
  console->flush();
  EXPECT_EQ(drain(out_[0]), "Converting\n\r|\rIllegal option: x\n\r");
}

TEST_F(ConsoleOnPipes, StandardErrorOfItsOwnWaitsInItsBufferInOrder) {
  // The spinner prints every ninth step: to a pipe or file of its own that is one write per
  // buffer, not one per frame. Nothing can see its order against standard output.
  auto console = make_fd_console(out_[1], err_[1]);
  std::string frames;
  for (int i = 0; i < 1000; ++i) {
    const std::string frame = i % 2 ? "|\r" : "/\r";
    console->err(frame);
    frames += frame;
    if (i == 500) console->out("Converting\n\r");
  }
  EXPECT_EQ(drain(err_[0]), "");
  EXPECT_EQ(drain(out_[0]), "");
  console->flush();
  EXPECT_EQ(drain(err_[0]), frames);
  EXPECT_EQ(drain(out_[0]), "Converting\n\r");
  console->err("last frame");
  console.reset();
  EXPECT_EQ(drain(err_[0]), "last frame") << "destroying the console flushes both streams";
}

TEST_F(ConsoleOnPipes, OneDescriptionForBothStreamsIsWrittenAsOneStream) {
  // As with 2>&1: the same open pipe behind both descriptors. The spinner's frames then wait
  // in the one buffer, in their place between the lines.
  const pid_t self = ::getpid();
  if (::syscall(SYS_kcmp, self, self, KCMP_FILE, out_[1], out_[1]) != 0)
    GTEST_SKIP() << "kcmp is not available here";
  const int err_fd = ::dup(out_[1]);
  ASSERT_GE(err_fd, 0);
  auto console = make_fd_console(out_[1], err_fd);
  console->out("Converting A\n\r");
  console->err("|\r");
  console->out("Converting B\n\r");
  console->err("/\r");
  EXPECT_EQ(drain(out_[0]), "");
  console->flush();
  EXPECT_EQ(drain(out_[0]), "Converting A\n\r|\rConverting B\n\r/\r");
  console.reset();
  ::close(err_fd);
}

TEST_F(ConsoleOnPipes, AFullBufferIsWrittenWithoutAFlush) {
  auto console = make_fd_console(out_[1], err_[1]);
  const std::string line(1000, 'a');
  std::string all;
  for (int i = 0; i < 40; ++i) {
    console->out(line);
    all += line;
  }
  const std::string early = drain(out_[0]);
  EXPECT_GT(early.size(), 0u);
  EXPECT_LT(early.size(), all.size());
  console->flush();
  EXPECT_EQ(early + drain(out_[0]), all);
}

TEST_F(ConsoleOnPipes, AFailedStandardOutputIsKeptAndItsLaterOutputDropped) {
  const auto old_action = ::signal(SIGPIPE, SIG_IGN);
  ::close(out_[0]);
  out_[0] = ::open("/dev/null", O_RDONLY);
  auto console = make_fd_console(out_[1], err_[1]);
  EXPECT_EQ(console->output_failure(), "");
  console->out("lost\n\r");
  console->flush();
  EXPECT_EQ(console->output_failure(), "Broken pipe");
  console->out("also lost\n\r");
  console->err("MOTRAVEX : standard output: cannot be written: Broken pipe\n");
  console->flush();
  EXPECT_EQ(console->output_failure(), "Broken pipe") << "the first reason is kept";
  EXPECT_EQ(drain(err_[0]), "MOTRAVEX : standard output: cannot be written: Broken pipe\n");
  ::signal(SIGPIPE, old_action);
}

TEST_F(ConsoleOnPipes, DestroyingTheConsoleFlushesIt) {
  make_fd_console(out_[1], err_[1])->out("last words\n\r");
  EXPECT_EQ(drain(out_[0]), "last words\n\r");
}

// What a console in a child process on a pseudo-terminal shows under the given locale. The
// terminal is raw, so its line discipline changes no byte. The child never flushes: the
// direct write must bring out what waits before it.
struct TerminalRun {
  bool started = false;  // a pseudo-terminal was there and the child ran on it
  bool utf8_locale = false;
  std::string shown;
};
void print_a_line(Console& console) {
  console.out("\xF9 Converting \x10 A.47P\n\r");
  console.err("|\r");
  console.out_direct('\x1D');
}
// What a child shows on a pseudo-terminal that prints with print, then exits.
TerminalRun run_on_terminal(const char* locale, void (*print)(Console&) = print_a_line) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid == 0) {
    ::setenv("LC_ALL", locale, 1);
    const bool utf8 = user_locale_is_utf8();
    Console* console = make_fd_console(STDOUT_FILENO, STDERR_FILENO).release();
    print(*console);
    console->flush();
    ::_exit(utf8 ? 10 : 11);
  }
  TerminalRun run;
  if (pid < 0) return run;
  run.started = true;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child has closed its side
    run.shown.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.utf8_locale = WIFEXITED(status) && WEXITSTATUS(status) == 10;
  return run;
}

TEST(ConsoleOnTerminal, AUtf8TerminalShowsTheSymbolsAsUtf8) {
  const TerminalRun run = run_on_terminal("C.UTF-8");
  if (!run.started) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  if (!run.utf8_locale) GTEST_SKIP() << "no C.UTF-8 locale on this system";
  EXPECT_EQ(run.shown, "\xE2\x88\x99 Converting \xE2\x96\xBA A.47P\n\r|\r\xE2\x86\x94");
}

TEST(ConsoleOnTerminal, AnotherCharacterSetGetsTheBytesThemselves) {
  const TerminalRun run = run_on_terminal("C");
  if (!run.started) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  EXPECT_FALSE(run.utf8_locale);
  EXPECT_EQ(run.shown, "\xF9 Converting \x10 A.47P\n\r|\r\x1D");
}

constexpr std::string_view FRAMES[] = {"|\r", "/\r", "-\r", "\\\r"};

TEST(ConsoleOnTerminal, FramesDrawnTogetherShowAsEachDrawnInTurnShows) {
  // Of frames that wait together only the last stays on the screen: given all at once, a
  // terminal is shown what it is shown when they come one by one.
  const auto one_by_one = [](Console& console) {
    console.out("A\n\r");
    for (std::size_t i = 0; i < 1001; ++i) console.err(FRAMES[(2 + i) % 4]);
    console.out("B\n\r");
    console.err(FRAMES[0]);
  };
  const auto together = [](Console& console) {
    console.out("A\n\r");
    console.err_frames(FRAMES, 2, 1001);
    console.out("B\n\r");
    console.err_frames(FRAMES, 4, 1);
  };
  const TerminalRun expected = run_on_terminal("C", one_by_one);
  if (!expected.started) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  EXPECT_EQ(expected.shown, "A\n\r-\rB\n\r|\r");
  EXPECT_EQ(run_on_terminal("C", together).shown, expected.shown);
}

TEST_F(ConsoleOnPipes, FramesDrawnTogetherReachAPipeEveryOne) {
  auto console = make_fd_console(out_[1], err_[1]);
  std::string frames;
  for (std::size_t i = 0; i < 150; ++i) frames += FRAMES[(3 + i) % 4];
  console->err_frames(FRAMES, 3, 150);
  console->err_frames(FRAMES, 0, 0);
  console->flush();
  EXPECT_EQ(drain(err_[0]), frames);
}

// The line a child prints i-th: numbered, so that a line lost, repeated or cut shows.
std::string numbered_line(long i) {
  char line[32];
  std::snprintf(line, sizeof line, "line %07ld\n\r", i);
  return line;
}

std::string numbered_lines(long count) {
  std::string lines;
  for (long i = 0; i < count; ++i) lines += numbered_line(i);
  return lines;
}

// A child that prints numbered lines through a console on out_fd under the real signal
// handlers, with a flush after every flush_every, until count are printed (then flushes and
// waits for its end) or for ever (count 0). printed, shared with the parent, counts the prints
// that have returned. With other_thread the fatal signal is taken by a thread that never
// prints: the printing thread holds it back.
struct Printer {
  int out_fd;
  long count;
  long flush_every;
  bool other_thread;
};
pid_t start_printer(const Printer& p, std::atomic<long>* printed) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::alarm(10);  // a signal that never ends the child fails the test, not hangs it
  install_signal_handlers();
  if (p.other_thread) {
    std::thread([] {
      for (;;) ::pause();
    }).detach();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  Console* console = make_fd_console(p.out_fd, ::open("/dev/null", O_WRONLY)).release();
  for (long i = 0; p.count == 0 || i < p.count; ++i) {
    console->out(numbered_line(i));
    printed->store(i + 1);
    if ((i + 1) % p.flush_every == 0) console->flush();
  }
  console->flush();
  for (;;) ::pause();
}

// A page both processes see, for the count of lines printed.
class SharedCount {
 public:
  SharedCount()
      : page_(::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (page_ != MAP_FAILED) count_ = new (page_) std::atomic<long>(0);
  }
  ~SharedCount() {
    if (page_ != MAP_FAILED) ::munmap(page_, sizeof(std::atomic<long>));
  }
  std::atomic<long>* get() const { return count_; }

 private:
  void* page_;
  std::atomic<long>* count_ = nullptr;
};

int wait_for_signal(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(ConsoleAtASignal, EveryLinePrintedReachesAFileOnceWhereverTheSignalComes) {
  // Killed at a different point of the printing each time: between prints, in a print's copy,
  // in a write. The file must hold the lines printed, each whole and once, in order.
  for (long after : {1L, 7L, 300L, 1001L, 4096L, 20000L}) {
    SCOPED_TRACE(after);
    char path[] = "/tmp/motravex_console_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    SharedCount printed;
    ASSERT_NE(printed.get(), nullptr);
    const pid_t pid = start_printer({fd, 0, 3, false}, printed.get());
    ASSERT_GT(pid, 0);
    while (printed.get()->load() < after) std::this_thread::yield();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_for_signal(pid), SIGTERM);
    const long count = printed.get()->load();
    std::string shown;
    char buf[65536];
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(shown.size()))) > 0;)
      shown.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // One more line than counted: its print had published it, not yet returned.
    if (shown != numbered_lines(count + 1)) {
      EXPECT_EQ(shown, numbered_lines(count));
    }
  }
}

TEST(ConsoleAtASignal, AWriteHeldByAFullPipeIsFinishedNotRepeated) {
  // 6,000 bytes in one flush into a pipe with room for 4,096 that nobody reads yet: the signal
  // comes while the write is held there, half done. The rest must still come out, once.
  for (const bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "taken by another thread" : "taken by the writing thread");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_GE(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 4096);
    const int room = ::fcntl(pipe_fds[1], F_GETPIPE_SZ);
    SharedCount printed;
    ASSERT_NE(printed.get(), nullptr);
    const long lines = 500;  // 12 bytes each
    ASSERT_GT(lines * 12, room);
    const pid_t pid = start_printer({pipe_fds[1], lines, lines, other_thread}, printed.get());
    ASSERT_GT(pid, 0);
    ::close(pipe_fds[1]);
    for (int waited = 0;; ++waited) {
      int queued = 0;
      if (::ioctl(pipe_fds[0], FIONREAD, &queued) == 0 && queued >= room) break;
      ASSERT_LT(waited, 20000) << "the pipe did not fill";
      ::usleep(1000);
    }
    ::usleep(20000);  // the child is blocked in its write by now
    ::kill(pid, SIGTERM);
    ::usleep(50000);  // reading at once could let the write finish before the signal is seen
    const std::string shown = [&] {
      std::string all;
      char buf[4096];
      for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buf, static_cast<std::size_t>(n));
      }
      return all;
    }();
    ::close(pipe_fds[0]);
    EXPECT_EQ(wait_for_signal(pid), SIGTERM) << "the signal must end the run";
    EXPECT_EQ(printed.get()->load(), lines);
    EXPECT_EQ(shown, numbered_lines(lines));
  }
}

}  // namespace
}  // namespace motravex::platform
