// Every text the utility prints, and the progress spinner.
//
// The texts are bytes for a DOS console with code page 437 (0xFE a small square, 0xF9 a centred
// dot, 0x10 a right-pointing triangle, 0x1D a left-right arrow) and their lines end in line
// feed, carriage return: stored files and scripts compare them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/console_texts.h"
#include "core/diagnostics.h"
#include "core/progress.h"
#include "driver/workspace.h"

namespace motravex {

// Writes text to standard output verbatim.
void print(Workspace& ws, std::string_view text);

// The banner, then its line end as a print of its own.
void print_banner(Workspace& ws);
// The seven lines of the help text.
void print_help(Workspace& ws);
// The lines that "--help" adds after them.
void print_long_options(Workspace& ws);
// "MOTRAVEX : Illegal option: ", the character past the stream's buffer, the line end.
void print_illegal_option(Workspace& ws, char option);
// One of the messages made of a start, a file name and an end.
void print_file_missing(Workspace& ws, std::string_view name);
void print_cannot_open(Workspace& ws, std::string_view name);
void print_converting(Workspace& ws, std::string_view name);
void print_invalid_image(Workspace& ws, std::string_view name);
void print_finished(Workspace& ws);
// The Escape not found message for file; line is counted from 1, printed left-aligned in at
// least four columns, never wrapped.
void print_escape_not_found(Workspace& ws, std::string_view file, std::int64_t line,
                            std::string_view escape_name);

// With ws.quiet, the banner, the Converting and Finished lines and the spinner are left out.

// Draws the next spinner frame on standard error on every ninth call; the count and the frame
// carry over from one file to the next. With ws.no_spinner nothing is drawn or counted.
void spin(Workspace& ws);
// The same as that many calls of spin(), with their frames drawn together: for the steps of a
// conversion that copies text in runs, and of blocks drawn in their turn.
void spin_steps(Workspace& ws, std::size_t steps);

// A diagnostic beyond the fixed texts, on standard error:
// "MOTRAVEX : <file>: <what>\n", or with a line, "MOTRAVEX : <file>: line <n>: <what>\n".
void report(Workspace& ws, std::string_view file, std::string_view what);
void report_line(Workspace& ws, std::string_view file, std::int64_t line, std::string_view what);

// The console's side of the conversion layers: records are reported in the voice above (an
// escape not found on standard output, with its own text), and steps drawn as the spinner,
// both through ws's console.
struct ConsoleDiagnostics final : DiagnosticSink {
  explicit ConsoleDiagnostics(Workspace& workspace) : ws(workspace) {}
  void report(const DiagnosticRecord& d) override;
  Workspace& ws;
};

struct SpinnerProgress final : Progress {
  explicit SpinnerProgress(Workspace& workspace) : ws(workspace) {}
  void steps(std::size_t n) override { spin_steps(ws, n); }
  Workspace& ws;
};

}  // namespace motravex
