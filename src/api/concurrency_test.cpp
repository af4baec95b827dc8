// Conversions on several threads at once must each get what a conversion alone gets: run under
// ThreadSanitizer (make tsan-test), this also finds state shared between calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "motravex/motravex.h"
#include "motravex/motravex.hpp"

namespace motravex {
namespace {

// Everything a conversion hands back, flattened so results compare with one ==.
std::string outcome(const test::CorpusFile& f) {
  std::string out;
  const auto add_diagnostics = [&out](const std::vector<Message>& diagnostics) {
    for (const Message& d : diagnostics)
      out += d.text + "@" + std::to_string(d.line) + "/" + std::to_string(d.offset) + "\n";
  };
  if (f.image) {
    const TextImage r = image_to_text(f.bytes, f.name);
    out = std::string(status_name(r.status)) + "\n" + r.text;
    add_diagnostics(r.diagnostics);
    const ImageInfo info = inspect_image(f.bytes, f.name);
    out += info.name + "|" + info.comment + "|" + info.reason;
    // The C interface too, whose copies are made per call.
    motravex_buffer text{};
    motravex_image_to_text(f.bytes.data(), f.bytes.size(), f.name.c_str(), &text, nullptr, nullptr);
    out += std::string(reinterpret_cast<const char*>(text.data), text.size);
    motravex_free_buffer(&text);
    return out;
  }
  const Images r = document_to_images(f.bytes, f.name);
  out = std::string(status_name(r.status)) + "\n";
  for (const ImageFile& image : r.images)
    out += image.name + ":" + std::string(image.bytes.begin(), image.bytes.end()) + "\n";
  add_diagnostics(r.diagnostics);
  for (const Block& b : list_document(f.bytes, f.name).blocks)
    out += std::to_string(b.first_line) + b.name + b.file + std::to_string(b.image_size);
  return out;
}

TEST(ConcurrentConversions, EachThreadGetsTheSingleThreadedResult) {
  const std::vector<test::CorpusFile> files = test::corpus();
  ASSERT_GT(files.size(), 4u);
  std::vector<std::string> expected;
  for (const test::CorpusFile& f : files) expected.push_back(outcome(f));

  constexpr unsigned THREADS = 6;
  constexpr unsigned ROUNDS = 3;
  std::atomic<unsigned> mismatches{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at another file, so different inputs are converted at once.
      for (unsigned round = 0; round < ROUNDS; ++round)
        for (std::size_t k = 0; k < files.size(); ++k) {
          const std::size_t i = (k + t * 3) % files.size();
          if (outcome(files[i]) != expected[i]) ++mismatches;
        }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0u);
}

}  // namespace
}  // namespace motravex
