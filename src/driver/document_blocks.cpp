#include "driver/document_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/batch.h"
#include "driver/convert_files.h"
#include "driver/messages.h"
#include "driver/pipeline.h"
#include "driver/run.h"
#include "driver/worker_view.h"
#include "image/image.h"
#include "text/from_text.h"

namespace motravex {

namespace {

// A block of more bytes than this is walked by the run's thread as its lines are read: a
// block held whole for a worker must not take more memory than walking it does.
constexpr std::size_t BLOCK_HELD_MOST = 1024 * 1024;
// What the blocks waiting for their turn may hold in all, and how many they may be.
constexpr std::size_t LINES_HELD_MOST = 4 * 1024 * 1024;
constexpr std::size_t JOBS_AHEAD_MOST = 64;
// A block is mostly walking and tokenizing, which more threads share out, up to the point
// where the run's thread, reading the document and taking each block's turn, is what they
// wait for: with twelve it is as busy as each of them.
constexpr unsigned DOCUMENT_MOST_WORKERS = 12;
// Namings handed off whose outcome is told as soon as they are named.
constexpr std::size_t NAMINGS_NOTED_AFTER = 16;
// Workers naming images at once. The names go into one folder, one at a time under its lock,
// which the kernel's waiters spin for: more would take time from converting, and name none
// sooner (200 MB document: 0.6–0.8 s less system time than twelve, and no slower).
constexpr unsigned NAMING_MOST = 4;
constexpr std::size_t LINES_RESERVED = 8 * 1024;
// What the jobs kept for blocks to come may hold of lines and images, in all.
constexpr std::size_t SPARE_BYTES_MOST = 1024 * 1024;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The names a document's blocks have written, told with no false "no": a name it does not
// hold was certainly not written; one it holds may have been. Its size is fixed, and taken
// only once a name is added.
class NameFilter {
 public:
  void add(const std::string& name) {
    if (bits_.empty()) bits_.resize(BITS / 64);
    const std::size_t bit = std::hash<std::string>{}(name) % BITS;
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  bool may_hold(const std::string& name) const {
    if (bits_.empty()) return false;
    const std::size_t bit = std::hash<std::string>{}(name) % BITS;
    return (bits_[bit / 64] >> (bit % 64) & 1) != 0;
  }

 private:
  static constexpr std::size_t BITS = std::size_t{1} << 20;
  std::vector<std::uint64_t> bits_;
};

// One block, held whole while a worker walks it and until its turn. The run's thread fills
// lines and before; the worker the rest; the run's thread reads it all back once taken.
// The outputs written ahead of their turn, each holding an open descriptor, and how many may be.
// A "\FILE=" name is not looked at ahead of its turn, as names are mostly new, until one of the
// document's names is found taken: the rest, likely an earlier run's images, are looked at.
struct PreparedOutputs {
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> most{0};
  std::atomic<bool> look_first{false};
};

// The run's files while the blocks take their turns: a file that cannot be created while
// blocks waiting for their turns hold images made ahead (inodes, space, descriptors) is
// created again once they have let them go, so that what fails is what fails when the blocks
// are written one at a time.
class TurnFiles final : public platform::ForwardingFiles {
 public:
  TurnFiles(platform::FileSystem& real, std::function<bool()> let_go)
      : ForwardingFiles(real), let_go_(std::move(let_go)) {}

 private:
  std::unique_ptr<platform::OutputFile> create_through(
      const std::function<std::unique_ptr<platform::OutputFile>()>& create,
      std::string* /*err*/) override {
    std::unique_ptr<platform::OutputFile> file = create();
    if (file == nullptr && let_go_()) file = create();
    return file;
  }
  std::function<bool()> let_go_;
};

struct BlockJob final : PipelineJob {
  BlockJob(const Workspace& run, platform::FileSystem& real, const DocumentSource& from,
           PreparedOutputs& ahead, std::int64_t first)
      : ws(run), files(real), source(from), prepared_outputs(ahead), first_line(first) {}
  ~BlockJob() override { release_prepared(); }
  void convert() override;
  // The prepared image given its name if the name is free; one taken is left to the run's thread.
  void finish() override {
    try {
      named = naming->commit_if_free(&named_reason, &taken);
    } catch (...) {
      named = false;
      named_reason = "out of memory";
    }
    prepared_outputs.held.fetch_sub(1, std::memory_order_relaxed);
  }
  void release_prepared() {
    if (prepared) prepared_outputs.held.fetch_sub(1, std::memory_order_relaxed);
    prepared.reset();
  }
  // The job as block_begin() makes it, for the block at first, keeping what its lines, image
  // and records held. What a worker made is freed by a worker (see convert()): memory freed
  // on another thread than the one that took it costs the freeing thread a lock.
  void reuse(std::int64_t first) {
    first_line = first;
    lines.clear();
    before.clear();
    walk.clear();
    incomplete = false;
    has_image = false;
    image.clear();
    prepared_path.clear();
    named = false;
    taken = false;
    named_reason.clear();
  }

