// A text image or document -> its program blocks, each with the image it stands for.
//
// The document comes in as chunks of bytes, fed by the caller, and each block is handed over
// as soon as its stop line is read: what is held at a time is one block's text, no more than an
// image can take, and a piece of one line, whatever the document's size. Nothing here reads or
// writes a file; what the reading has to say goes to a DiagnosticSink, its steps to a Progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "image/image.h"

namespace motravex {

// One program block as read.
struct ProgramBlock {
  std::int64_t first_line = 0;  // of its start marker, counted from 1
  bool closed = false;          // ended by a stop marker; a last open block is not
  std::string name_written;     // its last "\NAME=" value as written; empty when none
  // Its "\FILE=" value as written, when it passed the checks of the name alone (empty when
  // there is none or it was refused), and the line that set it.
  std::string target;
  std::int64_t target_line = 0;
  // Signature, comment, name and tokens; no tokens when the block yields no image (each reason
  // reported).
  ProgramImage image;
  // Its program as calculator text, the tokens' source; empty when it passed what an image can
  // stand for.
  std::vector<std::uint8_t> text;
};

using BlockHandler = std::function<void(const ProgramBlock&)>;

// Where a document comes from, as its diagnostics name it.
struct DocumentSource {
  std::string file;       // the input, as diagnostics name it
  std::string base_name;  // its name without extension: base_name + ".47P" is the default output
};

// The name an image of source gets when its block names none that may be followed.
std::string default_image_name(const DocumentSource& source);

// Why a "\FILE=" value may not be followed whatever the disk holds (absolute, with a drive,
// with a ".." component), or nothing when it may.
std::optional<DiagnosticCode> refused_target_name(std::string_view value);

// The lines of a document's blocks as they are read, for a caller that walks each block apart
// (on another thread, say). Every line of a block, its start and stop lines and empty lines
// included, comes as the LineSplitter made it and ended by '\n', so that a DocumentReader fed
// those bytes from the block's first line reads the block as the document's reader would.
struct BlockLinesSink {
  virtual void block_begin(std::int64_t first_line) = 0;
  virtual void block_bytes(std::string_view bytes) = 0;
  // closed: ended by its stop line; else the document ended inside it.
  virtual void block_end(bool closed) = 0;
  // A read of the document failed inside the block: it is left out.
  virtual void block_dropped() = 0;

 protected:
  ~BlockLinesSink() = default;
};

class DocumentReader {
 public:
  // on_block is called for every block, closed ones at their stop line, an open last one at
  // finish(). first_line: the number of the first line fed, for a block cut out of a document
  // by the reader below.
  DocumentReader(DocumentSource source, DiagnosticSink& diagnostics, Progress& progress,
                 BlockHandler on_block, std::int64_t first_line = 1);
  // A reader that walks no block: it hands each block's lines to blocks, and reports only what
  // concerns the document outside its blocks (lines that would be markers, no block at all, a
  // read that failed).
  DocumentReader(DocumentSource source, DiagnosticSink& diagnostics, BlockLinesSink& blocks);
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // The document's next bytes.
  void feed(std::span<const std::uint8_t> bytes);
  // A 0x1A byte has ended the document: bytes fed after it are not looked at.
  bool ended() const;
  // The end of the bytes: the last line, then a last block left open.
  void finish();
  // A read of the document failed for reason: reported at the line reached, and the block
  // being read is left out. Nothing more is read.
  void fail(std::string_view reason);
  // The bytes fed are all there will be, and what they end is not read as an end: for the
  // reader of a block whose document could not be read further, which its caller reports. The
  // steps counted so far are handed on; the block being read is left out.
  void abandon();
  // Some block could not become an image for want of room in one.
  bool incomplete() const;

 private:
  struct State;
  std::unique_ptr<NoProgress> no_progress_;  // the steps of a reader that walks no block
  std::unique_ptr<State> state_;
};

// How many bytes stand before marker in a line that would begin with it but for leading blanks,
// mail quotes ('>') or byte-order marks; 0 when the line is no such line.
std::size_t marker_lead(std::string_view line, std::string_view marker);

}  // namespace motravex
