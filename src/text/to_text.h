// A program image (as read into the workspace) -> a text image (".AS7").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace.h"
#include "image/image_file.h"

namespace motravex {

enum class ToTextStatus { Ok, ListNotEmpty };
// Builds ws.line_list from the program in the workspace: markers, "\COMMENT=", "\NAME=",
// "\FILE=" lines, program lines escaped and wrapped at 71 with "\#\". Calls spin per step.
ToTextStatus image_to_text(Workspace& ws);

// Writes ws.line_list to path, each line followed by 0x0D 0x0A. Skipped when the list is empty.
// CannotCreate: the driver ends the run with exit code 10. Failed: reported, ws.run_incomplete.
// On Written, *files (when given) tells what the write replaced and made.
WriteStatus write_text_image(Workspace& ws, const std::string& path, WrittenFiles* files = nullptr);

// The positions of text, a bit each, that image_to_text does not copy as they stand: a line end,
// a backslash, a byte where an escape begins.
void mark_escape_stops(std::string_view text, std::vector<std::uint64_t>& bits);

}  // namespace motravex
