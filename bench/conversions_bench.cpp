// The converters timed on one corpus, beside memcpy over the same bytes, with the ratios that
// the speed targets are stated in printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/workspace.h"
#include "corpus.h"
#include "image/detokenize.h"
#include "image/image_file.h"
#include "image/tokenize.h"
#include "platform/console.h"
#include "platform/memory_files.h"
#include "text/from_text.h"
#include "text/line_list.h"
#include "text/line_reader.h"
#include "text/to_text.h"
#include "vocab/match.h"
#include "vocab/tables.h"

namespace motravex::bench {
namespace {

constexpr std::uint64_t SEED = 0x4B5634375EEDull;
constexpr std::size_t CORPUS_TEXT_BYTES = 10u << 20;
constexpr std::size_t SLICE_BYTES = 1u << 20;  // where the linear walk is timed
constexpr std::size_t WORST_CASE_BYTES = 1u << 20;

const Corpus& corpus() {
  static const Corpus c = make_corpus(SEED, CORPUS_TEXT_BYTES);
  return c;
}

const std::vector<const Program*>& slice() {
  static const std::vector<const Program*> s = leading_programs(corpus(), SLICE_BYTES);
  return s;
}

std::size_t text_bytes(const std::vector<const Program*>& programs) {
  std::size_t n = 0;
  for (const Program* p : programs) n += p->text.size();
  return n;
}

// The tokenizer's defined walk: at each position the entry that the length-by-length scan of
// the whole table finds.
std::size_t tokenize_linear(std::string_view text, std::vector<std::uint8_t>& dest) {
  dest.resize(text.size() * 2);
  std::uint8_t* out = dest.data();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const int k = longest_match_linear(text.substr(pos, MATCH_WINDOW));
    if (k < 0) {
      ++pos;
      continue;
    }
    const MatchEntry& e = match_table[static_cast<std::size_t>(k)];
    if ((e.code >> 8) >= 0x40) *out++ = static_cast<std::uint8_t>(e.code >> 8);
    *out++ = static_cast<std::uint8_t>(e.code & 0xFF);
    pos += e.text.size();
  }
  dest.resize(static_cast<std::size_t>(out - dest.data()));
  return dest.size();
}

// A workspace on memory files and a memory console, as the in-memory conversions use.
struct MemoryWorkspace {
  platform::MemoryFileSystem fs;
  platform::MemoryConsole console;
  Workspace ws;
  MemoryWorkspace() {
    ws.files = &fs;
    ws.console = &console;
  }
  // What the runs accumulate and never read: the spinner's frames and the names written.
  void forget_output() {
    console.stdout_bytes.clear();
    console.stderr_bytes.clear();
    console.both.clear();
    fs.committed.clear();
  }
  void drop_lines() {
    free_lines(ws.line_list);
    ws.line_list = nullptr;
    ws.line_tail = nullptr;
  }
};

// --- memcpy: the yardstick, over the same bytes, into a destination that stays in cache as
// the converters' output buffers do.

template <typename Texts>
void copy_all(benchmark::State& state, const Texts& texts, std::size_t total) {
  std::size_t largest = 0;
  for (const auto& t : texts) largest = std::max(largest, t.size());
  std::vector<char> dest(largest);
  for (auto _ : state) {
    for (const auto& t : texts) {
      std::memcpy(dest.data(), t.data(), t.size());
      benchmark::DoNotOptimize(dest.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

std::vector<std::string_view> texts_of(const std::vector<const Program*>& programs) {
  std::vector<std::string_view> texts;
  for (const Program* p : programs) texts.push_back(p->text);
  return texts;
}

std::vector<const Program*> all_programs() {
  std::vector<const Program*> all;
  for (const Program& p : corpus().programs) all.push_back(&p);
  return all;
}

void BM_Memcpy_Text(benchmark::State& state) {
  copy_all(state, texts_of(all_programs()), corpus().text_bytes);
}
void BM_Memcpy_TextSlice(benchmark::State& state) {
  copy_all(state, texts_of(slice()), text_bytes(slice()));
}
void BM_Memcpy_TextImage(benchmark::State& state) {
  std::vector<std::string_view> texts;
  for (const Program& p : corpus().programs) texts.push_back(p.text_image);
  copy_all(state, texts, corpus().text_image_bytes);
}
void BM_Memcpy_Document(benchmark::State& state) {
  copy_all(state, corpus().documents, corpus().document_bytes);
}

// --- tokenize

void run_tokenize(benchmark::State& state, const std::vector<const Program*>& programs,
                  bool linear) {
  Workspace ws;
  std::vector<std::uint8_t> dest;
  for (auto _ : state) {
    for (const Program* p : programs) {
      if (linear)
        tokenize_linear(p->text, dest);
      else
        tokenize(ws, p->text, dest);
      benchmark::DoNotOptimize(dest.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes(programs)));
}

void BM_Tokenize(benchmark::State& state) { run_tokenize(state, all_programs(), false); }
void BM_Tokenize_Slice(benchmark::State& state) { run_tokenize(state, slice(), false); }
void BM_TokenizeLinear_Slice(benchmark::State& state) { run_tokenize(state, slice(), true); }

void run_tokenize_text(benchmark::State& state, const std::string& text) {
  Workspace ws;
  std::vector<std::uint8_t> dest;
  for (auto _ : state) {
    tokenize(ws, text, dest);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void run_memcpy_text(benchmark::State& state, const std::string& text) {
  copy_all(state, std::vector<std::string_view>{text}, text.size());
}

const std::string& only_n() {
  static const std::string t = text_of_only_n(WORST_CASE_BYTES);
  return t;
}
const std::string& unknown_bytes() {
  static const std::string t = text_of_unknown_bytes(WORST_CASE_BYTES);
  return t;
}

void BM_Tokenize_OnlyN(benchmark::State& state) { run_tokenize_text(state, only_n()); }
void BM_Tokenize_Unknown(benchmark::State& state) { run_tokenize_text(state, unknown_bytes()); }
void BM_Memcpy_WorstCase(benchmark::State& state) { run_memcpy_text(state, only_n()); }

// --- detokenize: bytes counted are the text written, the same bytes BM_Memcpy_Text copies.

void BM_Detokenize(benchmark::State& state) {
  Workspace ws;
  std::vector<std::uint8_t> dest;
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      dest.clear();
      detokenize(ws, p.tokens.data(), p.tokens.data() + p.tokens.size(), dest);
      benchmark::DoNotOptimize(dest.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().text_bytes));
}

// The floor of the decoding loop: only one-byte tokens, each with a text of its own, drawn at
// random from letters, digits and operators; bytes counted are the text written.
const Bytes& one_byte_tokens() {
  static const Bytes tokens = [] {
    const std::uint8_t plain[] = {0x41, 0x42, 0x43, 0x58, 0x59, 0x30, 0x31, 0x32, 0x39,
                                  0x70, 0x71, 0x82, 0x83, 0x10, 0x11, 0x2B, 0x3F, 0x04};
    Bytes t(WORST_CASE_BYTES);
    std::uint64_t x = 47;
    for (std::uint8_t& b : t) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      b = plain[(x >> 33) % sizeof plain];
    }
    return t;
  }();
  return tokens;
}

void BM_Detokenize_OneByteTokens(benchmark::State& state) {
  Workspace ws;
  std::vector<std::uint8_t> dest;
  const Bytes& tokens = one_byte_tokens();
  std::size_t written = 0;
  for (auto _ : state) {
    dest.clear();
    written += detokenize(ws, tokens.data(), tokens.data() + tokens.size(), dest);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void BM_Memcpy_OneByteTokenText(benchmark::State& state) {
  Workspace ws;
  std::vector<std::uint8_t> text;
  detokenize(ws, one_byte_tokens().data(), one_byte_tokens().data() + one_byte_tokens().size(),
             text);
  run_memcpy_text(state, std::string(text.begin(), text.end()));
}

// --- image -> text: the line list and the file's bytes, from a program already read into a
// workspace (as read_image leaves it). Bytes counted are the text images written.

std::unique_ptr<MemoryWorkspace> workspace_with_image(const std::string& name, const Bytes& image) {
  auto m = std::make_unique<MemoryWorkspace>();
  m->fs.add_file(name + ".47P", image);
  std::string err;
  auto in = m->fs.open_read(name + ".47P", &err);
  m->ws.base_name = name;
  m->ws.cur_file_name = name + ".47P";
  if (read_image(m->ws, *in, &err) != ReadStatus::Valid) std::abort();
  return m;
}

// The list is freed as soon as it is written, as the driver frees it when the next file
// starts: kept until the workspace's next turn, the lists of all programs would be out of
// cache when they are freed.
void convert_read_image(MemoryWorkspace& m) {
  image_to_text(m.ws);
  write_text_image(m.ws, "OUT.AS7");
  m.drop_lines();
  m.forget_output();
}

void BM_ImageToText(benchmark::State& state) {
  std::vector<std::unique_ptr<MemoryWorkspace>> spaces;
  for (const Program& p : corpus().programs)
    spaces.push_back(workspace_with_image(p.name, p.image));
  for (auto _ : state)
    for (auto& m : spaces) convert_read_image(*m);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * corpus().text_image_bytes));
}

void run_image_to_text(benchmark::State& state, const Bytes& tokens) {
  const auto m = workspace_with_image("WORST", image_of(tokens, "WORST"));
  std::size_t written = 0;
  for (auto _ : state) {
    convert_read_image(*m);
    written += m->fs.file("OUT.AS7")->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void BM_ImageToText_OnlyEscapes(benchmark::State& state) {
  run_image_to_text(state, tokens_of_only_escapes(IMAGE_MAX_TOKENS - 64));
}
void BM_ImageToText_OneLongLine(benchmark::State& state) {
  run_image_to_text(state, tokens_of_one_long_line());
}

// The whole road from the image file's bytes: read, check, detokenize, build, write.
void BM_ImageFileToText(benchmark::State& state) {
  MemoryWorkspace m;
  for (const Program& p : corpus().programs) m.fs.add_file(p.name + ".47P", p.image);
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      std::string err;
      m.ws.base_name = p.name;
      m.ws.cur_file_name = p.name + ".47P";
      auto in = m.fs.open_read(m.ws.cur_file_name, &err);
      reset_lines(m.ws);
      read_image(m.ws, *in, &err);
      in.reset();
      image_to_text(m.ws);
      write_text_image(m.ws, "OUT.AS7");
      m.forget_output();
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * corpus().text_image_bytes));
}

// --- documents: reading into the line list, and the whole conversion to images.

void read_document(MemoryWorkspace& m, const std::string& path) {
  std::string err;
  auto in = m.fs.open_read(path, &err);
  reset_lines(m.ws);
  m.ws.line_count = 0;
  m.ws.cur_file_name = path;
  m.ws.base_name = path.substr(0, path.find('.'));
  read_blocks(m.ws, *in);
}

void run_documents(benchmark::State& state, const std::vector<std::string>& documents,
                   bool convert) {
  MemoryWorkspace m;
  std::size_t total = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    m.fs.add_file("LIB" + std::to_string(i) + ".UUE", documents[i]);
    total += documents[i].size();
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < documents.size(); ++i) {
      read_document(m, "LIB" + std::to_string(i) + ".UUE");
      if (convert) {
        m.ws.out_len = document_to_images(m.ws);
        if (m.ws.out_len != 0) write_image(m.ws, m.ws.base_name + ".47P");
      }
      m.forget_output();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

const std::vector<std::string>& escape_documents() {
  static const std::vector<std::string> d{document_of_only_escapes(WORST_CASE_BYTES)};
  return d;
}
const std::vector<std::string>& long_line_documents() {
  static const std::vector<std::string> d{document_of_long_lines(WORST_CASE_BYTES, 32 * 1024)};
  return d;
}

void BM_ReadDocument(benchmark::State& state) { run_documents(state, corpus().documents, false); }
void BM_DocumentToImages(benchmark::State& state) {
  run_documents(state, corpus().documents, true);
}
void BM_ReadDocument_LongLines(benchmark::State& state) {
  run_documents(state, long_line_documents(), false);
}
void BM_DocumentToImages_LongLines(benchmark::State& state) {
  run_documents(state, long_line_documents(), true);
}
void BM_DocumentToImages_OnlyEscapes(benchmark::State& state) {
  run_documents(state, escape_documents(), true);
}

BENCHMARK(BM_Memcpy_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_TextSlice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_TextImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_WorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize_Slice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeLinear_Slice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize_OnlyN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize_Unknown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detokenize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detokenize_OneByteTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_OneByteTokenText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageToText_OnlyEscapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageToText_OneLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFileToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDocument_LongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToImages_LongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToImages_OnlyEscapes)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput (the median when repetitions are asked for) so that the
// ratios of the targets can be printed from this run's own figures.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") rates_[name] = rate->second.value;
      } else if (!medians_.contains(name)) {
        rates_[name] = rate->second.value;
      }
      if (run.run_type == Run::RT_Aggregate) medians_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    std::printf("\nRatios (throughput over the same bytes, this run):\n");
    ratio("tokenize / linear walk (1 MiB slice)", "BM_Tokenize_Slice", "BM_TokenizeLinear_Slice",
          50, true);
    ratio("memcpy / tokenize (corpus text)", "BM_Memcpy_Text", "BM_Tokenize", 20, false);
    ratio("memcpy / tokenize, only \"n\"", "BM_Memcpy_WorstCase", "BM_Tokenize_OnlyN", 20, false);
    ratio("memcpy / tokenize, unknown bytes", "BM_Memcpy_WorstCase", "BM_Tokenize_Unknown", 20,
          false);
    ratio("memcpy / detokenize (output text)", "BM_Memcpy_Text", "BM_Detokenize", 5, false);
    ratio("memcpy / detokenize, one-byte tokens only", "BM_Memcpy_OneByteTokenText",
          "BM_Detokenize_OneByteTokens", 5, false);
    ratio("memcpy / image -> text (text images)", "BM_Memcpy_TextImage", "BM_ImageToText", 10,
          false);
    ratio("memcpy / image file -> text (text images)", "BM_Memcpy_TextImage", "BM_ImageFileToText",
          0, false);
    ratio("memcpy / read document", "BM_Memcpy_Document", "BM_ReadDocument", 0, false);
    ratio("memcpy / document -> images", "BM_Memcpy_Document", "BM_DocumentToImages", 0, false);
  }

 private:
  // at_least: the ratio must be at least the target; otherwise at most. Target 0: no target.
  void ratio(const char* what, const std::string& a, const std::string& b, double target,
             bool at_least) const {
    if (!rates_.contains(a) || !rates_.contains(b)) return;
    const double r = rates_.at(a) / rates_.at(b);
    if (target == 0) {
      std::printf("  %-44s %8.2f\n", what, r);
      return;
    }
    const bool met = at_least ? r >= target : r <= target;
    std::printf("  %-44s %8.2f  (target %s %g: %s)\n", what, r, at_least ? ">=" : "<=", target,
                met ? "met" : "NOT MET");
  }
  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

}  // namespace
}  // namespace motravex::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const motravex::bench::Corpus& c = motravex::bench::corpus();
  std::printf(
      "Corpus: %zu programs, %zu token bytes, %zu bytes of program text, %zu bytes of "
      "text images, %zu documents of %zu bytes\n",
      c.programs.size(), c.token_bytes, c.text_bytes, c.text_image_bytes, c.documents.size(),
      c.document_bytes);
  // How often the tokenizer's run of one-byte tokens is broken: every token of a longer text.
  std::size_t tokens = 0;
  std::size_t longer = 0;
  for (const motravex::bench::Program& p : c.programs) {
    for (std::size_t pos = 0; pos < p.text.size();) {
      const int k = motravex::longest_match(std::string_view(p.text).substr(pos));
      const std::size_t n =
          k < 0 ? 1 : motravex::match_table[static_cast<std::size_t>(k)].text.size();
      ++tokens;
      if (n > 1) ++longer;
      pos += n;
    }
  }
  std::printf("Corpus tokens: %zu, of which %zu (%.1f %%) have a text of two or more bytes\n",
              tokens, longer, 100.0 * static_cast<double>(longer) / static_cast<double>(tokens));
  motravex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
