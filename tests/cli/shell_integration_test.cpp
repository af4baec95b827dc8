// The utility among the user's tools: git shows the text of program images in its diffs
// through a textconv driver, and bash completes the options and the files the utility reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/text_block.h"
#include "command_output.h"

namespace motravex::cli_test {
namespace {

namespace fs = std::filesystem;

// Closing the quotes, adding an escaped quote and opening them again is how a single quote gets
// into single-quoted text: it's becomes 'it'\''s'. Nothing else is special between single quotes,
// so any other character passes as it is.
std::string shell_quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs script in bash in dir; both streams of it, and its status in *status.
std::string shell(const fs::path& dir, const std::string& script, int* status) {
  // The script is quoted once more as a whole, so paths already quoted inside it survive the outer
  // shell and are unquoted by bash. The two flags keep the user's startup files from changing the
  // result.
  const std::string command = "cd " + shell_quoted(dir.string()) +
                              " && bash --norc --noprofile -c " + shell_quoted(script) + " 2>&1";
  return testing::command_output(command, status);
}

// The name goes into the command unquoted, so it must be a plain word.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(GitTextconv, DiffAndLogShowTheChangedProgramLineOfAnImage) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  ASSERT_FALSE(motravex_bin().empty());
  TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "repo");
  // Two versions of an image, made by the utility itself from their text.
  for (const auto& [version, line] : {std::pair{"v1", "Disp \"OLD\""}, {"v2", "Disp \"NEW\""}}) {
    fs::create_directories(dir / version);
    dir.write(std::string(version) + "/GAME.UUE",
              text_block({"\\NAME=GAME", "ClrHome", line, "Pause"}));
    ASSERT_EQ(run_cli(dir / version, {"GAME.UUE"}).exit_code, 0);
    ASSERT_TRUE(dir.exists(std::string(version) + "/GAME.47P"));
  }
  const std::string setup =
      "export HOME=" + shell_quoted((dir / "home").string()) + " GIT_CONFIG_NOSYSTEM=1 PATH=" +
      shell_quoted(fs::path(motravex_bin()).parent_path().string()) +
      ":\"$PATH\"\n"
      "set -e\n"
      "git init -q repo && cd repo\n"
      "git config user.name Tester && git config user.email tester@example.com\n"
      "echo '*.47P diff=kv47' > .gitattributes\n"
      "git config diff.kv47.textconv 'motravex --quiet --stdout --lf --from=47p - <'\n"
      "cp ../v1/GAME.47P . && git add . && git commit -qm first\n"
      "cp ../v2/GAME.47P . && git commit -qam second\n";
  int status = 0;
  const std::string diff = shell(dir.path(), setup + "git diff HEAD~1 HEAD", &status);
  ASSERT_EQ(status, 0) << diff;
  EXPECT_NE(diff.find("\n-Disp \"OLD\""), std::string::npos) << diff;
  EXPECT_NE(diff.find("\n+Disp \"NEW\""), std::string::npos) << diff;
  EXPECT_EQ(diff.find("Binary files"), std::string::npos) << diff;
  // Both sides are read as standard input: their \FILE= lines agree, so neither is changed.
  EXPECT_NE(diff.find("\n \\FILE=stdin.47P"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("\n-\\FILE="), std::string::npos) << diff;
  // Plain lines: a carriage return would show as "^M" at the end of each on a terminal.
  EXPECT_EQ(diff.find('\r'), std::string::npos) << diff;

  const std::string log = shell(dir / "repo",
                                "export HOME=" + shell_quoted((dir / "home").string()) +
                                    " GIT_CONFIG_NOSYSTEM=1 PATH=" +
                                    shell_quoted(fs::path(motravex_bin()).parent_path().string()) +
                                    ":\"$PATH\"; git log -p --format=%s",
                                &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("\n+Disp \"NEW\""), std::string::npos) << log;
  EXPECT_NE(log.find("\n+Disp \"OLD\""), std::string::npos) << log;  // the first commit adds it
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

// Completion is tested without a terminal: the script is sourced, the variables bash would set are
// filled in by hand, and the function's reply is printed.
class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("bash")) GTEST_SKIP() << "bash is not installed";
    const char* source = std::getenv("MOTRAVEX_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "MOTRAVEX_SOURCE_DIR is not set";
    // shell() changes to dir_ before the script is sourced, so the source directory must be an
    // absolute path.
    script_ = (fs::path(source) / "completions" / "motravex").string();
    ASSERT_TRUE(fs::exists(script_));
    for (const char* name : {"A.47P", "d.47p", "b.as7", "C.UUE", "e.uue", "x.txt", "NOTES"})
      dir_.write(name, "");
    fs::create_directories(dir_ / "sub");
  }
  // What completing the last of words offers, sorted.
  std::vector<std::string> complete(const std::vector<std::string>& words) const {
    // Quoting keeps an empty word as an array element of its own, which is how completion from
    // nothing is asked for.
    std::string array;
    for (const std::string& w : words) array += " " + shell_quoted(w);
    // COMP_CWORD counts from zero, so two words give 1; words must therefore not be empty.
    const std::string script = "source " + shell_quoted(script_) + "\nCOMP_WORDS=(" + array +
                               ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                               "\n_motravex\nprintf '%s\\n' \"${COMPREPLY[@]}\"";
    int status = 0;
    std::istringstream out(shell(dir_.path(), script, &status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> offered;
    // With no offers printf still prints one blank line, which is dropped here. Error messages
    // share the stream and would show up as unexpected offers.
    for (std::string line; std::getline(out, line);)
      if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
  }
  TempDir dir_;
  std::string script_;
};

// The words as bash gives them when COMP_WORDBREAKS holds no "=": "--from=a" stays one word.
TEST_F(BashCompletion, OffersTheOptionsBeforeTheFilesAndOnlyTheFilesItReads) {
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words offered;
  };
  const Case cases[] = {
      {{"motravex", "--st"}, {"--stdout"}},
      {{"motravex", "--"},
       {"--", "--check", "--force", "--from=", "--help", "--lf", "--list", "--no-clobber",
        "--output-dir=", "--progress", "--quiet", "--stdout", "--version"}},
      {{"motravex", "--from=a"}, {"--from=as7"}},
      {{"motravex", "--output-dir=s"}, {"--output-dir=sub"}},
      {{"motravex", ""}, {"A.47P", "C.UUE", "b.as7", "d.47p", "e.uue", "sub"}},
      {{"motravex", "--quiet", "s"}, {"sub"}},
      // After a file argument, a word beginning "--" is a file name like any other.
      {{"motravex", "A.47P", "--"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(complete(c.words), c.offered);
  }
  int status = 0;
  EXPECT_EQ(
      shell(dir_.path(), "source " + shell_quoted(script_) + "; complete -p motravex", &status),
      "complete -F _motravex motravex\n");
}

// An interactive bash on a pseudo-terminal, typed at as a person types: readline splits the
// line, and bash fills COMP_WORDS, as they do for a user. motravex is a shell function there
// that prints the words it is run with, so what a Tab made of the line is what the run shows.
class TypedBash {
 public:
  TypedBash(const fs::path& dir, const std::string& script) {
    const std::string home = home_.path().string();
    const pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      const std::string home_var = "HOME=" + home;
      const char* env[] = {home_var.c_str(), "PATH=/usr/bin:/bin",
                           "TERM=dumb",      "INPUTRC=/dev/null",
                           "PS1=$ ",         nullptr};
      ::execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr, env);
      ::_exit(127);
    }
    pid_ = pid;
    if (pid < 0) return;
    // Every match listed at the first Tab, without a question or a bell.
    type("bind 'set show-all-if-ambiguous on'; bind 'set bell-style none'\n");
    type("source " + shell_quoted(script) + "\n");
    type("motravex() { local IFS=' '; echo \"@@$*@@$((40+2))\"; }\n");
    ready_ = !run_line("motravex ready").empty();
  }
  ~TypedBash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(master_);
  }
  TypedBash(const TypedBash&) = delete;
  TypedBash& operator=(const TypedBash&) = delete;

