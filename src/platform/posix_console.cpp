#include "platform/posix_console.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <clocale>
#include <cstring>

namespace motravex::platform {

namespace {

// The console texts' CP437 symbols, and what a UTF-8 terminal needs to show them.
struct Cp437Symbol {
  char byte;
  std::string_view utf8;
};
constexpr Cp437Symbol CP437_SYMBOLS[] = {
    {'\xFE', "\xE2\x96\xA0"},  // U+25A0 black square
    {'\xF9', "\xE2\x88\x99"},  // U+2219 bullet operator
    {'\x10', "\xE2\x96\xBA"},  // U+25BA black right-pointing pointer
    {'\x1D', "\xE2\x86\x94"},  // U+2194 left right arrow
};

// Enough for every message of a run of small files in one write; a pipe takes it whole.
constexpr std::size_t CONSOLE_BUFFER_BYTES = 16 * 1024;

// Writes every byte, or gives up at the first real error: there is nowhere left to report
// that the console itself fails, and a converter must not stop because nobody reads it.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool renders_for_terminal(int fd) { return ::isatty(fd) == 1 && user_locale_is_utf8(); }

// Whether the two descriptors lead to one file or pipe (as with 2>&1): only then can a reader
// see how the two streams interleave. /dev/null keeps nothing to see.
bool same_destination(int a, int b) {
  struct stat sa;
  struct stat sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return true;  // unknown: keep the order
  if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
  struct stat null;
  return !(S_ISCHR(sa.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           sa.st_rdev == null.st_rdev);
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

// One buffered stream. A terminal gets every print at once; a file or pipe gets the bytes in
// large writes, since the spinner alone prints every ninth step of a conversion.
class Stream {
 public:
  Stream(int fd, bool render) : fd_(fd), render_(render) {}
  void append(std::string_view bytes) {
    if (render_) {
      put(render_console_bytes(bytes, true));
    } else {
      put(bytes);
    }
  }
  void flush() {
    write_all(fd_, buffer_);
    buffer_.clear();
  }
  bool empty() const { return buffer_.empty(); }
  int fd() const { return fd_; }
  bool render() const { return render_; }

 private:
  void put(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > CONSOLE_BUFFER_BYTES) flush();
    if (bytes.size() >= CONSOLE_BUFFER_BYTES) {
      write_all(fd_, bytes);
    } else {
      buffer_.append(bytes);
    }
  }
  int fd_;
  bool render_;
  std::string buffer_;
};

class FdConsole final : public Console {
 public:
  FdConsole(int out_fd, int err_fd)
      : out_(out_fd, renders_for_terminal(out_fd)),
        err_(err_fd, renders_for_terminal(err_fd)),
        out_is_terminal_(::isatty(out_fd) == 1),
        err_is_terminal_(::isatty(err_fd) == 1),
        keep_order_(same_destination(out_fd, err_fd)),
        merged_(keep_order_ && !out_is_terminal_ && !err_is_terminal_ &&
                one_description(out_fd, err_fd)) {}
  ~FdConsole() override { flush(); }
  FdConsole(const FdConsole&) = delete;
  FdConsole& operator=(const FdConsole&) = delete;

  void out(std::string_view bytes) override {
    if (keep_order_) err_.flush();
    out_.append(bytes);
    if (out_is_terminal_) out_.flush();
  }

  void err(std::string_view bytes) override {
    if (merged_) {  // one stream: standard error's bytes take their turn in the buffer
      out_.append(bytes);
      return;
    }
    if (keep_order_ || err_is_terminal_) out_.flush();
    err_.append(bytes);
    if (err_is_terminal_) err_.flush();
  }

  void out_direct(char c) override {
    err_.flush();
    out_.flush();
    write_all(out_.fd(), render_console_bytes(std::string_view(&c, 1), out_.render()));
  }

  // With the order kept, at most one of the two holds bytes.
  void flush() override {
    err_.flush();
    out_.flush();
  }

 private:
  Stream out_;
  Stream err_;
  bool out_is_terminal_;
  bool err_is_terminal_;
  bool keep_order_;
  bool merged_;
};

}  // namespace

std::string render_console_bytes(std::string_view bytes, bool utf8_terminal) {
  if (!utf8_terminal) return std::string(bytes);
  std::string shown;
  shown.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    std::string_view as = std::string_view(&c, 1);
    for (const Cp437Symbol& symbol : CP437_SYMBOLS)
      if (symbol.byte == c) as = symbol.utf8;
    shown.append(as);
  }
  return shown;
}

bool user_locale_is_utf8() {
  // setlocale returns a pointer into static storage that the next call may overwrite.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = ::nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  // Back to the process's own locale: conversions must give the same bytes whatever the
  // user's environment says.
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

std::unique_ptr<Console> make_fd_console(int out_fd, int err_fd) {
  return std::make_unique<FdConsole>(out_fd, err_fd);
}

Console& posix_console() {
  // Destroyed at exit, which flushes what a caller left in the buffer.
  static const std::unique_ptr<Console> console = make_fd_console(STDOUT_FILENO, STDERR_FILENO);
  return *console;
}

}  // namespace motravex::platform
