// What a conversion has to say beyond its result, as records: the conversion layers describe,
// and the command line words every record in one place (render_diagnostic).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace motravex {

// The fields a kind's format uses are named beside it.
enum class DiagnosticCode {
  // Reading an image.
  TokenCutOff,        // offset, token, subject: the range ("program", "name")
  TokenOutsideTable,  // offset, token
  // Building a text image.
  LineBreakersLeftOut,  // count bytes 0x0A or 0x1A dropped from subject, a header value
  // Reading a document.
  ReadFailed,         // detail: the reason
  ReadFailedInBlock,  // the same, inside a block, which is left out
  NoBlock,            // the document holds no start marker
  NearMarker,         // subject: the marker a line would be but for what stands before it
  // Header lines of a block.
  UnknownEscapeInValue,  // detail: the escape name, subject: "name" or "comment"
  ValueCut,              // subject: "name" or "comment", limit: the field's size
  NameCharacter,         // count: the character's place, subject: it as written
  TargetTooLong,         // limit; detail: the name the image gets instead
  TargetAbsolute,        // subject: the "\FILE=" value, detail: the name the image gets instead
  TargetDrive,           // the same
  TargetParent,          // the same
  TargetBackslash,       // the same
  TargetStream,          // the same
  TargetDevice,          // the same
  TargetTrailing,        // the same
  TargetThroughLink,     // the same, refused by what the name reaches on disk
  TargetIsInput,         // the same
  TargetIsLog,           // the same: the file standard output or standard error leads to
  TargetUnreadable,      // the same; value: why the file cannot be read
  TargetNotImage,        // the same
  TargetIsLink,          // the same
  TargetIsFolder,        // the same
  TargetNotRegular,      // the same: a FIFO, a device or a socket
  TargetNoFolder,        // the same: a folder of the name is missing or no folder
  // Program text of a block.
  EscapeNotFound,         // subject: the escape name; told on standard output by the command line
  CharactersDropped,      // count
  Utf8Character,          // subject: the character, code_point, detail: what its bytes became
  Utf8CharacterRepeated,  // the same, count: how often in the block
  Utf8Unlisted,           // count
  BlockTextTooLong,       // limit
  BlockEmpty,
  BlockTooManyTokens,  // count, limit
  BlockNoTokens,
  // Outputs.
  ImageReplaced,  // subject: the image's name, count: the line of the block it replaces
};

struct DiagnosticRecord {
  DiagnosticCode kind = DiagnosticCode::TokenCutOff;
  std::string file;                     // the input the record is about
  std::int64_t line = 0;                // counted from 1; 0 when the record has no line
  std::size_t offset = 0;               // byte offset in the file, where the kind has one
  std::size_t count = 0;                // how many, where the kind counts
  std::size_t limit = 0;                // the bound passed, where the kind has one
  std::uint32_t code_point = 0;         // a Unicode character's
  std::string subject;                  // what the record is about, in words
  std::string detail;                   // a second value of the kind
  std::string value;                    // a third value of the kind
  std::array<std::uint8_t, 2> token{};  // the token's bytes, token_length of them
  std::size_t token_length = 0;
};

struct DiagnosticSink {
  virtual void report(const DiagnosticRecord& d) = 0;

 protected:
  ~DiagnosticSink() = default;
};

// One kind's words: {offset}, {token}, {subject}, {detail}, {value}, {count}, {limit} and
// {code_point} stand for the record's fields, {reason} for the row's reason, worded the same way.
struct DiagnosticFormat {
  DiagnosticCode kind;
  std::string_view text;
  std::string_view reason = {};  // for the kinds that share a sentence and differ by why
};

// Every kind's format, one row each.
std::span<const DiagnosticFormat> diagnostic_formats();

// The text of a record after "MOTRAVEX : <file>: [line <n>: ]", by the format of its kind.
// EscapeNotFound has a console text of its own and renders as its name alone.
std::string render_diagnostic(const DiagnosticRecord& d);

// The whole line the command line writes for a record, without its line end.
std::string render_diagnostic_line(const DiagnosticRecord& d);

}  // namespace motravex
