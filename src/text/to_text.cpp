#include "text/to_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "text/markers.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"

namespace motravex {

namespace {

// A text line that has reached this many characters is continued on the next one.
inline constexpr std::size_t TEXT_WRAP_COLUMN = 71;
inline constexpr std::string_view TEXT_LINE_END = "\r\n";

// The text image as it grows: used bytes of content, and room after them, so that a program
// line is built where it is kept rather than copied there.
struct Output {
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;

  // Where n more bytes go.
  char* room(std::size_t n) {
    if (bytes.size() - used < n) bytes.resize(std::max(bytes.size() * 2, used + n));
    return reinterpret_cast<char*>(bytes.data() + used);
  }
  // Ends the line of length bytes built at room().
  void end_line(std::size_t length) {
    TEXT_LINE_END.copy(reinterpret_cast<char*>(bytes.data() + used) + length, TEXT_LINE_END.size());
    used += length + TEXT_LINE_END.size();
  }
  void line(std::string_view text) {
    text.copy(room(text.size() + TEXT_LINE_END.size()), text.size());
    end_line(text.size());
  }
  std::vector<std::uint8_t> take() {
    bytes.resize(used);
    return std::move(bytes);
  }
};

// Read back, 0x0A would end the header line and 0x1A the whole file: such bytes are left out.
std::string without_line_breakers(const TextImageSource& source, DiagnosticSink& diagnostics,
                                  std::string_view text, std::string_view what) {
  std::string kept(text);
  const auto breaks = [](char c) { return c == '\x0A' || c == '\x1A'; };
  const auto removed = std::erase_if(kept, breaks);
  if (removed != 0) {
    DiagnosticRecord d;
    d.kind = DiagnosticCode::LineBreakersLeftOut;
    d.file = source.file;
    d.count = removed;
    d.subject = what;
    diagnostics.report(d);
  }
  return kept;
}

void append_header_lines(const TextImageSource& source, DiagnosticSink& diagnostics, Output& out) {
  std::string line(TEXT_COMMENT_PREFIX);
  if (source.comment.size() == IMAGE_COMMENT_SIZE) {
    line += comment_value(source.comment.first<IMAGE_COMMENT_SIZE>());
  } else {
    std::string_view comment(reinterpret_cast<const char*>(source.comment.data()),
                             source.comment.size());
    comment = comment.substr(0, comment.find('\0'));
    encode_escapes(without_line_breakers(source, diagnostics, comment, "the comment"), line);
  }
  out.line(line);

  line.assign(TEXT_NAME_PREFIX);
  if (source.name_field.size() == IMAGE_NAME_SIZE)
    line += name_value(source.name_field.first<IMAGE_NAME_SIZE>(), source.name);
  else
    encode_escapes(source.name, line);
  out.line(line);

  line.assign(TEXT_FILE_PREFIX);
  line += without_line_breakers(source, diagnostics, source.base_name, "the file name");
  line += ".47P";
  out.line(line);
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
  // For a byte that begins exactly one escape, of that one byte: its index, known without a
  // lookup. NO_DIRECT for every other byte.
  std::array<std::uint8_t, 256> direct{};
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

// The steps of the walk not yet handed to the progress. Nothing else is said during the walk,
// so batches report the same as a step at a time; they stay small enough that a watcher still
// sees a long program move.
constexpr std::size_t PROGRESS_BATCH = 4096;

// The room a program line is built in: it holds fewer than TEXT_WRAP_COLUMN characters before
// its last step, which adds at most an escape of 11 and the continuation mark; the escape's
// padded copy may write ESCAPED_WIDTH bytes, and the line end follows.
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

// Writes the mark at to; returns its length.
std::size_t write_mark(const TextMark& m, char* to) {
  if (m.length == 0) {
    TEXT_BREAK_MARK.copy(to, TEXT_BREAK_MARK.size());
    return TEXT_BREAK_MARK.size();
  }
  std::string written;
  append_code_mark({reinterpret_cast<const char*>(m.code.data()), m.length}, written);
  written.copy(to, written.size());
  return written.size();
}
static_assert(LINE_ROOM >= TEXT_WRAP_COLUMN + sizeof "\\$XX XX\\" + 3);

void append_program_lines(const TextImageSource& source, Progress& progress, Output& out) {
  const std::string_view text = source.program;
  const std::span<const TextMark> marks = source.marks;
  const EscapeStarts& starts = escape_starts();
  std::vector<std::uint64_t> stop_bits;
  mark_escape_stops(text, stop_bits);
  // A mark is a stop too, and no escape reaches across one.
  for (const TextMark& m : marks)
    if (m.offset < text.size()) stop_bits[m.offset / 64] |= std::uint64_t{1} << (m.offset % 64);
  std::size_t next_mark = 0;
  const std::uint64_t* stops = stop_bits.data();
  char* line = out.room(LINE_ROOM);
  std::size_t column = 0;
  // Ends the line with the continuation mark and begins the next.
  const auto continue_line = [&] {
    TEXT_CONTINUATION_MARK.copy(line + column, TEXT_CONTINUATION_MARK.size());
    out.end_line(column + TEXT_CONTINUATION_MARK.size());
    line = out.room(LINE_ROOM);
    column = 0;
  };
  std::size_t pending_steps = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (pending_steps >= PROGRESS_BATCH) {
      progress.steps(pending_steps);
      pending_steps = 0;
    }
    if (column < TEXT_WRAP_COLUMN && !stop_at(stops, pos)) {
      // A run of plain steps up to the wrap column: the same bytes and steps as one by one.
      const std::size_t limit = std::min(text.size(), pos + (TEXT_WRAP_COLUMN - column));
      const std::size_t end = next_stop(stops, pos + 1, limit);
      copy_run(line + column, text, pos, end - pos);
      column += end - pos;
      pending_steps += end - pos;
      pos = end;
      continue;
    }
    ++pending_steps;
    if (next_mark < marks.size() && marks[next_mark].offset == pos) {
      if (column >= TEXT_WRAP_COLUMN) {
        continue_line();
      }
      column += write_mark(marks[next_mark++], line + column);
      continue;
    }
    const char c = text[pos];
    const bool line_end = c == '\r';
    // A line that is full exactly at its 0x0D is not continued: the mark would join it with
    // the next program line when the text image is read back.
    if (column >= TEXT_WRAP_COLUMN && !line_end) {
      continue_line();
    }
    if (line_end) {
      out.end_line(column);
      line = out.room(LINE_ROOM);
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
    if (index == NO_DIRECT) {
      const std::size_t limit = next_mark < marks.size() ? marks[next_mark].offset : text.size();
      index = find_escape_by_calc_text(text.substr(pos, limit - pos));
    }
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
  for (; next_mark < marks.size(); ++next_mark) {
    ++pending_steps;
    if (column >= TEXT_WRAP_COLUMN) {
      continue_line();
    }
    column += write_mark(marks[next_mark], line + column);
  }
  progress.steps(pending_steps);
  // A last line with no line end after it is continued: the reader ends every other line.
  if (source.open_end) {
    TEXT_CONTINUATION_MARK.copy(line + column, TEXT_CONTINUATION_MARK.size());
    column += TEXT_CONTINUATION_MARK.size();
  }
  if (column != 0) out.end_line(column);
}

}  // namespace

std::vector<std::uint8_t> build_text_image(const TextImageSource& source, Progress& progress,
                                           DiagnosticSink& diagnostics) {
  Output out;
  // A program's text grows by its escapes and line ends: a quarter more is seldom passed.
  out.bytes.resize(source.program.size() + source.program.size() / 4 + 256);
  out.line(TEXT_START_MARKER);
  append_header_lines(source, diagnostics, out);
  append_program_lines(source, progress, out);
  out.line(TEXT_STOP_MARKER);
  return out.take();
}

namespace {

// offset_base: where the range the tokens were decoded from begins in the image.
void report_bad_tokens(DiagnosticSink& sink, std::string_view file,
                       const std::vector<BadToken>& bad, std::size_t offset_base,
                       std::string_view range) {
  for (const BadToken& t : bad) {
    DiagnosticRecord d;
    d.kind = t.length == 1 ? DiagnosticCode::TokenCutOff : DiagnosticCode::TokenOutsideTable;
    d.file = file;
    d.offset = offset_base + t.offset;
    d.subject = range;
    d.token = {t.bytes[0], t.bytes[1]};
    d.token_length = t.length;
    sink.report(d);
  }
}

}  // namespace

TextImageResult image_to_text_image(std::span<const std::uint8_t> bytes, std::string_view base_name,
                                    std::string_view file, Progress& progress,
                                    DiagnosticSink& diagnostics) {
  TextImageResult result;
  ProgramImage image;
  result.check = parse_image(bytes, &image);
  if (result.check != ImageCheck::Valid) return result;
  std::vector<BadToken> bad;
  std::vector<std::uint8_t> text = image_text(image, &bad);
  report_bad_tokens(diagnostics, file, bad, image.tokens_offset, "program");
  bad.clear();
  const std::string name = image_name(image, &bad);
  report_bad_tokens(diagnostics, file, bad, IMAGE_NAME_OFFSET, "name");
  const MarkedProgram program = mark_program(image.tokens, std::move(text));
  const TextImageSource source{
      .comment = image.comment,
      .name = name,
      .program =
          std::string_view(reinterpret_cast<const char*>(program.text.data()), program.text.size()),
      .base_name = base_name,
      .file = file,
      .marks = program.marks,
      .open_end = program.open_end,
      .name_field = image.name,
  };
  result.bytes = build_text_image(source, progress, diagnostics);
  result.name_line = name_value(image.name, name);
  result.comment_line = comment_value(image.comment);
  result.program_size = image.tokens.size();
  return result;
}

}  // namespace motravex
