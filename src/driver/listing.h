// "--list": what each input holds, as records a script can read.
//
// One record a line, ended by a line feed; fields separated by tabs. In a field, a backslash,
// a tab, a line feed, a carriage return and every other control byte are written as "\\",
// "\t", "\n", "\r" and "\xHH", so a record always stays on one line. The records:
//   image  <file> valid   <image bytes> <program bytes> <name> <comment>
//   image  <file> invalid <image bytes> <why>
//   block  <file> <line>  <name> <file it writes, or empty> <image bytes> <program bytes>
//   problem <file> <line, or 0> <what>
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/streams.h"
#include "driver/workspace.h"

namespace motravex {

// value with the bytes that could break a record escaped.
std::string escape_field(std::string_view value);

// Writes the records of one image to standard output; returns EXIT_CODE_OK, or
// EXIT_CODE_NO_MEMORY when memory ran out.
int list_image(Workspace& ws, const InputBytes& input);

// A document's record of one block, and the records of its problems (after all its blocks).
void put_block(Workspace& ws, const std::string& file, const Block& block);
void put_problems(Workspace& ws, const std::string& file, const std::vector<Message>& list);

}  // namespace motravex
