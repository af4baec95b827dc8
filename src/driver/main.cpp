// The command-line program: the real platform, then the run.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/workspace.h"
#include "driver/run.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/posix_files.h"
#include "platform/standard_input.h"

int main(int argc, char** argv) {
  motravex::platform::install_signal_handlers();
  motravex::Workspace ws;
  ws.files = &motravex::platform::posix_file_system();
  ws.console = &motravex::platform::posix_console();
  ws.standard_input = &motravex::platform::standard_input();
  ws.workers = 0;
  std::vector<std::string> args;
  try {
    args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  } catch (const std::bad_alloc&) {
    ws.console->err("MOTRAVEX : command line: not enough memory to hold the arguments\n");
    return motravex::EXIT_CODE_NO_MEMORY_FOR_ARGUMENTS;
  }
  try {
    return motravex::run_command_line(ws, std::move(args));
  } catch (const std::bad_alloc&) {
    // Memory ran out even for the message about it.
    ws.console->flush();
    return motravex::EXIT_CODE_NO_MEMORY;
  }
}
