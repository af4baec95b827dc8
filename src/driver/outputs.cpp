#include "driver/outputs.h"

#include <algorithm>

namespace motravex {

namespace {
// Long enough that merging, a pass over the whole array, is rare; short enough that a
// look through the tail costs no more than the search of the array.
constexpr std::size_t RECENT_CAPACITY = 64;
}  // namespace

bool FileIdSet::contains(FileId id) const {
  return std::binary_search(sorted_.begin(), sorted_.end(), id) ||
         std::find(recent_.begin(), recent_.end(), id) != recent_.end();
}

void FileIdSet::insert(FileId id) {
  if (contains(id)) return;
  recent_.push_back(id);
  if (recent_.size() == RECENT_CAPACITY) merge_recent();
}

void FileIdSet::erase(FileId id) {
  const auto in_recent = std::find(recent_.begin(), recent_.end(), id);
  if (in_recent != recent_.end()) {
    recent_.erase(in_recent);
    return;
  }
  const auto in_sorted = std::lower_bound(sorted_.begin(), sorted_.end(), id);
  if (in_sorted != sorted_.end() && *in_sorted == id) sorted_.erase(in_sorted);
}

// From the back, into the room made at the end, so no second array is needed.
void FileIdSet::merge_recent() {
  std::sort(recent_.begin(), recent_.end());
  std::size_t i = sorted_.size();
  std::size_t j = recent_.size();
  sorted_.resize(i + j);
  for (std::size_t k = i + j; j > 0;) {
    if (i > 0 && sorted_[i - 1] > recent_[j - 1])
      sorted_[--k] = sorted_[--i];
    else
      sorted_[--k] = recent_[--j];
  }
  recent_.clear();
}

}  // namespace motravex
