/*
 * Converts program images to text and documents to images in memory, collecting as data what a
 * console run would print. A call sets up its own sink and silent progress object, runs the
 * conversion layers below with them, then moves the sink's records into the result. For a
 * document, the reader hands over one block at a time; a block with tokens gets a name from the
 * placement, which remembers the names already given, and then its image is built. Running out of
 * memory replaces the whole result with an empty one carrying that status.
 */
#include "api/convert.h"

#include <map>
#include <new>
#include <utility>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "image/image.h"
#include "text/from_text.h"
#include "text/to_text.h"

namespace motravex::api {

namespace {

constexpr std::size_t TYPE_OFFSET = IMAGE_HEADER_SIZE + 4;
constexpr std::size_t LENGTH_OFFSET = 53;

// The type byte is read without a length test, so NotProgram may only be passed with an image that
// reaches TYPE_OFFSET. BadEntry shares the last return with values that have no case.
std::string invalid_reason(ImageCheck check, std::span<const std::uint8_t> image) {
  switch (check) {
    case ImageCheck::Valid:
      return {};
    case ImageCheck::TooShort:
      return "shorter than the " + std::to_string(IMAGE_HEADER_SIZE) + "-byte header";
    case ImageCheck::BadSignature:
      return "the signature is wrong";
    case ImageCheck::Truncated:
      return "cut off before the end of its data section and checksum";
    case ImageCheck::BadChecksum:
      return "the checksum does not match";
    case ImageCheck::NotProgram:
      return "its entry is of type " + std::to_string(image[TYPE_OFFSET]) + ", not a program";
    case ImageCheck::BadEntry:
      break;
  }
  return "the lengths of its entry contradict each other or its data";
}

std::string source_of(std::string_view base_name, std::string_view source_name) {
  return std::string(source_name.empty() ? base_name : source_name);
}

}  // namespace

ImageToTextResult image_bytes_to_text(std::span<const std::uint8_t> image,
                                      std::string_view base_name, std::string_view source_name) {
  ImageToTextResult result;
  try {
    CollectingSink sink;
    NoProgress progress;
    TextImageResult text =
        image_to_text_image(image, base_name, source_of(base_name, source_name), progress, sink);
    // Ok does not mean free of diagnostics: an image that passes the check can still hold a token
    // cut off at its end, so the records are collected on both paths.
    if (text.check == ImageCheck::Valid) {
      result.status = Status::Ok;
      result.text.assign(text.bytes.begin(), text.bytes.end());
      result.name_line = std::move(text.name_line);
      result.comment_line = std::move(text.comment_line);
      result.program_size = text.program_size;
    } else {
      result.status = Status::Invalid;
      result.invalid_reason = invalid_reason(text.check, image);
    }
    // The size comes from the header's low-byte-first length, not from the bytes given, and is
    // filled in for invalid images too. Length bytes 14 00 mean 20, so with a 55-byte header and a
    // 2-byte checksum the image has 77 bytes.
    if (image.size() >= IMAGE_HEADER_SIZE)
      result.image_size =
          IMAGE_HEADER_SIZE + (image[LENGTH_OFFSET] | image[LENGTH_OFFSET + 1] << 8) + 2;
    result.diagnostics = sink.joined(true);
    result.lines = std::move(sink.lines);
  } catch (const std::bad_alloc&) {
    result = ImageToTextResult{};
    result.status = Status::OutOfMemory;
  }
  return result;
}

DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name) {
  return document_bytes_to_images(document, base_name, source_name, nullptr);
}

namespace {

// A name as the file it names, without a file system: "." components and repeated slashes
// change nothing, so "./X.47P" and ".//X.47P" are X.47P, as on disk.
std::string file_key(std::string_view name) {
  // Only the spelling is compared. ".//X.47P" splits into ".", "" and "X.47P", of which the last
  // is kept, while a leading slash stays so that "/X" and "X" differ. A ".." is kept as an
  // ordinary part.
  std::string key;
  if (name.starts_with('/')) key = "/";
  std::size_t begin = 0;
  while (begin <= name.size()) {
    const std::size_t end = std::min(name.find('/', begin), name.size());
    const std::string_view part = name.substr(begin, end - begin);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    begin = end + 1;
  }
  return key;
}

}  // namespace

