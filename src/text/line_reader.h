// Text files as lines: bytes fed in chunks, lines handed over as they end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace motravex {

// What a LineSplitter hands over, line by line: the first bytes of a line, then its further
// pieces, then its end.
struct LineHandler {
  // The line's first bytes: all of it, or the first limit bytes of a longer line.
  virtual void line_begin(std::string_view head) = 0;
  // The next bytes of a line longer than limit, at most limit of them at a time.
  virtual void line_more(std::string_view piece) = 0;
  virtual void line_end() = 0;

 protected:
  ~LineHandler() = default;
};

// Cuts bytes into lines: 0x0A or 0x00 ends a line, 0x0D is dropped, a tab becomes one space,
// 0x1A ends the file. Lines of any length, held limit bytes at a time. A UTF-8 byte-order mark
// at the very start of the file is skipped: editors write it, and no line can use it.
class LineSplitter {
 public:
  // first_line: the number of the first line fed, for lines cut out of a longer file.
  explicit LineSplitter(std::size_t limit = 64 * 1024, std::int64_t first_line = 1)
      : limit_(limit < 3 ? 3 : limit), lines_(first_line) {}
  // The next bytes of the file; the lines they end go to handler. Returns how many of them
  // were taken: all, unless the handler asked for a pause at the end of a line.
  std::size_t feed(std::span<const std::uint8_t> bytes, LineHandler& handler);
  // Asked by the handler as a line ends: feed() returns after that line, at a line's start,
  // so that the caller may read the lines that follow another way.
  void pause() { pause_ = true; }
  // The caller read n lines another way, or ended the file (at a 0x1A byte).
  void count_lines(std::int64_t n) { lines_ += n; }
  void end_file() { ended_ = true; }
  // The end of the file: its last line, with or without bytes, goes to handler.
  void finish(LineHandler& handler);
  // A 0x1A byte has ended the file (its last line handed over): further bytes are ignored.
  bool ended() const { return ended_; }
  // Lines begun so far, the one being read included.
  std::int64_t lines() const { return lines_; }

 private:
  void add(std::string_view bytes, LineHandler& handler);
  void end_line(LineHandler& handler);
  std::size_t limit_;
  std::string held_;    // the line's head until it is handed over, then a piece of it
  bool begun_ = false;  // the head of the current line is handed over
  bool ended_ = false;
  std::int64_t lines_;
  std::size_t mark_matched_ = 0;  // bytes of a byte-order mark found at the file's start
  bool pause_ = false;
};

}  // namespace motravex
