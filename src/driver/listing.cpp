/*
 * Writes facts about an input as lines of tab-separated fields, each opening with a word for its
 * record type. Values are turned into text and handed to put_record, which passes every field
 * through escape_field, so a tab or newline inside a name cannot split a record.
 */
#include "driver/listing.h"

#include <initializer_list>

#include "driver/run.h"
#include "platform/console.h"

namespace motravex {

namespace {

void put_record(Workspace& ws, std::initializer_list<std::string_view> fields) {
  std::string record;
  for (const std::string_view field : fields) {
    // The first field must not be empty, or the tab after it would be left out; empty later fields
    // keep theirs.
    if (!record.empty()) record += '\t';
    record += escape_field(field);
  }
  record += '\n';
  ws.console->out_data(record);
}

}  // namespace

std::string escape_field(std::string_view value) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The unsigned byte keeps 0x80 and above out of this branch where char is signed. For 0x1B
        // the digits are 1 and 11, giving \x1B.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += DIGITS[byte >> 4];
          out += DIGITS[byte & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

void put_problems(Workspace& ws, const std::string& file, const std::vector<Message>& list) {
  for (const Message& d : list) {
    if (d.kind == MessageKind::InvalidImage) continue;
    put_record(ws, {"problem", file, std::to_string(d.line), d.message});
  }
}

void put_block(Workspace& ws, const std::string& file, const Block& b) {
  put_record(ws, {"block", file, std::to_string(b.first_line), b.name, b.file,
                  std::to_string(b.image_size), std::to_string(b.program_size)});
}

int list_image(Workspace& ws, const InputBytes& input) {
  const ImageInfo info = inspect_image(input.bytes, input.name);
  // Returns before any record is written. An invalid image still ends in EXIT_CODE_OK, with the
  // reason in its record.
  if (info.status == Status::OutOfMemory) return EXIT_CODE_NO_MEMORY;
  const std::string size = std::to_string(info.image_size);
  if (info.valid)
    put_record(ws, {"image", input.name, "valid", size, std::to_string(info.program_size),
                    info.name, info.comment});
  else
    put_record(ws, {"image", input.name, "invalid", size, info.reason});
  put_problems(ws, input.name, info.diagnostics);
  return EXIT_CODE_OK;
}

}  // namespace motravex
