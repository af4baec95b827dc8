#include "driver/messages.h"

#include <iterator>
#include <string>

#include "platform/console.h"

namespace motravex {

void print(Workspace& ws, std::string_view text) { ws.console->out(text); }

void print_banner(Workspace& ws) {
  if (ws.quiet) return;
  std::string banner(MSG_BANNER_START);
  banner += MAKER_NOTICE;
  banner += MSG_BANNER_END;
  print(ws, banner);
  print(ws, EOL);
}

void print_help(Workspace& ws) {
  std::string first(MSG_HELP_FIRST);
  first += MAKER_NOTICE;
  first += EOL;
  print(ws, first);
  for (std::string_view line : MSG_HELP_LINES) print(ws, line);
}

void print_illegal_option(Workspace& ws, char option) {
  print(ws, MSG_ILLEGAL_OPTION);
  ws.console->out_direct(option);
  print(ws, EOL);
}

namespace {
void print_named(Workspace& ws, std::string_view start, std::string_view name,
                 std::string_view end) {
  print(ws, start);
  ws.console->out_supplied(name);
  print(ws, end);
}
}  // namespace

void print_file_missing(Workspace& ws, std::string_view name) {
  print_named(ws, MSG_FILE_MISSING, name, EOL);
}
void print_cannot_open(Workspace& ws, std::string_view name) {
  print_named(ws, MSG_CANNOT_OPEN, name, EOL);
}
void print_converting(Workspace& ws, std::string_view name) {
  if (ws.quiet) return;
  print_named(ws, MSG_CONVERTING, name, EOL);
}
void print_invalid_image(Workspace& ws, std::string_view name) {
  print_named(ws, MSG_INVALID_START, name, MSG_INVALID_END);
}
void print_finished(Workspace& ws) {
  if (!ws.quiet) print(ws, MSG_FINISHED);
}

void print_long_options(Workspace& ws) {
  for (std::string_view line : MSG_LONG_OPTION_LINES) print(ws, line);
}

void print_escape_not_found(Workspace& ws, std::string_view file, std::int64_t line,
                            std::string_view escape_name) {
  print_named(ws, MSG_ESCAPE_START, file, MSG_ESCAPE_LINE);
  // "%-4d : Unknown! '%s'" with a 64-bit line number, so a long document never wraps it.
  std::string tail = std::to_string(line);
  if (tail.size() < 4) tail.append(4 - tail.size(), ' ');
  tail += " : Unknown! '";
  print(ws, tail);
  ws.console->out_supplied(escape_name);
  print(ws, "'");
  print(ws, EOL);
}

void spin(Workspace& ws) {
  if (ws.quiet || ws.no_spinner || ws.console->keep_steps(1)) return;
  if (++ws.spin_count <= 8) return;
  ws.spin_count = 0;
  ws.console->err(SPIN_FRAMES[ws.spin_index]);
  ws.spin_index = static_cast<std::int16_t>((ws.spin_index + 1) & 7);
}

void spin_steps(Workspace& ws, std::size_t steps) {
  if (ws.quiet || ws.no_spinner || ws.console->keep_steps(steps)) return;
  constexpr std::size_t PERIOD = 9;  // spin() draws on every ninth call
  const std::size_t to_first = PERIOD - static_cast<std::size_t>(ws.spin_count);
  if (steps < to_first) {
    ws.spin_count = static_cast<std::int16_t>(ws.spin_count + steps);
    return;
  }
  const std::size_t after_first = steps - to_first;
  const std::size_t frames = 1 + after_first / PERIOD;
  ws.spin_count = static_cast<std::int16_t>(after_first % PERIOD);
  const auto first = static_cast<std::size_t>(ws.spin_index);
  ws.console->err_frames(SPIN_FRAMES, first, frames);
  ws.spin_index = static_cast<std::int16_t>((first + frames) % std::size(SPIN_FRAMES));
}

void report(Workspace& ws, std::string_view file, std::string_view what) {
  // The diagnostics' own words hold no control character: the whole of what may be escaped on
  // a terminal, with the values it quotes.
  ws.console->err("MOTRAVEX : ");
  ws.console->err_supplied(file);
  ws.console->err(": ");
  ws.console->err_supplied(what);
  ws.console->err("\n");
}

void report_line(Workspace& ws, std::string_view file, std::int64_t line, std::string_view what) {
  std::string with_line = "line " + std::to_string(line) + ": ";
  with_line += what;
  report(ws, file, with_line);
}

void ConsoleDiagnostics::report(const DiagnosticRecord& d) {
  if (d.kind == DiagnosticCode::EscapeNotFound)
    print_escape_not_found(ws, d.file, d.line, d.subject);
  else if (d.line > 0)
    report_line(ws, d.file, d.line, render_diagnostic(d));
  else
    motravex::report(ws, d.file, render_diagnostic(d));
}

}  // namespace motravex
