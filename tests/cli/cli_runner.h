// Runs the built executable (env MOTRAVEX_BIN) as a user would, for end-to-end tests: in a
// directory of its own, with given arguments, capturing both streams and how it ended.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace motravex::cli_test {

// How a run ended and what it printed.
struct CliRun {
  std::string out;            // standard output (empty with CliOptions::combined)
  std::string err;            // standard error (empty with CliOptions::combined)
  std::string both;           // with CliOptions::combined: the two streams as one, as with 2>&1
  int exit_code = -1;         // the exit code, or -1 when the process did not exit
  int signal = 0;             // the signal that ended it, or 0
  bool timed_out = false;     // it was still running at the time limit and was killed
  long max_rss_kb = 0;        // the child's peak resident memory (ru_maxrss), in KiB
  bool setup_failed = false;  // a limit or user change of CliOptions could not be made
};

struct CliOptions {
  bool combined = false;  // standard output and standard error into one pipe
  // The run counts as hung, and is killed, when it uses no processor time for this long (it is
  // blocked) or uses this much processor time in all (it loops). Neither depends on what else
  // the machine runs, so a long run on a loaded machine is not cut short. Where /proc does not
  // tell a process's time, the limit is on the run's time on the clock.
  std::chrono::milliseconds timeout{20000};
  long long file_size_limit = -1;      // RLIMIT_FSIZE for the process in bytes; -1: none
  std::vector<std::string> env;        // "NAME=value" entries added to the inherited environment
  long long open_files_limit = -1;     // RLIMIT_NOFILE for the process; -1: none
  long long address_space_limit = -1;  // RLIMIT_AS for the process in bytes; -1: none
  // Run as user nobody when the tests run as root (root passes every permission check, so a
  // file it may not write can only be shown to another user). Ignored for other users.
  bool as_nobody_if_root = false;
  // Called once the program has written its first bytes to standard output and before any of
  // them is read: a program that writes more than a pipe holds is then blocked in a write
  // until this returns, at a point the test can choose by what it makes the program print.
  std::function<void()> on_first_output;
  // A signal sent to the run once this much of standard output has been read, the reading
  // then going on to the end; 0: none.
  int signal_after_output = 0;
  std::size_t signal_after_bytes = 1;
  std::string stdin_path;     // the file standard input reads; empty: /dev/null
  bool stdin_closed = false;  // standard input not open at all (stdin_path is then ignored)
  // Files (relative to the run's directory) that standard output and standard error write to,
  // made empty first, as with >out 2>err; empty: a pipe read into CliRun. Not with combined.
  std::string stdout_path;
  std::string stderr_path;
};

// Whether run_cli with as_nobody_if_root really runs as another user than the test.
inline bool runs_as_nobody() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

// The executable under test; empty when MOTRAVEX_BIN is not set.
inline std::string motravex_bin() {
  const char* bin = ::getenv("MOTRAVEX_BIN");
  return bin ? bin : "";
}

// The executable as user nobody runs it: a copy in a scratch directory open to every user,
// since the checkout may sit where only its owner can enter (a clone into a private temporary
// directory, or into root's home). The program needs no file of the build beside it. Made
// once per test process and removed at its exit; path is empty when the copy failed, and
// error then says why.
struct ProgramCopy {
  std::filesystem::path dir;
  std::filesystem::path path;
  std::string error;
  ProgramCopy() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "motravex-bin-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      error = "cannot make a scratch directory in " + tmpl;
      return;
    }
    dir = tmpl;
    std::error_code ec;
    const std::filesystem::path copy = dir / "motravex";
    std::filesystem::copy_file(motravex_bin(), copy, ec);
    if (!ec) {
      using std::filesystem::perms;
      std::filesystem::permissions(dir,
                                   perms::owner_all | perms::group_read | perms::group_exec |
                                       perms::others_read | perms::others_exec,
                                   ec);
    }
    if (!ec) std::filesystem::permissions(copy, std::filesystem::perms::all, ec);
    if (ec) {
      error = "cannot copy " + motravex_bin() + " to " + copy.string() + ": " + ec.message();
      return;
    }
    path = copy;
  }
  ~ProgramCopy() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
};
inline const ProgramCopy& program_for_nobody() {
  static const ProgramCopy copy;
  return copy;
}

// Why the permission checks that a test of CliOptions::as_nobody_if_root relies on cannot be
// met here, or "" when they can: for a user other than root they hold as they are; root must
// have user nobody, and nobody must be able to run the copy of the program.
inline std::string why_no_other_user() {
  if (::geteuid() != 0) return "";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "root passes every permission check and there is no user nobody";
  const ProgramCopy& copy = program_for_nobody();
  if (copy.path.empty()) return "the program cannot be set up for user nobody: " + copy.error;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string path = copy.path.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return "cannot start a process to check what user nobody may run";
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 2:
      return "root cannot change to user nobody here";
    default:
      return "user nobody cannot run " + path + " (a directory on its way is closed to others)";
  }
}

