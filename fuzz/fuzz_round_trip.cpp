// Image -> text image -> image, through the library's calls.
//
// The input is an image when it is a valid one; otherwise its first 8 bytes are a name field,
// the next 42 a comment field and the rest the tokens of an image built from them.
//
// Properties (a trap when one fails):
// - An image with tokens comes back as one image. Its tokens, name field and comment field are
//   the ones it was written from, and when its header is one the image writer writes, every
//   byte is.
// - The text image holds no escape that its reader does not know.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/convert.h"
#include "fuzz_support.h"
#include "image/image.h"

namespace motravex::fuzz {
namespace {

ProgramImage from_fields(std::span<const std::uint8_t> data) {
  ProgramImage image;
  const std::size_t name = std::min(data.size(), image.name.size());
  std::copy_n(data.begin(), name, image.name.begin());
  data = data.subspan(name);
  const std::size_t comment = std::min(data.size(), image.comment.size());
  std::copy_n(data.begin(), comment, image.comment.begin());
  data = data.subspan(comment);
  image.tokens.assign(data.begin(), data.end());
  if (image.tokens.size() > IMAGE_MAX_TOKENS) image.tokens.resize(IMAGE_MAX_TOKENS);
  return image;
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace motravex;
  using namespace motravex::fuzz;
  const std::span<const std::uint8_t> input(data, size);
  ProgramImage image;
  std::vector<std::uint8_t> bytes;
  if (parse_image(input, &image) == ImageCheck::Valid) {
    bytes.assign(input.begin(), input.end());
  } else {
    image = from_fields(input);
    bytes = build_image(image);
  }
  if (image.tokens.empty()) return 0;  // no image is written for a program without tokens
  const api::ImageToTextResult text = api::image_bytes_to_text(bytes, "PROG");
  require(text.status == api::Status::Ok, "a valid image has a text image");
  const api::DocumentResult back = api::document_bytes_to_images(as_bytes(text.text), "PROG");
  require(back.status == api::Status::Ok && back.images.size() == 1,
          "the text image reads back as one image");
  require(back.messages.empty(), "the text image holds no escape its reader does not know");
  ProgramImage read;
  require(parse_image(back.images[0].bytes, &read) == ImageCheck::Valid, "it is a valid image");
  require(read.tokens == image.tokens, "the tokens come back");
  require(read.name == image.name, "the name field comes back");
  require(read.comment == image.comment, "the comment field comes back");
  // A header MOTRAVEX writes: the signature as written, and lengths that follow from the tokens.
  ProgramImage written = image;
  written.signature = std::to_array(image_signature);
  if (build_image(written) == bytes)
    require(back.images[0].bytes == bytes, "the image comes back byte for byte");
  return 0;
}