  const Workspace& ws;
  platform::FileSystem& files;  // the run's own, not the turns'
  const DocumentSource& source;
  PreparedOutputs& prepared_outputs;
  std::int64_t first_line;
  std::string lines;        // the block's lines as the document's reader handed them over
  RecordingConsole before;  // what the document's reader said before the block's first line

  RecordingConsole walk;  // what walking the block said
  bool incomplete = false;
  bool has_image = false;
  ProgramBlock block;  // where its image goes: first line, closed, target and its line
  std::vector<std::uint8_t> image;
  // The image written ahead where it most likely goes, to be named in its turn if it goes
  // there: the document's own name, or a "\FILE=" name in the current directory.
  std::string prepared_path;
  std::unique_ptr<platform::OutputFile> prepared;
  // The prepared image once its naming is handed off, and what finish() gave.
  std::unique_ptr<platform::OutputFile> naming;
  bool named = false;
  bool taken = false;
  std::string named_reason;
};

// The run's console while a document's blocks take their turns: before anything is printed,
// every image whose naming was handed off is named, so that a failure of it is told where one
// thread would tell it, before anything a later block says. Spinner steps are not worth that
// wait: hold, when given, keeps them to be drawn in their place once the namings are settled.
class SettlingConsole final : public platform::Console {
 public:
  SettlingConsole(platform::Console& real, std::function<void()> settle,
                  std::function<bool(std::size_t)> hold)
      : real_(real), settle_(std::move(settle)), hold_(std::move(hold)) {}
  void out(std::string_view bytes) override { settled().out(bytes); }
  void err(std::string_view bytes) override { settled().err(bytes); }
  void out_supplied(std::string_view bytes) override { settled().out_supplied(bytes); }
  void err_supplied(std::string_view bytes) override { settled().err_supplied(bytes); }
  void err_frames(std::span<const std::string_view> cycle, std::size_t first,
                  std::size_t count) override {
    settled().err_frames(cycle, first, count);
  }
  void out_data(std::string_view bytes) override { settled().out_data(bytes); }
  void out_direct(char c) override { settled().out_direct(c); }
  void flush() override { real_.flush(); }
  bool keep_steps(std::size_t n) override { return hold_(n) || settled().keep_steps(n); }
  bool out_is_terminal() const override { return real_.out_is_terminal(); }
  bool err_is_terminal() const override { return real_.err_is_terminal(); }
  std::string output_failure() const override { return real_.output_failure(); }

