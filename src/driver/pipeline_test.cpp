#include "driver/pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "driver/workspace.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/native.h"

namespace motravex {
namespace {

// Threads of which only the first `allowed` start; a negative count lets every one start.
class RationedThreads final : public platform::Threads {
 public:
  explicit RationedThreads(int allowed) : allowed_(allowed) {}
  std::unique_ptr<platform::Thread> start(std::function<void()> body) override {
    if (allowed_ >= 0 && started_ >= allowed_) return nullptr;
    ++started_;
    return std::make_unique<StdThread>(std::move(body));
  }

 private:
  struct StdThread final : platform::Thread {
    explicit StdThread(std::function<void()> body) : t(std::move(body)) {}
    ~StdThread() override { t.join(); }
    std::thread t;
  };
  int allowed_;
  int started_ = 0;
};

struct Plan {
  int fail_after = -1;  // a worker's conversions after this many throw; -1: none do
  // Workers finishing handed-off jobs at once, at most; each finish() then takes a moment, so
  // that more would overlap. 0: no limit set.
  unsigned finishing_most = 0;
};

// How many finish() calls run on workers at once, and the most that ever did.
std::atomic<int> finishing_now{0};
std::atomic<int> finishing_peak{0};

// Conversions made on the threads other than the test's, per thread.
thread_local int converted_on_this_thread = 0;

struct SquareJob final : PipelineJob {
  SquareJob(int i, const Plan& p, std::thread::id run, std::vector<std::atomic<int>>& done)
      : index(i), plan(p), run_thread(run), successes(done) {}
  void convert() override {
    result = -1;
    if (std::this_thread::get_id() != run_thread && plan.fail_after >= 0 &&
        converted_on_this_thread++ >= plan.fail_after)
      throw std::bad_alloc();
    result = index * index;
    successes[static_cast<std::size_t>(index)].fetch_add(1);
  }
  void finish() override {
    ++finished;
    if (plan.finishing_most == 0 || std::this_thread::get_id() == run_thread) return;
    const int now = ++finishing_now;
    for (int peak = finishing_peak.load();
         now > peak && !finishing_peak.compare_exchange_weak(peak, now);) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --finishing_now;
  }
  // Only a job converted on a worker, once, before its turn.
  void ready() override {
    ready_result = result;
    ++readied;
  }
  const int index;
  const Plan& plan;
  const std::thread::id run_thread;
  std::vector<std::atomic<int>>& successes;
  int result = -1;
  int finished = 0;
  int readied = 0;
  int ready_result = -1;
};

TEST(Pipeline, GivesEachJobInOrderConvertedOnceWhateverTheThreadsDo) {
  struct Case {
    const char* what;
    int threads_allowed;  // -1: all
    Plan plan;
    int slow_commits;  // the first commits each wait, as a console that blocks would
  };
  const Case cases[] = {
      {"every worker starts", -1, {}, 0},
      {"no worker starts", 0, {}, 0},
      {"one starts and the rest fail", 1, {}, 0},
      {"three start and the rest fail", 3, {}, 0},
      {"each worker fails after 5 jobs", -1, {5}, 0},
      {"each worker fails from its first job", -1, {0}, 0},
      {"the console blocks", -1, {}, 40},
      {"no worker starts and the console blocks", 0, {}, 40},
      {"one worker at a time finishes", -1, {-1, 1}, 0},
      {"two workers at a time finish, and the console blocks", -1, {-1, 2}, 40},
  };
  constexpr int JOBS = 600;
  constexpr unsigned WORKERS = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RationedThreads threads(c.threads_allowed);
    std::vector<std::atomic<int>> successes(JOBS);
    std::vector<int> committed;
    std::vector<int> settled;  // each job's index, then how often it was finished
    int readied = 0;
    finishing_peak = 0;
    {
      Pipeline pipeline(&threads, WORKERS, 16);
      pipeline.ready_ahead(6);
      if (c.plan.finishing_most != 0) pipeline.finishing_most(c.plan.finishing_most);
      // All of them, or only those finished already, from the first on.
      const auto settle = [&](bool all = true) {
        for (const std::unique_ptr<PipelineJob>& job :
             all ? pipeline.settle() : pipeline.settle_finished()) {
          settled.push_back(static_cast<SquareJob&>(*job).index);
          settled.push_back(static_cast<SquareJob&>(*job).finished);
        }
      };
      int next = 0;
      for (int k = 0; k < JOBS; ++k) {
        while (next < JOBS && !pipeline.full())
          pipeline.push(
              std::make_unique<SquareJob>(next++, c.plan, std::this_thread::get_id(), successes));
        std::unique_ptr<PipelineJob> job = pipeline.take();
        ASSERT_NE(job, nullptr);
        if (k < c.slow_commits) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto& taken = static_cast<SquareJob&>(*job);
        committed.push_back(taken.result);
        EXPECT_LE(taken.readied, 1) << "job " << k;
        if (taken.readied != 0) {
          EXPECT_EQ(taken.ready_result, k * k) << "job " << k << " readied once converted";
        }
        readied += taken.readied;
        // Every other job's last step handed off, settled now and then.
        if (k % 2 == 0) pipeline.hand_off(std::move(job));
        if (k % 7 == 0) settle();
        if (k % 3 == 0) settle(false);
        // The jobs ahead that a worker has converted, or failed to, are whole when visited.
        if (k % 11 == 0)
          pipeline.visit_converted([&](PipelineJob& visited) {
            const auto& square = static_cast<SquareJob&>(visited);
            if (c.plan.fail_after < 0 || square.result != -1) {
              EXPECT_EQ(square.result, square.index * square.index) << "job " << square.index;
            }
          });
      }
      settle();
      EXPECT_EQ(pipeline.handed_off(), 0u);
      EXPECT_TRUE(pipeline.empty());
      EXPECT_EQ(pipeline.take(), nullptr);
      const std::size_t most = c.threads_allowed < 0 ? WORKERS : std::size_t(c.threads_allowed);
      EXPECT_LE(pipeline.workers_started(), most);
      if (c.plan.finishing_most != 0) {
        EXPECT_LE(finishing_peak.load(), int(c.plan.finishing_most));
      }
      if (c.threads_allowed == 0) {
        EXPECT_EQ(pipeline.workers_started(), 0u);
        EXPECT_EQ(readied, 0) << "only workers ready a job";
      }
    }
    ASSERT_EQ(committed.size(), std::size_t{JOBS});
    for (int i = 0; i < JOBS; ++i) {
      EXPECT_EQ(committed[std::size_t(i)], i * i) << "job " << i;
      EXPECT_EQ(successes[std::size_t(i)].load(), 1) << "job " << i << " converted once";
    }
    std::vector<int> expected;
    for (int i = 0; i < JOBS; i += 2) expected.insert(expected.end(), {i, 1});
    EXPECT_EQ(settled, expected) << "each handed-off job finished once, given back in order";
  }
}

// A job its caller has back, from take() or settle(), may be pushed again, and is then
// converted again as a new one, on a worker or on the run's thread.
TEST(Pipeline, AJobPushedAgainIsConvertedAgain) {
  for (const int allowed : {-1, 0}) {
    SCOPED_TRACE(allowed < 0 ? "workers" : "no worker");
    RationedThreads threads(allowed);
    constexpr int JOBS = 200;
    std::vector<std::atomic<int>> successes(JOBS);
    const Plan plan;
    Pipeline pipeline(&threads, 4, 8);
    std::vector<std::unique_ptr<PipelineJob>> done;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < JOBS; ++i) {
        std::unique_ptr<PipelineJob> job =
            done.empty()
                ? std::make_unique<SquareJob>(i, plan, std::this_thread::get_id(), successes)
                : std::move(done[std::size_t(i)]);
        static_cast<SquareJob&>(*job).result = -1;
        if (pipeline.full()) {
          std::unique_ptr<PipelineJob> taken = pipeline.take();
          EXPECT_EQ(static_cast<SquareJob&>(*taken).result,
                    static_cast<SquareJob&>(*taken).index * static_cast<SquareJob&>(*taken).index);
          pipeline.hand_off(std::move(taken));
        }
        pipeline.push(std::move(job));
      }
      while (std::unique_ptr<PipelineJob> taken = pipeline.take())
        pipeline.hand_off(std::move(taken));
      done = pipeline.settle();
      ASSERT_EQ(done.size(), std::size_t{JOBS});
    }
    for (int i = 0; i < JOBS; ++i)
      EXPECT_EQ(successes[std::size_t(i)].load(), 3) << "job " << i << " converted each round";
  }
}

