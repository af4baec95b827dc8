#include "text/line_reader.h"

#include <array>
#include <bit>
#include <cstring>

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

// The first byte at or after from that ends or changes a line, or bytes.size(). Text has few:
// eight bytes at a time are ruled out by one test for a byte below 0x1B, the highest of them.
std::size_t next_special(std::string_view bytes, std::size_t from) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
  std::size_t at = from;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    std::uint64_t below = (word - ONES * 0x1B) & ~word & HIGHS;
    if (below == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      // A bit is set for every byte below 0x1B, and at most for a few more above the first;
      // each is looked at in turn.
      for (; below != 0; below &= below - 1) {
        const std::size_t k = at + static_cast<std::size_t>(std::countr_zero(below)) / 8;
        if (SPECIAL_BYTES[static_cast<std::uint8_t>(bytes[k])]) return k;
      }
    } else {
      for (std::size_t k = at; k < at + 8; ++k)
        if (SPECIAL_BYTES[static_cast<std::uint8_t>(bytes[k])]) return k;
    }
  }
  for (; at < bytes.size(); ++at)
    if (SPECIAL_BYTES[static_cast<std::uint8_t>(bytes[at])]) return at;
  return at;
}

}  // namespace

// Bytes of the current line: the head is gathered up to limit and handed over once full, so a
// handler sees the same head whatever the chunks; later bytes go on in pieces of limit.
void LineSplitter::add(std::string_view bytes, LineHandler& handler) {
  while (!bytes.empty()) {
    const std::size_t room = limit_ - held_.size();
    const std::string_view part = bytes.substr(0, room);
    held_.append(part);
    bytes.remove_prefix(part.size());
    if (held_.size() < limit_) return;
    if (begun_) {
      handler.line_more(held_);
    } else {
      handler.line_begin(held_);
      begun_ = true;
    }
    held_.clear();
  }
}

void LineSplitter::end_line(LineHandler& handler) {
  if (!begun_)
    handler.line_begin(held_);
  else if (!held_.empty())
    handler.line_more(held_);
  handler.line_end();
  held_.clear();
  begun_ = false;
  ++lines_;
}

std::size_t LineSplitter::feed(std::span<const std::uint8_t> data, LineHandler& handler) {
  if (ended_) return data.size();
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // The mark is matched byte by byte, since a chunk may end inside it.
  while (mark_matched_ < BYTE_ORDER_MARK.size() && !bytes.empty()) {
    if (bytes[0] != BYTE_ORDER_MARK[mark_matched_]) {
      add(BYTE_ORDER_MARK.substr(0, mark_matched_), handler);  // not a mark: its bytes are text
      mark_matched_ = BYTE_ORDER_MARK.size();
      break;
    }
    bytes.remove_prefix(1);
    ++mark_matched_;
  }
  std::size_t run = 0;
  for (std::size_t at = next_special(bytes, 0); at < bytes.size();
       at = next_special(bytes, at + 1)) {
    const auto b = static_cast<std::uint8_t>(bytes[at]);
    // A line end, or a carriage return right before one, dropped as it would be.
    const bool crlf = b == 0x0D && at + 1 < bytes.size() && bytes[at + 1] == '\n';
    if ((b == 0x0A || b == 0x00 || crlf) && held_.empty() && !begun_ && at - run <= limit_) {
      // A whole line within the bytes fed, as short as a head: handed over where it stands.
      handler.line_begin(bytes.substr(run, at - run));
      handler.line_end();
      ++lines_;
      if (crlf) ++at;
      run = at + 1;
      if (pause_) break;
      continue;
    }
    add(bytes.substr(run, at - run), handler);
    run = at + 1;
    switch (b) {
      case 0x0A:
      case 0x00:
        end_line(handler);
        break;
      case 0x1A:  // the end of the file, whatever follows it
        end_line(handler);
        --lines_;
        ended_ = true;
        return data.size();
      case 0x09:
        add(" ", handler);
        break;
      default:  // 0x0D: dropped, so 0x0D 0x0A and 0x0A end a line alike
        break;
    }
    if (pause_) break;
  }
  if (pause_) {
    pause_ = false;
    return static_cast<std::size_t>(bytes.data() - reinterpret_cast<const char*>(data.data())) +
           run;
  }
  add(bytes.substr(run), handler);
  return data.size();
}

void LineSplitter::finish(LineHandler& handler) {
  if (ended_) return;
  // A file that holds the start of a mark and no more holds those bytes as its line.
  if (mark_matched_ < BYTE_ORDER_MARK.size())
    add(BYTE_ORDER_MARK.substr(0, mark_matched_), handler);
  mark_matched_ = BYTE_ORDER_MARK.size();
  end_line(handler);
  --lines_;
  ended_ = true;
}

}  // namespace motravex
