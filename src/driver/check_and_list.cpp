#include "driver/check_and_list.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/convert.h"
#include "api/messages.h"
#include "core/progress.h"
#include "driver/batch.h"
#include "driver/convert_files.h"
#include "driver/document_blocks.h"
#include "driver/file_names.h"
#include "driver/listing.h"
#include "driver/messages.h"
#include "driver/pipeline.h"
#include "driver/run.h"
#include "driver/streams.h"
#include "driver/worker_view.h"
#include "image/image.h"
#include "motravex/motravex.hpp"
#include "text/from_text.h"

namespace motravex {

namespace {

// How far the workers may run ahead of the input printed next: each input waiting holds what
// was said of it, an image's records or a block's lines.
constexpr std::size_t ARGUMENTS_AHEAD_PER_WORKER = 8;
constexpr std::size_t MOST_ARGUMENTS_AHEAD = 96;
constexpr std::size_t BLOCKS_AHEAD_MOST = 64;
// A block of more bytes than this is walked by the run's thread as its lines are read.
constexpr std::size_t BLOCK_HELD_MOST = 1024 * 1024;
constexpr std::size_t LINES_HELD_MOST = 4 * 1024 * 1024;
constexpr std::size_t LINES_RESERVED = 8 * 1024;
// What the jobs kept for blocks to come may hold of lines, in all.
constexpr std::size_t SPARE_BYTES_MOST = 1024 * 1024;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Clean: a valid image with no diagnostic and nothing after its end.
int check_image_input(Workspace& ws, const InputBytes& input, bool* clean) {
  const Check check = check_image(input.bytes, input.name);
  for (const Message& d : check.diagnostics) print_diagnostic(ws, d);
  *clean = check.status == Status::Ok && check.diagnostics.empty();
  // A conversion ignores what follows the checksum: a check says so, since it may be a second
  // image or a transfer cut short, and the input is then not clean.
  if (check.status == Status::Ok) {
    const std::size_t end = inspect_image(input.bytes, input.name).image_size;
    if (end < input.bytes.size()) {
      report(ws, input.name,
             std::to_string(input.bytes.size() - end) +
                 " bytes follow the end of its image (at byte " + std::to_string(end) +
                 "); a conversion ignores them");
      *clean = false;
    }
  }
  return check.status == Status::OutOfMemory ? EXIT_CODE_NO_MEMORY : EXIT_CODE_OK;
}

// One block of a document, held whole while a worker walks it and until its turn; or walked
// by the run's thread as its lines come, when it is too large to hold.
struct BlockInspection final : PipelineJob {
  BlockInspection(const DocumentSource& from, bool listing, std::int64_t first)
      : source(from), sizes(listing), first_line(first) {}
  // The job as for a new block at first, keeping what its lines held.
  void reuse(std::int64_t first) {
    first_line = first;
    lines.clear();
    before.clear();
    walk.lines.clear();
    walked = incomplete = has_image = false;
  }
  void convert() override {
    begin_walk();
    walker->feed(as_bytes(lines));
    end_walk();
  }
  void begin_walk();
  void end_walk() {
    walker->finish();
    incomplete = walker->incomplete();
    walker.reset();
  }

