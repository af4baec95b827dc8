#include "text/to_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "core/messages.h"
#include "platform/files.h"
#include "text/line_list.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"

namespace motravex {

namespace {

// A text line that has reached this many characters is continued on the next one.
inline constexpr std::size_t TEXT_WRAP_COLUMN = 71;
inline constexpr std::string_view CONTINUATION_MARK = "\\#\\";
inline constexpr std::string_view TEXT_LINE_END = "\r\n";

void begin_line(Workspace& ws, std::string_view prefix) {
  ws.line_buf.assign(prefix);
  ws.column = prefix.size();
}

// Read back, 0x0A would end the header line and 0x1A the whole file: such bytes are left out.
std::string without_line_breakers(Workspace& ws, std::string_view text, std::string_view what) {
  std::string kept(text);
  const auto breaks = [](char c) { return c == '\x0A' || c == '\x1A'; };
  const auto removed = std::erase_if(kept, breaks);
  if (removed != 0)
    report(ws, ws.cur_file_name,
           std::string(what) + " holds " + std::to_string(removed) +
               " line feed or end-of-file byte(s), which a text line cannot carry; "
               "they are left out of the text image");
  return kept;
}

void append_header_lines(Workspace& ws) {
  const auto* comment =
      reinterpret_cast<const char*>(ws.image_header.data()) + IMAGE_COMMENT_OFFSET;
  std::string_view comment_text(comment, IMAGE_COMMENT_SIZE);
  comment_text = comment_text.substr(0, comment_text.find('\0'));
  begin_line(ws, "\\COMMENT=");
  encode_escapes(ws, without_line_breakers(ws, comment_text, "the comment"));
  append_line(ws, ws.line_buf);

  begin_line(ws, "\\NAME=");
  encode_escapes(ws, ws.prog_name);
  append_line(ws, ws.line_buf);

  begin_line(ws, "\\FILE=");
  ws.line_buf += without_line_breakers(ws, ws.base_name, "the file name");
  ws.line_buf += ".47P";
  append_line(ws, ws.line_buf);
}

// Where a step is not stored as it stands: a line end, a backslash, a byte with a one-byte
// escape, or the first two bytes of a longer escape. Most of a program is plain text for which
// find_escape would find nothing, and this lets the walk copy such text in runs, testing one
// bit per byte: the byte's own stop, or that of the byte with the one after it.
inline constexpr std::size_t ESCAPED_WIDTH = 16;  // an escape name is 1 to 9 characters
inline constexpr std::uint8_t NO_DIRECT = 0xFF;
static_assert(ESCAPE_TABLE_SIZE < NO_DIRECT);

struct EscapeStarts {
  std::bitset<256> alone;                                  // by the last byte of the program
  std::bitset<256 * 256> pair;                             // by a byte and the one after it
  std::array<std::uint64_t, 256 * 256 / 64> pair_words{};  // pair, as words the walk can read
  // Each escape as it is written, "\name\", padded so that it is copied by one fixed move.
  std::array<std::array<char, ESCAPED_WIDTH>, ESCAPE_TABLE_SIZE> escaped{};
  // For a byte that begins exactly one escape, of that one byte: its index, found without
  // find_escape. NO_DIRECT for every other byte.
  std::array<std::uint8_t, 256> direct{};
  // The escapes by the first byte of their calc_text, in table order (the longest first, so
  // the first that fits is find_escape's answer), each as an 8-byte word and mask: with 8
  // bytes of the program at hand an escape is tried by one compare. bucket b is
  // [bucket[b], bucket[b + 1]).
  std::array<std::uint8_t, 257> bucket{};
  std::array<std::uint64_t, ESCAPE_TABLE_SIZE> word{};
  std::array<std::uint64_t, ESCAPE_TABLE_SIZE> mask{};
  std::array<std::uint8_t, ESCAPE_TABLE_SIZE> entry{};
};

bool pair_stops(const EscapeStarts& starts, const std::uint8_t* at) {
  const std::size_t pair = static_cast<std::size_t>(at[0]) << 8 | at[1];
  return ((starts.pair_words[pair / 64] >> (pair % 64)) & 1) != 0;
}

const EscapeStarts& escape_starts() {
  static const EscapeStarts starts = [] {
    EscapeStarts s;
    std::bitset<256> single;
    single.set('\r');
    single.set('\\');
    for (const EscapeEntry& e : escape_table)
      if (e.calc_text.size() == 1) single.set(static_cast<std::uint8_t>(e.calc_text[0]));
    s.alone = single;
    for (std::size_t b = 0; b < 256; ++b)
      if (single[b])
        for (std::size_t next = 0; next < 256; ++next) s.pair.set(b << 8 | next);
    for (const EscapeEntry& e : escape_table) {
      const std::string_view t = e.calc_text;
      if (t.size() >= 2)
        s.pair.set(static_cast<std::size_t>(static_cast<std::uint8_t>(t[0])) << 8 |
                   static_cast<std::uint8_t>(t[1]));
    }
    for (std::size_t i = 0; i < 256 * 256; ++i)
      if (s.pair[i]) s.pair_words[i / 64] |= std::uint64_t{1} << (i % 64);
    std::array<std::size_t, 256> beginning{};  // escapes whose calc_text begins with the byte
    s.direct.fill(NO_DIRECT);
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
      const EscapeEntry& e = escape_table[i];
      s.escaped[i][0] = '\\';
      e.name.copy(s.escaped[i].data() + 1, e.name.size());
      s.escaped[i][e.name.size() + 1] = '\\';
      const auto first = static_cast<std::uint8_t>(e.calc_text[0]);
      if (++beginning[first] == 1 && e.calc_text.size() == 1)
        s.direct[first] = static_cast<std::uint8_t>(i);
      else
        s.direct[first] = NO_DIRECT;
    }
    static_assert(ESCAPE_TABLE_SIZE < 256);
    for (std::size_t b = 0; b < 256; ++b)
      s.bucket[b + 1] = static_cast<std::uint8_t>(s.bucket[b] + beginning[b]);
    std::array<std::uint8_t, 256> next{};
    for (std::size_t b = 0; b < 256; ++b) next[b] = s.bucket[b];
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
      const std::string_view t = escape_table[i].calc_text;
      const std::size_t k = next[static_cast<std::uint8_t>(t[0])]++;
      std::uint8_t text[8] = {};
      std::uint8_t ones[8] = {};
      t.copy(reinterpret_cast<char*>(text), t.size());  // 1 to 8 bytes
      std::memset(ones, 0xFF, t.size());
      std::memcpy(&s.word[k], text, sizeof text);
      std::memcpy(&s.mask[k], ones, sizeof ones);
      s.entry[k] = static_cast<std::uint8_t>(i);
    }
    return s;
  }();
  return starts;
}

}  // namespace

