// A program image -> a text image (".AS7").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "image/image.h"
#include "text/text_marks.h"

namespace motravex {

// What a text image is made of: an image's comment field, its name and its detokenized program,
// and the name of the image file.
struct TextImageSource {
  std::span<const std::uint8_t> comment = {};  // the field as stored: the text ends at a NUL
  std::string_view name = {};                  // calculator text; ends at a NUL
  std::string_view program = {};               // calculator text, lines ended by 0x0D
  std::string_view base_name = {};             // the image's file name without its extension
  std::string_view file = {};                  // the input, as diagnostics name it
  // Where the program's text alone would not read back as its tokens (mark_program), and the
  // name field the "\NAME=" line must give back; without it the line is name escaped.
  std::span<const TextMark> marks = {};
  bool open_end = false;
  std::span<const std::uint8_t> name_field = {};
};

// The bytes of the text image: markers, "\COMMENT=", "\NAME=", "\FILE=" lines, program lines
// escaped and wrapped at 71 with "\#\", each line ended by 0x0D 0x0A. One progress step per
// character, backslash, escape, mark or line end of the program. Bytes 0x0A and 0x1A, which a
// text line cannot carry, are left out of the file name and reported; in the comment they are
// given by code marks.
std::vector<std::uint8_t> build_text_image(const TextImageSource& source, Progress& progress,
                                           DiagnosticSink& diagnostics);

// The positions of text, a bit each, that the program walk does not copy as they stand: a line
// end, a backslash, a byte where an escape begins.
void mark_escape_stops(std::string_view text, std::vector<std::uint64_t>& bits);

// An image's bytes as parsed, and the text image of a valid one.
struct TextImageResult {
  ImageCheck check = ImageCheck::TooShort;
  std::vector<std::uint8_t> bytes;  // empty unless check is Valid
  // The values of its "\NAME=" and "\COMMENT=" lines as written, and its program's size.
  std::string name_line;
  std::string comment_line;
  std::size_t program_size = 0;  // token bytes
};

// The text image of the image in bytes, named file (for diagnostics) and base_name (its
// "\FILE=" line reads base_name + ".47P"). Tokens that cannot be decoded whole are reported
// by their byte offset in the image, and kept by code marks.
TextImageResult image_to_text_image(std::span<const std::uint8_t> bytes, std::string_view base_name,
                                    std::string_view file, Progress& progress,
                                    DiagnosticSink& diagnostics);

}  // namespace motravex
