#include "text/from_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "image/image_file.h"
#include "image/tokenize.h"
#include "platform/files.h"
#include "text/line_reader.h"
#include "text/unicode_text.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"
#include "vocab/unicode_chars.h"

namespace motravex {

namespace {

inline constexpr std::string_view NAME_PREFIX = "\\NAME=";
inline constexpr std::string_view FILE_PREFIX = "\\FILE=";
inline constexpr std::string_view COMMENT_PREFIX = "\\COMMENT=";
inline constexpr std::string_view CONTINUATION_NAME = "#";
inline constexpr std::size_t SIGNATURE_WRITTEN = 10;  // its 11th byte is the header's zero

// Every token stands for at most MATCH_WINDOW bytes of text, so a block with more text than
// this needs more token bytes than an image holds, whatever its text: it is no longer kept.
inline constexpr std::size_t BLOCK_TEXT_MAX = IMAGE_MAX_TOKENS * MATCH_WINDOW;
// The most of one line held at a time while a document is read.
inline constexpr std::size_t LINE_PIECE = 64 * 1024;
// The most of a header line's value that is kept. Far more than any field or file name takes,
// so a value too long for its use is still reported as such, under its whole name.
inline constexpr std::size_t HEADER_VALUE_MAX = 4 * 1024 * 1024;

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

// The state of the block being walked; reset at its stop marker.
struct Block {
  bool open = false;
  std::int64_t first_line = 0;  // counted from 1
  std::vector<LineStart> starts;
  bool too_long = false;          // its text passed BLOCK_TEXT_MAX and is no longer kept
  std::vector<Utf8Char> utf8;     // in the order of their first occurrence
  std::size_t utf8_unlisted = 0;  // occurrences of characters past the first UTF8_REPORTED_MAX
  std::size_t utf8_scanned = 0;   // data_area up to here holds no character still to be found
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

std::string hex_code_point(std::uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// What is known of the line being read while its bytes come in.
enum class LineKind { Ignored, Program, Header };

// A program text line while its bytes come in: where an escape name stands open.
struct ProgramLine {
  std::int64_t line = 0;  // counted from 1
  bool continued = false;
  bool in_name = false;  // after an opening backslash
  std::string name;      // the name so far, at most BLOCK_TEXT_MAX bytes of it
};

std::string default_target(const Workspace& ws) { return ws.base_name + ".47P"; }

void reset_header(Workspace& ws) {
  ws.image_header.fill(0);
  std::copy_n(image_signature, SIGNATURE_WRITTEN, ws.image_header.begin());
}

void reset_block(Workspace& ws, Block& block) {
  ws.target_file.clear();
  ws.prog_name.clear();
  reset_header(ws);
  ws.out_len = 0;
  ws.data_area.clear();
  block = Block{};
}

std::string_view program_text(const Workspace& ws) {
  return {reinterpret_cast<const char*>(ws.data_area.data()), ws.data_area.size()};
}

std::int64_t line_of_offset(const Block& block, std::size_t offset) {
  const auto after =
      std::upper_bound(block.starts.begin(), block.starts.end(), offset,
                       [](std::size_t o, const LineStart& s) { return o < s.offset; });
  return after == block.starts.begin() ? block.first_line : std::prev(after)->line;
}

// A calculator character as the text form writes it, for a message.
std::string written_form(std::uint8_t c) {
  if (c == '\\') return "\\\\";
  if (c == ' ') return "a blank";
  if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  for (const EscapeEntry& e : escape_table)
    if (e.calc_text.size() == 1 && static_cast<std::uint8_t>(e.calc_text[0]) == c)
      return "\\" + std::string(e.name) + "\\";
  constexpr char HEX[] = "0123456789ABCDEF";
  return std::string("byte ") + HEX[c >> 4] + HEX[c & 0xF];
}

// Editors put characters such as "\xCF\x80" where the text form has escapes; each byte of one is
// read as a calculator character of its own, which is seldom what was meant.
void report_utf8(Workspace& ws, const Block& block, const std::vector<bool>& dropped) {
  for (const Utf8Char& c : block.utf8) {
    std::string became;
    for (std::size_t k = 0; k < c.length; ++k) {
      const std::size_t at = c.offset + k;
      constexpr char HEX[] = "0123456789ABCDEF";
      const std::uint8_t b = ws.data_area[at];
      became += k == 0 ? "" : ", ";
      became += HEX[b >> 4];
      became += HEX[b & 0xF];
      became += at < dropped.size() && dropped[at] ? " left out" : " as " + written_form(b);
    }
    std::string what = "the UTF-8 character \"" +
                       std::string(program_text(ws).substr(c.offset, c.length)) + "\" (" +
                       hex_code_point(c.code_point) +
                       ") is not read as itself: its bytes became: " + became;
    if (c.count > 1) what += "; " + std::to_string(c.count) + " times in the block, first here";
    report_line(ws, ws.cur_file_name, c.line, what);
  }
  if (block.utf8_unlisted != 0)
    report_line(ws, ws.cur_file_name, block.first_line,
                "the block holds " + std::to_string(block.utf8_unlisted) +
                    " more UTF-8 character(s) of other kinds, not listed");
}

// Tokenizes the block's text into out_buf. Returns the token count, or 0 when the block
// yields no image (each reason reported).
std::size_t tokenize_block(Workspace& ws, const Block& block) {
  if (block.too_long) {
    report_line(ws, ws.cur_file_name, block.first_line,
                "the block's program text passes the " + std::to_string(BLOCK_TEXT_MAX) +
                    " bytes that the tokens of an image can stand for; no image is written");
    ws.run_incomplete = true;
    return 0;
  }
  if (ws.data_area.empty()) {
    report_line(ws, ws.cur_file_name, block.first_line,
                "the block holds no program text; no image is written");
    return 0;
  }
  DroppedBytes dropped;
  std::vector<bool> marks;
  if (!block.utf8.empty()) dropped.marks = &marks;
  const std::size_t count = tokenize(ws, program_text(ws), ws.out_buf, &dropped);
  if (dropped.count != 0)
    report_line(ws, ws.cur_file_name, line_of_offset(block, dropped.first_offset),
                std::to_string(dropped.count) +
                    " character(s) match no token and are left out of the program; "
                    "the first is on this line");
  report_utf8(ws, block, marks);
  if (count > IMAGE_MAX_TOKENS) {
    report_line(ws, ws.cur_file_name, block.first_line,
                "the block's program needs " + std::to_string(count) +
                    " token bytes, more than the " + std::to_string(IMAGE_MAX_TOKENS) +
                    " an image holds; no image is written");
    ws.run_incomplete = true;
    return 0;
  }
  if (count == 0)
    report_line(ws, ws.cur_file_name, block.first_line,
                "the block's program holds no token; no image is written");
  return count;
}

FileId input_id(Workspace& ws) {
  return ws.input_id.known() ? ws.input_id : file_id(ws.files->stat(ws.cur_file_name));
}

bool begins_as_image(const platform::FileHead& head) {
  return head.size >= IMAGE_SIGNATURE_CHECKED &&
         std::equal(head.bytes, head.bytes + IMAGE_SIGNATURE_CHECKED, image_signature);
}

// Why a "\FILE=" target may not be written now, or empty when it may. Looked at as the block
// is written, since an earlier block of the run may have made the file. The name comes from
// the document: it must not lead the write through a link in its directories, replace the
// document, or turn some other file into an image (an empty file is taken as a placeholder).
std::string refused_on_disk(Workspace& ws, const std::string& target) {
  for (std::size_t slash = target.find('/'); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    // A prefix ending in "/" would follow a link, so each directory is looked at bare.
    if (slash == 0 || target[slash - 1] == '/') continue;
    if (ws.files->stat_no_follow(target.substr(0, slash)).type == platform::FileType::Link)
      return "a name that leads through a symbolic link";
  }
  const platform::FileHead head = ws.files->read_head(target, IMAGE_SIGNATURE_CHECKED);
  if (head.info.type == platform::FileType::Missing) return {};
  if (file_id(head.info) == input_id(ws)) return "it names the input document";
  // Anything but a regular file is left to the write, which says why it cannot replace it.
  if (head.info.type != platform::FileType::Regular) return {};
  if (!head.error.empty()) return "it cannot be read to tell what it holds: " + head.error;
  if (head.size != 0 && !begins_as_image(head))
    return "it names a file that is not a program image";
  return {};
}

void write_block(Workspace& ws, Block& block) {
  ws.out_len = tokenize_block(ws, block);
  if (ws.out_len != 0) {
    if (!ws.target_file.empty()) {
      const std::string reason = refused_on_disk(ws, ws.target_file);
      if (!reason.empty()) {
        report_line(ws, ws.cur_file_name, ws.target_line,
                    "\\FILE=" + ws.target_file + " is not followed (" + reason +
                        "); the image is written as " + default_target(ws));
        ws.target_file.clear();
      }
    }
    if (ws.target_file.empty()) ws.target_file = default_target(ws);
    write_block_image(ws, ws.cur_file_name, block.first_line, ws.target_file);
  }
  reset_block(ws, block);
}

// Why a "\FILE=" value is not followed, or empty when it may be: the value comes from the
// document, so it must not reach outside the current directory. What the name refers to on
// disk is looked at when the block is written.
std::string refused_target(std::string_view value) {
  if (value.empty()) return {};
  if (value[0] == '/' || value[0] == '\\') return "an absolute name";
  if (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])))
    return "a name with a drive";
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = value.find_first_of("/\\", begin);
    if (value.substr(begin, end - begin) == "..") return "a name with a \"..\" component";
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return {};
}

void set_target(Workspace& ws, std::string_view value, std::int64_t line) {
  const std::string reason = refused_target(value);
  if (reason.empty()) {
    ws.target_file.assign(value);
    ws.target_line = line;
    return;
  }
  ws.target_file.clear();
  report_line(ws, ws.cur_file_name, line,
              "\\FILE=" + std::string(value) + " is not followed (" + reason +
                  "); the image is written as " + default_target(ws));
}

// Expands a "\NAME=" or "\COMMENT=" value into at most capacity bytes, reporting what is
// cut or stopped. Look-alikes are read as calculator characters in a name, which holds
// calculator text; a comment holds whatever bytes its author gave it, so an image's comment in
// UTF-8 reads back as the bytes it was written from.
std::string expand_value(Workspace& ws, std::string_view value, std::size_t capacity,
                         std::string_view what, std::int64_t line, bool look_alikes) {
  std::string result;
  std::string decoded;
  const ExpandResult r =
      expand_escapes(look_alikes ? with_calc_chars(value, decoded) : value, result, capacity);
  if (r.unknown)
    report_line(ws, ws.cur_file_name, line,
                "unknown escape '\\" + r.unknown_name + "\\' in the " + std::string(what) +
                    "; the rest of it is left out");
  if (r.cut)
    report_line(ws, ws.cur_file_name, line,
                "the " + std::string(what) + " is longer than the " + std::to_string(capacity) +
                    " bytes an image holds and is cut to fit");
  return result;
}

void set_comment(Workspace& ws, std::string_view value, std::int64_t line) {
  const std::string comment = expand_value(ws, value, IMAGE_COMMENT_SIZE, "comment", line, false);
  auto field = ws.image_header.begin() + IMAGE_COMMENT_OFFSET;
  std::fill_n(field, IMAGE_COMMENT_SIZE, std::uint8_t{0});
  std::copy_n(comment.begin(), std::min(comment.size(), IMAGE_COMMENT_SIZE), field);
}

inline constexpr std::uint8_t THETA = 0xBE;

// Characters a program name can hold: letters and theta, and digits after the first.
bool name_character(std::uint8_t c, bool first) {
  return (c >= 'A' && c <= 'Z') || c == THETA || (!first && c >= '0' && c <= '9');
}

void set_name(Workspace& ws, std::string_view value, std::int64_t line) {
  ws.prog_name = expand_value(ws, value, IMAGE_NAME_SIZE, "name", line, true);
  // The whole value is checked, not only what fits, so a name cut to fit is judged as written.
  std::string whole;
  std::string decoded;
  expand_escapes(with_calc_chars(value, decoded), whole, value.size() * 4 + 16);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(whole[i]);
    if (name_character(c, i == 0)) continue;
    report_line(ws, ws.cur_file_name, line,
                "character " + std::to_string(i + 1) + " of the name, " + written_form(c) +
                    ", is not one a program name can hold (A to Z and \\@\\ (theta), then digits "
                    "too); the name is stored as given");
    return;
  }
}

