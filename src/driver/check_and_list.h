// "--list" and "--check": each input read whole and looked at, on a few threads. Images given
// together are each read and looked at on a worker, a document's blocks each walked on one;
// the run's thread prints what each gave in the order of the arguments and of the blocks, so
// that what the run prints and its exit code are those of one thread doing each in its turn.
#pragma once

#include "driver/arguments.h"
#include "driver/options.h"
#include "driver/workspace.h"

namespace motravex {

inline constexpr int EXIT_CODE_NOT_CLEAN = 3;  // --check: some input would not convert cleanly

// The run over the file arguments in the modes List and Check; returns the exit code.
int inspect_arguments(Workspace& ws, const Options& options, const Arguments& args);

}  // namespace motravex