TEST(Pipeline, NoThreadsAtAllConvertsOnTheRunsThread) {
  std::vector<std::atomic<int>> successes(3);
  const Plan plan;
  Pipeline pipeline(nullptr, 8, 4);
  for (int i = 0; i < 3; ++i)
    pipeline.push(std::make_unique<SquareJob>(i, plan, std::this_thread::get_id(), successes));
  EXPECT_EQ(pipeline.workers_started(), 0u);
  EXPECT_EQ(pipeline.take_if_converted(), nullptr) << "nobody converts before its turn";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<SquareJob&>(*pipeline.take()).result, i * i);
}

// A job that lets the test see it go, and waits where told to.
struct GateJob final : PipelineJob {
  GateJob(std::atomic<int>& alive_count, std::atomic<bool>& open) : alive(alive_count), gate(open) {
    alive.fetch_add(1);
  }
  ~GateJob() override { alive.fetch_sub(1); }
  void convert() override {
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::atomic<int>& alive;
  std::atomic<bool>& gate;
};

TEST(Pipeline, StopWaitsForTheWorkersAndDropsTheJobsNotTaken) {
  std::atomic<int> alive{0};
  std::atomic<bool> gate{true};
  RationedThreads threads(-1);
  Pipeline pipeline(&threads, 4, 32);
  for (int i = 0; i < 20; ++i) pipeline.push(std::make_unique<GateJob>(alive, gate));
  EXPECT_NE(pipeline.take(), nullptr);
  gate = false;  // the workers still converting are held there until stop() has begun
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate = true;
  });
  pipeline.stop();
  opener.join();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_TRUE(pipeline.empty());
  // And it takes jobs again after.
  pipeline.push(std::make_unique<GateJob>(alive, gate));
  EXPECT_NE(pipeline.take(), nullptr);
}