  const DocumentSource& source;
  const bool sizes;  // the size of its image is wanted, not only whether it has one
  std::int64_t first_line;
  std::string lines;                     // as the document's reader handed them over
  std::vector<api::ConsoleLine> before;  // what the reader said before its first line
  api::CollectingSink walk;              // what walking it said
  NoProgress progress;
  std::unique_ptr<DocumentReader> walker;  // while it is walked
  bool walked = false;                     // it was a block to its walk too
  bool incomplete = false;
  bool has_image = false;
  ProgramBlock block;  // its first line, whether closed, its name and target; no image
  std::size_t program_size = 0;
  std::size_t image_size = 0;
};

void BlockInspection::begin_walk() {
  walk.lines.clear();
  walked = has_image = false;
  program_size = image_size = 0;
  walker = std::make_unique<DocumentReader>(
      source, walk, progress,
      [this](const ProgramBlock& b) {
        walked = true;
        block.first_line = b.first_line;
        block.closed = b.closed;
        block.name_written = b.name_written;
        block.target = b.target;
        block.target_line = b.target_line;
        if (b.image.tokens.empty()) return;
        has_image = true;
        program_size = b.image.tokens.size();
        if (sizes) image_size = build_image(b.image).size();
      },
      first_line);
}

// A document read piece by piece, its blocks walked on workers and given their turns in its
// order, where what the blocks before them decided (the name each image takes) is decided
// again: what it says, and for a listing its records, are those of the library's call on the
// whole document.
class DocumentInspection final : public BlockLinesSink {
 public:
  DocumentInspection(Workspace& ws, bool listing, const DocumentSource& source, unsigned workers)
      : ws_(ws),
        listing_(listing),
        source_(source),
        placement_(source),
        pipeline_(workers > 1 ? ws.threads : nullptr, workers, BLOCKS_AHEAD_MOST) {}

  // Where the document's own reader reports: said in its place among the blocks.
  DiagnosticSink& reader_diagnostics() { return pending_; }

  void block_begin(std::int64_t first_line) override {
    if (spare_.empty()) {
      job_ = std::make_unique<BlockInspection>(source_, listing_, first_line);
      job_->lines.reserve(LINES_RESERVED);
    } else {
      job_ = std::move(spare_.back());
      spare_.pop_back();
      spare_bytes_ -= job_->lines.capacity();
      job_->reuse(first_line);
    }
  }
  void block_bytes(std::string_view bytes) override {
    if (job_->walker) {
      job_->walker->feed(as_bytes(bytes));
      return;
    }
    if (job_->lines.size() + bytes.size() <= BLOCK_HELD_MOST) {
      job_->lines.append(bytes);
      return;
    }
    commit_all();
    job_->begin_walk();
    job_->walker->feed(as_bytes(job_->lines));
    job_->walker->feed(as_bytes(bytes));
    job_->lines.clear();
  }
  void block_end(bool /*closed*/) override {
    if (job_->walker) {
      job_->end_walk();
      commit(std::move(job_));
      return;
    }
    job_->before = std::move(pending_.lines);
    pending_.lines.clear();
    while (pipeline_.full() || (held_ + job_->lines.size() > LINES_HELD_MOST && !pipeline_.empty()))
      commit(pipeline_.take());
    held_ += job_->lines.size();
    pipeline_.push(std::move(job_));
  }
  // A read of the document failed inside the block: what its lines read so far say is said,
  // in its place, and it gives no image.
  void block_dropped() override {
    if (!job_) return;
    if (!job_->walker) {
      commit_all();
      job_->begin_walk();
      job_->walker->feed(as_bytes(job_->lines));
    }
    job_->walker->abandon();
    say(job_->walk.lines);
    job_.reset();
  }

  // Between two pieces of the document: the blocks walked already take their turns.
  void between_pieces() {
    while (std::unique_ptr<PipelineJob> job = pipeline_.take_if_converted()) commit(std::move(job));
  }

  // Every block's turn, then what the reader said after the last; the listing's problems.
  void finish(bool reader_incomplete) {
    commit_all();
    if (reader_incomplete) incomplete_ = true;
    if (listing_) put_problems(ws_, source_.file, problems_);
  }

  // A document that gives at least one image, with nothing said of it.
  bool clean() const { return !incomplete_ && images_ != 0 && !said_; }

 private:
  void commit_all() {
    while (!pipeline_.empty()) commit(pipeline_.take());
    say(pending_.lines);
    pending_.lines.clear();
  }

  void say(const std::vector<api::ConsoleLine>& lines) {
    for (const api::ConsoleLine& line : lines) {
      said_ = true;
      if (listing_)
        problems_.push_back(message_of(line, source_.file));
      else
        print_diagnostic(ws_, message_of(line, source_.file));
    }
  }

