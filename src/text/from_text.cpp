#include "text/from_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/tokenize.h"
#include "text/line_reader.h"
#include "text/markers.h"
#include "text/stop_line_scan.h"
#include "text/unicode_text.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"
#include "vocab/unicode_chars.h"

namespace motravex {

namespace {

// The name of the continuation mark, which no escape has.
inline constexpr std::string_view CONTINUATION_NAME =
    TEXT_CONTINUATION_MARK.substr(1, TEXT_CONTINUATION_MARK.size() - 2);

inline constexpr std::string_view BREAK_NAME =
    TEXT_BREAK_MARK.substr(1, TEXT_BREAK_MARK.size() - 2);

// Every token stands for at most MATCH_WINDOW bytes of text, so a block with more text than
// this needs more token bytes than an image holds, whatever its text: it is no longer kept.
inline constexpr std::size_t BLOCK_TEXT_MAX = IMAGE_MAX_TOKENS * MATCH_WINDOW;
// The most of one line held at a time while a document is read.
inline constexpr std::size_t LINE_PIECE = 64 * 1024;
// The most of a header line's value that is kept. Far more than any field or file name takes
// (the longest path Windows takes, 32,767 UTF-16 units, is under 96 KiB in UTF-8), so a value
// too long for its use is still reported as such, under its whole name; a name or comment
// longer than this is judged by this much of it.
inline constexpr std::size_t HEADER_VALUE_MAX = 128 * 1024;
static_assert(HEADER_VALUE_MAX >= LINE_PIECE, "a header line's first piece is kept whole");

// Where one program line's text begins in data_area, so a byte offset maps back to a line.
struct LineStart {
  std::size_t offset;
  std::int64_t line;  // counted from 1
};

// A UTF-8 character found in a block's program text, where it first stands.
struct Utf8Char {
  std::uint32_t code_point = 0;
  std::size_t offset = 0;  // of its first byte in data_area
  std::size_t length = 0;
  std::int64_t line = 0;
  std::size_t count = 0;  // occurrences in the block
};
// The distinct characters reported for one block; any more are only counted.
inline constexpr std::size_t UTF8_REPORTED_MAX = 16;

// The first backslash in bytes[at..), or bytes.size(). Escapes come every few bytes in most
// program text, too close together for a library search to pay for its start.
std::size_t next_backslash(std::string_view bytes, std::size_t at) {
  const char* const p = bytes.data();
  const std::size_t n = bytes.size();
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    // A backslash is a zero byte of the word XOR'ed with backslashes; the lowest one found is
    // exact, a bit above it may be false.
    const auto first_zero = [](std::uint64_t word) { return (word - ONES) & ~word & HIGHS; };
    for (; at + 8 <= n; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at, 8);
      const std::uint64_t zero = first_zero(word ^ (ONES * '\\'));
      if (zero != 0) return at + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
    // Fewer than eight left: the last eight bytes, those before at shifted out. The zero
    // bytes shifted in stand for n and on, so where none of the rest is a backslash, the
    // first of them gives n.
    if (at < n && n >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + n - 8, 8);
      const std::uint64_t zero = first_zero((word ^ (ONES * '\\')) >> (8 * (at - (n - 8))));
      return at + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
  }
  for (; at < n; ++at)
    if (p[at] == '\\') return at;
  return n;
}

// Bytes built up at their end in memory kept from one block to the next. Unlike a vector's
// resize, making room writes nothing: every byte added is written by the caller at once.
class ByteBuffer {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t& operator[](std::size_t at) { return bytes_[at]; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size_}; }
  void clear() { size_ = 0; }
  void release() {
    bytes_.reset();
    size_ = capacity_ = 0;
  }
  // Where n more bytes go; extend() then counts those written.
  std::uint8_t* room(std::size_t n) {
    if (n > capacity_ - size_ || bytes_ == nullptr) grow(n);
    return bytes_.get() + size_;
  }
  void extend(std::size_t n) { size_ += n; }
  void append(const void* bytes, std::size_t n) {
    std::memcpy(room(n), bytes, n);
    size_ += n;
  }
  // The same for text, a word at a time where the source may be read readable bytes on, and
  // whether the bytes are all ASCII: most runs of plain text are a few bytes long, too short
  // for a library copy to pay for its start.
  bool append_text(const char* text, std::size_t n, std::size_t readable) {
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    std::uint8_t* const out = room(n + 8);
    std::uint64_t any = 0;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      std::uint64_t word;
      std::memcpy(&word, text + k, 8);
      std::memcpy(out + k, &word, 8);
      any |= word;
    }
    if (k < n && k + 8 <= readable && std::endian::native == std::endian::little) {
      std::uint64_t word;
      std::memcpy(&word, text + k, 8);
      std::memcpy(out + k, &word, 8);
      any |= word & ((std::uint64_t{1} << (8 * (n - k))) - 1);
    } else {
      for (; k < n; ++k) {
        out[k] = static_cast<std::uint8_t>(text[k]);
        any |= out[k];
      }
    }
    size_ += n;
    return (any & HIGHS) == 0;
  }
  void erase(std::size_t at, std::size_t n) {
    std::memmove(bytes_.get() + at, bytes_.get() + at + n, size_ - at - n);
    size_ -= n;
  }

 private:
  void grow(std::size_t n) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + n, std::size_t{256}});
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
    if (size_ != 0) std::memcpy(bigger.get(), bytes_.get(), size_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Each escape's calculator text as one word, its bytes in memory order, for a store of eight
// bytes in place of a copy of one to eight.
struct CalcTextWord {
  std::uint64_t word = 0;
  std::size_t length = 0;
};

consteval std::array<CalcTextWord, ESCAPE_TABLE_SIZE> build_calc_text_words() {
  std::array<CalcTextWord, ESCAPE_TABLE_SIZE> words{};
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const std::string_view t = escape_table[i].calc_text;
    if (t.size() > 8) throw "an escape's text longer than a word";
    words[i].length = t.size();
    for (std::size_t k = 0; k < t.size(); ++k) {
      const std::size_t shift = std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
      words[i].word |= std::uint64_t{static_cast<unsigned char>(t[k])} << shift;
    }
  }
  return words;
}

