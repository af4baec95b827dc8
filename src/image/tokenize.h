// Calculator text -> token bytes, by longest match against the match table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace motravex {

// Replaces dest with the tokens of text and returns their count. Bytes that begin no entry are
// dropped; dropped (when given) receives their number and the offset of the first.
struct DroppedBytes {
  std::size_t count = 0;
  std::size_t first_offset = 0;
  std::vector<bool>* marks = nullptr;  // when given, set at the offset of every byte dropped
};
std::size_t tokenize(std::string_view text, std::vector<std::uint8_t>& dest,
                     DroppedBytes* dropped = nullptr);

}  // namespace motravex
