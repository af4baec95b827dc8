// Program image bytes -> image_to_text_image, and the text image read back as a document.
//
// The first input byte steers the harness, the rest is the image file:
//   bit 0: store the right checksum for the data section that L gives (so mutations get past
//          the checksum); bit 1: set L to the bytes that follow the header, less 2;
//   bits 2-3: most bytes of the text image one chunk holds when it is read back (all, 1, 7, 64).
//
// Properties (a trap when one fails):
// - The image is Valid exactly when its header, lengths, checksum and type agree with each
//   other and with the bytes there are.
// - A text image is built exactly when the image is Valid. It is "\START47\", "\COMMENT=...",
//   "\NAME=...", "\FILE=GAME.47P", program lines, "\STOP47\", each line ended by 0x0D 0x0A
//   and holding no other 0x0A or 0x0D, no 0x1A or NUL byte; no program line is longer than
//   84 characters (the wrap at 71, the widest escape or mark, and "\#\").
// - Read back as a document (its stop marker left off, so that the block comes as the open
//   last one), it gives the same tokens, name field and comment field, and as its text the
//   texts of the tokens that no code mark gives.
// - The image built from it is a well-formed image of those tokens and parses as Valid.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "fuzz_support.h"
#include "image/image.h"
#include "text/from_text.h"
#include "text/text_marks.h"
#include "text/to_text.h"

namespace motravex::fuzz {
namespace {

constexpr std::uint8_t FIX_CHECKSUM = 0x01;
constexpr std::uint8_t FIX_LENGTH = 0x02;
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
    require(line.find('\r') == std::string_view::npos, "a text line holds no 0x0D");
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

// Reads the text image back without its stop marker, in chunks of chunk bytes (0: at once),
// and compares what the open block collected.
void check_read_back(std::string_view text_image, std::string_view lines_stop, std::size_t chunk,
                     const ProgramImage& parsed) {
  const std::string_view document = text_image.substr(0, text_image.size() - lines_stop.size());
  PrintedSink sink;
  NoProgress progress;
  std::vector<ProgramBlock> blocks;
  DocumentReader reader({"GAME.AS7", "GAME"}, sink, progress,
                        [&blocks](const ProgramBlock& b) { blocks.push_back(b); });
  const std::span<const std::uint8_t> bytes = as_bytes(document);
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
  for (std::size_t at = 0; at < bytes.size() && !reader.ended(); at += step)
    reader.feed(bytes.subspan(at, std::min(step, bytes.size() - at)));
  reader.finish();
  require(sink.stdout_bytes.empty(), "every escape written is known when read back");
  require_diagnostic_lines(sink.stderr_bytes);
  require(blocks.size() == 1 && !blocks[0].closed, "the block comes as the open last one");
  const ProgramBlock& block = blocks[0];
  const std::size_t count = block.image.tokens.size();
  require(block.image.tokens == parsed.tokens, "the tokens read back");
  require(block.text == mark_program(parsed.tokens, image_text(parsed)).text,
          "the program text reads back as it was written");
  require(block.image.name == parsed.name, "the name reads back");
  require(block.image.comment == parsed.comment, "the comment reads back");
  if (count == 0) return;
  const std::vector<std::uint8_t> image = build_image(block.image);
  const ImageParts parts = require_written_image(image);
  require(std::equal(parts.tokens.begin(), parts.tokens.end(), block.image.tokens.begin(),
                     block.image.tokens.end()),
          "the image holds the block's tokens");
  require(parse_image(image, nullptr) == ImageCheck::Valid, "a built image parses as Valid");
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t control = data[0];
  const std::vector<std::uint8_t> image = steered_image(control, data + 1, size - 1);
  PrintedSink sink;
  NoProgress progress;
  const TextImageResult text = image_to_text_image(image, "GAME", "GAME.47P", progress, sink);
  require((text.check == ImageCheck::Valid) == valid_by_layout(image),
          "Valid exactly for a consistent image");
  if (text.check != ImageCheck::Valid) {
    require(text.bytes.empty() && sink.stderr_bytes.empty(),
            "an image that is not valid gives nothing");
    return;
  }
  ProgramImage parsed;
  parse_image(image, &parsed);
  require_diagnostic_lines(sink.stderr_bytes);
  require_text_image_lines(as_text(text.bytes));
  check_read_back(as_text(text.bytes), "\\STOP47\\\r\n", READ_CHUNKS[(control >> 2) & 3], parsed);
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motravex::fuzz::run(data, size);
  return 0;
}
