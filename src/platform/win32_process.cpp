// The process's side of the Win32 services: console control events, the
// command line in UTF-8, file-name patterns and standard input.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "platform/standard_input.h"
#include "platform/win32_support.h"

namespace motravex::platform {

namespace {

// What Windows itself gives a process that Ctrl-C ends.
constexpr UINT EXIT_ON_CONTROL_C = 0xC000013A;

BOOL WINAPI remove_temporaries_and_exit(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      win32::remove_temporaries();
      // What was printed before still reaches the user, after the files are safe.
      win32::write_pending_console_output();
      ::ExitProcess(EXIT_ON_CONTROL_C);
    default:
      return FALSE;
  }
}

// One bracket expression of a pattern, p just after its "[": whether c matches it, and where
// the pattern goes on after it. False when the "[" opens none, and stands for itself.
bool match_bracket(std::string_view p, std::size_t at, unsigned char c, std::size_t* after,
                   bool* matched) {
  bool negate = false;
  if (at < p.size() && (p[at] == '!' || p[at] == '^')) {
    negate = true;
    ++at;
  }
  bool found = false;
  bool first = true;
  while (at < p.size() && (first || p[at] != ']')) {
    first = false;
    if (p[at] == '[' && at + 1 < p.size() && p[at + 1] == ':') {
      const std::size_t end = p.find(":]", at + 2);
      if (end != std::string_view::npos) {
        const std::string_view name = p.substr(at + 2, end - at - 2);
        const int ch = c;
        const bool in =
            (name == "alpha" && std::isalpha(ch)) || (name == "digit" && std::isdigit(ch)) ||
            (name == "alnum" && std::isalnum(ch)) || (name == "upper" && std::isupper(ch)) ||
            (name == "lower" && std::islower(ch)) || (name == "space" && std::isspace(ch)) ||
            (name == "punct" && std::ispunct(ch)) || (name == "xdigit" && std::isxdigit(ch)) ||
            (name == "blank" && (ch == ' ' || ch == '\t')) ||
            (name == "cntrl" && std::iscntrl(ch)) || (name == "print" && std::isprint(ch)) ||
            (name == "graph" && std::isgraph(ch));
        found = found || in;
        at = end + 2;
        continue;
      }
    }
    if (p[at] == '\\' && at + 1 < p.size()) ++at;
    const auto low = static_cast<unsigned char>(p[at]);
    unsigned char high = low;
    if (at + 2 < p.size() && p[at + 1] == '-' && p[at + 2] != ']') {
      at += 2;
      if (p[at] == '\\' && at + 1 < p.size()) ++at;
      high = static_cast<unsigned char>(p[at]);
    }
    found = found || (c >= low && c <= high);
    ++at;
  }
  if (at >= p.size()) return false;
  *after = at + 1;
  *matched = found != negate;
  return true;
}

}  // namespace

void install_signal_handlers() {
  // A missing disk or a crash is reported as an error, never as a dialog box waiting for a
  // user.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetConsoleCtrlHandler(remove_temporaries_and_exit, TRUE);
}

// The rules of fnmatch(3) without flags, as the POSIX build has them: "*" and "?" match any
// bytes, "/" too; bracket expressions with ranges, "!" and classes; "\" quotes the next byte.
bool name_matches(const std::string& pattern, const std::string& name) {
  const std::string_view p = pattern;
  const std::string_view n = name;
  std::size_t pi = 0;
  std::size_t ni = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (ni < n.size()) {
    if (pi < p.size()) {
      const char pc = p[pi];
      if (pc == '*') {
        star = ++pi;
        star_name = ni;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ni;
        continue;
      }
      std::size_t after = 0;
      bool matched = false;
      if (pc == '[' &&
          match_bracket(p, pi + 1, static_cast<unsigned char>(n[ni]), &after, &matched)) {
        if (matched) {
          pi = after;
          ++ni;
          continue;
        }
      } else {
        const bool quoted = pc == '\\' && pi + 1 < p.size();
        if (n[ni] == p[pi + (quoted ? 1 : 0)]) {
          pi += quoted ? 2 : 1;
          ++ni;
          continue;
        }
      }
    }
    if (star == std::string_view::npos) return false;
    pi = star;
    ni = ++star_name;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

char** native_arguments(int* argc, char** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return argv;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) texts.push_back(win32::to_utf8(wide[i]));
  ::LocalFree(wide);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = count;
  return pointers.data();
}

// Handles are not counted against a limit that a run could reach.
std::size_t open_file_limit() { return 0; }

namespace {

class StandardInput final : public InputFile {
  // In the words a closed descriptor gets on POSIX.
  static std::ptrdiff_t bad_handle(std::string* err) {
    if (err != nullptr) *err = win32::error_text(ERROR_INVALID_HANDLE);
    return -1;
  }

 public:
  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string* err) override {
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return bad_handle(err);
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(h, into.data(), ask, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      // The writing end of a pipe closed: the end of the input.
      if (error == ERROR_BROKEN_PIPE) return 0;
      // A standard input that was closed, or opened for writing only.
      if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ||
          error == ERROR_ACCESS_DENIED)
        return bad_handle(err);
      if (err != nullptr) *err = win32::error_text(error);
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  }

  FileInfo info() const override {
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION about;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &about))
      return {FileType::Other, 0, 0};
    const FileType type = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory
                                                                              : FileType::Regular;
    return {type, about.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow};
  }
};

}  // namespace

InputFile& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace motravex::platform
