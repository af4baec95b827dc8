// What a conversion has to say beyond its result, as records: the conversion layers describe,
// and the command line words every record in one place (render_diagnostic).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace motravex {

enum class DiagnosticKind {
  TokenCutOff,          // a two-byte token's first byte ends its range; subject: the range
  TokenOutsideTable,    // a two-byte token whose second byte has no entry
  LineBreakersLeftOut,  // count bytes 0x0A or 0x1A dropped from subject, a header value
};

struct Diagnostic {
  DiagnosticKind kind = DiagnosticKind::TokenCutOff;
  std::string file;                     // the input the record is about
  std::int64_t line = 0;                // counted from 1; 0 when the record has no line
  std::size_t offset = 0;               // byte offset in the file, where the kind has one
  std::size_t count = 0;                // how many, where the kind counts
  std::string subject;                  // what the record is about, in words
  std::array<std::uint8_t, 2> token{};  // the token's bytes, token_length of them
  std::size_t token_length = 0;
};

struct DiagnosticSink {
  virtual void report(const Diagnostic& d) = 0;

 protected:
  ~DiagnosticSink() = default;
};

// The text of a record after "MOTRAVEX : <file>: [line <n>: ]", by the format of its kind.
std::string render_diagnostic(const Diagnostic& d);

}  // namespace motravex
