// POSIX services beside the FileSystem interface: the process's signal dispositions, threads
// that leave the signals to the console's thread, and the platform's file-name pattern rules.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace motravex::platform {

// Run once at start-up, before the first output file is created. SIGXFSZ is ignored, so a
// file-size limit shows as a failed write (reported, the old file kept) rather than a kill.
// SIGPIPE is ignored, so a reader that went away shows as a failed write. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT first remove the temporary file of any output being written, then write
// out what the console still holds, then end the process by the signal's default action; a
// signal that was ignored when the process started stays ignored.
void install_signal_handlers();

// Starts body on a thread of its own that never takes those signals: their handler then runs
// on the thread that writes the console, which holds them back while it writes, so that the
// handler never writes again what a write under way delivers.
std::thread start_worker_thread(std::function<void()> body);

// Whether name matches pattern by the platform's file-name rules (fnmatch(3): "*", "?",
// bracket expressions, backslash escapes), comparing bytes as the "C" locale does.
bool name_matches(const std::string& pattern, const std::string& name);

}  // namespace motravex::platform