// The processor time process pid has used so far, user and system, or -1 where /proc does not
// tell.
inline std::chrono::milliseconds cpu_time_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name, in parentheses, may hold blanks and parentheses itself.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::chrono::milliseconds(-1);
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  long long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::stoll(field);  // fields 14 and 15: utime and stime
  if (!fields) return std::chrono::milliseconds(-1);
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Runs the executable in dir with args (the program's name is added in front). Standard
// input is /dev/null unless CliOptions::stdin_path names a file.
inline CliRun run_cli(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const CliOptions& options = {}) {
  CliRun run;
  const bool drop_to_nobody = options.as_nobody_if_root && runs_as_nobody();
  const std::string bin = drop_to_nobody ? program_for_nobody().path.string() : motravex_bin();
  if (bin.empty()) {
    run.setup_failed = true;
    return run;
  }
  // Close-on-exec, so that the run holds no descriptor beyond its standard streams: under a
  // limit on open descriptors it has all the others.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (!options.combined && ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  if (options.combined) err_pipe[0] = err_pipe[1] = -1;

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_text{bin};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(options.env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir_text = dir.string();
  const std::string stdin_text = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
  if (drop_to_nobody) {
    const passwd* nobody = ::getpwnam("nobody");
    nobody_uid = nobody->pw_uid;
    nobody_gid = nobody->pw_gid;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.stdin_closed) {
      ::close(0);
    } else {
      const int null_in = ::open(stdin_text.c_str(), O_RDONLY);
      if (null_in < 0 || ::dup2(null_in, 0) < 0) ::_exit(126);
      if (null_in != 0) ::close(null_in);
    }
    if (::dup2(out_pipe[1], 1) < 0) ::_exit(126);
    if (::dup2(options.combined ? out_pipe[1] : err_pipe[1], 2) < 0) ::_exit(126);
    if (::chdir(dir_text.c_str()) != 0) ::_exit(126);
    for (const auto& [path, fd] :
         {std::pair{options.stdout_path.c_str(), 1}, std::pair{options.stderr_path.c_str(), 2}}) {
      if (*path == '\0') continue;
      const int to = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (to < 0 || ::dup2(to, fd) < 0) ::_exit(126);
    }
    if (options.file_size_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
      const rlimit fsize{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
    }
    if (options.open_files_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.open_files_limit);
      const rlimit nofile{limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &nofile) != 0) ::_exit(126);
    }
    if (options.address_space_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.address_space_limit);
      const rlimit as{limit, limit};
      if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(126);
    }
    if (drop_to_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody_gid) != 0 || ::setuid(nobody_uid) != 0))
      ::_exit(126);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  if (!options.combined) ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    if (!options.combined) ::close(err_pipe[0]);
    return run;
  }

  std::string& first = options.combined ? run.both : run.out;
  struct Stream {
    int fd;
    std::string* into;
  };
  std::vector<Stream> open{{out_pipe[0], &first}};
  if (!options.combined) open.push_back({err_pipe[0], &run.err});
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto last_cpu = cpu_time_of(pid);
  auto last_busy = started;
  auto last_look = started;
  // A second at a time, so that a run that is neither printing nor ending is looked at.
  const auto slice = std::min<std::chrono::milliseconds>(options.timeout, std::chrono::seconds(1));
  const int slice_ms = static_cast<int>(slice.count());
  // Whether the run is hung by the measure of CliOptions::timeout; looked at once a slice.
  const auto hung = [&] {
    const auto now = Clock::now();
    if (now - last_look < slice) return false;
    last_look = now;
    const auto cpu = cpu_time_of(pid);
    if (cpu.count() < 0) return now - started >= options.timeout;
    if (cpu != last_cpu) {
      last_cpu = cpu;
      last_busy = now;
    }
    return now - last_busy >= options.timeout || cpu >= options.timeout;
  };
  if (options.on_first_output) {
    pollfd first_output{out_pipe[0], POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&first_output, 1, slice_ms);
      if (ready > 0 || (ready < 0 && errno != EINTR) || hung()) break;
    }
    options.on_first_output();
  }
  bool signalled = false;
  while (!open.empty()) {
    if (hung()) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    for (const Stream& s : open) fds.push_back({s.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), slice_ms);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        open[i].into->append(buf, static_cast<std::size_t>(n));
        if (options.signal_after_output != 0 && !signalled && i == 0 &&
            first.size() >= options.signal_after_bytes) {
          ::kill(pid, options.signal_after_output);
          signalled = true;
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(open[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  for (const Stream& s : open) ::close(s.fd);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.setup_failed = run.exit_code == 126;
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Standard error without the spinner's frames (a character and a carriage return each, drawn
// between the diagnostics), leaving the diagnostics as whole lines.
inline std::string without_spinner(std::string_view err) {
  std::string kept;
  kept.reserve(err.size());
  std::size_t from = 0;
  // Diagnostics hold no carriage return, so each one ends a frame: copy what lies between.
  for (std::size_t cr = err.find('\r'); cr != std::string_view::npos; cr = err.find('\r', cr + 1)) {
    const bool frame =
        cr > from && std::string_view("|/-\\").find(err[cr - 1]) != std::string_view::npos;
    kept.append(err.substr(from, cr - from - (frame ? 1 : 0)));
    if (!frame) kept.push_back('\r');
    from = cr + 1;
  }
  kept.append(err.substr(from));
  return kept;
}

// The bytes of a bundled example (examples/<name> of the source tree that MOTRAVEX_SOURCE_DIR
// names); empty when it cannot be read.
inline std::string example_file(const std::string& name) {
  const char* source = ::getenv("MOTRAVEX_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(source ? source : ".") / "examples" / name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "motravex-cli-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  // Every name in the directory, hidden ones included, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace motravex::cli_test
