#include "driver/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "driver/apart.h"
#include "driver/convert_files.h"
#include "driver/file_names.h"
#include "driver/messages.h"
#include "driver/run.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/native.h"
#include "platform/posix_files.h"

namespace motravex {

namespace {

// How far the workers may run ahead of the file whose output is printed and named next: each
// file waiting holds its output and an open descriptor, so the run's memory stays that of a
// few files, whatever their number. The descriptors must leave what a run one at a time
// needs (the standard streams, an input, an output, the directory of a copy) to each worker,
// or a file would fail to open that converts one at a time.
constexpr std::size_t JOBS_AHEAD_PER_WORKER = 8;
constexpr std::size_t MOST_JOBS_AHEAD = 96;
constexpr std::size_t MOST_IN_A_RUN = 16;
constexpr std::size_t DESCRIPTORS_PER_WORKER = 4;
constexpr std::size_t DESCRIPTORS_OF_THE_RUN = 8;

std::size_t jobs_ahead(unsigned workers) {
  std::size_t jobs = std::min<std::size_t>(workers * JOBS_AHEAD_PER_WORKER, MOST_JOBS_AHEAD);
  if (const std::size_t open = platform::open_file_limit(); open != 0) {
    const std::size_t needed = DESCRIPTORS_OF_THE_RUN + workers * DESCRIPTORS_PER_WORKER;
    // A job waiting may hold its output open, and once named the file it replaced.
    jobs = std::min(jobs, open > needed ? (open - needed) / 2 : 0);
  }
  return jobs;
}

// One file argument converted by a worker, waiting for its turn.
struct Job {
  bool redo = false;  // to be converted again in its turn, one at a time
  int code = EXIT_CODE_OK;
  RecordingConsole console;
  DeferredOutputs outputs;
  bool run_incomplete = false;
  std::string base_name;
  std::string cur_file_name;
  int file_kind = KIND_NONE;
  FileId input_id;
};

void convert_apart(const Workspace& ws, std::string_view arg, Job& job) {
  UnlinkedFiles files(*ws.files);
  Workspace own;
  own.files = &files;
  own.console = &job.console;
  own.quiet = ws.quiet;
  own.deferred_outputs = &job.outputs;
  try {
    job.code = convert_argument(own, arg);
  } catch (const std::bad_alloc&) {
    job.redo = true;
  }
  if (files.met_link) job.redo = true;
  // A new output takes its name at once: the names are the batch's own, told apart before it
  // began, and naming each in turn on one thread was what the batch waited for. An output that
  // is not kept after all (its file, or one before it, is converted again in its turn, or the
  // run ends before it) gives its name up again.
  if (!job.redo)
    for (DeferredOutput& output : job.outputs.outputs)
      if (output.file->replaced().type == platform::FileType::Missing) output.file->name_if_free();
  job.run_incomplete = own.run_incomplete;
  job.base_name = std::move(own.base_name);
  job.cur_file_name = std::move(own.cur_file_name);
  job.file_kind = own.file_kind;
  job.input_id = own.input_id;
}

// The job's part of the run, as converting it in its turn would have made it.
void apply(Workspace& ws, Job& job) {
  job.console.replay(ws);
  if (job.run_incomplete) ws.run_incomplete = true;
  ws.base_name = std::move(job.base_name);
  ws.cur_file_name = std::move(job.cur_file_name);
  ws.file_kind = job.file_kind;
  ws.input_id = job.input_id;
  for (DeferredOutput& output : job.outputs.outputs) commit_output(ws, output);
}

// Files are handed between the threads in runs of consecutive arguments: a hand-over costs a
// wake-up and a sleep of a thread, which for one small file would cost more than converting it.
using Run = std::vector<std::unique_ptr<Job>>;

class Batch {
 public:
  // window: how many files may wait converted; run_length: how many go in one hand-over.
  Batch(const Workspace& ws, const Arguments& args, std::size_t first, std::size_t window,
        std::size_t run_length)
      : ws_(ws),
        args_(args),
        first_(first),
        count_(args.size() - first),
        run_length_(run_length),
        run_count_((count_ + run_length - 1) / run_length),
        slots_(std::max<std::size_t>(window / run_length, 1)) {}
  ~Batch() { stop(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // False when no worker could be started.
  bool start(unsigned workers) {
    try {
      for (unsigned i = 0; i < workers; ++i)
        threads_.push_back(platform::start_worker_thread([this] { work(); }));
    } catch (const std::exception&) {
      // As many as the system gave.
    }
    return !threads_.empty();
  }

  std::size_t run_length() const { return run_length_; }

  // The jobs of run r, in the order of their arguments, once all are done; the workers may then
  // take one more run.
  Run take(std::size_t r) {
    Run run;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return slots_[r % slots_.size()].has_value(); });
      run = std::move(*slots_[r % slots_.size()]);
      slots_[r % slots_.size()].reset();
      taken_ = r + 1;
    }
    room_.notify_one();
    return run;
  }

  // Jobs whose outputs have their names, to be freed by a worker: freeing a replaced file
  // takes the file system longer than naming its replacement.
  void done_with(Run run) {
    {
      std::lock_guard lock(mutex_);
      if (done_.size() < slots_.size() * run_length_) {
        std::move(run.begin(), run.end(), std::back_inserter(done_));
        return;
      }
    }
    run.clear();  // the workers are behind: freed here rather than held
  }

  // Every worker stopped; jobs not taken are dropped, their outputs unnamed and removed.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (auto& slot : slots_) slot.reset();
    done_.clear();
  }

