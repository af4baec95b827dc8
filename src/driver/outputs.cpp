#include "driver/outputs.h"

#include <algorithm>
#include <utility>

namespace motravex {

namespace {
// Long enough that merging, a pass over the whole array, is rare; short enough that a
// look through the tail costs no more than the search of the array.
constexpr std::size_t RECENT_CAPACITY = 64;
}  // namespace

const RunOutputs::Entry* RunOutputs::find(FileId id) const {
  const auto in_sorted = std::lower_bound(sorted_.begin(), sorted_.end(), Entry{id, 0, 0});
  if (in_sorted != sorted_.end() && in_sorted->id == id) return &*in_sorted;
  const auto in_recent =
      std::find_if(recent_.begin(), recent_.end(), [&](const Entry& e) { return e.id == id; });
  return in_recent == recent_.end() ? nullptr : &*in_recent;
}

void RunOutputs::insert(FileId id, const OutputOrigin& origin) {
  std::uint32_t source = 0;
  if (origin.line != 0) {
    if (sources_.empty() || sources_.back() != origin.source) sources_.push_back(origin.source);
    source = static_cast<std::uint32_t>(sources_.size() - 1);
  }
  if (Entry* held = find(id)) {
    held->line = origin.line;
    held->source = source;
    return;
  }
  recent_.push_back({id, origin.line, source});
  if (recent_.size() == RECENT_CAPACITY) merge_recent();
}

void RunOutputs::erase(FileId id) {
  const auto in_recent =
      std::find_if(recent_.begin(), recent_.end(), [&](const Entry& e) { return e.id == id; });
  if (in_recent != recent_.end()) {
    recent_.erase(in_recent);
    return;
  }
  const auto in_sorted = std::lower_bound(sorted_.begin(), sorted_.end(), Entry{id, 0, 0});
  if (in_sorted != sorted_.end() && in_sorted->id == id) sorted_.erase(in_sorted);
}

std::optional<OutputOrigin> RunOutputs::block_origin(FileId id) const {
  const Entry* held = find(id);
  if (held == nullptr || held->line == 0) return std::nullopt;
  return OutputOrigin{sources_[held->source], held->line};
}

// From the back, into the room made at the end, so no second array is needed.
void RunOutputs::merge_recent() {
  std::sort(recent_.begin(), recent_.end());
  std::size_t i = sorted_.size();
  std::size_t j = recent_.size();
  sorted_.resize(i + j);
  for (std::size_t k = i + j; j > 0;) {
    if (i > 0 && recent_[j - 1] < sorted_[i - 1])
      sorted_[--k] = sorted_[--i];
    else
      sorted_[--k] = recent_[--j];
  }
  recent_.clear();
}

}  // namespace motravex
