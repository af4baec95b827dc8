// A document's blocks walked and tokenized on a few threads, with the console output, the
// files and the run's record exactly those of reading it block by block.
#pragma once

#include <memory>

#include "driver/workspace.h"
#include "platform/files.h"

namespace motravex {

// How many threads a document of this run may be converted on: 1 where the run converts one
// thing at a time (no threads to start, an output directory, a file converted beside others).
unsigned document_workers(const Workspace& ws);

// Converts the document in file (ws.cur_file_name) as convert_document_file does one block
// after the other, its blocks walked on up to workers threads of ws.threads (see
// driver/pipeline.h). Returns the exit code the run ends with, or EXIT_CODE_OK when it goes on.
int convert_document_on_workers(Workspace& ws, std::unique_ptr<platform::InputFile> file,
                                unsigned workers);

}  // namespace motravex
