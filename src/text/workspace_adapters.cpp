// The Workspace forms of the text layer's conversions and lookups, for the callers that still
// hand a Workspace along: each takes its inputs from the workspace and hands its results back.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/messages.h"
#include "core/workspace.h"
#include "image/image_file.h"
#include "platform/files.h"
#include "text/to_text.h"
#include "vocab/escapes.h"

namespace motravex {

int find_escape(const Workspace& ws, std::string_view text) {
  return ws.escape_by_calc == 0 ? find_escape_by_name(text) : find_escape_by_calc_text(text);
}

ToTextStatus image_to_text(Workspace& ws) {
  if (ws.line_list != nullptr) return ToTextStatus::ListNotEmpty;
  const TextImageSource source{
      .comment = std::span(ws.image_header).subspan(IMAGE_COMMENT_OFFSET, IMAGE_COMMENT_SIZE),
      .name = ws.prog_name,
      .program = std::string_view(reinterpret_cast<const char*>(ws.out_buf.data()),
                                  std::min(ws.out_len, ws.out_buf.size())),
      .base_name = ws.base_name,
      .file = ws.cur_file_name,
  };
  SpinnerProgress progress(ws);
  ConsoleDiagnostics diagnostics(ws);
  ws.file_bytes = build_text_image(source, progress, diagnostics);
  return ToTextStatus::Ok;
}

WriteStatus write_text_image(Workspace& ws, const std::string& path, WrittenFiles* files) {
  if (ws.file_bytes.empty()) return WriteStatus::Skipped;
  std::string err;
  const std::unique_ptr<platform::OutputFile> out = ws.files->create(path, &err);
  if (out == nullptr) {
    report(ws, path, "cannot be created: " + err);
    return WriteStatus::CannotCreate;
  }
  if (!out->write(ws.file_bytes, &err) || !out->commit(&err)) {
    // The output object removes its temporary file: an older file of this name stays whole.
    report(ws, path, "cannot be written: " + err);
    ws.run_incomplete = true;
    return WriteStatus::Failed;
  }
  if (files != nullptr) *files = {out->replaced(), out->written()};
  return WriteStatus::Written;
}

}  // namespace motravex
