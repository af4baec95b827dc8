// The run's worker threads on Windows: console control events, not signals, end a run there,
// so a worker needs no mask; it gets the same small stack as on POSIX.
#include <windows.h>

#include <bit>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/threads.h"

namespace motravex::platform {

namespace {

constexpr SIZE_T WORKER_STACK_BYTES = 1024 * 1024;

class Win32Thread final : public Thread {
 public:
  explicit Win32Thread(std::function<void()> body) : body_(std::move(body)) {}
  ~Win32Thread() override {
    if (handle_ == nullptr) return;
    ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(handle_);
  }
  Win32Thread(const Win32Thread&) = delete;
  Win32Thread& operator=(const Win32Thread&) = delete;

  bool start() {
    handle_ = ::CreateThread(nullptr, WORKER_STACK_BYTES, &Win32Thread::run, this,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return handle_ != nullptr;
  }

 private:
  static DWORD WINAPI run(LPVOID self) {
    static_cast<Win32Thread*>(self)->body_();
    return 0;
  }

  std::function<void()> body_;
  HANDLE handle_ = nullptr;
};

class Win32Threads final : public Threads {
 public:
  std::unique_ptr<Thread> start(std::function<void()> body) override {
    auto thread = std::unique_ptr<Win32Thread>(new (std::nothrow) Win32Thread(std::move(body)));
    if (thread == nullptr || !thread->start()) return nullptr;
    return thread;
  }
};

}  // namespace

Threads& native_threads() {
  static Win32Threads threads;
  return threads;
}

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<unsigned long long>(process));
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The runtime's locks offer no kind that spins first.
void spin_before_sleeping(std::mutex&) {}

}  // namespace motravex::platform
