/*
 * Turns a DiagnosticRecord into English by filling in a sentence template. FORMATS holds one row
 * per kind, and the kind's number is the row's index, which the static_asserts check at compile
 * time. render copies a template and asks field for each {name}; field may call render again for
 * the {reason} that several kinds plug into one shared sentence. render_diagnostic gives the
 * sentence alone, and render_diagnostic_line puts program, file and line before it. Nothing here
 * changes after compilation, so the functions share only constant data.
 */
#include "core/diagnostics.h"

#include <cstdio>

#include "core/console_texts.h"

namespace motravex {

namespace {

// A "\FILE=" value refused: one sentence, its reason told by the kind.
constexpr std::string_view TARGET_REFUSED =
    "\\FILE={subject} is not followed ({reason}); the image is written as {detail}";

// The one voice of every record: the command line and the library word them from here.
constexpr DiagnosticFormat FORMATS[] = {
    {DiagnosticCode::TokenCutOff,
     "byte {offset}: token {token} is cut off by the end of the {subject}; kept by its code"},
    {DiagnosticCode::TokenOutsideTable,
     "byte {offset}: token {token} is outside its table; kept by its code"},
    {DiagnosticCode::LineBreakersLeftOut,
     "{subject} holds {count} line feed or end-of-file byte(s), which a text line cannot carry; "
     "they are left out of the text image"},
    {DiagnosticCode::ReadFailed, "cannot be read: {detail}"},
    {DiagnosticCode::ReadFailedInBlock,
     "cannot be read: {detail}; the block being read is left out"},
    {DiagnosticCode::NoBlock,
     "no line begins with \\START47\\, so the document holds no program block; nothing is "
     "written"},
    {DiagnosticCode::NearMarker,
     "this line would be a {subject} line but for the blanks or quote marks before it; it is "
     "not read as one"},
    {DiagnosticCode::UnknownEscapeInValue,
     "unknown escape '\\{detail}\\' in the {subject}; the rest of it is left out"},
    {DiagnosticCode::ValueCut,
     "the {subject} is longer than the {limit} bytes an image holds and is cut to fit"},
    {DiagnosticCode::NameCharacter,
     "character {count} of the name, {subject}, is not one a program name can hold (A to Z and "
     "\\@\\ (theta), then digits too); the name is stored as given"},
    {DiagnosticCode::TargetTooLong,
     "the \\FILE= value is longer than {limit} bytes and is not followed; the image is written "
     "as {detail}"},
    {DiagnosticCode::TargetAbsolute, TARGET_REFUSED, "an absolute name"},
    {DiagnosticCode::TargetDrive, TARGET_REFUSED, "a name with a drive"},
    {DiagnosticCode::TargetParent, TARGET_REFUSED, "a name with a \"..\" component"},
    {DiagnosticCode::TargetBackslash, TARGET_REFUSED, "a name with \\ as a separator"},
    {DiagnosticCode::TargetStream, TARGET_REFUSED, "a name with a \":\" (a stream on Windows)"},
    {DiagnosticCode::TargetDevice, TARGET_REFUSED, "a name of a Windows device"},
    {DiagnosticCode::TargetTrailing, TARGET_REFUSED, "a name ending in a dot or a blank"},
    {DiagnosticCode::TargetThroughLink, TARGET_REFUSED,
     "a name that leads through a symbolic link"},
    {DiagnosticCode::TargetIsInput, TARGET_REFUSED, "it names the input document"},
    {DiagnosticCode::TargetIsLog, TARGET_REFUSED,
     "it names the file this run's messages are written to"},
    {DiagnosticCode::TargetUnreadable, TARGET_REFUSED,
     "it cannot be read to tell what it holds: {value}"},
    {DiagnosticCode::TargetNotImage, TARGET_REFUSED, "it names a file that is not a program image"},
    {DiagnosticCode::TargetIsLink, TARGET_REFUSED, "a name that is a symbolic link"},
    {DiagnosticCode::TargetIsFolder, TARGET_REFUSED, "it names a folder"},
    {DiagnosticCode::TargetNotRegular, TARGET_REFUSED,
     "it names a file that is not a regular file"},
    {DiagnosticCode::TargetNoFolder, TARGET_REFUSED, "a name inside a folder that does not exist"},
    {DiagnosticCode::EscapeNotFound, "{subject}"},
    {DiagnosticCode::CharactersDropped,
     "{count} character(s) match no token and are left out of the program; the first is on "
     "this line"},
    {DiagnosticCode::Utf8Character,
     "the UTF-8 character \"{subject}\" ({code_point}) is not read as itself: its bytes became: "
     "{detail}"},
    {DiagnosticCode::Utf8CharacterRepeated,
     "the UTF-8 character \"{subject}\" ({code_point}) is not read as itself: its bytes became: "
     "{detail}; {count} times in the block, first here"},
    {DiagnosticCode::Utf8Unlisted,
     "the block holds {count} more UTF-8 character(s) of other kinds, not listed"},
    {DiagnosticCode::BlockTextTooLong,
     "the block's program text passes the {limit} bytes that the tokens of an image can stand "
     "for; no image is written"},
    {DiagnosticCode::BlockEmpty, "the block holds no program text; no image is written"},
    {DiagnosticCode::BlockTooManyTokens,
     "the block's program needs {count} token bytes, more than the {limit} an image holds; no "
     "image is written"},
    {DiagnosticCode::BlockNoTokens, "the block's program holds no token; no image is written"},
    {DiagnosticCode::ImageReplaced,
     "the image written as {subject} replaces the one of the block at line {count}"},
};

// True when row i holds the kind numbered i, for each row present. Two swapped rows, or a row left
// out in the middle, make it false; a table that merely stops early still passes, which is why the
// size is asserted separately.
constexpr bool one_row_per_kind() {
  for (std::size_t i = 0; i < std::size(FORMATS); ++i)
    if (static_cast<std::size_t>(FORMATS[i].kind) != i) return false;
  return true;
}
static_assert(one_row_per_kind(), "render_diagnostic indexes the table by kind");
// Relies on ImageReplaced being the last enumerator. A kind added after it needs its row at the
// end of FORMATS and its own name here, or this assertion stops the build.
static_assert(std::size(FORMATS) == static_cast<std::size_t>(DiagnosticCode::ImageReplaced) + 1,
              "every kind has its format");

// Two-digit upper-case hex, so bytes 5C 0A give "5C 0A" at length 2 and "5C" at length 1. Any
// length other than 2 prints the first byte alone.
std::string token_hex(const DiagnosticRecord& d) {
  char buf[8];
  if (d.token_length == 2)
    std::snprintf(buf, sizeof buf, "%02X %02X", d.token[0], d.token[1]);
  else
    std::snprintf(buf, sizeof buf, "%02X", d.token[0]);
  return buf;
}

// Pads to at least four digits, as Unicode notation does: 0x3C0 gives "U+03C0", while 0x1F600
// keeps its five digits.
std::string code_point_text(std::uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// Declared ahead because field and render call each other.
std::string render(const DiagnosticRecord& d, std::string_view format);

// Looks up the text for one placeholder. "reason" is itself a template, rendered with the same
// record, so TargetUnreadable's reason can carry {value}; a reason must not contain {reason}, or
// the recursion would not end. "subject" has no test of its own: it is what the last return gives
// for a name not matched above.
std::string field(const DiagnosticRecord& d, std::string_view name) {
  if (name == "reason") return render(d, FORMATS[static_cast<std::size_t>(d.kind)].reason);
  if (name == "offset") return std::to_string(d.offset);
  if (name == "count") return std::to_string(d.count);
  if (name == "limit") return std::to_string(d.limit);
  if (name == "token") return token_hex(d);
  if (name == "code_point") return code_point_text(d.code_point);
  if (name == "detail") return d.detail;
  if (name == "value") return d.value;
  return d.subject;
}

// Copies the template up to each '{', appends the field's text and goes on behind the '}'.
// Substituted text is not scanned again, so a file name or value with braces in it comes out
// unchanged. Each '{' in a template must have its '}', and a literal '{' cannot be written there.
std::string render(const DiagnosticRecord& d, std::string_view format) {
  std::string text;
  while (!format.empty()) {
    const std::size_t open = format.find('{');
    // With no '{' left, open is npos and substr takes the whole remainder, so the tail is added
    // before the loop ends.
    text += format.substr(0, open);
    if (open == std::string_view::npos) break;
    const std::size_t close = format.find('}', open);
    text += field(d, format.substr(open + 1, close - open - 1));
    format.remove_prefix(close + 1);
  }
  return text;
}

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const DiagnosticFormat> diagnostic_formats() { return FORMATS; }

// Uses the kind as a table index without a range check; d.kind must be one of the enumerators.
std::string render_diagnostic(const DiagnosticRecord& d) {
  return render(d, FORMATS[static_cast<std::size_t>(d.kind)].text);
}

// EscapeNotFound returns early with its console layout, where the file name follows the triangle
// without a blank. Other kinds get the plain prefix, and "line <n>: " only when the line is above
// 0.
std::string render_diagnostic_line(const DiagnosticRecord& d) {
  if (d.kind == DiagnosticCode::EscapeNotFound) {
    // "%-4d : Unknown! '%s'" with a 64-bit line number, so a long document never wraps it.
    std::string line = std::to_string(d.line);
    // Pads on the right, so 12 becomes "12  ". The test keeps the unsigned 4 - size() from
    // wrapping for numbers of five digits or more.
    if (line.size() < 4) line.append(4 - line.size(), ' ');
    return std::string(MSG_ESCAPE_START) + d.file + std::string(MSG_ESCAPE_LINE) + line +
           " : Unknown! '" + d.subject + "'";
  }
  std::string text = "MOTRAVEX : " + d.file + ": ";
  if (d.line > 0) text += "line " + std::to_string(d.line) + ": ";
  return text + render_diagnostic(d);
}

}  // namespace motravex
