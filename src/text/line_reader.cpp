#include "text/line_reader.h"

#include <array>
#include <string_view>

#include "core/messages.h"
#include "text/line_list.h"

namespace motravex {

namespace {

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Bytes that end or change a line; every other byte is copied as it stands, in runs.
constexpr std::array<bool, 256> make_special_bytes() {
  std::array<bool, 256> special{};
  for (const int b : {0x00, 0x09, 0x0A, 0x0D, 0x1A}) special[static_cast<std::size_t>(b)] = true;
  return special;
}
inline constexpr std::array<bool, 256> SPECIAL_BYTES = make_special_bytes();

}  // namespace

bool LineReader::fill() {
  if (eof_ || !error_.empty()) return false;
  std::string err;
  const std::ptrdiff_t n = file_.read(buffer_, &err);
  if (n < 0) {
    error_ = err.empty() ? std::string("read failed") : err;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
}

LineReader::Result LineReader::read_line(std::string& buf, std::size_t limit) {
  buf.clear();
  for (;;) {
    if (buf.size() >= limit) return Result::Partial;
    if (pos_ == end_ && !fill()) {
      // A file that holds the start of a mark and no more holds those bytes as its line.
      if (mark_matched_ < BYTE_ORDER_MARK.size())
        buf.append(BYTE_ORDER_MARK.substr(0, mark_matched_));
      mark_matched_ = BYTE_ORDER_MARK.size();
      return error_.empty() ? Result::Ended : Result::Error;
    }
    const char* bytes = reinterpret_cast<const char*>(buffer_.data());
    // The mark is matched byte by byte, since a read may end inside it.
    while (mark_matched_ < BYTE_ORDER_MARK.size() && pos_ < end_) {
      if (bytes[pos_] != BYTE_ORDER_MARK[mark_matched_]) {
        buf.append(BYTE_ORDER_MARK.substr(0, mark_matched_));  // not a mark: its bytes are text
        mark_matched_ = BYTE_ORDER_MARK.size();
        break;
      }
      ++pos_;
      ++mark_matched_;
    }
    if (pos_ == end_ || buf.size() >= limit) continue;
    // The scan stops where the line would pass limit, so the test is made once per run.
    const auto stop_at = [&] {
      const std::size_t room = limit - buf.size();
      return end_ - pos_ > room ? pos_ + room : end_;
    };
    std::size_t run = pos_;
    std::size_t stop = stop_at();
    for (; pos_ < stop; ++pos_) {
      const auto b = static_cast<std::uint8_t>(bytes[pos_]);
      if (!SPECIAL_BYTES[b]) continue;
      buf.append(bytes + run, pos_ - run);
      run = pos_ + 1;
      switch (b) {
        case 0x0A:
        case 0x00:
          ++pos_;
          return Result::More;
        case 0x1A:  // the end of the file, whatever follows it
          eof_ = true;
          pos_ = end_;
          return Result::Ended;
        case 0x09:
          buf.push_back(' ');
          break;
        default:  // 0x0D: dropped, so 0x0D 0x0A and 0x0A end a line alike
          break;
      }
      ++pos_;
      stop = stop_at();
      --pos_;
    }
    buf.append(bytes + run, pos_ - run);
  }
}

namespace {

// Frees the lines of the block that begins after `before` (the whole list when it is null).
void drop_open_block(Workspace& ws, LineNode* before) {
  if (before == nullptr) {
    free_lines(ws.line_list);
    ws.line_list = nullptr;
    ws.line_tail = nullptr;
    return;
  }
  free_lines(before->next);
  before->next = nullptr;
  ws.line_tail = before;
}

}  // namespace

BlocksStatus read_blocks(Workspace& ws, platform::InputFile& file) {
  return read_blocks(ws, file, [] {});
}

BlocksStatus read_blocks(Workspace& ws, platform::InputFile& file,
                         const std::function<void()>& block_closed) {
  LineReader reader(file);
  bool inside = false;
  LineNode* before_block = nullptr;  // the last line kept before the open block
  std::string& line = ws.line_buf;
  for (;;) {
    const LineReader::Result result = reader.read_line(line);
    ++ws.line_count;
    if (result == LineReader::Result::Error) {
      std::string what = "cannot be read: " + reader.error();
      if (inside) {
        drop_open_block(ws, before_block);
        what += "; the block being read is left out";
      }
      report_line(ws, ws.cur_file_name, ws.line_count, what);
      ws.run_incomplete = true;
      return BlocksStatus::ReadError;
    }
    if (!line.empty()) {
      if (!inside) {
        if (line.starts_with(START_MARKER)) {
          before_block = ws.line_list == nullptr ? nullptr : ws.line_tail;
          inside = true;
          append_line(ws, line);
        }
      } else {
        append_line(ws, line);
        if (line.starts_with(STOP_MARKER)) {
          inside = false;
          block_closed();
        }
      }
    }
    if (result == LineReader::Result::Ended) return BlocksStatus::Ok;
  }
}

std::size_t marker_lead(std::string_view line, std::string_view marker) {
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

}  // namespace motravex