constexpr std::array<CalcTextWord, ESCAPE_TABLE_SIZE> CALC_TEXT_WORDS = build_calc_text_words();

struct Splice {
  std::size_t offset;
  std::string tokens;  // empty for a break
};

// The state of the block being walked; reset at its stop marker.
struct Block {
  bool open = false;
  std::int64_t first_line = 0;  // counted from 1
  std::vector<LineStart> starts;
  bool too_long = false;          // its text passed BLOCK_TEXT_MAX and is no longer kept
  std::vector<Utf8Char> utf8;     // in the order of their first occurrence
  std::size_t utf8_unlisted = 0;  // occurrences of characters past the first UTF8_REPORTED_MAX
  std::size_t utf8_scanned = 0;   // data_area up to here holds no character still to be found
  std::size_t plain_begin = 0;    // data_area from here on is text as it stands in its line
  // Where a break or a code mark stands in the text: the text on each side of one is
  // tokenized apart, and a code mark's bytes go between as they are.
  std::vector<Splice> splices;
  std::size_t spliced_bytes = 0;
};

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of bytes and
// its code point, or 0 when there is none; -1 when bytes end before it could be told.
int utf8_sequence(std::string_view bytes, std::uint32_t* code_point) {
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  int length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  std::uint32_t cp = b0 & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= bytes.size()) return -1;
    const auto b = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(k)]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  *code_point = cp;
  return length;
}

// What is known of the line being read while its bytes come in.
enum class LineKind { Ignored, Program, Header };

// A program text line while its bytes come in: where an escape name stands open.
struct ProgramLine {
  std::int64_t line = 0;  // counted from 1
  bool continued = false;
  bool in_name = false;  // after an opening backslash
  std::string name;      // the name so far, at most BLOCK_TEXT_MAX bytes of it

  // For the next line; the name keeps its memory.
  void reset(std::int64_t number) {
    line = number;
    continued = in_name = false;
    name.clear();
  }
};

// A calculator character as the text form writes it, for a message.
std::string written_form(std::uint8_t c) {
  if (c == '\\') return "\\\\";
  if (c == ' ') return "a blank";
  if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  for (const EscapeEntry& e : escape_table)
    if (e.calc_text.size() == 1 && static_cast<std::uint8_t>(e.calc_text[0]) == c)
      return std::string("\\").append(e.name).append("\\");
  constexpr char HEX[] = "0123456789ABCDEF";
  return std::string("byte ") + HEX[c >> 4] + HEX[c & 0xF];
}

inline constexpr std::uint8_t THETA = 0xBE;

// Characters a program name can hold: letters and theta, and digits after the first.
bool name_character(std::uint8_t c, bool first) {
  return (c >= 'A' && c <= 'Z') || c == THETA || (!first && c >= '0' && c <= '9');
}

std::int64_t line_of_offset(const Block& block, std::size_t offset) {
  const auto after =
      std::upper_bound(block.starts.begin(), block.starts.end(), offset,
                       [](std::size_t o, const LineStart& s) { return o < s.offset; });
  return after == block.starts.begin() ? block.first_line : std::prev(after)->line;
}

// Longer than any escape's name, and than a code mark of all the bytes a field holds.
inline constexpr std::size_t CUT_ESCAPE_MOST = 256;

// A value kept only in part may end inside an escape or a UTF-8 character: that half is
// dropped, so that the cut reads as nothing the value held (a lone backslash, a stray byte).
// A backslash further back than any escape reaches stands for itself, as it would unclosed.
void drop_cut_piece(std::string& value) {
  for (std::size_t at = 0; at < value.size();) {
    const EscapePiece piece = next_escape_piece(value, at);
    if (piece.kind == EscapePieceKind::Literal && value[at] == '\\') {
      if (value.size() - at <= CUT_ESCAPE_MOST) value.resize(at);
      break;
    }
    at += piece.length;
  }
  for (std::size_t back = 1; back <= 3 && back <= value.size(); ++back) {
    const std::size_t at = value.size() - back;
    if ((static_cast<std::uint8_t>(value[at]) & 0xC0) != 0xC0) continue;
    std::uint32_t code_point = 0;
    if (utf8_sequence(std::string_view(value).substr(at), &code_point) < 0) value.resize(at);
    break;
  }
}

}  // namespace

