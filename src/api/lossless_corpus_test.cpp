// The bench corpus through the library both ways: every image comes back byte for byte, and the
// text of every image that came back before the text form could mark anything is unchanged.
//
// tests/fixtures/texts/bench_corpus.txt holds, per hundred programs, which of them the text
// form read back exactly before it had marks and a digest of those programs' text images. Run
// with MOTRAVEX_RECORD_TEXTS set to write it afresh (only ever from a build that writes no mark).
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/convert.h"
#include "corpus.h"

namespace motravex::api {
namespace {

constexpr std::uint64_t SEED = 0x4B5634375EEDull;  // the bench's own
constexpr std::size_t CORPUS_TEXT_BYTES = 10u << 20;
constexpr std::size_t GROUP = 100;

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (const char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
  return h;
}
constexpr std::uint64_t FNV_BASIS = 0xCBF29CE484222325ull;

std::string fixture_path() {
  const char* dir = std::getenv("MOTRAVEX_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tests/fixtures/texts/bench_corpus.txt";
}

const bench::Corpus& corpus() {
  static const bench::Corpus c = bench::make_corpus(SEED, CORPUS_TEXT_BYTES);
  return c;
}

// The image the text of p reads back as, or nothing when it reads back as no single image.
std::vector<std::uint8_t> read_back(const bench::Program& p, std::string* why) {
  const DocumentResult back = document_bytes_to_images(
      {reinterpret_cast<const std::uint8_t*>(p.text_image.data()), p.text_image.size()}, p.name);
  if (back.status != Status::Ok || back.images.size() != 1) {
    *why = "reads back as " + std::to_string(back.images.size()) + " images: " + back.diagnostics;
    return {};
  }
  return back.images[0].bytes;
}

struct Group {
  std::bitset<GROUP> exact;  // came back byte for byte without marks
  std::uint64_t digest = FNV_BASIS;
};

std::vector<Group> read_fixture() {
  std::ifstream in(fixture_path());
  std::vector<Group> groups;
  std::string mask, digest;
  while (in >> mask >> digest) {
    Group g;
    g.exact = std::bitset<GROUP>(mask);
    g.digest = std::stoull(digest, nullptr, 16);
    groups.push_back(g);
  }
  return groups;
}

TEST(LosslessCorpus, EveryImageComesBackAndUnmarkedTextsAreUnchanged) {
  const bench::Corpus& c = corpus();
  ASSERT_GE(c.programs.size(), 1000u);
  const bool record = std::getenv("MOTRAVEX_RECORD_TEXTS") != nullptr;
  const std::vector<Group> before = record ? std::vector<Group>() : read_fixture();
  if (!record) {
    ASSERT_EQ(before.size(), (c.programs.size() + GROUP - 1) / GROUP);
  }
  std::vector<Group> now((c.programs.size() + GROUP - 1) / GROUP);
  std::size_t exact = 0;
  for (std::size_t i = 0; i < c.programs.size(); ++i) {
    const bench::Program& p = c.programs[i];
    std::string why;
    const bool same = read_back(p, &why) == p.image;
    Group& g = now[i / GROUP];
    if (record) {
      if (!same) continue;
      g.exact.set(i % GROUP);
    } else {
      EXPECT_TRUE(same) << p.name << ": " << why;
      if (!before[i / GROUP].exact[i % GROUP]) continue;
    }
    ++exact;
    g.digest = fnv1a(g.digest, p.text_image);
  }
  if (record) {
    std::ofstream out(fixture_path());
    for (const Group& g : now) {
      char digest[17];
      std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(g.digest));
      out << g.exact.to_string() << ' ' << digest << '\n';
    }
    std::printf("recorded %zu of %zu programs as exact\n", exact, c.programs.size());
    return;
  }
  for (std::size_t k = 0; k < now.size(); ++k)
    EXPECT_EQ(now[k].digest, before[k].digest)
        << "a text that needed no mark changed among programs " << k * GROUP << " to "
        << k * GROUP + GROUP - 1;
}

}  // namespace
}  // namespace motravex::api
