// The command-line program: the real platform, then the run.
#include <cstddef>
#include <new>
#include <utility>

#include "driver/arguments.h"
#include "driver/run.h"
#include "driver/workspace.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/native.h"
#include "platform/standard_input.h"
#include "platform/threads.h"

int main(int argc, char** argv) {
  motravex::platform::install_signal_handlers();
  motravex::Workspace ws;
  ws.files = &motravex::platform::native_file_system();
  ws.console = &motravex::platform::native_console();
  ws.standard_input = &motravex::platform::standard_input();
  ws.workers = 0;
  ws.threads = &motravex::platform::native_threads();
  // The run looks at argv's own bytes: no name is copied, however many there are.
  argv = motravex::platform::native_arguments(&argc, argv);
  const int skipped = argc > 0 ? 1 : 0;
  motravex::Arguments args(argv + skipped, static_cast<std::size_t>(argc - skipped));
  try {
    return motravex::run_command_line(ws, std::move(args));
  } catch (const std::bad_alloc&) {
    // Memory ran out even for the message about it.
    ws.console->flush();
    return motravex::EXIT_CODE_NO_MEMORY;
  }
}
