#include "api/convert.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "core/messages.h"
#include "core/workspace.h"
#include "image/image_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory_files.h"
#include "text/from_text.h"
#include "text/line_list.h"
#include "text/line_reader.h"
#include "text/to_text.h"

namespace motravex::api {

namespace {

bool is_spin_frame(std::string_view bytes) {
  return std::find(std::begin(SPIN_FRAMES), std::end(SPIN_FRAMES), bytes) != std::end(SPIN_FRAMES);
}

// A write of the spinner: one frame, or several drawn at once for a run of steps.
bool is_spinner_output(std::string_view bytes) {
  const std::size_t frame = SPIN_FRAMES[0].size();
  if (bytes.empty() || bytes.size() % frame != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += frame)
    if (!is_spin_frame(bytes.substr(at, frame))) return false;
  return true;
}

// Standard error without the spinner: a caller wants the problems, not the progress.
class CapturingConsole final : public platform::Console {
 public:
  void out(std::string_view bytes) override { memory.out(bytes); }
  void err(std::string_view bytes) override {
    if (!is_spinner_output(bytes)) memory.err(bytes);
  }
  void out_direct(char c) override { memory.out_direct(c); }
  void flush() override {}

  platform::MemoryConsole memory;
};

// One conversion's own workspace, files and console. The input is put in the file system
// under its source name, so that a "\FILE=" line naming the input is refused as on disk.
struct Session {
  Session(std::span<const std::uint8_t> input, std::string_view base_name,
          std::string_view source_name) {
    files.keep_written = true;
    ws.files = &files;
    ws.console = &console;
    ws.base_name.assign(base_name);
    ws.cur_file_name.assign(source_name.empty() ? base_name : source_name);
    files.add_file(ws.cur_file_name, std::vector<std::uint8_t>(input.begin(), input.end()));
  }

  std::unique_ptr<platform::InputFile> open_input() {
    std::string err;
    std::unique_ptr<platform::InputFile> in = files.open_read(ws.cur_file_name, &err);
    if (in) ws.input_id = file_id(in->info());
    return in;
  }

  platform::MemoryFileSystem files;
  CapturingConsole console;
  Workspace ws;
};

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Status convert_image(Session& s, std::string& text) {
  const std::unique_ptr<platform::InputFile> input = s.open_input();
  reset_lines(s.ws);
  std::string err;
  switch (read_image(s.ws, *input, &err)) {
    case ReadStatus::Valid:
      break;
    case ReadStatus::Invalid:
      return Status::Invalid;
    case ReadStatus::ReadError:  // bytes in memory always read; kept for completeness
      return Status::Failed;
  }
  if (image_to_text(s.ws) != ToTextStatus::Ok) return Status::Failed;
  if (write_text_image(s.ws, s.ws.base_name + ".AS7") != WriteStatus::Written ||
      s.files.written.empty())
    return Status::Failed;
  text = as_text(s.files.written.back().bytes);
  return Status::Ok;
}

Status convert_document(Session& s) {
  std::unique_ptr<platform::InputFile> input = s.open_input();
  reset_lines(s.ws);
  s.ws.line_count = 0;
  const BlocksStatus read = read_blocks(s.ws, *input);
  input.reset();
  s.ws.out_len = document_to_images(s.ws);
  // A last block without a stop marker is the caller's to write, under the default name.
  if (s.ws.out_len != 0)
    write_block_image(s.ws, s.ws.cur_file_name, s.ws.block_line, s.ws.base_name + ".47P");
  return read == BlocksStatus::Ok && !s.ws.run_incomplete ? Status::Ok : Status::Failed;
}

}  // namespace

std::string_view status_name(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Invalid:
      return "invalid";
    case Status::Failed:
      return "failed";
    case Status::OutOfMemory:
      return "out of memory";
  }
  return "unknown";
}

ImageToTextResult image_bytes_to_text(std::span<const std::uint8_t> image,
                                      std::string_view base_name, std::string_view source_name) {
  ImageToTextResult result;
  try {
    Session s(image, base_name, source_name);
    result.status = convert_image(s, result.text);
    if (result.status != Status::Ok) result.text.clear();
    result.diagnostics = std::move(s.console.memory.stderr_bytes);
  } catch (const std::bad_alloc&) {
    result = ImageToTextResult{Status::OutOfMemory, {}, {}};
  }
  return result;
}

DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name) {
  DocumentResult result;
  try {
    Session s(document, base_name, source_name);
    result.status = convert_document(s);
    for (platform::MemoryFileSystem::Written& w : s.files.written)
      result.images.push_back({std::move(w.path), std::move(w.bytes)});
    result.messages = std::move(s.console.memory.stdout_bytes);
    result.diagnostics = std::move(s.console.memory.stderr_bytes);
  } catch (const std::bad_alloc&) {
    result = DocumentResult{Status::OutOfMemory, {}, {}, {}};
  }
  return result;
}

}  // namespace motravex::api
