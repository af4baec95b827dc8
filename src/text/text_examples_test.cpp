// The example files under examples/ stay valid: they convert without a single diagnostic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "text/from_text.h"
#include "text/text_test_support.h"
#include "text/to_text.h"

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
  f.base_name = base;
  return f.convert(name, example(name));
}

// The text image is exactly what converting its own image back gives.
TEST(TextExamples, HelloIsATextImageAsWritten) {
  TextFixture f;
  EXPECT_EQ(convert(f, "HELLO.AS7", "HELLO"), 0u);
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"HELLO.47P"});
  EXPECT_EQ(f.diagnostics(), "");
  EXPECT_EQ(f.console.stdout_bytes, "");

  const std::string image = f.file_text("HELLO.47P");
  const TextImageResult back =
      image_to_text_image(std::vector<std::uint8_t>(image.begin(), image.end()), "HELLO",
                          "HELLO.47P", f.progress, f.console);
  ASSERT_EQ(back.check, ImageCheck::Valid);
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), example("HELLO.AS7"));
  EXPECT_EQ(f.diagnostics(), "");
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
