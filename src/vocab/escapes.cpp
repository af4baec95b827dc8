#include "vocab/escapes.h"

#include <cstdint>

#include "vocab/tables.h"

namespace motravex {

namespace {

// The escapes by the first byte of their calc_text, each bucket in table order. The table runs
// from its longest calc_text to its shortest, so the first fitting entry of a bucket is the one
// that the walk of the whole table finds. Image-to-text conversion looks up every byte of a
// program, most of them printable characters whose bucket is empty or short.
struct FirstByteIndex {
  std::array<std::uint8_t, 257> start{};  // bucket b is order[start[b]] to order[start[b + 1]]
  std::array<std::uint8_t, ESCAPE_TABLE_SIZE> order{};
};

consteval FirstByteIndex build_first_byte_index() {
  FirstByteIndex index;
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
    ++index.start[static_cast<unsigned char>(escape_table[i].calc_text[0]) + 1];
  for (std::size_t b = 1; b < index.start.size(); ++b) index.start[b] += index.start[b - 1];
  std::array<std::uint8_t, 256> next{};
  for (std::size_t b = 0; b < next.size(); ++b) next[b] = index.start[b];
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const auto b = static_cast<unsigned char>(escape_table[i].calc_text[0]);
    index.order[next[b]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr FirstByteIndex ESCAPE_INDEX = build_first_byte_index();
static_assert(ESCAPE_INDEX.start[256] == ESCAPE_TABLE_SIZE, "every escape is in one bucket");

// The escapes by the first byte of their name. A document names an escape at every special
// character, and the walk of the whole table compared up to 109 names for each.
consteval FirstByteIndex build_name_index() {
  FirstByteIndex index;
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
    ++index.start[static_cast<unsigned char>(escape_table[i].name[0]) + 1];
  for (std::size_t b = 1; b < index.start.size(); ++b) index.start[b] += index.start[b - 1];
  std::array<std::uint8_t, 256> next{};
  for (std::size_t b = 0; b < next.size(); ++b) next[b] = index.start[b];
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const auto b = static_cast<unsigned char>(escape_table[i].name[0]);
    index.order[next[b]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr FirstByteIndex NAME_INDEX = build_name_index();
static_assert(NAME_INDEX.start[256] == ESCAPE_TABLE_SIZE, "every name is in one bucket");

// No two names are equal, so the one that equals name is the walk's answer whatever the order.
int find_by_name(std::string_view name) {
  if (name.empty()) return -1;
  const auto b = static_cast<unsigned char>(name[0]);
  for (std::size_t k = NAME_INDEX.start[b]; k < NAME_INDEX.start[b + 1]; ++k) {
    const std::uint8_t i = NAME_INDEX.order[k];
    if (escape_table[i].name == name) return i;
  }
  return -1;
}

int find_by_calc_text(std::string_view text) {
  if (text.empty()) return -1;
  const auto b = static_cast<unsigned char>(text[0]);
  // No calc_text holds a NUL byte, so one that begins text never reaches across a NUL. The
  // texts are 1 to 8 bytes and their first byte is the bucket's: compared here byte by byte
  // rather than through a call of memcmp for each.
  for (std::size_t k = ESCAPE_INDEX.start[b]; k < ESCAPE_INDEX.start[b + 1]; ++k) {
    const std::uint8_t i = ESCAPE_INDEX.order[k];
    const std::string_view calc = escape_table[i].calc_text;
    if (calc.size() > text.size()) continue;
    std::size_t n = 1;
    while (n < calc.size() && calc[n] == text[n]) ++n;
    if (n == calc.size()) return i;
  }
  return -1;
}

// A value ends at its first NUL byte, as the fixed fields it comes from and goes to do.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

int find_escape(const Workspace& ws, std::string_view text) {
  return ws.escape_by_calc == 0 ? find_by_name(text) : find_by_calc_text(text);
}

ExpandResult expand_escapes(std::string_view source, std::string& destination,
                            std::size_t capacity) {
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
  source = up_to_nul(source);
  std::size_t at = 0;
  while (at < source.size()) {
    const std::size_t backslash = source.find('\\', at);
    if (backslash != at) {
      const std::string_view run = source.substr(at, backslash - at);
      put(run);
      at += run.size();
      continue;
    }
    if (at + 1 < source.size() && source[at + 1] == '\\') {
      put("\\");
      at += 2;
      continue;
    }
    const std::size_t close = source.find('\\', at + 1);
    if (close == std::string_view::npos) {  // no name can follow: the backslash stands for itself
      put("\\");
      ++at;
      continue;
    }
    const std::string_view name = source.substr(at + 1, close - at - 1);
    const int entry = find_by_name(name);
    if (entry < 0) {
      result.unknown = true;
      result.unknown_name = std::string(name);
      break;
    }
    put(escape_table[static_cast<std::size_t>(entry)].calc_text);
    at = close + 1;
  }
  return result;
}

void encode_escapes(Workspace& ws, std::string_view source) {
  source = up_to_nul(source);
  std::size_t at = 0;
  while (at < source.size()) {
    if (source[at] == '\\') {
      ws.line_buf += "\\\\";
      ++at;
      continue;
    }
    const int entry = find_by_calc_text(source.substr(at));
    if (entry < 0) {
      ws.line_buf += source[at];
      ++at;
      continue;
    }
    const EscapeEntry& e = escape_table[static_cast<std::size_t>(entry)];
    ws.line_buf += '\\';
    ws.line_buf += e.name;
    ws.line_buf += '\\';
    at += e.calc_text.size();
  }
  ws.column = ws.line_buf.size();
}

}  // namespace motravex