std::string default_image_name(const DocumentSource& source) { return source.base_name + ".47P"; }

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Windows opens a device, not a file, for these names in any directory, whatever extension
// follows and whatever blanks stand before it; the superscript digits count as digits there.
bool names_windows_device(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equal_ignoring_ascii_case(stem, device)) return true;
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!equal_ignoring_ascii_case(prefix, "COM") && !equal_ignoring_ascii_case(prefix, "LPT"))
    return false;
  const std::string_view digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

// The value comes from the document, so it must not reach outside the current directory, nor
// mean something else on another system: a document is judged the same on Linux and Windows,
// where a name may hold a drive, "\" separators, a stream after ":", or a device, and loses
// the dots and blanks it ends in. What the name refers to on disk is the caller's to look at
// when the block is written.
std::optional<DiagnosticCode> refused_target_name(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (value[0] == '/' || value[0] == '\\') return DiagnosticCode::TargetAbsolute;
  if (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])))
    return DiagnosticCode::TargetDrive;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = value.find_first_of("/\\", begin);
    if (value.substr(begin, end - begin) == "..") return DiagnosticCode::TargetParent;
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  if (value.find('\\') != std::string_view::npos) return DiagnosticCode::TargetBackslash;
  if (value.find(':') != std::string_view::npos) return DiagnosticCode::TargetStream;
  for (begin = 0;;) {
    const std::size_t end = value.find('/', begin);
    const std::string_view component = value.substr(begin, end - begin);
    if (names_windows_device(component)) return DiagnosticCode::TargetDevice;
    if (!component.empty() && component != "." &&
        (component.back() == '.' || component.back() == ' '))
      return DiagnosticCode::TargetTrailing;
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return std::nullopt;
}

std::size_t marker_lead(std::string_view line, std::string_view marker) {
  constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
  std::size_t lead = 0;
  while (lead < line.size()) {
    if (line[lead] == ' ' || line[lead] == '>') {
      ++lead;
    } else if (line.substr(lead).starts_with(BYTE_ORDER_MARK)) {
      lead += BYTE_ORDER_MARK.size();
    } else {
      break;
    }
  }
  return lead != 0 && line.substr(lead).starts_with(marker) ? lead : 0;
}

// The walk's steps are counted and handed on as one batch before anything is reported and at
// the end of each line: a batch of steps draws what as many single steps would, in its place
// among the reports, at a call a line rather than a call at every run of text and escape.
struct StepsFirst final : DiagnosticSink {
  StepsFirst(DiagnosticSink& sink, Progress& steps) : to(sink), progress(steps) {}
  void report(const DiagnosticRecord& d) override {
    flush();
    to.report(d);
  }
  void add(std::size_t n) { pending += n; }
  void flush() {
    if (pending == 0) return;
    const std::size_t n = pending;
    pending = 0;
    progress.steps(n);
  }
  DiagnosticSink& to;
  Progress& progress;
  std::size_t pending = 0;
};

// The block walk: lines come in one at a time, a line's bytes in pieces, and a block is handed
// over at its stop line. It holds one block's calculator text, capped, and none of a line but an
// open escape name.
struct DocumentReader::State final : LineHandler {
  State(DocumentSource src, DiagnosticSink& sink, Progress& steps, BlockHandler handler,
        std::int64_t first_line, BlockLinesSink* blocks)
      : source(std::move(src)),
        diagnostics(sink, steps),
        on_block(std::move(handler)),
        splitter(LINE_PIECE, first_line),
        lines_out(blocks) {
    reset_block();
  }

  DocumentSource source;
  StepsFirst diagnostics;
  BlockHandler on_block;
  LineSplitter splitter;
  BlockLinesSink* lines_out;  // set when blocks are handed over as lines, not walked here
  bool closing = false;       // the line being handed over is its block's stop line
  // A block's lines after its start line, when handed over, are read as they stand (see
  // raw_lines): of each line only its end and its first bytes are looked at.
  bool raw_inside = false;
  bool raw_after_line = false;  // the line being handed over began a block
  // How many of the line's first bytes, as the splitter would make them, match the stop line's.
  std::size_t raw_matched = 0;
  bool raw_decided = false;  // enough of them are known to tell a stop line
  bool raw_stop = false;
  bool inside = false;     // between a start marker and its stop marker
  bool any_block = false;  // a start marker was met
  bool fed = false;        // the line being read goes to the walk
  bool incomplete = false;

  // The block being walked.
  Block block;
  ProgramBlock out;
  ByteBuffer text;    // its calculator text
  ByteBuffer tokens;  // its tokens, while they are made
  LineKind kind = LineKind::Ignored;
  ProgramLine program;
  std::string header;  // a header line's value while its line goes on
  std::string_view header_prefix;
  std::int64_t header_line = 0;
  bool header_cut = false;  // it is longer than HEADER_VALUE_MAX

