// What the fuzz targets share: a property check that stops the run, a console and a file system
// that keep what a conversion wrote, and the checks every written program image must pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "core/workspace.h"
#include "image/image_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory_files.h"

namespace motravex::fuzz {

// A failed property ends the run with a trap, so that libFuzzer keeps the input as a crash.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  __builtin_trap();
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A write of the spinner: one frame, or several drawn at once for a run of steps.
inline bool is_spinner_output(std::string_view bytes) {
  const std::size_t frame = SPIN_FRAMES[0].size();
  if (bytes.empty() || bytes.size() % frame != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += frame)
    if (std::find(std::begin(SPIN_FRAMES), std::end(SPIN_FRAMES), bytes.substr(at, frame)) ==
        std::end(SPIN_FRAMES))
      return false;
  return true;
}

// Standard output and standard error as a conversion wrote them, the spinner's writes left
// out of standard error.
class CapturedConsole final : public platform::Console {
 public:
  void out(std::string_view bytes) override { stdout_bytes.append(bytes); }
  void err(std::string_view bytes) override {
    if (!is_spinner_output(bytes)) stderr_bytes.append(bytes);
  }
  // A name or value is never progress, whatever its bytes.
  void err_supplied(std::string_view bytes) override { stderr_bytes.append(bytes); }
  void out_direct(char c) override { stdout_bytes.push_back(c); }
  void flush() override {}

  std::string stdout_bytes;
  std::string stderr_bytes;
};

// A workspace on a memory file system that keeps the bytes of every commit and on a console
// that keeps what was printed, with input_name as the file being converted.
struct Session {
  explicit Session(std::string_view input_name) {
    files.keep_written = true;
    ws.files = &files;
    ws.console = &console;
    ws.cur_file_name = input_name;
  }
  std::unique_ptr<platform::InputFile> open() {
    std::string err;
    std::unique_ptr<platform::InputFile> in = files.open_read(ws.cur_file_name, &err);
    require(in != nullptr, "the input opens");
    return in;
  }
  platform::MemoryFileSystem files;
  CapturedConsole console;
  Workspace ws;
};

// Every diagnostic is one whole line of its own: "MOTRAVEX : ", then text without line ends.
inline void require_diagnostic_lines(std::string_view err) {
  while (!err.empty()) {
    require(err.starts_with("MOTRAVEX : "), "a diagnostic begins with \"MOTRAVEX : \"");
    const std::size_t end = err.find('\n');
    require(end != std::string_view::npos, "a diagnostic ends with a line feed");
    require(err.substr(0, end).find_first_of("\r\x1A") == std::string_view::npos,
            "a diagnostic line holds no carriage return");
    err.remove_prefix(end + 1);
  }
}

// One output as committed, in the order of commits (MemoryFileSystem::keep_written): one name
// written twice keeps only its last bytes in the file system, but each image written must be
// checked.
using WrittenFile = platform::MemoryFileSystem::Written;

inline std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The parts of an image that a round trip compares.
struct ImageParts {
  std::span<const std::uint8_t> comment;  // 42 bytes
  std::span<const std::uint8_t> name;     // 8 bytes
  std::span<const std::uint8_t> tokens;   // N bytes
};

// An image as written: the signature, L = N + 17, the fixed entry header (H 11, the variable
// data length N + 2 twice, type 5), N token bytes, the checksum of the data section, and
// nothing else: N + 74 bytes in all.
inline ImageParts require_written_image(std::span<const std::uint8_t> image) {
  require(image.size() >= 74, "a written image holds at least its 74 fixed bytes");
  require(std::equal(std::begin(image_signature), std::end(image_signature), image.begin()),
          "a written image begins with the whole signature");
  const std::size_t n = image.size() - 74;
  const std::size_t data_length = u16_at(image, 53);
  require(data_length == n + 17, "a written image is N + 74 bytes with L = N + 17");
  const std::span<const std::uint8_t> data = image.subspan(55, data_length);
  require(u16_at(data, 0) == 11, "the entry header length is 11");
  require(u16_at(data, 2) == n + 2 && u16_at(data, 13) == n + 2,
          "the variable data length is N + 2, twice");
  require(data[4] == 5, "the variable type is 5");
  require(u16_at(data, 15) == n, "the token count is N");
  require(u16_at(image, 55 + data_length) == sum_bytes(data),
          "the checksum is the sum of the data section");
  return {image.subspan(11, 42), data.subspan(5, 8), data.subspan(17, n)};
}

}  // namespace motravex::fuzz
