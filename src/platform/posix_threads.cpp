#include <fcntl.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/posix_files.h"
#include "platform/threads.h"

namespace motravex::platform {

namespace {

// A worker converts one file or block at a time with its buffers on the heap; 8 MiB of address
// space each, the default, would make a run under `ulimit -v` fail on many workers that one
// finishes.
constexpr std::size_t WORKER_STACK_BYTES = 1024 * 1024;
// Under a limit on the address space a worker starts only while this much is left beside its
// stack: what any one input may take (16 MiB) twice over, for the run's thread and the
// worker's own buffers. A worker that would leave less would make the run fail for want of
// memory that one thread has.
constexpr std::size_t ROOM_KEPT_BYTES = 32 * 1024 * 1024;

// Whether the address space has room for one more worker.
bool room_for_a_worker() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // The first field of statm: the pages mapped now.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::size_t mapped = static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) *
                             static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return mapped + WORKER_STACK_BYTES + ROOM_KEPT_BYTES <= limit.rlim_cur;
}

class PosixThread final : public Thread {
 public:
  explicit PosixThread(std::function<void()> body) : body_(std::move(body)) {}
  ~PosixThread() override {
    if (started_) ::pthread_join(thread_, nullptr);
  }
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  bool start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    // A new thread starts with the signal mask of the one that makes it.
    const sigset_t fatal = fatal_signal_set();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &fatal, &old);
    started_ = ::pthread_create(&thread_, &attr, &PosixThread::run, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::pthread_attr_destroy(&attr);
    return started_;
  }

 private:
  static void* run(void* self) {
    static_cast<PosixThread*>(self)->body_();
    return nullptr;
  }

  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
};

// The C library gives a thread's first allocation an arena of its own, and past a few arenas
// it counts the processors by opening a file under /sys or /proc: on a worker, under a tight
// limit on open files, that open takes the descriptor a file of the run's thread needed at
// that moment. A limit set before the first worker starts spares the count: the library's own
// limit for the processors the run may use.
void limit_allocation_arenas() {
#if defined(M_ARENA_MAX)
  const unsigned per_processor = sizeof(long) == 4 ? 2 : 8;
  ::mallopt(M_ARENA_MAX, static_cast<int>(per_processor * usable_processors()));
#endif
}

class PosixThreads final : public Threads {
 public:
  std::unique_ptr<Thread> start(std::function<void()> body) override {
    static const bool arenas_limited = (limit_allocation_arenas(), true);
    (void)arenas_limited;
    if (!room_for_a_worker()) return nullptr;
    auto thread = std::unique_ptr<PosixThread>(new (std::nothrow) PosixThread(std::move(body)));
    if (thread == nullptr || !thread->start()) return nullptr;
    return thread;
  }
};

}  // namespace

Threads& native_threads() {
  static PosixThreads threads;
  return threads;
}

unsigned usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  const int count = CPU_COUNT(&mask);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

void spin_before_sleeping(std::mutex& m) {
#if defined(__GLIBC__)
  // glibc's adaptive kind tries the lock a while before it sleeps. m is glibc's mutex, made
  // statically and not used yet, and glibc's init only writes it, so it may be made again.
  pthread_mutexattr_t attributes;
  if (::pthread_mutexattr_init(&attributes) != 0) return;
  if (::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0)
    ::pthread_mutex_init(m.native_handle(), &attributes);
  ::pthread_mutexattr_destroy(&attributes);
#else
  (void)m;
#endif
}

}  // namespace motravex::platform
