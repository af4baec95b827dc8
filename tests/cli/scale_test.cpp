// One run over many files: every file converted with few descriptors, and memory that does not
// grow with the number of files.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_runner.h"

namespace motravex::cli_test {
namespace {

namespace fs = std::filesystem;

constexpr int MANY = 20000;
// Enough files that the jobs waiting for their turn reach the most the pipeline lets wait:
// what is left to grow is what the run keeps of each file.
constexpr int FEW = 1000;
constexpr long OPEN_FILES = 32;

struct MeasuredRun {
  int exit_code = -1;
  long peak_kb = -1;  // VmHWM of the program itself, taken as it exits
  bool traced = false;
  bool ptrace_refused = false;  // the system lets no process trace the program
};

long peak_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The environment of a measured run. What a sanitizer build needs: LeakSanitizer cannot run
// under a tracer, and AddressSanitizer's quarantine keeps freed memory on purpose, so that it
// grows with the number of files converted. A build without sanitizers ignores the variable.
std::vector<std::string> measured_environment() {
  constexpr std::string_view ASAN = "ASAN_OPTIONS=";
  std::string asan(ASAN);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with(ASAN)) {
      asan = std::string(entry) + ":";
    } else {
      env.emplace_back(entry);
    }
  }
  env.push_back(asan + "detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  // Each worker that takes a job keeps a stack and allocator caches of its own, and how many
  // take one depends on the machine's load, not on the files: both runs get the same number.
  env.emplace_back("MOTRAVEX_WORKERS=4");
  return env;
}

// Runs the executable in dir with at most OPEN_FILES descriptors, its output to files in logs,
// and takes its peak memory at its exit. The child's ru_maxrss would not do: it counts the
// memory of the test process that was forked before the program was executed, which grows
// with the argument list built here. The program is traced so that it stops as it exits,
// while its memory is still there to be read.
MeasuredRun run_measured(const fs::path& dir, const fs::path& logs,
                         const std::vector<std::string>& args) {
  MeasuredRun run;
  std::vector<std::string> argv_text{motravex_bin()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = measured_environment();
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir_text = dir.string();
  const std::string out_text = (logs / "out").string();
  const std::string err_text = (logs / "err").string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close(out);
    ::close(err);
    const rlimit nofile{OPEN_FILES, OPEN_FILES};
    if (::chdir(dir_text.c_str()) != 0 || ::setrlimit(RLIMIT_NOFILE, &nofile) != 0) ::_exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) {
      run.exit_code = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int forward = 0;
    if (WSTOPSIG(status) == SIGTRAP && !run.traced) {  // stopped at its exec
      run.traced = true;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.peak_kb = peak_of(pid);
    } else {
      forward = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
  }
  run.ptrace_refused = !run.traced && run.exit_code == 125;
  return run;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string image_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "P%05d.47P", i);
  return name;
}

class Scale : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    image_ = example_file("WAVE.47P");
    ASSERT_FALSE(image_.empty()) << "MOTRAVEX_SOURCE_DIR names the source tree";
  }

  // count images in a directory of their own, named in sorted order.
  fs::path images(const std::string& name, int count) const {
    const fs::path dir = scratch_ / name;
    fs::create_directory(dir);
    for (int i = 0; i < count; ++i) std::ofstream(dir / image_name(i), std::ios::binary) << image_;
    return dir;
  }

  // Runs over the count images and checks that each was converted.
  MeasuredRun convert(const fs::path& dir, int count, const std::vector<std::string>& args) {
    const MeasuredRun r = run_measured(dir, logs_.path(), args);
    if (!r.traced) return r;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(logs_ / "err").find("MOTRAVEX : "), std::string::npos)
        << read_file(logs_ / "err").substr(0, 2000);
    const std::string out = read_file(logs_ / "out");
    std::size_t converted = 0;
    for (std::size_t at = out.find("Converting"); at != std::string::npos;
         at = out.find("Converting", at + 1))
      ++converted;
    EXPECT_EQ(converted, static_cast<std::size_t>(count));
    EXPECT_NE(out.find("Execution Finished!"), std::string::npos);
    std::size_t texts = 0;
    for (const auto& e : fs::directory_iterator(dir)) texts += e.path().extension() == ".AS7";
    EXPECT_EQ(texts, static_cast<std::size_t>(count));
    return r;
  }

  void expect_no_growth(const MeasuredRun& few, const MeasuredRun& many) const {
    ASSERT_GT(few.peak_kb, 0);
    ASSERT_GT(many.peak_kb, 0);
    // What does grow is the list of names itself, in the kernel's copy (and, for the names a
    // pattern found, in the program's), and the set of the run's outputs: at most 1.2 MiB for
    // 20,000 files, 1.5 under AddressSanitizer, whose allocations carry red zones. Anything kept
    // of each conversion would add far more. The bound is absolute: a share of the smaller
    // run's peak would depend on how the executable is linked.
    EXPECT_LE(many.peak_kb, few.peak_kb + 2048)
        << "peak memory " << few.peak_kb << " KiB for " << FEW << " files, " << many.peak_kb
        << " KiB for " << MANY;
  }

  TempDir scratch_;
  TempDir logs_;
  std::string image_;
};

