// The one way a run converts several things at once: the run's thread reads jobs and queues
// them, workers convert them, and the run's thread commits them in the order they were queued.
// Whatever the number of workers, what the run prints and writes is what one thread converting
// each job in its turn gives.
//
// Roles
//   The run's thread queues jobs, takes them back converted in their order and commits them:
//   it alone writes the console and gives outputs their names. It is the thread that takes the
//   fatal signals, so a signal always reaches the thread that writes, also when a write is
//   stuck.
//   Workers convert: what a job's conversion prints is recorded in the job, and its outputs
//   are written unnamed or under temporary names, which a signal takes back. They may also
//   ready the few jobs next in turn, and do the last step of a job handed off.
//
// A job's life
//   queued     push() has added it; nobody converts it yet.
//   claimed    claim() gave it to one thread, a worker or the run's thread; only that thread
//              touches the job until it is converted.
//   converted  its conversion is done, or failed on a worker: the run's thread then converts
//              it again itself, in its turn, as one worker would.
//   readied    of the next few to be taken (see ready_ahead()), converted, a worker may
//              call its ready() once, while the run's thread waits in take() if it comes to it
//              meanwhile; a job the run's thread takes first is never readied.
//   committed  take() handed it to the run's thread, in the order of push(); the job is its
//              caller's again, until retire() gives it to a worker to free, or hand_off()
//              leaves its last step to one. A job its caller has back may be pushed again,
//              queued as a new one.
//   handed off hand_off() queued its finish(); one thread, a worker or the run's thread in
//              settle(), claims it and finishes it; settle() gives it back finished, or
//              settle_finished() once it and every job handed off before it are.
// A worker that cannot be started changes nothing but the time: a job no worker has claimed
// when its turn comes is converted by the run's thread, so no worker at all is one thread
// converting each job in its turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/threads.h"

namespace motravex {

// How many jobs waiting for their turn may each hold an open file (an output written, or the
// file it replaces) beside what `workers` jobs being converted need: the limit on open
// descriptors must leave that, or a file would fail to open that converts one at a time.
std::size_t jobs_holding_files(unsigned workers);

class PipelineJob {
 public:
  virtual ~PipelineJob() = default;
  // Converts the job, on a worker or on the run's thread. May throw (out of memory): on a
  // worker the job is then converted again on the run's thread, so a conversion must start
  // from what push() gave it.
  virtual void convert() = 0;
  // A committed job's last step, when it is handed off: on a worker, or on the run's thread in
  // settle(). Must not throw.
  virtual void finish() {}
  // What of a converted job's commit a worker may do shortly before its turn (see
  // Pipeline::ready_ahead), or nothing. Must not throw.
  virtual void ready() {}

