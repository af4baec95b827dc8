#include "text/line_list.h"

namespace motravex {

LineNode* new_line_node() { return new LineNode{}; }

void set_line_text(Workspace& ws, LineNode* node, std::string_view text) {
  node->text.assign(text);
  node->has_text = true;
  node->line_number = ws.line_count - 1;
}

// Iterative, so a document of millions of lines cannot exhaust the stack.
void free_lines(LineNode* first) {
  while (first != nullptr) {
    LineNode* next = first->next;
    delete first;
    first = next;
  }
}

void reset_lines(Workspace& ws) {
  free_lines(ws.line_list);
  ws.line_list = nullptr;
  ws.line_tail = nullptr;
  ws.prog_name.clear();
}

void append_line(Workspace& ws, std::string_view text) {
  LineNode* node = new_line_node();
  // Linked before its text is copied: if the copy throws, the list still owns the node.
  if (ws.line_list == nullptr) {
    ws.line_list = node;
  } else {
    // A list built without append_line has no tail, or a stale one: find the real end.
    if (ws.line_tail == nullptr) ws.line_tail = ws.line_list;
    while (ws.line_tail->next != nullptr) ws.line_tail = ws.line_tail->next;
    ws.line_tail->next = node;
  }
  ws.line_tail = node;
  set_line_text(ws, node, text);
}

}  // namespace motravex
