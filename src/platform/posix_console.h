// The pieces of posix_console() that tests reach: a console on any pair of descriptors, the
// rendering of the console's CP437 symbols for a UTF-8 terminal, and what a terminal is shown
// of a user-supplied piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"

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

// Whether the character set of the user's locale (LC_CTYPE from the environment) is UTF-8.
// When that locale is not installed, the name itself decides: the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty, as the C library picks it. The process's own locale is
// left as it was, so no conversion depends on the environment.
bool user_locale_is_utf8();
// Whether a locale name such as "en_US.UTF-8" or "de_DE.utf8@euro" names the UTF-8 set.
bool locale_name_is_utf8(std::string_view name);

// A console writing standard output to out_fd and standard error to err_fd, each through a
// buffer of its own. A terminal gets the bytes when the buffer fills, when some tens of
// milliseconds have passed since its last write, at a flush and when the console is
// destroyed; consecutive spinner frames still waiting for it are collapsed to the last one.
// When both descriptors lead to one file, pipe or terminal (2>&1), the bytes reach it in the
// order of the calls. Each descriptor is rendered for a UTF-8 terminal when it is a terminal
// and user_locale_is_utf8(). The first failed write of standard output is kept (see
// Console::output_failure) and later output to it dropped. posix_console() is this console on
// 1 and 2.
std::unique_ptr<Console> make_fd_console(int out_fd, int err_fd);

// Writes what the consoles still hold, for a handler of a fatal signal: async-signal-safe.
// The bytes a print was copying when the signal came are left out, never half of them.
void write_pending_console_output();

}  // namespace motravex::platform
