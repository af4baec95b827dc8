// The program image file (".47P"): header with signature and comment, one variable entry with
// the program's tokens, and a 16-bit checksum.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/workspace.h"
#include "platform/files.h"

namespace motravex {

// "**KV47**", 0x1A, 0x0A, 0x00: every image begins with it; a reader compares the first nine.
inline constexpr std::uint8_t image_signature[11] = {'*', '*', 'K', 'V', '4', '7',
                                                     '*', '*', 0x1A, 0x0A, 0x00};
inline constexpr std::size_t IMAGE_SIGNATURE_CHECKED = 9;
// The most token bytes an image holds: its data-section length N + 17 is a 16-bit number.
inline constexpr std::size_t IMAGE_MAX_TOKENS = 65535 - 17;

enum class ReadStatus {
  Valid,      // the program is in the workspace
  Invalid,    // not a valid program image
  ReadError,  // the file could not be read; *err holds the reason
};

// Reads and validates an image from the start of file; on Valid leaves image_header,
// data_area, out_buf/out_len (the detokenized text) and prog_name (trimmed) in ws. Invalid:
// too short, wrong signature or checksum, type not 5, or lengths that contradict each other
// or the data; ws's program fields are then untouched. Warnings about malformed tokens go to
// standard error naming ws.cur_file_name and the token's file offset.
ReadStatus read_image(Workspace& ws, platform::InputFile& file, std::string* err);

enum class WriteStatus {
  Written,
  Skipped,       // nothing to write (out_len 0): no file is created
  CannotCreate,  // the output could not be created; nothing was written
  Failed,        // a write failed; the output is not there and an old file is untouched
};

// What a write replaced and made, for the run's record of its outputs: the file that stood
// under the name before (type Missing when there was none) and the file written.
struct WrittenFiles {
  platform::FileInfo replaced;
  platform::FileInfo written;
};

// As a FileId of the run's record (not known for type Missing).
FileId file_id(const platform::FileInfo& info);

// Writes ws.out_buf (ws.out_len token bytes) with ws.image_header's signature and comment and
// the first 8 bytes of ws.prog_name (up to a NUL; theta 0xBE stored as its code 0x5B) as an
// image named path, in one write, replacing an old file only when complete. On CannotCreate
// and Failed (also for more than IMAGE_MAX_TOKENS bytes) a diagnostic naming path goes to
// standard error and ws.run_incomplete is set. On Written, *files (when given) tells what the
// write replaced and made.
WriteStatus write_image(Workspace& ws, const std::string& path, WrittenFiles* files = nullptr);

// The 16-bit sum of the bytes, each unsigned, modulo 65,536.
std::uint16_t sum_bytes(std::span<const std::uint8_t> bytes);
// Stores value low byte first at dest[0], dest[1].
void put_u16_le(std::uint16_t value, std::uint8_t* dest);

enum class ReadExact { Ok, Short, Error };
// Reads exactly into.size() bytes, looping over short and interrupted reads. Short: the file
// ended first. Error: a read failed (*err holds the reason).
ReadExact read_exact(platform::InputFile& file, std::span<std::uint8_t> into, std::string* err);

}  // namespace motravex
