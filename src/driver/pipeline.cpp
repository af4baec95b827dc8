#include "driver/pipeline.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/native.h"

namespace motravex {

namespace {
// A worker is woken for a few jobs to free at once, not for each.
constexpr std::size_t RETIRED_WAKE = 8;
constexpr std::size_t WAKE_AFTER = 4;
// What one job converted at a time holds open (an input, an output, the file it replaces, the
// directory of a copy), and the run itself (the standard streams and a few more).
constexpr std::size_t DESCRIPTORS_PER_WORKER = 4;
constexpr std::size_t DESCRIPTORS_OF_THE_RUN = 8;
}  // namespace

std::size_t jobs_holding_files(unsigned workers) {
  const std::size_t open = platform::open_file_limit();
  if (open == 0) return std::numeric_limits<std::size_t>::max();
  const std::size_t needed = DESCRIPTORS_OF_THE_RUN + std::size_t{workers} * DESCRIPTORS_PER_WORKER;
  // A job waiting may hold its output open, and once named the file it replaced.
  return open > needed ? (open - needed) / 2 : 0;
}

Pipeline::Pipeline(platform::Threads* threads, unsigned workers, std::size_t window)
    : starter_(threads),
      window_(window == 0 ? 1 : window),
      most_workers_(threads == nullptr ? 0 : workers) {
  platform::spin_before_sleeping(mutex_);
}

bool Pipeline::claim(PipelineJob& job) {
  if (job.state_ != PipelineJob::State::Queued) return false;
  job.state_ = PipelineJob::State::Claimed;
  return true;
}

void Pipeline::push(std::unique_ptr<PipelineJob> job) {
  bool wake = false;
  bool start = false;
  // A job may come again once its caller has it back.
  job->state_ = PipelineJob::State::Queued;
  job->readied_ = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A wake-up for each job would cost more than a small job: a sleeping worker is woken for
    // a few, and a job nobody has claimed by its turn is converted by the run's thread.
    wake = idle_ != 0 && jobs_.size() - unclaimed_ >= WAKE_AFTER;
    start = idle_ == 0 && !starts_refused_ && threads_.size() < most_workers_;
  }
  ++queued_;
  if (wake) work_.notify_one();
  if (start) {
    std::unique_ptr<platform::Thread> thread = starter_->start([this] { work(); });
    if (thread == nullptr) {
      starts_refused_ = true;
    } else {
      threads_.push_back(std::move(thread));
    }
  }
}

std::unique_ptr<PipelineJob> Pipeline::pop_front() {
  std::unique_ptr<PipelineJob> job = std::move(jobs_.front());
  jobs_.pop_front();
  if (unclaimed_ != 0) --unclaimed_;
  --queued_;
  return job;
}

std::unique_ptr<PipelineJob> Pipeline::take() {
  std::unique_lock lock(mutex_);
  if (jobs_.empty()) return nullptr;
  PipelineJob& job = *jobs_.front();
  bool convert_here = claim(job);
  if (!convert_here) {
    awaiting_ = true;
    converted_.wait(lock, [&] {
      return job.state_ != PipelineJob::State::Claimed &&
             job.state_ != PipelineJob::State::Readying;
    });
    awaiting_ = false;
    convert_here = job.state_ == PipelineJob::State::Failed;
  }
  std::unique_ptr<PipelineJob> taken = pop_front();
  // The jobs coming into the next ready_ahead_ are readied by a worker woken for half of them
  // at once, not one wake-up a job.
  const bool wake = ready_ahead_ != 0 && idle_ != 0 && ++taken_count_ % (ready_ahead_ / 2 + 1) == 0;
  lock.unlock();
  if (wake) work_.notify_one();
  // Out of memory here is the run's, as it is for one thread converting in turn.
  if (convert_here) taken->convert();
  taken->state_ = PipelineJob::State::Converted;
  return taken;
}

std::unique_ptr<PipelineJob> Pipeline::take_if_converted() {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty() || jobs_.front()->state_ != PipelineJob::State::Converted) return nullptr;
  }
  return take();
}

void Pipeline::retire(std::unique_ptr<PipelineJob> job) {
  // Held back no further than the window, so that the memory stays that of the window.
  if (threads_.empty()) return;
  std::unique_lock lock(mutex_);
  if (retired_.size() >= window_) {
    lock.unlock();
    job.reset();
    return;
  }
  retired_.push_back(std::move(job));
  const bool wake = idle_ != 0 && retired_.size() >= RETIRED_WAKE;
  lock.unlock();
  if (wake) work_.notify_one();
}

void Pipeline::hand_off(std::unique_ptr<PipelineJob> job) {
  ++handed_count_;
  if (threads_.empty()) {
    job->finish();
    job->state_ = PipelineJob::State::Finished;
    std::lock_guard lock(mutex_);
    handed_.push_back(std::move(job));
    return;
  }
  std::unique_lock lock(mutex_);
  job->state_ = PipelineJob::State::Handed;
  handed_.push_back(std::move(job));
  const bool wake = idle_ != 0 && handed_.size() - unfinished_ >= WAKE_AFTER;
  lock.unlock();
  if (wake) work_.notify_one();
}

