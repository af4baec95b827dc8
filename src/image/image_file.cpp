#include "image/image_file.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/diagnostics.h"
#include "core/messages.h"

namespace motravex {

namespace {

constexpr std::size_t IMAGE_LENGTH_OFFSET = 53;
constexpr std::size_t CHECKSUM_SIZE = 2;

// base: the file offset of the range the tokens were decoded from.
void report_bad_tokens(DiagnosticSink& sink, const std::string& file,
                       const std::vector<BadToken>& bad, std::size_t base, std::string_view range) {
  for (const BadToken& t : bad) {
    Diagnostic d;
    d.kind = t.length == 1 ? DiagnosticKind::TokenCutOff : DiagnosticKind::TokenOutsideTable;
    d.file = file;
    d.offset = base + t.offset;
    d.subject = range;
    d.token = {t.bytes[0], t.bytes[1]};
    d.token_length = t.length;
    sink.report(d);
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
  ws.file_bytes.clear();  // a text image built from an earlier program is not this one's
  ws.image_header.fill(0);
  std::vector<std::uint8_t> bytes(IMAGE_HEADER_SIZE);
  ReadStatus s = read_part(file, bytes, err);
  if (s != ReadStatus::Valid) return s;
  std::copy(bytes.begin(), bytes.end(), ws.image_header.begin());
  Image image;
  // A header of the wrong signature is refused before anything more is read.
  if (parse_image(bytes, &image) == ImageCheck::BadSignature) return ReadStatus::Invalid;

  // The data section and the checksum behind it in one read: a small image is then read with
  // two system calls.
  const std::size_t data_size =
      bytes[IMAGE_LENGTH_OFFSET] | static_cast<std::size_t>(bytes[IMAGE_LENGTH_OFFSET + 1]) << 8;
  bytes.resize(IMAGE_HEADER_SIZE + data_size + CHECKSUM_SIZE);
  s = read_part(file, std::span(bytes).subspan(IMAGE_HEADER_SIZE), err);
  if (s != ReadStatus::Valid) return s;
  ws.data_area.assign(bytes.begin() + IMAGE_HEADER_SIZE,
                      bytes.begin() + static_cast<std::ptrdiff_t>(IMAGE_HEADER_SIZE + data_size));
  if (parse_image(bytes, &image) != ImageCheck::Valid) return ReadStatus::Invalid;

  ConsoleDiagnostics sink(ws);
  std::vector<BadToken> bad;
  ws.out_buf = image_text(image, &bad);
  ws.out_len = ws.out_buf.size();
  report_bad_tokens(sink, ws.cur_file_name, bad, image.tokens_offset, "program");
  bad.clear();
  ws.prog_name = image_name(image, &bad);
  report_bad_tokens(sink, ws.cur_file_name, bad, IMAGE_NAME_OFFSET, "name");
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
  Image image;
  std::copy_n(ws.image_header.begin(), IMAGE_SIGNATURE_SIZE, image.signature.begin());
  std::copy_n(ws.image_header.begin() + IMAGE_COMMENT_OFFSET, IMAGE_COMMENT_SIZE,
              image.comment.begin());
  image.name = image_name_field(ws.prog_name);
  image.tokens.assign(ws.out_buf.begin(),
                      ws.out_buf.begin() + static_cast<std::ptrdiff_t>(ws.out_len));
  const std::vector<std::uint8_t> bytes = build_image(image);

  std::string reason;
  std::unique_ptr<platform::OutputFile> out = ws.files->create(path, &reason);
  if (!out) return write_failed(ws, path, WriteStatus::CannotCreate, "cannot create", reason);
  if (!out->write(bytes, &reason)) {
    return write_failed(ws, path, WriteStatus::Failed, "cannot write", reason);
  }
  if (!out->commit(&reason)) {
    return write_failed(ws, path, WriteStatus::Failed, "cannot save", reason);
  }
  if (files != nullptr) *files = {out->replaced(), out->written()};
  return WriteStatus::Written;
}

}  // namespace motravex
