#include "vocab/escapes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vocab/tables.h"

namespace motravex {

namespace {

// A name of up to NAME_WORDS_MAX bytes as two words, its bytes in order from the lowest and
// zeros after them, so that a name is told from another by two compares of whole words.
constexpr std::size_t NAME_WORDS_MAX = 16;
struct NameWords {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend constexpr bool operator==(const NameWords&, const NameWords&) = default;
};

constexpr NameWords name_words(std::string_view name) {
  NameWords w;
  for (std::size_t k = 0; k < name.size() && k < 8; ++k)
    w.low |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
  for (std::size_t k = 8; k < name.size() && k < NAME_WORDS_MAX; ++k)
    w.high |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * (k - 8));
  return w;
}

template <typename Word>
Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The same for a name of 1 to NAME_WORDS_MAX bytes, from loads that overlap rather than a byte
// at a time: a name is looked up at nearly every escape of a document.
NameWords name_words_loaded(std::string_view name) {
  if constexpr (std::endian::native != std::endian::little) return name_words(name);
  const char* const p = name.data();
  const std::size_t n = name.size();
  NameWords w;
  if (n >= 8) {
    w.low = load<std::uint64_t>(p);
    if (n > 8) w.high = load<std::uint64_t>(p + n - 8) >> (8 * (NAME_WORDS_MAX - n));
  } else if (n >= 4) {
    w.low = load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << (8 * (n - 4));
  } else {
    w.low = std::uint64_t{static_cast<unsigned char>(p[0])} |
            std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2)) |
            std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1));
  }
  return w;
}

// The escapes by their name, in a table with one slot a name: a multiplier of the name's words
// is chosen, when the table is built, that sends no two names to one slot, so a lookup
// compares one entry and no more. A document names an escape at every special character.
constexpr unsigned NAME_SLOT_BITS = 11;
constexpr std::size_t NAME_SLOTS = std::size_t{1} << NAME_SLOT_BITS;
constexpr std::uint8_t NO_ESCAPE = 0xFF;
static_assert(ESCAPE_TABLE_SIZE < NO_ESCAPE);

constexpr std::size_t name_slot(const NameWords& w, std::uint64_t multiplier) {
  return static_cast<std::size_t>(((w.low ^ std::rotl(w.high, 29)) * multiplier) >>
                                  (64 - NAME_SLOT_BITS));
}

struct NameIndex {
  std::uint64_t multiplier = 0;
  std::array<std::uint8_t, NAME_SLOTS> slots{};
  std::array<NameWords, ESCAPE_TABLE_SIZE> words{};
};

// Odd multipliers from a fixed sequence (splitmix64) are tried until one sends every name to
// a slot of its own.
consteval NameIndex build_name_index() {
  NameIndex index;
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    if (escape_table[i].name.size() > NAME_WORDS_MAX) throw "an escape name longer than two words";
    index.words[i] = name_words(escape_table[i].name);
  }
  std::uint64_t state = 0;
  for (int tries = 0; tries < 10000; ++tries) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const std::uint64_t multiplier = (z ^ (z >> 31)) | 1;
    std::array<std::uint64_t, NAME_SLOTS / 64> taken{};
    bool apart = true;
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE && apart; ++i) {
      const std::size_t at = name_slot(index.words[i], multiplier);
      apart = (taken[at / 64] >> (at % 64) & 1) == 0;
      taken[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    if (!apart) continue;
    index.multiplier = multiplier;
    index.slots.fill(NO_ESCAPE);
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
      index.slots[name_slot(index.words[i], multiplier)] = static_cast<std::uint8_t>(i);
    return index;
  }
  throw "no multiplier keeps the escape names apart";
}

constexpr NameIndex NAME_INDEX = build_name_index();

// The escapes by the first byte of their calc_text, each bucket in table order. The table runs
// from its longest calc_text to its shortest, so the first fitting entry of a bucket is the one
// that the walk of the whole table finds. Each calc_text (1 to 8 bytes) is kept as an 8-byte
// word and a mask, so that with 8 bytes of text at hand an entry is tried by one compare: a
// byte-by-byte comparison would mispredict a branch at nearly every entry tried.
struct CalcTextIndex {
  std::array<std::uint8_t, 257> bucket{};  // bucket b is [bucket[b], bucket[b + 1])
  std::array<std::uint64_t, ESCAPE_TABLE_SIZE> word{};
  std::array<std::uint64_t, ESCAPE_TABLE_SIZE> mask{};
  std::array<std::uint8_t, ESCAPE_TABLE_SIZE> entry{};
};
static_assert(ESCAPE_TABLE_SIZE < 256);

const CalcTextIndex& calc_text_index() {
  static const CalcTextIndex index = [] {
    CalcTextIndex s;
    std::array<std::size_t, 256> beginning{};
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
      ++beginning[static_cast<std::uint8_t>(escape_table[i].calc_text[0])];
    for (std::size_t b = 0; b < 256; ++b)
      s.bucket[b + 1] = static_cast<std::uint8_t>(s.bucket[b] + beginning[b]);
    std::array<std::uint8_t, 256> next{};
    for (std::size_t b = 0; b < 256; ++b) next[b] = s.bucket[b];
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
      const std::string_view t = escape_table[i].calc_text;
      const std::size_t k = next[static_cast<std::uint8_t>(t[0])]++;
      std::uint8_t text[8] = {};
      std::uint8_t ones[8] = {};
      t.copy(reinterpret_cast<char*>(text), t.size());
      std::memset(ones, 0xFF, t.size());
      std::memcpy(&s.word[k], text, sizeof text);
      std::memcpy(&s.mask[k], ones, sizeof ones);
      s.entry[k] = static_cast<std::uint8_t>(i);
    }
    return s;
  }();
  return index;
}

