// The line list: numbered text lines of the document being read or the text image being built.
#pragma once

#include <string_view>

#include "core/workspace.h"

namespace motravex {

// A new node with no text and no next. Throws std::bad_alloc when memory runs out.
LineNode* new_line_node();
// Gives node a copy of text and the line number ws.line_count - 1.
void set_line_text(Workspace& ws, LineNode* node, std::string_view text);
// Frees every node from first on.
void free_lines(LineNode* first);
// Frees ws.line_list, leaves it empty, and empties ws.prog_name and ws.file_bytes. Run before
// each input file.
void reset_lines(Workspace& ws);
// new_line_node, set_line_text, and link it at the end of ws.line_list.
void append_line(Workspace& ws, std::string_view text);

}  // namespace motravex