  DiagnosticRecord record(DiagnosticCode k, std::int64_t line) const {
    DiagnosticRecord d;
    d.kind = k;
    d.file = source.file;
    d.line = line;
    return d;
  }
  void say(DiagnosticCode k, std::int64_t line) { diagnostics.report(record(k, line)); }

  std::string_view program_text() const { return text.view(); }

  void reset_block() {
    out = ProgramBlock{};
    text.clear();
    block = Block{};
  }

  // LineHandler: a line is fed to the walk when it is one of a block's.
  void line_begin(std::string_view head) override {
    const std::int64_t line = splitter.lines();
    fed = false;
    if (lines_out != nullptr) return split_line_begin(head, line);
    if (!head.empty()) {
      if (!inside) {
        if (head.starts_with(TEXT_START_MARKER))
          inside = any_block = fed = true;
        else
          warn_lead(head, TEXT_START_MARKER, line);
      } else {
        fed = true;
        if (head.starts_with(TEXT_STOP_MARKER))
          inside = false;
        else
          warn_lead(head, TEXT_STOP_MARKER, line);
      }
    }
    if (fed) begin_line(head, line);
  }
  void line_more(std::string_view piece) override {
    if (!fed) return;
    if (lines_out != nullptr)
      lines_out->block_bytes(piece);
    else
      more(piece);
  }
  void line_end() override {
    if (fed && lines_out != nullptr) {
      lines_out->block_bytes("\n");
      if (closing) lines_out->block_end(true);
      closing = false;
      if (raw_after_line) {
        raw_after_line = false;
        raw_inside = true;
        splitter.pause();
      }
    } else if (fed) {
      end_line();
    }
    fed = false;
    diagnostics.flush();
  }

  void raw_line_done() {
    raw_matched = 0;
    raw_decided = raw_stop = false;
  }

  // A block's lines as the document holds them, up to and with its stop line: the bytes go to
  // the block's own reader, which cuts them into lines as the splitter would have. Here only
  // the ends of lines are looked for (0x0A, 0x00; 0x1A ends the document), and of each line its
  // first bytes as the splitter would make them (0x0D dropped, a tab a blank), enough to tell
  // the stop line. Returns how many of data were taken: up to the stop line's end, or all.
  std::size_t raw_lines(std::span<const std::uint8_t> data) {
    const char* const p = reinterpret_cast<const char*>(data.data());
    const std::size_t n = data.size();
    std::int64_t ended = 0;
    std::size_t at = 0;
    while (at < n) {
      if (!raw_decided) {
        const char c = p[at];
        if (c != '\n' && c != '\0' && c != '\x1A') {
          ++at;
          if (c == '\r') continue;
          // Most lines part from the stop line at their first byte: the rest is not looked at.
          if ((c == '\t' ? ' ' : c) != TEXT_STOP_MARKER[raw_matched]) {
            raw_decided = true;
          } else if (++raw_matched == TEXT_STOP_MARKER.size()) {
            raw_decided = raw_stop = true;
          }
          continue;
        }
      } else {
        // The stop line's own end ends the block; the ends of other lines are passed over.
        at = raw_stop ? next_line_end(p, at, n) : next_telling_line_end(p, at, n, ended);
        if (at == n) break;
      }
      if (p[at] == '\x1A') {  // the document's end: the line before it is its last
        lines_out->block_bytes({p, at});
        splitter.count_lines(ended);
        splitter.end_file();
        if (raw_stop) end_raw_block();
        raw_inside = false;
        raw_line_done();
        return n;
      }
      ++at;
      ++ended;
      if (raw_stop) {
        lines_out->block_bytes({p, at});
        splitter.count_lines(ended);
        end_raw_block();
        return at;
      }
      raw_line_done();
    }
    lines_out->block_bytes({p, n});
    splitter.count_lines(ended);
    return n;
  }

  void end_raw_block() {
    raw_inside = false;
    inside = false;
    raw_line_done();
    lines_out->block_end(true);
  }

  // The same choice of lines as above, but a block's lines are handed over whole, empty ones
  // too (their number counts), and what concerns a block's own lines is left to its reader.
  void split_line_begin(std::string_view head, std::int64_t line) {
    if (!inside) {
      if (!head.starts_with(TEXT_START_MARKER)) {
        if (!head.empty()) warn_lead(head, TEXT_START_MARKER, line);
        return;
      }
      inside = any_block = true;
      raw_after_line = true;
      lines_out->block_begin(line);
    } else if (head.starts_with(TEXT_STOP_MARKER)) {
      inside = false;
      closing = true;
    }
    fed = true;
    lines_out->block_bytes(head);
  }

  void warn_lead(std::string_view head, std::string_view marker, std::int64_t line) {
    // What may stand before a marker begins with a blank, a '>' or a byte-order mark's first
    // byte; most lines begin with none of them.
    const char first = head.empty() ? '\0' : head[0];
    if (first != ' ' && first != '>' && first != '\xEF') return;
    if (marker_lead(head, marker) == 0) return;
    DiagnosticRecord d = record(DiagnosticCode::NearMarker, line);
    d.subject = marker;
    diagnostics.report(d);
  }

