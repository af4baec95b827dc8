#include "text/unicode_text.h"

#include <algorithm>

#include "text/markers.h"
#include "vocab/escapes.h"
#include "vocab/tables.h"
#include "vocab/unicode_chars.h"

namespace motravex {

namespace {

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

enum class Form { Readable, Escaped };

// Calculator text in the form asked for. No calc_text holds a backslash, so escapes written
// here never run into the ones around them.
void put_calc(std::string& out, std::string_view calc_text, Form form) {
  if (form == Form::Escaped) {
    encode_escapes(calc_text, out);
    return;
  }
  for (const char c : calc_text) {
    const std::string_view look = unicode_of(static_cast<unsigned char>(c));
    if (look.empty())
      out += c;
    else
      out += look;
  }
}

// A program line read the way the document conversion reads it: an unknown name is skipped
// whole, so the backslash that closes it never opens another escape.
void program_line(std::string& out, std::string_view line, Form form) {
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t backslash = std::min(line.find('\\', i), line.size());
    put_calc(out, line.substr(i, backslash - i), form);
    i = backslash;
    if (i == line.size()) break;
    if (i + 1 < line.size() && line[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    const std::size_t close = line.find('\\', i + 1);
    if (close == std::string_view::npos) {
      out += '\\';
      ++i;
      continue;
    }
    const int entry = find_escape_by_name(line.substr(i + 1, close - i - 1));
    if (entry < 0)
      out += line.substr(i, close + 1 - i);
    else
      put_calc(out, escape_table[static_cast<std::size_t>(entry)].calc_text, form);
    i = close + 1;
  }
}

// A "\NAME=" value: its expansion stops at an unknown name, so from there on
// it is left as written.
void header_value(std::string& out, std::string_view value, Form form) {
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t backslash = std::min(value.find('\\', i), value.size());
    put_calc(out, value.substr(i, backslash - i), form);
    i = backslash;
    if (i == value.size()) break;
    if (i + 1 < value.size() && value[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    const std::size_t close = value.find('\\', i + 1);
    const int entry = close == std::string_view::npos
                          ? -1
                          : find_escape_by_name(value.substr(i + 1, close - i - 1));
    if (entry < 0) {  // the conversion drops the rest: shown, but never re-spelled
      if (form == Form::Readable)
        put_calc(out, value.substr(i), form);
      else
        out += value.substr(i);
      return;
    }
    put_calc(out, escape_table[static_cast<std::size_t>(entry)].calc_text, form);
    i = close + 1;
  }
}

// The line as the line reader hands it on: carriage returns dropped, tabs as spaces.
std::string as_read(std::string_view raw) {
  std::string line;
  for (const char c : raw)
    if (c != '\r') line += c == '\t' ? ' ' : c;
  return line;
}

}  // namespace

std::string_view with_calc_chars(std::string_view text, std::string& storage) {
  if (all_ascii(text)) return text;
  storage.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    // A look-alike begins with a byte above 0x7F, or with the x or y of a mean.
    const char c = text[i];
    const UnicodeChar* found = static_cast<unsigned char>(c) >= 0x80 || c == 'x' || c == 'y'
                                   ? unicode_at(text.substr(i))
                                   : nullptr;
    if (found == nullptr) {
      storage += c;
      ++i;
    } else {
      storage += static_cast<char>(found->calc);
      i += found->utf8.size();
    }
  }
  return storage;
}

namespace {

std::string convert_document(std::string_view document, Form form) {
  std::string out;
  out.reserve(document.size() + document.size() / 4);
  bool inside = false;
  std::size_t at = 0;
  while (at < document.size()) {
    const std::size_t end =
        std::min(document.find_first_of(std::string_view("\n\0\x1A", 3), at), document.size());
    const std::string_view raw = document.substr(at, end - at);
    std::string storage;
    const std::string line = as_read(raw);
    const std::string_view text = with_calc_chars(line, storage);
    const bool starts = !inside && text.starts_with(TEXT_START_MARKER);
    const bool stops = inside && text.starts_with(TEXT_STOP_MARKER);
    if (!inside || starts || stops || text.starts_with(TEXT_START_MARKER) ||
        text.starts_with(TEXT_FILE_PREFIX) || text.starts_with(TEXT_COMMENT_PREFIX)) {
      out += raw;
    } else if (text.starts_with(TEXT_NAME_PREFIX)) {
      out += TEXT_NAME_PREFIX;
      header_value(out, text.substr(TEXT_NAME_PREFIX.size()), form);
    } else {
      program_line(out, text, form);
    }
    if (starts) inside = true;
    if (stops) inside = false;
    if (!raw.empty() && raw.back() == '\r' && !out.ends_with('\r')) out += '\r';
    if (end == document.size()) break;
    if (document[end] == '\x1A') {
      out += document.substr(end);
      break;
    }
    out += document[end];
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string readable_document(std::string_view document) {
  return convert_document(document, Form::Readable);
}

std::string escaped_document(std::string_view document) {
  return convert_document(document, Form::Escaped);
}

}  // namespace motravex
