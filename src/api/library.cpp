/*
 * Puts the conversions in api behind the public C++ functions and turns their results into the
 * public result types. Data takes one path: the bytes and the file name go to a conversion,
 * public_status maps its status, and diagnostics_of and message_of turn its collected console
 * lines into Message records. Listing, inspecting and checking run the same full conversions and
 * just keep other parts of the result. A std::bad_alloc is caught in each of these functions and
 * becomes Status::OutOfMemory in a fresh result.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "api/convert.h"
#include "api/messages.h"
#include "core/file_kinds.h"
#include "motravex/motravex.hpp"

namespace motravex {

namespace {

constexpr std::string_view REPORT_START = "MOTRAVEX : ";

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator without a case. A value outside the enumeration ends as Failed.
Status public_status(api::Status status) {
  switch (status) {
    case api::Status::Ok:
      return Status::Ok;
    case api::Status::Invalid:
      return Status::Invalid;
    case api::Status::Failed:
      return Status::Failed;
    case api::Status::OutOfMemory:
      return Status::OutOfMemory;
  }
  return Status::Failed;
}

// text is built from message, so the two differ by the prefix alone: for BAD.47P it is "MOTRAVEX :
// BAD.47P: " and then the message.
Message invalid_image(std::string_view file, const std::string& reason) {
  Message d;
  d.kind = MessageKind::InvalidImage;
  d.file.assign(file);
  d.message = "invalid program image: " + reason;
  d.text = std::string(REPORT_START) + d.file + ": " + d.message;
  return d;
}

std::vector<Message> diagnostics_of(const std::vector<api::ConsoleLine>& lines,
                                    std::string_view file) {
  std::vector<Message> out;
  out.reserve(lines.size());
  for (const api::ConsoleLine& line : lines) out.push_back(message_of(line, file));
  return out;
}

}  // namespace

Message message_of(const api::ConsoleLine& printed, std::string_view file) {
  Message d;
  // The error flag alone picks the kind: a line collected without it counts as an unknown escape,
  // whatever its wording.
  d.kind = printed.error ? MessageKind::Warning : MessageKind::UnknownEscape;
  d.file.assign(file);
  d.line = printed.line;
  d.offset = printed.offset;
  d.text = printed.text;
  d.message = printed.message;
  return d;
}

// The views refer to string literals, so they stay valid for the life of the program.
std::string_view status_name(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Invalid:
      return "invalid";
    case Status::Failed:
      return "failed";
    case Status::OutOfMemory:
      return "out of memory";
  }
  return "unknown";
}

std::string_view version() { return MOTRAVEX_VERSION_STRING; }

std::string base_name_of(std::string_view file_name) {
  return std::string(file_name.substr(0, base_name_end(file_name)));
}

TextImage image_to_text(std::span<const std::uint8_t> image, std::string_view file_name) {
  try {
    api::ImageToTextResult r = api::image_bytes_to_text(image, base_name_of(file_name), file_name);
    TextImage out;
    out.status = public_status(r.status);
    out.text = std::move(r.text);
    out.diagnostics = diagnostics_of(r.lines, file_name);
    // The conversion hands over the reason apart from its lines, so it is added here, after the
    // messages already collected.
    if (out.status == Status::Invalid)
      out.diagnostics.push_back(invalid_image(file_name, r.invalid_reason));
    return out;
  } catch (const std::bad_alloc&) {
    // A new result is returned, so nothing half-filled in the try block reaches the caller.
    TextImage out;
    out.status = Status::OutOfMemory;
    return out;
  }
}

Images document_to_images(std::span<const std::uint8_t> document, std::string_view file_name) {
  try {
    api::DocumentResult r =
        api::document_bytes_to_images(document, base_name_of(file_name), file_name);
    Images out;
    out.status = public_status(r.status);
    out.images.reserve(r.images.size());
    for (api::NamedImage& image : r.images)
      out.images.push_back({std::move(image.name), std::move(image.bytes)});
    out.diagnostics = diagnostics_of(r.lines, file_name);
    return out;
  } catch (const std::bad_alloc&) {
    Images out;
    out.status = Status::OutOfMemory;
    return out;
  }
}

Listing list_document(std::span<const std::uint8_t> document, std::string_view file_name) {
  try {
    std::vector<api::BlockListing> blocks;
    // The whole conversion runs, because a block's file name and image size are read from the
    // images it makes.
    api::DocumentResult r =
        api::document_bytes_to_images(document, base_name_of(file_name), file_name, &blocks);
    Listing out;
    out.status = public_status(r.status);
    out.diagnostics = diagnostics_of(r.lines, file_name);
    for (const api::BlockListing& b : blocks) {
      Block block;
      block.first_line = b.first_line;
      block.name = b.name_line;
      // A block writes one image at most.
      if (!b.images.empty()) {
        // The entries of b.images are positions in r.images, not block numbers: if the second of
        // three blocks yields nothing, the third block's image is at position 1. A block without
        // an image keeps the defaults for its file and both sizes.
        const api::NamedImage& image = r.images[b.images.back()];
        block.file = image.name;
        block.image_size = image.bytes.size();
        block.program_size = b.program_size;
      }
      out.blocks.push_back(std::move(block));
    }
    return out;
  } catch (const std::bad_alloc&) {
    Listing out;
    out.status = Status::OutOfMemory;
    return out;
  }
}

ImageInfo inspect_image(std::span<const std::uint8_t> image, std::string_view file_name) {
  try {
    api::ImageToTextResult r = api::image_bytes_to_text(image, base_name_of(file_name), file_name);
    ImageInfo info;
    info.diagnostics = diagnostics_of(r.lines, file_name);
    // Set before the switch, so an invalid image reports a size too.
    info.image_size = r.image_size;
    switch (r.status) {
      case api::Status::Ok:
        info.status = Status::Ok;
        info.valid = true;
        info.name = std::move(r.name_line);
        info.comment = std::move(r.comment_line);
        info.program_size = r.program_size;
        break;
      case api::Status::Invalid:
        // Inspecting has succeeded even though the image is invalid, so callers must look at
        // valid; image_to_text gives Invalid for the same bytes.
        info.status = Status::Ok;
        info.reason = std::move(r.invalid_reason);
        // Uses info.reason because r.invalid_reason has just been moved from.
        info.diagnostics.push_back(invalid_image(file_name, info.reason));
        break;
      default:
        info.status = public_status(r.status);
        break;
    }
    return info;
  } catch (const std::bad_alloc&) {
    ImageInfo info;
    info.status = Status::OutOfMemory;
    return info;
  }
}

// Converts in full and drops the text, so its status and diagnostics are those of image_to_text.
Check check_image(std::span<const std::uint8_t> image, std::string_view file_name) {
  TextImage text = image_to_text(image, file_name);
  return {text.status, std::move(text.diagnostics)};
}

}  // namespace motravex
