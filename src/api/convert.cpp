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

// Standard error without the spinner: a caller wants the problems, not the progress. Each
// stream is also cut into lines, kept in the order printed, so that a message and the
// diagnostics around it stay in order for a caller that renders them together.
class CapturingConsole final : public platform::Console {
 public:
  void out(std::string_view bytes) override {
    memory.out(bytes);
    collect(false, bytes);
  }
  void err(std::string_view bytes) override {
    if (is_spinner_output(bytes)) return;
    memory.err(bytes);
    collect(true, bytes);
  }
  void out_direct(char c) override {
    memory.out_direct(c);
    collect(false, std::string_view(&c, 1));
  }
  // A name or value is never progress, whatever its bytes.
  void err_supplied(std::string_view bytes) override {
    memory.err(bytes);
    collect(true, bytes);
  }
  void flush() override {}

  // The lines, with a last one that lacks its line end.
  std::vector<ConsoleLine> take_lines() {
    for (int stream = 0; stream < 2; ++stream)
      if (!pending_[stream].empty()) lines_.push_back({stream == 1, std::move(pending_[stream])});
    return std::move(lines_);
  }

  platform::MemoryConsole memory;

 private:
  // Standard output ends its lines with 0x0A 0x0D, standard error with 0x0A alone.
  void collect(bool error, std::string_view bytes) {
    std::string& line = pending_[error ? 1 : 0];
    for (const char c : bytes) {
      if (!error && c == '\r' && line.empty() && after_line_feed_) {
        after_line_feed_ = false;
        continue;
      }
      if (!error) after_line_feed_ = false;
      if (c == '\n') {
        lines_.push_back({error, std::move(line)});
        line.clear();
        if (!error) after_line_feed_ = true;
        continue;
      }
      line += c;
    }
  }

  std::string pending_[2];
  bool after_line_feed_ = false;
  std::vector<ConsoleLine> lines_;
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

std::string_view name_line_of(const LineNode* block) {
  constexpr std::string_view NAME_PREFIX = "\\NAME=";
  for (const LineNode* node = block; node != nullptr; node = node->next)
    if (std::string_view(node->text).starts_with(NAME_PREFIX))
      return std::string_view(node->text).substr(NAME_PREFIX.size());
  return {};
}

// Each block is converted when its stop line is read and its lines freed, as the command line
// does, so the images come out in the same order and the same memory bound holds.
Status convert_document(Session& s, std::vector<BlockListing>* blocks) {
  std::unique_ptr<platform::InputFile> input = s.open_input();
  reset_lines(s.ws);
  s.ws.line_count = 0;
  const auto convert_block = [&s, blocks](bool closed) {
    const std::size_t written_before = s.files.written.size();
    BlockListing listing;
    if (blocks != nullptr && s.ws.line_list != nullptr) {
      listing.first_line = s.ws.line_list->line_number + 1;
      listing.name_line.assign(name_line_of(s.ws.line_list));
    }
    s.ws.out_len = document_to_images(s.ws);
    // A last block without a stop marker is the caller's to write, under the default name.
    if (!closed && s.ws.out_len != 0)
      write_block_image(s.ws, s.ws.cur_file_name, s.ws.block_line, s.ws.base_name + ".47P");
    if (blocks != nullptr && s.ws.line_list != nullptr) {
      for (std::size_t i = written_before; i < s.files.written.size(); ++i)
        listing.images.push_back(i);
      blocks->push_back(std::move(listing));
    }
    free_lines(s.ws.line_list);
    s.ws.line_list = nullptr;
    s.ws.line_tail = nullptr;
  };
  const BlocksStatus read = read_blocks(s.ws, *input, [&convert_block] { convert_block(true); });
  input.reset();
  convert_block(false);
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
    result.lines = s.console.take_lines();
  } catch (const std::bad_alloc&) {
    result = ImageToTextResult{Status::OutOfMemory, {}, {}, {}};
  }
  return result;
}

DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name) {
  return document_bytes_to_images(document, base_name, source_name, nullptr);
}

DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name,
                                        std::vector<BlockListing>* blocks) {
  DocumentResult result;
  try {
    Session s(document, base_name, source_name);
    result.status = convert_document(s, blocks);
    for (platform::MemoryFileSystem::Written& w : s.files.written)
      result.images.push_back({std::move(w.path), std::move(w.bytes)});
    result.messages = std::move(s.console.memory.stdout_bytes);
    result.diagnostics = std::move(s.console.memory.stderr_bytes);
    result.lines = s.console.take_lines();
  } catch (const std::bad_alloc&) {
    result = DocumentResult{Status::OutOfMemory, {}, {}, {}, {}};
    if (blocks != nullptr) blocks->clear();
  }
  return result;
}

}  // namespace motravex::api
