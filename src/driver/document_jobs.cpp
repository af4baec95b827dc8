#include "driver/document_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "driver/apart.h"
#include "driver/batch.h"
#include "driver/convert_files.h"
#include "driver/run.h"
#include "image/image.h"
#include "platform/posix_files.h"
#include "text/from_text.h"

namespace motravex {

namespace {

// A block of more lines than this is walked by the run itself, as its lines are read: a block
// held whole for a worker must not take more memory than walking it does.
constexpr std::size_t BLOCK_HELD_MOST = 1024 * 1024;
// What the blocks waiting for their turn may hold in all, and how many they may be: each
// waiting block holds its lines or its image, and maybe an open output.
constexpr std::size_t LINES_HELD_MOST = 4 * 1024 * 1024;
constexpr std::size_t JOBS_AHEAD_MOST = 64;

// One block walked apart, waiting for its turn.
struct BlockJob {
  std::int64_t first_line = 0;
  bool closed = false;
  std::string lines;     // the block's lines, each ended by '\n'; freed once walked
  std::size_t held = 0;  // their size, counted against what the waiting blocks may hold
  bool done = false;     // the worker is through with it (guarded by the workers' mutex)

  RecordingConsole before;  // what the document's reader said before the block's first line

  // The worker's part.
  bool walked = false;  // false: not walked yet, or the worker ran out of memory walking it
  RecordingConsole walk;
  bool incomplete = false;
  bool has_image = false;
  ProgramBlock block;  // where its image goes: first line, closed, target and its line
  std::vector<std::uint8_t> image;
  // Where its image goes is decided, and the image written, in its turn: what the disk holds
  // decides something that a block before it may change.
  bool in_turn = false;
  std::size_t turns_seen = 0;  // the blocks whose turn had come when its output was created
  RecordingConsole write;
  DeferredOutputs outputs;
  FileId replaces;  // the file its output replaces, as found when the output was created
};

// Walks a block's lines as the document's reader would have, and writes its image where
// nothing before it in the run can change where it goes.
void walk_apart(const Workspace& ws, const DocumentSource& source,
                const std::atomic<std::size_t>& turns, BlockJob& job) {
  job.has_image = false;
  job.image.clear();
  job.incomplete = false;
  Workspace own;
  own.console = &job.walk;
  own.quiet = ws.quiet;
  {
    ConsoleDiagnostics diagnostics(own);
    SpinnerProgress progress(own);
    DocumentReader reader(
        source, diagnostics, progress,
        [&](const ProgramBlock& b) {
          if (b.image.tokens.empty()) return;
          job.has_image = true;
          job.image = build_image(b.image);
          job.block.first_line = b.first_line;
          job.block.closed = b.closed;
          job.block.target = b.target;
          job.block.target_line = b.target_line;
        },
        job.first_line);
    reader.feed(
        std::span(reinterpret_cast<const std::uint8_t*>(job.lines.data()), job.lines.size()));
    reader.finish();
    job.incomplete = reader.incomplete();
  }
  job.walked = true;
  std::string().swap(job.lines);
  if (!job.has_image) return;

  job.turns_seen = turns.load(std::memory_order_acquire);
  UnlinkedFiles files(*ws.files);
  own.files = &files;
  own.console = &job.write;
  own.input_id = ws.input_id;
  own.cur_file_name = ws.cur_file_name;
  own.deferred_outputs = &job.outputs;
  ConsoleDiagnostics diagnostics(own);
  bool refused = false;
  const std::string path = block_output(own, diagnostics, source, job.block, &refused);
  // A refusal, a link or a failure may be otherwise once the blocks before this one are
  // written: each is met again in its turn.
  const WriteStatus status =
      refused ? WriteStatus::CannotCreate
              : write_output(own, path, job.image, {source.file, job.block.first_line});
  if (refused || files.met_link || status != WriteStatus::Written) {
    job.in_turn = true;
    job.write.clear();
    job.outputs.outputs.clear();
    return;
  }
  for (const DeferredOutput& output : job.outputs.outputs)
    job.replaces = file_id(output.file->replaced());
}

// The workers, started as blocks come, up to a count; jobs are walked in the order given.
class BlockWorkers {
 public:
  BlockWorkers(const Workspace& ws, const DocumentSource& source, unsigned most)
      : ws_(ws), source_(source), most_(most) {}
  ~BlockWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;

