// tokenize and detokenize on raw bytes, taken both as token bytes and as calculator text.
//
// Properties (a trap when one fails):
// - detokenize reads only its range (the bytes sit in a buffer of exactly their size), appends
//   after what its destination already holds and returns the count it appended. Its text holds
//   no NUL, tab, 0x0A or 0x1A, the bytes a text line cannot carry, and every malformed token it
//   records lies inside the range.
// - tokenize writes at most two bytes per text byte, and the first dropped byte it reports
//   lies inside the text. Its tokens and dropped bytes are those of the plain walk that takes
//   at each position the entry the length-by-length scan of the match table finds, and
//   longest_match finds that entry too.
// - The token form is idempotent: for tokens x = tokenize(t) where nothing of t was dropped,
//   tokenize(detokenize(x)) == x. This does not hold when bytes were dropped: a dropped byte
//   can join its neighbours into a longer token ("Fn" "x" "On " gives the tokens F n O n and
//   a space, whose text "FnOn " is one token).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "image/detokenize.h"
#include "image/tokenize.h"
#include "reference/plain_walks.h"
#include "vocab/match.h"
#include "vocab/tables.h"

namespace motravex::fuzz {
namespace {

constexpr std::string_view ALREADY_THERE = "kept";

std::string detokenized(const std::vector<std::uint8_t>& tokens) {
  std::vector<std::uint8_t> dest(ALREADY_THERE.begin(), ALREADY_THERE.end());
  std::vector<BadToken> bad;
  const std::size_t count = detokenize(tokens.data(), tokens.data() + tokens.size(), dest, &bad);
  require(dest.size() == ALREADY_THERE.size() + count, "detokenize returns the count appended");
  require(as_text(dest).starts_with(ALREADY_THERE), "detokenize keeps what dest held");
  for (const BadToken& t : bad)
    require(t.offset + t.length <= tokens.size() && (t.length == 1 || t.length == 2),
            "a malformed token lies inside the range");
  const std::string text(as_text(dest).substr(ALREADY_THERE.size()));
  require(text.find_first_of(std::string_view("\0\t\n\x1A", 4)) == std::string::npos,
          "token texts hold no byte that a text line cannot carry");
  return text;
}

std::vector<std::uint8_t> tokenized(std::string_view text, DroppedBytes* dropped_out = nullptr) {
  std::vector<std::uint8_t> tokens{0xEE};  // replaced, not appended to
  DroppedBytes dropped;
  const std::size_t count = tokenize(text, tokens, &dropped);
  require(count == tokens.size(), "tokenize returns the count it wrote");
  require(count <= 2 * text.size(), "at most two token bytes per text byte");
  require(dropped.count == 0 || dropped.first_offset < text.size(),
          "the first dropped byte lies inside the text");
  if (dropped_out != nullptr) *dropped_out = dropped;
  return tokens;
}

// x = tokenize(text); when nothing was dropped, x must survive detokenize + tokenize.
void check_idempotent(std::string_view text) {
  DroppedBytes dropped;
  const std::vector<std::uint8_t> x = tokenized(text, &dropped);
  const std::string again_text = detokenized(x);
  DroppedBytes dropped_again;
  const std::vector<std::uint8_t> again = tokenized(again_text, &dropped_again);
  if (dropped.count == 0) {
    require(dropped_again.count == 0, "the text of a clean token form tokenizes without drops");
    require(again == x, "tokenize(detokenize(x)) == x for x = tokenize(t) with nothing dropped");
  }
}

// The search sees only a window of 13 bytes, so the first windows of an input reach every case
// the fuzzer can build; the plain walk is too slow to run at every position of long inputs.
constexpr std::size_t WINDOWS_COMPARED = 4;

void check_longest_match(std::string_view text) {
  for (std::size_t i = 0; i < std::min(text.size(), WINDOWS_COMPARED); ++i) {
    const std::string_view window = text.substr(i, MATCH_WINDOW);
    require(longest_match(window) == reference::longest_match_linear(window),
            "the indexed search finds the entry of the table walk");
  }
}

// The tokenizer takes a different path far from the text's end than near it; the plain walk
// is compared over a prefix long enough for both and short enough to stay quick.
constexpr std::size_t WALK_COMPARED = 1024;

void check_against_plain_walk(std::string_view text) {
  text = text.substr(0, WALK_COMPARED);
  DroppedBytes dropped;
  const std::vector<std::uint8_t> tokens = tokenized(text, &dropped);
  const reference::PlainTokens want = reference::tokenize_linear(text);
  require(tokens == want.tokens, "tokenize gives the tokens of the plain walk");
  require(dropped.count == want.dropped &&
              (dropped.count == 0 || dropped.first_offset == want.first_dropped),
          "tokenize drops the bytes the plain walk drops");
}

void run(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  // As token bytes, then the text they give as calculator text.
  const std::string text = detokenized(bytes);
  check_idempotent(text);
  check_against_plain_walk(text);
  // As calculator text.
  check_longest_match(as_text(bytes));
  check_against_plain_walk(as_text(bytes));
  check_idempotent(as_text(bytes));
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motravex::fuzz::run(data, size);
  return 0;
}
