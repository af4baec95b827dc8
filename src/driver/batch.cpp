#include "driver/batch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <string_view>
#include <utility>

#include "driver/convert_files.h"
#include "driver/file_names.h"
#include "driver/messages.h"
#include "driver/pipeline.h"
#include "driver/run.h"
#include "driver/worker_view.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace motravex {

namespace {

// How far the workers may run ahead of the file whose output is printed and named next: each
// file waiting holds its output and an open descriptor, so the run's memory stays that of a
// few files, whatever their number.
constexpr std::size_t JOBS_AHEAD_PER_WORKER = 8;
constexpr std::size_t MOST_JOBS_AHEAD = 96;
// How many of the files next in turn have their outputs readied on a worker: a replacement's
// is then given its temporary name there, which a process killed outright leaves behind, so
// no more than a few.
constexpr std::size_t JOBS_READIED = 16;

std::size_t jobs_ahead(unsigned workers) {
  return std::min({workers * JOBS_AHEAD_PER_WORKER, MOST_JOBS_AHEAD, jobs_holding_files(workers)});
}

// One file argument, converted by a worker and waiting for its turn.
struct ArgumentJob final : PipelineJob {
  ArgumentJob(const Workspace& run, std::string_view argument) : ws(run), arg(argument) {}
  void convert() override;
  // A replacement's temporary name given on the worker, leaving the rename to its turn.
  void ready() override {
    for (DeferredOutput& output : outputs.outputs) output.file->finish_writing_named();
  }

  const Workspace& ws;
  const std::string_view arg;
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

void ArgumentJob::convert() {
  console.clear();
  outputs.outputs.clear();
  redo = false;
  LinkRefusingFiles files(*ws.files);
  Workspace own;
  own.files = &files;
  own.console = &console;
  own.quiet = ws.quiet;
  own.deferred_outputs = &outputs;
  try {
    code = convert_argument(own, arg);
  } catch (const std::bad_alloc&) {
    redo = true;
  }
  if (files.met_link) redo = true;
  // A failure may be the files the jobs after this one hold (inodes, space, descriptors): met
  // again in its turn, with nothing held ahead, it is what one at a time meets.
  if (code != EXIT_CODE_OK || own.run_incomplete) redo = true;
  run_incomplete = own.run_incomplete;
  base_name = std::move(own.base_name);
  cur_file_name = std::move(own.cur_file_name);
  file_kind = own.file_kind;
  input_id = own.input_id;
}

// The job's part of the run, as converting it in its turn would have made it; whether it
// wrote its output, and *replaced whether that took the place of a file.
bool commit(Workspace& ws, ArgumentJob& job, bool* replaced) {
  job.console.replay(ws);
  if (job.run_incomplete) ws.run_incomplete = true;
  ws.base_name = std::move(job.base_name);
  ws.cur_file_name = std::move(job.cur_file_name);
  ws.file_kind = job.file_kind;
  ws.input_id = job.input_id;
  bool written = false;
  for (DeferredOutput& output : job.outputs.outputs) {
    if (commit_output(ws, output) != WriteStatus::Written) continue;
    written = true;
    if (output.file->replaced().type != platform::FileType::Missing) *replaced = true;
  }
  return written;
}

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
  return std::clamp(platform::usable_processors(), 1u, std::max(most, 1u));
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
  Pipeline pipeline(ws.threads, workers, window);
  // As long as the descriptors leave the window what it holds beside their conversions.
  unsigned replacing_workers =
      static_cast<unsigned>(std::min<std::size_t>(ws.workers_replacing, count));
  if (jobs_holding_files(replacing_workers) < window) replacing_workers = workers;
  pipeline.ready_ahead(JOBS_READIED);
  // An output of the batch can be another of its inputs or outputs only through a link, met
  // by the worker: its run's record is then made from the names of the outputs written so
  // far, and until then it takes a bit an argument, so that the run's memory stays flat in the
  // number of files.
  std::vector<bool> written(count);
  ws.outputs_unrecorded = true;
  const auto record = [&](std::size_t end) {
    ws.outputs_unrecorded = false;
    for (std::size_t k = first; k < end; ++k) {
      if (!written[k - first]) continue;
      const std::string output = std::string(image_base_name(args[k])) + ".AS7";
      note_output(ws, {}, file_id(ws.files->stat(output)), output, {std::string(args[k]), 0});
    }
  };
  int code = EXIT_CODE_OK;
  std::size_t next = first;
  for (std::size_t i = first; i < args.size(); ++i) {
    while (next < args.size() && !pipeline.full())
      pipeline.push(std::make_unique<ArgumentJob>(ws, args[next++]));
    std::unique_ptr<PipelineJob> taken = pipeline.take();
    auto& job = static_cast<ArgumentJob&>(*taken);
    // A name that is a link: what the files are now decides, so from here on each file is
    // converted in its turn. The jobs after it are dropped unnamed.
    if (job.redo) {
      pipeline.stop();
      record(i);
      return convert_one_at_a_time(ws, args, i);
    }
    bool replaced = false;
    written[i - first] = commit(ws, job, &replaced);
    if (replaced && replacing_workers > workers) pipeline.allow_workers(replacing_workers);
    code = job.code;
    if (code != EXIT_CODE_OK) break;
    pipeline.retire(std::move(taken));
  }
  // The batch ends the run: what it wrote is looked up by no later argument.
  ws.outputs_unrecorded = false;
  return code;
}

}  // namespace motravex
