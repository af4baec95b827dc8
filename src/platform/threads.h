// Threads for the run's workers, behind an interface as files and the console are, so that a
// test can refuse them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace motravex::platform {

// A thread started by Threads; destroying it waits for its body to return.
class Thread {
 public:
  virtual ~Thread() = default;
};

class Threads {
 public:
  virtual ~Threads() = default;
  // Starts body on a thread of its own that never takes the fatal signals (see
  // install_signal_handlers), or returns nullptr, having started nothing, when the system gives
  // no thread. body must not throw.
  virtual std::unique_ptr<Thread> start(std::function<void()> body) = 0;
};

// The process's threads: small stacks, so that a limit on the address space leaves room for
// the workers of a run that one thread would finish.
Threads& native_threads();

// The processors this process may run on (its CPU mask), at least 1.
unsigned usable_processors();

// Makes m, not used yet, spin a moment before its caller sleeps while another thread holds
// it, where the system offers that: a lock that many threads take for a few instructions at a
// time costs more in sleeps and wake-ups than in the waits themselves.
void spin_before_sleeping(std::mutex& m);

}  // namespace motravex::platform
