// The utility among the user's tools: git shows the text of program images in its diffs
// through a textconv driver, and bash completes the options and the files the utility reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/text_block.h"
#include "command_output.h"

namespace motravex::cli_test {
namespace {

namespace fs = std::filesystem;

std::string shell_quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs script in bash in dir; both streams of it, and its status in *status.
std::string shell(const fs::path& dir, const std::string& script, int* status) {
  const std::string command = "cd " + shell_quoted(dir.string()) +
                              " && bash --norc --noprofile -c " + shell_quoted(script) + " 2>&1";
  return testing::command_output(command, status);
}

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
      "git config diff.kv47.textconv 'motravex --quiet --stdout --from=47p - <'\n"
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

  const std::string log = shell(dir / "repo",
                                "export HOME=" + shell_quoted((dir / "home").string()) +
                                    " GIT_CONFIG_NOSYSTEM=1 PATH=" +
                                    shell_quoted(fs::path(motravex_bin()).parent_path().string()) +
                                    ":\"$PATH\"; git log -p --format=%s",
                                &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("\n+Disp \"NEW\""), std::string::npos) << log;
  EXPECT_NE(log.find("\n+Disp \"OLD\""), std::string::npos) << log;  // the first commit adds it
}

class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("bash")) GTEST_SKIP() << "bash is not installed";
    const char* source = std::getenv("MOTRAVEX_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "MOTRAVEX_SOURCE_DIR is not set";
    script_ = (fs::path(source) / "completions" / "motravex").string();
    ASSERT_TRUE(fs::exists(script_));
    for (const char* name : {"A.47P", "d.47p", "b.as7", "C.UUE", "e.uue", "x.txt", "NOTES"})
      dir_.write(name, "");
    fs::create_directories(dir_ / "sub");
  }
  // What completing the last of words offers, sorted.
  std::vector<std::string> complete(const std::vector<std::string>& words) const {
    std::string array;
    for (const std::string& w : words) array += " " + shell_quoted(w);
    const std::string script = "source " + shell_quoted(script_) + "\nCOMP_WORDS=(" + array +
                               ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                               "\n_motravex\nprintf '%s\\n' \"${COMPREPLY[@]}\"";
    int status = 0;
    std::istringstream out(shell(dir_.path(), script, &status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> offered;
    for (std::string line; std::getline(out, line);)
      if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
  }
  TempDir dir_;
  std::string script_;
};

TEST_F(BashCompletion, OffersTheOptionsBeforeTheFilesAndOnlyTheFilesItReads) {
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words offered;
  };
  const Case cases[] = {
      {{"motravex", "--st"}, {"--stdout"}},
      {{"motravex", "--"},
       {"--check", "--from=", "--help", "--list", "--output-dir=", "--quiet", "--stdout",
        "--version"}},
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

}  // namespace
}  // namespace motravex::cli_test
