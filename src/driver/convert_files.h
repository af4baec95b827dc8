// The command line's roads from an input file to its outputs: the driver reads the input,
// hands its bytes to the conversions, decides where each output goes and writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/workspace.h"
#include "platform/files.h"
#include "text/from_text.h"

namespace motravex {

// The image in file (ws.cur_file_name) converted to a text image written as base_name + ".AS7".
// Returns the exit code the run ends with, or EXIT_CODE_OK when it goes on.
int convert_image_file(Workspace& ws, std::unique_ptr<platform::InputFile> file);

// The document in file (ws.cur_file_name) converted to one image per block, each written at
// its stop line. Returns the exit code the run ends with, or EXIT_CODE_OK when it goes on.
int convert_document_file(Workspace& ws, std::unique_ptr<platform::InputFile> file);

// The document's bytes fed to reader in chunks until its end, a 0x1A byte or a failed read
// (reported by the reader); the input is closed before the reader finishes, so that an output
// may replace it. between, when set, is called after each chunk but the last, before_close
// just before the input is closed at the end. False when a read failed.
bool read_document(std::unique_ptr<platform::InputFile> in, DocumentReader& reader,
                   const std::function<void()>& between, const std::function<void()>& before_close);

// A block's image written where it goes, as the document's conversion writes it at its stop
// line; a block without tokens writes nothing.
void write_block(Workspace& ws, const DocumentSource& source, const ProgramBlock& block);

// Where a block's image goes: its "\FILE=" name when the disk allows it now, else the default
// name, the refusal then reported through sink and *refused set when given. *free, when given,
// is set when the "\FILE=" name was found to name nothing.
std::string block_output(Workspace& ws, DiagnosticSink& sink, const DocumentSource& source,
                         const ProgramBlock& block, bool* refused = nullptr, bool* free = nullptr);

// The identity of a file, unknown for a missing one.
FileId file_id(const platform::FileInfo& info);

enum class WriteStatus {
  Written,
  CannotCreate,  // the output could not be created; nothing was written
  Failed,        // a write failed; the output is not there and an old file is untouched
  Kept,          // with --no-clobber, a file stands under the name: it is left as it is
};

// Writes an image's bytes as path in one write, replacing an old file only when complete; a
// failure is reported naming path, and the run made incomplete. On Written, the run's record
// of its outputs notes the file, from origin, and says when it replaces an earlier output.
// A path from a document (see from_file_line) follows no link, and replaces only an empty
// file or an image, also when one is made meanwhile.
WriteStatus write_output(Workspace& ws, const std::string& path,
                         const std::vector<std::uint8_t>& bytes, OutputOrigin origin,
                         bool from_document = false);

// Whether path, where block's image goes, is the name its "\FILE=" line gave.
inline bool from_file_line(const ProgramBlock& block, const std::string& path) {
  return block.closed && !block.target.empty() && path == block.target;
}

// An output written whole, not yet under its name: the file's worker in a batch leaves that to
// the run, which gives the outputs their names in the order of the arguments.
struct DeferredOutput {
  std::unique_ptr<platform::OutputFile> file;
  std::string path;
  std::string_view save_words;  // how a failure of the commit is worded
  OutputOrigin origin;
};
struct DeferredOutputs {
  std::vector<DeferredOutput> outputs;
};

// Gives output its name as write_output would have: a failure is reported and makes the run
// incomplete; success is noted in the run's record of its outputs.
// replaced: what the output is recorded as replacing, when the caller knows it better than the
// file system does.
WriteStatus commit_output(Workspace& ws, DeferredOutput& output, const FileId* replaced = nullptr);
// The same for an output whose commit() was done elsewhere, with its result and reason.
WriteStatus note_commit(Workspace& ws, DeferredOutput& output, bool committed,
                        const std::string& reason, const FileId* replaced = nullptr);

// An image's bytes written whole where path goes, unnamed or under a temporary name, ahead of
// its turn (on a worker): nothing is looked up through a symbolic link at path, a path from a
// document is created as write_output creates it, and nothing is reported. nullptr when any of
// it fails or path is a link; the turn then writes the image as write_output does.
// expect_new: a path from a document is not looked at first (FileSystem::create_new_beneath).
std::unique_ptr<platform::OutputFile> prepare_output(platform::FileSystem& files,
                                                     const std::string& path,
                                                     const std::vector<std::uint8_t>& bytes,
                                                     bool from_document, bool expect_new = false);

// write_output, in the image's turn, for an image that prepare_output wrote for path: the file
// is given its name, and what it replaces is what stands under the name now, not what stood
// there when it was prepared.
WriteStatus write_prepared(Workspace& ws, const std::string& path,
                           std::unique_ptr<platform::OutputFile> file, OutputOrigin origin);

// write_prepared for a new file whose commit() a worker did once the name was found free in
// the image's turn: what the commit gave is reported and noted as write_prepared would. The
// file is left to the caller, to be freed on the thread that made it.
WriteStatus note_prepared(Workspace& ws, const std::string& path,
                          std::unique_ptr<platform::OutputFile>& file, OutputOrigin origin,
                          bool committed, const std::string& reason);

enum class ReadExact { Ok, Short, Error };
// Reads an image's bytes as far as its own lengths reach into *bytes, in reads of a few KiB
// at first, so a small image takes one system call; short and interrupted reads are continued.
// Short: not an image (cut off, or a header of the wrong signature, after which nothing more
// is read). Error: a read failed (*err holds the reason).
ReadExact read_image_bytes(platform::InputFile& file, std::vector<std::uint8_t>* bytes,
                           std::string* err);

}  // namespace motravex
