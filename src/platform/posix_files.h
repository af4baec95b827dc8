// POSIX services beside the FileSystem interface: the signals the process's handlers catch.
#pragma once

#include <signal.h>

namespace motravex::platform {

// The signals whose handler install_signal_handlers (platform/native.h) sets. Worker threads
// hold them back, so that the handler runs on the thread that writes the console: that thread
// defers it while a write is under way, so the handler never writes again what the write
// delivers.
sigset_t fatal_signal_set();

}  // namespace motravex::platform
