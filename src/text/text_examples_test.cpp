// The example files under examples/ stay valid: they convert without a single diagnostic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "text/from_text.h"
#include "text/line_list.h"
#include "text/to_text.h"
#include "text/text_test_support.h"

namespace motravex {
namespace {

using testing::TextFixture;

std::string example(const std::string& name) {
  const char* root = std::getenv("MOTRAVEX_SOURCE_DIR");
  const std::filesystem::path dir = root != nullptr
                                        ? std::filesystem::path(root)
                                        : std::filesystem::path(__FILE__).parent_path() / "../..";
  std::ifstream in(dir / "examples" / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "examples/" << name << " does not open";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t convert(TextFixture& f, const std::string& name, const std::string& base) {
  f.ws.base_name = base;
  EXPECT_EQ(f.read_document(name, example(name)), BlocksStatus::Ok);
  return document_to_images(f.ws);
}

// The text image is exactly what converting its own image back gives.
TEST(TextExamples, HelloIsATextImageAsWritten) {
  TextFixture f;
  EXPECT_EQ(convert(f, "HELLO.AS7", "HELLO"), 0u);
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"HELLO.47P"});
  EXPECT_EQ(f.diagnostics(), "");
  EXPECT_EQ(f.console.stdout_bytes, "");

  reset_lines(f.ws);
  std::string err;
  const std::unique_ptr<platform::InputFile> in = f.fs.open_read("HELLO.47P", &err);
  f.ws.cur_file_name = "HELLO.47P";
  ASSERT_EQ(read_image(f.ws, *in, &err), ReadStatus::Valid) << err;
  ASSERT_EQ(image_to_text(f.ws), ToTextStatus::Ok);
  ASSERT_EQ(write_text_image(f.ws, "BACK.AS7"), WriteStatus::Written);
  EXPECT_EQ(f.file_text("BACK.AS7"), example("HELLO.AS7"));
}

TEST(TextExamples, LibraryGivesOneImagePerBlock) {
  TextFixture f;
  EXPECT_EQ(convert(f, "LIBRARY.UUE", "LIBRARY"), 0u);
  EXPECT_EQ(f.fs.committed, (std::vector<std::string>{"AREA.47P", "COUNT.47P", "QUAD.47P"}));
  EXPECT_EQ(f.diagnostics(), "");
  EXPECT_EQ(f.console.stdout_bytes, "");
  EXPECT_EQ(f.image_at("AREA.47P").comment, "Area of a circle: \xB9r\xE4");
  const testing::Image count = f.image_at("COUNT.47P");
  EXPECT_EQ(count.name, "COUNT");
  EXPECT_EQ(count.comment, "Counts to ten");  // header lines after the program text
  // The continued message is one program line: "UP TO " and "TEN" with no 0x3F between.
  EXPECT_TRUE(count.tokens.ends_with("TO)TEN*?")) << count.tokens;
}

}  // namespace
}  // namespace motravex