  void begin_line(std::string_view head, std::int64_t line) {
    kind = LineKind::Ignored;
    if (!block.open) {
      block.open = true;
      block.first_line = line;
    }
    // Every marker and header begins with a backslash, most program lines with another byte.
    static_assert(TEXT_START_MARKER[0] == '\\' && TEXT_STOP_MARKER[0] == '\\' &&
                  TEXT_NAME_PREFIX[0] == '\\' && TEXT_FILE_PREFIX[0] == '\\' &&
                  TEXT_COMMENT_PREFIX[0] == '\\');
    const bool marked = !head.empty() && head[0] == '\\';
    if (marked && head.starts_with(TEXT_START_MARKER)) {
      out.target.clear();
    } else if (marked && head.starts_with(TEXT_STOP_MARKER)) {
      hand_over(true);
    } else if (marked && head.starts_with(TEXT_NAME_PREFIX)) {
      begin_header(head, TEXT_NAME_PREFIX, line);
    } else if (marked && head.starts_with(TEXT_FILE_PREFIX)) {
      begin_header(head, TEXT_FILE_PREFIX, line);
    } else if (marked && head.starts_with(TEXT_COMMENT_PREFIX)) {
      begin_header(head, TEXT_COMMENT_PREFIX, line);
    } else {
      kind = LineKind::Program;
      program.reset(line);
      mark_line_start(line);
      program_bytes(head);
    }
  }

  void more(std::string_view piece) {
    if (kind == LineKind::Program) {
      program_bytes(piece);
    } else if (kind == LineKind::Header) {
      if (piece.size() <= HEADER_VALUE_MAX - header.size()) {
        header.append(piece);
      } else {
        header_cut = true;
        header.append(piece.substr(0, HEADER_VALUE_MAX - header.size()));
      }
    }
  }

  void end_line() {
    if (kind == LineKind::Header) end_header();
    if (kind == LineKind::Program) end_program_line();
    kind = LineKind::Ignored;
  }

  void hand_over(bool closed) {
    out.first_line = block.first_line;
    out.closed = closed;
    if (tokenize_block()) out.image.tokens.assign(tokens.data(), tokens.data() + tokens.size());
    out.text.assign(text.data(), text.data() + text.size());
    diagnostics.flush();
    on_block(out);
    reset_block();
  }

  // Makes the block's tokens; false when it yields no image (each reason reported).
  bool tokenize_block() {
    tokens.clear();
    if (block.too_long) {
      DiagnosticRecord d = record(DiagnosticCode::BlockTextTooLong, block.first_line);
      d.limit = BLOCK_TEXT_MAX;
      diagnostics.report(d);
      incomplete = true;
      return false;
    }
    if (text.empty() && block.spliced_bytes == 0) {
      say(DiagnosticCode::BlockEmpty, block.first_line);
      return false;
    }
    DroppedBytes dropped;
    std::vector<bool> marks;
    if (!block.utf8.empty()) dropped.marks = &marks;
    if (block.splices.empty())
      tokens.extend(tokenize_to(program_text(), tokens.room(tokens_room(text.size())), &dropped));
    else
      tokenize_spliced(dropped);
    const std::size_t count = tokens.size();
    if (dropped.count != 0) {
      DiagnosticRecord d =
          record(DiagnosticCode::CharactersDropped, line_of_offset(block, dropped.first_offset));
      d.count = dropped.count;
      diagnostics.report(d);
    }
    report_utf8(marks);
    if (count > IMAGE_MAX_TOKENS) {
      DiagnosticRecord d = record(DiagnosticCode::BlockTooManyTokens, block.first_line);
      d.count = count;
      d.limit = IMAGE_MAX_TOKENS;
      diagnostics.report(d);
      incomplete = true;
      return false;
    }
    if (count == 0) say(DiagnosticCode::BlockNoTokens, block.first_line);
    return true;
  }

  // The text tokenized a piece at a time between its splices, each code mark's bytes put in
  // between; dropped as tokenize gives it for the whole text.
  void tokenize_spliced(DroppedBytes& dropped) {
    const std::string_view all = program_text();
    std::vector<bool> piece_marks;
    DroppedBytes whole;
    if (dropped.marks != nullptr) dropped.marks->assign(all.size(), false);
    std::size_t from = 0;
    const auto piece = [&](std::size_t to) {
      DroppedBytes d;
      if (dropped.marks != nullptr) d.marks = &piece_marks;
      const std::string_view part = all.substr(from, to - from);
      tokens.extend(tokenize_to(part, tokens.room(tokens_room(part.size())), &d));
      if (d.count != 0 && whole.count == 0) whole.first_offset = from + d.first_offset;
      whole.count += d.count;
      if (dropped.marks != nullptr)
        for (std::size_t k = 0; k < piece_marks.size(); ++k)
          if (piece_marks[k]) (*dropped.marks)[from + k] = true;
      from = to;
    };
    for (const Splice& s : block.splices) {
      piece(s.offset);
      tokens.append(s.tokens.data(), s.tokens.size());
    }
    piece(all.size());
    whole.marks = dropped.marks;
    dropped = whole;
  }