TEST_F(Scale, APatternOverTwentyThousandImagesConvertsThemAllInBoundedMemory) {
  const fs::path few_dir = images("few", FEW);
  const fs::path many_dir = images("many", MANY);
  const MeasuredRun few = convert(few_dir, FEW, {"*.47P"});
  if (few.ptrace_refused) GTEST_SKIP() << "the program cannot be traced here (ptrace refused)";
  ASSERT_TRUE(few.traced) << "the program did not start; exit code " << few.exit_code;
  const MeasuredRun many = convert(many_dir, MANY, {"*.47P"});
  expect_no_growth(few, many);
}

TEST_F(Scale, AnExplicitListOfTwentyThousandImagesConvertsThemAllInBoundedMemory) {
  std::vector<std::string> names;
  std::size_t argument_bytes = 0;
  for (int i = 0; i < MANY; ++i) {
    names.push_back(image_name(i));
    argument_bytes += names.back().size() + 1 + sizeof(char*);
  }
  // The list goes in one exec: it must fit the system's limit with the environment beside it.
  ASSERT_LT(argument_bytes * 2, static_cast<std::size_t>(::sysconf(_SC_ARG_MAX)));
  const fs::path few_dir = images("few", FEW);
  const fs::path many_dir = images("many", MANY);
  const MeasuredRun few =
      convert(few_dir, FEW, std::vector<std::string>(names.begin(), names.begin() + FEW));
  if (few.ptrace_refused) GTEST_SKIP() << "the program cannot be traced here (ptrace refused)";
  ASSERT_TRUE(few.traced) << "the program did not start; exit code " << few.exit_code;
  const MeasuredRun many = convert(many_dir, MANY, names);
  expect_no_growth(few, many);
}

