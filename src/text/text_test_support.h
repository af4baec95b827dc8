// What the text layer's tests share: a workspace wired to an in-memory file system and console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/workspace.h"
#include "platform/console.h"
#include "platform/memory_files.h"
#include "text/line_reader.h"

namespace motravex::testing {

using NumberedLine = std::pair<std::int64_t, std::string>;

// The parts of a written image that the text side decides.
struct Image {
  std::string tokens;
  std::string name;     // the 8-byte field, up to its first zero
  std::string comment;  // the 42-byte field, up to its first zero
};

struct TextFixture {
  platform::MemoryFileSystem fs;
  platform::MemoryConsole console;
  Workspace ws;

  TextFixture() {
    ws.files = &fs;
    ws.console = &console;
  }

  // Adds a document under name and reads it as the driver does.
  BlocksStatus read_document(const std::string& name, std::string_view bytes) {
    fs.add_file(name, bytes);
    ws.cur_file_name = name;
    ws.line_count = 0;
    std::string err;
    const std::unique_ptr<platform::InputFile> in = fs.open_read(name, &err);
    return read_blocks(ws, *in);
  }

  std::vector<NumberedLine> lines() const {
    std::vector<NumberedLine> out;
    for (const LineNode* n = ws.line_list; n != nullptr; n = n->next)
      out.emplace_back(n->line_number, n->text);
    return out;
  }

  // The image written under path, read by its fixed offsets.
  Image image_at(const std::string& path) const {
    const std::string bytes = file_text(path);
    if (bytes.size() < 74) {
      ADD_FAILURE() << path << " is not an image: " << bytes;
      return {};
    }
    const auto up_to_zero = [](std::string s) { return s.substr(0, s.find('\0')); };
    const std::size_t n = static_cast<std::uint8_t>(bytes[70]) |
                          static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[71])) << 8;
    return {bytes.substr(72, n), up_to_zero(bytes.substr(60, 8)),
            up_to_zero(bytes.substr(11, 42))};
  }

  // Standard error without the spinner's frames: the diagnostics alone.
  std::string diagnostics() const {
    std::string out;
    const std::string& err = console.stderr_bytes;
    for (std::size_t i = 0; i < err.size(); ++i) {
      const bool frame = i + 1 < err.size() && err[i + 1] == '\r' &&
                         std::string_view("|/-\\").find(err[i]) != std::string_view::npos;
      if (frame)
        ++i;
      else
        out += err[i];
    }
    return out;
  }

  // The bytes of a file, or "<missing>".
  std::string file_text(const std::string& path) const {
    const std::vector<std::uint8_t>* bytes = fs.file(path);
    if (bytes == nullptr) return "<missing>";
    return {bytes->begin(), bytes->end()};
  }
};

}  // namespace motravex::testing
