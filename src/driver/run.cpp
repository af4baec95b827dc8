#include "driver/run.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "driver/arguments.h"
#include "driver/batch.h"
#include "driver/convert_files.h"
#include "driver/file_names.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/output_dir.h"
#include "driver/streams.h"
#include "motravex/version.h"
#include "platform/console.h"
#include "platform/files.h"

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

}  // namespace

void print_missing(Workspace& ws, std::string_view arg) {
  print_file_missing(ws, ws.cur_file_name);
  if (const std::string folder = folder_named(ws, arg); !folder.empty())
    report(ws, folder, "is a folder");
}

int usage(Workspace& ws) {
  print_help(ws);
  return EXIT_CODE_USAGE;
}

int convert_argument(Workspace& ws, std::string_view arg) {
  resolve_file(ws, arg);
  place_outputs(ws);
  if (ws.file_kind == KIND_NONE) {
    print_missing(ws, arg);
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
  const platform::FileInfo info = in->info();
  ws.input_id =
      info.type == platform::FileType::Missing ? FileId{} : FileId{info.device, info.inode};
  if (is_output(ws, ws.input_id)) {
    report(ws, ws.cur_file_name, "written earlier in this run; passed over");
    return EXIT_CODE_OK;
  }
  print_converting(ws, ws.cur_file_name);
  if (ws.file_kind == KIND_IMAGE) return convert_image_file(ws, std::move(in));
  return convert_document_file(ws, std::move(in));
}

int run(Workspace& ws, const Arguments& args, std::size_t options_end) {
  const Options options = parse_options(args, options_end);
  RunSettings settings(ws, options);
  // The version's line comes first, so that `motravex --version | head -1` gives it.
  if (options.action == OptionAction::Version) {
    print_version(ws);
    print_banner(ws);
    return EXIT_CODE_OK;
  }
  print_banner(ws);
  switch (options.action) {
    case OptionAction::Help:
      // "--help" is asked for as of any GNU tool: a success. "-?" keeps its exit code.
      if (options.long_help) {
        print_help(ws);
        print_long_options(ws);
        return EXIT_CODE_OK;
      }
      return usage(ws);
    case OptionAction::Illegal:
      print_illegal_option(ws, options.illegal);
      report_refused_option(ws, options);
      return EXIT_CODE_USAGE;
    case OptionAction::Version:
    case OptionAction::Convert:
      break;
  }
  if (const int code = settings.start(); code != EXIT_CODE_OK) return code;
  if (options.mode != OutputMode::Files) return run_streams(ws, options, args);
  // Whether a name is free depends on the outputs before it: they are written in turn.
  if (options.no_clobber) ws.workers = 1;
  const bool together = ws.workers != 1 && batch_allowed(ws, args, options.first_file);
  if (together && ws.workers == 0) ws.workers = batch_workers();
  const int code = together && ws.workers > 1 ? convert_batch(ws, args, options.first_file)
                                              : convert_one_at_a_time(ws, args, options.first_file);
  if (code != EXIT_CODE_OK) return code;
  print_finished(ws);
  return ws.run_incomplete ? EXIT_CODE_INCOMPLETE : EXIT_CODE_OK;
}

int run_command_line(Workspace& ws, Arguments raw_args) {
  ws.log_files[0] = file_id(ws.console->out_file());
  ws.log_files[1] = file_id(ws.console->err_file());
  Arguments args;
  std::size_t first_found = 0;
  std::vector<UnlistedPattern> unlisted;
  try {
    args = expand_arguments(*ws.files, std::move(raw_args), &first_found, &unlisted);
  } catch (const std::bad_alloc&) {
    report(ws, "command line", "not enough memory to hold the expanded arguments");
    ws.console->flush();
    return EXIT_CODE_NO_MEMORY_FOR_ARGUMENTS;
  }
  for (const UnlistedPattern& u : unlisted)
    report(ws, u.pattern, "its directory cannot be listed: " + u.reason);
  int code = EXIT_CODE_OK;
  try {
    code = run(ws, args, first_found);
  } catch (const std::bad_alloc&) {
    report(ws, ws.cur_file_name.empty() ? "command line" : ws.cur_file_name, "out of memory");
    code = EXIT_CODE_NO_MEMORY;
  }
  // The pattern's files may be there: the run has not done all it was asked.
  if (!unlisted.empty() && code == EXIT_CODE_OK) code = EXIT_CODE_INCOMPLETE;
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
