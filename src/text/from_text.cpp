#include "text/from_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "image/image_file.h"
#include "image/tokenize.h"
#include "platform/files.h"
#include "text/unicode_text.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"

namespace motravex {

namespace {

inline constexpr std::string_view START_MARKER = "\\START47\\";
inline constexpr std::string_view STOP_MARKER = "\\STOP47\\";
inline constexpr std::string_view NAME_PREFIX = "\\NAME=";
inline constexpr std::string_view FILE_PREFIX = "\\FILE=";
inline constexpr std::string_view COMMENT_PREFIX = "\\COMMENT=";
inline constexpr std::string_view CONTINUATION_NAME = "#";
inline constexpr std::size_t SIGNATURE_WRITTEN = 10;  // its 11th byte is the header's zero

// Where one program line's text begins in data_area, so a byte offset maps back to a line.
struct LineStart {
  std::size_t offset;
  std::int64_t line;  // counted from 1
};

// The state of the block being walked; reset at its stop marker.
struct Block {
  bool open = false;
  std::int64_t first_line = 0;  // counted from 1
  std::vector<LineStart> starts;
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
  const auto after = std::upper_bound(
      block.starts.begin(), block.starts.end(), offset,
      [](std::size_t o, const LineStart& s) { return o < s.offset; });
  return after == block.starts.begin() ? block.first_line : std::prev(after)->line;
}

// Tokenizes the block's text into out_buf. Returns the token count, or 0 when the block
// yields no image (each reason reported).
std::size_t tokenize_block(Workspace& ws, const Block& block) {
  if (ws.data_area.empty()) {
    report_line(ws, ws.cur_file_name, block.first_line,
                "the block holds no program text; no image is written");
    return 0;
  }
  DroppedBytes dropped;
  const std::size_t count = tokenize(ws, program_text(ws), ws.out_buf, &dropped);
  if (dropped.count != 0)
    report_line(ws, ws.cur_file_name, line_of_offset(block, dropped.first_offset),
                std::to_string(dropped.count) +
                    " character(s) match no token and are left out of the program; "
                    "the first is on this line");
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

void write_block(Workspace& ws, Block& block) {
  ws.out_len = tokenize_block(ws, block);
  if (ws.out_len != 0) {
    if (ws.target_file.empty()) ws.target_file = default_target(ws);
    write_image(ws, ws.target_file);  // reports its own failures; the walk goes on
  }
  reset_block(ws, block);
}

// Why a "\FILE=" value is not followed, or empty when it may be: the value comes from the
// document, so it must not reach outside the current directory or overwrite the document.
std::string refused_target(Workspace& ws, std::string_view value) {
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
  const platform::FileInfo target = ws.files->stat(std::string(value));
  if (target.type != platform::FileType::Missing) {
    const platform::FileInfo input = ws.files->stat(ws.cur_file_name);
    if (input.type != platform::FileType::Missing && input.device == target.device &&
        input.inode == target.inode)
      return "it names the input document";
  }
  return {};
}

void set_target(Workspace& ws, std::string_view value, std::int64_t line) {
  const std::string reason = refused_target(ws, value);
  if (reason.empty()) {
    ws.target_file.assign(value);
    return;
  }
  ws.target_file.clear();
  report_line(ws, ws.cur_file_name, line,
              "\\FILE=" + std::string(value) + " is not followed (" + reason +
                  "); the image is written as " + default_target(ws));
}

// Expands a "\NAME=" or "\COMMENT=" value into at most capacity bytes, reporting what is
// cut or stopped.
std::string expand_value(Workspace& ws, std::string_view value, std::size_t capacity,
                         std::string_view what, std::int64_t line) {
  std::string result;
  std::string decoded;
  const ExpandResult r = expand_escapes(with_calc_chars(value, decoded), result, capacity);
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
  const std::string comment = expand_value(ws, value, IMAGE_COMMENT_SIZE, "comment", line);
  auto field = ws.image_header.begin() + IMAGE_COMMENT_OFFSET;
  std::fill_n(field, IMAGE_COMMENT_SIZE, std::uint8_t{0});
  std::copy_n(comment.begin(), std::min(comment.size(), IMAGE_COMMENT_SIZE), field);
}

void append_text(Workspace& ws, std::string_view text) {
  ws.data_area.insert(ws.data_area.end(), text.begin(), text.end());
}

// Turns one program text line into calculator text at the end of data_area.
void append_program_line(Workspace& ws, Block& block, const LineNode& node) {
  std::string decoded;
  const std::string_view text = with_calc_chars(node.text, decoded);
  const std::int64_t line = node.line_number + 1;
  block.starts.push_back({ws.data_area.size(), line});
  bool continued = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      // Text up to the next backslash: copied as one piece, with a spin for each byte.
      const std::size_t end = std::min(text.find('\\', i), text.size());
      append_text(ws, text.substr(i, end - i));
      spin_steps(ws, end - i);
      i = end;
      continue;
    }
    spin(ws);
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      ws.data_area.push_back('\\');
      i += 2;
      continue;
    }
    const std::size_t close = text.find('\\', i + 1);
    if (close == std::string_view::npos) {  // no closing backslash: a backslash as it stands
      ws.data_area.push_back('\\');
      ++i;
      continue;
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    i = close + 1;
    if (name == CONTINUATION_NAME) {
      continued = true;
      continue;
    }
    const int index = find_escape(ws, name);
    if (index >= 0)
      append_text(ws, escape_table[static_cast<std::size_t>(index)].calc_text);
    else
      print_escape_not_found(ws, line, name);
  }
  if (!continued) ws.data_area.push_back('\r');
}

void handle_line(Workspace& ws, Block& block, const LineNode& node) {
  const std::string_view text = node.text;
  const std::int64_t line = node.line_number + 1;
  if (!block.open) {
    block.open = true;
    block.first_line = line;
  }
  if (text.starts_with(START_MARKER)) {
    ws.target_file.clear();
  } else if (text.starts_with(STOP_MARKER)) {
    write_block(ws, block);
  } else if (text.starts_with(NAME_PREFIX)) {
    ws.prog_name = expand_value(ws, text.substr(NAME_PREFIX.size()), IMAGE_NAME_SIZE, "name",
                                line);
  } else if (text.starts_with(FILE_PREFIX)) {
    set_target(ws, text.substr(FILE_PREFIX.size()), line);
  } else if (text.starts_with(COMMENT_PREFIX)) {
    set_comment(ws, text.substr(COMMENT_PREFIX.size()), line);
  } else {
    append_program_line(ws, block, node);
  }
}

}  // namespace

std::size_t document_to_images(Workspace& ws) {
  reset_header(ws);
  ws.escape_by_calc = 0;
  ws.data_area.clear();
  ws.out_len = 0;
  Block block;
  for (const LineNode* node = ws.line_list; node != nullptr; node = node->next)
    if (node->has_text) handle_line(ws, block, *node);
  if (!block.open) return 0;
  // A last block without a stop marker: the driver writes it under the default name.
  ws.out_len = tokenize_block(ws, block);
  return ws.out_len;
}

}  // namespace motravex
