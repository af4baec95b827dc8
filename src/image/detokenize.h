// Token bytes -> calculator text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace motravex {

// A token the decoder could not decode whole: cut off by the end of its range, or with a
// second byte outside its sub-table. It writes nothing.
struct BadToken {
  std::size_t offset;  // from begin
  std::uint8_t bytes[2];
  std::size_t length;  // 1 or 2 bytes
};

// Appends the text of the tokens in [begin, end) to dest and returns the number of bytes
// appended. Never reads at or past end. Malformed tokens are recorded in bad (when given).
// The name characters after a program call (0x5F) are copied as they stand, except theta
// (0x5B), which is written as its text 0xBE so that the name reads back as the same program.
std::size_t detokenize(const std::uint8_t* begin, const std::uint8_t* end,
                       std::vector<std::uint8_t>& dest, std::vector<BadToken>* bad = nullptr);

}  // namespace motravex