// An escape not found is the one kind that goes to standard output. The offset is taken over only
// for the two token kinds; the others keep -1, as 0 would be a real position.
void CollectingSink::report(const DiagnosticRecord& d) {
  ConsoleLine line;
  line.error = d.kind != DiagnosticCode::EscapeNotFound;
  line.text = render_diagnostic_line(d);
  line.message = line.error ? render_diagnostic(d) : "Unknown! '" + d.subject + "'";
  line.line = d.line;
  if (d.kind == DiagnosticCode::TokenCutOff || d.kind == DiagnosticCode::TokenOutsideTable)
    line.offset = static_cast<std::int64_t>(d.offset);
  lines.push_back(std::move(line));
}

std::string CollectingSink::joined(bool error) const {
  std::string out;
  for (const ConsoleLine& l : lines)
    if (l.error == error) out += l.text + (error ? "\n" : "\n\r");
  return out;
}

// The source is kept by reference and must outlive the placement.
DocumentPlacement::DocumentPlacement(const DocumentSource& source, TargetCheck check)
    : source_(source), check_(std::move(check)) {}

std::string DocumentPlacement::place(const ProgramBlock& block, DiagnosticSink& sink) {
  std::string name =
      block.closed && !block.target.empty() ? block.target : default_image_name(source_);
  // An unclosed block has its own target ignored and is never refused. The comparison with the
  // input comes first, so the caller's check is not asked about a name already refused.
  std::optional<DiagnosticCode> refused;
  if (block.closed && file_key(name) == file_key(source_.file))
    refused = DiagnosticCode::TargetIsInput;
  else if (block.closed && !block.target.empty() && check_)
    refused = check_(name);
  if (refused) {
    DiagnosticRecord d;
    d.kind = *refused;
    d.file = source_.file;
    d.line = block.target_line;
    d.subject = name;
    d.detail = default_image_name(source_);
    sink.report(d);
    name = d.detail;
  }
  std::string key = file_key(name);
  if (const auto earlier = written_.find(key); earlier != written_.end()) {
    DiagnosticRecord d;
    d.kind = DiagnosticCode::ImageReplaced;
    d.file = source_.file;
    d.line = block.first_line;
    d.subject = name;
    d.count = static_cast<std::size_t>(earlier->second);
    sink.report(d);
  }
  written_[std::move(key)] = block.first_line;
  return name;
}

// The same block walk as the command line's. What the command line looks at on disk before it
// writes is looked at among the outputs of this call: a "\FILE=" naming the input is refused,
// and an image written over an earlier one of the call says so.
DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name,
                                        std::vector<BlockListing>* blocks) {
  return document_bytes_to_images(document, base_name, source_name, blocks, TargetCheck{});
}

DocumentResult document_bytes_to_images(std::span<const std::uint8_t> document,
                                        std::string_view base_name, std::string_view source_name,
                                        std::vector<BlockListing>* blocks,
                                        const TargetCheck& check) {
  DocumentResult result;
  try {
    CollectingSink sink;
    NoProgress progress;
    const DocumentSource source{source_of(base_name, source_name), std::string(base_name)};
    DocumentPlacement placement(source, check);
    const auto on_block = [&](const ProgramBlock& block) {
      BlockListing listing;
      listing.first_line = block.first_line;
      listing.name_line = block.name_written;
      // A block without tokens is listed but never placed, so its target is neither checked nor
      // remembered. The index is taken before the image is appended, which makes it the new
      // image's position.
      if (!block.image.tokens.empty()) {
        listing.images.push_back(result.images.size());
        listing.program_size = block.image.tokens.size();
        result.images.push_back({placement.place(block, sink), build_image(block.image)});
      }
      if (blocks != nullptr) blocks->push_back(std::move(listing));
    };
    DocumentReader reader(source, sink, progress, on_block);
    reader.feed(document);
    reader.finish();
    // A Failed document keeps the images built so far.
    result.status = reader.incomplete() ? Status::Failed : Status::Ok;
    // Both texts are made from sink.lines, so they must be joined before the lines are moved out.
    result.messages = sink.joined(false);
    result.diagnostics = sink.joined(true);
    result.lines = std::move(sink.lines);
  } catch (const std::bad_alloc&) {
    result = DocumentResult{Status::OutOfMemory, {}, {}, {}, {}};
    if (blocks != nullptr) blocks->clear();
  }
  return result;
}

}  // namespace motravex::api
