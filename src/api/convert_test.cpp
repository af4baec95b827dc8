#include "api/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_test_support.h"

namespace motravex::api {
namespace {

using test::ab_image;
using test::bytes_of;

constexpr std::string_view AB_TEXT =
    "\\START47\\\r\n\\COMMENT=\r\n\\NAME=AB\r\n\\FILE=PROG.47P\r\nA\r\nB\\#\\\r\n\\STOP47\\\r\n";

// The continuation mark keeps the last line's line end out, so this reads back as AB_IMAGE.
constexpr std::string_view AB_DOCUMENT =
    "\\START47\\\r\n\\NAME=AB\r\nA\r\nB\\#\\\r\n\\STOP47\\\r\n";

std::vector<std::string> names_of(const DocumentResult& r) {
  std::vector<std::string> names;
  for (const NamedImage& image : r.images) names.push_back(image.name);
  return names;
}

TEST(ImageBytesToText, GivesTheTextImageTheCommandLineWrites) {
  const std::vector<std::uint8_t> image = ab_image();
  const ImageToTextResult r = image_bytes_to_text(image, "PROG");
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.text, AB_TEXT);
  EXPECT_EQ(r.diagnostics, "");
}

TEST(ImageBytesToText, RejectsWhatIsNotAValidImage) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  std::vector<std::uint8_t> header_only = ab_image();
  header_only.resize(55);
  cases.push_back({"header only", header_only});
  std::vector<std::uint8_t> no_checksum = ab_image();
  no_checksum.pop_back();
  cases.push_back({"checksum cut off", no_checksum});
  std::vector<std::uint8_t> signature = ab_image();
  signature[2] = 'X';
  cases.push_back({"signature", signature});
  std::vector<std::uint8_t> token = ab_image();
  token[74] = 0x43;
  cases.push_back({"a token changed under its checksum", token});
  std::vector<std::uint8_t> type = ab_image();
  type[59] = 0x06;
  type[75] = 0x63;  // the checksum follows, so only the type is wrong
  cases.push_back({"type", type});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageToTextResult r = image_bytes_to_text(c.image, "PROG");
    EXPECT_EQ(r.status, Status::Invalid);
    EXPECT_EQ(r.text, "");
  }
}

TEST(ImageBytesToText, NamesTheInputInDiagnostics) {
  std::vector<std::uint8_t> image = ab_image();
  image[74] = 0x5C;  // a matrix prefix as the last token: its second byte is missing
  image[75] = 0x7C;  // checksum 0x017C
  const ImageToTextResult r = image_bytes_to_text(image, "dir/PROG", "dir/PROG.47P");
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.diagnostics.rfind("MOTRAVEX : dir/PROG.47P: ", 0), 0u) << r.diagnostics;
  EXPECT_NE(r.text.find("\\FILE=dir/PROG.47P\r\n"), std::string::npos) << r.text;
}

TEST(DocumentBytesToImages, WritesEachBlockInOrderUnderItsName) {
  const std::string document =
      "leading text is ignored\r\n"
      "\\START47\\\r\n\\FILE=ONE.47P\r\nDisp 1\r\n\\STOP47\\\r\n"
      "between blocks\r\n"
      "\\START47\\\r\n\\FILE=TWO.47P\r\nDisp 2\r\n\\STOP47\\\r\n"
      "\\START47\\\r\n\\FILE=THREE.47P\r\nDisp 3\r\n";  // no stop marker: the default name
  const DocumentResult r = document_bytes_to_images(bytes_of(document), "DOC", "DOC.UUE");
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"ONE.47P", "TWO.47P", "DOC.47P"}));
  EXPECT_EQ(r.messages, "");
}

TEST(DocumentBytesToImages, KeepsTheBytesOfEveryWriteOfOneName) {
  // Neither block has a "\FILE=" line: both go to DOC.47P, and the file system alone would
  // only remember the second.
  const std::string document =
      "\\START47\\\r\n\\NAME=FIRST\r\nA\r\n\\STOP47\\\r\n"
      "\\START47\\\r\n\\NAME=SECOND\r\nB\r\n\\STOP47\\\r\n";
  const DocumentResult r = document_bytes_to_images(bytes_of(document), "DOC");
  ASSERT_EQ(names_of(r), (std::vector<std::string>{"DOC.47P", "DOC.47P"}));
  EXPECT_NE(r.images[0].bytes, r.images[1].bytes);
  EXPECT_NE(image_bytes_to_text(r.images[0].bytes, "X").text.find("\\NAME=FIRST\r\n"),
            std::string::npos);
  EXPECT_NE(image_bytes_to_text(r.images[1].bytes, "X").text.find("\\NAME=SECOND\r\n"),
            std::string::npos);
}

TEST(DocumentBytesToImages, ReadsBackTheWorkedImage) {
  const DocumentResult r = document_bytes_to_images(bytes_of(AB_DOCUMENT), "PROG");
  EXPECT_EQ(r.status, Status::Ok);
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(r.images[0].name, "PROG.47P");
  EXPECT_EQ(r.images[0].bytes, ab_image());
  EXPECT_EQ(r.diagnostics, "");
}