// The block walk: lines come in one at a time, a line's bytes in pieces, and a block is
// written at its stop line. It holds one block's calculator text, capped, and none of a line
// but an open escape name.
class Walk {
 public:
  explicit Walk(Workspace& ws) : ws_(ws) {
    reset_header(ws);
    ws.escape_by_calc = 0;
    ws.data_area.clear();
    ws.out_len = 0;
  }

  // A line whose first bytes are head.
  void begin_line(std::string_view head, std::int64_t line) {
    kind_ = LineKind::Ignored;
    if (!block_.open) {
      block_.open = true;
      block_.first_line = line;
    }
    if (head.starts_with(START_MARKER)) {
      ws_.target_file.clear();
    } else if (head.starts_with(STOP_MARKER)) {
      write_block(ws_, block_);
    } else if (head.starts_with(NAME_PREFIX)) {
      begin_header(head, NAME_PREFIX, line);
    } else if (head.starts_with(FILE_PREFIX)) {
      begin_header(head, FILE_PREFIX, line);
    } else if (head.starts_with(COMMENT_PREFIX)) {
      begin_header(head, COMMENT_PREFIX, line);
    } else {
      kind_ = LineKind::Program;
      program_ = ProgramLine{};
      program_.line = line;
      mark_line_start(line);
      program_bytes(head);
    }
  }

