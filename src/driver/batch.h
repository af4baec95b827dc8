// Several file arguments converted at once, each on one of a few threads, with the console
// output, the files and the run's record exactly those of converting them one at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/arguments.h"
#include "driver/workspace.h"

namespace motravex {

// How many files a run converts at once: the environment's MOTRAVEX_WORKERS when it holds a
// count from 1 to 16 (for testing a run with one worker against several), else the
// processors the process may run on, up to most. Small files are each mostly the file
// system's work, which more than four threads do not speed up; outputs that replace files
// have steps more (their temporary names), which two more threads take from the run's thread.
inline constexpr unsigned BATCH_MOST_WORKERS = 4;
inline constexpr unsigned BATCH_MOST_WORKERS_REPLACING = 6;
unsigned batch_workers(unsigned most = BATCH_MOST_WORKERS);

// Whether args[first..] may be converted at once with the same result as one at a time. They
// may only when no output can be another argument's input or output, as told by the names
// alone: at least two arguments, all program images named with their extension, in one
// directory spelled the same way, with base names that differ also when ASCII case is
// ignored, and no byte above 0x7F (a file system may fold other case too); outputs go beside
// the inputs. Names that are symbolic links are found only while converting: the batch then
// goes on one at a time from that argument.
bool batch_allowed(const Workspace& ws, const Arguments& args, std::size_t first);

// Converts args[first..] with convert_argument, one after the other; returns the code of the
// argument that ended the run, or EXIT_CODE_OK.
int convert_one_at_a_time(Workspace& ws, const Arguments& args, std::size_t from);

// Converts args[first..] as convert_argument does one after the other, on up to ws.workers
// threads from ws.threads (see driver/pipeline.h). The console output and the run's record
// are made in the order of the arguments, and each output is given its name in that order,
// after those of all arguments before it; an argument that ends the run leaves no output of
// those after it. The outputs are added to the run's record only where the batch goes on one
// at a time (a name that is a link), since no later argument looks them up. Returns what
// convert_argument returned for the argument that ended the run, or EXIT_CODE_OK.
int convert_batch(Workspace& ws, const Arguments& args, std::size_t first);

}  // namespace motravex