  void add(BlockJob* job) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      todo_.push_back(job);
      start = idle_ == 0 && threads_.size() < most_;
    }
    if (start) {
      try {
        threads_.push_back(platform::start_worker_thread([this] { work(); }));
      } catch (const std::exception&) {
        // The workers there are take the job; with none, its turn walks it.
      }
    }
    wake_.notify_one();
  }

  // Waits, when asked to, until job is walked; whether it is.
  bool done(const BlockJob& job, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait && !threads_.empty()) done_.wait(lock, [&] { return finished(job); });
    return finished(job);
  }

  // A job no worker has begun is no longer given to one: its turn walks it.
  void withdraw(const BlockJob& job) {
    std::lock_guard lock(mutex_);
    std::erase(todo_, &job);
  }

  std::atomic<std::size_t> turns{0};  // blocks whose turn has come, their outputs named

 private:
  static bool finished(const BlockJob& job) { return job.done; }

  void work() {
    for (;;) {
      BlockJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
        --idle_;
        if (stopping_) return;
        job = todo_.front();
        todo_.pop_front();
      }
      try {
        walk_apart(ws_, source_, turns, *job);
      } catch (...) {
        // Out of memory: a block not walked is walked again in its turn, an image not
        // written is written then.
        job->in_turn = true;
        job->write.clear();
        job->outputs.outputs.clear();
      }
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      done_.notify_all();
    }
  }

  const Workspace& ws_;
  const DocumentSource& source_;
  const unsigned most_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job to walk, or the end
  std::condition_variable done_;  // a job walked
  std::deque<BlockJob*> todo_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

// The document's blocks as its reader hands them over: each held until it is whole and then
// given to a worker, or, when too large to hold, walked here as it is read. Every block's part
// of the run is taken in the order of the document.
class DocumentJobs final : public BlockLinesSink {
 public:
  DocumentJobs(Workspace& ws, const DocumentSource& source, unsigned workers)
      : ws_(ws), source_(source), workers_(ws, source, workers) {
    recording_.console = &pending_;
    recording_.quiet = ws.quiet;
  }

  // Where the document's own reader reports: recorded, to be printed in its place.
  DiagnosticSink& reader_diagnostics() { return reader_diagnostics_; }

  void block_begin(std::int64_t first_line) override {
    job_ = std::make_unique<BlockJob>();
    job_->first_line = first_line;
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
    // Too large to hold: everything before it is taken in turn, and it is walked here.
    take_turns(jobs_.size());
    pending_.replay(ws_);
    pending_.clear();
    in_place_ = std::make_unique<DocumentReader>(
        source_, console_diagnostics_, progress_,
        [this](const ProgramBlock& block) { write_block(ws_, source_, block); }, job_->first_line);
    in_place_->feed(as_bytes(job_->lines));
    in_place_->feed(as_bytes(bytes));
    job_.reset();
  }

  void block_end(bool closed) override {
    if (in_place_) {
      in_place_->finish();
      if (in_place_->incomplete()) ws_.run_incomplete = true;
      in_place_.reset();
      return;
    }
    job_->closed = closed;
    job_->before = std::move(pending_);
    pending_.clear();
    job_->held = job_->lines.size();
    held_ += job_->held;
    BlockJob* job = job_.get();
    jobs_.push_back(std::move(job_));
    workers_.add(job);
    // Room for the next: the oldest waits for its turn while there are too many.
    while (jobs_.size() > JOBS_AHEAD_MOST || held_ > LINES_HELD_MOST) take_turns(1);
  }

  void block_dropped() override {
    job_.reset();
    in_place_.reset();
  }

  // Takes the turns of the blocks at the front that are walked already.
  void take_ready_turns() {
    while (!jobs_.empty() && workers_.done(*jobs_.front(), false)) take_turns(1);
  }

  // Every block's turn, then what the reader said after the last.
  void finish() {
    take_turns(jobs_.size());
    pending_.replay(ws_);
    pending_.clear();
  }

