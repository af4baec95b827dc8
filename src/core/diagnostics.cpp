#include "core/diagnostics.h"

#include <cstdio>

namespace motravex {

namespace {

struct Format {
  DiagnosticKind kind;
  // {offset}, {token}, {subject} and {count} stand for the record's fields.
  std::string_view text;
};

constexpr Format FORMATS[] = {
    {DiagnosticKind::TokenCutOff,
     "byte {offset}: token {token} is cut off by the end of the {subject}; left out"},
    {DiagnosticKind::TokenOutsideTable,
     "byte {offset}: token {token} is outside its table; left out"},
    {DiagnosticKind::LineBreakersLeftOut,
     "{subject} holds {count} line feed or end-of-file byte(s), which a text line cannot carry; "
     "they are left out of the text image"},
};

std::string token_hex(const Diagnostic& d) {
  char buf[8];
  if (d.token_length == 2)
    std::snprintf(buf, sizeof buf, "%02X %02X", d.token[0], d.token[1]);
  else
    std::snprintf(buf, sizeof buf, "%02X", d.token[0]);
  return buf;
}

std::string field(const Diagnostic& d, std::string_view name) {
  if (name == "offset") return std::to_string(d.offset);
  if (name == "count") return std::to_string(d.count);
  if (name == "token") return token_hex(d);
  return d.subject;
}

}  // namespace

std::string render_diagnostic(const Diagnostic& d) {
  std::string_view format;
  for (const Format& f : FORMATS)
    if (f.kind == d.kind) format = f.text;
  std::string text;
  while (!format.empty()) {
    const std::size_t open = format.find('{');
    text += format.substr(0, open);
    if (open == std::string_view::npos) break;
    const std::size_t close = format.find('}', open);
    text += field(d, format.substr(open + 1, close - open - 1));
    format.remove_prefix(close + 1);
  }
  return text;
}

}  // namespace motravex