  // The line's next bytes.
  void more(std::string_view piece) {
    if (kind_ == LineKind::Program) {
      program_bytes(piece);
    } else if (kind_ == LineKind::Header) {
      if (piece.size() <= HEADER_VALUE_MAX - header_.size()) {
        header_.append(piece);
      } else {
        header_cut_ = true;
        header_.append(piece.substr(0, HEADER_VALUE_MAX - header_.size()));
      }
    }
  }

  void end_line() {
    if (kind_ == LineKind::Header) end_header();
    if (kind_ == LineKind::Program) end_program_line();
    kind_ = LineKind::Ignored;
  }

  // A whole line, as the line list holds it.
  void line(std::string_view text, std::int64_t line) {
    begin_line(text, line);
    end_line();
  }

  // The end of the document: the token count of a block left open, or 0.
  std::size_t finish() {
    if (!block_.open) return 0;
    // A last block without a stop marker: the driver writes it under the default name.
    ws_.block_line = block_.first_line;
    ws_.out_len = tokenize_block(ws_, block_);
    return ws_.out_len;
  }

  // A block whose lines cannot all be read is left out.
  void drop_open_block() { reset_block(ws_, block_); }

 private:
  void begin_header(std::string_view head, std::string_view prefix, std::int64_t line) {
    kind_ = LineKind::Header;
    header_prefix_ = prefix;
    header_line_ = line;
    header_cut_ = false;
    header_.assign(head.substr(prefix.size()));
  }

