#include "driver/document_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/apart.h"
#include "driver/batch.h"
#include "driver/convert_files.h"
#include "driver/messages.h"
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
// A block is mostly walking and tokenizing, which more threads share out, up to the point
// where making its file in the one directory is what they wait for.
constexpr unsigned DOCUMENT_MOST_WORKERS = 8;
// A block's storage kept from one block to the next, when it has grown no larger.
constexpr std::size_t LINES_KEPT = 64 * 1024;

// One block walked apart, waiting for its turn.
struct BlockJob {
  std::int64_t first_line = 0;
  std::string lines;     // the block's lines as the document's reader handed them over
  std::size_t held = 0;  // their size, counted against what the waiting blocks may hold
  bool done = false;     // its walk is through (guarded by the jobs' mutex)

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
  FileId replaces;           // the file its output replaces, as found when the output was created
  std::size_t turn = 0;      // its place among the document's blocks
  bool named_early = false;  // its new output has its name already (see EarlyNames)

  // Ready for another block, keeping the storage it has grown.
  void reuse() {
    lines.clear();
    held = 0;
    done = false;
    before.clear();
    walked = false;
    walk.clear();
    incomplete = false;
    has_image = false;
    block = ProgramBlock{};
    image.clear();
    in_turn = false;
    turns_seen = 0;
    write.clear();
    outputs.outputs.clear();
    replaces = FileId{};
    turn = 0;
    named_early = false;
  }
};

// A new output whose name is free is given it by its worker at once, out of turn: naming the
// outputs one after the other on one thread was what a document's run waited for. A block
// before it in the document that was to write the same file does not write it, then: in its
// turn it is recorded as having written a file that the early one replaced, so that the run
// says and records what it would have, and the document's last block for a file is the one
// whose image the file holds.
struct EarlyNames {
  struct Entry {
    std::size_t turn;  // of the block that named the file
    FileId before;     // the last block before it to write the same file, as recorded
  };
  std::mutex mutex;
  std::map<FileId, Entry> files;
};

// Walks a block's lines as the document's reader would have, and writes its image where
// nothing before it in the run can change where it goes.
void walk_apart(const Workspace& ws, const DocumentSource& source,
                const std::atomic<std::size_t>& turns, EarlyNames& early, BlockJob& job) {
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
  // The lines of a large block are let go at once; a small block's storage is kept for the
  // next block.
  if (job.lines.capacity() > LINES_KEPT) std::string().swap(job.lines);
  job.lines.clear();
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
  // A "\FILE=" name in this directory that is still free when the image takes it needs no
  // look at the disk before: every check made there is of a file that stands under the name.
  // Where one does, the image does not take it, and its turn makes the checks.
  const bool if_free = job.block.closed && !job.block.target.empty() &&
                       job.block.target.find('/') == std::string::npos;
  if (if_free) files.take_as_missing(job.block.target);
  const std::string path =
      if_free ? job.block.target : block_output(own, diagnostics, source, job.block, &refused);
  // A refusal, a link or a failure may be otherwise once the blocks before this one are
  // written: each is met again in its turn.
  const WriteStatus status =
      refused ? WriteStatus::CannotCreate
              : write_output(own, path, job.image, {source.file, job.block.first_line},
                             from_file_line(job.block, path));
  if (refused || files.met_link || status != WriteStatus::Written) {
    job.in_turn = true;
    job.write.clear();
    job.outputs.outputs.clear();
    return;
  }
  for (const DeferredOutput& output : job.outputs.outputs) {
    job.replaces = file_id(output.file->replaced());
    if (job.replaces.known()) continue;
    const platform::OutputFile::EarlyName named = output.file->name_if_free();
    if (named == platform::OutputFile::EarlyName::Named) {
      job.named_early = true;
      if (const FileId id = file_id(output.file->written()); id.known()) {
        std::lock_guard lock(early.mutex);
        early.files[id] = {job.turn, {}};
      }
      continue;
    }
    // A file of the name appeared, or the name could not be given now: the file then holds
    // whatever the blocks before this one leave, which its turn looks at.
    job.in_turn = true;
    job.write.clear();
    job.outputs.outputs.clear();
    return;
  }
}

