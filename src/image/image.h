// The program image (".47P") as a value: header with signature and comment, one variable entry
// with the program's name and tokens, and a 16-bit checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image_layout.h"
#include "image/detokenize.h"

namespace motravex {

inline constexpr std::size_t IMAGE_NAME_OFFSET = IMAGE_HEADER_SIZE + 5;  // in the file

// "**KV47**", 0x1A, 0x0A, 0x00: every image begins with it; a reader compares the first nine.
inline constexpr std::uint8_t image_signature[IMAGE_SIGNATURE_SIZE] = {
    '*', '*', 'K', 'V', '4', '7', '*', '*', 0x1A, 0x0A, 0x00};
inline constexpr std::size_t IMAGE_SIGNATURE_CHECKED = 9;
// The most token bytes an image holds: its data-section length N + 17 is a 16-bit number.
inline constexpr std::size_t IMAGE_MAX_TOKENS = 65535 - 17;

struct ProgramImage {
  std::array<std::uint8_t, IMAGE_SIGNATURE_SIZE> signature =
      std::to_array(image_signature);                      // as stored
  std::array<std::uint8_t, IMAGE_COMMENT_SIZE> comment{};  // as stored: zero after the text
  std::array<std::uint8_t, IMAGE_NAME_SIZE> name{};        // as stored: token codes
  std::vector<std::uint8_t> tokens;
  std::size_t tokens_offset = 0;  // where the tokens begin in the file they were parsed from
};

// Which check an image failed, in the order they are made.
enum class ImageCheck {
  Valid,
  TooShort,      // shorter than its header
  BadSignature,  // the first nine bytes are not the signature's
  Truncated,     // ends before its data section and checksum do
  BadChecksum,   // the checksum is not the sum of the data section
  BadEntry,      // the entry's lengths contradict each other or the data
  NotProgram,    // the entry's type is not a program's
};

// Checks bytes as an image and, when Valid, fills *out (when given). Bytes after the checksum are
// not looked at.
ImageCheck parse_image(std::span<const std::uint8_t> bytes, ProgramImage* out);

// The bytes of the image; empty when it holds more than IMAGE_MAX_TOKENS tokens, which its
// 16-bit lengths cannot describe.
std::vector<std::uint8_t> build_image(const ProgramImage& image);

// The name field for a name in calculator text: its first 8 bytes up to a NUL, theta (0xBE)
// stored as its code 0x5B.
std::array<std::uint8_t, IMAGE_NAME_SIZE> image_name_field(std::string_view name);

// The program's calculator text; the offsets of bad are from the first token.
std::vector<std::uint8_t> image_text(const ProgramImage& image,
                                     std::vector<BadToken>* bad = nullptr);
// The program's name as calculator text, trailing spaces of the field trimmed; the offsets of
// bad are from the name field.
std::string image_name(const ProgramImage& image, std::vector<BadToken>* bad = nullptr);

// The 16-bit sum of the bytes, each unsigned, modulo 65,536.
std::uint16_t sum_bytes(std::span<const std::uint8_t> bytes);
// Stores value low byte first at dest[0], dest[1].
void put_u16_le(std::uint16_t value, std::uint8_t* dest);

}  // namespace motravex
