// Text document bytes -> read_blocks -> document_to_images, every image write kept in memory.
//
// The first input byte steers the harness, the rest is the document "DOC.UUE":
//   bits 0-1: most bytes one read returns (none, 1, 3, 4096); bits 2-3: which read fails
//   (none, 1st, 2nd, 3rd); bits 4-5: which write fails (none, 1st, 2nd, 3rd); bit 6: convert
//   it a second time from the list of all its lines and compare.
// The document is converted block by block, as the command line does.
// Beside the document stand a directory "DIR.47P" and a file "LOCKED.47P" that may not be
// written, for "\FILE=" lines to name.
//
// Properties (a trap when one fails):
// - Nothing is written outside the current directory's tree or over the document itself: no
//   output name is absolute, has a drive, has a ".." component or is the document's name; the
//   document, the directory and the locked file are as they were.
// - Every image written is well formed (N + 74 bytes, L = N + 17, H 11, type 5, the variable
//   data length N + 2 twice, the checksum of the data section) and reads back as Valid.
// - Standard output holds only Escape not found lines; standard error only whole diagnostic
//   lines. Block by block, they and the images are the same as from the whole list of lines.
// - An image whose token form is stable (its tokens detokenize to a text that tokenizes to
//   them again) and whose text has no empty line comes back through a text image with the
//   same tokens, a final 0x3F added if it had none, the same comment and, for a name of capital
//   letters, digits and theta, the same name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "image/detokenize.h"
#include "image/image_file.h"
#include "image/tokenize.h"
#include "platform/memory_files.h"
#include "text/from_text.h"
#include "text/line_list.h"
#include "text/line_reader.h"
#include "text/to_text.h"