// Marks in bits, one bit per byte of text, every position where a step is not stored as it
// stands: a line end, a backslash, or where an escape can begin. One pass with no branch on the
// bytes; the walk then finds the end of a plain run by the next set bit, 64 bytes at a time.
// (A stop comes every nine bytes or so in a program: ruling out sixteen plain bytes at a time
// by vector compares first, and looking up only the rest, was twice as slow, the lookups'
// loop mispredicting at nearly every block.)
void mark_escape_stops(std::string_view text, std::vector<std::uint64_t>& bits) {
  const EscapeStarts& starts = escape_starts();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  bits.assign(n / 64 + 1, 0);
  if (n == 0) return;
  const std::size_t paired = n - 1;  // positions with a byte after them
  for (std::size_t w = 0; w * 64 < paired; ++w) {
    const std::size_t count = std::min<std::size_t>(64, paired - w * 64);
    std::uint64_t word = 0;
    for (std::size_t j = 0; j < count; ++j)
      word |= std::uint64_t{pair_stops(starts, bytes + w * 64 + j)} << j;
    bits[w] = word;
  }
  if (starts.alone[bytes[paired]]) bits[paired / 64] |= std::uint64_t{1} << (paired % 64);
}

namespace {

bool stop_at(const std::uint64_t* bits, std::size_t pos) {
  return ((bits[pos / 64] >> (pos % 64)) & 1) != 0;
}

// The first stop in [from, limit), or limit.
std::size_t next_stop(const std::uint64_t* bits, std::size_t from, std::size_t limit) {
  while (from < limit) {
    const std::uint64_t word = bits[from / 64] >> (from % 64);
    if (word != 0) return std::min(limit, from + static_cast<std::size_t>(std::countr_zero(word)));
    from = (from | 63) + 1;
  }
  return limit;
}

// find_escape's answer at text[pos], by the words of its first byte's bucket where 8 bytes of
// text remain.
int escape_at(const Workspace& ws, const EscapeStarts& starts, std::string_view text,
              std::size_t pos) {
  if (text.size() - pos < 8) return find_escape(ws, text.substr(pos));
  std::uint64_t w;
  std::memcpy(&w, text.data() + pos, sizeof w);
  const auto b = static_cast<std::uint8_t>(text[pos]);
  for (std::size_t k = starts.bucket[b]; k < starts.bucket[b + 1u]; ++k)
    if (((w ^ starts.word[k]) & starts.mask[k]) == 0) return starts.entry[k];
  return -1;
}

// The steps of the walk whose spins are not drawn yet. Nothing else is written to the console
// during the walk, so drawing them in batches writes the same bytes as a spin per step; the
// batches stay small enough that a terminal still sees the spinner turn on a long program.
constexpr std::size_t SPIN_BATCH = 4096;

// A program line is built in a fixed buffer: it holds fewer than TEXT_WRAP_COLUMN characters
// before its last step, which adds at most an escape of 11 and the continuation mark; the
// escape's padded copy may write ESCAPED_WIDTH bytes.
constexpr std::size_t LINE_ROOM = TEXT_WRAP_COLUMN + ESCAPED_WIDTH + 16;

// Copies n bytes of text from pos to the line. Runs are short (a stop comes every nine bytes
// or so), so they are moved in 16-byte pieces rather than through a call; the line has room
// for the last piece's overshoot, and the text is read beyond the run only where it goes on.
void copy_run(char* to, std::string_view text, std::size_t pos, std::size_t n) {
  if (text.size() - pos < n + 16) {
    std::memcpy(to, text.data() + pos, n);
    return;
  }
  for (std::size_t k = 0; k < n; k += 16) std::memcpy(to + k, text.data() + pos + k, 16);
}
static_assert(LINE_ROOM >= TEXT_WRAP_COLUMN + 16);

void append_program_lines(Workspace& ws) {
  const std::string_view text(reinterpret_cast<const char*>(ws.out_buf.data()),
                              std::min(ws.out_len, ws.out_buf.size()));
  const EscapeStarts& starts = escape_starts();
  mark_escape_stops(text, ws.stop_bits);
  const std::uint64_t* stops = ws.stop_bits.data();
  char line[LINE_ROOM];
  std::size_t column = 0;
  std::size_t pending_spins = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (pending_spins >= SPIN_BATCH) {
      spin_steps(ws, pending_spins);
      pending_spins = 0;
    }
    if (column < TEXT_WRAP_COLUMN && !stop_at(stops, pos)) {
      // A run of plain steps up to the wrap column: the same bytes and spins as one by one.
      const std::size_t limit = std::min(text.size(), pos + (TEXT_WRAP_COLUMN - column));
      const std::size_t end = next_stop(stops, pos + 1, limit);
      copy_run(line + column, text, pos, end - pos);
      column += end - pos;
      pending_spins += end - pos;
      pos = end;
      continue;
    }
    ++pending_spins;
    const char c = text[pos];
    const bool line_end = c == '\r';
    // A line that is full exactly at its 0x0D is not continued: the mark would join it with
    // the next program line when the text image is read back.
    if (column >= TEXT_WRAP_COLUMN && !line_end) {
      CONTINUATION_MARK.copy(line + column, CONTINUATION_MARK.size());
      append_line(ws, std::string_view(line, column + CONTINUATION_MARK.size()));
      column = 0;
    }
    if (line_end) {
      append_line(ws, std::string_view(line, column));
      column = 0;
      ++pos;
      continue;
    }
    if (c == '\\') {
      line[column] = '\\';
      line[column + 1] = '\\';
      column += 2;
      ++pos;
      continue;
    }
    int index = starts.direct[static_cast<std::uint8_t>(c)];
    if (index == NO_DIRECT) index = escape_at(ws, starts, text, pos);
    if (index >= 0) {
      const auto i = static_cast<std::size_t>(index);
      std::memcpy(line + column, starts.escaped[i].data(), ESCAPED_WIDTH);
      column += escape_table[i].name.size() + 2;
      pos += escape_table[i].calc_text.size();
    } else {
      line[column++] = c;
      ++pos;
    }
  }
  spin_steps(ws, pending_spins);
  if (column != 0) append_line(ws, std::string_view(line, column));
  ws.line_buf.assign(line, column);
  ws.column = column;
}

}  // namespace