TEST(DocumentBytesToImages, PrintsUnknownEscapesAsTheCommandLineDoes) {
  const std::string document = "\\START47\\\r\n\r\nDisp \\foo\\1\r\n\\STOP47\\\r\n";
  const DocumentResult r = document_bytes_to_images(bytes_of(document), "DOC", "DOC.UUE");
  EXPECT_EQ(r.messages,
            "MOTRAVEX \xF9 File \x10"
            "DOC.UUE : Line \x10 3    : Unknown! 'foo'\n\r");
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"DOC.47P"}));
}

TEST(DocumentBytesToImages, RefusesAFileLineThatNamesTheInput) {
  // However the name is spelled: "." components and repeated slashes name the same file.
  for (const char* spelling : {"DOC.UUE", "./DOC.UUE", ".//DOC.UUE"}) {
    SCOPED_TRACE(spelling);
    const std::string document =
        "\\START47\\\r\n\\FILE=" + std::string(spelling) + "\r\nDisp 1\r\n\\STOP47\\\r\n";
    const DocumentResult r = document_bytes_to_images(bytes_of(document), "DOC", "DOC.UUE");
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"DOC.47P"}));
    EXPECT_EQ(r.diagnostics.rfind("MOTRAVEX : DOC.UUE: line 2: \\FILE=" + std::string(spelling) +
                                      " is not followed (it names the input document)",
                                  0),
              0u)
        << r.diagnostics;
  }
}

TEST(DocumentBytesToImages, AFileLineTheCallersCheckRefusesTakesTheDocumentsName) {
  const std::string document =
      "\\START47\\\r\n\\FILE=sub/X.47P\r\nDisp 1\r\n\\STOP47\\\r\n"
      "\\START47\\\r\n\\FILE=DOC.47P\r\nDisp 2\r\n\\STOP47\\\r\n"
      "\\START47\\\r\nDisp 3\r\n";
  std::vector<std::string> asked;
  const TargetCheck check = [&](const std::string& name) -> std::optional<DiagnosticCode> {
    asked.push_back(name);
    if (name.find('/') == std::string::npos) return std::nullopt;
    return DiagnosticCode::TargetNoFolder;
  };
  const DocumentResult r =
      document_bytes_to_images(bytes_of(document), "DOC", "DOC.UUE", nullptr, check);
  // Only a closed block's own name is asked about; the later blocks replace the image the
  // refused one left under the document's name.
  EXPECT_EQ(asked, (std::vector<std::string>{"sub/X.47P", "DOC.47P"}));
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"DOC.47P", "DOC.47P", "DOC.47P"}));
  EXPECT_EQ(r.diagnostics,
            "MOTRAVEX : DOC.UUE: line 2: \\FILE=sub/X.47P is not followed (a name inside a folder "
            "that does not exist); the image is written as DOC.47P\n"
            "MOTRAVEX : DOC.UUE: line 5: the image written as DOC.47P replaces the one of the "
            "block at line 1\n"
            "MOTRAVEX : DOC.UUE: line 9: the image written as DOC.47P replaces the one of the "
            "block at line 5\n");
}

TEST(DocumentBytesToImages, ADocumentWithoutBlocksGivesNoImage) {
  const DocumentResult r = document_bytes_to_images(bytes_of("just prose\r\n"), "DOC");
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_TRUE(r.images.empty());
  EXPECT_EQ(r.messages, "");
}

TEST(Conversions, RoundTripALongProgramWithoutSpinnerFrames) {
  // Long enough for the spinner to draw many frames, which must not show as diagnostics; the
  // line is wrapped on the way out and joined on the way back.
  std::string document = "\\START47\\\r\n\\NAME=LONG\r\n";
  std::string line;
  for (int i = 0; i < 30; ++i) line += "Disp \\pi\\*" + std::to_string(i) + ":";
  // Plain text is walked in runs, whose frames come in one write.
  document += line + "\r\n" + std::string(300, 'A') + "\r\nA\\->\\B\r\n\\STOP47\\\r\n";

  const DocumentResult images = document_bytes_to_images(bytes_of(document), "LONG");
  ASSERT_EQ(images.images.size(), 1u);
  EXPECT_EQ(images.diagnostics, "");
  const ImageToTextResult text = image_bytes_to_text(images.images[0].bytes, "LONG");
  EXPECT_EQ(text.status, Status::Ok);
  EXPECT_EQ(text.diagnostics, "");
  EXPECT_NE(text.text.find("\\#\\\r\n"), std::string::npos) << text.text;

  const DocumentResult again = document_bytes_to_images(bytes_of(text.text), "LONG");
  ASSERT_EQ(again.images.size(), 1u);
  EXPECT_EQ(again.images[0].bytes, images.images[0].bytes);
}

TEST(Conversions, CallsDoNotShareState) {
  // The second call gets the same result as the first: nothing (the line list, the name, the
  // spinner) carries over from one call to the next.
  const ImageToTextResult first = image_bytes_to_text(ab_image(), "PROG");
  const ImageToTextResult second = image_bytes_to_text(ab_image(), "PROG");
  EXPECT_EQ(first.text, second.text);
  EXPECT_EQ(second.text, AB_TEXT);
}

}  // namespace
}  // namespace motravex::api