// A value ends at its first NUL byte, as the fixed fields it comes from and goes to do.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

// No two names are equal, so the one that equals name is the walk's answer whatever the order.
// Words are equal for names that differ only in NUL bytes at their end: the lengths tell them.
int find_escape_by_name(std::string_view name) {
  if (name.empty() || name.size() > NAME_WORDS_MAX) return -1;
  const NameWords words = name_words_loaded(name);
  const std::uint8_t i = NAME_INDEX.slots[name_slot(words, NAME_INDEX.multiplier)];
  if (i == NO_ESCAPE || NAME_INDEX.words[i] != words || escape_table[i].name.size() != name.size())
    return -1;
  return i;
}

int find_escape_by_calc_text(std::string_view text) {
  if (text.empty()) return -1;
  // Past text's end the word holds zeros, and no calc_text holds a NUL byte: an entry longer
  // than what is left, or one reaching across a NUL, never matches.
  std::uint64_t w = 0;
  std::memcpy(&w, text.data(), std::min<std::size_t>(text.size(), sizeof w));
  const CalcTextIndex& index = calc_text_index();
  const auto b = static_cast<std::uint8_t>(text[0]);
  for (std::size_t k = index.bucket[b]; k < index.bucket[b + 1u]; ++k)
    if (((w ^ index.word[k]) & index.mask[k]) == 0) return index.entry[k];
  return -1;
}

EscapePiece next_escape_piece(std::string_view text, std::size_t at) {
  if (text[at] != '\\') {
    const std::size_t end = std::min(text.find('\\', at), text.size());
    return {EscapePieceKind::Literal, end - at, text.substr(at, end - at)};
  }
  if (at + 1 < text.size() && text[at + 1] == '\\') return {EscapePieceKind::Backslash, 2, {}};
  const std::size_t close = text.find('\\', at + 1);
  if (close == std::string_view::npos) return {EscapePieceKind::Literal, 1, text.substr(at, 1)};
  return {EscapePieceKind::Name, close - at + 1, text.substr(at + 1, close - at - 1)};
}

bool code_mark_bytes(std::string_view name, std::string& bytes) {
  // "$", then "XX" and " XX" pairs: 3k bytes for k of them.
  if (name.size() < 3 || name[0] != CODE_MARK || name.size() % 3 != 0) return false;
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  const std::size_t had = bytes.size();
  for (std::size_t at = 1; at < name.size(); at += 3) {
    const int high = digit(name[at]);
    const int low = digit(name[at + 1]);
    if (high < 0 || low < 0 || (at + 2 < name.size() && name[at + 2] != ' ')) {
      bytes.resize(had);
      return false;
    }
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

void append_code_mark(std::string_view bytes, std::string& line) {
  constexpr char HEX[] = "0123456789ABCDEF";
  line += '\\';
  line += CODE_MARK;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) line += ' ';
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    line += HEX[b >> 4];
    line += HEX[b & 0xF];
  }
  line += '\\';
}

namespace {

ExpandResult expand(std::string_view source, std::string& destination, std::size_t capacity,
                    std::vector<bool>* by_code) {
  ExpandResult result;
  destination.clear();
  // Bytes past the capacity are dropped, but the scan goes on, so that a name that matches no
  // entry is reported even where it lies beyond the cut.
  const auto put = [&](std::string_view bytes) {
    const std::size_t room = capacity - destination.size();
    if (bytes.size() > room) {
      result.cut = true;
      bytes = bytes.substr(0, room);
    }
    destination.append(bytes);
  };
  std::string given;
  source = up_to_nul(source);
  for (std::size_t at = 0; at < source.size();) {
    const EscapePiece piece = next_escape_piece(source, at);
    at += piece.length;
    switch (piece.kind) {
      case EscapePieceKind::Literal:
        put(piece.text);
        break;
      case EscapePieceKind::Backslash:
        put("\\");
        break;
      case EscapePieceKind::Name: {
        given.clear();
        if (code_mark_bytes(piece.text, given)) {
          if (by_code != nullptr) by_code->resize(destination.size(), false);
          put(given);
          if (by_code != nullptr) by_code->resize(destination.size(), true);
          break;
        }
        const int entry = find_escape_by_name(piece.text);
        if (entry < 0) {
          result.unknown = true;
          result.unknown_name = std::string(piece.text);
          if (by_code != nullptr) by_code->resize(destination.size(), false);
          return result;
        }
        put(escape_table[static_cast<std::size_t>(entry)].calc_text);
        break;
      }
    }
  }
  if (by_code != nullptr) by_code->resize(destination.size(), false);
  return result;
}

}  // namespace

ExpandResult expand_escapes(std::string_view source, std::string& destination,
                            std::size_t capacity) {
  return expand(source, destination, capacity, nullptr);
}

ExpandResult expand_escapes(std::string_view source, std::string& destination, std::size_t capacity,
                            std::vector<bool>& by_code) {
  by_code.clear();
  return expand(source, destination, capacity, &by_code);
}

void encode_escapes(std::string_view source, std::string& line) {
  source = up_to_nul(source);
  std::size_t at = 0;
  while (at < source.size()) {
    if (source[at] == '\\') {
      line += "\\\\";
      ++at;
      continue;
    }
    const int entry = find_escape_by_calc_text(source.substr(at));
    if (entry < 0) {
      line += source[at];
      ++at;
      continue;
    }
    const EscapeEntry& e = escape_table[static_cast<std::size_t>(entry)];
    line += '\\';
    line += e.name;
    line += '\\';
    at += e.calc_text.size();
  }
}

}  // namespace motravex
