// Text that holds the Unicode look-alikes of calculator characters, as pasted from a page, a
// forum or a mail, read as the calculator text it shows; and the way back, for display.
#pragma once

#include <string>
#include <string_view>

namespace motravex {

// text with each look-alike (UTF-8) replaced by its calculator character. Every other byte
// stays as it is, raw calculator characters and malformed UTF-8 among them. Returns text
// itself when it holds no byte above 0x7F; otherwise builds the result in storage.
std::string_view with_calc_chars(std::string_view text, std::string& storage);

// A document (".AS7"/".UUE" bytes) as a reader would like to see it: in the program lines and
// the "\NAME=" value of each block, every escape and raw calculator character shown as its
// look-alike. Lines outside blocks, markers, "\FILE=" and "\COMMENT=" lines (a comment keeps
// the bytes it was written with), "\\", "\#\" and unknown escapes stay as written. Converting the
// result gives the images of the document.
std::string readable_document(std::string_view document);

// The way back, for text edited in its readable form: the same lines with every look-alike and
// raw calculator character written as escapes (the longest that fits), as a text image stores
// them. Converting the result gives the images of the document.
std::string escaped_document(std::string_view document);

}  // namespace motravex
