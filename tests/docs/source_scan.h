// Finds, in the C++ sources, every piece of text that can reach the console, so a test can
// check that the man page explains each one.
//
// It follows text as the code builds it, within the limits of a light scan: string literals in
// the arguments of the console's out() and err() calls; locals those arguments name, through
// the statements that build them; constants, through their initialisers; functions called for
// a value, through their return statements; and parameters, to the callers of the function,
// so that helpers such as report(ws, file, what) count their callers' texts. It does not
// understand overloads, macros or templates; it is meant for this code base's plain style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace motravex::docs {

struct SourceFile {
  std::string path;  // shown in results
  std::string text;
};

struct PrintedText {
  std::string text;   // a string literal's bytes, escapes decoded
  std::string where;  // "path:line" of the literal
};

// Every string literal whose bytes can reach the console, once per literal.
std::vector<PrintedText> printed_texts(const std::vector<SourceFile>& sources);

// The pieces of a printed text a reader can look for: the text cut at line ends, other
// control bytes and printf conversions, each piece trimmed of blanks, runs of blanks made one,
// and only pieces holding a letter or digit kept. The console's CP437 symbols become the
// characters a UTF-8 terminal shows for them (0xFE, 0xF9, 0x10, 0x1D: U+25A0, U+2219,
// U+25BA, U+2194); other bytes of 0x7F and above cut the text as control bytes do.
std::vector<std::string> readable_pieces(std::string_view text);

}  // namespace motravex::docs
