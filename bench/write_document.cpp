// Writes the bench document: the corpus's first libraries, one after another, as one ".UUE"
// file of at least the given size (5 MB unless told), for timing whole runs of the utility.
//
// usage: motravex_bench_document OUT.UUE [bytes]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.UUE [bytes]\n", argv[0]);
    return 1;
  }
  const std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5'000'000;
  // The seed of the benchmark binary, so the document holds the programs it times. Libraries
  // run about a third larger than their program text.
  constexpr std::uint64_t SEED = 0x4B5634375EEDull;
  const motravex::bench::Corpus corpus = motravex::bench::make_corpus(SEED, bytes * 3 / 4);
  std::string document;
  for (const std::string& library : corpus.documents) {
    if (document.size() >= bytes) break;
    document += library;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << document;
  return out.good() ? 0 : 1;
}
