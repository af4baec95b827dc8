#include "driver/run.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/messages.h"
#include "driver/arguments.h"
#include "driver/file_names.h"
#include "driver/options.h"
#include "driver/output_dir.h"
#include "driver/streams.h"
#include "image/image_file.h"
#include "motravex/version.h"
#include "platform/console.h"
#include "platform/files.h"
#include "text/from_text.h"
#include "text/line_list.h"
#include "text/line_reader.h"
#include "text/to_text.h"

namespace motravex {

namespace {

// The banner keeps the version of the calculator's own utility; this line tells which build of
// ours printed it.
void print_version(Workspace& ws) {
  std::string line = "motravex ";
  line += MOTRAVEX_VERSION_STRING;
  line += EOL;
  print(ws, line);
}

// The input is closed before anything is written, so an output may replace the input's name.
int convert_image(Workspace& ws, std::unique_ptr<platform::InputFile> in) {
  std::string err;
  const ReadStatus status = read_image(ws, *in, &err);
  in.reset();
  switch (status) {
    case ReadStatus::Valid:
      if (image_to_text(ws) == ToTextStatus::ListNotEmpty) return EXIT_CODE_LIST_NOT_EMPTY;
      break;
    case ReadStatus::Invalid:
      print_invalid_image(ws, ws.cur_file_name);
      break;
    case ReadStatus::ReadError:
      report(ws, ws.cur_file_name,
             "cannot be read: " + (err.empty() ? std::string("read failed") : err));
      ws.run_incomplete = true;
      break;
  }
  // An invalid or unread image leaves the line list empty: no file is written.
  std::string source = std::move(ws.cur_file_name);
  ws.cur_file_name = ws.base_name + ".AS7";
  WrittenFiles files;
  const WriteStatus written = write_text_image(ws, ws.cur_file_name, &files);
  if (written == WriteStatus::CannotCreate) return EXIT_CODE_CANNOT_CREATE;
  if (written == WriteStatus::Written)
    note_output(ws, file_id(files.replaced), file_id(files.written), ws.cur_file_name,
                {std::move(source), 0});
  return EXIT_CODE_OK;
}

int convert_text(Workspace& ws, std::unique_ptr<platform::InputFile> in) {
  ws.line_count = 0;
  // Each block is converted as soon as its stop line is read: a document of any size takes the
  // memory of one block, and no more of that than an image can hold.
  const std::size_t open_block = convert_document(ws, *in);
  in.reset();
  ws.out_len = open_block;  // a last block without its stop line, if any
  // A last block without its stop line: always under the input's own name.
  const std::string document = std::move(ws.cur_file_name);
  ws.cur_file_name = ws.base_name + ".47P";
  if (ws.out_len != 0) write_block_image(ws, document, ws.block_line, ws.cur_file_name);
  return EXIT_CODE_OK;
}

}  // namespace

int usage(Workspace& ws) {
  print_help(ws);
  return EXIT_CODE_USAGE;
}

int convert_argument(Workspace& ws, const std::string& arg) {
  resolve_file(ws, arg);
  place_outputs(ws);
  if (ws.file_kind == KIND_NONE) {
    print_file_missing(ws, ws.cur_file_name);
    return EXIT_CODE_OK;
  }
  std::string err;
  std::unique_ptr<platform::InputFile> in = ws.files->open_read(ws.cur_file_name, &err);
  if (!in) {
    print_cannot_open(ws, ws.cur_file_name);
    report(ws, ws.cur_file_name, err);
    return EXIT_CODE_CANNOT_OPEN;
  }
  // An output of this run met again (a wildcard expanded before it was written, or named
  // twice): converting it back could change the file it was made from.
  ws.input_id = file_id(in->info());
  if (is_output(ws, ws.input_id)) {
    report(ws, ws.cur_file_name, "written earlier in this run; passed over");
    return EXIT_CODE_OK;
  }
  reset_lines(ws);
  print_converting(ws, ws.cur_file_name);
  if (ws.file_kind == KIND_IMAGE) return convert_image(ws, std::move(in));
  return convert_text(ws, std::move(in));
}

int run(Workspace& ws, const std::vector<std::string>& args, std::size_t options_end) {
  const Options options = parse_options(args, options_end);
  RunSettings settings(ws, options);
  print_banner(ws);
  switch (options.action) {
    case OptionAction::Help:
      if (options.long_help) {
        const int code = usage(ws);
        print_long_options(ws);
        return code;
      }
      return usage(ws);
    case OptionAction::Illegal:
      print_illegal_option(ws, options.illegal);
      report_refused_option(ws, options);
      return EXIT_CODE_USAGE;
    case OptionAction::Version:
      print_version(ws);
      return EXIT_CODE_OK;
    case OptionAction::Convert:
      break;
  }
  if (const int code = settings.start(); code != EXIT_CODE_OK) return code;
  if (options.mode != OutputMode::Files) return run_streams(ws, options, args);
  for (std::size_t i = options.first_file; i < args.size(); ++i) {
    const int code = convert_argument(ws, args[i]);
    if (code != EXIT_CODE_OK) return code;
  }
  print_finished(ws);
  return ws.run_incomplete ? EXIT_CODE_INCOMPLETE : EXIT_CODE_OK;
}

int run_command_line(Workspace& ws, std::vector<std::string> raw_args) {
  std::vector<std::string> args;
  std::size_t first_found = 0;
  try {
    args = expand_arguments(*ws.files, std::move(raw_args), &first_found);
  } catch (const std::bad_alloc&) {
    report(ws, "command line", "not enough memory to hold the expanded arguments");
    ws.console->flush();
    return EXIT_CODE_NO_MEMORY_FOR_ARGUMENTS;
  }
  int code = EXIT_CODE_OK;
  try {
    code = run(ws, args, first_found);
  } catch (const std::bad_alloc&) {
    report(ws, ws.cur_file_name.empty() ? "command line" : ws.cur_file_name, "out of memory");
    code = EXIT_CODE_NO_MEMORY;
  }
  ws.console->flush();
  // The conversions have gone on regardless: their files are written, only the log is lost.
  if (const std::string failure = ws.console->output_failure(); !failure.empty()) {
    report(ws, "standard output", "cannot be written: " + failure);
    ws.console->flush();
    if (code == EXIT_CODE_OK) code = EXIT_CODE_INCOMPLETE;
  }
  return code;
}

}  // namespace motravex
