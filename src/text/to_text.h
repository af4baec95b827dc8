// A program image (as read into the workspace) -> a text image (".AS7").
#pragma once

#include <string>

#include "core/workspace.h"
#include "image/image_file.h"

namespace motravex {

enum class ToTextStatus { Ok, ListNotEmpty };
// Builds ws.line_list from the program in the workspace: markers, "\COMMENT=", "\NAME=",
// "\FILE=" lines, program lines escaped and wrapped at 71 with "\#\". Calls spin per step.
ToTextStatus image_to_text(Workspace& ws);

// Writes ws.line_list to path, each line followed by 0x0D 0x0A. Skipped when the list is empty.
// CannotCreate: the driver ends the run with exit code 10. Failed: reported, ws.run_incomplete.
WriteStatus write_text_image(Workspace& ws, const std::string& path);

}  // namespace motravex
