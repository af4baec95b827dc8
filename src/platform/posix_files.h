// POSIX services beside the FileSystem interface: the process's signal dispositions and the
// platform's file-name pattern rules.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace motravex::platform {

// Run once at start-up, before the first output file is created. SIGXFSZ is ignored, so a
// file-size limit shows as a failed write (reported, the old file kept) rather than a kill.
// SIGPIPE is ignored, so a reader that went away shows as a failed write. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT first remove the temporary file of any output being written, then write
// out what the console still holds, then end the process by the signal's default action; a
// signal that was ignored when the process started stays ignored.
void install_signal_handlers();

#if !defined(_WIN32)
// The signals whose handler install_signal_handlers sets. Worker threads hold them back, so
// that the handler runs on the thread that writes the console: that thread defers it while a
// write is under way, so the handler never writes again what the write delivers.
sigset_t fatal_signal_set();
#endif

// Whether name matches pattern by the platform's file-name rules (fnmatch(3): "*", "?",
// bracket expressions, backslash escapes), comparing bytes as the "C" locale does.
bool name_matches(const std::string& pattern, const std::string& name);

}  // namespace motravex::platform
