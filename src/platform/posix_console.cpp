#include "platform/posix_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>

#include "platform/standard_input.h"

namespace motravex::platform {

namespace {

// Enough for every message of a run of small files in one write; a pipe takes it whole.
constexpr std::size_t CONSOLE_BUFFER_BYTES = 16 * 1024;

// How long a terminal may wait for bytes already printed. Well below what a reader notices,
// and long enough that a run printing thousands of lines a second makes few writes.
constexpr std::int64_t TERMINAL_DELAY_NS = 30'000'000;

// The console writes under way, and a fatal signal that came during one (defer_fatal_signal).
// Holding the signals back with the signal mask would cost two system calls a write, and the
// mask is the writing thread's alone: a batch's workers would still take the signal.
std::atomic<int> writes_under_way{0};
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

// Marks a write of console bytes: a fatal signal that comes meanwhile, on any thread, waits for
// its end, when it is raised again.
class ConsoleWrite {
 public:
  ConsoleWrite() { writes_under_way.fetch_add(1); }
  ~ConsoleWrite() {
    if (writes_under_way.fetch_sub(1) != 1) return;
    const int sig = deferred_signal.exchange(0);
    if (sig == 0) return;
    // Handled on this thread before anything else is printed, unless this thread holds the
    // signal back: then by one that does not.
    sigset_t held;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &held) == 0 && sigismember(&held, sig) == 1)
      ::kill(::getpid(), sig);
    else
      std::raise(sig);
  }
  ConsoleWrite(const ConsoleWrite&) = delete;
  ConsoleWrite& operator=(const ConsoleWrite&) = delete;
};

// Each console buffer, where the signal handler can find it. A buffer's bytes are copied in
// before its length is published, so the handler sees whole prints only.
struct PendingSlot {
  volatile std::sig_atomic_t active;
  volatile std::sig_atomic_t fd;
  char* volatile data;
  volatile std::sig_atomic_t length;
};
constexpr int PENDING_SLOT_COUNT = 8;
PendingSlot pending_slots[PENDING_SLOT_COUNT];

// -1 when every slot is taken: what that buffer holds is then lost at a signal, as with no
// handler at all. No signal needs holding back: the handler looks at a slot only once it is active,
// and every other field is stored before that (volatile stores keep their order, and the handler
// runs on this thread between two of them at worst).
int claim_pending_slot(int fd, char* data) {
  for (int i = 0; i < PENDING_SLOT_COUNT; ++i) {
    if (pending_slots[i].active != 0) continue;
    pending_slots[i].fd = fd;
    pending_slots[i].data = data;
    pending_slots[i].length = 0;
    pending_slots[i].active = 1;
    return i;
  }
  return -1;
}

// One store, before the buffer is freed: the handler sees the slot whole or not at all.
void release_pending_slot(int slot) {
  if (slot >= 0) pending_slots[slot].active = 0;
}

std::int64_t now_ns() {
  timespec t{};
#if defined(CLOCK_MONOTONIC_COARSE)
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);  // no system call, a few nanoseconds
#else
  ::clock_gettime(CLOCK_MONOTONIC, &t);
#endif
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Writes every byte; returns 0, or the errno of the first real error. SIGPIPE is ignored, so a
// reader that went away shows as EPIPE here. A descriptor left non-blocking by another
// program is waited for rather than given up on. With give_way, a write that a fatal signal
// interrupts ends there, *written telling how far it got: a reader that has stopped reading
// must not keep the signal from ending the run.
int write_all(int fd, const char* data, std::size_t size, bool give_way = false,
              std::size_t* written = nullptr) {
  const char* const start = data;
  int result = 0;
  while (size != 0) {
    if (give_way && deferred_signal.load() != 0) break;
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        result = errno;
        break;
      }
      continue;
    }
    if (n <= 0) {
      result = n == 0 ? EIO : errno;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = static_cast<std::size_t>(data - start);
  return result;
}

// Whether bytes are nothing but spinner frames (a mark and a carriage return each). Other
// texts on standard error are diagnostics, which hold no carriage return.
bool is_frames(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (bytes[i + 1] != '\r') return false;
    const char c = bytes[i];
    if (c != '|' && c != '/' && c != '-' && c != '\\') return false;
  }
  return true;
}

// What a descriptor leads to, as one fstat tells it; isatty is asked only of a character device
// other than /dev/null, the one kind that can be a terminal.
struct Destination {
  bool open = true;    // false: the descriptor is closed
  bool known = false;  // st holds the descriptor's status
  struct stat st {};
  bool terminal = false;
};