std::vector<std::unique_ptr<PipelineJob>> Pipeline::settle() {
  std::unique_lock lock(mutex_);
  for (const std::unique_ptr<PipelineJob>& job : handed_) {
    if (job->state_ == PipelineJob::State::Handed) {
      job->state_ = PipelineJob::State::Finishing;
      lock.unlock();
      job->finish();
      lock.lock();
      job->state_ = PipelineJob::State::Finished;
      continue;
    }
    settling_ = true;
    finished_.wait(lock, [&] { return job->state_ == PipelineJob::State::Finished; });
    settling_ = false;
  }
  std::vector<std::unique_ptr<PipelineJob>> settled;
  settled.swap(handed_);
  unfinished_ = 0;
  handed_count_ = 0;
  return settled;
}

std::vector<std::unique_ptr<PipelineJob>> Pipeline::settle_finished() {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < handed_.size() && handed_[done]->state_ == PipelineJob::State::Finished) ++done;
  std::vector<std::unique_ptr<PipelineJob>> settled(
      std::make_move_iterator(handed_.begin()),
      std::make_move_iterator(handed_.begin() + static_cast<std::ptrdiff_t>(done)));
  handed_.erase(handed_.begin(), handed_.begin() + static_cast<std::ptrdiff_t>(done));
  unfinished_ = unfinished_ > done ? unfinished_ - done : 0;
  handed_count_ -= done;
  return settled;
}

void Pipeline::visit_converted(const std::function<void(PipelineJob&)>& visit) {
  std::unique_lock lock(mutex_);
  holding_ = true;
  idle_now_.wait(lock, [&] { return converting_ == 0; });
  for (const std::unique_ptr<PipelineJob>& job : jobs_)
    if (job->state_ == PipelineJob::State::Converted || job->state_ == PipelineJob::State::Failed)
      visit(*job);
  holding_ = false;
  lock.unlock();
  work_.notify_all();
}

void Pipeline::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  threads_.clear();  // each joined
  std::lock_guard lock(mutex_);
  jobs_.clear();
  retired_.clear();
  handed_.clear();
  unfinished_ = 0;
  handed_count_ = 0;
  unclaimed_ = 0;
  queued_ = 0;
  stopping_ = false;
}

PipelineJob* Pipeline::job_to_ready() {
  // The job the run's thread takes next is left to it: readying it would only make it wait.
  const std::size_t near = std::min(ready_ahead_, jobs_.size());
  for (std::size_t i = 1; i < near; ++i) {
    PipelineJob& job = *jobs_[i];
    if (job.state_ != PipelineJob::State::Converted || job.readied_) continue;
    job.readied_ = true;
    job.state_ = PipelineJob::State::Readying;
    return &job;
  }
  return nullptr;
}

void Pipeline::work() {
  std::unique_lock lock(mutex_);
  std::vector<std::unique_ptr<PipelineJob>> freed;
  for (;;) {
    if (stopping_) return;
    if (!retired_.empty()) {
      freed.swap(retired_);
      lock.unlock();
      freed.clear();
      lock.lock();
      continue;
    }
    // A handed-off job first: the run's thread may be about to wait for it.
    while (unfinished_ < handed_.size() &&
           handed_[unfinished_]->state_ != PipelineJob::State::Handed)
      ++unfinished_;
    if (unfinished_ < handed_.size() && finishing_ < finishing_most_) {
      PipelineJob& job = *handed_[unfinished_++];
      job.state_ = PipelineJob::State::Finishing;
      ++finishing_;
      lock.unlock();
      job.finish();
      lock.lock();
      --finishing_;
      job.state_ = PipelineJob::State::Finished;
      if (settling_) finished_.notify_one();
      continue;
    }
    if (PipelineJob* near = holding_ ? nullptr : job_to_ready()) {
      ++converting_;
      lock.unlock();
      near->ready();
      lock.lock();
      near->state_ = PipelineJob::State::Converted;
      if (--converting_ == 0 && holding_) idle_now_.notify_one();
      if (awaiting_ && near == jobs_.front().get()) converted_.notify_one();
      continue;
    }
    if (!holding_)
      while (unclaimed_ < jobs_.size() && !claim(*jobs_[unclaimed_])) ++unclaimed_;
    if (holding_ || unclaimed_ == jobs_.size()) {
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    PipelineJob& job = *jobs_[unclaimed_++];
    ++converting_;
    lock.unlock();
    bool done = true;
    try {
      job.convert();
    } catch (...) {
      done = false;
    }
    lock.lock();
    job.state_ = done ? PipelineJob::State::Converted : PipelineJob::State::Failed;
    if (--converting_ == 0 && holding_) idle_now_.notify_one();
    if (awaiting_ && &job == jobs_.front().get()) converted_.notify_one();
  }
}

}  // namespace motravex
