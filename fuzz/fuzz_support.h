// What the fuzz targets share: a property check that stops the run, a sink that keeps what a
// conversion reported as the command line prints it, and the checks every image must pass.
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

#include "core/diagnostics.h"
#include "image/image.h"

// The entry libFuzzer calls; each target defines it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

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

// What a conversion reported, as the command line prints it: Escape not found lines on
// standard output, the other records on standard error.
struct PrintedSink final : DiagnosticSink {
  void report(const DiagnosticRecord& d) override {
    if (d.kind == DiagnosticCode::EscapeNotFound)
      stdout_bytes += render_diagnostic_line(d) + "\n\r";
    else
      stderr_bytes += render_diagnostic_line(d) + "\n";
  }
  std::string stdout_bytes;
  std::string stderr_bytes;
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

// One image a conversion produced, under the name it is written as.
struct WrittenFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
  bool operator==(const WrittenFile&) const = default;
};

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