  void end_header() {
    const std::string_view value = header_;
    if (header_prefix_ == NAME_PREFIX) {
      set_name(ws_, value, header_line_);
    } else if (header_prefix_ == COMMENT_PREFIX) {
      set_comment(ws_, value, header_line_);
    } else if (!header_cut_) {
      set_target(ws_, value, header_line_);
    } else {
      // No file name is that long: the value is not followed rather than followed cut.
      ws_.target_file.clear();
      report_line(ws_, ws_.cur_file_name, header_line_,
                  "the \\FILE= value is longer than " + std::to_string(HEADER_VALUE_MAX) +
                      " bytes and is not followed; the image is written as " + default_target(ws_));
    }
    header_.clear();
    header_.shrink_to_fit();
  }

  void mark_line_start(std::int64_t line) {
    if (block_.too_long) return;
    const std::size_t offset = ws_.data_area.size();
    // Lines that add no text would only grow the list: the last of them names the offset.
    if (!block_.starts.empty() && block_.starts.back().offset == offset)
      block_.starts.back().line = line;
    else
      block_.starts.push_back({offset, line});
  }

  void append_text(std::string_view text) {
    if (block_.too_long) return;
    if (text.size() > BLOCK_TEXT_MAX - ws_.data_area.size()) {
      block_.too_long = true;
      ws_.data_area.clear();
      ws_.data_area.shrink_to_fit();
      block_.starts.clear();
      block_.starts.shrink_to_fit();
      return;
    }
    ws_.data_area.insert(ws_.data_area.end(), text.begin(), text.end());
  }

