/*
 * Pins the exact wording of diagnostics by comparing rendered records with literal strings. One
 * test covers the sentence alone, the other the whole line with its prefix. Each builds its
 * records through a small helper, sets the fields its kinds use, and runs a table of record and
 * expected text through one loop.
 */
#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace motravex {
namespace {

// The two token bytes are fixed at 5C 0A and length alone decides how many are shown, so a case
// with length 1 also proves that the second byte stays out of the text.
DiagnosticRecord token(DiagnosticCode kind, std::size_t offset, std::size_t length,
                       std::string subject) {
  DiagnosticRecord d;
  d.kind = kind;
  d.file = "GAME.47P";
  d.offset = offset;
  d.token = {0x5C, 0x0A};
  d.token_length = length;
  d.subject = std::move(subject);
  return d;
}

// Offset 0 is among the cases because it must still be printed as "byte 0". The breakers record
// has no file name, since the sentence alone does not use one.
TEST(RenderDiagnostic, WordsEachKindByItsFormat) {
  DiagnosticRecord breakers;
  breakers.kind = DiagnosticCode::LineBreakersLeftOut;
  breakers.count = 3;
  breakers.subject = "the comment";
  const struct {
    DiagnosticRecord d;
    std::string text;
  } cases[] = {
      {token(DiagnosticCode::TokenCutOff, 140, 1, "program"),
       "byte 140: token 5C is cut off by the end of the program; kept by its code"},
      {token(DiagnosticCode::TokenCutOff, 67, 1, "name"),
       "byte 67: token 5C is cut off by the end of the name; kept by its code"},
      {token(DiagnosticCode::TokenOutsideTable, 0, 2, "program"),
       "byte 0: token 5C 0A is outside its table; kept by its code"},
      {breakers,
       "the comment holds 3 line feed or end-of-file byte(s), which a text line cannot carry; "
       "they are left out of the text image"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_diagnostic(c.d), c.text);
}

DiagnosticRecord record(DiagnosticCode kind, std::int64_t line) {
  DiagnosticRecord d;
  d.kind = kind;
  d.file = "DOC.UUE";
  d.line = line;
  return d;
}

// The whole line of a record: the kinds that share a sentence differ by their reason, and an
// escape not found has its own console text, its line number in four columns at least.
TEST(RenderDiagnosticLine, WordsTheReasonsAndTheEscapeNotFoundText) {
  DiagnosticRecord unreadable = record(DiagnosticCode::TargetUnreadable, 3);
  unreadable.subject = "OUT.47P";
  unreadable.value = "Permission denied";
  unreadable.detail = "DOC.47P";
  // Copied after the fields are set, so it still carries "Permission denied"; the expected line
  // lacks it because this kind's reason has no {value}.
  DiagnosticRecord parent = unreadable;
  parent.kind = DiagnosticCode::TargetParent;
  DiagnosticRecord escape = record(DiagnosticCode::EscapeNotFound, 12);
  escape.subject = "foo";
  DiagnosticRecord repeated = record(DiagnosticCode::Utf8CharacterRepeated, 2);
  // The UTF-8 bytes of U+03C0. The renderer does not decode them, so code_point is set separately
  // and has to agree.
  repeated.subject = "\xCF\x80";
  repeated.code_point = 0x3C0;
  repeated.detail = "CF as \\r\\, 80 left out";
  repeated.count = 3;
  DiagnosticRecord none = record(DiagnosticCode::NoBlock, 0);
  const struct {
    DiagnosticRecord d;
    std::string line;
  } cases[] = {
      {unreadable,
       "MOTRAVEX : DOC.UUE: line 3: \\FILE=OUT.47P is not followed (it cannot be read to tell "
       "what it holds: Permission denied); the image is written as DOC.47P"},
      {parent,
       "MOTRAVEX : DOC.UUE: line 3: \\FILE=OUT.47P is not followed (a name with a \"..\" "
       "component); the image is written as DOC.47P"},
      {escape,
       "MOTRAVEX \xF9 File \x10"
       "DOC.UUE : Line \x10 12   : Unknown! 'foo'"},
      {repeated,
       "MOTRAVEX : DOC.UUE: line 2: the UTF-8 character \"\xCF\x80\" (U+03C0) is not read as "
       "itself: its bytes became: CF as \\r\\, 80 left out; 3 times in the block, first here"},
      {none,
       "MOTRAVEX : DOC.UUE: no line begins with \\START47\\, so the document holds no program "
       "block; nothing is written"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every wording that differs.
  for (const auto& c : cases) EXPECT_EQ(render_diagnostic_line(c.d), c.line);
}

}  // namespace
}  // namespace motravex
