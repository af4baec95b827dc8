/*
 * Converts between the bytes of a program image and a ProgramImage value, and decodes that value's
 * tokens and name to calculator text. Parsing checks from the outside in: header, signature, data
 * length, checksum, then the entry's own lengths, each check making the reads of the next one stay
 * in bounds. Building lays the same fields out with a fixed entry header and adds the checksum
 * last, over the finished data section. Nothing here keeps state or touches a file; failures come
 * back as an ImageCheck or an empty vector.
 */
#include "image/image.h"

#include <algorithm>
#include <cstring>

namespace motravex {

namespace {

// Offsets within the data section.
constexpr std::size_t DATA_HEADER_LENGTH = 0;  // H; only its low byte counts
constexpr std::size_t DATA_TYPE = 4;
constexpr std::size_t DATA_NAME = 5;
constexpr std::size_t DATA_FIXED_SIZE = 17;  // what precedes the tokens in a written image
constexpr std::size_t DATA_MIN_SIZE = DATA_NAME + IMAGE_NAME_SIZE;
constexpr std::size_t IMAGE_LENGTH_OFFSET = 53;
constexpr std::size_t CHECKSUM_SIZE = 2;
static_assert(IMAGE_NAME_OFFSET == IMAGE_HEADER_SIZE + DATA_NAME);

constexpr std::uint8_t TYPE_PROGRAM = 5;
constexpr std::uint8_t ENTRY_HEADER_LENGTH = 11;
// Theta is 0xBE in calculator text and 0x5B in a name field, where bytes are token codes.
constexpr std::uint8_t THETA_TEXT = 0xBE;
constexpr std::uint8_t THETA_CODE = 0x5B;

std::uint16_t get_u16_le(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

// Checks the lengths of the first entry against each other and against the data, so that
// everything after this reads inside it.
bool entry_fits(std::span<const std::uint8_t> data, std::size_t* tokens_at,
                std::size_t* token_count) {
  if (data.size() < DATA_MIN_SIZE) return false;
  // With the usual H of 11 the token count sits at data bytes 15 and 16 and the tokens start at
  // 17. Three tokens then need 11 + 6 + 3 = 20 bytes of data.
  const std::size_t h = data[DATA_HEADER_LENGTH];
  // Must come before the count is read, since H can be up to 255 and the count lies at H + 4 and H
  // + 5.
  if (h + 6 > data.size()) return false;
  const std::size_t n = get_u16_le(&data[h + 4]);
  if (h + 6 + n > data.size()) return false;
  *tokens_at = h + 6;
  *token_count = n;
  return true;
}

// Position 0 is never trimmed, and only the first eight positions are looked at, as the
// calculator's own name field is eight bytes.
void trim_name(std::string& name) {
  // Runs from position 7 down and stops at the first position that is no space or lies past the
  // end. "A" with seven spaces becomes "A", while "AB" with two spaces is only four long, so it
  // stops at once and keeps them.
  for (std::size_t pos = IMAGE_NAME_SIZE - 1; pos >= 1; --pos) {
    if (pos >= name.size() || name[pos] != ' ') return;
    name.resize(pos);
  }
}

}  // namespace

std::uint16_t sum_bytes(std::span<const std::uint8_t> bytes) {
  // Wrapping of the wide sum keeps its low 16 bits exact.
  std::size_t sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

void put_u16_le(std::uint16_t value, std::uint8_t* dest) {
  dest[0] = static_cast<std::uint8_t>(value & 0xFF);
  dest[1] = static_cast<std::uint8_t>(value >> 8);
}

ImageCheck parse_image(std::span<const std::uint8_t> bytes, ProgramImage* out) {
  if (bytes.size() < IMAGE_HEADER_SIZE) return ImageCheck::TooShort;
  if (!std::equal(image_signature, image_signature + IMAGE_SIGNATURE_CHECKED, bytes.begin()))
    return ImageCheck::BadSignature;
  const std::size_t data_size = get_u16_le(&bytes[IMAGE_LENGTH_OFFSET]);
  // The subtraction cannot wrap, because the size was checked against the header above.
  if (bytes.size() - IMAGE_HEADER_SIZE < data_size + CHECKSUM_SIZE) return ImageCheck::Truncated;
  const std::span<const std::uint8_t> data = bytes.subspan(IMAGE_HEADER_SIZE, data_size);
  if (get_u16_le(&bytes[IMAGE_HEADER_SIZE + data_size]) != sum_bytes(data))
    return ImageCheck::BadChecksum;
  std::size_t tokens_at = 0;
  std::size_t token_count = 0;
  if (!entry_fits(data, &tokens_at, &token_count)) return ImageCheck::BadEntry;
  if (data[DATA_TYPE] != TYPE_PROGRAM) return ImageCheck::NotProgram;
  if (out == nullptr) return ImageCheck::Valid;

  // *out is written only from here on, so a failed check leaves it as the caller had it.
  std::copy_n(bytes.begin(), IMAGE_SIGNATURE_SIZE, out->signature.begin());
  std::copy_n(bytes.begin() + IMAGE_COMMENT_OFFSET, IMAGE_COMMENT_SIZE, out->comment.begin());
  std::copy_n(data.begin() + DATA_NAME, IMAGE_NAME_SIZE, out->name.begin());
  const auto tokens = data.subspan(tokens_at, token_count);
  out->tokens.assign(tokens.begin(), tokens.end());
  out->tokens_offset = IMAGE_HEADER_SIZE + tokens_at;
  return ImageCheck::Valid;
}

std::array<std::uint8_t, IMAGE_NAME_SIZE> image_name_field(std::string_view name) {
  std::array<std::uint8_t, IMAGE_NAME_SIZE> field{};
  // Without a NUL, find gives npos, the largest size_t, and drops out of the minimum. The rest of
  // the field keeps its zeros.
  const std::size_t n = std::min({name.find('\0'), name.size(), IMAGE_NAME_SIZE});
  for (std::size_t i = 0; i < n; ++i) {
    const auto ch = static_cast<std::uint8_t>(name[i]);
    field[i] = ch == THETA_TEXT ? THETA_CODE : ch;
  }
  return field;
}

std::vector<std::uint8_t> build_image(const ProgramImage& img) {
  const std::size_t n = img.tokens.size();
  if (n > IMAGE_MAX_TOKENS) return {};
  // Three tokens make 53 + 2 + 17 + 3 + 2 = 77 bytes.
  std::vector<std::uint8_t> image(IMAGE_LENGTH_OFFSET + 2 + DATA_FIXED_SIZE + n + CHECKSUM_SIZE);
  std::uint8_t* p = image.data();
  std::copy(img.signature.begin(), img.signature.end(), p);
  std::copy(img.comment.begin(), img.comment.end(), p + IMAGE_COMMENT_OFFSET);
  put_u16_le(static_cast<std::uint16_t>(n + DATA_FIXED_SIZE), p + IMAGE_LENGTH_OFFSET);

  std::uint8_t* data = p + IMAGE_HEADER_SIZE;
  put_u16_le(ENTRY_HEADER_LENGTH, data);
  // This length and its copy at offset 13 cover the two count bytes plus the tokens: 5 for three
  // tokens.
  put_u16_le(static_cast<std::uint16_t>(n + 2), data + 2);
  data[DATA_TYPE] = TYPE_PROGRAM;
  std::copy(img.name.begin(), img.name.end(), data + DATA_NAME);
  put_u16_le(static_cast<std::uint16_t>(n + 2), data + 13);
  put_u16_le(static_cast<std::uint16_t>(n), data + 15);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(data + DATA_FIXED_SIZE, img.tokens.data(), n);

  const std::size_t data_size = DATA_FIXED_SIZE + n;
  // Has to follow every write to the data section, as the sum covers all of it.
  put_u16_le(sum_bytes({data, data_size}), data + data_size);
  return image;
}

std::vector<std::uint8_t> image_text(const ProgramImage& image, std::vector<BadToken>* bad) {
  std::vector<std::uint8_t> text;
  const std::uint8_t* tokens = image.tokens.data();
  detokenize(tokens, tokens + image.tokens.size(), text, bad);
  return text;
}

std::string image_name(const ProgramImage& image, std::vector<BadToken>* bad) {
  std::vector<std::uint8_t> text;
  detokenize(image.name.data(), image.name.data() + image.name.size(), text, bad);
  std::string name(text.begin(), text.end());
  trim_name(name);
  return name;
}

}  // namespace motravex
