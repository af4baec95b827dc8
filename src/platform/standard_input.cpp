/*
 * Reads descriptor 0 unbuffered through one shared object; once note_standard_input_closed() has
 * set the flag, reads fail, while info() still asks the descriptor.
 */
#include "platform/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace motravex::platform {

namespace {

// Set once at start-up, before any thread is started.
bool closed_at_start = false;

class StandardInput final : public InputFile {
 public:
  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string* err) override {
    if (closed_at_start) {
      if (err != nullptr) *err = std::strerror(EBADF);
      return -1;
    }
    // A signal that arrives before any byte gives EINTR, so the read is tried again; a short count
    // or 0, the end of input, goes back as it is.
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, into.data(), into.size());
      if (n >= 0) return static_cast<std::ptrdiff_t>(n);
      if (errno == EINTR) continue;
      if (err != nullptr) *err = std::strerror(errno);
      return -1;
    }
  }

  FileInfo info() const override {
    struct stat st;
    // Failure is not reported: the caller gets a default FileInfo.
    if (::fstat(STDIN_FILENO, &st) != 0) return {};
    const FileType type = S_ISREG(st.st_mode)   ? FileType::Regular
                          : S_ISDIR(st.st_mode) ? FileType::Directory
                                                : FileType::Other;
    return {type, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
};

}  // namespace

void note_standard_input_closed() { closed_at_start = true; }

InputFile& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace motravex::platform
