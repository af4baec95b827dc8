// The fixed texts the utility prints, as bytes.
//
// The texts are bytes for a DOS console with code page 437 (0xFE a small square, 0xF9 a centred
// dot, 0x10 a right-pointing triangle, 0x1D a left-right arrow) and their lines end in line
// feed, carriage return: stored files and scripts compare them byte for byte.
#pragma once

#include <string_view>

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
// After the seven lines, for "--help" only: "-?" shows the seven lines alone. A value may follow
// its option after "=" or as the next argument.
inline constexpr std::string_view MSG_LONG_OPTION_LINES[] = {
    "\n\r",
    "  Long options, before the first file; after \"--\" every argument is a file:\n\r",
    "  --quiet          Print only problems, on standard error.\n\r",
    "  --stdout         Write each conversion to standard output, not to a file.\n\r",
    "  --from=KIND      Read the file argument '-' from standard input as 47p, as7 or uue.\n\r",
    "  --list           List what each file holds, one record a line; write nothing.\n\r",
    "  --check          Check that each file converts cleanly; write nothing.\n\r",
    "  --output-dir=DIR Write the outputs into DIR instead of beside the inputs.\n\r",
    "  --no-clobber     Keep every file that exists; its output is not written.\n\r",
    "  --progress       Draw the spinner even when standard error is no terminal.\n\r",
    "  --force          With --stdout, write a program image to a terminal too.\n\r",
    "  --lf             With --stdout, end text lines in a line feed alone.\n\r",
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

}  // namespace motravex
