// Program images in files, for callers that hold a Workspace: read into it and written from it
// through its file system, diagnostics on its console. The conversions themselves are those of
// image/image.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/workspace.h"
#include "image/image.h"
#include "platform/files.h"

namespace motravex {

enum class ReadStatus {
  Valid,      // the program is in the workspace
  Invalid,    // not a valid program image
  ReadError,  // the file could not be read; *err holds the reason
};

// Reads and validates an image from the start of file (parse_image); on Valid leaves
// image_header, data_area, out_buf/out_len (the detokenized text) and prog_name (trimmed) in
// ws. Reads only as far as the image's own lengths reach. Warnings about malformed tokens go to
// standard error naming ws.cur_file_name and the token's file offset.
ReadStatus read_image(Workspace& ws, platform::InputFile& file, std::string* err);

enum class WriteStatus {
  Written,
  Skipped,       // nothing to write: no file is created
  CannotCreate,  // the output could not be created; nothing was written
  Failed,        // a write failed; the output is not there and an old file is untouched
};

// What a write replaced and made, for the run's record of its outputs: the file that stood
// under the name before (type Missing when there was none) and the file written.
struct WrittenFiles {
  platform::FileInfo replaced;
  platform::FileInfo written;
};

// As a FileId of the run's record (not known for type Missing).
FileId file_id(const platform::FileInfo& info);

// Writes ws.out_buf (ws.out_len token bytes) with ws.image_header's signature and comment and
// the name ws.prog_name (image_name_field) as an image named path, in one write, replacing an
// old file only when complete. Skipped when out_len is 0. On CannotCreate and Failed (also for
// more than IMAGE_MAX_TOKENS bytes) a diagnostic naming path goes to standard error and
// ws.run_incomplete is set. On Written, *files (when given) tells what the write replaced and
// made.
WriteStatus write_image(Workspace& ws, const std::string& path, WrittenFiles* files = nullptr);

enum class ReadExact { Ok, Short, Error };
// Reads exactly into.size() bytes, looping over short and interrupted reads. Short: the file
// ended first. Error: a read failed (*err holds the reason).
ReadExact read_exact(platform::InputFile& file, std::span<std::uint8_t> into, std::string* err);

}  // namespace motravex
