// Longest-match search of the match table: the tokenizer's inner step.
#pragma once

#include <string_view>

namespace motravex {

// The index into match_table of the longest entry whose text begins rest (at most 13 bytes, never
// across a NUL byte or past rest's end), or -1 when no entry does. Gives exactly the entry the
// length-by-length walk of the table finds, through an index built from the table.
int longest_match(std::string_view rest);

// The same result by the plain walk of the table: every group from 13 bytes down to 1, whole
// string comparisons. The reference that the fast search is checked against.
int longest_match_linear(std::string_view rest);

}  // namespace motravex
