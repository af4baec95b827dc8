#include "text/stop_line_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace motravex {
namespace {

struct Scanned {
  std::size_t at;
  std::int64_t ended;
  bool operator==(const Scanned&) const = default;
};

using Scan = std::size_t (*)(const char*, std::size_t, std::size_t, std::int64_t&);

Scanned scan(Scan how, const std::string& text, std::size_t from) {
  std::int64_t ended = 0;
  const std::size_t at = how(text.data(), from, text.size(), ended);
  return {at, ended};
}

// Every way gives what the walk over bytes gives, from every place of every text.
void expect_ways_agree(const std::string& text) {
  for (std::size_t from = 0; from <= text.size(); ++from) {
    const Scanned plain = scan(next_telling_line_end_by_bytes, text, from);
    ASSERT_EQ(scan(next_telling_line_end_by_words, text, from), plain) << "from " << from;
    ASSERT_EQ(scan(next_telling_line_end_by_vectors, text, from), plain) << "from " << from;
    ASSERT_EQ(scan(next_telling_line_end, text, from), plain) << "from " << from;
  }
}

TEST(StopLineScan, EveryWayGivesWhatTheByteWalkGives) {
  // Texts of the bytes that matter: line ends, the document's end, carriage returns, tabs,
  // the stop line's bytes, and others.
  const std::string alphabet = std::string("\n\0\x1A\r\t\\STOP47 AZ", 15);
  std::mt19937 random(47);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t length = random() % 90;
    for (std::size_t i = 0; i < length; ++i) {
      // Now and then the stop line itself, whole or cut short.
      if (random() % 12 == 0)
        text += std::string("\\STOP47\\").substr(0, random() % 9);
      else
        text += alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_ways_agree(text);
  }
}

TEST(StopLineScan, CountsManyLinesEndingInTheSamePlaceOfSixteenBytes) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "Disp 1234567890\n";
  text += "\\STOP47\\\nA";
  const Scanned plain = scan(next_telling_line_end_by_bytes, text, 0);
  EXPECT_EQ(plain, (Scanned{600 * 16 - 1, 599}));
  EXPECT_EQ(scan(next_telling_line_end_by_words, text, 0), plain);
  EXPECT_EQ(scan(next_telling_line_end_by_vectors, text, 0), plain);
}

}  // namespace
}  // namespace motravex
