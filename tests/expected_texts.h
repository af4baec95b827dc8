// The console texts as a user sees them, spelled out byte for byte apart from the code that
// prints them, so that a changed byte anywhere shows in the tests that compare whole outputs.
#pragma once

#include <string>

#include "motravex/version.h"

namespace motravex::expected {

inline const std::string BANNER =
    "\xFE KV-47 47P\x1D"
    "AS7 Conversion Utility v1.05 \xFE\n\r"
    "\xFE (C) 2026 The MOTRAVEX developers \xFE\n\r";
// The version comes from the build, so a new release needs no change here.
inline const std::string VERSION_LINE = std::string("motravex ") + MOTRAVEX_VERSION_STRING + "\n\r";
inline const std::string HELP =
    "MOTRAVEX \xF9 (C) 2026 The MOTRAVEX developers\n\r"
    "Usage: motravex [-?] [filename][*][.47p]|[.as7][.uue]\n\n\r"
    "  [/?] Display this help screen.\n\r"
    "  [.47p] file(s) contain KV-47 program load image.\n\r"
    "  [.as7] file(s) contain KV-47 program text image(s).\n\r"
    "  [.uue] file(s) contain KV-47 Program/File Documents.\n\r"
    "  'MOTRAVEX' can accept wildcards in DOS filenames.\n\r";
// What "--help" adds after the help text ("-?" and "/?" print the help text alone).
inline const std::string LONG_OPTIONS =
    "\n\r"
    "  Long options, before the first file; after \"--\" every argument is a file:\n\r"
    "  --quiet          Print only problems, on standard error.\n\r"
    "  --stdout         Write each conversion to standard output, not to a file.\n\r"
    "  --from=KIND      Read the file argument '-' from standard input as 47p, as7 or uue.\n\r"
    "  --list           List what each file holds, one record a line; write nothing.\n\r"
    "  --check          Check that each file converts cleanly; write nothing.\n\r"
    "  --output-dir=DIR Write the outputs into DIR instead of beside the inputs.\n\r"
    "  --no-clobber     Keep every file that exists; its output is not written.\n\r"
    "  --progress       Draw the spinner even when standard error is no terminal.\n\r"
    "  --force          With --stdout, write a program image to a terminal too.\n\r"
    "  --lf             With --stdout, end text lines in a line feed alone.\n\r"
    "  --help, --version\n\r";
inline const std::string FINISHED = "MOTRAVEX \xF9 Execution Finished!\n\r";

inline std::string missing(const std::string& name) {
  return "MOTRAVEX : File doesn't exist:" + name + "\n\r";
}
inline std::string converting(const std::string& name) {
  return "MOTRAVEX \xF9 Converting \x10 " + name + "\n\r";
}
inline std::string invalid(const std::string& name) {
  return "MOTRAVEX \xF9 File \x10 " + name + " \xF9 Invalid 47P Program Image!\n\r";
}

}  // namespace motravex::expected
