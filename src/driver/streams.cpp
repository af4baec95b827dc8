/*
 * Turns inputs into results in memory and sends those results to standard output, while messages
 * about them go to standard error. A RunSettings object first bends the shared Workspace to the
 * options, its start() then refuses combinations that cannot work, and its destructor undoes the
 * changes. Between those, run_streams takes the arguments in order: read_input fills one
 * InputBytes, and its kind picks the conversion to text or to a program image. A problem with one
 * input is noted in ws.run_incomplete and the next input follows, whereas a code other than
 * EXIT_CODE_OK ends the loop.
 */
#include "driver/streams.h"

#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "driver/file_names.h"
#include "driver/check_and_list.h"
#include "driver/messages.h"
#include "driver/run.h"
#include "platform/files.h"

namespace motravex {

namespace {

// The console texts end their lines in a line feed and a carriage return; on standard error a
// line ends in the line feed alone.
std::string without_console_line_ends(std::string_view bytes, bool& after_line_feed) {
  // The caller keeps after_line_feed between calls, so a pair split over two writes, "a\n" and
  // then "\rb", still comes out as "a\nb".
  std::string kept;
  kept.reserve(bytes.size());
  for (const char c : bytes) {
    // Dropping one carriage return clears the flag: of "\n\r\r" the second return is kept, as is
    // one that follows ordinary text.
    if (c == '\r' && after_line_feed) {
      after_line_feed = false;
      continue;
    }
    after_line_feed = c == '\n';
    kept += c;
  }
  return kept;
}

constexpr std::size_t READ_CHUNK = 64 * 1024;

// False with *err set on a read error.
bool read_all(platform::InputFile& in, std::vector<std::uint8_t>* bytes, std::string* err) {
  for (;;) {
    const std::size_t had = bytes->size();
    // The vector grows by a whole chunk before the read and is then cut back to what arrived, so a
    // short read leaves no padding between chunks.
    bytes->resize(had + READ_CHUNK);
    const std::ptrdiff_t n = in.read(std::span(bytes->data() + had, READ_CHUNK), err);
    // A negative count is taken as zero here; cast to size_t it would ask for an enormous size.
    bytes->resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0) {
      if (err->empty()) *err = "read failed";
      return false;
    }
    if (n == 0) return true;
  }
}

// Whether a conversion's status lets the run go on; sets what it costs the exit code.
int settle(Workspace& ws, Status status) {
  // Only running out of memory ends the run. A failed conversion leaves its mark in
  // run_incomplete, which run_streams turns into the exit code after the last argument.
  if (status == Status::OutOfMemory) return EXIT_CODE_NO_MEMORY;
  if (status == Status::Failed) ws.run_incomplete = true;
  return EXIT_CODE_OK;
}

// The text with each CR LF line end made a line feed alone: what git and other Unix tools show
// as plain lines. A text image holds a line feed only at the end of a line.
std::string with_lf_line_ends(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  // A carriage return goes only when a line feed follows: "a\r\nb" becomes "a\nb", while a lone
  // one, or one that is the last byte, stays.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  return lf;
}

// An invalid image writes nothing: a pipeline must not take the empty output for its text.
int image_to_stdout(Workspace& ws, const Options& options, const InputBytes& input) {
  TextImage text = image_to_text(input.bytes, input.name);
  if (text.status == Status::Invalid) {
    print_invalid_image(ws, input.name);
    ws.run_incomplete = true;
  }
  // Diagnostics are printed whatever the status, and before the text is written.
  for (const Message& d : text.diagnostics) print_diagnostic(ws, d);
  if (text.status == Status::Ok)
    ws.console->out_data(options.lf ? with_lf_line_ends(text.text) : text.text);
  return settle(ws, text.status);
}

int document_to_stdout(Workspace& ws, const Options& options, const InputBytes& input) {
  const Images images = document_to_images(input.bytes, input.name);
  for (const Message& d : images.diagnostics) print_diagnostic(ws, d);
  if (images.images.empty() && images.status != Status::OutOfMemory) {
    // When there are diagnostics they have already told the user why no image came out, so the
    // general message is kept for a silent result.
    if (images.diagnostics.empty())
      report(ws, input.name, "gives no program image; nothing is written to standard output");
    ws.run_incomplete = true;
    return EXIT_CODE_OK;
  }
  // A terminal would take the image's bytes as its own controls, as xz and gzip refuse to.
  if (ws.console->out_is_terminal() && !options.force) {
    report(ws, input.name,
           "gives a program image, which is not written to a terminal; redirect standard "
           "output, or give --force");
    ws.run_incomplete = true;
    return EXIT_CODE_OK;
  }
  if (images.images.size() > 1) {
    report(ws, input.name,
           "holds " + std::to_string(images.images.size()) +
               " program images, and standard output takes one; none is written");
    ws.run_incomplete = true;
    return EXIT_CODE_OK;
  }
  // A single image is written even when the status is Failed; settle then marks the run
  // incomplete.
  if (images.images.size() == 1) {
    const std::vector<std::uint8_t>& bytes = images.images.front().bytes;
    // The view carries its length, so zero bytes inside the image do not cut it short.
    ws.console->out_data(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return settle(ws, images.status);
}

}  // namespace

void ProblemsConsole::out(std::string_view bytes) {
  console_.err(without_console_line_ends(bytes, after_line_feed_));
}

void ProblemsConsole::err(std::string_view bytes) {
  // Other text now stands between the last line feed and whatever out() gets next, so a carriage
  // return there must not be dropped as the end of that older line.
  after_line_feed_ = false;
  console_.err(bytes);
}

void ProblemsConsole::out_supplied(std::string_view bytes) {
  after_line_feed_ = false;
  console_.err_supplied(bytes);
}

void ProblemsConsole::err_supplied(std::string_view bytes) {
  after_line_feed_ = false;
  console_.err_supplied(bytes);
}

// The console and file system are saved, and problems_ is bound to the real console, before the
// body redirects ws.console; bound later, problems_ would forward to itself.
RunSettings::RunSettings(Workspace& ws, const Options& options)
    : ws_(ws), options_(options), console_(ws.console), files_(ws.files), problems_(*ws.console) {
  // Help and the version are what was asked for: they print in full whatever the options.
  const bool asked =
      options.action == OptionAction::Help || options.action == OptionAction::Version;
  if (!asked && (options.quiet || options.mode != OutputMode::Files)) {
    ws.quiet = true;
    ws.console = &problems_;
  }
  // Redirected, standard error holds diagnostics alone, as git's progress does.
  ws.no_spinner = !options.progress && !ws.console->err_is_terminal();
  ws.no_clobber = options.no_clobber;
}

// This body runs before the members are destroyed, so the workspace lets go of problems_ and
// output_dir_ while both still exist. The flags go back to false, their defaults in Workspace.
RunSettings::~RunSettings() {
  ws_.console = console_;
  ws_.files = files_;
  ws_.quiet = false;
  ws_.no_spinner = false;
  ws_.no_clobber = false;
  ws_.output_dir.clear();
}

// The checks on option combinations need no file access and come first. The workspace's files and
// output directory change only once every check has passed.
int RunSettings::start() {
  if (options_.from_kind != KIND_NONE && options_.mode == OutputMode::Files) {
    report(ws_, "command line",
           "--from reads standard input only with --stdout, --list or --check");
    return EXIT_CODE_USAGE;
  }
  if (options_.lf && options_.mode != OutputMode::Stdout) {
    report(ws_, "command line", "--lf changes only text written to standard output, with --stdout");
    return EXIT_CODE_USAGE;
  }
  if (options_.output_dir.empty()) return EXIT_CODE_OK;
  if (files_->stat(options_.output_dir).type != platform::FileType::Directory) {
    report(ws_, options_.output_dir, "--output-dir names no directory");
    return EXIT_CODE_USAGE;
  }
  output_dir_ = std::make_unique<OutputDirFiles>(*files_, options_.output_dir);
  ws_.files = output_dir_.get();
  ws_.output_dir = options_.output_dir;
  return EXIT_CODE_OK;
}

void report_refused_option(Workspace& ws, const Options& options) {
  if (!options.refused_word.empty()) report(ws, options.refused_word, options.refused_why);
}

void print_diagnostic(Workspace& ws, const Message& d) {
  constexpr std::string_view UNKNOWN = "Unknown! '";
  const std::string& what = d.message;
  // The name lies between the quotes: "Unknown! 'foo'" has 14 characters and the prefix 10, so 3
  // are taken from offset 10. The size test rejects the bare prefix, whose opening quote would
  // also pass as the closing one and make the length wrap below zero.
  if (d.kind == MessageKind::UnknownEscape && what.size() > UNKNOWN.size() &&
      what.starts_with(UNKNOWN) && what.ends_with('\'')) {
    // In the words of the conversion that writes files, on standard output there.
    const std::string_view name =
        std::string_view(what).substr(UNKNOWN.size(), what.size() - UNKNOWN.size() - 1);
    print_escape_not_found(ws, d.file, d.line, name);
    return;
  }
  if (d.line > 0)
    report_line(ws, d.file, d.line, what);
  else
    report(ws, d.file, what);
}

int read_input(Workspace& ws, const Options& options, std::string_view arg, InputBytes* input,
               bool open_documents) {
  // The same InputBytes serves one argument after another, so the previous content is dropped and
  // its file closed first. The kind is set again only on success, which lets callers take
  // KIND_NONE as nothing to convert.
  input->kind = KIND_NONE;
  input->bytes.clear();
  input->file.reset();
  std::string err;
  // Without a kind from the options, "-" goes on to resolve_file like any other argument.
  if (arg == "-" && options.from_kind != KIND_NONE) {
    input->name = "stdin";
    // read_all leaves a text in err whenever it fails, so an empty err below means there was no
    // standard input to read.
    if (ws.standard_input == nullptr || !read_all(*ws.standard_input, &input->bytes, &err)) {
      report(ws, input->name, "cannot be read: " + (err.empty() ? "not available" : err));
      ws.run_incomplete = true;
      return EXIT_CODE_OK;
    }
    input->kind = options.from_kind;
    return EXIT_CODE_OK;
  }
  // The outcome is read back from the workspace: the name from cur_file_name and the kind from
  // file_kind.
  resolve_file(ws, arg);
  input->name = ws.cur_file_name;
  if (ws.file_kind == KIND_NONE) {
    print_missing(ws, arg);
    return EXIT_CODE_OK;
  }
  std::unique_ptr<platform::InputFile> in = ws.files->open_read(input->name, &err);
  if (!in) {
    print_cannot_open(ws, input->name);
    report(ws, input->name, err);
    return EXIT_CODE_CANNOT_OPEN;
  }
  // An image is read whole even when open_documents is set; only documents are handed over as an
  // open file, with bytes left empty.
  if (open_documents && ws.file_kind != KIND_IMAGE) {
    input->file = std::move(in);
    input->kind = ws.file_kind;
    return EXIT_CODE_OK;
  }
  if (!read_all(*in, &input->bytes, &err)) {
    report(ws, input->name, "cannot be read: " + err);
    ws.run_incomplete = true;
    return EXIT_CODE_OK;
  }
  input->kind = ws.file_kind;
  return EXIT_CODE_OK;
}

int run_streams(Workspace& ws, const Options& options, const Arguments& args) {
  if (options.mode != OutputMode::Stdout) return inspect_arguments(ws, options, args);
  if (options.first_file >= args.size()) {
    report(ws, "command line",
           "--stdout was given no file to convert; '-' is standard input only after --from=KIND");
    return EXIT_CODE_USAGE;
  }
  InputBytes input;
  for (std::size_t i = options.first_file; i < args.size(); ++i) {
    int code = read_input(ws, options, args[i], &input);
    // Results of earlier arguments have already been written by the time a later one ends the run
    // here.
    if (code != EXIT_CODE_OK) return code;
    if (input.kind == KIND_NONE) continue;
    code = input.kind == KIND_IMAGE ? image_to_stdout(ws, options, input)
                                    : document_to_stdout(ws, options, input);
    // Both conversions return either EXIT_CODE_OK or the code settle gives for exhausted memory,
    // so the message can name the cause.
    if (code != EXIT_CODE_OK) {
      report(ws, input.name, "out of memory");
      return code;
    }
  }
  return ws.run_incomplete ? EXIT_CODE_INCOMPLETE : EXIT_CODE_OK;
}

}  // namespace motravex
