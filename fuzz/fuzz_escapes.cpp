// The escape lookups (by name and by calculator text), expand_escapes and encode_escapes on raw
// values.
//
// The first input byte is the capacity handed to expand_escapes (0 to 63) and, in its top two
// bits, how much of a line encode_escapes finds in it already; the rest is the value.
//
// Properties (a trap when one fails):
// - the lookups give what a plain walk of escape_table in its order gives: by name, the
//   entry of exactly that name; by calculator text, at every position, the first entry whose
//   text begins there within the bytes that remain.
// - expand_escapes never writes more than its capacity: it gives the first capacity bytes of
//   the whole expansion, says it cut exactly when the whole is longer, and stops at the same
//   unknown name whatever the capacity.
// - encode_escapes appends to the line without touching what was there.
// - expand_escapes(encode_escapes(t)) == t for every value t up to its first NUL: encoding
//   doubles each backslash and writes "\name\" only for an entry's whole text, so nothing in
//   its output reads as anything else. (A NUL ends a value in both directions, as it does in
//   the fixed fields the values come from.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"

namespace motravex::fuzz {
namespace {

constexpr std::string_view LINE_STARTS[] = {"", "\\NAME=", "\\COMMENT=", "\\#\\"};

int walk_by_name(std::string_view name) {
  for (std::size_t i = 0; !escape_table[i].name.empty(); ++i)
    if (escape_table[i].name == name) return static_cast<int>(i);
  return -1;
}

int walk_by_calc_text(std::string_view text) {
  for (std::size_t i = 0; !escape_table[i].name.empty(); ++i)
    if (text.starts_with(escape_table[i].calc_text)) return static_cast<int>(i);
  return -1;
}

// A lookup sees at most 16 bytes, so the first positions of a value reach every case the fuzzer
// can build; the plain walk is too slow to run at every position of long values.
constexpr std::size_t LOOKUPS_COMPARED = 8;

void check_find_escape(std::string_view value) {
  require(find_escape_by_name(value) == walk_by_name(value), "by name: the entry of that name");
  // Every run between backslashes is a name as a document would hold it.
  std::size_t names = 0;
  for (std::size_t begin = 0; begin <= value.size() && names++ < LOOKUPS_COMPARED;) {
    const std::size_t end = std::min(value.find('\\', begin), value.size());
    const std::string_view name = value.substr(begin, end - begin);
    require(find_escape_by_name(name) == walk_by_name(name), "by name: the entry of that name");
    begin = end + 1;
  }
  for (std::size_t i = 0; i < std::min(value.size(), LOOKUPS_COMPARED); ++i)
    require(find_escape_by_calc_text(value.substr(i)) == walk_by_calc_text(value.substr(i)),
            "by text: the first entry of the table that begins there");
}

void check_expand(std::string_view value, std::size_t capacity) {
  std::string whole = "was here";
  const ExpandResult all = expand_escapes(value, whole, std::numeric_limits<std::size_t>::max());
  require(!all.cut, "without a limit nothing is cut");
  std::string part = "was here";
  const ExpandResult cut = expand_escapes(value, part, capacity);
  require(part.size() <= capacity, "expand_escapes writes at most its capacity");
  require(part == whole.substr(0, std::min(capacity, whole.size())),
          "the first capacity bytes of the whole expansion");
  require(cut.cut == (whole.size() > capacity), "cut exactly when the whole does not fit");
  require(cut.unknown == all.unknown && cut.unknown_name == all.unknown_name,
          "the same unknown name whatever the capacity");
}

void check_encode(std::string_view value, std::string_view line_start) {
  std::string line(line_start);
  encode_escapes(value, line);
  require(line.starts_with(line_start), "encoding appends to the line");
  std::string back;
  const ExpandResult r = expand_escapes(std::string_view(line).substr(line_start.size()), back,
                                        std::numeric_limits<std::size_t>::max());
  require(!r.unknown, "every escape written is known");
  require(back == value.substr(0, value.find('\0')),
          "expand_escapes(encode_escapes(t)) == t up to its first NUL");
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t control = data[0];
  const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_find_escape(value);
  check_expand(value, control & 0x3F);
  check_encode(value, LINE_STARTS[control >> 6]);
}

}  // namespace
}  // namespace motravex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motravex::fuzz::run(data, size);
  return 0;
}
