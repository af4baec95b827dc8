#include "core/workspace.h"

namespace motravex {

// Iterative, so a document of millions of lines cannot exhaust the stack.
Workspace::~Workspace() {
  while (line_list != nullptr) {
    LineNode* next = line_list->next;
    delete line_list;
    line_list = next;
  }
}

}  // namespace motravex
