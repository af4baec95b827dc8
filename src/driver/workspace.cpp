#include "driver/workspace.h"

#include <optional>
#include <string>
#include <utility>

#include "driver/messages.h"

namespace motravex {

namespace {

// The earlier output as the one written now sees it: the document is named when it differs.
std::string earlier_text(const Workspace& ws, FileId earlier, const OutputOrigin& now) {
  const std::optional<OutputOrigin> from = ws.outputs.block_origin(earlier);
  if (!from) return "a text image written earlier in this run";
  std::string text = "the one of the block at ";
  if (from->source != now.source) text += from->source + " ";
  return text + "line " + std::to_string(from->line);
}

}  // namespace

void note_output(Workspace& ws, FileId replaced, FileId written, const std::string& name,
                 OutputOrigin origin) {
  if (ws.outputs_unrecorded) return;
  // The replaced file is gone, and its inode may be given to a file the run has not written.
  if (replaced.known() && ws.outputs.contains(replaced)) {
    const std::string what =
        (origin.line != 0 ? "the image written as " : "the text image written as ") + name +
        " replaces " + earlier_text(ws, replaced, origin);
    if (origin.line != 0)
      report_line(ws, origin.source, origin.line, what);
    else
      report(ws, origin.source, what);
    ws.outputs.erase(replaced);
  }
  if (written.known()) ws.outputs.insert(written, origin);
}

bool is_output(const Workspace& ws, FileId id) { return ws.outputs.contains(id); }

}  // namespace motravex
