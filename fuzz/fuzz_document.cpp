// Text document bytes -> the block walk, fed in chunks as the command line feeds it, each
// block's image kept in memory.
//
// The first input byte steers the harness, the rest is the document "DOC.UUE":
//   bits 0-1: most bytes one chunk holds (all, 1, 3, 4096); bits 2-3: which chunk's read fails
//   (none, 1st, 2nd, 3rd); bit 6: convert it a second time through the library, all bytes at
//   once, and compare; bit 7: read it again block by block apart (the reader that hands each
//   block's lines over, then a reader of each block's lines on its own), and compare.
//
// Properties (a trap when one fails):
// - No "\FILE=" name the walk passes on leaves the current directory's tree: none is absolute,
//   has a drive or has a ".." component; the library never names an image after the document.
// - Every image is well formed (N + 74 bytes, L = N + 17, H 11, type 5, the variable data
//   length N + 2 twice, the checksum of the data section) and parses as Valid.
// - Standard output holds only Escape not found lines; standard error only whole diagnostic
//   lines. Chunk by chunk, they and the images are the same as from all the bytes at once.
// - Every image comes back through a text image byte for byte.
// - Read block by block apart, the same images and the same lines, in the same order; each
//   block's lines make one block, closed or open as the reader that handed them over said.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/convert.h"
#include "core/progress.h"
#include "fuzz_support.h"
#include "image/detokenize.h"
#include "image/image.h"
#include "image/tokenize.h"
#include "text/from_text.h"
#include "text/to_text.h"

namespace motravex::fuzz {
namespace {

constexpr std::size_t READ_CHUNKS[] = {0, 1, 3, 4096};
constexpr std::uint8_t BOTH_WAYS = 0x40;
constexpr std::uint8_t APART = 0x80;
const std::string DOCUMENT = "DOC.UUE";

bool is_drive_name(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool has_parent_component(std::string_view path) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("/\\", begin);
    if (path.substr(begin, end == std::string_view::npos ? end : end - begin) == "..") return true;
    if (end == std::string_view::npos) return false;
    begin = end + 1;
  }
}

void require_stays_inside(const std::string& path) {
  require(!path.empty() && path[0] != '/' && path[0] != '\\', "no output name is absolute");
  require(!is_drive_name(path), "no output name has a drive");
  require(!has_parent_component(path), "no output name climbs out with \"..\"");
}

void require_escape_lines(std::string_view out) {
  while (!out.empty()) {
    require(out.starts_with("MOTRAVEX \xF9 File \x10"
                            "DOC.UUE : Line \x10 "),
            "standard output holds Escape not found lines");
    const std::size_t end = out.find("'\n\r");
    require(end != std::string_view::npos, "an Escape not found line ends with its quote");
    out.remove_prefix(end + 3);
  }
}

bool parses_valid(const std::vector<std::uint8_t>& image) {
  return parse_image(image, nullptr) == ImageCheck::Valid;
}

// The image -> text image -> image trip: the images the walk writes have the header MOTRAVEX
// writes, so every byte comes back.
void check_round_trip(const std::vector<std::uint8_t>& image) {
  NoProgress progress;
  PrintedSink sink;
  const TextImageResult text = image_to_text_image(image, "BACK", "BACK.47P", progress, sink);
  require(text.check == ImageCheck::Valid, "the image reads back");
  const api::DocumentResult back = api::document_bytes_to_images(text.bytes, "BACK", "BACK.AS7");
  require(back.images.size() == 1, "it gives one image");
  require(back.images[0].bytes == image, "the image comes back byte for byte");
}

// One conversion of the document as the command line runs it: fed chunk by chunk, a read
// failure where the control byte says, each closed block's image under its "\FILE=" name or
// the default, a last open block's under the default.
struct Conversion {
  Conversion(std::uint8_t control, const std::vector<std::uint8_t>& document) {
    const std::size_t chunk = READ_CHUNKS[control & 3];
    const std::size_t failing = (control >> 2) & 3;
    NoProgress progress;
    DocumentReader reader({DOCUMENT, "DOC"}, sink, progress, [this](const ProgramBlock& b) {
      if (!b.target.empty()) require_stays_inside(b.target);
      if (b.image.tokens.empty()) return;
      images.push_back(
          {b.closed && !b.target.empty() ? b.target : "DOC.47P", build_image(b.image)});
    });
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(document.size(), 1) : chunk;
    std::size_t reads = 0;
    for (std::size_t at = 0;; at += step) {
      if (++reads == failing) {
        reader.fail("Input/output error");
        read_failed = true;
        return;
      }
      if (at >= document.size()) break;
      reader.feed(std::span(document).subspan(at, std::min(step, document.size() - at)));
      if (reader.ended()) break;
    }
    reader.finish();
  }
  PrintedSink sink;
  std::vector<WrittenFile> images;
  bool read_failed = false;
};

// Feeds document to reader chunk by chunk as Conversion does; false when the read failed.
template <class Reader>
bool feed_chunks(Reader& reader, std::uint8_t control, std::span<const std::uint8_t> document) {
  const std::size_t chunk = READ_CHUNKS[control & 3];
  const std::size_t failing = (control >> 2) & 3;
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(document.size(), 1) : chunk;
  std::size_t reads = 0;
  for (std::size_t at = 0;; at += step) {
    if (++reads == failing) {
      reader.fail("Input/output error");
      return false;
    }
    if (at >= document.size()) break;
    reader.feed(document.subspan(at, std::min(step, document.size() - at)));
    if (reader.ended()) break;
  }
  reader.finish();
  return true;
}

// The same document read block by block apart, each block's lines by a reader of their own
// (as the command line's workers read them), its lines and images put in the document's order.
struct ApartConversion final : BlockLinesSink, DiagnosticSink {
  ApartConversion(std::uint8_t control, const std::vector<std::uint8_t>& document) {
    DocumentReader reader({DOCUMENT, "DOC"}, *this, *this);
    feed_chunks(reader, control, document);
    for (const Block& block : blocks) {
      stderr_bytes += block.said_before;
      PrintedSink own;
      NoProgress progress;
      int handed = 0;
      DocumentReader lines(
          {DOCUMENT, "DOC"}, own, progress,
          [&](const ProgramBlock& b) {
            ++handed;
            require(b.closed == block.closed, "the block is closed as the lines' reader said");
            if (b.image.tokens.empty()) return;
            images.push_back(
                {b.closed && !b.target.empty() ? b.target : "DOC.47P", build_image(b.image)});
          },
          block.first_line);
      lines.feed(
          std::span(reinterpret_cast<const std::uint8_t*>(block.bytes.data()), block.bytes.size()));
      if (block.dropped) {
        lines.abandon();
        require(handed == 0, "a block whose reading failed gives nothing");
      } else {
        lines.finish();
        require(handed == 1, "the lines handed over are those of one block");
      }
      stdout_bytes += own.stdout_bytes;
      stderr_bytes += own.stderr_bytes;
    }
    stderr_bytes += said;
  }
  struct Block {
    std::string said_before;
    std::int64_t first_line;
    std::string bytes;
    bool closed = false;
    bool dropped = false;  // a read failed inside it
  };
  void block_begin(std::int64_t first_line) override {
    blocks.push_back({std::move(said), first_line, {}});
    said.clear();
  }
  void block_bytes(std::string_view bytes) override { blocks.back().bytes.append(bytes); }
  void block_end(bool closed) override { blocks.back().closed = closed; }
  void block_dropped() override { blocks.back().dropped = true; }
  void report(const DiagnosticRecord& d) override {
    require(d.kind != DiagnosticCode::EscapeNotFound,
            "outside its blocks a document names no escape");
    said += render_diagnostic_line(d) + "\n";
  }

