// The conversion workspace: the one record of buffers, positions and counters that every
// conversion step works on. The driver owns one for the whole run and hands it by reference to
// every operation; tests and in-memory conversions make their own.
//
// Buffers grow as the input needs (the file formats allow data sections of 64 KiB and programs
// of any length), so no field has a capacity that an input could overrun.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/outputs.h"
#include "core/image_layout.h"

namespace motravex {

namespace platform {
class Console;
class FileSystem;
class InputFile;
}  // namespace platform

// Kinds of input file, by extension.
inline constexpr int KIND_NONE = 0;
inline constexpr int KIND_IMAGE = 1;  // ".47P": a program image
inline constexpr int KIND_TEXT = 2;   // ".AS7" or ".UUE": a text image or document

inline constexpr std::size_t IMAGE_HEADER_CAPACITY = 64;  // the workspace's header field

// One text line of a document or of a text image being built.
struct LineNode {
  std::string text;              // without its line end
  bool has_text = false;         // a node without text writes nothing, not even a line end
  std::int64_t line_number = 0;  // physical lines of the file before this one (first: 0)
  LineNode* next = nullptr;
};

struct Workspace {
  // Where files and console output go. The driver sets the real ones; tests the memory ones.
  platform::FileSystem* files = nullptr;
  platform::Console* console = nullptr;

  std::string prog_name;            // the program's name as calculator text
  std::string target_file;          // output name of the block being converted from a document
  std::int16_t spin_count = 0;      // calls of spin() since the last frame, 0 to 8
  std::int16_t escape_by_calc = 0;  // find_escape mode: 0 by name, otherwise by calculator text
  std::array<std::uint8_t, IMAGE_HEADER_CAPACITY> image_header{};  // signature, comment, length
  std::vector<std::uint8_t> data_area;   // an image's data section, or a block's text
  std::vector<std::uint8_t> out_buf;     // output of the token converters; out_len bytes
  std::int16_t spin_index = 0;           // next spinner frame, 0 to 7
  std::string line_buf;                  // the text line being read or built
  std::string base_name;                 // the file argument without its extension
  std::size_t out_len = 0;               // bytes of content in out_buf
  std::vector<std::uint8_t> file_bytes;  // the text image image_to_text built, to be written
  int file_kind = KIND_NONE;
  std::string cur_file_name;  // the file being processed; after a conversion, its output

  // Document globals.
  std::int64_t line_count = 0;  // physical lines read so far from the current document
  LineNode* line_list = nullptr;
  LineNode* line_tail = nullptr;  // last node of line_list, so appending is constant time

  // Set when some output could not be written or some input could not be read; the run then
  // ends with exit code 2 after the Finished message.
  bool run_incomplete = false;

  RunOutputs outputs;            // what the run has written
  FileId input_id;               // the input being converted, as opened; not known in tests
  std::int64_t target_line = 0;  // the line of the "\FILE=" that set target_file
  std::int64_t block_line = 0;   // the first line of the block being converted

  // Set by the driver's long options.
  bool quiet = false;      // no banner, no progress lines, no spinner
  std::string output_dir;  // where outputs go instead of beside the inputs; empty: beside
  platform::InputFile* standard_input = nullptr;  // what a "-" argument reads, when it may

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();  // frees line_list
};

// Adds an output the run has just written as name (written) in place of the file replaced (not
// known: a new file) to ws.outputs. When replaced was an earlier output of the run, standard
// error says so, naming both origins.
void note_output(Workspace& ws, FileId replaced, FileId written, const std::string& name,
                 OutputOrigin origin);

// Whether the run has written the file id.
bool is_output(const Workspace& ws, FileId id);

}  // namespace motravex
