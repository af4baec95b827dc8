// How a long conversion says it is getting on: a count of steps done, drawn by whoever watches.
#pragma once

#include <cstddef>

namespace motravex {

struct Progress {
  // n more steps are done; a batch of n is the same as n calls of one.
  virtual void steps(std::size_t n) = 0;

 protected:
  ~Progress() = default;
};

// For conversions nobody watches.
struct NoProgress final : Progress {
  void steps(std::size_t /*n*/) override {}
};

}  // namespace motravex