 private:
  platform::Console& settled() {
    settle_();
    return real_;
  }
  platform::Console& real_;
  std::function<void()> settle_;
  std::function<bool(std::size_t)> hold_;
};

void BlockJob::convert() {
  naming.reset();
  walk.clear();
  has_image = false;
  image.clear();
  release_prepared();
  Workspace own;
  own.console = &walk;
  own.quiet = ws.quiet;
  ConsoleDiagnostics diagnostics(own);
  SpinnerProgress progress(own);
  DocumentReader reader(
      source, diagnostics, progress,
      [&](const ProgramBlock& b) {
        if (b.image.tokens.empty()) return;
        has_image = true;
        image = build_image(b.image);
        block.first_line = b.first_line;
        block.closed = b.closed;
        block.target = b.target;
        block.target_line = b.target_line;
      },
      first_line);
  reader.feed(as_bytes(lines));
  reader.finish();
  incomplete = reader.incomplete();
  // A name kept by --no-clobber is looked at in its turn only.
  if (!has_image || ws.no_clobber) return;
  // A name with a directory in it is looked at only in its turn, through the checks that
  // keep it from leading elsewhere.
  const bool own_name = !block.closed || block.target.empty();
  if (!own_name && block.target.find('/') != std::string::npos) return;
  if (prepared_outputs.held.fetch_add(1, std::memory_order_relaxed) >= prepared_outputs.most) {
    prepared_outputs.held.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  prepared_path = own_name ? default_image_name(source) : block.target;
  const bool from_file = from_file_line(block, prepared_path);
  prepared =
      prepare_output(files, prepared_path, image, from_file,
                     from_file && !prepared_outputs.look_first.load(std::memory_order_relaxed));
  if (!prepared) prepared_outputs.held.fetch_sub(1, std::memory_order_relaxed);
}

// The document's blocks as its reader hands them over: each held until it is whole, walked by
// a worker, and then given its part of the run on the run's thread in the order of the
// document. A block too large to hold is walked on the run's thread as it is read.
class DocumentBlocks final : public BlockLinesSink {
 public:
  DocumentBlocks(Workspace& ws, const DocumentSource& source, unsigned workers)
      : ws_(ws),
        source_(source),
        real_console_(ws.console),
        real_files_(*ws.files),
        settling_(
            *ws.console, [this] { settle_naming(); },
            [this](std::size_t n) { return hold_steps(n); }),
        turn_files_(*ws.files, [this] { return let_go_of_prepared(); }),
        pipeline_(ws.threads, workers, JOBS_AHEAD_MOST) {
    prepared_.most = jobs_holding_files(workers);
    pipeline_.finishing_most(NAMING_MOST);
    recording_.console = &pending_;
    recording_.quiet = ws.quiet;
    ws_.console = &settling_;
    ws_.files = &turn_files_;
  }
  ~DocumentBlocks() {
    ws_.console = real_console_;
    ws_.files = &real_files_;
  }
  DocumentBlocks(const DocumentBlocks&) = delete;
  DocumentBlocks& operator=(const DocumentBlocks&) = delete;

  // Where the document's own reader reports: recorded, to be printed in its place.
  DiagnosticSink& reader_diagnostics() { return reader_diagnostics_; }

  void block_begin(std::int64_t first_line) override {
    if (spare_.empty()) {
      job_ = std::make_unique<BlockJob>(ws_, real_files_, source_, prepared_, first_line);
      job_->lines.reserve(LINES_RESERVED);
    } else {
      job_ = std::move(spare_.back());
      spare_.pop_back();
      spare_bytes_ -= job_->lines.capacity() + job_->image.capacity();
      job_->reuse(first_line);
    }
  }

  void block_bytes(std::string_view bytes) override {
    if (in_place_) {
      in_place_->feed(as_bytes(bytes));
      return;
    }
    if (job_->lines.size() + bytes.size() <= BLOCK_HELD_MOST) {
      job_->lines.append(bytes);
      return;
    }
    commit_all();
    in_place_ = std::make_unique<DocumentReader>(
        source_, console_diagnostics_, progress_,
        [this](const ProgramBlock& block) {
          named_.add(block.target);
          named_.add(default_image_name(source_));
          write_block(ws_, source_, block);
        },
        job_->first_line);
    in_place_->feed(as_bytes(job_->lines));
    in_place_->feed(as_bytes(bytes));
    job_.reset();
  }

  // Whether the block was closed its own reader tells again, as it reads the same lines.
  void block_end(bool /*closed*/) override {
    if (in_place_) {
      in_place_->finish();
      if (in_place_->incomplete()) ws_.run_incomplete = true;
      in_place_.reset();
      return;
    }
    std::swap(job_->before, pending_);  // before is empty: its buffers serve pending_ again
    while (pipeline_.full() || (held_ + job_->lines.size() > LINES_HELD_MOST && !pipeline_.empty()))
      commit(pipeline_.take());
    held_ += job_->lines.size();
    pipeline_.push(std::move(job_));
  }

  // A read of the document failed inside the block. What its lines read so far say is said,
  // in its place, as when the document is read in one; nothing is written for it.
  void block_dropped() override {
    if (in_place_) {
      in_place_->abandon();
    } else if (job_) {
      commit_all();
      DocumentReader partial(
          source_, console_diagnostics_, progress_, [](const ProgramBlock&) {}, job_->first_line);
      partial.feed(as_bytes(job_->lines));
      partial.abandon();
    }
    job_.reset();
    in_place_.reset();
  }

  // Between two chunks of the document: the blocks converted already take their turn, so that
  // the console and the files keep up with the workers.
  void between_chunks() {
    while (std::unique_ptr<PipelineJob> job = pipeline_.take_if_converted()) commit(std::move(job));
  }

  // Every block's turn, then what the reader said after the last.
  void finish() { commit_all(); }

 private:
  void commit_all() {
    while (!pipeline_.empty()) commit(pipeline_.take());
    pending_.replay(ws_);
    pending_.clear();
    settle_naming();
  }

  // The images that blocks waiting for their turns made ahead, let go, and none made ahead for
  // the rest of the document: what they held is then free for the block in its turn. False when
  // none held anything.
  bool let_go_of_prepared() {
    if (prepared_.held.load(std::memory_order_relaxed) == 0) return false;
    prepared_.most = 0;
    pipeline_.visit_converted(
        [](PipelineJob& job) { static_cast<BlockJob&>(job).release_prepared(); });
    return true;
  }

  // A job whose turn is over, kept for a block to come: the run's thread then takes no new
  // memory a block, which it would take from the system afresh, the workers freeing the old.
  // Beyond what the spares may hold, it is freed by a worker.
  void recycle(std::unique_ptr<PipelineJob> taken) {
    auto& job = static_cast<BlockJob&>(*taken);
    const std::size_t holds = job.lines.capacity() + job.image.capacity();
    if (spare_bytes_ + holds <= SPARE_BYTES_MOST && !job.prepared) {
      spare_.emplace_back(&job);
      taken.release();
      spare_bytes_ += holds;
      return;
    }
    pipeline_.retire(std::move(taken));
  }

  // Every image whose naming was handed off, named, and its outcome told and noted, with the
  // spinner steps held meanwhile drawn between them as they came; or, not all, only those
  // the workers have named so far, from the first on, with no wait. What is printed meanwhile
  // is in its place already: it does not wait for the namings still pending.
  void settle_naming(bool all = true) {
    if (pipeline_.handed_off() == 0 || settling_now_) return;
    settling_now_ = true;
    std::vector<HeldSteps> held;
    held.swap(held_steps_);
    auto steps = held.begin();
    std::size_t noted = 0;
    for (std::unique_ptr<PipelineJob>& taken :
         all ? pipeline_.settle() : pipeline_.settle_finished()) {
      for (; steps != held.end() && steps->after <= noted; ++steps) spin_steps(ws_, steps->count);
      note_named(static_cast<BlockJob&>(*taken));
      recycle(std::move(taken));
      ++noted;
    }
    for (; all && steps != held.end(); ++steps) spin_steps(ws_, steps->count);
    for (; steps != held.end(); ++steps)
      held_steps_.push_back({steps->after - noted, steps->count});
    settling_now_ = false;
  }

  // The rest of the turn of a block whose image finish() named, or found it could not name
  // as the name stood: nothing the run has printed or named since depends on that name, so
  // the image is then written as the turn would have written it, with what one thread says.
  void note_named(BlockJob& job) {
    const OutputOrigin origin{source_.file, job.block.first_line};
    if (!job.taken) {
      note_prepared(ws_, job.prepared_path, job.naming, origin, job.named, job.named_reason);
      // A file named is closed, and freed by the worker that converts with the job next;
      // one not named may still hold its descriptor.
      if (!job.named) job.naming.reset();
      return;
    }
    prepared_.look_first.store(true, std::memory_order_relaxed);
    job.naming.reset();
    const std::string path = block_output(ws_, console_diagnostics_, source_, job.block);
    write_output(ws_, path, job.image, origin, from_file_line(job.block, path));
  }

  // Whether n spinner steps are held until the namings handed off before them are settled.
  bool hold_steps(std::size_t n) {
    const std::size_t after = pipeline_.handed_off();
    if (after == 0 || settling_now_) return false;
    if (!held_steps_.empty() && held_steps_.back().after == after)
      held_steps_.back().count += n;
    else
      held_steps_.push_back({after, n});
    return true;
  }

  // The block's part of the run, in its turn: what was said before it and while walking it,
  // then its image written where the disk, as the blocks before it left it, lets it go.
  void commit(std::unique_ptr<PipelineJob> taken) {
    auto& job = static_cast<BlockJob&>(*taken);
    held_ -= job.lines.size();
    // A "\FILE=" name that no block before this one has named, and that was free when its
    // image was prepared or not looked at then, is not looked at now: a look at a free name
    // waits for the workers' namings in the same folder, and the naming itself finds it taken.
    const std::string& target = job.block.target;
    const bool unnamed_before = job.prepared && from_file_line(job.block, job.prepared_path) &&
                                job.prepared->replaced().type == platform::FileType::Missing &&
                                !named_.may_hold(target);
    // Any other block's image looks at the disk, or takes the default name, which a naming
    // handed off falls back to when its name is taken and may not be replaced: it waits for
    // them. A block unnamed_before names none of them: they are all in named_.
    if (job.has_image && !unnamed_before) settle_naming();
    job.before.replay(ws_);
    job.walk.replay(ws_);
    if (job.incomplete) ws_.run_incomplete = true;
    if (!job.has_image) return;
    bool free = unnamed_before;
    const std::string path = unnamed_before ? target
                                            : block_output(ws_, console_diagnostics_, source_,
                                                           job.block, nullptr, &free);
    named_.add(target);
    named_.add(default_image_name(source_));
    // A new file under a name just found free: a worker gives it its name while this thread
    // goes on, and the next look at the name, or the next print, waits for that.
    // With no worker it is named here, found taken as a worker would find it.
    if (job.prepared && path == job.prepared_path && free &&
        job.prepared->replaced().type == platform::FileType::Missing) {
      job.naming = std::move(job.prepared);
      if (pipeline_.workers_started() != 0) {
        pipeline_.hand_off(std::move(taken));
        // The run's thread waits for the namings only when many are pending: a wait, or
        // a naming done here, is time the workers wait for the next blocks.
        if (pipeline_.handed_off() >= NAMINGS_NOTED_AFTER)
          settle_naming(pipeline_.handed_off() >= JOBS_AHEAD_MOST);
        return;
      }
      job.finish();
      note_named(job);
      recycle(std::move(taken));
      return;
    }
    if (job.prepared && path == job.prepared_path) {
      prepared_.held.fetch_sub(1, std::memory_order_relaxed);
      write_prepared(ws_, path, std::move(job.prepared), {source_.file, job.block.first_line});
    } else {
      job.release_prepared();
      write_output(ws_, path, job.image, {source_.file, job.block.first_line},
                   from_file_line(job.block, path));
    }
    recycle(std::move(taken));
  }

  Workspace& ws_;
  const DocumentSource& source_;
  RecordingConsole pending_;  // the reader's diagnostics since the last block
  Workspace recording_;       // pending_ as a workspace to report through
  ConsoleDiagnostics reader_diagnostics_{recording_};
  ConsoleDiagnostics console_diagnostics_{ws_};
  SpinnerProgress progress_{ws_};
  std::unique_ptr<BlockJob> job_;                 // the block being read
  std::vector<std::unique_ptr<BlockJob>> spare_;  // jobs done with, for blocks to come
  std::size_t spare_bytes_ = 0;                   // what they hold of lines and images
  std::unique_ptr<DocumentReader> in_place_;      // the block being read, when walked here
  std::size_t held_ = 0;                          // bytes of lines the queued blocks hold
  PreparedOutputs prepared_;
  platform::Console* const real_console_;
  platform::FileSystem& real_files_;
  SettlingConsole settling_;
  TurnFiles turn_files_;
  struct HeldSteps {
    std::size_t after;  // how many namings were handed off before them
    std::size_t count;
  };
  std::vector<HeldSteps> held_steps_;  // in the order they came
  bool settling_now_ = false;          // settle_naming() is telling the namings' outcomes
  NameFilter named_;                   // the names the blocks so far may have written
  // Last: its workers are stopped before anything they could still look at goes.
  Pipeline pipeline_;
};

}  // namespace

unsigned document_workers(const Workspace& ws) {
  if (ws.workers == 1 || ws.threads == nullptr || ws.deferred_outputs != nullptr ||
      !ws.output_dir.empty())
    return 1;
  return ws.workers == 0 ? batch_workers(DOCUMENT_MOST_WORKERS) : ws.workers;
}

int convert_document_on_workers(Workspace& ws, std::unique_ptr<platform::InputFile> in,
                                unsigned workers) {
  const DocumentSource source{ws.cur_file_name, ws.base_name};
  {
    DocumentBlocks blocks(ws, source, workers);
    DocumentReader reader(source, blocks.reader_diagnostics(), blocks);
    // The blocks read before the end take their turns while the document is still open, as
    // when it is read block by block: what a block's file may take (a descriptor, say) is then
    // what it would have been.
    const bool read = read_document(
        std::move(in), reader, [&] { blocks.between_chunks(); }, [&] { blocks.finish(); });
    blocks.finish();
    if (!read) ws.run_incomplete = true;
  }
  ws.cur_file_name = ws.base_name + ".47P";
  return EXIT_CODE_OK;
}

}  // namespace motravex