bool is_null_device(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
#if defined(__linux__)
  return st.st_rdev == makedev(1, 3);  // fixed by the kernel for /dev/null
#else
  struct stat null;
  return ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
#endif
}

Destination status_of(int fd) {
  Destination d;
  d.known = ::fstat(fd, &d.st) == 0;
  d.open = d.known || errno != EBADF;
  return d;
}

FileInfo regular_file(const Destination& d) {
  if (!d.known || !S_ISREG(d.st.st_mode)) return {};
  return {FileType::Regular, static_cast<std::uint64_t>(d.st.st_dev),
          static_cast<std::uint64_t>(d.st.st_ino)};
}

bool may_be_terminal(const Destination& d) {
  return d.known && S_ISCHR(d.st.st_mode) && !is_null_device(d.st);
}

// Both streams of a console, from their status. Two descriptors on one character device are
// both a terminal or neither, so the second needs no isatty of its own.
struct Destinations {
  Destination out;
  Destination err;
};
Destinations find_terminals(Destinations both, int out_fd, int err_fd) {
  both.out.terminal = may_be_terminal(both.out) && ::isatty(out_fd) == 1;
  if (may_be_terminal(both.err))
    both.err.terminal = may_be_terminal(both.out) && both.err.st.st_rdev == both.out.st.st_rdev
                            ? both.out.terminal
                            : ::isatty(err_fd) == 1;
  return both;
}

// Whether the two lead to one file or pipe (as with 2>&1): only then can a reader see how the
// two streams interleave. /dev/null keeps nothing to see.
bool same_destination(const Destination& a, const Destination& b) {
  if (!a.known || !b.known) return true;  // unknown: keep the order
  if (a.st.st_dev != b.st.st_dev || a.st.st_ino != b.st.st_ino) return false;
  return !is_null_device(a.st);
}

