// The long options' run: quiet output, an output directory, and the modes that convert, list
// or check inputs in memory and write to standard output rather than to files.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"
#include "driver/output_dir.h"
#include "driver/workspace.h"
#include "motravex/motravex.hpp"
#include "platform/console.h"
#include "platform/files.h"

namespace motravex {

// Standard output for problems only: what is printed to it goes to standard error, its lines
// ending in a plain line feed like every diagnostic there. The bytes of a conversion
// (out_data) still go to standard output.
class ProblemsConsole final : public platform::Console {
 public:
  explicit ProblemsConsole(platform::Console& console) : console_(console) {}
  void out(std::string_view bytes) override;
  void err(std::string_view bytes) override;
  void out_supplied(std::string_view bytes) override;
  void err_supplied(std::string_view bytes) override;
  void err_frames(std::span<const std::string_view> cycle, std::size_t first,
                  std::size_t count) override {
    after_line_feed_ = false;
    console_.err_frames(cycle, first, count);
  }
  void out_data(std::string_view bytes) override { console_.out_data(bytes); }
  void out_direct(char c) override { out(std::string_view(&c, 1)); }
  void flush() override { console_.flush(); }
  bool out_is_terminal() const override { return console_.out_is_terminal(); }
  bool err_is_terminal() const override { return console_.err_is_terminal(); }
  std::string output_failure() const override { return console_.output_failure(); }

 private:
  platform::Console& console_;
  bool after_line_feed_ = false;  // a carriage return now ends a console line already ended
};

// The workspace as the options want it for one run (quiet, problems to standard error, the
// output directory), put back as it was when the run ends.
class RunSettings {
 public:
  RunSettings(Workspace& ws, const Options& options);
  ~RunSettings();
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;

  // Checks what the options name before any input is read. Returns EXIT_CODE_OK, or the code
  // the run ends with after saying why on standard error.
  int start();

 private:
  Workspace& ws_;
  const Options& options_;
  platform::Console* console_;
  platform::FileSystem* files_;
  ProblemsConsole problems_;
  std::unique_ptr<OutputDirFiles> output_dir_;
};

// Says on standard error why a long option was refused (the illegal option "-").
void report_refused_option(Workspace& ws, const Options& options);

// Prints a library diagnostic as the command line's own conversion prints it.
void print_diagnostic(Workspace& ws, const Message& d);

// One input read whole into memory, for the modes that do not write files; or a document
// left open, to be read piece by piece.
struct InputBytes {
  std::string name;  // the file, or "stdin"
  int kind = KIND_NONE;
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<platform::InputFile> file;  // the document, when left open
};

// Reads the input a file argument names ("-" is standard input when options.from_kind is set).
// Returns EXIT_CODE_OK with *input filled, or with input->kind KIND_NONE when the input is
// missing or could not be read (said on the console; a read error sets ws.run_incomplete),
// or the code the run ends with. With open_documents, a document file is opened and not read.
int read_input(Workspace& ws, const Options& options, std::string_view arg, InputBytes* input,
               bool open_documents = false);

// The run over the file arguments in the modes Stdout, List and Check; returns the exit code.
int run_streams(Workspace& ws, const Options& options, const Arguments& args);

}  // namespace motravex
