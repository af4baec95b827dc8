#include "image/detokenize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "vocab/tables.h"

namespace motravex {

namespace {

constexpr std::uint8_t PREFIX_FLAGS = 0x5E;  // its second byte's high bits choose the table
constexpr std::uint8_t TOKEN_PRGM = 0x5F;
constexpr std::uint8_t THETA = 0x5B;
constexpr std::size_t PRGM_NAME_MAX = 8;

// Room kept free in the output before a token of detokenize_one: the widest text it writes
// without checking ("prgm" and eight name characters for a call) with space for the fixed-size
// copy of FastText.
constexpr std::size_t COPY_WIDTH = 16;
constexpr std::size_t SHORT_WIDTH = 8;
constexpr std::size_t SLACK = 32;
// More than the text one token byte of the fast loop can stand for: a Plain text is at most
// COPY_WIDTH bytes, and a two-byte token's at most COPY_WIDTH for its two bytes.
constexpr std::size_t MAX_TEXT_PER_BYTE = COPY_WIDTH;
constexpr std::size_t MIN_CHUNK = 64;  // token bytes below which the room is grown first

enum class Kind : std::uint8_t { Plain, Prefix, Flags, Prgm };

// Every text, a two-byte token's stem and entry together, is copied by one fixed-width move.
constexpr bool texts_fit_the_copy() {
  for (std::size_t b = 0; b < token_text.size(); ++b) {
    if (token_text[b].size() > COPY_WIDTH) return false;
    for (const std::uint8_t flag :
         {std::uint8_t{0x10}, std::uint8_t{0x20}, std::uint8_t{0x40}, std::uint8_t{0x80}})
      for (const std::string_view entry : sub_table(static_cast<std::uint8_t>(b), flag))
        if (token_text[b].size() + entry.size() > COPY_WIDTH) return false;
  }
  return true;
}
static_assert(texts_fit_the_copy());

// The token set arranged for the decoding loop, built once from the vocabulary: a one-byte
// token's text padded to a fixed width, so that copying it is one unaligned 16-byte move
// whatever its length, and each prefix's sub-table, so the loop makes no call per token.
struct FastText {
  std::array<std::array<std::uint8_t, COPY_WIDTH>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  std::array<Kind, 256> kind{};
  // The length of a Plain token's text, or NOT_PLAIN: the loop learns both from one load.
  static constexpr std::uint8_t NOT_PLAIN = 0x80;
  std::array<std::uint8_t, 256> plain_length{};
  std::array<std::span<const std::string_view>, 256> sub{};
  // For 0x5E, by the flag byte's highest nibble: the first set bit of 4..7 decides.
  std::array<std::span<const std::string_view>, 16> flag_sub{};
  // Every two-byte token, by its prefix's number (pair_of) and its second byte: stem and entry
  // as one padded text, so the loop copies it as it copies a one-byte token. PAIR_BAD marks a
  // second byte outside its table, which the loop leaves to detokenize_one.
  static constexpr std::uint8_t PAIR_BAD = 0xFF;
  static constexpr std::size_t PREFIX_COUNT = 8;
  std::array<std::uint8_t, 256> pair_of{};  // 1 to 8 for a prefix byte, 0 for any other
  std::array<std::array<std::array<std::uint8_t, COPY_WIDTH>, 256>, PREFIX_COUNT> pair_text{};
  std::array<std::array<std::uint8_t, 256>, PREFIX_COUNT> pair_length{};

  FastText() {
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      const std::string_view t = token_text[b];
      sub[b] = sub_table(byte);
      if (b == PREFIX_FLAGS) {
        kind[b] = Kind::Flags;
      } else if (b == TOKEN_PRGM) {
        kind[b] = Kind::Prgm;
      } else if (!sub[b].empty()) {
        kind[b] = Kind::Prefix;
      } else {
        kind[b] = Kind::Plain;
        std::memcpy(text[b].data(), t.data(), t.size());
        length[b] = static_cast<std::uint8_t>(t.size());
      }
      plain_length[b] = kind[b] == Kind::Plain ? length[b] : NOT_PLAIN;
    }
    // Bit 4 is tested first, so it must win wherever it is set: a nibble's lowest set bit.
    for (unsigned high = 1; high < 16; ++high) {
      unsigned bit = 0;
      while ((high & (1u << bit)) == 0) ++bit;
      flag_sub[high] = sub_table(PREFIX_FLAGS, static_cast<std::uint8_t>(0x10u << bit));
    }
    std::size_t prefixes = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (kind[b] != Kind::Prefix && kind[b] != Kind::Flags) continue;
      const std::size_t p = prefixes++;
      pair_of[b] = static_cast<std::uint8_t>(p + 1);
      for (unsigned s = 0; s < 256; ++s) {
        std::span<const std::string_view> table = sub[b];
        unsigned index = s;
        if (b == PREFIX_FLAGS) {
          table = flag_sub[s >> 4];  // empty without a table bit: the empty stem, no entry
          index = s & 0x0F;
        }
        std::string joined(token_text[b]);
        if (b == PREFIX_FLAGS && (s >> 4) == 0) {
          // a well-formed token with the empty text
        } else if (index < table.size()) {
          joined += table[index];
        } else {
          pair_length[p][s] = PAIR_BAD;
          continue;
        }
        std::memcpy(pair_text[p][s].data(), joined.data(), joined.size());
        pair_length[p][s] = static_cast<std::uint8_t>(joined.size());
      }
    }
  }
};

const FastText& fast_text() {
  static const FastText table;
  return table;
}

