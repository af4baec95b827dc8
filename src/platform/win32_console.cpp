#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/console_rendering.h"
#include "platform/native.h"
#include "platform/win32_support.h"

namespace motravex::platform {

namespace {

constexpr std::size_t CONSOLE_BUFFER_BYTES = 16 * 1024;
// How long a console window may wait for bytes already printed.
constexpr auto CONSOLE_DELAY = std::chrono::milliseconds(30);

// One standard stream: a console window is written in UTF-16, the console texts' symbols and
// the names shown as on a UTF-8 terminal; a file or a pipe gets the bytes as given.
struct Stream {
  explicit Stream(DWORD which) : handle(::GetStdHandle(which)) {
    DWORD mode = 0;
    console =
        handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
    if (!console && handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        ::GetFileType(handle) == FILE_TYPE_DISK)
      file = file_of(handle);
  }

  // A handle opened for writing only may not be asked for all it is (Wine refuses it), while
  // its file id is always told; the volume is then left 0, not known.
  static FileInfo file_of(HANDLE h) {
    FileInfo info;
    BY_HANDLE_FILE_INFORMATION about;
    FILE_ID_INFO id;
    FILE_STANDARD_INFO standard;
    if (::GetFileInformationByHandle(h, &about)) {
      if (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return info;
      info.device = about.dwVolumeSerialNumber;
      info.inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    } else if (::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) &&
               ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
               !standard.Directory) {
      info.device = static_cast<std::uint32_t>(id.VolumeSerialNumber);
      std::memcpy(&info.inode, id.FileId.Identifier, sizeof info.inode);
    } else {
      return info;
    }
    info.type = FileType::Regular;
    return info;
  }

  // Empty when the bytes were written, else why not.
  std::string write(std::string_view bytes, bool render) const {
    if (bytes.empty()) return {};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "Bad file descriptor";
    if (console && render) {
      std::wstring wide;
      const std::string shown = render_console_bytes(bytes, true);
      // Bytes that are not UTF-8 become U+FFFD: a console window shows characters only.
      const int n = ::MultiByteToWideChar(CP_UTF8, 0, shown.data(), static_cast<int>(shown.size()),
                                          nullptr, 0);
      wide.resize(static_cast<std::size_t>(n));
      ::MultiByteToWideChar(CP_UTF8, 0, shown.data(), static_cast<int>(shown.size()), wide.data(),
                            n);
      std::wstring_view left = wide;
      while (!left.empty()) {
        DWORD put = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
        if (!::WriteConsoleW(handle, left.data(), ask, &put, nullptr) || put == 0)
          return win32::error_text(::GetLastError());
        left.remove_prefix(put);
      }
      return {};
    }
    while (!bytes.empty()) {
      DWORD put = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle, bytes.data(), ask, &put, nullptr) || put == 0)
        return win32::error_text(::GetLastError());
      bytes.remove_prefix(put);
    }
    return {};
  }

  HANDLE handle;
  bool console = false;
  FileInfo file;  // the regular file the stream leads to, if it does
};

class Win32Console final : public Console {
 public:
  Win32Console() : out_(STD_OUTPUT_HANDLE), err_(STD_ERROR_HANDLE) {
    buffer_.reserve(CONSOLE_BUFFER_BYTES);
  }
  ~Win32Console() override { flush(); }
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  void out(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    append(Which::Out, bytes);
  }
  void out_supplied(std::string_view bytes) override {
    if (!out_.console) return out(bytes);
    const std::lock_guard lock(mutex_);
    append(Which::Out, escape_for_terminal(bytes, true));
  }
  // A conversion's bytes reach a console window as the console's code page reads them.
  void out_data(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    if (!out_.console) return append(Which::Out, bytes);
    flush_locked();
    write_out(bytes, false);
  }
  void out_direct(char c) override {
    const std::lock_guard lock(mutex_);
    append(Which::Out, std::string_view(&c, 1));
    flush_locked();
  }
  void err(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    append(Which::Err, bytes);
    // A console window shows a problem when it is told; a file or a pipe gets it in its turn.
    if (err_.console) flush_locked();
  }
  void err_supplied(std::string_view bytes) override {
    if (!err_.console) return err(bytes);
    err(escape_for_terminal(bytes, true));
  }
  void flush() override {
    const std::lock_guard lock(mutex_);
    flush_locked();
  }
  bool out_is_terminal() const override { return out_.console; }
  bool err_is_terminal() const override { return err_.console; }
  FileInfo out_file() const override { return out_.file; }
  FileInfo err_file() const override { return err_.file; }
  std::string output_failure() const override {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

  // For the control handler: nothing is written when another thread is writing.
  void flush_if_free() {
    if (!mutex_.try_lock()) return;
    flush_locked();
    mutex_.unlock();
  }

 private:
  // One buffer for both streams, holding bytes of one of them at a time: what is printed
  // reaches the two in the order of the calls, as when both lead to one file (2>&1), and a run
  // that reports a great many problems writes them in few system calls.
  enum class Which { Out, Err };

  void append(Which which, std::string_view bytes) {
    if (which != which_) {
      flush_locked();
      which_ = which;
    }
    buffer_.append(bytes);
    const bool console = (which == Which::Out ? out_ : err_).console;
    if (buffer_.size() >= CONSOLE_BUFFER_BYTES ||
        (console && std::chrono::steady_clock::now() - last_ >= CONSOLE_DELAY))
      flush_locked();
  }
  void flush_locked() {
    if (buffer_.empty()) return;
    if (which_ == Which::Out)
      write_out(buffer_, true);
    else
      (void)err_.write(buffer_, true);
    last_ = std::chrono::steady_clock::now();
    buffer_.clear();
  }
  void write_out(std::string_view bytes, bool render) {
    last_ = std::chrono::steady_clock::now();
    // After the first failure the rest is dropped, as on POSIX.
    if (!failure_.empty()) return;
    failure_ = out_.write(bytes, render);
  }

  mutable std::mutex mutex_;
  Stream out_;
  Stream err_;
  std::string buffer_;
  Which which_ = Which::Out;
  std::string failure_;
  std::chrono::steady_clock::time_point last_{};
};

std::atomic<Win32Console*> process_console{nullptr};

}  // namespace

void win32::write_pending_console_output() {
  if (Win32Console* console = process_console.load(); console != nullptr) console->flush_if_free();
}

Console& native_console() {
  static Win32Console console;
  process_console.store(&console);
  return console;
}

}  // namespace motravex::platform