// Documents far larger than any image, each beside a small one: what is held at a time is one
// block's text, no more than an image can take, and a piece of one line.
TEST_F(Scale, ADocumentOfAnySizeIsReadInMemoryBoundedByWhatAnImageHolds) {
  constexpr long BOUND_KB = 16 * 1024;
  const fs::path dir = scratch_ / "documents";
  fs::create_directory(dir);
  const auto write = [&dir](const char* name, const std::string& head, const std::string& line,
                            std::size_t count, const std::string& tail) {
    std::ofstream out(dir / name, std::ios::binary);
    out << head;
    for (std::size_t i = 0; i < count; ++i) out << line;
    out << tail;
  };
  write("SMALL.UUE", "\\START47\\\r\n", "DISP 1\r\n", 1, "\\STOP47\\\r\n");
  write("BIG.UUE", "\\START47\\\r\n", "DISP 12345678901234567890\r\n", 98 << 20 >> 5,
        "\\STOP47\\\r\n");
  write("LONGLINE.UUE", "\\START47\\\r\n", std::string(1 << 20, 'A'), 10, "\r\n\\STOP47\\\r\n");
  write("OPEN.UUE", "\\START47\\\r\n", "DISP 12345678901234567890\r\n", 20 << 20 >> 5, "");
  struct Case {
    const char* file;
    int exit_code;
    const char* written;  // empty: nothing
  };
  const Case cases[] = {{"SMALL.UUE", 0, "SMALL.47P"},
                        {"BIG.UUE", 2, ""},
                        {"LONGLINE.UUE", 2, ""},
                        {"OPEN.UUE", 2, ""}};
  long small_kb = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const MeasuredRun r = run_measured(dir, logs_.path(), {c.file});
    if (!r.traced) GTEST_SKIP() << "the program cannot be traced here (ptrace refused)";
    EXPECT_EQ(r.exit_code, c.exit_code);
    const std::string err = read_file(logs_ / "err");
    if (c.exit_code == 0) {
      EXPECT_EQ(err.find("MOTRAVEX : "), std::string::npos) << err;
      small_kb = r.peak_kb;
    } else {
      EXPECT_NE(err.find("line 1: the block's program text passes the 851734 bytes"),
                std::string::npos)
          << err.substr(0, 2000);
    }
    std::string written;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".47P") {
        written += e.path().filename().string();
        fs::remove(e.path());
      }
    EXPECT_EQ(written, c.written);
    ASSERT_GT(r.peak_kb, 0);
    // A sanitizer build has a larger floor of its own: the bound is then on what grows.
    EXPECT_LE(r.peak_kb, std::max(BOUND_KB, small_kb + BOUND_KB / 2))
        << "peak memory " << r.peak_kb << " KiB, " << small_kb << " KiB for a small file";
  }
}

// Header values of megabytes are held no longer than their use needs: the image and the
// messages are those of values cut to what the image holds.
TEST_F(Scale, HeaderValuesOfMegabytesAreReadInBoundedMemory) {
  constexpr long BOUND_KB = 16 * 1024;
  constexpr std::size_t VALUE = 3 << 20;
  const fs::path dir = scratch_ / "headers";
  fs::create_directory(dir);
  const auto write = [&dir](const char* name, const std::string& name_value,
                            const std::string& comment, const std::string& file) {
    std::ofstream out(dir / name, std::ios::binary);
    out << "\\START47\\\r\n\\NAME=" << name_value << "\r\n\\COMMENT=" << comment
        << "\r\n\\FILE=" << file << "\r\nDISP 1\r\n\\STOP47\\\r\n";
  };
  write("SHORT.UUE", "AAAAAAAA", std::string(42, 'c'), "");
  write("LONG.UUE", std::string(VALUE, 'A'), std::string(VALUE, 'c'), std::string(VALUE, 'f'));

  const MeasuredRun small = run_measured(dir, logs_.path(), {"SHORT.UUE"});
  if (!small.traced) GTEST_SKIP() << "the program cannot be traced here (ptrace refused)";
  ASSERT_EQ(small.exit_code, 0) << read_file(logs_ / "err");
  const std::string short_image = read_file(dir / "SHORT.47P");
  ASSERT_FALSE(short_image.empty());

  const MeasuredRun r = run_measured(dir, logs_.path(), {"LONG.UUE"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_spinner(read_file(logs_ / "err")),
            "MOTRAVEX : LONG.UUE: line 2: the name is longer than the 8 bytes an image holds and "
            "is cut to fit\n"
            "MOTRAVEX : LONG.UUE: line 3: the comment is longer than the 42 bytes an image holds "
            "and is cut to fit\n"
            "MOTRAVEX : LONG.UUE: line 4: the \\FILE= value is longer than 131072 bytes and is "
            "not followed; the image is written as LONG.47P\n");
  EXPECT_EQ(read_file(dir / "LONG.47P"), short_image);
  ASSERT_GT(r.peak_kb, 0);
  EXPECT_LE(r.peak_kb, std::max(BOUND_KB, small.peak_kb + BOUND_KB / 2))
      << "peak memory " << r.peak_kb << " KiB, " << small.peak_kb << " KiB for short values";
}

}  // namespace
}  // namespace motravex::cli_test