// A console that holds the run's thread in some of its writes, as a reader that is slow to
// take them would.
class SlowConsole final : public platform::Console {
 public:
  explicit SlowConsole(int slow_writes) : slow_(slow_writes) {}
  void out(std::string_view bytes) override { record(bytes); }
  void err(std::string_view bytes) override { record(bytes); }
  void out_direct(char c) override { record(std::string_view(&c, 1)); }
  void flush() override {}
  std::string both;

 private:
  void record(std::string_view bytes) {
    if (slow_ > 0 && slow_-- % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    both.append(bytes);
  }
  int slow_;
};

// A document whose blocks land on names in every way the blocks before them decide: one name
// twice, a refused name falling back to the document's own, which later blocks take too.
std::string colliding_document() {
  std::string doc;
  for (int i = 0; i < 90; ++i) {
    std::string head;
    if (i % 7 == 3) head = "\\FILE=TWICE.47P\r\n";
    if (i % 11 == 5) head = "\\FILE=NOTES.TXT\r\n";  // not an image: refused, DOC.47P
    if (i % 13 == 8) head = "\\FILE=B" + std::to_string(i - 1) + ".47P\r\n";
    if (head.empty() && i % 5 != 0) head = "\\FILE=B" + std::to_string(i) + ".47P\r\n";
    std::string body;
    for (int k = 0; k < (i * 37) % 300; ++k) body += "Disp " + std::to_string(i) + "+\\pi\\\r\n";
    if (i % 17 == 9) body += "\\NOSUCH\\\r\n";
    doc += "\\START47\\\r\n" + head + "\\NAME=P" + std::to_string(i) + "\r\nDisp " +
           std::to_string(i) + "\r\n" + body + "\\STOP47\\\r\n";
  }
  return doc;
}

// A fresh directory that the run works in, as the command line's current directory.
class RunDirectory {
 public:
  RunDirectory() {
    std::error_code error;
    old_ = std::filesystem::current_path(error);
    const auto base = std::filesystem::temp_directory_path(error);
    for (unsigned n = 0; !error && n < 1000 && path_.empty(); ++n) {
      const auto candidate =
          base / ("motravex-pipeline-" + std::to_string(::getpid()) + "-" + std::to_string(n));
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    if (!path_.empty()) std::filesystem::current_path(path_, error);
    if (error) path_.clear();
  }
  ~RunDirectory() {
    std::error_code error;
    std::filesystem::current_path(old_, error);
    if (!error && !path_.empty()) std::filesystem::remove_all(path_, error);
  }
  bool ok() const { return !path_.empty(); }
  // Empty again: the directory itself stays, the run's current one.
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(path_))
      std::filesystem::remove_all(e.path());
  }
  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Every file with its bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      std::ifstream in(e.path(), std::ios::binary);
      all[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

struct RunOutcome {
  int code = -1;
  std::string log;
  std::map<std::string, std::string> files;
};

// The real files on a file system of few inodes: a file being written takes one from its
// creation, kept once it is named unless it replaced a file, given back when it is dropped
// unnamed; creating one more fails as on a disk out of inodes.
class InodeLimitedFiles final : public platform::ForwardingFiles {
 public:
  InodeLimitedFiles(platform::FileSystem& real, int inodes)
      : ForwardingFiles(real), free_(inodes) {}

 private:
  class Output final : public platform::OutputFile {
   public:
    Output(std::unique_ptr<platform::OutputFile> file, std::atomic<int>& free)
        : file_(std::move(file)), free_(free) {}
    ~Output() override {
      if (!named_) free_.fetch_add(1);
    }
    bool write(std::span<const std::uint8_t> bytes, std::string* err) override {
      return file_->write(bytes, err);
    }
    bool commit(std::string* err) override {
      if (!file_->commit(err)) return false;
      named_ = true;
      if (file_->replaced().type != platform::FileType::Missing) free_.fetch_add(1);
      return true;
    }
    platform::FileInfo replaced() const override { return file_->replaced(); }
    platform::FileInfo written() const override { return file_->written(); }
    void finish_writing() override { file_->finish_writing(); }

   private:
    std::unique_ptr<platform::OutputFile> file_;
    std::atomic<int>& free_;
    bool named_ = false;
  };

  std::unique_ptr<platform::OutputFile> create_through(
      const std::function<std::unique_ptr<platform::OutputFile>()>& create,
      std::string* err) override {
    if (free_.fetch_sub(1) <= 0) {
      free_.fetch_add(1);
      *err = "No space left on device";
      return nullptr;
    }
    std::unique_ptr<platform::OutputFile> file = create();
    if (file == nullptr) {
      free_.fetch_add(1);
      return nullptr;
    }
    return std::make_unique<Output>(std::move(file), free_);
  }

  std::atomic<int> free_;
};

// The files, but an output under one name fails to be put in place, as on a full disk.
class OneNameFails final : public platform::ForwardingFiles {
 public:
  OneNameFails(platform::FileSystem& real, std::string leaf)
      : ForwardingFiles(real), leaf_(std::move(leaf)) {}
  std::unique_ptr<platform::OutputFile> create(const std::string& path, std::string* err) override {
    return failing(path, ForwardingFiles::create(path, err));
  }
  std::unique_ptr<platform::OutputFile> create_unlinked(const std::string& path, std::string* err,
                                                        bool* link) override {
    return failing(path, ForwardingFiles::create_unlinked(path, err, link));
  }
  std::unique_ptr<platform::OutputFile> create_beneath(const std::string& base,
                                                       const std::string& path,
                                                       std::string_view signature,
                                                       std::string* err) override {
    return failing(path, ForwardingFiles::create_beneath(base, path, signature, err));
  }

 private:
  struct Failing final : platform::OutputFile {
    explicit Failing(std::unique_ptr<platform::OutputFile> f) : file(std::move(f)) {}
    bool write(std::span<const std::uint8_t> bytes, std::string* err) override {
      return file->write(bytes, err);
    }
    bool commit(std::string* err) override {
      *err = "No space left on device";
      return false;
    }
    platform::FileInfo replaced() const override { return file->replaced(); }
    void finish_writing() override { file->finish_writing(); }
    std::unique_ptr<platform::OutputFile> file;
  };
  std::unique_ptr<platform::OutputFile> failing(const std::string& path,
                                                std::unique_ptr<platform::OutputFile> file) {
    if (file == nullptr || path != leaf_) return file;
    return std::make_unique<Failing>(std::move(file));
  }
  const std::string leaf_;
};

// The document converted, then its images converted back, then all listed and checked, on workers
// from threads (none: one thread), in a directory set up afresh. One block's image fails to be
// put in place, so that where its failure is told among the other blocks' lines and spinner
// frames is compared too.
RunOutcome run_twice(const RunDirectory& dir, platform::Threads* threads, int slow_writes,
                     int inodes = -1) {
  dir.clear();
  dir.write("DOC.UUE", colliding_document());
  dir.write("NOTES.TXT", "my notes\n");
  SlowConsole console(slow_writes);
  InodeLimitedFiles limited(platform::native_file_system(), inodes);
  OneNameFails files(inodes < 0 ? platform::native_file_system() : limited, "B23.47P");
  // Each command line in a workspace of its own, as each run of the program has.
  const auto run = [&](const std::vector<std::string>& args) {
    Workspace ws;
    ws.files = &files;
    ws.console = &console;
    ws.threads = threads;
    ws.workers = threads == nullptr ? 1 : 16;
    return run_command_line(ws, args);
  };
  RunOutcome o;
  o.code = run({"--progress", "DOC.UUE"});
  std::vector<std::string> images;
  for (const auto& [name, bytes] : dir.contents())
    if (name.ends_with(".47P")) images.push_back(name);
  o.code = o.code * 16 + run(images);
  // Listed and checked: the document, and its images with the document between them.
  for (const char* mode : {"--list", "--check"}) {
    std::vector<std::string> inspected{mode};
    inspected.insert(inspected.end(), images.begin(), images.end());
    inspected.insert(inspected.begin() + 1 + std::ptrdiff_t(images.size() / 2), "DOC.UUE");
    o.code = o.code * 16 + run(inspected);
  }
  o.log = console.both;
  o.files = dir.contents();
  return o;
}

TEST(PipelineRun, ADocumentAndABatchGiveWhatOneThreadGivesWhateverThreadsStart) {
  RunDirectory dir;
  ASSERT_TRUE(dir.ok());
  const RunOutcome one = run_twice(dir, nullptr, 0);
  ASSERT_NE(one.files.count("TWICE.AS7"), 0u) << "the images were converted back\n" << one.log;
  ASSERT_NE(one.log.find("replaces"), std::string::npos) << "blocks met on one name";
  ASSERT_NE(one.log.find("block\tDOC.UUE\t"), std::string::npos) << "the document was listed";
  ASSERT_NE(one.log.find("No space left on device"), std::string::npos) << one.log;
  struct Case {
    const char* what;
    int threads_allowed;
    int slow_writes;
  };
  const Case cases[] = {
      {"every worker starts", -1, 0},         {"no worker starts", 0, 0},
      {"one starts and the rest fail", 1, 0}, {"some start and the rest fail", 3, 0},
      {"the console blocks", -1, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RationedThreads threads(c.threads_allowed);
    const RunOutcome many = run_twice(dir, &threads, c.slow_writes);
    EXPECT_EQ(many.code, one.code);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.files, one.files);
  }
}

// Which files a run writes when the inodes run out, and what it says, are those of one thread,
// however many outputs the workers hold made ahead of their turns.
TEST(PipelineRun, InodesRunningOutGiveWhatOneThreadGives) {
  RunDirectory dir;
  ASSERT_TRUE(dir.ok());
  for (const int inodes : {0, 1, 7, 40, 95}) {
    SCOPED_TRACE(std::to_string(inodes) + " inodes");
    const RunOutcome one = run_twice(dir, nullptr, 0, inodes);
    if (inodes > 0) {
      EXPECT_NE(one.log.find("No space left on device"), std::string::npos) << one.log;
    }
    for (int round = 0; round < 3; ++round) {
      RationedThreads threads(-1);
      const RunOutcome many = run_twice(dir, &threads, 0, inodes);
      EXPECT_EQ(many.code, one.code);
      EXPECT_EQ(many.log, one.log);
      EXPECT_EQ(many.files, one.files);
    }
  }
}

}  // namespace
}  // namespace motravex
