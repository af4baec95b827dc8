#include "text/text_marks.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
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

// The length of the longest entry's text at text[at], reading no further than limit.
std::size_t match_length(std::string_view text, std::size_t at, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const int entry =
      at + MATCH_READ <= limit ? match_at(bytes + at) : longest_match(text.substr(at, limit - at));
  return entry < 0 ? 0 : match_table[static_cast<std::size_t>(entry)].text.size();
}

// Every token's text, and whether that text alone reads back as the token: looked up once
// rather than decoded and tokenized again at each token of a program that needs marks.
struct TokenText {
  std::array<char, 16> text{};
  std::uint8_t length = 0;
  bool alone = false;  // decodes whole, to a text that tokenizes to it alone
  // The set of bytes that some longer entry of the match table has next after the text: the
  // longest match may read on only into one of them. Set 0 is empty.
  std::uint16_t followers = 0;
};

struct TokenTexts {
  std::vector<std::bitset<256>> follower_sets{1};
  // The same sets as words, tested without a branch on whether the token has one.
  std::vector<std::array<std::uint64_t, 4>> follower_words;
  std::array<TokenText, 256> one{};
  std::array<std::uint8_t, 256> prefix_index{};  // 1 to 8 for a prefix byte, 0 for any other
  std::array<std::array<TokenText, 256>, 8> two{};

  TokenTexts() {
    const auto fill = [this](std::span<const std::uint8_t> bytes, TokenText& t) {
      std::vector<std::uint8_t> text;
      std::vector<BadToken> bad;
      detokenize(bytes.data(), bytes.data() + bytes.size(), text, &bad);
      std::copy(text.begin(), text.end(), t.text.begin());
      t.length = static_cast<std::uint8_t>(text.size());
      std::vector<std::uint8_t> back;
      tokenize(as_text(text), back);
      t.alone = bad.empty() && !text.empty() &&
                std::equal(back.begin(), back.end(), bytes.begin(), bytes.end());
      const std::string_view own(t.text.data(), t.length);
      std::bitset<256> next;
      for (const MatchEntry& e : match_table)
        if (e.text.size() > own.size() && e.text.starts_with(own))
          next.set(static_cast<std::uint8_t>(e.text[own.size()]));
      const auto known = std::ranges::find(follower_sets, next);
      t.followers = static_cast<std::uint16_t>(known - follower_sets.begin());
      if (known == follower_sets.end()) follower_sets.push_back(next);
    };
    std::size_t prefixes = 0;
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      if (!prefix_byte(byte)) {
        fill(std::span(&byte, 1), one[b]);
        continue;
      }
      prefix_index[b] = static_cast<std::uint8_t>(++prefixes);
      for (unsigned second = 0; second < 256; ++second) {
        const std::array<std::uint8_t, 2> pair{byte, static_cast<std::uint8_t>(second)};
        fill(pair, two[prefixes - 1][second]);
      }
    }
    for (const std::bitset<256>& set : follower_sets) {
      std::array<std::uint64_t, 4> words{};
      for (std::size_t c = 0; c < 256; ++c)
        if (set[c]) words[c / 64] |= std::uint64_t{1} << (c % 64);
      follower_words.push_back(words);
    }
  }

  // The token at tokens[0], and how many bytes it takes; a prefix cut off by the end has no
  // text.
  const TokenText& at(std::span<const std::uint8_t> tokens, std::size_t* length) const {
    static const TokenText CUT_OFF{};
    const std::uint8_t p = prefix_index[tokens[0]];
    if (p == 0) {
      *length = 1;
      return one[tokens[0]];
    }
    *length = std::min<std::size_t>(2, tokens.size());
    return tokens.size() < 2 ? CUT_OFF : two[p - 1u][tokens[1]];
  }

  // Whether the longest match at text[at], where t's text stands, reads on past it within
  // limit.
  bool reads_on(const TokenText& t, std::string_view text, std::size_t at,
                std::size_t limit) const {
    const std::size_t end = at + t.length;
    if (end >= limit) return false;
    const auto c = static_cast<std::uint8_t>(text[end]);
    if (((follower_words[t.followers][c >> 6] >> (c & 63)) & 1) == 0) return false;
    return match_length(text, at, limit) > t.length;
  }
};

const TokenTexts& token_texts() {
  static const TokenTexts texts;
  return texts;
}

}  // namespace

MarkedProgram mark_program(std::span<const std::uint8_t> tokens, std::vector<std::uint8_t> text) {
  // One pass over the tokens, text read where it stands: a token whose text alone does not
  // read back as it is given by its code and its text left out; the texts between two such
  // tokens make a run that the reader tokenizes alone, and a token whose text the longest
  // match would read on from within its run is followed by a break. Until the first code mark
  // the text is the one given; only after one is a text of its own built.
  const TokenTexts& texts = token_texts();
  const std::string_view given = as_text(text);
  MarkedProgram p;
  bool building = false;
  std::size_t at = 0;        // in given
  std::size_t out = 0;       // in p.text, once building
  std::size_t ahead = 0;     // the next token at or after the current one that a code mark gives
  std::size_t ahead_at = 0;  // where its text stands in given: the current run's end
  bool last_is_line_end = false;
  for (std::size_t i = 0; i < tokens.size();) {
    std::size_t n = 0;
    const TokenText& t = texts.at(tokens.subspan(i), &n);
    if (!t.alone) {
      if (!building) {
        building = true;
        p.text.resize(text.size() + t.text.size());
        std::copy_n(text.begin(), at, p.text.begin());
        out = at;
      }
      TextMark m{.offset = out, .length = n};
      std::copy_n(tokens.begin() + static_cast<std::ptrdiff_t>(i), n, m.code.begin());
      p.marks.push_back(m);
      last_is_line_end = false;
    } else {
      const std::size_t from = building ? out : at;
      if (building) std::memcpy(p.text.data() + out, t.text.data(), t.text.size());
      // Read on within all the text, then, seldom, within its run: the run only ends sooner.
      if (texts.reads_on(t, given, at, given.size())) {
        if (ahead <= i) {  // the run's end: the next token that no text gives back
          ahead = i;
          ahead_at = at;
          while (ahead < tokens.size()) {
            std::size_t k = 0;
            const TokenText& next = texts.at(tokens.subspan(ahead), &k);
            if (!next.alone) break;
            ahead += k;
            ahead_at += next.length;
          }
        }
        if (texts.reads_on(t, given, at, ahead_at))
          p.marks.push_back(TextMark{.offset = from + t.length});
      }
      out += t.length;
      last_is_line_end = n == 1 && tokens[i] == LINE_END_TOKEN;
    }
    at += t.length;
    i += n;
  }
  if (building)
    p.text.resize(out);
  else
    p.text = std::move(text);
  p.open_end = !tokens.empty() && !last_is_line_end;
  if (has_empty_line(as_text(p.text))) mark_empty_lines(p);
  return p;
}

std::string name_value(std::span<const std::uint8_t, IMAGE_NAME_SIZE> field,
                       std::string_view name) {
  std::string value;
  const std::array<std::uint8_t, IMAGE_NAME_SIZE> as_read = image_name_field(name);
  if (std::equal(as_read.begin(), as_read.end(), field.begin(), field.end())) {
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
