// Writes one ".UUE" document of at least the given size, made of the bench corpus's documents
// in their order, for timings of whole runs (the page's converter beside the command line).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.UUE BYTES\n", argv[0]);
    return 1;
  }
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  constexpr std::uint64_t SEED = 0x4B5634375EEDull;  // the seed of motravex_bench
  // Documents hold about 1.4 bytes per byte of program text; ask for enough text at once.
  const motravex::bench::Corpus corpus = motravex::bench::make_corpus(SEED, size);
  std::string document;
  for (const std::string& d : corpus.documents) {
    if (document.size() >= size) break;
    document += d;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(document.data(), static_cast<std::streamsize>(document.size()));
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
    return 2;
  }
  std::printf("%s: %zu bytes\n", argv[1], document.size());
  return 0;
}