  bool ready() const { return ready_; }

  // Types keys, then Enter, and returns the words motravex was run with (blank-separated),
  // with in *shown what the terminal showed meanwhile; empty when no run came in time.
  std::string run_line(const std::string& keys, std::string* shown = nullptr) {
    type(keys);
    // Readline lists the matches of a Tab before it takes the next key.
    if (keys.find('\t') != std::string::npos) settle();
    type("\n");
    static const std::regex RAN("@@([^@\r\n]*)@@42");
    std::smatch m;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::regex_search(seen_, m, RAN)) {
      if (!read_some(until)) return {};
    }
    const std::string words = m[1];
    if (shown) *shown = seen_.substr(0, static_cast<std::size_t>(m.position(0)));
    seen_.clear();
    return words;
  }

 private:
  void type(const std::string& keys) {
    for (std::size_t done = 0; done < keys.size();) {
      const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads what comes until nothing has come for a moment.
  void settle() {
    while (read_some(std::chrono::steady_clock::now() + std::chrono::milliseconds(300))) {
    }
  }
  bool read_some(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  TempDir home_;  // apart from dir, whose folders are completed
  int master_ = -1;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string seen_;
};

TEST_F(BashCompletion, ATabInAnInteractiveBashCompletesValuesAfterTheirOptions) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
  dir_.write("-x.47P", "");
  TypedBash bash(dir_.path(), script_);
  ASSERT_TRUE(bash.ready()) << "bash did not start on a pseudo-terminal";
  struct Case {
    std::string keys;
    std::string words;
  };
  const Case cases[] = {
      {"motravex --from=a\t", "--from=as7"},
      {"motravex --output-dir=\t", "--output-dir=sub/"},
      {"motravex --output-dir s\t", "--output-dir sub/"},
      {"motravex --from uue --q\t", "--from uue --quiet"},
      {"motravex --quiet --from=47p C\t", "--quiet --from=47p C.UUE"},
      {"motravex -- -\t", "-- -x.47P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(bash.run_line(c.keys), c.words);
  }
  // All three kinds are listed at one Tab; a letter more then picks one.
  std::string shown;
  EXPECT_EQ(bash.run_line("motravex --from=\tu\t", &shown), "--from=uue");
  EXPECT_TRUE(std::regex_search(shown, std::regex("47p +as7 +uue"))) << shown;
}

}  // namespace
}  // namespace motravex::cli_test
