// The command line's record of its run. The driver owns one for the whole run; only the
// driver and its console texts use it: the conversions take values and return values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_kinds.h"
#include "driver/outputs.h"

namespace motravex {

namespace platform {
class Console;
class FileSystem;
class InputFile;
class Threads;
}  // namespace platform

struct DeferredOutputs;

// The command line's record of its run: where its files and console output go, the file
// argument being converted, and what the run has written.
struct Workspace {
  // Where files and console output go. The driver sets the real ones; tests the memory ones.
  platform::FileSystem* files = nullptr;
  platform::Console* console = nullptr;

  std::int16_t spin_count = 0;  // steps since the last spinner frame, 0 to 8
  std::int16_t spin_index = 0;  // next spinner frame, 0 to 7
  std::string base_name;        // the file argument without its extension
  int file_kind = KIND_NONE;
  std::string cur_file_name;  // the file being processed; after a conversion, its output

  // Set when some output could not be written or some input could not be read; the run then
  // ends with exit code 2 after the Finished message.
  bool run_incomplete = false;

  RunOutputs outputs;  // what the run has written
  FileId input_id;     // the input being converted, as opened; not known in tests
  // The regular files the console's two streams lead to (as with >log), which a document's
  // "\FILE=" name may not replace; not known when the streams lead elsewhere.
  FileId log_files[2];

  // Set by the driver's long options.
  bool quiet = false;       // no banner, no progress lines, no spinner
  bool no_spinner = false;  // standard error is no terminal, and no spinner was asked for
  bool no_clobber = false;  // an output is never written over an existing file
  std::string output_dir;   // where outputs go instead of beside the inputs; empty: beside
  platform::InputFile* standard_input = nullptr;  // what a "-" argument reads, when it may

  // How many files the run may convert at once (see driver/batch.h); 1: one at a time, 0: as
  // many as the processors allow, looked up only when there is more than one.
  unsigned workers = 1;
  // Where the workers' threads come from; none: everything on the run's own thread.
  platform::Threads* threads = nullptr;
  // Set on the workspace of a file converted beside others: each output written whole is
  // handed here instead of being given its name, which the run does in the arguments' order.
  DeferredOutputs* deferred_outputs = nullptr;

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

// Adds an output the run has just written as name (written) in place of the file replaced (not
// known: a new file) to ws.outputs. When replaced was an earlier output of the run, standard
// error says so, naming both origins.
void note_output(Workspace& ws, FileId replaced, FileId written, const std::string& name,
                 OutputOrigin origin);

// Whether the run has written the file id.
bool is_output(const Workspace& ws, FileId id);

}  // namespace motravex
