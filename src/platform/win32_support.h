// What the Win32 services share: names converted between the program's UTF-8 and the
// system's UTF-16, the system's errors in the words the POSIX build uses, and the temporaries
// a console control event must remove.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace motravex::platform::win32 {

// false when text is not valid UTF-8 (such a name names no file on Windows).
bool to_wide(std::string_view text, std::wstring* wide);
std::string to_utf8(std::wstring_view wide);

// The reason for error as the POSIX build words it where the two systems share a cause, so
// that a run reports the same bytes on both; the system's own message otherwise.
std::string error_text(DWORD error);

// Removes every temporary being written; safe on any thread at any time.
void remove_temporaries();
// Writes what the console still holds, if no other thread is writing it now.
void write_pending_console_output();

}  // namespace motravex::platform::win32
