// MOTRAVEX's C++ interface: converts KV-47 program images and text documents held in memory.
//
// No call reads or writes a file, prints, or ends the process, and none lets an exception out:
// running out of memory is Status::OutOfMemory. Calls share no state, so different threads
// may convert at once. The results are those of the command line, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "motravex/export.h"
#include "motravex/version.h"

namespace motravex {

enum class Status {
  Ok,           // converted; a document may still have yielded no image
  Invalid,      // the bytes are not a valid program image
  Failed,       // an output could not be produced; diagnostics say why
  OutOfMemory,  // memory ran out
};

// "ok", "invalid", "failed", "out of memory".
MOTRAVEX_API std::string_view status_name(Status status);
// "1.5.0": the version the library was built as.
MOTRAVEX_API std::string_view version();

enum class MessageKind {
  Warning,        // something was dropped or refused; the conversion went on
  UnknownEscape,  // an escape name that matches no entry
  InvalidImage,   // why an image is not valid
};

struct Message {
  MessageKind kind = MessageKind::Warning;
  std::string file;          // the file name the caller gave
  std::int64_t line = 0;     // the document's line, counted from 1; 0 when there is none
  std::int64_t offset = -1;  // the image's byte offset; -1 when there is none
  // The whole line as the command line prints it, without line end ("MOTRAVEX : <file>: line
  // <n>: ..."; for an unknown escape the console's own wording).
  std::string text;
  // The message alone, without file, line or prefix ("invalid program image: ...", and for an
  // unknown escape "Unknown! '<name>'"): file and line are the fields above.
  std::string message;
};

struct TextImage {
  Status status = Status::Failed;
  std::string text;  // the ".AS7" file's bytes; empty unless status is Ok
  std::vector<Message> diagnostics;
};

// file_name is the input's name as the command line would be given it ("dir/PROG.47P"): the
// "\FILE=" line and the diagnostics name it, and outputs take its base name. Every result is
// a value the caller owns; none refers to the input after the call.
MOTRAVEX_API TextImage image_to_text(std::span<const std::uint8_t> image,
                                     std::string_view file_name);

struct ImageFile {
  std::string name;  // the file the command line would write
  std::vector<std::uint8_t> bytes;
};

struct Images {
  Status status = Status::Failed;
  std::vector<ImageFile> images;  // in the order written; a name may come twice
  std::vector<Message> diagnostics;
};

MOTRAVEX_API Images document_to_images(std::span<const std::uint8_t> document,
                                       std::string_view file_name);

struct Block {
  std::int64_t first_line = 0;   // the line of its start marker, counted from 1
  std::string name;              // the block's "\NAME=" value as written; may be empty
  std::string file;              // the file its image goes to; empty when it yields none
  std::size_t image_size = 0;    // bytes of that image
  std::size_t program_size = 0;  // token bytes of its program
};

struct Listing {
  Status status = Status::Failed;
  std::vector<Block> blocks;
  std::vector<Message> diagnostics;
};

MOTRAVEX_API Listing list_document(std::span<const std::uint8_t> document,
                                   std::string_view file_name);

struct ImageInfo {
  Status status = Status::Failed;  // Ok when the fields were read, valid or not
  bool valid = false;
  std::string reason;  // why it is not valid
  std::string name;    // as the text form writes them; empty when not valid
  std::string comment;
  std::size_t image_size = 0;    // bytes of the image as its header declares them
  std::size_t program_size = 0;  // token bytes of its program; 0 when not valid
  std::vector<Message> diagnostics;
};

MOTRAVEX_API ImageInfo inspect_image(std::span<const std::uint8_t> image,
                                     std::string_view file_name);

struct Check {
  Status status = Status::Failed;  // Ok or Invalid
  std::vector<Message> diagnostics;
};

MOTRAVEX_API Check check_image(std::span<const std::uint8_t> image, std::string_view file_name);

// The base name the command line gives a file argument: the path without the extension of
// its last component ("./dir/PROG.47P" -> "./dir/PROG").
MOTRAVEX_API std::string base_name_of(std::string_view file_name);

}  // namespace motravex