  void commit(std::unique_ptr<PipelineJob> taken) {
    auto& job = static_cast<BlockInspection&>(*taken);
    held_ -= job.lines.size();
    say(job.before);
    say(job.walk.lines);
    if (job.incomplete) incomplete_ = true;
    if (!job.walked) {
      recycle(std::move(taken));
      return;
    }
    Block listed;
    listed.first_line = job.block.first_line;
    listed.name = job.block.name_written;
    if (job.has_image) {
      ++images_;
      api::CollectingSink placed;
      listed.file = placement_.place(job.block, placed);
      listed.image_size = job.image_size;
      listed.program_size = job.program_size;
      say(placed.lines);
    }
    if (listing_) put_block(ws_, source_.file, listed);
    recycle(std::move(taken));
  }

  // A job whose turn is over, kept for a block to come: the run's thread then takes no new
  // memory a block. Beyond what the spares may hold, it is freed by a worker.
  void recycle(std::unique_ptr<PipelineJob> taken) {
    auto& job = static_cast<BlockInspection&>(*taken);
    if (job.walker || spare_bytes_ + job.lines.capacity() > SPARE_BYTES_MOST) {
      pipeline_.retire(std::move(taken));
      return;
    }
    spare_bytes_ += job.lines.capacity();
    spare_.emplace_back(&job);
    taken.release();
  }

  Workspace& ws_;
  const bool listing_;
  const DocumentSource& source_;
  api::DocumentPlacement placement_;
  api::CollectingSink pending_;           // the reader's diagnostics since the last block
  std::unique_ptr<BlockInspection> job_;  // the block being read
  std::vector<std::unique_ptr<BlockInspection>> spare_;  // jobs done with, for blocks to come
  std::size_t spare_bytes_ = 0;                          // what they hold of lines
  std::size_t held_ = 0;                                 // bytes of lines the queued blocks hold
  std::size_t images_ = 0;
  bool incomplete_ = false;
  bool said_ = false;
  std::vector<Message> problems_;  // a listing's, put after its blocks
  // Last: its workers are stopped before anything they could still look at goes.
  Pipeline pipeline_;
};

// The document in input, read from its file piece by piece or from its bytes. A read that
// fails is said where the reader reached, as a conversion says it, and makes the run incomplete.
int inspect_document(Workspace& ws, bool listing, InputBytes& input, bool* clean) {
  try {
    const DocumentSource source{input.name, base_name_of(input.name)};
    DocumentInspection blocks(ws, listing, source, document_workers(ws));
    DocumentReader reader(source, blocks.reader_diagnostics(), blocks);
    if (input.file) {
      if (!read_document(std::move(input.file), reader, [&] { blocks.between_pieces(); }, {}))
        ws.run_incomplete = true;
    } else {
      reader.feed(input.bytes);
      reader.finish();
    }
    blocks.finish(reader.incomplete());
    *clean = blocks.clean();
  } catch (const std::bad_alloc&) {
    return EXIT_CODE_NO_MEMORY;
  }
  return EXIT_CODE_OK;
}

// One file argument read and looked at. Returns EXIT_CODE_OK when the run goes on with the
// next, else the code it ends with; *clean is cleared for an input that is not clean.
int inspect_argument(Workspace& ws, const Options& options, std::string_view arg, InputBytes& input,
                     bool* clean) {
  const bool listing = options.mode == OutputMode::List;
  int code = read_input(ws, options, arg, &input, true);
  // A check goes on with the other inputs: it is to tell of each what is wrong with it.
  if (code == EXIT_CODE_CANNOT_OPEN && !listing) {
    ws.run_incomplete = true;
    *clean = false;
    return EXIT_CODE_OK;
  }
  if (code != EXIT_CODE_OK) return code;
  if (input.kind == KIND_NONE) {
    *clean = false;
    return EXIT_CODE_OK;
  }
  bool input_clean = true;
  if (input.kind == KIND_IMAGE)
    code = listing ? list_image(ws, input) : check_image_input(ws, input, &input_clean);
  else
    code = inspect_document(ws, listing, input, &input_clean);
  if (code != EXIT_CODE_OK) {
    report(ws, input.name, "out of memory");
    return code;
  }
  if (!input_clean) *clean = false;
  return EXIT_CODE_OK;
}

// One image argument, read and looked at on a worker; anything else, and whatever may differ
// for what the jobs ahead hold, is left to its turn.
struct ArgumentInspection final : PipelineJob {
  ArgumentInspection(const Workspace& run, const Options& given, std::string_view argument)
      : ws(run), options(given), arg(argument) {}
  void convert() override;

