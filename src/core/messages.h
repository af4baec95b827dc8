// Every text the utility prints, and the progress spinner.
//
// The texts are bytes for a DOS console with code page 437 (0xFE a small square, 0xF9 a centred
// dot, 0x10 a right-pointing triangle, 0x1D a left-right arrow) and their lines end in line
// feed, carriage return: stored files and scripts compare them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "core/workspace.h"

namespace motravex {

inline constexpr std::string_view MAKER_NOTICE = "(C) 2026 The MOTRAVEX developers";
inline constexpr std::string_view EOL = "\n\r";

inline constexpr std::string_view MSG_BANNER_START =
    "\xFE KV-47 47P\x1D"
    "AS7 Conversion Utility v1.05 \xFE\n\r\xFE ";
inline constexpr std::string_view MSG_BANNER_END = " \xFE";
inline constexpr std::string_view MSG_HELP_FIRST = "MOTRAVEX \xF9 ";
inline constexpr std::string_view MSG_HELP_LINES[] = {
    "Usage: motravex [-?] [filename][*][.47p]|[.as7][.uue]\n\n\r",
    "  [/?] Display this help screen.\n\r",
    "  [.47p] file(s) contain KV-47 program load image.\n\r",
    "  [.as7] file(s) contain KV-47 program text image(s).\n\r",
    "  [.uue] file(s) contain KV-47 Program/File Documents.\n\r",
    "  'MOTRAVEX' can accept wildcards in DOS filenames.\n\r",
};
// After the seven lines, for "--help" only: "-?" keeps the help text as it always was.
inline constexpr std::string_view MSG_LONG_OPTION_LINES[] = {
    "\n\r",
    "  Long options, before the first file:\n\r",
    "  --quiet          Print only problems, on standard error.\n\r",
    "  --stdout         Write each conversion to standard output, not to a file.\n\r",
    "  --from=KIND      Read the file argument '-' from standard input as 47p, as7 or uue.\n\r",
    "  --list           List what each file holds, one record a line; write nothing.\n\r",
    "  --check          Check that each file converts cleanly; write nothing.\n\r",
    "  --output-dir=DIR Write the outputs into DIR instead of beside the inputs.\n\r",
    "  --help, --version\n\r",
};
inline constexpr std::string_view MSG_ILLEGAL_OPTION = "MOTRAVEX : Illegal option: ";
inline constexpr std::string_view MSG_FILE_MISSING = "MOTRAVEX : File doesn't exist:";
inline constexpr std::string_view MSG_CANNOT_OPEN = "MOTRAVEX : Cannot open source file: ";
inline constexpr std::string_view MSG_CONVERTING = "MOTRAVEX \xF9 Converting \x10 ";
inline constexpr std::string_view MSG_INVALID_START = "MOTRAVEX \xF9 File \x10 ";
inline constexpr std::string_view MSG_INVALID_END = " \xF9 Invalid 47P Program Image!\n\r";
inline constexpr std::string_view MSG_ESCAPE_START = "MOTRAVEX \xF9 File \x10";
inline constexpr std::string_view MSG_ESCAPE_LINE = " : Line \x10 ";
inline constexpr std::string_view MSG_FINISHED = "MOTRAVEX \xF9 Execution Finished!\n\r";

inline constexpr std::string_view SPIN_FRAMES[8] = {"|\r", "/\r", "-\r", "\\\r",
                                                    "|\r", "/\r", "-\r", "\\\r"};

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
// The Escape not found message for ws.cur_file_name; line is counted from 1, printed
// left-aligned in at least four columns, never wrapped.
void print_escape_not_found(Workspace& ws, std::int64_t line, std::string_view escape_name);

// With ws.quiet, the banner, the Converting and Finished lines and the spinner are left out.

// Draws the next spinner frame on standard error on every ninth call; the count and the frame
// carry over from one file to the next.
void spin(Workspace& ws);
// The same as that many calls of spin(), with their frames in one write: for the steps of a
// conversion that copies text in runs.
void spin_steps(Workspace& ws, std::size_t steps);

// A diagnostic beyond the fixed texts, on standard error:
// "MOTRAVEX : <file>: <what>\n", or with a line, "MOTRAVEX : <file>: line <n>: <what>\n".
void report(Workspace& ws, std::string_view file, std::string_view what);
void report_line(Workspace& ws, std::string_view file, std::int64_t line, std::string_view what);

// The console's side of the conversion layers: records are reported in the voice above, and
// steps drawn as the spinner, both through ws's console.
struct ConsoleDiagnostics final : DiagnosticSink {
  explicit ConsoleDiagnostics(Workspace& workspace) : ws(workspace) {}
  void report(const Diagnostic& d) override;
  Workspace& ws;
};

struct SpinnerProgress final : Progress {
  explicit SpinnerProgress(Workspace& workspace) : ws(workspace) {}
  void steps(std::size_t n) override { spin_steps(ws, n); }
  Workspace& ws;
};

}  // namespace motravex