  std::vector<Block> blocks;
  std::string said;  // the reader's lines since the last block began
  std::string stdout_bytes, stderr_bytes;
  std::vector<WrittenFile> images;
};

void run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t control = data[0];
  const std::vector<std::uint8_t> document(data + 1, data + size);
  const Conversion c(control, document);
  if ((control & BOTH_WAYS) != 0 && !c.read_failed) {
    const api::DocumentResult whole = api::document_bytes_to_images(document, "DOC", DOCUMENT);
    for (const api::NamedImage& image : whole.images)
      require(image.name != DOCUMENT, "the document is never written over");
    // The library refuses a name that is the document's; the walk alone passes it on.
    bool names_document = false;
    for (const WrittenFile& w : c.images) names_document = names_document || w.path == DOCUMENT;
    if (!names_document) {
      require(whole.images.size() == c.images.size(), "as many images at once as by chunks");
      for (std::size_t i = 0; i < c.images.size(); ++i)
        require(
            whole.images[i].name == c.images[i].path && whole.images[i].bytes == c.images[i].bytes,
            "chunk by chunk, the same images as from all the bytes at once");
      require(whole.messages == c.sink.stdout_bytes, "the same Escape not found lines");
    }
  }

  if ((control & APART) != 0) {
    const ApartConversion apart(control, document);
    require(apart.images == c.images, "block by block apart, the same images");
    require(apart.stdout_bytes == c.sink.stdout_bytes, "apart, the same standard output");
    require(apart.stderr_bytes == c.sink.stderr_bytes, "apart, the same lines in the same order");
  }

  require_escape_lines(c.sink.stdout_bytes);
  require_diagnostic_lines(c.sink.stderr_bytes);
  for (const WrittenFile& w : c.images) {
    require_written_image(w.bytes);
    require(parses_valid(w.bytes), "a written image parses as Valid");
    check_round_trip(w.bytes);
  }
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motravex::fuzz::run(data, size);
  return 0;
}
