#include "text/line_list.h"

#include <algorithm>
#include <vector>

namespace motravex {

namespace {

// Nodes of freed lists, kept with the storage of their texts for the next list: a run over
// many files then builds each file's lines without an allocation per line. What is kept is
// never more than the largest list built so far held; a node of a long line, and nodes past
// the bound, are freed.
constexpr std::size_t SPARE_NODES_MAX = 64 * 1024;
constexpr std::size_t SPARE_TEXT_MAX = 256;

struct SpareNodes {
  std::vector<LineNode*> nodes;
  std::size_t made = 0;  // nodes made by new_line_node, which may all come back
  ~SpareNodes() {
    for (LineNode* n : nodes) delete n;
  }
};

SpareNodes& spare_nodes() {
  thread_local SpareNodes spare;
  return spare;
}

}  // namespace

LineNode* new_line_node() {
  SpareNodes& spare = spare_nodes();
  if (spare.nodes.empty()) {
    // Room for every node that may come back, so that freeing never allocates.
    if (spare.made >= spare.nodes.capacity() && spare.nodes.capacity() < SPARE_NODES_MAX)
      spare.nodes.reserve(std::min(SPARE_NODES_MAX, std::max<std::size_t>(1024, 2 * spare.made)));
    LineNode* node = new LineNode{};
    ++spare.made;
    return node;
  }
  LineNode* node = spare.nodes.back();
  spare.nodes.pop_back();
  return node;
}

void set_line_text(Workspace& ws, LineNode* node, std::string_view text) {
  node->text.assign(text);
  node->has_text = true;
  node->line_number = ws.line_count - 1;
}

// Iterative, so a document of millions of lines cannot exhaust the stack.
void free_lines(LineNode* first) {
  SpareNodes& spare = spare_nodes();
  while (first != nullptr) {
    LineNode* next = first->next;
    if (spare.nodes.size() < spare.nodes.capacity() && first->text.capacity() <= SPARE_TEXT_MAX) {
      first->text.clear();
      first->has_text = false;
      first->line_number = 0;
      first->next = nullptr;
      spare.nodes.push_back(first);
    } else {
      delete first;
    }
    first = next;
  }
}

void reset_lines(Workspace& ws) {
  free_lines(ws.line_list);
  ws.line_list = nullptr;
  ws.line_tail = nullptr;
  ws.prog_name.clear();
  ws.file_bytes.clear();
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
