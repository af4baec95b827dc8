#include "vocab/unicode_chars.h"

namespace motravex {

namespace {

consteval std::array<std::string_view, 256> build_by_calc() {
  std::array<std::string_view, 256> by_calc{};
  for (const UnicodeChar& c : unicode_chars) by_calc[c.calc] = c.utf8;
  return by_calc;
}

constexpr std::array<std::string_view, 256> BY_CALC = build_by_calc();

}  // namespace

std::string_view unicode_of(unsigned char calc) { return BY_CALC[calc]; }

// Only text that holds non-ASCII bytes comes here, and 39 short comparisons per look-alike
// are far below what tokenizing the same text costs.
const UnicodeChar* unicode_at(std::string_view text) {
  const UnicodeChar* best = nullptr;
  for (const UnicodeChar& c : unicode_chars)
    if (text.starts_with(c.utf8) && (best == nullptr || c.utf8.size() > best->utf8.size()))
      best = &c;
  return best;
}

}  // namespace motravex