// The pass's state. The hot loop keeps its positions in locals rather than here: a byte store
// may alias any object, and the compiler would reload them after every store.
struct Decoder {
  const FastText& fast;
  const std::uint8_t* begin;
  const std::uint8_t* src;
  const std::uint8_t* end;
  std::vector<std::uint8_t>& dest;
  std::uint8_t* out;
  std::vector<BadToken>* bad;
};

void grow(Decoder& d, std::size_t at_least) {
  const std::size_t used = static_cast<std::size_t>(d.out - d.dest.data());
  const std::size_t remaining = static_cast<std::size_t>(d.end - d.src);
  const std::size_t size = std::max(d.dest.size() * 2, used + remaining * 2 + at_least + SLACK);
  d.dest.resize(size);
  d.out = d.dest.data() + used;
}

void emit_text(Decoder& d, std::string_view text) {
  const std::size_t n = text.size();
  if (static_cast<std::size_t>(d.dest.data() + d.dest.size() - d.out) < n) grow(d, n);
  if (n != 0) std::memcpy(d.out, text.data(), n);
  d.out += n;
}

// The name of a called program: up to eight raw letters, digits or thetas, without a length.
// A theta is written as its token text, not as the byte 0x5B, which in text reads "[": the
// name must read back as the program it calls.
void emit_prgm_name(Decoder& d) {
  for (std::size_t i = 0; i < PRGM_NAME_MAX && d.src != d.end; ++i) {
    const std::uint8_t ch = *d.src;
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      *d.out++ = ch;
    } else if (ch == THETA) {
      emit_text(d, token_text[THETA]);
    } else {
      return;
    }
    ++d.src;
  }
}

void record_bad(Decoder& d, const std::uint8_t* at, std::size_t length) {
  if (d.bad == nullptr) return;
  BadToken t{static_cast<std::size_t>(at - d.begin), {at[0], 0}, length};
  if (length == 2) t.bytes[1] = at[1];
  d.bad->push_back(t);
}

// The tokens the loop leaves here: a program call, and a two-byte token cut off by the end of
// the range or whose second byte is outside its table. Every other token is the loop's.
void detokenize_one(Decoder& d) {
  const std::uint8_t* start = d.src;
  const std::uint8_t b = *d.src++;
  if (d.fast.kind[b] == Kind::Prgm) {
    emit_text(d, token_text[b]);
    emit_prgm_name(d);
    return;
  }
  record_bad(d, start, d.src == d.end ? 1 : 2);
  if (d.src != d.end) ++d.src;
}

}  // namespace

std::size_t detokenize(const std::uint8_t* begin, const std::uint8_t* end,
                       std::vector<std::uint8_t>& dest, std::vector<BadToken>* bad) {
  const std::size_t start = dest.size();
  // Programs average under two text bytes per token byte; grow() covers the rest.
  dest.resize(start + static_cast<std::size_t>(end - begin) * 2 + SLACK);
  Decoder d{.fast = fast_text(),
            .begin = begin,
            .src = begin,
            .end = end,
            .dest = dest,
            .out = dest.data() + start,
            .bad = bad};
  // Most tokens are one byte with a text of their own, or two bytes with an entry: those are
  // copied here with the positions in registers; every other token goes through
  // detokenize_one.
  const FastText& fast = d.fast;
  const std::uint8_t* src = begin;
  std::uint8_t* out = d.out;
  while (src != end) {
    // A chunk of the input whose text surely fits in the room left (a token byte writes at most
    // MAX_TEXT_PER_BYTE bytes, and every copy COPY_WIDTH), so the loop over it checks no room.
    const auto room = static_cast<std::size_t>(d.dest.data() + d.dest.size() - out);
    const auto left = static_cast<std::size_t>(end - src);
    const std::size_t fits =
        room < 2 * COPY_WIDTH ? 0 : (room - 2 * COPY_WIDTH) / MAX_TEXT_PER_BYTE;
    if (fits < std::min(left, MIN_CHUNK)) {
      d.src = src;
      d.out = out;
      grow(d, MIN_CHUNK * MAX_TEXT_PER_BYTE + 2 * COPY_WIDTH);
      out = d.out;
      continue;
    }
    const std::uint8_t* chunk_end = src + std::min(left, fits);
    while (src < chunk_end) {
      const std::uint8_t b = *src;
      const std::uint8_t length = fast.plain_length[b];
      if (length <= SHORT_WIDTH) {
        // Nearly every text fits a word: half the width to store, and fewer stores that cross
        // a cache line.
        std::memcpy(out, fast.text[b].data(), SHORT_WIDTH);
        out += length;
        ++src;
        continue;
      }
      if (length != FastText::NOT_PLAIN) {
        std::memcpy(out, fast.text[b].data(), COPY_WIDTH);
        out += length;
        ++src;
        continue;
      }
      // A two-byte token whose entry exists: one copy as well.
      if (fast.pair_of[b] != 0 && src + 1 != end) {
        const std::size_t p = fast.pair_of[b] - 1u;
        const std::uint8_t s = src[1];
        const std::uint8_t n = fast.pair_length[p][s];
        if (n != FastText::PAIR_BAD) {
          if (n <= SHORT_WIDTH)
            std::memcpy(out, fast.pair_text[p][s].data(), SHORT_WIDTH);
          else
            std::memcpy(out, fast.pair_text[p][s].data(), COPY_WIDTH);
          out += n;
          src += 2;
          continue;
        }
      }
      break;
    }
    if (src >= chunk_end) continue;
    d.src = src;
    d.out = out;
    if (static_cast<std::size_t>(d.dest.data() + d.dest.size() - out) < SLACK) grow(d, 0);
    detokenize_one(d);
    src = d.src;
    out = d.out;
  }
  const std::size_t written = static_cast<std::size_t>(out - (dest.data() + start));
  dest.resize(start + written);
  return written;
}

}  // namespace motravex
