#include "text/text_marks.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/detokenize.h"
#include "image/image.h"
#include "image/tokenize.h"
#include "vocab/escapes.h"
#include "vocab/match.h"
#include "vocab/tables.h"

namespace motravex {

namespace {

constexpr std::uint8_t LINE_END_TOKEN = 0x3F;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool prefix_byte(std::uint8_t b) { return b == 0x5E || !sub_table(b).empty(); }

// The reader drops an empty line: one that a line end ends with no mark on it gets a break.
void mark_empty_lines(MarkedProgram& p) {
  std::vector<TextMark> marks;
  marks.reserve(p.marks.size());
  std::size_t next = 0;
  for (std::size_t at = 0; at < p.text.size(); ++at) {
    const bool has_mark = next < p.marks.size() && p.marks[next].offset == at;
    for (; next < p.marks.size() && p.marks[next].offset == at; ++next)
      marks.push_back(p.marks[next]);
    if (p.text[at] == '\r' && !has_mark && (at == 0 || p.text[at - 1] == '\r'))
      marks.push_back(TextMark{.offset = at});
  }
  for (; next < p.marks.size(); ++next) marks.push_back(p.marks[next]);
  p.marks = std::move(marks);
}

bool has_empty_line(std::string_view text) {
  return text.starts_with('\r') || text.find("\r\r") != std::string_view::npos;
}

// A token's text, where it stands in the program's text.
struct Placed {
  std::size_t begin;
  std::size_t end;
};

}  // namespace

MarkedProgram mark_program(std::span<const std::uint8_t> tokens, std::vector<std::uint8_t> text) {
  MarkedProgram p;
  std::vector<std::uint8_t> back;
  tokenize(as_text(text), back);
  if (std::ranges::equal(back, tokens)) {
    p.text = std::move(text);
    p.open_end = !p.text.empty() && p.text.back() != '\r';
    if (has_empty_line(as_text(p.text))) mark_empty_lines(p);
    return p;
  }
  // Token by token: one whose text alone does not read back as it is given by its code; the
  // others' texts are laid end to end, and those between two code marks make a run that the
  // reader tokenizes alone.
  std::vector<Placed> placed;
  std::vector<std::size_t> run_ends;  // by placed token: where its run's text ends
  std::vector<BadToken> bad;
  std::vector<std::uint8_t> piece;
  std::vector<std::uint8_t> read;
  bool last_is_line_end = false;
  for (std::size_t i = 0; i < tokens.size();) {
    const std::size_t n = prefix_byte(tokens[i]) ? std::min<std::size_t>(2, tokens.size() - i) : 1;
    const auto bytes = tokens.subspan(i, n);
    piece.clear();
    bad.clear();
    detokenize(bytes.data(), bytes.data() + n, piece, &bad);
    bool alone = bad.empty() && !piece.empty();
    if (alone) {
      tokenize(as_text(piece), read);
      alone = std::ranges::equal(read, bytes);
    }
    if (alone) {
      placed.push_back({p.text.size(), p.text.size() + piece.size()});
      p.text.insert(p.text.end(), piece.begin(), piece.end());
    } else {
      TextMark m{.offset = p.text.size(), .length = n};
      std::copy(bytes.begin(), bytes.end(), m.code.begin());
      p.marks.push_back(m);
      run_ends.resize(placed.size(), p.text.size());
    }
    last_is_line_end = alone && n == 1 && tokens[i] == LINE_END_TOKEN;
    i += n;
  }
  run_ends.resize(placed.size(), p.text.size());
  p.open_end = !tokens.empty() && !last_is_line_end;
  // Within a run, a token whose text the longest match would read on into the next one's is
  // followed by a break.
  std::vector<TextMark> marks;
  marks.reserve(p.marks.size());
  std::size_t next = 0;
  const std::string_view all = as_text(p.text);
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const Placed& t = placed[k];
    for (; next < p.marks.size() && p.marks[next].offset <= t.begin; ++next)
      marks.push_back(p.marks[next]);
    const int entry = longest_match(all.substr(t.begin, run_ends[k] - t.begin));
    if (entry >= 0 && match_table[static_cast<std::size_t>(entry)].text.size() > t.end - t.begin)
      marks.push_back(TextMark{.offset = t.end});
  }
  for (; next < p.marks.size(); ++next) marks.push_back(p.marks[next]);
  p.marks = std::move(marks);
  if (has_empty_line(all)) mark_empty_lines(p);
  return p;
}

std::string name_value(std::span<const std::uint8_t, IMAGE_NAME_SIZE> field,
                       std::string_view name) {
  std::string value;
  if (std::ranges::equal(image_name_field(name), field)) {
    encode_escapes(name, value);
    return value;
  }
  // Byte by byte, up to the last that is not zero: letters, digits and theta as their text,
  // every other byte by its code.
  std::size_t last = field.size();
  while (last != 0 && field[last - 1] == 0) --last;
  std::string coded;
  for (std::size_t i = 0; i < last; ++i) {
    const std::uint8_t b = field[i];
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == 0x5B;
    if (!plain) {
      coded += static_cast<char>(b);
      continue;
    }
    if (!coded.empty()) append_code_mark(coded, value);
    coded.clear();
    const char c = static_cast<char>(b);
    encode_escapes(b == 0x5B ? token_text[0x5B] : std::string_view(&c, 1), value);
  }
  if (!coded.empty()) append_code_mark(coded, value);
  return value;
}

std::string comment_value(std::span<const std::uint8_t, IMAGE_COMMENT_SIZE> field) {
  // A text line cannot carry a zero byte (or anything after one), 0x0A or 0x1A, and reads 0x0D
  // as nothing and a tab as a blank: such bytes are given by their codes.
  const auto coded = [](std::uint8_t b) {
    return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A;
  };
  std::size_t last = field.size();
  while (last != 0 && field[last - 1] == 0) --last;
  const std::string_view all = as_text(field.first(last));
  std::string value;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = at;
    while (end < all.size() && !coded(static_cast<std::uint8_t>(all[end]))) ++end;
    encode_escapes(all.substr(at, end - at), value);
    at = end;
    while (end < all.size() && coded(static_cast<std::uint8_t>(all[end]))) ++end;
    if (end != at) append_code_mark(all.substr(at, end - at), value);
    at = end;
  }
  return value;
}

}  // namespace motravex
