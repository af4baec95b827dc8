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

// The most token bytes that text can give: no token is longer than two bytes or its text
// shorter than one.
constexpr std::size_t tokens_room(std::size_t text_size) { return text_size * 2; }

// The same into out, which has room for tokens_room(text.size()) bytes: for a caller that keeps
// its buffer, so that nothing is cleared before it is written. Returns how many were written.
std::size_t tokenize_to(std::string_view text, std::uint8_t* out, DroppedBytes* dropped = nullptr);

}  // namespace motravex