  // Editors put characters such as "\xCF\x80" where the text form has escapes; each byte of one
  // is read as a calculator character of its own, which is seldom what was meant.
  void report_utf8(const std::vector<bool>& dropped) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (const Utf8Char& c : block.utf8) {
      std::string became;
      for (std::size_t k = 0; k < c.length; ++k) {
        const std::size_t at = c.offset + k;
        const std::uint8_t b = text[at];
        became += k == 0 ? "" : ", ";
        became += HEX[b >> 4];
        became += HEX[b & 0xF];
        became += at < dropped.size() && dropped[at] ? " left out" : " as " + written_form(b);
      }
      DiagnosticRecord d = record(
          c.count > 1 ? DiagnosticCode::Utf8CharacterRepeated : DiagnosticCode::Utf8Character,
          c.line);
      d.subject = program_text().substr(c.offset, c.length);
      d.code_point = c.code_point;
      d.detail = std::move(became);
      d.count = c.count;
      diagnostics.report(d);
    }
    if (block.utf8_unlisted != 0) {
      DiagnosticRecord d = record(DiagnosticCode::Utf8Unlisted, block.first_line);
      d.count = block.utf8_unlisted;
      diagnostics.report(d);
    }
  }

  void refuse_target(DiagnosticCode why, std::string_view value, std::int64_t line) {
    out.target.clear();
    DiagnosticRecord d = record(why, line);
    d.subject = value;
    d.detail = default_image_name(source);
    diagnostics.report(d);
  }

  void set_target(std::string_view value, std::int64_t line) {
    if (const std::optional<DiagnosticCode> why = refused_target_name(value)) {
      refuse_target(*why, value, line);
      return;
    }
    out.target.assign(value);
    out.target_line = line;
  }

  // Expands a "\NAME=" or "\COMMENT=" value into at most capacity bytes, reporting what is
  // cut or stopped. Look-alikes are read as calculator characters in a name, which holds
  // calculator text; a comment holds whatever bytes its author gave it, so an image's comment
  // in UTF-8 reads back as the bytes it was written from.
  std::string expand_value(std::string_view value, std::size_t capacity, std::string_view what,
                           std::int64_t line, bool look_alikes,
                           std::vector<bool>* by_code = nullptr) {
    std::string result;
    std::string decoded;
    const std::string_view escaped = look_alikes ? with_calc_chars(value, decoded) : value;
    std::vector<bool> unused;
    const ExpandResult r =
        expand_escapes(escaped, result, capacity, by_code != nullptr ? *by_code : unused);
    if (r.unknown) {
      DiagnosticRecord d = record(DiagnosticCode::UnknownEscapeInValue, line);
      d.detail = r.unknown_name;
      d.subject = what;
      diagnostics.report(d);
    }
    if (r.cut) {
      DiagnosticRecord d = record(DiagnosticCode::ValueCut, line);
      d.subject = what;
      d.limit = capacity;
      diagnostics.report(d);
    }
    return result;
  }

  void set_comment(std::string_view value, std::int64_t line) {
    const std::string comment = expand_value(value, IMAGE_COMMENT_SIZE, "comment", line, false);
    out.image.comment.fill(0);
    std::copy_n(comment.begin(), std::min(comment.size(), IMAGE_COMMENT_SIZE),
                out.image.comment.begin());
  }

  void set_name(std::string_view value, std::int64_t line) {
    out.name_written.assign(value);
    std::vector<bool> by_code;
    const std::string name = expand_value(value, IMAGE_NAME_SIZE, "name", line, true, &by_code);
    out.image.name = image_name_field(name);
    // Bytes given by code marks are stored as they stand, a zero among them; the text around
    // them as a name's text is.
    if (std::ranges::find(by_code, true) != by_code.end()) {
      out.image.name.fill(0);
      for (std::size_t i = 0; i < name.size() && i < IMAGE_NAME_SIZE; ++i)
        out.image.name[i] = by_code[i] ? static_cast<std::uint8_t>(name[i])
                                       : image_name_field(name.substr(i, 1))[0];
    }
    // The whole value is checked, not only what fits, so a name cut to fit is judged as written.
    // What code marks give was chosen byte by byte and is not looked at.
    std::string whole;
    std::string decoded;
    expand_escapes(with_calc_chars(value, decoded), whole, value.size() * 4 + 16, by_code);
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const auto c = static_cast<std::uint8_t>(whole[i]);
      if (by_code[i] || name_character(c, i == 0)) continue;
      DiagnosticRecord d = record(DiagnosticCode::NameCharacter, line);
      d.count = i + 1;
      d.subject = written_form(c);
      diagnostics.report(d);
      return;
    }
  }

  void begin_header(std::string_view head, std::string_view prefix, std::int64_t line) {
    kind = LineKind::Header;
    header_prefix = prefix;
    header_line = line;
    header_cut = false;
    header.assign(head.substr(prefix.size()));
  }

  void end_header() {
    if (header_cut && header_prefix != TEXT_FILE_PREFIX) drop_cut_piece(header);
    const std::string_view value = header;
    if (header_prefix == TEXT_NAME_PREFIX) {
      set_name(value, header_line);
    } else if (header_prefix == TEXT_COMMENT_PREFIX) {
      set_comment(value, header_line);
    } else if (!header_cut) {
      set_target(value, header_line);
    } else {
      // No file name is that long: the value is not followed rather than followed cut.
      out.target.clear();
      DiagnosticRecord d = record(DiagnosticCode::TargetTooLong, header_line);
      d.limit = HEADER_VALUE_MAX;
      d.detail = default_image_name(source);
      diagnostics.report(d);
    }
    header.clear();
    header.shrink_to_fit();
  }

  void mark_line_start(std::int64_t line) {
    if (block.too_long) return;
    const std::size_t offset = text.size();
    // Lines that add no text would only grow the list: the last of them names the offset.
    if (!block.starts.empty() && block.starts.back().offset == offset)
      block.starts.back().line = line;
    else
      block.starts.push_back({offset, line});
  }

  void give_up_text() {
    block.too_long = true;
    text.release();
    block.starts.clear();
    block.starts.shrink_to_fit();
    block.splices.clear();
    block.splices.shrink_to_fit();
  }

  void append_text(std::string_view bytes) {
    if (block.too_long) return;
    if (bytes.size() > BLOCK_TEXT_MAX - text.size() - block.spliced_bytes) return give_up_text();
    text.append(bytes.data(), bytes.size());
  }

  // Text that does not stand as such in the line (an escape's, a line end): no UTF-8
  // character runs into it or out of it.
  void append_calculator_text(std::string_view bytes) {
    append_text(bytes);
    block.utf8_scanned = text.size();
    block.plain_begin = text.size();
  }

  void append_escape_text(const CalcTextWord& t) {
    if (block.too_long) return;
    if (t.length > BLOCK_TEXT_MAX - text.size() - block.spliced_bytes) return give_up_text();
    std::memcpy(text.room(sizeof t.word), &t.word, sizeof t.word);
    text.extend(t.length);
    block.utf8_scanned = text.size();
    block.plain_begin = text.size();
  }

  // Text as it stands in the line: UTF-8 characters in it are looked for, also where a piece
  // of the line ended inside one. The bytes past it up to readable may be read, not used.
  void append_plain(std::string_view bytes, std::size_t readable) {
    if (block.too_long) return;
    if (bytes.size() > BLOCK_TEXT_MAX - text.size() - block.spliced_bytes) return give_up_text();
    const std::size_t had = text.size();
    // Most text is ASCII, in which no character begins or ends.
    if (text.append_text(bytes.data(), bytes.size(), readable) && block.utf8_scanned == had) {
      block.utf8_scanned = text.size();
      return;
    }
    std::string_view all = program_text();
    std::size_t at = block.utf8_scanned;
    while (at < all.size()) {
      // Most text is ASCII: eight bytes without a high bit begin no character.
      if (at + 8 <= all.size()) {
        std::uint64_t word;
        std::memcpy(&word, all.data() + at, 8);
        if ((word & 0x8080808080808080ull) == 0) {
          at += 8;
          continue;
        }
      }
      if (static_cast<std::uint8_t>(all[at]) < 0xC2) {
        ++at;
        continue;
      }
      std::uint32_t cp = 0;
      const int length = utf8_sequence(all.substr(at), &cp);
      if (length < 0) break;  // the rest may come with the next piece
      if (length == 0) {
        ++at;
        continue;
      }
      // A look-alike stands for its calculator character. The two means are a letter and a
      // combining mark, so their look-alike begins one byte before the mark, which may have
      // come in an earlier piece of the line.
      const bool after_letter =
          at > block.plain_begin && (all[at - 1] == 'x' || all[at - 1] == 'y');
      const std::size_t begin = after_letter && unicode_at(all.substr(at - 1)) ? at - 1 : at;
      if (const UnicodeChar* u = unicode_at(all.substr(begin))) {
        text[begin] = u->calc;
        text.erase(begin + 1, u->utf8.size() - 1);
        all = program_text();
        at = begin + 1;
        continue;
      }
      found_utf8(cp, at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    }
    block.utf8_scanned = at;
  }

  void found_utf8(std::uint32_t cp, std::size_t offset, std::size_t length) {
    for (Utf8Char& c : block.utf8)
      if (c.code_point == cp) {
        ++c.count;
        return;
      }
    if (block.utf8.size() == UTF8_REPORTED_MAX) {
      ++block.utf8_unlisted;
      return;
    }
    block.utf8.push_back({cp, offset, length, program.line, 1});
  }

  void splice(std::string bytes) {
    if (block.too_long) return;
    // A code mark's bytes count against the block's room as its text does.
    if (bytes.size() > BLOCK_TEXT_MAX - text.size() - block.spliced_bytes) return give_up_text();
    block.spliced_bytes += bytes.size();
    block.splices.push_back({text.size(), std::move(bytes)});
  }

  void end_name(std::string_view name) {
    program.in_name = false;
    if (name.empty()) {  // two backslashes
      append_calculator_text("\\");
    } else if (name == CONTINUATION_NAME) {
      program.continued = true;
    } else if (name == BREAK_NAME) {
      splice({});
    } else if (std::string bytes; name[0] == CODE_MARK && code_mark_bytes(name, bytes)) {
      splice(std::move(bytes));
    } else {
      const int index = find_escape_by_name(name);
      if (index >= 0) {
        append_escape_text(CALC_TEXT_WORDS[static_cast<std::size_t>(index)]);
      } else {
        DiagnosticRecord d = record(DiagnosticCode::EscapeNotFound, program.line);
        d.subject = name;
        diagnostics.report(d);
      }
    }
    block.utf8_scanned = text.size();
    block.plain_begin = text.size();
  }

  // Turns the next bytes of a program text line into calculator text. A name that ends in the
  // same bytes is looked up where it stands; only one left open at their end is kept.
  void program_bytes(std::string_view bytes) {
    std::size_t i = 0;
    if (program.in_name) {
      const std::size_t close = next_backslash(bytes, 0);
      program.name.append(bytes.substr(0, std::min(close, BLOCK_TEXT_MAX - program.name.size())));
      if (close == bytes.size()) return;
      end_name(program.name);
      program.name.clear();
      i = close + 1;
    }
    while (i < bytes.size()) {
      const std::size_t backslash = next_backslash(bytes, i);
      if (backslash != i) {
        // Text up to the next backslash: copied as one piece, with a step for each byte.
        append_plain(bytes.substr(i, backslash - i), bytes.size() - i);
        diagnostics.add(backslash - i);
        if (backslash == bytes.size()) return;
      }
      diagnostics.add(1);
      const std::size_t close = next_backslash(bytes, backslash + 1);
      const std::string_view name =
          bytes.substr(backslash + 1, std::min(close - backslash - 1, BLOCK_TEXT_MAX));
      if (close == bytes.size()) {
        program.in_name = true;
        program.name.assign(name);
        return;
      }
      end_name(name);
      i = close + 1;
    }
  }

  void end_program_line() {
    if (program.in_name) {  // no closing backslash: a backslash as it stands, then its text
      append_calculator_text("\\");
      append_plain(program.name, program.name.size());
      diagnostics.add(program.name.size());
    }
    if (!program.continued) append_calculator_text("\r");
    program.reset(0);
  }
};