namespace motravex::fuzz {
namespace {

constexpr std::size_t READ_CHUNKS[] = {0, 1, 3, 4096};
constexpr std::uint8_t BOTH_WAYS = 0x40;
const std::string DOCUMENT = "DOC.UUE";
const std::string LOCKED = "LOCKED.47P";
const std::string LOCKED_BYTES = "not to be replaced";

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
  require(path != DOCUMENT, "the document is never written over");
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

ReadStatus read_back(const std::vector<std::uint8_t>& image, Session& s) {
  s.files.add_file(s.ws.cur_file_name, image);
  std::string err;
  return read_image(s.ws, *s.open(), &err);
}

bool name_reads_as_itself(std::span<const std::uint8_t> name) {
  std::size_t i = 0;
  for (; i < name.size() && name[i] != 0; ++i) {
    const std::uint8_t b = name[i];
    if (!((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == 0x5B)) return false;
  }
  for (; i < name.size(); ++i)
    if (name[i] != 0) return false;
  return true;
}

// Tokens whose text tokenizes to them again, with no empty program line in that text.
bool stable_token_form(std::span<const std::uint8_t> tokens, std::string* text) {
  std::vector<std::uint8_t> bytes;
  detokenize(tokens.data(), tokens.data() + tokens.size(), bytes);
  text->assign(as_text(bytes));
  if (text->starts_with('\r') || text->find("\r\r") != std::string::npos) return false;
  std::vector<std::uint8_t> again;
  tokenize(*text, again);
  return std::equal(again.begin(), again.end(), tokens.begin(), tokens.end());
}

// The image -> text image -> image trip, for an image whose token form is stable.
void check_round_trip(const std::vector<std::uint8_t>& image, const ImageParts& first) {
  Session to_text("BACK.47P");
  to_text.ws.base_name = "BACK";
  std::string program;
  if (!stable_token_form(first.tokens, &program)) return;
  require(read_back(image, to_text) == ReadStatus::Valid, "the image reads back");
  require(image_to_text(to_text.ws) == ToTextStatus::Ok, "a text image is built");
  require(write_text_image(to_text.ws, "BACK.AS7") == WriteStatus::Written,
          "the text image is written");
  const std::vector<std::uint8_t>& text = to_text.files.written.back().bytes;

  Session to_image("BACK.AS7");
  to_image.ws.base_name = "BACK";
  to_image.files.add_file("BACK.AS7", text);
  require(read_blocks(to_image.ws, *to_image.open()) == BlocksStatus::Ok, "it reads as lines");
  require(document_to_images(to_image.ws) == 0, "its one block is closed");
  require(to_image.files.written.size() == 1, "it gives one image");
  const ImageParts again = require_written_image(to_image.files.written[0].bytes);

  std::vector<std::uint8_t> expected(first.tokens.begin(), first.tokens.end());
  if (!program.ends_with('\r')) expected.push_back(0x3F);
  require(std::equal(again.tokens.begin(), again.tokens.end(), expected.begin(), expected.end()),
          "the tokens come back, a final 0x3F added");
  require(std::equal(again.comment.begin(), again.comment.end(), first.comment.begin()),
          "the comment comes back");
  if (name_reads_as_itself(first.name))
    require(std::equal(again.name.begin(), again.name.end(), first.name.begin()),
            "a name of letters, digits and theta comes back");
}

// One conversion of the document, either block by block as the command line does (each block
// converted and freed at its stop line) or from the list of all its lines at once.
struct Conversion {
  explicit Conversion(std::uint8_t control, const std::vector<std::uint8_t>& document,
                      bool block_by_block)
      : s(DOCUMENT) {
    s.ws.base_name = "DOC";
    s.files.add_file(DOCUMENT, document);
    s.files.add_entry("DIR.47P", platform::FileType::Directory);
    s.files.add_file(LOCKED, LOCKED_BYTES);
    s.files.entries[LOCKED].writable = false;
    s.files.read_chunk = READ_CHUNKS[control & 3];
    s.files.fail_read_at = (control >> 2) & 3;
    s.files.fail_write_at = (control >> 4) & 3;
    reset_lines(s.ws);
    s.ws.line_count = 0;
    Workspace& ws = s.ws;
    read = block_by_block ? read_blocks(ws, *s.open(),
                                        [&ws] {
                                          document_to_images(ws);
                                          free_lines(ws.line_list);
                                          ws.line_list = nullptr;
                                          ws.line_tail = nullptr;
                                        })
                          : read_blocks(ws, *s.open());
    ws.out_len = document_to_images(ws);
    if (ws.out_len != 0) write_image(ws, ws.base_name + ".47P");
  }
  Session s;
  BlocksStatus read = BlocksStatus::Ok;
};

bool same_files(const std::vector<WrittenFile>& a, const std::vector<WrittenFile>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const WrittenFile& x, const WrittenFile& y) {
                      return x.path == y.path && x.bytes == y.bytes;
                    });
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t control = data[0];
  const std::vector<std::uint8_t> document(data + 1, data + size);
  const Conversion c(control, document, true);
  const Session& s = c.s;
  require(c.read == BlocksStatus::Ok || s.files.fail_read_at != 0,
          "only a failing read is a read error");
  if ((control & BOTH_WAYS) != 0 && c.read == BlocksStatus::Ok) {
    const Conversion whole(control, document, false);
    require(same_files(whole.s.files.written, s.files.written) &&
                whole.s.console.stdout_bytes == s.console.stdout_bytes &&
                whole.s.console.stderr_bytes == s.console.stderr_bytes,
            "block by block, the same images and messages as from the whole list");
  }

  require_escape_lines(s.console.stdout_bytes);
  require_diagnostic_lines(s.console.stderr_bytes);
  const platform::MemoryFileSystem& fs = s.files;
  require(fs.file(DOCUMENT) != nullptr && *fs.file(DOCUMENT) == document,
          "the document is as it was");
  require(fs.entries.at("DIR.47P").type == platform::FileType::Directory,
          "the directory is as it was");
  require(as_text(*fs.file(LOCKED)) == LOCKED_BYTES, "a file that may not be written stays");
  for (const WrittenFile& w : s.files.written) {
    require_stays_inside(w.path);
    const ImageParts parts = require_written_image(w.bytes);
    Session again("AGAIN.47P");
    require(read_back(w.bytes, again) == ReadStatus::Valid, "a written image reads as Valid");
    check_round_trip(w.bytes, parts);
  }
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motravex::fuzz::run(data, size);
  return 0;
}
