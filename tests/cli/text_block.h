// The program blocks that the end-to-end tests put in text documents.
#pragma once

#include <string>
#include <vector>

namespace motravex::cli_test {

// "\START47\", the lines, "\STOP47\", each ending in CR LF as the utility writes them. Header
// lines ("\FILE=...", "\NAME=...") are lines like any other; a line may hold line ends of its
// own, for a test of how they are read.
inline std::string text_block(const std::vector<std::string>& lines) {
  std::string block = "\\START47\\\r\n";
  for (const std::string& line : lines) block.append(line).append("\r\n");
  return block.append("\\STOP47\\\r\n");
}

}  // namespace motravex::cli_test
