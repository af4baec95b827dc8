// Conversions of bytes in memory, behind the library's public interface (motravex/motravex.hpp
// and motravex/motravex.h), which alone is installed: what is here may change with the
// conversion layers beneath it.
//
// Each call runs the same conversions as the command line, on the bytes given: it reads no file,
// writes no file, prints nothing and never ends the process. Calls share no mutable state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "text/from_text.h"

namespace motravex::api {

enum class Status {
  Ok,           // converted (a document may still have yielded no image; see its messages)
  Invalid,      // the bytes are not a valid program image
  Failed,       // an output could not be produced; diagnostics say why
  OutOfMemory,  // memory ran out while the text was built
};

// One line the command line would print, without its line end, in the order printed.
struct ConsoleLine {
  bool error = false;  // standard error; otherwise standard output (an escape not found)
  std::string text;
  std::string message;       // the text without the file, the line and the console's wording
  std::int64_t line = 0;     // the document's line the record names; 0 when none
  std::int64_t offset = -1;  // the image's byte offset the record names; -1 when none
};

// The records of a conversion, each as the line the command line prints for it, in order.
struct CollectingSink final : DiagnosticSink {
  void report(const DiagnosticRecord& d) override;
  // Standard output ends its lines with 0x0A 0x0D, standard error with 0x0A alone.
  std::string joined(bool error) const;
  std::vector<ConsoleLine> lines;
};

struct ImageToTextResult {
  Status status = Status::Failed;
  // The text image, each line ended by 0x0D 0x0A, exactly the bytes of the ".AS7" file the
  // command line writes. Empty unless status is Ok.
  std::string text;
  // What the command line would write to standard error for this input, without the spinner:
  // one "MOTRAVEX : <name>: ..." line per problem, such as a token that has no text.
  std::string diagnostics;
  std::vector<ConsoleLine> lines;  // the same, line by line
  // Why the image is not valid, when status is Invalid.
  std::string invalid_reason;
  // The name and comment as the text image's header lines write them; empty unless Ok.
  std::string name_line;
  std::string comment_line;
  std::size_t program_size = 0;  // token bytes of the program; 0 unless Ok
  std::size_t image_size = 0;    // bytes of the image as its header declares them; 0 without one
};

// Converts the bytes of a ".47P" program image to its text image. base_name is the input's
// name without its extension: the "\FILE=" line reads base_name followed by ".47P".
// source_name names the input in diagnostics (base_name when empty).
ImageToTextResult image_bytes_to_text(std::span<const std::uint8_t> image,
                                      std::string_view base_name,
                                      std::string_view source_name = {});

struct NamedImage {
  std::string name;                 // the block's "\FILE=" name, or base_name + ".47P"
  std::vector<std::uint8_t> bytes;  // the whole ".47P" file
};

struct DocumentResult {
  Status status = Status::Failed;
  // One entry per image written, in the order written. Two blocks with the same name give two
  // entries, as the command line writes the file twice and the later one stays.
  std::vector<NamedImage> images;
  // What the command line would print on standard output while converting: the lines about
  // escape names that match no entry.
  std::string messages;
  // What it would write to standard error, without the spinner.
  std::string diagnostics;
  std::vector<ConsoleLine> lines;  // messages and diagnostics, line by line, as printed
};

// Converts the bytes of a ".AS7" text image or ".UUE" document to one program image per
// program block. base_name is the document's name without its extension: a block without a
// "\FILE=" line, and a last block without a stop marker, are named base_name + ".47P".
// source_name names the input in messages and diagnostics (base_name when empty).
DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name,
                                        std::string_view source_name = {});

struct BlockListing {
  std::int64_t first_line = 0;      // of the start marker, counted from 1
  std::string name_line;            // the block's "\NAME=" value as written
  std::vector<std::size_t> images;  // indexes into DocumentResult::images of what it wrote
  std::size_t program_size = 0;     // token bytes of its image; 0 when it yields none
};

// The same conversion as document_bytes_to_images, telling besides which block wrote which
// image.
DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name,
                                        std::vector<BlockListing>* blocks);

// Why a block's "\FILE=" name may not be written where it points, as the command line tells
// from what the name reaches on its disk; nothing when it may.
using TargetCheck = std::function<std::optional<DiagnosticCode>(const std::string& name)>;

// The same again, for a caller that stands in for the command line's disk: a name that check
// refuses is said so, and the image takes the document's own name.
DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name,
                                        std::vector<BlockListing>* blocks,
                                        const TargetCheck& check);

// What a document's conversion decides across its blocks, given each block that yields an
// image in the document's order: the name its image takes, as document_bytes_to_images gives
// it, with a refused name and an image written over an earlier one of the document said to
// sink. A caller that walks the blocks apart (on several threads) places them here in turn.
class DocumentPlacement {
 public:
  explicit DocumentPlacement(const DocumentSource& source, TargetCheck check = {});
  // Looks at the block's first line, whether it is closed, and its target and the target's line.
  std::string place(const ProgramBlock& block, DiagnosticSink& sink);

 private:
  const DocumentSource& source_;
  const TargetCheck check_;
  std::map<std::string, std::int64_t> written_;  // name -> the line of the block that wrote it
};

}  // namespace motravex::api
