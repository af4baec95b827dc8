// Program image bytes -> read_image -> image_to_text -> write_text_image, and the text image
// read back as a document.
//
// The first input byte steers the harness, the rest is the image file:
//   bit 0: store the right checksum for the data section that L gives (so mutations get past
//          the checksum); bit 1: set L to the bytes that follow the header, less 2;
//   bits 2-3: most bytes one read returns (none, 1, 7, 64); bits 4-5: which read fails (none,
//   1st, 2nd, 3rd); bit 6: the write of the text image fails.
//
// Properties (a trap when one fails):
// - read_image says Valid exactly for an image whose header, lengths, checksum and type agree
//   with each other and with the bytes there are; a failing read is ReadError, never Valid.
// - A text image is written exactly when the image is Valid and its write does not fail; a
//   failed write leaves no file. It is "\START47\", "\COMMENT=...", "\NAME=...",
//   "\FILE=GAME.47P", program lines, "\STOP47\", each line ended by 0x0D 0x0A and holding no
//   other 0x0A, no 0x1A or NUL byte, and 0x0D only in the comment and name (written as they
//   stand); no program line is longer than 84 characters (the wrap at 71, the widest escape,
//   and "\#\").
// - Read back as a document (its stop marker left off, so that the block's text stays in the
//   workspace), it gives the same program text, except that empty program lines are left out
//   (the reader drops empty lines) and every line, the last one included, ends with 0x0D; the
//   same comment, apart from the bytes a text line cannot carry (0x0A, 0x1A and 0x0D are left
//   out, a tab reads as a space); and the same name, up to the 8 bytes an image holds.
// - The image written from it is a well-formed image of those tokens and reads back as Valid.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "image/image_file.h"
#include "platform/memory_files.h"
#include "text/from_text.h"
#include "text/line_list.h"
#include "text/line_reader.h"
#include "text/to_text.h"

