// Where a program, a name or a comment written as plain text would not read back as the image
// it came from, and the marks that make it read back: a code mark ("\$62 00\") for what no text
// reads back as, a break ("\|\") between tokens whose texts would join, and "\#\" after a last
// line that has no line end. Everything that reads back as it stands is written as before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image_layout.h"

namespace motravex {

struct TextMark {
  std::size_t offset = 0;  // in the program's text: the mark stands before the byte there
  std::array<std::uint8_t, 2> code{};
  std::size_t length = 0;  // 0: a break; else the token's bytes, given by a code mark
};

struct MarkedProgram {
  std::vector<std::uint8_t> text;  // the texts of the tokens that no code mark gives
  std::vector<TextMark> marks;     // by offset, and in the order of the tokens
  bool open_end = false;           // the last token is no line end: the last line is continued
};

// The program of tokens as text with its marks. text is detokenize's text of all of tokens: most
// programs read back from it as it stands, and then it is taken as it is.
MarkedProgram mark_program(std::span<const std::uint8_t> tokens, std::vector<std::uint8_t> text);

// The "\NAME=" value for the name field, whose calculator text (trimmed) is name.
std::string name_value(std::span<const std::uint8_t, IMAGE_NAME_SIZE> field, std::string_view name);

// The "\COMMENT=" value for the comment field.
std::string comment_value(std::span<const std::uint8_t, IMAGE_COMMENT_SIZE> field);

}  // namespace motravex