ToTextStatus image_to_text(Workspace& ws) {
  ws.escape_by_calc = 1;
  if (ws.line_list != nullptr) return ToTextStatus::ListNotEmpty;
  ws.line_buf.reserve(128);
  append_line(ws, "\\START47\\");
  append_header_lines(ws);
  append_program_lines(ws);
  append_line(ws, "\\STOP47\\");
  return ToTextStatus::Ok;
}

WriteStatus write_text_image(Workspace& ws, const std::string& path, WrittenFiles* files) {
  if (ws.line_list == nullptr) return WriteStatus::Skipped;

  // The whole file is put together first and written with one call, into storage the
  // workspace keeps from file to file.
  std::size_t size = 0;
  for (const LineNode* n = ws.line_list; n != nullptr; n = n->next)
    if (n->has_text) size += n->text.size() + TEXT_LINE_END.size();
  std::vector<std::uint8_t>& bytes = ws.file_bytes;
  bytes.resize(size);
  std::uint8_t* at = bytes.data();
  for (const LineNode* n = ws.line_list; n != nullptr; n = n->next) {
    if (!n->has_text) continue;  // a node without text writes nothing, not even a line end
    if (!n->text.empty()) std::memcpy(at, n->text.data(), n->text.size());
    at += n->text.size();
    std::memcpy(at, TEXT_LINE_END.data(), TEXT_LINE_END.size());
    at += TEXT_LINE_END.size();
  }

  std::string err;
  const std::unique_ptr<platform::OutputFile> out = ws.files->create(path, &err);
  if (out == nullptr) {
    report(ws, path, "cannot be created: " + err);
    return WriteStatus::CannotCreate;
  }
  const std::span<const std::uint8_t> all(bytes.data(), bytes.size());
  if (!out->write(all, &err) || !out->commit(&err)) {
    // The output object removes its temporary file: an older file of this name stays whole.
    report(ws, path, "cannot be written: " + err);
    ws.run_incomplete = true;
    return WriteStatus::Failed;
  }
  if (files != nullptr) *files = {out->replaced(), out->written()};
  return WriteStatus::Written;
}

}  // namespace motravex
