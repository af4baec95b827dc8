#include "image/image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/messages.h"
#include "image/detokenize.h"

namespace motravex {

namespace {

// Offsets within the data section.
constexpr std::size_t DATA_HEADER_LENGTH = 0;  // H; only its low byte counts
constexpr std::size_t DATA_TYPE = 4;
constexpr std::size_t DATA_NAME = 5;
constexpr std::size_t DATA_FIXED_SIZE = 17;  // what precedes the tokens in a written image
constexpr std::size_t DATA_MIN_SIZE = DATA_NAME + IMAGE_NAME_SIZE;
constexpr std::size_t IMAGE_LENGTH_OFFSET = 53;
constexpr std::size_t CHECKSUM_SIZE = 2;

constexpr std::uint8_t TYPE_PROGRAM = 5;
constexpr std::uint8_t ENTRY_HEADER_LENGTH = 11;
// Theta is 0xBE in calculator text and 0x5B in a name field, where bytes are token codes.
constexpr std::uint8_t THETA_TEXT = 0xBE;
constexpr std::uint8_t THETA_CODE = 0x5B;

std::uint16_t get_u16_le(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

std::string hex_bytes(const BadToken& t) {
  char buf[8];
  if (t.length == 2) {
    std::snprintf(buf, sizeof buf, "%02X %02X", t.bytes[0], t.bytes[1]);
  } else {
    std::snprintf(buf, sizeof buf, "%02X", t.bytes[0]);
  }
  return buf;
}

// base: the file offset of the range the tokens were decoded from.
void report_bad_tokens(Workspace& ws, const std::vector<BadToken>& bad, std::size_t base,
                       std::string_view range) {
  for (const BadToken& t : bad) {
    std::string what = "byte " + std::to_string(base + t.offset) + ": token " + hex_bytes(t);
    if (t.length == 1) {
      what += " is cut off by the end of the ";
      what += range;
    } else {
      what += " is outside its table";
    }
    what += "; left out";
    report(ws, ws.cur_file_name, what);
  }
}

// Position 0 is never trimmed, and only the first eight positions are looked at, as the
// calculator's own name field is eight bytes.
void trim_name(std::string& name) {
  for (std::size_t pos = IMAGE_NAME_SIZE - 1; pos >= 1; --pos) {
    if (pos >= name.size() || name[pos] != ' ') return;
    name.resize(pos);
  }
}

ReadStatus read_part(platform::InputFile& file, std::span<std::uint8_t> into, std::string* err) {
  switch (read_exact(file, into, err)) {
    case ReadExact::Ok:
      return ReadStatus::Valid;
    case ReadExact::Short:
      return ReadStatus::Invalid;
    case ReadExact::Error:
      break;
  }
  return ReadStatus::ReadError;
}

// Checks the lengths of the first entry against each other and against the data read, so
// that everything after this reads inside data_area.
bool entry_fits(const std::vector<std::uint8_t>& data, std::size_t* tokens_at,
                std::size_t* token_count) {
  if (data.size() < DATA_MIN_SIZE) return false;
  const std::size_t h = data[DATA_HEADER_LENGTH];
  if (h + 6 > data.size()) return false;
  const std::size_t n = get_u16_le(&data[h + 4]);
  if (h + 6 + n > data.size()) return false;
  *tokens_at = h + 6;
  *token_count = n;
  return true;
}

std::vector<std::uint8_t> build_image(const Workspace& ws) {
  const std::size_t n = ws.out_len;
  std::vector<std::uint8_t> image(IMAGE_LENGTH_OFFSET + 2 + DATA_FIXED_SIZE + n + CHECKSUM_SIZE);
  std::uint8_t* p = image.data();
  std::memcpy(p, ws.image_header.data(), IMAGE_LENGTH_OFFSET);
  put_u16_le(static_cast<std::uint16_t>(n + DATA_FIXED_SIZE), p + IMAGE_LENGTH_OFFSET);

  std::uint8_t* data = p + IMAGE_HEADER_SIZE;
  put_u16_le(ENTRY_HEADER_LENGTH, data);
  put_u16_le(static_cast<std::uint16_t>(n + 2), data + 2);
  data[DATA_TYPE] = TYPE_PROGRAM;
  const std::size_t name_len = std::min(ws.prog_name.find('\0'), IMAGE_NAME_SIZE);
  for (std::size_t i = 0; i < name_len && i < ws.prog_name.size(); ++i) {
    const auto ch = static_cast<std::uint8_t>(ws.prog_name[i]);
    data[DATA_NAME + i] = ch == THETA_TEXT ? THETA_CODE : ch;
  }
  put_u16_le(static_cast<std::uint16_t>(n + 2), data + 13);
  put_u16_le(static_cast<std::uint16_t>(n), data + 15);
  if (n != 0) std::memcpy(data + DATA_FIXED_SIZE, ws.out_buf.data(), n);

  const std::size_t data_size = DATA_FIXED_SIZE + n;
  put_u16_le(sum_bytes({data, data_size}), data + data_size);
  return image;
}

WriteStatus write_failed(Workspace& ws, const std::string& path, WriteStatus status,
                         std::string_view what, const std::string& reason) {
  std::string text(what);
  text += ": ";
  text += reason;
  report(ws, path, text);
  ws.run_incomplete = true;
  return status;
}

}  // namespace

std::uint16_t sum_bytes(std::span<const std::uint8_t> bytes) {
  // Wrapping of the wide sum keeps its low 16 bits exact.
  std::size_t sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

void put_u16_le(std::uint16_t value, std::uint8_t* dest) {
  dest[0] = static_cast<std::uint8_t>(value & 0xFF);
  dest[1] = static_cast<std::uint8_t>(value >> 8);
}

ReadExact read_exact(platform::InputFile& file, std::span<std::uint8_t> into, std::string* err) {
  // A read may deliver less than asked anywhere, not only at the end (pipes, signals, network
  // file systems); only a read of nothing is the end. Interrupted calls are retried by the
  // InputFile itself, so a failure here is a real one.
  std::size_t done = 0;
  while (done < into.size()) {
    std::string reason;
    const std::ptrdiff_t n = file.read(into.subspan(done), &reason);
    if (n == 0) return ReadExact::Short;
    if (n < 0 || static_cast<std::size_t>(n) > into.size() - done) {
      if (err != nullptr) *err = reason.empty() ? "read failed" : reason;
      return ReadExact::Error;
    }
    done += static_cast<std::size_t>(n);
  }
  return ReadExact::Ok;
}

ReadStatus read_image(Workspace& ws, platform::InputFile& file, std::string* err) {
  ws.image_header.fill(0);
  ReadStatus s = read_part(file, {ws.image_header.data(), IMAGE_HEADER_SIZE}, err);
  if (s != ReadStatus::Valid) return s;
  if (std::memcmp(ws.image_header.data(), image_signature, IMAGE_SIGNATURE_CHECKED) != 0) {
    return ReadStatus::Invalid;
  }

  // The data section and the checksum behind it in one read: a small image is then read with
  // two system calls.
  const std::size_t data_size = get_u16_le(&ws.image_header[IMAGE_LENGTH_OFFSET]);
  ws.data_area.assign(data_size + CHECKSUM_SIZE, 0);
  s = read_part(file, ws.data_area, err);
  if (s != ReadStatus::Valid) return s;
  const std::uint16_t stored = get_u16_le(&ws.data_area[data_size]);
  ws.data_area.resize(data_size);
  if (stored != sum_bytes(ws.data_area)) return ReadStatus::Invalid;

  std::size_t tokens_at = 0;
  std::size_t token_count = 0;
  if (!entry_fits(ws.data_area, &tokens_at, &token_count)) return ReadStatus::Invalid;
  if (ws.data_area[DATA_TYPE] != TYPE_PROGRAM) return ReadStatus::Invalid;

  std::vector<BadToken> bad;
  const std::uint8_t* tokens = ws.data_area.data() + tokens_at;
  ws.out_buf.clear();
  ws.out_len = detokenize(ws, tokens, tokens + token_count, ws.out_buf, &bad);
  report_bad_tokens(ws, bad, IMAGE_HEADER_SIZE + tokens_at, "program");

  bad.clear();
  std::vector<std::uint8_t> name;
  const std::uint8_t* name_bytes = ws.data_area.data() + DATA_NAME;
  detokenize(ws, name_bytes, name_bytes + IMAGE_NAME_SIZE, name, &bad);
  report_bad_tokens(ws, bad, IMAGE_HEADER_SIZE + DATA_NAME, "name");
  ws.prog_name.assign(name.begin(), name.end());
  trim_name(ws.prog_name);
  return ReadStatus::Valid;
}

FileId file_id(const platform::FileInfo& info) {
  if (info.type == platform::FileType::Missing) return {};
  return {info.device, info.inode};
}

WriteStatus write_image(Workspace& ws, const std::string& path, WrittenFiles* files) {
  if (ws.out_len == 0) return WriteStatus::Skipped;
  if (ws.out_len > IMAGE_MAX_TOKENS) {
    // Its lengths would not fit their 16-bit fields: no image at all rather than a wrong one.
    return write_failed(ws, path, WriteStatus::Failed, "cannot write",
                        std::to_string(ws.out_len) + " token bytes are more than the " +
                            std::to_string(IMAGE_MAX_TOKENS) + " an image holds");
  }
  if (ws.out_len > ws.out_buf.size()) {
    return write_failed(ws, path, WriteStatus::Failed, "cannot write",
                        "the program's length passes the end of its buffer");
  }
  const std::vector<std::uint8_t> image = build_image(ws);

  std::string reason;
  std::unique_ptr<platform::OutputFile> out = ws.files->create(path, &reason);
  if (!out) return write_failed(ws, path, WriteStatus::CannotCreate, "cannot create", reason);
  if (!out->write(image, &reason)) {
    return write_failed(ws, path, WriteStatus::Failed, "cannot write", reason);
  }
  if (!out->commit(&reason)) {
    return write_failed(ws, path, WriteStatus::Failed, "cannot save", reason);
  }
  if (files != nullptr) *files = {out->replaced(), out->written()};
  return WriteStatus::Written;
}

}  // namespace motravex
