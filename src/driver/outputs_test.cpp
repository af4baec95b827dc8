#include "driver/outputs.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace motravex {
namespace {

// Against the standard map, over enough identities that the tail is merged into the sorted
// part many times, in an order that lands new ones before, among and after the old; the
// outputs of one source come in runs, as a document's blocks do, and text images among them.
TEST(RunOutputs, HoldsWhatWasInsertedAndNotErasedAcrossMerges) {
  RunOutputs outputs;
  std::map<FileId, OutputOrigin> expected;
  std::mt19937 random(47);
  for (int step = 0; step < 5000; ++step) {
    const FileId id{random() % 3, random() % 2000 + 1};
    if (random() % 4 == 0) {
      outputs.erase(id);
      expected.erase(id);
    } else {
      const OutputOrigin origin{"DOC" + std::to_string(step / 700) + ".UUE",
                                random() % 5 == 0 ? 0 : step + 1};
      outputs.insert(id, origin);
      expected[id] = origin;
    }
    ASSERT_EQ(outputs.size(), expected.size()) << "step " << step;
  }
  for (std::uint64_t device = 0; device < 3; ++device)
    for (std::uint64_t inode = 1; inode <= 2000; ++inode) {
      const FileId id{device, inode};
      const auto at = expected.find(id);
      ASSERT_EQ(outputs.contains(id), at != expected.end()) << device << ":" << inode;
      const std::optional<OutputOrigin> origin = outputs.block_origin(id);
      if (at == expected.end() || at->second.line == 0) {
        EXPECT_FALSE(origin) << device << ":" << inode;
      } else {
        ASSERT_TRUE(origin) << device << ":" << inode;
        EXPECT_EQ(origin->source, at->second.source);
        EXPECT_EQ(origin->line, at->second.line);
      }
    }
}

}  // namespace
}  // namespace motravex
