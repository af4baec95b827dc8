#include "driver/messages.h"

#include <gtest/gtest.h>

#include "platform/console.h"

namespace motravex {
namespace {

struct SpinRun {
  std::string frames;
  std::int16_t count;
  std::int16_t index;
};

SpinRun after(std::int16_t count, std::int16_t index, std::size_t steps, bool batched) {
  platform::MemoryConsole console;
  Workspace ws;
  ws.console = &console;
  ws.spin_count = count;
  ws.spin_index = index;
  if (batched) {
    spin_steps(ws, steps);
  } else {
    for (std::size_t i = 0; i < steps; ++i) spin(ws);
  }
  return {console.stderr_bytes, ws.spin_count, ws.spin_index};
}

TEST(SpinSteps, DrawsWhatAsManyCallsOfSpinDraw) {
  // From every count and frame the spinner can be at, across runs that end just before, at
  // and just after a frame, and across several frames.
  for (std::int16_t count = 0; count <= 8; ++count) {
    for (std::int16_t index = 0; index < 8; ++index) {
      for (const std::size_t steps : {0, 1, 7, 8, 9, 10, 17, 18, 19, 71, 1000}) {
        SCOPED_TRACE(::testing::Message() << count << " " << index << " " << steps);
        const SpinRun one_by_one = after(count, index, steps, false);
        const SpinRun batched = after(count, index, steps, true);
        EXPECT_EQ(batched.frames, one_by_one.frames);
        EXPECT_EQ(batched.count, one_by_one.count);
        EXPECT_EQ(batched.index, one_by_one.index);
      }
    }
  }
}

TEST(ConsoleDiagnostics, ReportsInTheUtilitysVoiceWithTheLineWhereThereIsOne) {
  platform::MemoryConsole console;
  Workspace ws;
  ws.console = &console;
  ConsoleDiagnostics sink(ws);
  DiagnosticRecord d;
  d.kind = DiagnosticCode::TokenOutsideTable;
  d.file = "GAME.47P";
  d.offset = 9;
  d.token = {0x5C, 0x0A};
  d.token_length = 2;
  d.subject = "program";
  sink.report(d);
  d.line = 12;
  sink.report(d);
  EXPECT_EQ(
      console.stderr_bytes,
      "MOTRAVEX : GAME.47P: byte 9: token 5C 0A is outside its table; kept by its code\n"
      "MOTRAVEX : GAME.47P: line 12: byte 9: token 5C 0A is outside its table; kept by its code\n");
  EXPECT_EQ(console.stdout_bytes, "");
}

}  // namespace
}  // namespace motravex