  // Text that does not stand as such in the line (an escape's, a line end): no UTF-8
  // character runs into it or out of it.
  void append_calculator_text(std::string_view text) {
    append_text(text);
    block_.utf8_scanned = ws_.data_area.size();
  }

  // Text as it stands in the line: UTF-8 characters in it are looked for, also where a piece
  // of the line ended inside one.
  void append_plain(std::string_view text) {
    append_text(text);
    if (block_.too_long) return;
    std::string_view all = program_text(ws_);
    const std::size_t scan_from = block_.utf8_scanned;
    std::size_t at = scan_from;
    while (at < all.size()) {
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
      // combining mark, so their look-alike begins one byte before the mark.
      const bool after_letter = at > scan_from && (all[at - 1] == 'x' || all[at - 1] == 'y');
      const std::size_t begin = after_letter && unicode_at(all.substr(at - 1)) ? at - 1 : at;
      if (const UnicodeChar* u = unicode_at(all.substr(begin))) {
        ws_.data_area[begin] = u->calc;
        const auto first = ws_.data_area.begin() + static_cast<std::ptrdiff_t>(begin);
        ws_.data_area.erase(first + 1, first + static_cast<std::ptrdiff_t>(u->utf8.size()));
        all = program_text(ws_);
        at = begin + 1;
        continue;
      }
      found_utf8(cp, at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    }
    block_.utf8_scanned = at;
  }

  void found_utf8(std::uint32_t cp, std::size_t offset, std::size_t length) {
    for (Utf8Char& c : block_.utf8)
      if (c.code_point == cp) {
        ++c.count;
        return;
      }
    if (block_.utf8.size() == UTF8_REPORTED_MAX) {
      ++block_.utf8_unlisted;
      return;
    }
    block_.utf8.push_back({cp, offset, length, program_.line, 1});
  }

  void end_name() {
    program_.in_name = false;
    const std::string_view name = program_.name;
    if (name.empty()) {  // two backslashes
      append_calculator_text("\\");
    } else if (name == CONTINUATION_NAME) {
      program_.continued = true;
    } else {
      const int index = find_escape(ws_, name);
      if (index >= 0)
        append_calculator_text(escape_table[static_cast<std::size_t>(index)].calc_text);
      else
        print_escape_not_found(ws_, program_.line, name);
    }
    program_.name.clear();
    block_.utf8_scanned = ws_.data_area.size();
  }

  // Turns the next bytes of a program text line into calculator text.
  void program_bytes(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t backslash = std::min(text.find('\\', i), text.size());
      if (program_.in_name) {
        const std::string_view part = text.substr(i, backslash - i);
        program_.name.append(part.substr(0, BLOCK_TEXT_MAX - program_.name.size()));
        if (backslash == text.size()) return;
        i = backslash + 1;
        end_name();
        continue;
      }
      if (backslash != i) {
        // Text up to the next backslash: copied as one piece, with a spin for each byte.
        append_plain(text.substr(i, backslash - i));
        spin_steps(ws_, backslash - i);
        i = backslash;
        continue;
      }
      spin(ws_);
      program_.in_name = true;
      ++i;
    }
  }

