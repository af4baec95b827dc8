#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/native.h"
#include "platform/win32_support.h"

namespace motravex::platform {

namespace win32 {

bool to_wide(std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide->data(), n) ==
         n;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

std::string error_text(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return "the file is in use by another process";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION:
      return "Invalid argument";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return "Broken pipe";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_DIRECTORY:
      return "Not a directory";
    default:
      break;
  }
  wchar_t* message = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = n != 0 ? to_utf8({message, n}) : std::string();
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(error) : text;
}

}  // namespace win32

namespace {

using win32::error_text;
using win32::to_wide;

// The temporaries being written, where the console control handler finds them (it runs on a
// thread of its own, while the workers go on). A slot is filled before its file is created and
// emptied after the file is renamed or removed, so no temporary exists that the handler misses;
// deleting a name that is not there does no harm.
constexpr int TEMP_SLOT_COUNT = 128;
std::atomic<const wchar_t*> temp_slots[TEMP_SLOT_COUNT];

int claim_temp_slot(const wchar_t* path) {
  for (int i = 0; i < TEMP_SLOT_COUNT; ++i) {
    const wchar_t* expected = nullptr;
    if (temp_slots[i].compare_exchange_strong(expected, path)) return i;
  }
  return -1;
}

void release_temp_slot(int slot) {
  if (slot >= 0) temp_slots[slot].store(nullptr);
}

// Set by the control handler before it removes the temporaries: the workers go on while it
// runs, and one that has not yet claimed a slot then makes no file. One that has is counted
// while it creates the file, and the handler waits for it and looks again, so nothing made
// meanwhile stays.
std::atomic<bool> stopping{false};
std::atomic<int> creating{0};

void set_err(std::string* err, std::string text) {
  if (err != nullptr) *err = std::move(text);
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  bool close() {
    if (!valid()) return true;
    const BOOL closed = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE h_;
};

HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags) {
  return ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// What an open handle refers to. Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link or junction
// is the reparse point itself, and shows as Link.
FileInfo info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION about;
  if (!::GetFileInformationByHandle(h, &about)) {
    // Devices and pipes tell nothing of themselves.
    return {FileType::Other, 0, 0};
  }
  FileInfo info;
  info.device = about.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  if (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    info.type = FileType::Link;
  else if (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    info.type = FileType::Directory;
  else if (::GetFileType(h) != FILE_TYPE_DISK)
    info.type = FileType::Other;
  else
    info.type = FileType::Regular;
  return info;
}

FileInfo stat_wide(const std::wstring& path, DWORD flags) {
  Handle h(open_existing(path, FILE_READ_ATTRIBUTES, flags));
  if (!h.valid()) return {};
  return info_of(h.get());
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Windows's limits, which it reports in other words or not at all for a name far past them.
bool name_too_long(const std::wstring& path) {
  constexpr std::size_t MOST_IN_A_COMPONENT = 255;
  constexpr std::size_t MOST_IN_A_PATH = 32767;
  if (path.size() > MOST_IN_A_PATH) return true;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find_first_of(L"/\\", begin);
    if ((end == std::wstring::npos ? path.size() : end) - begin > MOST_IN_A_COMPONENT) return true;
    if (end == std::wstring::npos) return false;
    begin = end + 1;
  }
}

std::string directory_part(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name no other run, thread or earlier file of this one is using now.
std::wstring temporary_name(const std::wstring& dir) {
  static std::atomic<std::uint64_t> count{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  std::uint64_t x = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
                    (count.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^
                    static_cast<std::uint64_t>(now.QuadPart);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  // Names differ in letters, not only in case: Windows names ignore case.
  static constexpr wchar_t LETTERS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::wstring name = dir + L".motravex-";
  for (int i = 0; i < 8; ++i) {
    name += LETTERS[x % 36];
    x /= 36;
  }
  return name;
}

constexpr std::string_view NOT_REPLACED =
    "another file now stands under the name and may not be replaced; it is left as it is";

// What an output of a document's name may replace (see FileSystem::create_beneath): nothing
// but a regular file, empty or beginning with the signature. Off for every other output.
struct Guard {
  bool on = false;
  std::string signature;
};

// Whether the file under path, never followed when it is a link, may be replaced under guard;
// *found (when asked for) is what it is, type Missing for nothing. A name that names nothing
// may be taken.
bool replaceable(const std::wstring& path, const Guard& guard, FileInfo* found = nullptr) {
  if (found != nullptr) *found = {};
  if (!guard.on && found == nullptr) return true;
  Handle h(open_existing(path, guard.on ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                         FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h.valid()) return !guard.on || is_missing(::GetLastError());
  const FileInfo info = info_of(h.get());
  if (found != nullptr) *found = info;
  if (!guard.on) return true;
  if (info.type != FileType::Regular) return false;
  std::string head(std::min(guard.signature.size(), FileHead::CAPACITY), '\0');
  DWORD got = 0;
  if (!::ReadFile(h.get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr))
    return false;
  head.resize(got);
  return got == 0 || head == std::string_view(guard.signature).substr(0, FileHead::CAPACITY);
}

class Win32Input final : public InputFile {
 public:
  Win32Input(HANDLE h, FileInfo info) : h_(h), info_(info) {}

  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string* err) override {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(h_.get(), into.data(), ask, &got, nullptr)) {
      set_err(err, error_text(::GetLastError()));
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  }
  FileInfo info() const override { return info_; }

 private:
  Handle h_;
  FileInfo info_;
};

bool write_all(HANDLE h, std::span<const std::uint8_t> bytes, std::string* err) {
  while (!bytes.empty()) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(h, bytes.data(), ask, &put, nullptr)) {
      set_err(err, error_text(::GetLastError()));
      return false;
    }
    if (put == 0) {
      set_err(err, "nothing could be written");
      return false;
    }
    bytes = bytes.subspan(put);
  }
  return true;
}

// Written to a temporary beside the target, then moved over it in one step.
class Win32Output final : public OutputFile {
 public:
  Win32Output(HANDLE h, int slot, std::unique_ptr<std::wstring> temp, std::wstring target,
              FileInfo replaced, Guard guard)
      : h_(h),
        slot_(slot),
        temp_(std::move(temp)),
        target_(std::move(target)),
        replaced_(replaced),
        guard_(std::move(guard)) {}

  ~Win32Output() override {
    h_.close();
    if (!committed_) discard();
  }

  bool write(std::span<const std::uint8_t> bytes, std::string* err) override {
    if (failed_ || !h_.valid()) {
      set_err(err, "an earlier write failed");
      return false;
    }
    if (!write_all(h_.get(), bytes, err)) failed_ = true;
    return !failed_;
  }

  void finish_writing() override {
    if (finished_) return;
    finished_ = true;
    if (failed_ || !h_.valid()) return;
    written_ = info_of(h_.get());
    // A delayed write error shows only here.
    if (!h_.close()) finish_error_ = ::GetLastError();
  }

  bool commit(std::string* err) override {
    finish_writing();
    if (failed_ || finish_error_ != 0) {
      set_err(err, finish_error_ != 0 ? error_text(finish_error_) : "an earlier write failed");
      failed_ = true;
      discard();
      return false;
    }
    // A name that was free at create() is taken only while it is still free. A file that
    // appeared under it since is what the output replaces, and the caller must learn so, as
    // it would had the file been there at create(): a later block's image over an earlier one
    // is reported whether or not the earlier one was written when the later one began.
    if (replaced_.type == FileType::Missing) {
      if (::MoveFileExW(temp_->c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        committed_ = true;
        release_temp_slot(slot_);
        slot_ = -1;
        return true;
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        set_err(err, error_text(error));
        failed_ = true;
        discard();
        return false;
      }
    }
    // What stands under the name now, for a document's name: another file that appeared since
    // create() is left alone.
    const bool look = guard_.on || replaced_.type == FileType::Missing;
    FileInfo now;
    if (!replaceable(target_, guard_, look ? &now : nullptr)) {
      set_err(err, std::string(NOT_REPLACED));
      failed_ = true;
      discard();
      return false;
    }
    if (look) replaced_ = now;
    if (!move_over_target()) {
      set_err(err, error_text(::GetLastError()));
      failed_ = true;
      discard();
      return false;
    }
    committed_ = true;
    release_temp_slot(slot_);
    slot_ = -1;
    return true;
  }
  FileInfo replaced() const override { return replaced_; }
  FileInfo written() const override { return committed_ ? written_ : FileInfo{}; }

 private:
  // A file that is open cannot be replaced, even by a handle that lets it be deleted: a look
  // at it on another thread of this run (a check of what it holds) makes the move fail for as
  // long as the look takes. Such a failure is tried again for some milliseconds; a file that
  // another process holds open is reported then, not waited for.
  bool move_over_target() {
    constexpr int TRIES = 20;
    for (int attempt = 1;; ++attempt) {
      if (::MoveFileExW(temp_->c_str(), target_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      const DWORD error = ::GetLastError();
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == TRIES) {
        ::SetLastError(error);
        return false;
      }
      ::Sleep(1);
    }
  }

  void discard() {
    if (discarded_) return;
    discarded_ = true;
    h_.close();
    ::DeleteFileW(temp_->c_str());
    release_temp_slot(slot_);
    slot_ = -1;
  }

  Handle h_;
  int slot_;
  std::unique_ptr<std::wstring> temp_;  // where the control handler's slot points
  std::wstring target_;
  FileInfo replaced_;
  Guard guard_;
  FileInfo written_;
  DWORD finish_error_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  bool committed_ = false;
  bool discarded_ = false;
};

class Win32FileSystem final : public FileSystem {
 public:
  FileInfo stat(const std::string& path) override {
    std::wstring w;
    if (!to_wide(path, &w) || w.empty()) return {};
    return stat_wide(w, 0);
  }

  FileInfo stat_no_follow(const std::string& path) override {
    std::wstring w;
    if (!to_wide(path, &w) || w.empty()) return {};
    return stat_wide(w, FILE_FLAG_OPEN_REPARSE_POINT);
  }

  FileHead read_head(const std::string& path, std::size_t count) override {
    FileHead head;
    std::wstring w;
    if (!to_wide(path, &w) || w.empty()) return head;
    Handle h(open_existing(w, GENERIC_READ, 0));
    if (!h.valid()) {
      const DWORD error = ::GetLastError();
      if (!is_missing(error)) {
        head.info = stat_wide(w, 0);
        head.error = error_text(error);
      }
      return head;
    }
    head.info = info_of(h.get());
    if (head.info.type != FileType::Regular) return head;
    count = std::min(count, FileHead::CAPACITY);
    while (head.size < count) {
      DWORD got = 0;
      if (!::ReadFile(h.get(), head.bytes + head.size, static_cast<DWORD>(count - head.size), &got,
                      nullptr)) {
        head.error = error_text(::GetLastError());
        break;
      }
      if (got == 0) break;
      head.size += got;
    }
    return head;
  }

  std::unique_ptr<InputFile> open_read(const std::string& path, std::string* err) override {
    return open_at(path, err, nullptr);
  }
  std::unique_ptr<InputFile> open_read_unlinked(const std::string& path, std::string* err,
                                                bool* link) override {
    *link = false;
    return open_at(path, err, link);
  }

  std::unique_ptr<OutputFile> create(const std::string& path, std::string* err) override {
    return create_at(path, err, nullptr);
  }
  std::unique_ptr<OutputFile> create_unlinked(const std::string& path, std::string* err,
                                              bool* link) override {
    *link = false;
    return create_at(path, err, link);
  }
  // The folders of path below base are looked at one by one and none may be a reparse point;
  // the name itself is never followed, and what stands under it is looked at again at commit.
  // A folder swapped for a link between the look and the write is not caught, as it is on
  // POSIX, where the folders stay open.
  std::unique_ptr<OutputFile> create_beneath(const std::string& base, const std::string& path,
                                             std::string_view signature,
                                             std::string* err) override {
    const std::string prefix = base.empty() || path.starts_with('/') ? "" : base + "/";
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (slash == 0 || path[slash - 1] == '/') continue;
      if (stat_no_follow(prefix + path.substr(0, slash)).type == FileType::Link) {
        set_err(err, error_text(ERROR_CANT_RESOLVE_FILENAME));
        return nullptr;
      }
    }
    bool link = false;
    Guard guard{true, std::string(signature)};
    auto out = create_at(prefix + path, err, &link, std::move(guard));
    if (link) set_err(err, error_text(ERROR_CANT_RESOLVE_FILENAME));
    return out;
  }

  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override {
    std::string pattern = dir;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
    pattern += '*';
    std::wstring w;
    if (!to_wide(pattern, &w)) {
      set_err(err, error_text(ERROR_NO_UNICODE_TRANSLATION));
      return false;
    }
    names->clear();
    WIN32_FIND_DATAW found;
    const HANDLE find =
        ::FindFirstFileExW(w.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;
      set_err(err, error_text(error));
      return false;
    }
    DWORD error = 0;
    for (;;) {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names->push_back(win32::to_utf8(name));
      if (!::FindNextFileW(find, &found)) {
        error = ::GetLastError();
        break;
      }
    }
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
      set_err(err, error_text(error));
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<InputFile> open_at(const std::string& path, std::string* err,
                                     bool* link_refused) {
    std::wstring w;
    if (path.empty() || !to_wide(path, &w)) {
      set_err(err, error_text(path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME));
      return nullptr;
    }
    const HANDLE raw = open_existing(
        w, GENERIC_READ,
        FILE_FLAG_SEQUENTIAL_SCAN | (link_refused != nullptr ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (raw == INVALID_HANDLE_VALUE) {
      set_err(err, error_text(::GetLastError()));
      return nullptr;
    }
    Handle h(raw);
    const FileInfo info = info_of(h.get());
    if (info.type == FileType::Link) {
      if (link_refused != nullptr) *link_refused = true;
      set_err(err, error_text(ERROR_CANT_RESOLVE_FILENAME));
      return nullptr;
    }
    if (info.type != FileType::Regular) {
      set_err(err, info.type == FileType::Directory ? "Is a directory" : "Not a regular file");
      return nullptr;
    }
    auto in = std::make_unique<Win32Input>(h.get(), info);
    h.release();  // the input's now
    return in;
  }

  std::unique_ptr<OutputFile> create_at(const std::string& path, std::string* err,
                                        bool* link_refused, Guard guard = {});
};

std::unique_ptr<OutputFile> Win32FileSystem::create_at(const std::string& path, std::string* err,
                                                       bool* link_refused, Guard guard) {
  std::wstring target;
  if (path.empty() || !to_wide(path, &target)) {
    set_err(err, error_text(path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME));
    return nullptr;
  }
  if (name_too_long(target)) {
    set_err(err, error_text(ERROR_FILENAME_EXCED_RANGE));
    return nullptr;
  }
  std::wstring dir;
  to_wide(directory_part(path), &dir);
  FileInfo replaced;
  // DELETE access is what the move over it needs: a file another process holds open without
  // letting it be deleted refuses it at once, and is reported before anything is written.
  Handle existing(
      open_existing(target, DELETE | FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!existing.valid() && !is_missing(::GetLastError())) {
    set_err(err, error_text(::GetLastError()));
    return nullptr;
  }
  if (existing.valid()) {
    replaced = info_of(existing.get());
    if (replaced.type == FileType::Link) {
      if (link_refused != nullptr) {
        *link_refused = true;
        return nullptr;
      }
      // Through a link the file it names is replaced, not the link.
      Handle real(open_existing(target, DELETE | FILE_READ_ATTRIBUTES, 0));
      if (!real.valid()) {
        set_err(err, error_text(::GetLastError()));
        return nullptr;
      }
      replaced = info_of(real.get());
      std::wstring final_path(MAX_PATH, L'\0');
      for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(real.get(), final_path.data(),
                                                    static_cast<DWORD>(final_path.size()), 0);
        if (n == 0) {
          set_err(err, error_text(::GetLastError()));
          return nullptr;
        }
        if (n < final_path.size()) {
          final_path.resize(n);
          break;
        }
        final_path.resize(n + 1);
      }
      target = final_path;
      dir = target.substr(0, target.find_last_of(L"\\/") + 1);
    }
    if (replaced.type != FileType::Regular) {
      set_err(err, replaced.type == FileType::Directory ? "Is a directory" : "Not a regular file");
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (::GetFileInformationByHandle(existing.get(), &about) &&
        (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
      set_err(err, error_text(ERROR_ACCESS_DENIED));
      return nullptr;
    }
    if (!replaceable(target, guard)) {
      set_err(err, std::string(NOT_REPLACED));
      return nullptr;
    }
  }
  auto temp = std::make_unique<std::wstring>();
  int slot = -1;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0;; ++attempt) {
    *temp = temporary_name(dir);
    DWORD error = ERROR_OPERATION_ABORTED;
    creating.fetch_add(1);
    if (!stopping.load()) {
      slot = claim_temp_slot(temp->c_str());
      // Shared for deletion only, so that the control handler can remove it while it is open.
      h = ::CreateFileW(temp->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      error = ::GetLastError();
    }
    creating.fetch_sub(1);
    if (h != INVALID_HANDLE_VALUE) break;
    release_temp_slot(slot);
    slot = -1;
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      set_err(err, error_text(error));
      return nullptr;
    }
  }
  try {
    return std::make_unique<Win32Output>(h, slot, std::move(temp), std::move(target), replaced,
                                         std::move(guard));
  } catch (...) {
    ::CloseHandle(h);
    if (temp) ::DeleteFileW(temp->c_str());
    release_temp_slot(slot);
    throw;
  }
}

}  // namespace

void win32::remove_temporaries() {
  const auto remove_all = [] {
    for (const std::atomic<const wchar_t*>& slot : temp_slots)
      if (const wchar_t* path = slot.load(); path != nullptr) ::DeleteFileW(path);
  };
  stopping.store(true);
  remove_all();
  // A second at most: a file system that takes longer to make one file leaves it behind.
  for (int waited = 0; creating.load() > 0 && waited < 1000; ++waited) ::Sleep(1);
  remove_all();
}

FileSystem& native_file_system() {
  static Win32FileSystem fs;
  return fs;
}

}  // namespace motravex::platform
