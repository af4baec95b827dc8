// A text image or document (as read into the line list) -> one program image per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/workspace.h"
#include "image/image_file.h"
#include "platform/files.h"

namespace motravex {

// Walks ws.line_list: writes the image of every block closed by "\STOP47\" and returns the
// number of token bytes left in ws.out_buf for a last block without one (0 if none), which
// the driver writes under base_name + ".47P".
// The first line of that last block is left in ws.block_line.
std::size_t document_to_images(Workspace& ws);

// Writes the image in ws.out_buf of the block of document that began at line as path, and
// adds it to the run's record of its outputs, which says when it replaces an earlier one.
WriteStatus write_block_image(Workspace& ws, const std::string& document, std::int64_t line,
                              const std::string& path);

// Reads the document from file and converts it as it is read: each block is written at its stop
// line, and what is held at a time is one block's text, no more than an image can take, and a
// piece of one line, whatever the document's size. Returns what document_to_images returns. A
// read error is reported at the line reached (the block being read is left out, the run made
// incomplete); so is a document with no block at all, and a line that would be a marker but
// for blanks or quote marks before it.
std::size_t convert_document(Workspace& ws, platform::InputFile& file);

}  // namespace motravex