  void end_program_line() {
    if (program_.in_name) {  // no closing backslash: a backslash as it stands, then its text
      append_calculator_text("\\");
      append_plain(program_.name);
      spin_steps(ws_, program_.name.size());
    }
    if (!program_.continued) append_calculator_text("\r");
    program_ = ProgramLine{};
  }

  Workspace& ws_;
  Block block_;
  LineKind kind_ = LineKind::Ignored;
  ProgramLine program_;
  std::string header_;  // a header line's value while its line goes on
  std::string_view header_prefix_;
  std::int64_t header_line_ = 0;
  bool header_cut_ = false;
};

}  // namespace

WriteStatus write_block_image(Workspace& ws, const std::string& document, std::int64_t line,
                              const std::string& path) {
  WrittenFiles files;
  const WriteStatus status = write_image(ws, path, &files);  // reports its own failures
  if (status == WriteStatus::Written)
    note_output(ws, file_id(files.replaced), file_id(files.written), path, {document, line});
  return status;
}

std::size_t document_to_images(Workspace& ws) {
  Walk walk(ws);
  for (const LineNode* node = ws.line_list; node != nullptr; node = node->next)
    if (node->has_text) walk.line(node->text, node->line_number + 1);
  return walk.finish();
}

std::size_t convert_document(Workspace& ws, platform::InputFile& file) {
  Walk walk(ws);
  LineReader reader(file);
  bool inside = false;
  bool any_block = false;
  std::string& piece = ws.line_buf;
  LineReader::Result result = LineReader::Result::More;
  const auto read_failed = [&] {
    std::string what = "cannot be read: " + reader.error();
    if (inside) {
      walk.drop_open_block();
      what += "; the block being read is left out";
    }
    report_line(ws, ws.cur_file_name, ws.line_count, what);
    ws.run_incomplete = true;
    return std::size_t{0};
  };
  const auto warn_lead = [&](std::string_view marker, std::int64_t line) {
    if (marker_lead(piece, marker) == 0) return;
    report_line(ws, ws.cur_file_name, line,
                "this line would be a " + std::string(marker) +
                    " line but for the blanks or quote marks before it; it is not read as one");
  };
  do {
    result = reader.read_line(piece, LINE_PIECE);
    ++ws.line_count;
    if (result == LineReader::Result::Error) return read_failed();
    const std::int64_t line = ws.line_count;
    bool fed = false;
    if (!piece.empty()) {
      if (!inside) {
        if (piece.starts_with(START_MARKER)) {
          inside = any_block = fed = true;
        } else {
          warn_lead(START_MARKER, line);
        }
      } else {
        fed = true;
        if (piece.starts_with(STOP_MARKER))
          inside = false;
        else
          warn_lead(STOP_MARKER, line);
      }
    }
    if (fed) walk.begin_line(piece, line);
    while (result == LineReader::Result::Partial) {
      result = reader.read_line(piece, LINE_PIECE);
      if (result == LineReader::Result::Error) return read_failed();
      if (fed) walk.more(piece);
    }
    if (fed) walk.end_line();
  } while (result == LineReader::Result::More);
  if (!any_block)
    report(ws, ws.cur_file_name,
           "no line begins with \\START47\\, so the document holds no program block; "
           "nothing is written");
  return walk.finish();
}

}  // namespace motravex
