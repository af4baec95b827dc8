// Program images built by hand, field by field, so that the reader is not tested against the
// writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"

namespace motravex::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Entry {
  Bytes name = {'A', 'B', 0, 0, 0, 0, 0, 0};
  Bytes tokens = {0x41, 0x3F, 0x42};
  std::uint8_t type = 5;
  std::uint8_t header_length = 11;
  Bytes padding{};  // between the name and the token count, for header lengths above 11
  Bytes after{};    // data-section bytes after the tokens
};

inline void push_u16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline Bytes data_section(const Entry& e) {
  Bytes d;
  push_u16(d, e.header_length);
  push_u16(d, e.tokens.size() + 2);
  d.push_back(e.type);
  d.insert(d.end(), e.name.begin(), e.name.end());
  d.insert(d.end(), e.padding.begin(), e.padding.end());
  push_u16(d, e.tokens.size() + 2);
  push_u16(d, e.tokens.size());
  d.insert(d.end(), e.tokens.begin(), e.tokens.end());
  d.insert(d.end(), e.after.begin(), e.after.end());
  return d;
}

// Signature, empty comment, length, data section, its checksum.
inline Bytes image_of(const Bytes& data) {
  Bytes f(53, 0);
  std::copy(std::begin(image_signature), std::end(image_signature), f.begin());
  push_u16(f, data.size());
  f.insert(f.end(), data.begin(), data.end());
  std::size_t sum = 0;
  for (const std::uint8_t b : data) sum += b;
  push_u16(f, sum);
  return f;
}

inline Bytes image_of(const Entry& e) { return image_of(data_section(e)); }

// The worked example of the format: "AB", tokens A, line end, B, an empty comment.
inline const Bytes WORKED_EXAMPLE = [] {
  Bytes f = {'*', '*', 'K', 'V', '4', '7', '*', '*', 0x1A, 0x0A, 0x00};
  f.resize(53, 0);
  const Bytes rest = {0x14, 0x00, 0x0B, 0x00, 0x05, 0x00, 0x05, 0x41, 0x42, 0,    0,    0,
                      0,    0,    0,    0x05, 0x00, 0x03, 0x00, 0x41, 0x3F, 0x42, 0x62, 0x01};
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}();

}  // namespace motravex::testing
