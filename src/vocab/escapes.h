// Lookups over the escape table, the grammar of escapes in text, and the two conversions of
// "\NAME=" / "\COMMENT=" values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace motravex {

// The index into escape_table of the entry whose name is exactly name, or -1.
int find_escape_by_name(std::string_view name);

// The index into escape_table of the longest entry whose calc_text begins text (first in table
// order), never reaching across a NUL byte or past text's end; -1 when none does.
int find_escape_by_calc_text(std::string_view text);

// One piece of escaped text: "\\" is a backslash, "\name\" names an escape, and a backslash
// with no closing backslash after it stands for itself. Every other byte is literal.
enum class EscapePieceKind { Literal, Backslash, Name };
struct EscapePiece {
  EscapePieceKind kind = EscapePieceKind::Literal;
  std::size_t length = 0;  // bytes of text it takes: a run of literal bytes, 2, or the name + 2
  std::string_view text;   // Literal: the run; Name: the name without its backslashes
};
// The piece that begins text[at]; at < text.size(). A literal run ends before the next
// backslash.
EscapePiece next_escape_piece(std::string_view text, std::size_t at);

struct ExpandResult {
  bool cut = false;          // the value needed more than capacity bytes; the rest was left out
  bool unknown = false;      // expansion stopped at a name that matches no entry
  std::string unknown_name;  // that name, without its backslashes
};

// Replaces destination with the calculator text of the escaped source, which ends at its end or
// at its first NUL. Stops at the first unknown name ("#" among them). Writes at most capacity
// bytes, the first bytes of the whole expansion; the scan still goes on to the end or to an
// unknown name, so that both can be reported.
ExpandResult expand_escapes(std::string_view source, std::string& destination,
                            std::size_t capacity);

// The same, and by_code tells, a flag per byte of destination, which bytes a code mark gave.
ExpandResult expand_escapes(std::string_view source, std::string& destination, std::size_t capacity,
                            std::vector<bool>& by_code);

// A code mark, "\$3F\" or "\$62 00\": bytes given by their codes, stored as they stand, for
// what no calculator text reads back as (a token without a text, a zero byte inside a name).
// The name is "$" and upper-case hexadecimal pairs with one blank between them.
inline constexpr char CODE_MARK = '$';
// Appends the bytes name gives and returns true, or returns false when name is no code mark.
bool code_mark_bytes(std::string_view name, std::string& bytes);
// Appends the code mark that gives bytes (one or more) to line.
void append_code_mark(std::string_view bytes, std::string& line);

// Appends source (at most its first NUL) in escaped form to line.
void encode_escapes(std::string_view source, std::string& line);

}  // namespace motravex
