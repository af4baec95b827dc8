// A text image or document (as read into the line list) -> one program image per block.
#pragma once

#include <cstddef>

#include "core/workspace.h"

namespace motravex {

// Walks ws.line_list: writes the image of every block closed by "\STOP47\" and returns the
// number of token bytes left in ws.out_buf for a last block without one (0 if none), which
// the driver writes under base_name + ".47P".
std::size_t document_to_images(Workspace& ws);

}  // namespace motravex
