#include "driver/outputs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace motravex {
namespace {

// Against the standard set, over enough identities that the tail is merged into the sorted
// part many times, in an order that lands new ones before, among and after the old.
TEST(FileIdSet, HoldsWhatWasInsertedAndNotErasedAcrossMerges) {
  FileIdSet set;
  std::set<FileId> expected;
  std::mt19937 random(47);
  for (int step = 0; step < 5000; ++step) {
    const FileId id{random() % 3, random() % 2000 + 1};
    if (random() % 4 == 0) {
      set.erase(id);
      expected.erase(id);
    } else {
      set.insert(id);
      expected.insert(id);
    }
    ASSERT_EQ(set.size(), expected.size()) << "step " << step;
  }
  for (std::uint64_t device = 0; device < 3; ++device)
    for (std::uint64_t inode = 1; inode <= 2000; ++inode) {
      const FileId id{device, inode};
      ASSERT_EQ(set.contains(id), expected.count(id) == 1) << device << ":" << inode;
    }
}

}  // namespace
}  // namespace motravex
