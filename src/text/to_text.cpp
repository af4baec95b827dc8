#include "text/to_text.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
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

// One step of the program walk at the start of rest: appends its escaped form to the line
// being built and returns the number of calculator bytes it consumed.
std::size_t append_program_item(Workspace& ws, std::string_view rest) {
  const char c = rest[0];
  if (c == '\\') {
    ws.line_buf += "\\\\";
    ws.column += 2;
    return 1;
  }
  const int index = find_escape(ws, rest);
  if (index >= 0) {
    const EscapeEntry& e = escape_table[static_cast<std::size_t>(index)];
    ws.line_buf += '\\';
    ws.line_buf += e.name;
    ws.line_buf += '\\';
    ws.column += e.name.size() + 2;
    return e.calc_text.size();
  }
  ws.line_buf += c;
  ws.column += 1;
  return 1;
}

// Where a step is not stored as it stands: a line end, a backslash, a byte with a one-byte
// escape, or the first two bytes of a longer escape. Most of a program is plain text for which
// find_escape would find nothing, and this lets the walk copy such text in runs, testing one
// bit per byte: the byte's own stop, or that of the byte with the one after it.
struct EscapeStarts {
  std::bitset<256> alone;       // by the last byte of the program
  std::bitset<256 * 256> pair;  // by a byte and the one after it
};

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
    return s;
  }();
  return starts;
}

// True when text[pos] is one step that is stored as it stands: no line end, no backslash, and
// no escape can begin there.
bool plain_at(const EscapeStarts& starts, std::string_view text, std::size_t pos) {
  const auto b = static_cast<std::uint8_t>(text[pos]);
  if (pos + 1 == text.size()) return !starts.alone[b];
  return !starts.pair[static_cast<std::size_t>(b) << 8 | static_cast<std::uint8_t>(text[pos + 1])];
}

void append_program_lines(Workspace& ws) {
  const std::string_view text(reinterpret_cast<const char*>(ws.out_buf.data()),
                              std::min(ws.out_len, ws.out_buf.size()));
  const EscapeStarts& starts = escape_starts();
  begin_line(ws, "");
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (ws.column < TEXT_WRAP_COLUMN && plain_at(starts, text, pos)) {
      // A run of plain steps up to the wrap column: the same bytes and spins as one by one.
      const std::size_t limit = std::min(text.size(), pos + (TEXT_WRAP_COLUMN - ws.column));
      std::size_t end = pos + 1;
      while (end < limit && plain_at(starts, text, end)) ++end;
      ws.line_buf.append(text.substr(pos, end - pos));
      ws.column += end - pos;
      spin_steps(ws, end - pos);
      pos = end;
      continue;
    }
    spin(ws);
    const bool line_end = text[pos] == '\r';
    // A line that is full exactly at its 0x0D is not continued: the mark would join it with
    // the next program line when the text image is read back.
    if (ws.column >= TEXT_WRAP_COLUMN && !line_end) {
      ws.line_buf += CONTINUATION_MARK;
      append_line(ws, ws.line_buf);
      begin_line(ws, "");
    }
    if (line_end) {
      append_line(ws, ws.line_buf);
      begin_line(ws, "");
      ++pos;
    } else {
      pos += append_program_item(ws, text.substr(pos));
    }
  }
  if (ws.column != 0) append_line(ws, ws.line_buf);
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

WriteStatus write_text_image(Workspace& ws, const std::string& path) {
  if (ws.line_list == nullptr) return WriteStatus::Skipped;

  std::size_t size = 0;
  for (const LineNode* n = ws.line_list; n != nullptr; n = n->next)
    if (n->has_text) size += n->text.size() + TEXT_LINE_END.size();
  std::string bytes;
  bytes.reserve(size);
  for (const LineNode* n = ws.line_list; n != nullptr; n = n->next) {
    if (!n->has_text) continue;  // a node without text writes nothing, not even a line end
    bytes += n->text;
    bytes += TEXT_LINE_END;
  }

  std::string err;
  const std::unique_ptr<platform::OutputFile> out = ws.files->create(path, &err);
  if (out == nullptr) {
    report(ws, path, "cannot be created: " + err);
    return WriteStatus::CannotCreate;
  }
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size());
  if (!out->write(all, &err) || !out->commit(&err)) {
    // The output object removes its temporary file: an older file of this name stays whole.
    report(ws, path, "cannot be written: " + err);
    ws.run_incomplete = true;
    return WriteStatus::Failed;
  }
  return WriteStatus::Written;
}

}  // namespace motravex
