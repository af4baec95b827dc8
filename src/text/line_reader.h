// Reading text files as lines, and keeping the lines of program blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace.h"
#include "platform/files.h"

namespace motravex {

// Reads a file through a buffer, one line at a time.
class LineReader {
 public:
  explicit LineReader(platform::InputFile& file) : file_(file) {}
  enum class Result {
    More,     // the line ended with a line end and more may follow
    Ended,    // the file ended (its end, or a 0x1A byte): this was its last line
    Error,    // a read failed; error() holds the reason; the line is incomplete
    Partial,  // buf holds limit bytes and the line goes on: the next call reads its next bytes
  };
  // Reads one line into buf (without its line end): 0x0A or 0x00 ends it, 0x0D is dropped,
  // a tab becomes one space, 0x1A ends the file. Lines of any length. A UTF-8 byte-order mark
  // at the very start of the file is skipped: editors write it, and no line can use it.
  Result read_line(std::string& buf) { return read_line(buf, std::string::npos); }
  // The same, holding no more than limit bytes (at least 3) of a line at a time.
  Result read_line(std::string& buf, std::size_t limit);
  const std::string& error() const { return error_; }

 private:
  bool fill();
  platform::InputFile& file_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t mark_matched_ = 0;  // bytes of a byte-order mark found at the file's start
  std::string error_;
};

enum class BlocksStatus { Ok, ReadError };
// Reads the whole file into ws.line_list, keeping only the lines from each "\START47\" line to
// the next "\STOP47\" line, numbered. On ReadError the block being read is dropped, a
// diagnostic naming ws.cur_file_name and the line reached goes to standard error, and
// ws.run_incomplete is set; lines of blocks closed before it stay.
BlocksStatus read_blocks(Workspace& ws, platform::InputFile& file);
// The same, calling block_closed after each "\STOP47\" line, when ws.line_list holds the
// lines kept since the last call (or since the start, if it left the list as it was). A caller
// that converts and frees the list there holds one block at a time, not the whole document.
BlocksStatus read_blocks(Workspace& ws, platform::InputFile& file,
                         const std::function<void()>& block_closed);

inline constexpr std::string_view START_MARKER = "\\START47\\";
inline constexpr std::string_view STOP_MARKER = "\\STOP47\\";
// How many bytes stand before marker in a line that would begin with it but for leading blanks,
// mail quotes ('>') or byte-order marks; 0 when the line is no such line.
std::size_t marker_lead(std::string_view line, std::string_view marker);

}  // namespace motravex
