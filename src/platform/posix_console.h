// The pieces of posix_console() that tests reach: a console on any pair of descriptors, and
// the rendering of the console's CP437 symbols for a UTF-8 terminal.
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

// Whether the character set of the user's locale (LC_CTYPE from the environment) is UTF-8.
// The process's own locale is left as it was, so no conversion depends on the environment.
bool user_locale_is_utf8();

// A console writing standard output to out_fd and standard error to err_fd, each through a
// buffer of its own, except that a terminal gets every print at once. When both descriptors
// lead to one file or pipe (2>&1), the bytes reach it in the order of the calls. Each
// descriptor is rendered for a UTF-8 terminal when it is a terminal and user_locale_is_utf8().
// Pending output is flushed when the console is destroyed. posix_console() is this console on
// 1 and 2.
std::unique_ptr<Console> make_fd_console(int out_fd, int err_fd);

}  // namespace motravex::platform