DocumentReader::DocumentReader(DocumentSource source, DiagnosticSink& diagnostics,
                               Progress& progress, BlockHandler on_block, std::int64_t first_line)
    : state_(std::make_unique<State>(std::move(source), diagnostics, progress, std::move(on_block),
                                     first_line, nullptr)) {}

DocumentReader::DocumentReader(DocumentSource source, DiagnosticSink& diagnostics,
                               BlockLinesSink& blocks)
    : no_progress_(std::make_unique<NoProgress>()),
      state_(std::make_unique<State>(std::move(source), diagnostics, *no_progress_, BlockHandler(),
                                     1, &blocks)) {}

DocumentReader::~DocumentReader() = default;

void DocumentReader::feed(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  // A block's text is seldom longer than its lines: room for that much at the first bytes
  // spares the text its growing, where a reader is fed one block whole.
  if (s.lines_out == nullptr) s.text.room(std::min(bytes.size(), BLOCK_TEXT_MAX));
  while (!bytes.empty() && !s.splitter.ended())
    bytes = bytes.subspan(s.raw_inside ? s.raw_lines(bytes) : s.splitter.feed(bytes, s));
}

bool DocumentReader::ended() const { return state_->splitter.ended(); }

bool DocumentReader::incomplete() const { return state_->incomplete; }

void DocumentReader::abandon() { state_->diagnostics.flush(); }

void DocumentReader::finish() {
  State& s = *state_;
  // A last line without its end that is a stop line ends its block as the splitter's would.
  if (s.raw_inside && s.raw_stop) s.end_raw_block();
  s.raw_inside = false;
  s.splitter.finish(s);
  if (!s.any_block) s.say(DiagnosticCode::NoBlock, 0);
  // A last block without a stop marker: the caller writes it under the default name.
  if (s.lines_out != nullptr && s.inside) s.lines_out->block_end(false);
  if (s.block.open) s.hand_over(false);
  s.diagnostics.flush();
}

void DocumentReader::fail(std::string_view reason) {
  State& s = *state_;
  DiagnosticRecord d =
      s.record(s.inside ? DiagnosticCode::ReadFailedInBlock : DiagnosticCode::ReadFailed,
               s.splitter.lines());
  d.detail = reason;
  if (s.inside) s.reset_block();
  if (s.inside && s.lines_out != nullptr) s.lines_out->block_dropped();
  s.raw_inside = false;
  s.raw_line_done();
  s.diagnostics.report(d);
  s.inside = false;
}

}  // namespace motravex
