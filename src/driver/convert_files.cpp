#include "driver/convert_files.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "driver/document_blocks.h"
#include "driver/messages.h"
#include "driver/run.h"
#include "image/image.h"
#include "text/from_text.h"
#include "text/to_text.h"

namespace motravex {

namespace {

// The words of a write's three failures, which differ between images and text images.
struct WriteWords {
  std::string_view create, write, save;
};
constexpr WriteWords IMAGE_WORDS = {"cannot create: ", "cannot write: ", "cannot save: "};
constexpr WriteWords TEXT_WORDS = {
    "cannot be created: ", "cannot be written: ", "cannot be written: "};

// The size of each read of a document: its memory is that of one such piece, whatever the
// document's size.
constexpr std::size_t DOCUMENT_CHUNK = 64 * 1024;

WriteStatus write_file(Workspace& ws, const std::string& path,
                       const std::vector<std::uint8_t>& bytes, const WriteWords& words,
                       OutputOrigin origin, bool from_document = false) {
  // Anything under the name counts, a link that leads nowhere too: it is the user's.
  if (ws.no_clobber && ws.files->stat_no_follow(path).type != platform::FileType::Missing) {
    report(ws, path, "exists; not replaced (--no-clobber)");
    return WriteStatus::Kept;
  }
  std::string reason;
  const std::string_view signature(reinterpret_cast<const char*>(image_signature),
                                   IMAGE_SIGNATURE_CHECKED);
  std::unique_ptr<platform::OutputFile> out =
      from_document ? ws.files->create_beneath("", path, signature, &reason)
                    : ws.files->create(path, &reason);
  if (out == nullptr) {
    report(ws, path, std::string(words.create) + reason);
    return WriteStatus::CannotCreate;
  }
  if (!out->write(bytes, &reason)) {
    // The output object removes its temporary file: an older file of this name stays whole.
    report(ws, path, std::string(words.write) + reason);
    ws.run_incomplete = true;
    return WriteStatus::Failed;
  }
  DeferredOutput output{std::move(out), path, words.save, std::move(origin)};
  if (ws.deferred_outputs != nullptr) {
    output.file->finish_writing();
    ws.deferred_outputs->outputs.push_back(std::move(output));
    return WriteStatus::Written;
  }
  return commit_output(ws, output);
}

constexpr std::size_t IMAGE_LENGTH_OFFSET = 53;
constexpr std::size_t CHECKSUM_SIZE = 2;

bool begins_as_image(const platform::FileHead& head) {
  return head.size >= IMAGE_SIGNATURE_CHECKED &&
         std::equal(head.bytes, head.bytes + IMAGE_SIGNATURE_CHECKED, image_signature);
}

// Why a "\FILE=" target may not be written now, by what the name reaches on disk. Looked at
// as the block is written, since an earlier block of the run may have made the file. The name
// comes from the document: it must not follow a link anywhere, replace the document, or turn
// some other file into an image (an empty file is taken as a placeholder, but not the file the
// run's own messages go to). Whatever else keeps the image from being written there is a
// refusal too, so that the image still gets written.
std::optional<DiagnosticCode> refused_on_disk(Workspace& ws, const std::string& target,
                                              std::string* why, bool* free) {
  for (std::size_t slash = target.find('/'); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    // A prefix ending in "/" would follow a link, so each directory is looked at bare.
    if (slash == 0 || target[slash - 1] == '/') continue;
    const platform::FileType type = ws.files->stat_no_follow(target.substr(0, slash)).type;
    if (type == platform::FileType::Link) return DiagnosticCode::TargetThroughLink;
    if (type != platform::FileType::Directory) return DiagnosticCode::TargetNoFolder;
  }
  if (target.back() == '/') return DiagnosticCode::TargetIsFolder;
  switch (ws.files->stat_no_follow(target).type) {
    case platform::FileType::Missing:
      *free = true;
      return std::nullopt;
    case platform::FileType::Link:
      return DiagnosticCode::TargetIsLink;
    case platform::FileType::Directory:
      return DiagnosticCode::TargetIsFolder;
    case platform::FileType::Other:
      return DiagnosticCode::TargetNotRegular;
    case platform::FileType::Regular:
      break;
  }
  const platform::FileHead head = ws.files->read_head(target, IMAGE_SIGNATURE_CHECKED);
  // Gone or changed since: the write itself refuses what it may not replace.
  if (head.info.type != platform::FileType::Regular) return std::nullopt;
  const FileId input =
      ws.input_id.known() ? ws.input_id : file_id(ws.files->stat(ws.cur_file_name));
  if (file_id(head.info) == input) return DiagnosticCode::TargetIsInput;
  for (const FileId log : ws.log_files)
    if (log.known() && log.inode == head.info.inode &&
        (log.device == 0 || log.device == head.info.device))
      return DiagnosticCode::TargetIsLog;
  if (!head.error.empty()) {
    *why = head.error;
    return DiagnosticCode::TargetUnreadable;
  }
  if (head.size != 0 && !begins_as_image(head)) return DiagnosticCode::TargetNotImage;
  return std::nullopt;
}

}  // namespace

FileId file_id(const platform::FileInfo& info) {
  if (info.type == platform::FileType::Missing) return {};
  return {info.device, info.inode};
}

std::string block_output(Workspace& ws, DiagnosticSink& sink, const DocumentSource& source,
                         const ProgramBlock& block, bool* refused_here, bool* free) {
  if (!block.closed || block.target.empty()) return default_image_name(source);
  DiagnosticRecord d;
  d.value.clear();
  bool found_free = false;
  const std::optional<DiagnosticCode> refused =
      refused_on_disk(ws, block.target, &d.value, &found_free);
  if (free != nullptr) *free = found_free;
  if (!refused) return block.target;
  if (refused_here != nullptr) *refused_here = true;
  d.kind = *refused;
  d.file = source.file;
  d.line = block.target_line;
  d.subject = block.target;
  d.detail = default_image_name(source);
  sink.report(d);
  return d.detail;
}

WriteStatus commit_output(Workspace& ws, DeferredOutput& output, const FileId* replaced) {
  std::string reason;
  const bool committed = output.file->commit(&reason);
  return note_commit(ws, output, committed, reason, replaced);
}

WriteStatus note_commit(Workspace& ws, DeferredOutput& output, bool committed,
                        const std::string& reason, const FileId* replaced) {
  if (!committed) {
    report(ws, output.path, std::string(output.save_words) + reason);
    ws.run_incomplete = true;
    return WriteStatus::Failed;
  }
  note_output(ws, replaced != nullptr ? *replaced : file_id(output.file->replaced()),
              file_id(output.file->written()), output.path, std::move(output.origin));
  return WriteStatus::Written;
}

std::unique_ptr<platform::OutputFile> prepare_output(platform::FileSystem& files,
                                                     const std::string& path,
                                                     const std::vector<std::uint8_t>& bytes,
                                                     bool from_document, bool expect_new) {
  std::string reason;
  bool link = false;
  const std::string_view signature(reinterpret_cast<const char*>(image_signature),
                                   IMAGE_SIGNATURE_CHECKED);
  std::unique_ptr<platform::OutputFile> out =
      !from_document ? files.create_unlinked(path, &reason, &link)
      : expect_new   ? files.create_new_beneath("", path, signature, &reason)
                     : files.create_beneath("", path, signature, &reason);
  if (out == nullptr || !out->write(bytes, &reason)) return nullptr;
  out->finish_writing();
  return out;
}

WriteStatus write_prepared(Workspace& ws, const std::string& path,
                           std::unique_ptr<platform::OutputFile> file, OutputOrigin origin) {
  // A file that stood under the name when the output was prepared may have been replaced by
  // an earlier output since; a name that was free is found taken by the commit itself.
  FileId now;
  const bool replacing = file->replaced().type != platform::FileType::Missing;
  if (replacing) now = file_id(ws.files->stat(path));
  DeferredOutput output{std::move(file), path, IMAGE_WORDS.save, std::move(origin)};
  return commit_output(ws, output, replacing ? &now : nullptr);
}

WriteStatus note_prepared(Workspace& ws, const std::string& path,
                          std::unique_ptr<platform::OutputFile>& file, OutputOrigin origin,
                          bool committed, const std::string& reason) {
  DeferredOutput output{std::move(file), path, IMAGE_WORDS.save, std::move(origin)};
  const WriteStatus status = note_commit(ws, output, committed, reason);
  file = std::move(output.file);
  return status;
}

WriteStatus write_output(Workspace& ws, const std::string& path,
                         const std::vector<std::uint8_t>& bytes, OutputOrigin origin,
                         bool from_document) {
  const WriteStatus status =
      write_file(ws, path, bytes, IMAGE_WORDS, std::move(origin), from_document);
  // An image not written leaves the run incomplete; a text image that cannot be created ends it.
  if (status == WriteStatus::CannotCreate) ws.run_incomplete = true;
  return status;
}

namespace {

// Reads into `into` until at least `least` bytes of it are filled, adding the count to *have.
// A read may deliver less than asked anywhere, not only at the end (pipes, signals, network
// file systems); only a read of nothing is the end. Interrupted calls are retried by the
// InputFile itself, so a failure here is a real one.
ReadExact read_at_least(platform::InputFile& file, std::span<std::uint8_t> into, std::size_t least,
                        std::size_t* have, std::string* err) {
  std::size_t done = 0;
  while (done < least) {
    std::string reason;
    const std::ptrdiff_t n = file.read(into.subspan(done), &reason);
    if (n == 0) return ReadExact::Short;
    if (n < 0 || static_cast<std::size_t>(n) > into.size() - done) {
      *err = reason.empty() ? "read failed" : reason;
      return ReadExact::Error;
    }
    done += static_cast<std::size_t>(n);
    *have += static_cast<std::size_t>(n);
  }
  return ReadExact::Ok;
}

}  // namespace

ReadExact read_image_bytes(platform::InputFile& file, std::vector<std::uint8_t>* bytes,
                           std::string* err) {
  // The first reads ask for a whole small image, so that one read takes most images whole; the
  // lengths in the header then say how much more there is, and only that is asked for.
  constexpr std::size_t FIRST_READ = 4096;
  bytes->resize(FIRST_READ);
  std::size_t have = 0;
  if (const ReadExact r = read_at_least(file, *bytes, IMAGE_HEADER_SIZE, &have, err);
      r != ReadExact::Ok)
    return r;
  if (parse_image(std::span(*bytes).first(IMAGE_HEADER_SIZE), nullptr) == ImageCheck::BadSignature)
    return ReadExact::Short;
  const std::size_t data_size = (*bytes)[IMAGE_LENGTH_OFFSET] |
                                static_cast<std::size_t>((*bytes)[IMAGE_LENGTH_OFFSET + 1]) << 8;
  const std::size_t needed = IMAGE_HEADER_SIZE + data_size + CHECKSUM_SIZE;
  if (have < needed) {
    bytes->resize(needed);
    if (const ReadExact r =
            read_at_least(file, std::span(*bytes).subspan(have), needed - have, &have, err);
        r != ReadExact::Ok)
      return r;
  }
  bytes->resize(needed);
  return ReadExact::Ok;
}

// The input is closed before anything is written, so an output may replace the input's name.
int convert_image_file(Workspace& ws, std::unique_ptr<platform::InputFile> in) {
  std::string err;
  std::vector<std::uint8_t> bytes;
  const ReadExact read = read_image_bytes(*in, &bytes, &err);
  in.reset();
  std::string source = std::move(ws.cur_file_name);
  ws.cur_file_name = ws.base_name + ".AS7";
  if (read == ReadExact::Error) {
    report(ws, source, "cannot be read: " + err);
    ws.run_incomplete = true;
    return EXIT_CODE_OK;
  }
  SpinnerProgress progress(ws);
  ConsoleDiagnostics diagnostics(ws);
  TextImageResult text;
  if (read == ReadExact::Ok)
    text = image_to_text_image(bytes, ws.base_name, source, progress, diagnostics);
  if (text.check != ImageCheck::Valid) {
    print_invalid_image(ws, source);
    return EXIT_CODE_OK;
  }
  const WriteStatus written =
      write_file(ws, ws.cur_file_name, text.bytes, TEXT_WORDS, {std::move(source), 0});
  return written == WriteStatus::CannotCreate ? EXIT_CODE_CANNOT_CREATE : EXIT_CODE_OK;
}

bool read_document(std::unique_ptr<platform::InputFile> in, DocumentReader& reader,
                   const std::function<void()>& between,
                   const std::function<void()>& before_close) {
  std::vector<std::uint8_t> chunk(DOCUMENT_CHUNK);
  for (;;) {
    std::string err;
    const std::ptrdiff_t n = in->read(chunk, &err);
    if (n < 0 || static_cast<std::size_t>(n) > chunk.size()) {
      reader.fail(err.empty() ? "read failed" : err);
      return false;
    }
    if (n == 0) {
      if (before_close) before_close();
      in.reset();
      reader.finish();
      break;
    }
    reader.feed(std::span(chunk).first(static_cast<std::size_t>(n)));
    if (reader.ended()) {
      if (before_close) before_close();
      in.reset();
      reader.finish();
      break;
    }
    if (between) between();
  }
  return true;
}

int convert_document_file(Workspace& ws, std::unique_ptr<platform::InputFile> in) {
  if (const unsigned workers = document_workers(ws); workers > 1)
    return convert_document_on_workers(ws, std::move(in), workers);
  const DocumentSource source{ws.cur_file_name, ws.base_name};
  SpinnerProgress progress(ws);
  ConsoleDiagnostics diagnostics(ws);
  // Each block is written as soon as its stop line is read: a document of any size takes the
  // memory of one block, and no more of that than an image can hold.
  DocumentReader reader(source, diagnostics, progress,
                        [&](const ProgramBlock& block) { write_block(ws, source, block); });
  if (!read_document(std::move(in), reader, {}, {})) ws.run_incomplete = true;
  if (reader.incomplete()) ws.run_incomplete = true;
  ws.cur_file_name = ws.base_name + ".47P";
  return EXIT_CODE_OK;
}

void write_block(Workspace& ws, const DocumentSource& source, const ProgramBlock& block) {
  if (block.image.tokens.empty()) return;
  ConsoleDiagnostics diagnostics(ws);
  const std::string path = block_output(ws, diagnostics, source, block);
  write_output(ws, path, build_image(block.image), {source.file, block.first_line},
               from_file_line(block, path));
}

}  // namespace motravex
