#include "platform/posix_console.h"

#include <langinfo.h>
#include <unistd.h>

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

class FdConsole final : public Console {
 public:
  FdConsole(int out_fd, int err_fd)
      : out_fd_(out_fd),
        err_fd_(err_fd),
        out_is_terminal_(::isatty(out_fd) == 1),
        render_out_(renders_for_terminal(out_fd)),
        render_err_(renders_for_terminal(err_fd)) {
    buffer_.reserve(CONSOLE_BUFFER_BYTES);
  }
  ~FdConsole() override { flush(); }
  FdConsole(const FdConsole&) = delete;
  FdConsole& operator=(const FdConsole&) = delete;

  void out(std::string_view bytes) override {
    if (render_out_) {
      append(render_console_bytes(bytes, true));
    } else {
      append(bytes);
    }
    if (out_is_terminal_) flush();
  }

  void err(std::string_view bytes) override {
    flush();
    if (render_err_) {
      write_all(err_fd_, render_console_bytes(bytes, true));
    } else {
      write_all(err_fd_, bytes);
    }
  }

  void out_direct(char c) override {
    flush();
    write_all(out_fd_, render_console_bytes(std::string_view(&c, 1), render_out_));
  }

  void flush() override {
    write_all(out_fd_, buffer_);
    buffer_.clear();
  }

 private:
  void append(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > CONSOLE_BUFFER_BYTES) flush();
    if (bytes.size() >= CONSOLE_BUFFER_BYTES) {
      write_all(out_fd_, bytes);
    } else {
      buffer_.append(bytes);
    }
  }

  int out_fd_;
  int err_fd_;
  bool out_is_terminal_;
  bool render_out_;
  bool render_err_;
  std::string buffer_;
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
