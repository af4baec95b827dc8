// The Unicode look-alike of each calculator character: what a page, a forum post or a mail
// shows in place of an escape, and what the text layer reads back as that character.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace motravex {

struct UnicodeChar {
  unsigned char calc;     // the calculator character's byte
  std::string_view utf8;  // its look-alike, UTF-8: one code point, or two where none is alone
};

inline constexpr std::size_t UNICODE_CHAR_COUNT = 39;  // every calculator character but 0x0D

// Chosen so that no look-alike's UTF-8 is made of calculator characters and ASCII only: raw
// calculator text never holds such a sequence by chance, so reading the look-alikes back
// changes no text that meant calculator characters before. That is why the radian mark is a
// raised capital R (the raised small r is 0xCA 0xB3, two calculator characters) and why both
// means carry a combining macron (the precomposed y-bar is 0xC8 0xB3).
inline constexpr std::array<UnicodeChar, UNICODE_CHAR_COUNT> unicode_chars = {{
    {0x16, "\u1DBE"},        // the small 3 of the cube root
    {0x17, "\u209C"},        // the subscript t of parametric variables
    {0x18, "\u2099"},        // the subscript n of sequences
    {0x19, "\u00B3"},        // cube
    {0x80, "\u271B"},        // cross icon
    {0x81, "\u2022"},        // dot icon
    {0x83, "\u25A1"},        // box icon
    {0xA1, "\u00B0"},        // degree
    {0xAD, "\u2260"},        // not equal
    {0xB2, "\u2264"},        // less or equal
    {0xB3, "\u2265"},        // greater or equal
    {0xB7, "\u03A3"},        // sum, as in the statistics variables
    {0xB9, "\u03C0"},        // pi
    {0xBE, "\u03B8"},        // theta
    {0xC3, "\u221A"},        // root
    {0xC4, "\u03C3"},        // standard deviation
    {0xC6, "\u0394"},        // delta
    {0xC8, "x\u0304"},       // mean of x
    {0xCA, "y\u0304"},       // mean of y
    {0xCC, "\u02E3"},        // the small x of the x-th root
    {0xD0, "\u207B"},        // negation
    {0xDC, "\u25BA"},        // conversion, as in >Frac
    {0xE3, "\u207B\u00B9"},  // inverse
    {0xE4, "\u00B2"},        // square
    {0xE7, "\u1D3F"},        // radian
    {0xE8, "\u1D40"},        // transpose
    {0xE9, "\u1D07"},        // the exponent mark
    {0xEA, "\u2192"},        // store
    {0xEB, "\u23E8"},        // the small 10 of 10^
    {0xEC, "\u2081"},        // subscript digits 1 to 9, then 0
    {0xED, "\u2082"},       {0xEE, "\u2083"}, {0xEF, "\u2084"}, {0xF0, "\u2085"}, {0xF1, "\u2086"},
    {0xF2, "\u2087"},       {0xF3, "\u2088"}, {0xF4, "\u2089"}, {0xF5, "\u2080"},
}};

constexpr bool calc_ascending(const std::array<UnicodeChar, UNICODE_CHAR_COUNT>& t) {
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i - 1].calc >= t[i].calc) return false;
  return true;
}
static_assert(calc_ascending(unicode_chars), "one entry per character, found by byte");

// The look-alike of a calculator character, or empty when the byte has none.
std::string_view unicode_of(unsigned char calc);

// The entry whose look-alike begins text, the longest where one begins another ("\u207B\u00B9"
// before "\u207B"), or nullptr.
const UnicodeChar* unicode_at(std::string_view text);

}  // namespace motravex