 private:
  void work() {
    Run done;
    for (;;) {
      std::size_t r = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopping_ || claimed_ >= run_count_ || claimed_ < taken_ + slots_.size();
        });
        if (stopping_ || claimed_ >= run_count_) return;
        r = claimed_++;
        done.swap(done_);
      }
      done.clear();
      Run run;
      const std::size_t end = std::min(count_, (r + 1) * run_length_);
      for (std::size_t i = r * run_length_; i < end; ++i) run.push_back(convert(i));
      {
        std::lock_guard lock(mutex_);
        slots_[r % slots_.size()] = std::move(run);
      }
      ready_.notify_one();
    }
  }

  std::unique_ptr<Job> convert(std::size_t i) {
    std::unique_ptr<Job> job;
    try {
      job = std::make_unique<Job>();
      convert_apart(ws_, args_[first_ + i], *job);
    } catch (...) {
      job = nullptr;
    }
    if (job == nullptr) {
      // Not even the record could be made: the file is converted in its turn.
      job = std::unique_ptr<Job>(new (std::nothrow) Job);
      if (job == nullptr) std::abort();
      job->redo = true;
    }
    return job;
  }

  const Workspace& ws_;
  const Arguments& args_;
  const std::size_t first_;
  const std::size_t count_;
  const std::size_t run_length_;
  const std::size_t run_count_;
  std::vector<std::optional<Run>> slots_;
  Run done_;  // jobs done with, for a worker to free
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a run is done
  std::condition_variable room_;   // a run was taken, or the batch stops
  std::size_t claimed_ = 0;        // runs given to workers
  std::size_t taken_ = 0;          // runs taken in turn
  bool stopping_ = false;
};

// The base name resolve_file gives a name with an image's extension; empty for any other name.
std::string_view image_base_name(std::string_view arg) {
  const std::size_t end = base_name_end(arg);
  if (kind_of_extension(extension_after(arg, end)) != KIND_IMAGE) return {};
  return arg.substr(0, end);
}

// Negative, zero or positive as a sorts before, with or after b, ASCII case folded.
int compare_folded(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (const int d = fold(a[i]) - fold(b[i]); d != 0) return d;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

int convert_one_at_a_time(Workspace& ws, const Arguments& args, std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i)
    if (const int code = convert_argument(ws, args[i]); code != EXIT_CODE_OK) return code;
  return EXIT_CODE_OK;
}

unsigned batch_workers(unsigned most) {
  if (const char* given = std::getenv("MOTRAVEX_WORKERS"); given != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(given, &end, 10);
    if (end != given && *end == '\0' && n >= 1 && n <= 16) return static_cast<unsigned>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, std::max(most, 1u));
}

bool batch_allowed(const Workspace& ws, const Arguments& args, std::size_t first) {
  if (!ws.output_dir.empty() || first >= args.size() || args.size() - first < 2) return false;
  // Base names in ascending order, case folded, differ: a line the shell or our own expansion
  // sorted is told apart with no memory a name. Only a line in another order is sorted here.
  bool ascending = true;
  std::string_view dir;
  std::string_view previous;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() > DRIVER_MAX_NAME) return false;
    for (const char c : arg)
      if (static_cast<unsigned char>(c) > 0x7F) return false;
    const std::string_view base = image_base_name(arg);
    if (base.empty()) return false;
    const std::size_t slash = arg.rfind('/');
    const std::string_view here = arg.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
    if (i == first)
      dir = here;
    else if (here != dir)
      return false;
    if (i > first && ascending && compare_folded(previous, base) >= 0) ascending = false;
    previous = base;
  }
  if (ascending) return true;
  // The arguments' indices, 4 bytes a name held while deciding, rather than the names.
  const std::size_t count = args.size() - first;
  if (count > std::numeric_limits<std::uint32_t>::max()) return false;
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  const auto base_of = [&](std::uint32_t k) { return image_base_name(args[first + k]); };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_folded(base_of(a), base_of(b)) < 0;
  });
  return std::adjacent_find(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
           return compare_folded(base_of(a), base_of(b)) == 0;
         }) == order.end();
}

int convert_batch(Workspace& ws, const Arguments& args, std::size_t first) {
  const std::size_t count = args.size() - first;
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(std::max(ws.workers, 1u), count));
  const std::size_t window = jobs_ahead(workers);
  if (window < workers) return convert_one_at_a_time(ws, args, first);
  // Two runs ahead for each worker, so that none waits for the run the others are on.
  const std::size_t run_length = std::clamp<std::size_t>(window / (2 * workers), 1, MOST_IN_A_RUN);
  Batch batch(ws, args, first, window, run_length);
  if (!batch.start(workers)) return convert_one_at_a_time(ws, args, first);
  for (std::size_t r = 0; r * run_length < count; ++r) {
    Run run = batch.take(r);
    for (std::size_t k = 0; k < run.size(); ++k) {
      Job& job = *run[k];
      // A name that is a link, or an input this run has written: what the files are now
      // decides, so from here on each file is converted in its turn.
      if (job.redo || is_output(ws, job.input_id)) {
        // The files converted ahead give up the names they took before they are converted
        // again.
        batch.stop();
        run.clear();
        return convert_one_at_a_time(ws, args, first + r * run_length + k);
      }
      apply(ws, job);
      if (job.code != EXIT_CODE_OK) return job.code;
    }
    batch.done_with(std::move(run));
  }
  return EXIT_CODE_OK;
}

}  // namespace motravex
