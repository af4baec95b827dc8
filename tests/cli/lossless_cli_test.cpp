// An image that plain text cannot hold, through the executable: its text image reads back as
// the same bytes wherever text is read, and nothing in it is an escape the reader does not know.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace motravex::cli_test {
namespace {

using namespace std::string_literals;

void put_u16(std::string& bytes, std::size_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

// The image file as MOTRAVEX writes one: signature, comment, one program entry, checksum.
std::string image_file(const std::string& name, const std::string& comment,
                       const std::string& tokens) {
  std::string data;
  put_u16(data, 11);
  put_u16(data, tokens.size() + 2);
  data += '\x05';
  data += name + std::string(8 - name.size(), '\0');
  put_u16(data, tokens.size() + 2);
  put_u16(data, tokens.size());
  data += tokens;
  std::string file = "**KV47**\x1A\x0A\x00"s + comment + std::string(42 - comment.size(), '\0');
  put_u16(file, data.size());
  file += data;
  std::size_t sum = 0;
  for (const char c : data) sum += static_cast<std::uint8_t>(c);
  put_u16(file, sum & 0xFFFF);
  return file;
}

// A name with a zero inside, a comment with a tab and bytes after a zero, a token with an
// empty text, an empty line, texts that would join, a token outside its table, and no line
// end at the end.
const std::string ODD =
    image_file("A\0B"s, "Tab\there\0\0after"s, "\xDE\x41\xBB\x3F\x3F\x06\x41\x07\x3F\x5C\x05\x42"s);

class Lossless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(motravex_bin().empty()) << "MOTRAVEX_BIN names the executable under test";
    dir_.write("ODD.47P", ODD);
    const CliRun r = run({"ODD.47P"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    text_ = dir_.read("ODD.AS7");
  }
  CliRun run(const std::vector<std::string>& args, const CliOptions& options = {}) const {
    CliRun r = run_cli(dir_.path(), args, options);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    return r;
  }
  TempDir dir_;
  std::string text_;
};

TEST_F(Lossless, TheTextImageMarksOnlyWhatPlainTextCannotHold) {
  EXPECT_EQ(text_,
            "\\START47\\\r\n"
            "\\COMMENT=Tab\\$09\\here\\$00 00\\after\r\n"
            "\\NAME=A\\$00\\B\r\n"
            "\\FILE=ODD.47P\r\n"
            "Disp A\\$BB\\\r\n"
            "\\|\\\r\n"
            "[\\|\\A]\r\n"
            "\\$5C 05\\B\\#\\\r\n"
            "\\STOP47\\\r\n");
}

TEST_F(Lossless, EveryReaderGivesBackTheSameImage) {
  // A document of prose around it, read as a file.
  std::filesystem::remove(dir_ / "ODD.47P");
  dir_.write("LIB.UUE", "A program by mail:\r\n" + text_ + "-- end\r\n");
  const CliRun from_file = run({"LIB.UUE"});
  EXPECT_EQ(from_file.exit_code, 0);
  EXPECT_EQ(dir_.read("ODD.47P"), ODD);
  EXPECT_EQ(from_file.out.find("Unknown"), std::string::npos) << from_file.out;

  // Standard input.
  dir_.write("in.AS7", text_);
  CliOptions stdin_text;
  stdin_text.stdin_path = (dir_ / "in.AS7").string();
  const CliRun from_stdin = run({"--stdout", "--from=AS7", "-"}, stdin_text);
  EXPECT_EQ(from_stdin.out, ODD);
  EXPECT_EQ(from_stdin.err, "");

  // A check finds nothing to say, and a listing no problem.
  const CliRun check = run({"--check", "LIB.UUE"});
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.exit_code, 0);
  const CliRun list = run({"--list", "LIB.UUE"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out.find("problem"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("block\tLIB.UUE\t2\t"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace motravex::cli_test
