#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "platform/console.h"

namespace motravex {
namespace {

Diagnostic token(DiagnosticKind kind, std::size_t offset, std::size_t length, std::string subject) {
  Diagnostic d;
  d.kind = kind;
  d.file = "GAME.47P";
  d.offset = offset;
  d.token = {0x5C, 0x0A};
  d.token_length = length;
  d.subject = std::move(subject);
  return d;
}

TEST(RenderDiagnostic, WordsEachKindByItsFormat) {
  Diagnostic breakers;
  breakers.kind = DiagnosticKind::LineBreakersLeftOut;
  breakers.count = 3;
  breakers.subject = "the comment";
  const struct {
    Diagnostic d;
    std::string text;
  } cases[] = {
      {token(DiagnosticKind::TokenCutOff, 140, 1, "program"),
       "byte 140: token 5C is cut off by the end of the program; left out"},
      {token(DiagnosticKind::TokenCutOff, 67, 1, "name"),
       "byte 67: token 5C is cut off by the end of the name; left out"},
      {token(DiagnosticKind::TokenOutsideTable, 0, 2, "program"),
       "byte 0: token 5C 0A is outside its table; left out"},
      {breakers,
       "the comment holds 3 line feed or end-of-file byte(s), which a text line cannot carry; "
       "they are left out of the text image"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_diagnostic(c.d), c.text);
}

TEST(ConsoleDiagnostics, ReportsInTheUtilitysVoiceWithTheLineWhereThereIsOne) {
  platform::MemoryConsole console;
  Workspace ws;
  ws.console = &console;
  ConsoleDiagnostics sink(ws);
  Diagnostic d = token(DiagnosticKind::TokenOutsideTable, 9, 2, "program");
  sink.report(d);
  d.line = 12;
  sink.report(d);
  EXPECT_EQ(console.stderr_bytes,
            "MOTRAVEX : GAME.47P: byte 9: token 5C 0A is outside its table; left out\n"
            "MOTRAVEX : GAME.47P: line 12: byte 9: token 5C 0A is outside its table; left out\n");
  EXPECT_EQ(console.stdout_bytes, "");
}

}  // namespace
}  // namespace motravex
