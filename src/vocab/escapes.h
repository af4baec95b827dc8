// Lookups over the escape table, and the two conversions of "\NAME=" / "\COMMENT=" values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/workspace.h"

namespace motravex {

// The index into escape_table of the escape that fits, or -1. Mode ws.escape_by_calc:
// 0: text is a whole name, compared exactly. Otherwise: text is the calculator text that may
// be examined; the result is the longest entry whose calc_text begins it (first in table
// order), never reaching across a NUL byte or past text's end.
int find_escape(const Workspace& ws, std::string_view text);

struct ExpandResult {
  bool cut = false;          // the value needed more than capacity bytes; the rest was left out
  bool unknown = false;      // expansion stopped at a name that matches no entry
  std::string unknown_name;  // that name, without its backslashes
};

// Replaces destination with the calculator text of the escaped source, which ends at its end or
// at its first NUL: "\\" is a backslash, "\name\" the entry's text; a backslash with no closing
// backslash is a literal backslash. Stops at the first unknown name ("#" among them). Writes at
// most capacity bytes, the first bytes of the whole expansion; the scan still goes on to the end
// or to an unknown name, so that both can be reported. Name lookup by name, always.
ExpandResult expand_escapes(std::string_view source, std::string& destination,
                            std::size_t capacity);

// Appends source (at most its first NUL) in escaped form to ws.line_buf and keeps ws.column
// equal to its length. Looks escapes up by calculator text, whatever ws.escape_by_calc says.
void encode_escapes(Workspace& ws, std::string_view source);

}  // namespace motravex
