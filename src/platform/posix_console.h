// The pieces of posix_console() that tests reach: a console on any pair of descriptors, the
// rendering of the console's CP437 symbols for a UTF-8 terminal, and what a terminal is shown
// of a user-supplied piece.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/console_rendering.h"

namespace motravex::platform {

// Whether the character set of the user's locale (LC_CTYPE from the environment) is UTF-8.
// The name decides where it can (utf8_named_by_environment); only a name that leaves it open
// is looked up, and a locale that is not installed then counts as not UTF-8. The process's own
// locale is left as it was, so no conversion depends on the environment.
bool user_locale_is_utf8();
// What the locale variables' values say of it alone, as the C library picks among them: the
// first of LC_ALL, LC_CTYPE and LANG that is set (not null) and not empty. A name with the
// UTF-8 codeset is UTF-8; "C" and "POSIX", and nothing set, are not; any other name is left
// open (nullopt).
std::optional<bool> utf8_named_by_environment(const char* lc_all, const char* lc_ctype,
                                              const char* lang);
// Whether a locale name such as "en_US.UTF-8" or "de_DE.utf8@euro" names the UTF-8 set.
bool locale_name_is_utf8(std::string_view name);

// A console writing standard output to out_fd and standard error to err_fd, each through a
// buffer of its own. A terminal gets the bytes when the buffer fills, when some tens of
// milliseconds have passed since its last write, at a flush and when the console is
// destroyed; consecutive spinner frames still waiting for it are collapsed to the last one.
// When both descriptors lead to one file, pipe or terminal (2>&1), the bytes reach it in the
// order of the calls. Each descriptor is rendered for a UTF-8 terminal when it is a terminal
// and user_locale_is_utf8() (asked once for both). The first failed write of standard output is
// kept (see Console::output_failure) and later output to it dropped. posix_console() is this
// console on 1 and 2.
std::unique_ptr<Console> make_fd_console(int out_fd, int err_fd);

// Writes what the consoles still hold, for a handler of a fatal signal: async-signal-safe.
// The bytes a print was copying when the signal came are left out, never half of them.
void write_pending_console_output();

// For the same handler, first: whether a console write is under way (on any thread), and sig
// is kept to be raised again as soon as it ends; the handler must then return at once. A write
// to a reader that has stopped reading ends early for it, leaving the rest to the handler.
// Async-signal-safe.
bool defer_fatal_signal(int sig);

}  // namespace motravex::platform