// The document's blocks as its reader hands them over: each held until it is whole and then
// walked by a worker, or, when too large to hold, walked here as it is read. A thread of its
// own takes each block's part of the run in the order of the document, so that reading the
// document never waits for the files to be named.
class DocumentJobs final : public BlockLinesSink {
 public:
  DocumentJobs(Workspace& ws, const DocumentSource& source, unsigned workers)
      : ws_(ws), source_(source), most_workers_(workers) {
    recording_.console = &pending_;
    recording_.quiet = ws.quiet;
  }
  ~DocumentJobs() { stop(); }
  DocumentJobs(const DocumentJobs&) = delete;
  DocumentJobs& operator=(const DocumentJobs&) = delete;

  // Where the document's own reader reports: recorded, to be printed in its place.
  DiagnosticSink& reader_diagnostics() { return reader_diagnostics_; }

  void block_begin(std::int64_t first_line) override {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        job_ = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!job_) job_ = std::make_unique<BlockJob>();
    job_->first_line = first_line;
    job_->lines.reserve(LINES_RESERVED);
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
    // Too large to hold: everything before it takes its turn, and it is walked here.
    wait_for_turns();
    pending_.replay(ws_);
    pending_.clear();
    in_place_ = std::make_unique<DocumentReader>(
        source_, console_diagnostics_, progress_,
        [this](const ProgramBlock& block) { write_block(ws_, source_, block); }, job_->first_line);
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
    job_->before = std::move(pending_);
    pending_.clear();
    job_->held = job_->lines.size();
    job_->turn = queued_++;
    queue(std::move(job_));
  }

  // A read of the document failed inside the block. What its lines read so far say is said,
  // in its place, as when the document is read in one; nothing is written for it.
  void block_dropped() override {
    if (in_place_) {
      in_place_->abandon();
    } else if (job_) {
      wait_for_turns();
      pending_.replay(ws_);
      pending_.clear();
      DocumentReader partial(
          source_, console_diagnostics_, progress_, [](const ProgramBlock&) {}, job_->first_line);
      partial.feed(as_bytes(job_->lines));
      partial.abandon();
    }
    job_.reset();
    in_place_.reset();
  }

  // Between two chunks of the document: with no thread to take the turns, the blocks walked
  // already take theirs now.
  void between_chunks() {
    if (turner_.joinable()) return;
    for (;;) {
      std::unique_ptr<BlockJob> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty() || !jobs_.front()->done) return;
        job = pop_front();
      }
      take_turn(*job);
    }
  }

  // Every block's turn, then what the reader said after the last.
  void finish() {
    wait_for_turns();
    pending_.replay(ws_);
    pending_.clear();
    stop();
  }

 private:
  static std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  void queue(std::unique_ptr<BlockJob> job) {
    BlockJob* const given = job.get();
    bool start_worker = false;
    bool wake_worker = false;
    {
      std::unique_lock lock(mutex_);
      held_ += job->held;
      jobs_.push_back(std::move(job));
      todo_.push_back(given);
      start_worker = idle_ == 0 && workers_.size() < most_workers_;
      // A worker woken for each block would cost a system call a block: the first of a few
      // waiting wakes one, and the others are taken by whoever is awake.
      wake_worker = idle_ != 0 && todo_.size() >= WAKE_AFTER;
    }
    if (start_worker) start(workers_, [this] { work(); });
    if (!turner_.joinable() && !turner_failed_) {
      start_turner();
    }
    if (wake_worker) work_.notify_one();
    if (workers_.empty()) {
      // No worker could be started: the block is walked here.
      {
        std::lock_guard lock(mutex_);
        std::erase(todo_, given);
      }
      walk(*given);
    }
    std::unique_lock lock(mutex_);
    if (turner_waiting_ && jobs_.size() >= TURN_AFTER) {
      lock.unlock();
      turned_.notify_one();
      lock.lock();
    }
    // Room for the next: the oldest take their turns while there are too many, down to half,
    // so that the reader is not woken for every turn.
    if (jobs_.size() <= JOBS_AHEAD_MOST && held_ <= LINES_HELD_MOST) return;
    if (!turner_.joinable()) {
      while (!room_for_reader()) {
        lock.unlock();
        take_front_turn();
        lock.lock();
      }
      return;
    }
    reader_waiting_ = true;
    room_.wait(lock, [&] { return turner_failure_ || room_for_reader(); });
    reader_waiting_ = false;
    rethrow_turner_failure(lock);
  }

  bool room_for_reader() const {
    return jobs_.size() <= JOBS_AHEAD_MOST / 2 && held_ <= LINES_HELD_MOST / 2;
  }

  template <class Body>
  static void start(std::vector<std::thread>& threads, Body body) {
    try {
      threads.push_back(platform::start_worker_thread(std::move(body)));
    } catch (const std::exception&) {
      // As many threads as the system gives.
    }
  }

  void start_turner() {
    try {
      turner_ = platform::start_worker_thread([this] { turn_all(); });
    } catch (const std::exception&) {
      turner_failed_ = true;  // turns are then taken between chunks and when room is needed
    }
  }

  void walk(BlockJob& job) {
    try {
      walk_apart(ws_, source_, turns_, early_, job);
    } catch (...) {
      // Out of memory: a block not walked is walked again in its turn, an image not written
      // is written then.
      job.in_turn = true;
      job.write.clear();
      job.outputs.outputs.clear();
    }
    std::lock_guard lock(mutex_);
    job.done = true;
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
      --idle_;
      if (stopping_) return;
      BlockJob* job = todo_.front();
      todo_.pop_front();
      lock.unlock();
      walk(*job);
      lock.lock();
      if (awaited_ == job) walked_.notify_all();
    }
  }

  std::unique_ptr<BlockJob> pop_front() {
    std::unique_ptr<BlockJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    held_ -= job->held;
    return job;
  }

  // The turn of the oldest block, waited for; with no turner, on the reading thread.
  void take_front_turn() {
    std::unique_ptr<BlockJob> job;
    {
      std::unique_lock lock(mutex_);
      if (jobs_.empty()) return;
      wait_walked(lock, *jobs_.front());
      job = pop_front();
    }
    take_turn(*job);
  }

  // Waits until job is walked. One that no worker has begun is given to a worker that sleeps,
  // or else walked by the caller, which has nothing else to do until it is.
  void wait_walked(std::unique_lock<std::mutex>& lock, BlockJob& job) {
    if (job.done) return;
    const auto at = std::find(todo_.begin(), todo_.end(), &job);
    if (at != todo_.end() && idle_ != 0) {
      work_.notify_all();
    } else if (at != todo_.end()) {
      todo_.erase(at);
      lock.unlock();
      walk(job);
      lock.lock();
      return;
    }
    awaited_ = &job;
    walked_.wait(lock, [&] { return job.done; });
    awaited_ = nullptr;
  }

  // The turner: each block's turn in the order of the document.
  void turn_all() {
    try {
      for (;;) {
        std::unique_ptr<BlockJob> job;
        {
          std::unique_lock lock(mutex_);
          turner_waiting_ = true;
          turned_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
          turner_waiting_ = false;
          if (stopping_) return;
          wait_walked(lock, *jobs_.front());
          job = pop_front();
          turning_ = true;
        }
        take_turn(*job);
        job->reuse();
        bool wake = false;
        {
          std::lock_guard lock(mutex_);
          turning_ = false;
          if (spare_.size() < SPARE_JOBS) spare_.push_back(std::move(job));
          wake = reader_waiting_ && (room_for_reader() || jobs_.empty());
        }
        if (wake) room_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      turner_failure_ = std::current_exception();
      turning_ = false;
      stopping_ = true;
      room_.notify_all();
      work_.notify_all();
    }
  }

  void rethrow_turner_failure(std::unique_lock<std::mutex>& lock) {
    if (!turner_failure_) return;
    std::exception_ptr failure = turner_failure_;
    lock.unlock();
    std::rethrow_exception(failure);
  }

  // Every block queued has taken its turn; the workspace is the reading thread's again.
  void wait_for_turns() {
    if (!turner_.joinable()) {
      for (;;) {
        {
          std::lock_guard lock(mutex_);
          if (jobs_.empty()) return;
        }
        take_front_turn();
      }
    }
    std::unique_lock lock(mutex_);
    if (!todo_.empty()) work_.notify_all();
    turned_.notify_one();
    reader_waiting_ = true;
    room_.wait(lock, [&] { return turner_failure_ || (jobs_.empty() && !turning_); });
    reader_waiting_ = false;
    rethrow_turner_failure(lock);
  }

  // Every thread stopped; blocks that did not take their turn are dropped, their outputs unnamed
  // and removed.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    turned_.notify_all();
    walked_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    if (turner_.joinable()) turner_.join();
    jobs_.clear();
    todo_.clear();
  }

  void take_turn(BlockJob& job) {
    job.before.replay(ws_);
    if (!job.walked) {
      // The worker ran out of memory walking it: walked now, as its turn finds the disk.
      job.walk.clear();
      job.in_turn = false;
      walk_apart(ws_, source_, turns_, early_, job);
    }
    job.walk.replay(ws_);
    if (job.incomplete) ws_.run_incomplete = true;
    const std::size_t turn = turns_.load(std::memory_order_relaxed);
    if (job.has_image && !job.in_turn && !job.named_early && replaced_since(job, turn)) {
      // The file its output was made to replace was replaced by a block before it since.
      job.outputs.outputs.clear();
      job.write.clear();
      job.in_turn = true;
    }
    if (job.has_image && job.named_early && replaced_since(job, turn) && lost_early_name(job)) {
      // A block before it, written in its turn, met the file this one named while that name was
      // being given, and wrote over it: this image is written again, over that block's. The
      // output is let go as committed: dropped, it would take the name away from a file that was
      // given its inode.
      std::string nothing_left;
      job.outputs.outputs.front().file->commit(&nothing_left);
      job.outputs.outputs.clear();
      job.write.clear();
      job.named_early = false;
      job.in_turn = true;
    }
    if (job.has_image && job.in_turn) {
      const std::string path = block_output(ws_, console_diagnostics_, source_, job.block);
      if (written_over_early(file_id(ws_.files->stat(path)), job, path)) {
        replaced_.push_back(FileId{});
      } else {
        write_output(ws_, path, job.image, {source_.file, job.block.first_line},
                     from_file_line(job.block, path));
        replaced_.push_back(ANY_FILE);
      }
    } else if (job.has_image && job.named_early) {
      job.write.replay(ws_);
      DeferredOutput& output = job.outputs.outputs.front();
      const FileId written = file_id(output.file->written());
      FileId before;
      {
        std::lock_guard lock(early_.mutex);
        if (const auto at = early_.files.find(written); at != early_.files.end()) {
          before = at->second.before;
          early_.files.erase(at);
        }
      }
      commit_output(ws_, output, &before);
      replaced_.push_back(FileId{});
    } else if (job.has_image &&
               written_over_early(job.replaces, job, job.outputs.outputs.front().path)) {
      job.write.clear();
      job.outputs.outputs.clear();
      replaced_.push_back(FileId{});
    } else if (job.has_image) {
      job.write.replay(ws_);
      // What the commit found under the name, which need not be what the worker saw: an output
      // made as a new file replaces one that a block before it has made since.
      FileId replaced;
      for (DeferredOutput& output : job.outputs.outputs)
        if (commit_output(ws_, output) == WriteStatus::Written)
          replaced = file_id(output.file->replaced());
      replaced_.push_back(replaced);
    } else {
      replaced_.push_back(FileId{});
    }
    if (replaced_.size() > JOBS_AHEAD_MOST + 1) {
      replaced_.pop_front();
      ++replaced_base_;
    }
    turns_.store(turn + 1, std::memory_order_release);
  }

  // Whether the file id, which job was to write as path, was named early by a block after it;
  // if so, job is recorded as having written it, and the early block as replacing that.
  bool written_over_early(FileId id, const BlockJob& job, const std::string& path) {
    // A file the run has recorded as written is no early one's, though it may have been given
    // the inode of an early file that a block written in its turn replaced.
    if (!id.known() || is_output(ws_, id)) return false;
    FileId before;
    const FileId stands_for{~std::uint64_t{0}, job.turn + 1};  // no file has this identity
    {
      std::lock_guard lock(early_.mutex);
      const auto at = early_.files.find(id);
      if (at == early_.files.end() || at->second.turn <= job.turn) return false;
      before = at->second.before;
      at->second.before = stands_for;
    }
    note_output(ws_, before, stands_for, path, {source_.file, job.block.first_line});
    return true;
  }

  // Whether the file job named early is no longer the one under its name; if so, the name is
  // no longer job's to tell the blocks before it of. A block written since may have been given
  // the inode of the file it replaced: a file the run has recorded as written is not job's.
  bool lost_early_name(const BlockJob& job) {
    const DeferredOutput& output = job.outputs.outputs.front();
    const FileId named = file_id(output.file->written());
    // Not named after all (its close failed): its commit says so.
    if (!named.known()) return false;
    if (file_id(ws_.files->stat_no_follow(output.path)) == named && !is_output(ws_, named))
      return false;
    std::lock_guard lock(early_.mutex);
    early_.files.erase(named);
    return true;
  }

  // Whether a block whose turn came after job's output was created wrote over the same file.
  bool replaced_since(const BlockJob& job, std::size_t turn) const {
    if (job.turns_seen < replaced_base_) return true;  // too long ago to tell
    for (std::size_t t = job.turns_seen; t < turn; ++t) {
      const FileId& other = replaced_[t - replaced_base_];
      if (other == ANY_FILE) return true;
      if (job.replaces.known() && other == job.replaces) return true;
    }
    return false;
  }

  // A block written in its turn may have replaced any file.
  static constexpr FileId ANY_FILE{~std::uint64_t{0}, ~std::uint64_t{0}};
  static constexpr std::size_t LINES_RESERVED = 8 * 1024;
  static constexpr std::size_t WAKE_AFTER = 8;
  // The turner, too, is woken for a few blocks at a time, or for the last.
  static constexpr std::size_t TURN_AFTER = 8;
  static constexpr std::size_t SPARE_JOBS = 16;

  Workspace& ws_;
  const DocumentSource& source_;
  const unsigned most_workers_;
  RecordingConsole pending_;  // the reader's diagnostics since the last block
  Workspace recording_;       // pending_ as a workspace to report through
  ConsoleDiagnostics reader_diagnostics_{recording_};
  ConsoleDiagnostics console_diagnostics_{ws_};
  SpinnerProgress progress_{ws_};
  std::unique_ptr<BlockJob> job_;             // the block being read
  std::unique_ptr<DocumentReader> in_place_;  // the block being read, when walked here

  std::mutex mutex_;                              // guards what follows, and each job's done
  std::condition_variable work_;                  // a block to walk, or the end
  std::condition_variable walked_;                // a block walked
  std::condition_variable turned_;                // a block queued, or the end
  std::condition_variable room_;                  // a block took its turn
  std::deque<std::unique_ptr<BlockJob>> jobs_;    // queued, in document order
  std::deque<BlockJob*> todo_;                    // not yet begun by a worker
  std::vector<std::unique_ptr<BlockJob>> spare_;  // done with, for blocks to come
  std::size_t held_ = 0;                          // bytes of lines the queued blocks hold
  unsigned idle_ = 0;
  BlockJob* awaited_ = nullptr;  // the block whose walk is waited for
  bool turner_waiting_ = false;  // for a block to be queued
  bool reader_waiting_ = false;  // for room, or for every turn
  bool turning_ = false;
  bool stopping_ = false;
  std::exception_ptr turner_failure_;
  std::vector<std::thread> workers_;
  std::thread turner_;
  bool turner_failed_ = false;

  // The turner's own.
  std::atomic<std::size_t> turns_{0};  // blocks that took their turn, their outputs named
  EarlyNames early_;
  std::size_t queued_ = 0;       // the reader's: blocks queued
  std::deque<FileId> replaced_;  // what the latest blocks to take their turn replaced
  std::size_t replaced_base_ = 0;
};

}  // namespace

unsigned document_workers(const Workspace& ws) {
  if (ws.workers == 1 || ws.deferred_outputs != nullptr || !ws.output_dir.empty()) return 1;
  return ws.workers == 0 ? batch_workers(DOCUMENT_MOST_WORKERS) : ws.workers;
}

int convert_document_apart(Workspace& ws, std::unique_ptr<platform::InputFile> in,
                           unsigned workers) {
  const DocumentSource source{ws.cur_file_name, ws.base_name};
  {
    DocumentJobs jobs(ws, source, workers);
    DocumentReader reader(source, jobs.reader_diagnostics(), jobs);
    const bool read = read_document(std::move(in), reader, [&] { jobs.between_chunks(); });
    jobs.finish();
    if (!read) ws.run_incomplete = true;
  }
  ws.cur_file_name = ws.base_name + ".47P";
  return EXIT_CODE_OK;
}

}  // namespace motravex
