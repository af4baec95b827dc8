// What a terminal or console window is shown of the console's bytes, on every system: the
// console texts' CP437 symbols as characters, and a user-supplied piece with its controls
// escaped.
#pragma once

#include <string>
#include <string_view>

namespace motravex::platform {

// bytes as a UTF-8 terminal should show them when utf8_terminal is true: 0xFE, 0xF9, 0x10 and
// 0x1D become U+25A0, U+2219, U+25BA and U+2194; every other byte, line ends included, stays.
// With utf8_terminal false the bytes come back unchanged.
std::string render_console_bytes(std::string_view bytes, bool utf8_terminal);

// A user-supplied piece (a file name, a value) as a terminal is shown it: every byte that a
// terminal could take as a control (0x00 to 0x1F, 0x7F, and 0x80 to 0x9F; on a UTF-8 terminal
// also the two-byte forms of U+0080 to U+009F and every byte that begins no valid character)
// becomes \xHH with two upper-case hexadecimal digits. A backslash that the piece itself
// follows with "x" and two hexadecimal digits becomes \x5C, so that what is shown reads back,
// left to right, to exactly one sequence of bytes; every other byte stays as given.
std::string escape_for_terminal(std::string_view bytes, bool utf8_terminal);

}  // namespace motravex::platform
