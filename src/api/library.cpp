#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "api/convert.h"
#include "motravex/motravex.hpp"

namespace motravex {

namespace {

constexpr std::string_view REPORT_START = "MOTRAVEX : ";
constexpr std::string_view ESCAPE_START = "MOTRAVEX \xF9 File \x10";
constexpr std::string_view ESCAPE_LINE = " : Line \x10 ";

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

// Reads a number at the start of text followed by stop; on success drops both from text.
bool take_number(std::string_view& text, std::string_view stop, std::int64_t* value) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end == text.data()) return false;
  const std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
  if (!rest.starts_with(stop)) return false;
  text = rest.substr(stop.size());
  *value = n;
  return true;
}

// A printed line back into its parts. The file is the one the caller gave, so the prefix of
// a diagnostic is known, and a line or byte offset follows it where the message has one.
Message diagnostic_of(const api::ConsoleLine& printed, std::string_view file) {
  Message d;
  d.file.assign(file);
  d.text = printed.text;
  std::string_view rest = printed.text;
  if (!printed.error) {
    const std::string escape_head = std::string(ESCAPE_START) + std::string(file);
    if (rest.starts_with(escape_head)) {
      d.kind = MessageKind::UnknownEscape;
      rest.remove_prefix(escape_head.size());
      if (rest.starts_with(ESCAPE_LINE)) {
        rest.remove_prefix(ESCAPE_LINE.size());
        take_number(rest, " ", &d.line);
      }
    }
    return d;
  }
  const std::string report_head = std::string(REPORT_START) + std::string(file) + ": ";
  if (!rest.starts_with(report_head)) return d;
  rest.remove_prefix(report_head.size());
  if (rest.starts_with("line ")) {
    rest.remove_prefix(5);
    take_number(rest, ": ", &d.line);
  } else if (rest.starts_with("byte ")) {
    rest.remove_prefix(5);
    take_number(rest, ": ", &d.offset);
  }
  return d;
}

std::vector<Message> diagnostics_of(const std::vector<api::ConsoleLine>& lines,
                                       std::string_view file) {
  std::vector<Message> out;
  out.reserve(lines.size());
  for (const api::ConsoleLine& line : lines) out.push_back(diagnostic_of(line, file));
  return out;
}

// The value of a header line ("\NAME=", "\COMMENT=") of a text image.
std::string header_value(std::string_view text, std::string_view prefix) {
  const std::string head = "\r\n" + std::string(prefix);
  const std::size_t at = text.find(head);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + head.size();
  return std::string(text.substr(from, text.find("\r\n", from) - from));
}

constexpr std::size_t HEADER_SIZE = 55;
constexpr std::size_t LENGTH_OFFSET = 53;
constexpr std::size_t TOKEN_COUNT_OFFSET = HEADER_SIZE + 15;
constexpr std::size_t TYPE_OFFSET = HEADER_SIZE + 4;
constexpr std::uint8_t SIGNATURE[] = {'*', '*', 'K', 'V', '4', '7', '*', '*', 0x1A};

std::size_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
}

// Why an image the reader refused is not valid, checked in the reader's order, so the first
// fault found is the one that made it stop.
std::string invalid_reason(std::span<const std::uint8_t> image) {
  if (image.size() < HEADER_SIZE)
    return "shorter than the " + std::to_string(HEADER_SIZE) + "-byte header";
  if (!std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), image.begin()))
    return "the signature is wrong";
  const std::size_t data_size = u16_at(image, LENGTH_OFFSET);
  if (image.size() < HEADER_SIZE + data_size + 2)
    return "cut off before the end of its data section and checksum";
  std::uint16_t sum = 0;
  for (std::size_t i = HEADER_SIZE; i < HEADER_SIZE + data_size; ++i)
    sum = static_cast<std::uint16_t>(sum + image[i]);
  if (sum != u16_at(image, HEADER_SIZE + data_size)) return "the checksum does not match";
  if (data_size > TYPE_OFFSET - HEADER_SIZE && image[TYPE_OFFSET] != 5)
    return "its entry is of type " + std::to_string(image[TYPE_OFFSET]) + ", not a program";
  return "the lengths of its entry contradict each other or its data";
}

std::size_t program_size_of(std::span<const std::uint8_t> image) {
  return image.size() >= TOKEN_COUNT_OFFSET + 2 ? u16_at(image, TOKEN_COUNT_OFFSET) : 0;
}

}  // namespace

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
  const std::size_t slash = file_name.rfind('/');
  const std::size_t dot = file_name.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  return std::string(file_name.substr(0, dot));
}

TextImage image_to_text(std::span<const std::uint8_t> image, std::string_view file_name) {
  try {
    api::ImageToTextResult r = api::image_bytes_to_text(image, base_name_of(file_name), file_name);
    TextImage out;
    out.status = public_status(r.status);
    out.text = std::move(r.text);
    out.diagnostics = diagnostics_of(r.lines, file_name);
    if (out.status == Status::Invalid) {
      Message d;
      d.kind = MessageKind::InvalidImage;
      d.file.assign(file_name);
      d.text =
          std::string(REPORT_START) + d.file + ": invalid program image: " + invalid_reason(image);
      out.diagnostics.push_back(std::move(d));
    }
    return out;
  } catch (const std::bad_alloc&) {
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
        const api::NamedImage& image = r.images[b.images.back()];
        block.file = image.name;
        block.image_size = image.bytes.size();
        block.program_size = program_size_of(image.bytes);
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
    TextImage text = image_to_text(image, file_name);
    ImageInfo info;
    info.diagnostics = std::move(text.diagnostics);
    if (image.size() >= HEADER_SIZE)
      info.image_size = HEADER_SIZE + u16_at(image, LENGTH_OFFSET) + 2;
    switch (text.status) {
      case Status::Ok:
        info.status = Status::Ok;
        info.valid = true;
        info.name = header_value(text.text, "\\NAME=");
        info.comment = header_value(text.text, "\\COMMENT=");
        info.program_size = program_size_of(image);
        break;
      case Status::Invalid:
        info.status = Status::Ok;
        info.reason = invalid_reason(image);
        break;
      default:
        info.status = text.status;
        break;
    }
    return info;
  } catch (const std::bad_alloc&) {
    ImageInfo info;
    info.status = Status::OutOfMemory;
    return info;
  }
}

Check check_image(std::span<const std::uint8_t> image, std::string_view file_name) {
  TextImage text = image_to_text(image, file_name);
  return {text.status, std::move(text.diagnostics)};
}

}  // namespace motravex
