/*
 * Prepares console bytes for display in two separate ways. One swaps single bytes for table
 * symbols; the other walks a supplied piece from left to right and at each position escapes one
 * byte, copies one byte or copies one whole checked UTF-8 character. No state is kept between
 * calls, so on a UTF-8 terminal a character split over two pieces has each of its bytes escaped.
 */
#include "platform/console_rendering.h"

#include <cstdint>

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

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void append_hex_escape(std::string& shown, unsigned char byte) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  shown += "\\x";
  shown += DIGITS[byte >> 4];
  shown += DIGITS[byte & 15];
}

// The length of the valid UTF-8 character at the start of bytes (not a C1 control), or 0.
std::size_t utf8_character_length(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 96 A0 starts as 0x2, becomes 0x96, then 0x25A0.
    code = (code << 6) | (b(i) & 0x3Fu);
  }
  // Indexed by length, the smallest code that needs that many bytes. This refuses overlong forms:
  // E0 80 80 decodes to 0, below 0x800.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F) return 0;  // a C1 control, which a terminal may obey
  return length;
}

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

std::string escape_for_terminal(std::string_view bytes, bool utf8_terminal) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Only the backslash is escaped and the loop goes on at the x, so a supplied \x41 is shown as
    // \x5Cx41 and can't be mistaken for an escaped byte 0x41.
    if (byte == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x' && is_hex(bytes[i + 2]) &&
        is_hex(bytes[i + 3])) {
      append_hex_escape(shown, byte);
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      append_hex_escape(shown, byte);
      ++i;
    } else if (byte < 0x80) {
      shown += static_cast<char>(byte);
      ++i;
    } else if (!utf8_terminal) {
      if (byte <= 0x9F) {
        append_hex_escape(shown, byte);
      } else {
        shown += static_cast<char>(byte);
      }
      ++i;
    } else if (const std::size_t length = utf8_character_length(bytes.substr(i)); length != 0) {
      shown.append(bytes.substr(i, length));
      i += length;
    } else {
      // Only one byte is consumed, so a valid character right after a broken sequence is still
      // recognised.
      append_hex_escape(shown, byte);
      ++i;
    }
  }
  return shown;
}

}  // namespace motravex::platform