  const Workspace& ws;
  const Options& options;
  const std::string_view arg;
  bool in_turn = false;  // to be read and looked at in its turn
  bool redo = false;     // and that with no worker holding anything
  int code = EXIT_CODE_OK;
  bool clean = true;
  bool run_incomplete = false;
  std::string cur_file_name;
  RecordingConsole console;
};

void ArgumentInspection::convert() {
  // A document's blocks are walked on workers of its own; standard input is read in its turn.
  const bool from_stdin = arg == "-" && options.from_kind != KIND_NONE;
  if (from_stdin || kind_of_extension(extension_after(arg, base_name_end(arg))) != KIND_IMAGE) {
    in_turn = true;
    return;
  }
  console.clear();
  clean = true;
  Workspace own;
  own.files = ws.files;
  own.console = &console;
  own.quiet = ws.quiet;
  own.no_spinner = ws.no_spinner;
  InputBytes input;
  try {
    code = inspect_argument(own, options, arg, input, &clean);
  } catch (const std::bad_alloc&) {
    in_turn = redo = true;
    return;
  }
  // A file that would not open or read, or memory that ran out, may be what the jobs beside
  // it hold (descriptors, memory): met again in its turn, with nothing held ahead.
  in_turn = redo = code != EXIT_CODE_OK || own.run_incomplete;
  run_incomplete = own.run_incomplete;
  cur_file_name = std::move(own.cur_file_name);
}

}  // namespace

int inspect_arguments(Workspace& ws, const Options& options, const Arguments& args) {
  const std::size_t first = options.first_file;
  const std::size_t count = first < args.size() ? args.size() - first : 0;
  unsigned workers = ws.workers == 0 ? batch_workers() : ws.workers;
  workers = static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), count));
  const std::size_t window =
      std::min({std::size_t{workers} * ARGUMENTS_AHEAD_PER_WORKER, MOST_ARGUMENTS_AHEAD});
  // A worker holds its input open while it reads it: too few descriptors, one at a time.
  const bool on_workers = workers > 1 && jobs_holding_files(workers) >= workers;
  Pipeline pipeline(on_workers ? ws.threads : nullptr, workers, window);
  bool all_clean = true;
  InputBytes input;
  std::size_t next = first;
  for (std::size_t i = first; i < args.size(); ++i) {
    while (next < args.size() && !pipeline.full())
      pipeline.push(std::make_unique<ArgumentInspection>(ws, options, args[next++]));
    std::unique_ptr<PipelineJob> taken = pipeline.take();
    auto& job = static_cast<ArgumentInspection&>(*taken);
    int code = EXIT_CODE_OK;
    if (job.in_turn) {
      // Done here with no worker holding anything; the jobs after it are queued again.
      if (job.redo) {
        pipeline.stop();
        next = i + 1;
      }
      code = inspect_argument(ws, options, args[i], input, &all_clean);
    } else {
      job.console.replay(ws);
      if (job.run_incomplete) ws.run_incomplete = true;
      ws.cur_file_name = std::move(job.cur_file_name);
      code = job.code;
      if (!job.clean) all_clean = false;
    }
    if (code != EXIT_CODE_OK) return code;
  }
  if (ws.run_incomplete) return EXIT_CODE_INCOMPLETE;
  if (options.mode == OutputMode::Check && !all_clean) return EXIT_CODE_NOT_CLEAN;
  return EXIT_CODE_OK;
}

}  // namespace motravex