namespace motravex::fuzz {
namespace {

constexpr std::uint8_t FIX_CHECKSUM = 0x01;
constexpr std::uint8_t FIX_LENGTH = 0x02;
constexpr std::uint8_t FAIL_TEXT_WRITE = 0x40;
constexpr std::size_t READ_CHUNKS[] = {0, 1, 7, 64};

void put_u16(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::vector<std::uint8_t> steered_image(std::uint8_t control, const std::uint8_t* data,
                                        std::size_t size) {
  std::vector<std::uint8_t> image(data, data + size);
  if (image.size() < 55) return image;
  if ((control & FIX_LENGTH) != 0 && image.size() >= 57 && image.size() - 57 <= 0xFFFF)
    put_u16(image, 53, image.size() - 57);
  const std::size_t length = u16_at(image, 53);
  if ((control & FIX_CHECKSUM) != 0 && 55 + length + 2 <= image.size())
    put_u16(image, 55 + length, sum_bytes({image.data() + 55, length}));
  return image;
}

// What makes an image valid, said once more from the file's layout.
bool valid_by_layout(const std::vector<std::uint8_t>& image) {
  if (image.size() < 55) return false;
  if (!std::equal(image_signature, image_signature + IMAGE_SIGNATURE_CHECKED, image.begin()))
    return false;
  const std::size_t length = u16_at(image, 53);
  if (image.size() < 55 + length + 2) return false;
  const std::span<const std::uint8_t> data(image.data() + 55, length);
  if (u16_at(image, 55 + length) != sum_bytes(data)) return false;
  if (length < 13 || data[4] != 5) return false;
  const std::size_t h = data[0];
  if (h + 6 > length) return false;
  return h + 6 + u16_at(data, h + 4) <= length;
}

// The text lines of a text image, without their 0x0D 0x0A.
std::vector<std::string_view> require_text_image_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    require(end != std::string_view::npos, "every line of a text image ends with 0x0D 0x0A");
    const std::string_view line = text.substr(0, end);
    require(line.find_first_of(std::string_view("\n\x1A\0", 3)) == std::string_view::npos,
            "a text line holds no 0x0A, 0x1A or NUL");
    // The name and the comment are written as they stand, 0x0D included (the reader drops it);
    // in every other line it would be a line end of the program.
    require(lines.size() == 1 || lines.size() == 2 || line.find('\r') == std::string_view::npos,
            "only the comment and name lines may hold a 0x0D");
    lines.push_back(line);
    text.remove_prefix(end + 2);
  }
  require(lines.size() >= 5, "a text image has its markers and three header lines");
  require(lines.front() == "\\START47\\" && lines.back() == "\\STOP47\\",
          "a text image is one block between its markers");
  require(lines[1].starts_with("\\COMMENT=") && lines[2].starts_with("\\NAME=") &&
              lines[3] == "\\FILE=GAME.47P",
          "the header lines come in their order");
  for (std::size_t i = 4; i + 1 < lines.size(); ++i)
    require(lines[i].size() <= 84, "a program line holds at most 84 characters");
  return lines;
}

// The program text as the reader gives it back: empty lines left out, every line ended.
std::string text_read_back(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\r'), text.size());
    if (end != 0) {
      kept.append(text.substr(0, end));
      kept.push_back('\r');
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return kept;
}

// The comment as a text line carries it, in its 42-byte field.
std::string comment_read_back(std::span<const std::uint8_t> field) {
  std::string kept;
  for (const std::uint8_t b : field) {
    if (b == 0) break;
    if (b == 0x0A || b == 0x1A || b == 0x0D) continue;
    kept.push_back(b == 0x09 ? ' ' : static_cast<char>(b));
  }
  kept.resize(IMAGE_COMMENT_SIZE, '\0');
  return kept;
}

std::string name_read_back(std::string_view name) {
  std::string kept;
  for (const char c : name)
    if (c != '\r') kept.push_back(c);
  return kept.substr(0, std::min(kept.size(), IMAGE_NAME_SIZE));
}

// A session whose input, input_name, holds bytes, converted under the base name "GAME".
struct ImageSession : Session {
  ImageSession(std::string_view input_name, std::vector<std::uint8_t> bytes) : Session(input_name) {
    ws.base_name = "GAME";
    files.add_file(ws.cur_file_name, std::move(bytes));
  }
};

void require_reads_valid(const std::vector<std::uint8_t>& image) {
  ImageSession s("GAME.47P", image);
  std::string err;
  require(read_image(s.ws, *s.open(), &err) == ReadStatus::Valid,
          "a written image reads back as Valid");
}

// Reads the text image back without its stop marker and compares what the block collected.
void check_read_back(std::string_view text_image, std::string_view lines_stop,
                     const std::string& program, const std::string& name,
                     const std::string& comment) {
  const std::string_view document = text_image.substr(0, text_image.size() - lines_stop.size());
  ImageSession s("GAME.AS7", std::vector<std::uint8_t>(document.begin(), document.end()));
  require(read_blocks(s.ws, *s.open()) == BlocksStatus::Ok, "a text image reads as lines");
  const std::size_t count = document_to_images(s.ws);
  require(s.console.stdout_bytes.empty(), "every escape written is known when read back");
  require_diagnostic_lines(s.console.stderr_bytes);
  require(s.files.written.empty(), "a block without its stop marker is left to the caller");
  require(as_text(s.ws.data_area) == text_read_back(program),
          "the program text reads back as it was written");
  require(s.ws.prog_name == name_read_back(name), "the name reads back");
  require(as_text({s.ws.image_header.data() + IMAGE_COMMENT_OFFSET, IMAGE_COMMENT_SIZE}) ==
              comment_read_back(as_bytes(comment)),
          "the comment reads back");
  if (count == 0) return;
  s.ws.out_len = count;
  const WriteStatus w = write_image(s.ws, "GAME.47P");
  if (count > IMAGE_MAX_TOKENS) {
    require(w == WriteStatus::Failed && s.files.written.empty(),
            "too many tokens for an image write nothing");
    return;
  }
  require(w == WriteStatus::Written && s.files.written.size() == 1, "the image is written");
  const ImageParts parts = require_written_image(s.files.written[0].bytes);
  require(std::equal(parts.tokens.begin(), parts.tokens.end(), s.ws.out_buf.begin(),
                     s.ws.out_buf.begin() + static_cast<std::ptrdiff_t>(count)),
          "the image holds the block's tokens");
  require_reads_valid(s.files.written[0].bytes);
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t control = data[0];
  const std::vector<std::uint8_t> image = steered_image(control, data + 1, size - 1);
  ImageSession s("GAME.47P", image);
  s.files.read_chunk = READ_CHUNKS[(control >> 2) & 3];
  s.files.fail_read_at = (control >> 4) & 3;

  reset_lines(s.ws);
  std::string err;
  const ReadStatus status = read_image(s.ws, *s.open(), &err);
  if (s.files.fail_read_at == 0) {
    require(status == (valid_by_layout(image) ? ReadStatus::Valid : ReadStatus::Invalid),
            "Valid exactly for a consistent image");
  } else {
    require(status != ReadStatus::ReadError || !err.empty(), "a read error says why");
  }
  if (status != ReadStatus::Valid) {
    require(write_text_image(s.ws, "GAME.AS7") == WriteStatus::Skipped && s.files.written.empty(),
            "an image that is not read writes nothing");
    return;
  }
  require(s.ws.out_len == s.ws.out_buf.size(), "out_len counts the text in out_buf");
  const std::string program(as_text(s.ws.out_buf));
  const std::string name = s.ws.prog_name;
  const std::string comment(
      as_text({s.ws.image_header.data() + IMAGE_COMMENT_OFFSET, IMAGE_COMMENT_SIZE}));
  require_diagnostic_lines(s.console.stderr_bytes);

  require(image_to_text(s.ws) == ToTextStatus::Ok, "a text image is built");
  if ((control & FAIL_TEXT_WRITE) != 0) s.files.fail_write_at = 1;
  const WriteStatus written = write_text_image(s.ws, "GAME.AS7");
  if ((control & FAIL_TEXT_WRITE) != 0) {
    require(written == WriteStatus::Failed && s.files.written.empty() &&
                s.files.file("GAME.AS7") == nullptr,
            "a failed write leaves no file");
    return;
  }
  require(written == WriteStatus::Written && s.files.written.size() == 1,
          "the text image is written");
  const std::string_view text = as_text(s.files.written[0].bytes);
  require_text_image_lines(text);
  check_read_back(text, "\\STOP47\\\r\n", program, name, comment);
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motravex::fuzz::run(data, size);
  return 0;
}
