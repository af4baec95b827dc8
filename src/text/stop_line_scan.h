// Passing over the lines of a block up to where its stop line may stand, for the document's
// reader that hands blocks over whole: it looks at every byte of the document, so the scan
// goes sixteen or eight bytes at a time where the machine allows. Each way gives what the
// plain walk over bytes gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace motravex {

// The first end of a line (0x0A, 0x00) or of the document (0x1A) in p[at..n), or n.
std::size_t next_line_end(const char* p, std::size_t at, std::size_t n);

// From p[at], in a line already told apart from the stop line: the first end of a line (0x0A,
// 0x00) that the stop line may follow, or that is p's last byte, or the document's end (0x1A):
// its place, or n. The line ends passed over are added to ended. A line may be the stop line
// unless it parts from it before a carriage return (dropped by the splitter) or n.
std::size_t next_telling_line_end(const char* p, std::size_t at, std::size_t n,
                                  std::int64_t& ended);

// The ways next_telling_line_end may go, for the tests that hold them to the plain walk.
std::size_t next_telling_line_end_by_bytes(const char* p, std::size_t at, std::size_t n,
                                           std::int64_t& ended);
std::size_t next_telling_line_end_by_words(const char* p, std::size_t at, std::size_t n,
                                           std::int64_t& ended);
// Sixteen bytes at a time; the byte walk where the machine has no SSE2.
std::size_t next_telling_line_end_by_vectors(const char* p, std::size_t at, std::size_t n,
                                             std::int64_t& ended);

}  // namespace motravex