 private:
  friend class Pipeline;
  enum class State { Queued, Claimed, Converted, Readying, Failed, Handed, Finishing, Finished };
  State state_ = State::Queued;  // guarded by Pipeline::mutex_
  bool readied_ = false;         // guarded by Pipeline::mutex_
};

class Pipeline {
 public:
  // Up to workers threads from threads (none when it is null), started as jobs come; at most
  // window jobs queued and not yet taken.
  Pipeline(platform::Threads* threads, unsigned workers, std::size_t window);
  ~Pipeline() { stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The run's thread's. The next jobs to be taken, up to count, are readied by a worker once
  // converted (PipelineJob::ready); none unless set.
  void ready_ahead(std::size_t count) { ready_ahead_ = count; }
  // The run's thread's, before its first hand_off(). At most count workers finish jobs handed
  // off at once; no limit unless set.
  void finishing_most(unsigned count) { finishing_most_ = count == 0 ? 1 : count; }
  // The run's thread's. Up to workers threads from now on, when that is more (and there are
  // threads to start at all).
  void allow_workers(unsigned workers) {
    if (starter_ != nullptr && workers > most_workers_) most_workers_ = workers;
  }
  // The run's thread's. Whether the window is full: take() one before the next push().
  bool full() const { return queued_ >= window_; }
  bool empty() const { return queued_ == 0; }
  void push(std::unique_ptr<PipelineJob> job);
  // The oldest job, converted: waited for while a worker converts it, converted here when no
  // worker has claimed it or its worker failed. nullptr when no job is queued.
  std::unique_ptr<PipelineJob> take();
  // The oldest job when it is converted already; nullptr rather than waiting.
  std::unique_ptr<PipelineJob> take_if_converted();
  // A job done with, freed by a worker when one is running: freeing what a job holds (a file
  // its output replaced, say) takes the file system longer than the rest of its commit.
  void retire(std::unique_ptr<PipelineJob> job);
  // A committed job whose finish() a worker may do while the run's thread goes on; done here at
  // once when no worker runs.
  void hand_off(std::unique_ptr<PipelineJob> job);
  // Every job handed off, finished (here, for one that no worker has begun), in the order of
  // hand_off(); the jobs are the caller's again.
  std::vector<std::unique_ptr<PipelineJob>> settle();
  // The jobs handed off that workers have finished, from the first on up to the first that is
  // not finished yet, in the order of hand_off(), with no wait; the jobs are the caller's again.
  std::vector<std::unique_ptr<PipelineJob>> settle_finished();
  // Every queued job a worker has converted or failed to convert, given to visit while no
  // worker converts one: a job being converted is waited for, and no worker begins another
  // until visit is done. The run's thread's.
  void visit_converted(const std::function<void(PipelineJob&)>& visit);
  // Jobs handed off and not yet given back by settle().
  std::size_t handed_off() const { return handed_count_; }
  // Every worker stopped and joined; the jobs not taken are dropped.
  void stop();

  // The workers started so far.
  std::size_t workers_started() const { return threads_.size(); }

 private:
  // Under mutex_: whether job was queued and is now the caller's to convert.
  static bool claim(PipelineJob& job);
  void work();
  // Under mutex_, on a worker: a converted job among the next ready_ahead_ to be taken that is
  // not readied yet, now Readying; nullptr when there is none.
  PipelineJob* job_to_ready();
  std::unique_ptr<PipelineJob> pop_front();

  platform::Threads* const starter_;
  const std::size_t window_;

  // The run's thread's own.
  unsigned most_workers_;
  std::vector<std::unique_ptr<platform::Thread>> threads_;
  bool starts_refused_ = false;   // the system gave no more threads
  std::size_t queued_ = 0;        // jobs pushed and not taken
  std::size_t taken_count_ = 0;   // jobs taken so far
  std::size_t handed_count_ = 0;  // jobs handed off and not settled

  // Guards what follows, and each job's state; taken briefly by every thread, so it spins a
  // moment before sleeping (platform::spin_before_sleeping).
  std::mutex mutex_;
  std::condition_variable work_;       // a job queued, or the workers stop
  std::condition_variable converted_;  // the job the run's thread waits for is converted
  std::condition_variable finished_;   // a handed-off job is finished while settle() waits
  std::condition_variable idle_now_;   // no worker converts while visit_converted() waits
  std::deque<std::unique_ptr<PipelineJob>> jobs_;      // in the order of push()
  std::vector<std::unique_ptr<PipelineJob>> retired_;  // for a worker to free
  std::vector<std::unique_ptr<PipelineJob>> handed_;   // in the order of hand_off()
  std::size_t unfinished_ = 0;     // handed_ before this index are claimed, or being claimed
  unsigned finishing_ = 0;         // workers finishing a job handed off
  unsigned finishing_most_ = ~0u;  // no limit unless set
  bool settling_ = false;          // settle() waits for a worker's finish()
  std::size_t unclaimed_ = 0;      // jobs_ before this index are claimed, or being claimed
  unsigned idle_ = 0;              // workers waiting for a job
  unsigned converting_ = 0;        // workers converting or readying a job
  std::size_t ready_ahead_ = 0;    // written by the run's thread before its first push()
  bool holding_ = false;           // visit_converted() keeps workers from claiming jobs
  bool awaiting_ = false;          // the run's thread waits for the oldest job
  bool stopping_ = false;
};

}  // namespace motravex