// Whether the two descriptors share one open file description (2>&1): bytes written through
// either then land in the same place in the same order, and one buffer can carry both.
bool one_description(int a, int b) {
#if defined(SYS_kcmp)
  const pid_t self = ::getpid();
  return ::syscall(SYS_kcmp, self, self, KCMP_FILE, a, b) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

// One buffered stream, in a fixed buffer that the signal handler can write out. A file or pipe
// gets the bytes in large writes, since the spinner alone prints every ninth step of a
// conversion; a terminal gets them when they have waited long enough to be noticed.
class Stream {
 public:
  // closed_error: the error every write meets, for a stream that was closed when the process
  // started; a run that writes nothing to it has not failed.
  Stream(int fd, const Destination& to, bool render, int closed_error)
      : fd_(fd),
        terminal_(to.terminal),
        file_(regular_file(to)),
        render_(render),
        closed_error_(closed_error),
        buffer_(new char[CONSOLE_BUFFER_BYTES]),
        slot_(claim_pending_slot(fd, buffer_.get())) {}
  ~Stream() { release_pending_slot(slot_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void append(std::string_view bytes) {
    if (error_ != 0) return;
    if (terminal_ && is_frames(bytes)) {
      append_frame(bytes.substr(bytes.size() - 2));
      return;
    }
    frames_at_ = NO_FRAMES;
    if (!render_) {
      put(bytes);
      return;
    }
    scratch_.clear();
    scratch_.append(render_console_bytes(bytes, true));
    put(scratch_);
  }

  void append_data(std::string_view bytes) {
    if (error_ != 0) return;
    frames_at_ = NO_FRAMES;
    put(bytes);
  }

  void append_supplied(std::string_view bytes) {
    if (error_ != 0) return;
    frames_at_ = NO_FRAMES;
    if (!terminal_) {
      put(bytes);
      return;
    }
    put(escape_for_terminal(bytes, render_));
  }

  // A terminal's bytes that have waited long enough go out.
  void flush_if_due() {
    if (terminal_ && length_ != 0 && now_ns() - last_write_ns_ >= TERMINAL_DELAY_NS) flush();
  }

  // A fatal signal's handler (write_pending_console_output) that comes during the write waits
  // for its end (ConsoleWrite), by which time the slot holds what is still to be written:
  // nothing, or what a write cut short for the signal left. So the handler neither writes
  // bytes a second time nor misses any.
  void flush() {
    if (length_ == 0) return;
    frames_at_ = NO_FRAMES;
    {
      ConsoleWrite writing;
      std::size_t written = length_;
      if (error_ == 0)
        error_ = closed_error_ != 0 ? closed_error_
                                    : write_all(fd_, buffer_.get(), length_, true, &written);
      const std::size_t left = error_ == 0 ? length_ - written : 0;
      std::memmove(buffer_.get(), buffer_.get() + written, left);
      length_ = left;
      publish();
    }
    last_write_ns_ = now_ns();
  }

  // Bytes past the buffer, after what it holds. The handler never sees them: a signal that
  // comes meanwhile waits for them, or, when the reader has stopped reading, ends the run
  // without the rest.
  void write_direct(std::string_view bytes) {
    flush();
    if (error_ != 0) return;
    {
      ConsoleWrite writing;
      error_ = closed_error_ != 0 && !bytes.empty()
                   ? closed_error_
                   : write_all(fd_, bytes.data(), bytes.size(), true);
    }
    last_write_ns_ = now_ns();
  }

  bool render() const { return render_; }
  bool terminal() const { return terminal_; }
  const FileInfo& file() const { return file_; }
  int error() const { return error_; }

 private:
  static constexpr std::size_t NO_FRAMES = static_cast<std::size_t>(-1);

  // On a terminal each frame is drawn over the one before it: of the frames that wait
  // together, only the last would stay on the screen, so only the last is kept.
  void append_frame(std::string_view frame) {
    if (frames_at_ != NO_FRAMES) {
      length_ = frames_at_;
      publish();
    }
    put(frame);
    frames_at_ = length_ - frame.size();
  }

  void put(std::string_view bytes) {
    if (length_ + bytes.size() > CONSOLE_BUFFER_BYTES) flush();
    if (bytes.size() >= CONSOLE_BUFFER_BYTES) {
      write_direct(bytes);
      return;
    }
    std::memcpy(buffer_.get() + length_, bytes.data(), bytes.size());
    length_ += bytes.size();
    publish();
  }

  void publish() {
    if (slot_ < 0) return;
    // The copy must be complete before the handler may see the length that covers it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_slots[slot_].length = static_cast<std::sig_atomic_t>(error_ == 0 ? length_ : 0);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }

  int fd_;
  bool terminal_;
  FileInfo file_;
  bool render_;
  int closed_error_;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t length_ = 0;
  int slot_;
  std::size_t frames_at_ = NO_FRAMES;  // where the frames at the buffer's end begin
  // Long ago: the first print goes out at once. Bytes that wait go out only at a later print,
  // and a run may wait long before making one (for standard input typed at the terminal, for
  // the first of a batch's files to convert): the banner, at least, is then already shown.
  std::int64_t last_write_ns_ = INT64_MIN / 2;
  std::string scratch_;
};

class FdConsole final : public Console {
 public:
  // to tells which of the two is a terminal; utf8, whether a terminal takes UTF-8.
  FdConsole(int out_fd, int err_fd, const Destinations& to, int out_error, int err_error, bool utf8)
      : out_(out_fd, to.out, to.out.terminal && utf8, out_error),
        err_(err_fd, to.err, to.err.terminal && utf8, err_error),
        keep_order_(same_destination(to.out, to.err)),
        // One terminal behind both: one buffer keeps the order and lets a message and the
        // frames around it go out in one write.
        merged_(keep_order_ &&
                (to.out.terminal ? to.err.terminal
                                 : !to.err.terminal && one_description(out_fd, err_fd))) {}
  ~FdConsole() override { flush(); }
  FdConsole(const FdConsole&) = delete;
  FdConsole& operator=(const FdConsole&) = delete;

  void out(std::string_view bytes) override { to_out(bytes, false); }
  void err(std::string_view bytes) override { to_err(bytes, false); }
  void out_supplied(std::string_view bytes) override { to_out(bytes, true); }
  void out_data(std::string_view bytes) override {
    if (keep_order_ && !merged_) err_.flush();
    out_.append_data(bytes);
    out_.flush_if_due();
  }
  void err_supplied(std::string_view bytes) override { to_err(bytes, true); }
  // A terminal keeps only the last of the frames waiting in its buffer: the others are never
  // made. A document's blocks draw some hundreds each.
  void err_frames(std::span<const std::string_view> cycle, std::size_t first,
                  std::size_t count) override {
    if (count != 0 && (merged_ ? out_ : err_).terminal()) {
      to_err(cycle[(first + count - 1) % cycle.size()], false);
      return;
    }
    Console::err_frames(cycle, first, count);
  }

  void out_direct(char c) override {
    err_.flush();
    out_.write_direct(render_console_bytes(std::string_view(&c, 1), out_.render()));
  }

  // With the order kept, at most one of the two holds bytes.
  void flush() override {
    err_.flush();
    out_.flush();
  }

  bool out_is_terminal() const override { return out_.terminal(); }
  bool err_is_terminal() const override { return err_.terminal(); }

  FileInfo out_file() const override { return out_.file(); }
  FileInfo err_file() const override { return err_.file(); }

  std::string output_failure() const override {
    return out_.error() == 0 ? std::string() : std::string(std::strerror(out_.error()));
  }

 private:
  void to_out(std::string_view bytes, bool supplied) {
    if (keep_order_ && !merged_) err_.flush();
    supplied ? out_.append_supplied(bytes) : out_.append(bytes);
    out_.flush_if_due();
  }

  void to_err(std::string_view bytes, bool supplied) {
    Stream& to = merged_ ? out_ : err_;  // one stream: standard error's bytes take their turn
    if (!merged_ && (keep_order_ || err_.terminal())) out_.flush();
    supplied ? to.append_supplied(bytes) : to.append(bytes);
    to.flush_if_due();
  }

  Stream out_;
  Stream err_;
  bool keep_order_;
  bool merged_;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool locale_name_is_utf8(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return equal_ignoring_case(codeset, "UTF-8") || equal_ignoring_case(codeset, "utf8");
}

std::optional<bool> utf8_named_by_environment(const char* lc_all, const char* lc_ctype,
                                              const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name = value;
    if (locale_name_is_utf8(name)) return true;
    if (name == "C" || name == "POSIX") return false;
    return std::nullopt;  // "en_US", an alias, another codeset: only the locale itself can tell
  }
  return false;  // nothing set: the C locale
}

bool user_locale_is_utf8() {
  if (const std::optional<bool> named = utf8_named_by_environment(
          std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")))
    return *named;
  // setlocale returns a pointer into static storage that the next call may overwrite.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = ::nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  // A locale that is not installed here fails the lookup; its name, already read above, said
  // nothing of UTF-8. Back to the process's own locale: conversions must give the same bytes
  // whatever the user's environment says.
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

namespace {

// status holds what fstat told of both descriptors.
std::unique_ptr<Console> make_console(int out_fd, int err_fd, const Destinations& status,
                                      int out_error, int err_error) {
  const Destinations to = find_terminals(status, out_fd, err_fd);
  // Once for both streams, and only for a terminal: the lookup may read the locale's files.
  const bool utf8 = (to.out.terminal || to.err.terminal) && user_locale_is_utf8();
  return std::make_unique<FdConsole>(out_fd, err_fd, to, out_error, err_error, utf8);
}

}  // namespace

std::unique_ptr<Console> make_fd_console(int out_fd, int err_fd) {
  return make_console(out_fd, err_fd, Destinations{status_of(out_fd), status_of(err_fd)}, 0, 0);
}

bool defer_fatal_signal(int sig) {
  if (writes_under_way.load() == 0) return false;
  deferred_signal.store(sig);
  // The write may have ended meanwhile without seeing the signal: whichever takes it back
  // first, this handler or the writer, deals with it.
  if (writes_under_way.load() != 0) return true;
  return deferred_signal.exchange(0) == 0;
}

void write_pending_console_output() {
  for (PendingSlot& slot : pending_slots) {
    if (slot.active == 0) continue;
    const char* data = slot.data;
    std::size_t left = static_cast<std::size_t>(slot.length);
    // A reader that has stopped reading must not keep the process from ending: each piece
    // waits a little for room, then the rest is given up.
    while (left != 0) {
      pollfd p{slot.fd, POLLOUT, 0};
      if (::poll(&p, 1, 200) != 1 || (p.revents & POLLOUT) == 0) break;
      const ssize_t n = ::write(slot.fd, data, left < 4096 ? left : 4096);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    slot.length = 0;
  }
}

namespace {

// A closed standard output or error would be taken by the next file opened, and console bytes
// would land in it: the slot is held by /dev/null, and the stream counts as failed.
std::unique_ptr<Console> make_process_console() {
  int closed_error[3] = {0, 0, 0};
  Destination status[3];
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    status[fd] = status_of(fd);
    if (status[fd].open) continue;
    closed_error[fd] = EBADF;
    if (fd == STDIN_FILENO) note_standard_input_closed();
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
    status[fd] = status_of(fd);
  }
  return make_console(STDOUT_FILENO, STDERR_FILENO,
                      Destinations{status[STDOUT_FILENO], status[STDERR_FILENO]},
                      closed_error[STDOUT_FILENO], closed_error[STDERR_FILENO]);
}

}  // namespace

Console& posix_console() {
  // Destroyed at exit, which flushes what a caller left in the buffer.
  static const std::unique_ptr<Console> console = make_process_console();
  return *console;
}

}  // namespace motravex::platform
