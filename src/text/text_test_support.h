// What the text layer's tests share: a document read as the driver reads it, from an in-memory
// file in chunks, with its blocks' images kept by name and its records rendered as the command
// line prints them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "support/memory_files.h"
#include "text/from_text.h"

namespace motravex::testing {

// The parts of a written image that the text side decides.
struct Image {
  std::string tokens;
  std::string name;     // the 8-byte field, up to its first zero
  std::string comment;  // the 42-byte field, up to its first zero
};

// Records as the console words them: an escape not found on standard output, the rest on
// standard error.
struct RenderingSink final : DiagnosticSink {
  void report(const DiagnosticRecord& d) override {
    if (d.kind == DiagnosticCode::EscapeNotFound)
      stdout_bytes += render_diagnostic_line(d) + "\n\r";
    else
      stderr_bytes += render_diagnostic_line(d) + "\n";
    records.push_back(d);
  }
  std::string stdout_bytes, stderr_bytes;
  std::vector<DiagnosticRecord> records;
};

struct CountingProgress final : Progress {
  void steps(std::size_t n) override { count += n; }
  std::size_t count = 0;
};

struct TextFixture {
  platform::MemoryFileSystem fs;  // the document, and the images of its closed blocks
  RenderingSink console;
  CountingProgress progress;
  std::vector<ProgramBlock> blocks;  // every block handed over, in order
  std::optional<ProgramBlock> open;  // a last block without its stop marker
  bool incomplete = false;           // a block found no room in an image, or a read failed
  std::string base_name = "DOC";

  // Adds a document under name and reads it as the driver does; a closed block's image goes to
  // its "\FILE=" name or base_name + ".47P". Returns the token count of a last open block.
  std::size_t convert(const std::string& name, std::string_view bytes) {
    fs.add_file(name, bytes);
    std::string err;
    const std::unique_ptr<platform::InputFile> in = fs.open_read(name, &err);
    DocumentReader reader({name, base_name}, console, progress, [&](const ProgramBlock& b) {
      blocks.push_back(b);
      if (!b.closed) {
        open = b;
        return;
      }
      if (!b.image.tokens.empty()) write(b.target.empty() ? base_name + ".47P" : b.target, b);
    });
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
      const std::ptrdiff_t n = in->read(chunk, &err);
      if (n < 0) {
        reader.fail(err);
        incomplete = true;
        return 0;
      }
      if (n == 0) break;
      reader.feed(std::span(chunk).first(static_cast<std::size_t>(n)));
      if (reader.ended()) break;
    }
    reader.finish();
    incomplete = incomplete || reader.incomplete();
    return open ? open->image.tokens.size() : 0;
  }

  void write(const std::string& path, const ProgramBlock& b) {
    std::string err;
    auto out = fs.create(path, &err);
    ASSERT_NE(out, nullptr) << path << ": " << err;
    ASSERT_TRUE(out->write(build_image(b.image), &err) && out->commit(&err)) << err;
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
    return {bytes.substr(72, n), up_to_zero(bytes.substr(60, 8)), up_to_zero(bytes.substr(11, 42))};
  }

  // Standard error's records: the diagnostics alone.
  const std::string& diagnostics() const { return console.stderr_bytes; }

  // The bytes of a file, or "<missing>".
  std::string file_text(const std::string& path) const {
    const std::vector<std::uint8_t>* bytes = fs.file(path);
    if (bytes == nullptr) return "<missing>";
    return {bytes->begin(), bytes->end()};
  }
};

}  // namespace motravex::testing