 private:
  static std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // The turns of the first count blocks, each waited for.
  void take_turns(std::size_t count) {
    for (; count != 0 && !jobs_.empty(); --count) {
      std::unique_ptr<BlockJob> job = std::move(jobs_.front());
      jobs_.pop_front();
      if (!workers_.done(*job, true)) workers_.withdraw(*job);
      if (!job->walked) {
        // No worker walked it: walked here, as its turn finds the disk.
        job->walk.clear();
        job->in_turn = false;
        walk_apart(ws_, source_, workers_.turns, *job);
      }
      held_ -= job->held;
      take_turn(*job);
    }
  }

  void take_turn(BlockJob& job) {
    job.before.replay(ws_);
    job.walk.replay(ws_);
    if (job.incomplete) ws_.run_incomplete = true;
    const std::size_t turn = workers_.turns.load(std::memory_order_relaxed);
    if (job.has_image && !job.in_turn && replaced_since(job, turn)) {
      // The file its output was made to replace was replaced by a block before it since.
      job.outputs.outputs.clear();
      job.write.clear();
      job.in_turn = true;
    }
    FileId replaced;
    if (job.has_image && job.in_turn) {
      write_in_turn(job);
      turned_.push_back(ANY_FILE);
    } else if (job.has_image) {
      job.write.replay(ws_);
      for (DeferredOutput& output : job.outputs.outputs) commit_output(ws_, output);
      turned_.push_back(job.replaces);
    } else {
      turned_.push_back(FileId{});
    }
    if (turned_.size() > JOBS_AHEAD_MOST + 1) {
      turned_.pop_front();
      ++turned_base_;
    }
    workers_.turns.store(turn + 1, std::memory_order_release);
  }

  void write_in_turn(BlockJob& job) {
    const std::string path = block_output(ws_, console_diagnostics_, source_, job.block);
    write_output(ws_, path, job.image, {source_.file, job.block.first_line});
  }

  // Whether a block whose turn came after job's output was created wrote over the same file.
  bool replaced_since(const BlockJob& job, std::size_t turn) const {
    if (job.turns_seen < turned_base_) return true;  // too long ago to tell
    for (std::size_t t = job.turns_seen; t < turn; ++t) {
      const FileId& other = turned_[t - turned_base_];
      if (other == ANY_FILE) return true;
      if (job.replaces.known() && other == job.replaces) return true;
    }
    return false;
  }

  // A block written in its turn may have replaced any file.
  static constexpr FileId ANY_FILE{~std::uint64_t{0}, ~std::uint64_t{0}};

  Workspace& ws_;
  const DocumentSource& source_;
  BlockWorkers workers_;
  RecordingConsole pending_;  // the reader's diagnostics since the last block
  Workspace recording_;       // pending_ as a workspace to report through
  ConsoleDiagnostics reader_diagnostics_{recording_};
  ConsoleDiagnostics console_diagnostics_{ws_};
  SpinnerProgress progress_{ws_};
  std::unique_ptr<BlockJob> job_;               // the block being read
  std::unique_ptr<DocumentReader> in_place_;    // the block being read, when walked here
  std::deque<std::unique_ptr<BlockJob>> jobs_;  // walked or being walked, in document order
  std::size_t held_ = 0;                        // bytes of lines the waiting blocks hold
  std::deque<FileId> turned_;                   // what the latest blocks taken in turn replaced
  std::size_t turned_base_ = 0;
};

}  // namespace

unsigned document_workers(const Workspace& ws) {
  if (ws.workers == 1 || ws.deferred_outputs != nullptr || !ws.output_dir.empty()) return 1;
  return ws.workers == 0 ? batch_workers() : ws.workers;
}

int convert_document_apart(Workspace& ws, std::unique_ptr<platform::InputFile> in,
                           unsigned workers) {
  const DocumentSource source{ws.cur_file_name, ws.base_name};
  {
    DocumentJobs jobs(ws, source, workers);
    DocumentReader reader(source, jobs.reader_diagnostics(), jobs);
    read_document(ws, std::move(in), reader, [&] { jobs.take_ready_turns(); });
    jobs.finish();
  }
  ws.cur_file_name = ws.base_name + ".47P";
  return EXIT_CODE_OK;
}

}  // namespace motravex
