// The converters timed on one corpus, beside memcpy over the same bytes, with the ratios that
// the speed targets are stated in printed after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "corpus.h"
#include "image/detokenize.h"
#include "image/image.h"
#include "image/tokenize.h"
#include "reference/plain_walks.h"
#include "text/from_text.h"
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
    const int k = reference::longest_match_linear(text.substr(pos, MATCH_WINDOW));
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

// What the conversions report is kept, as the command line's console would take it; the runs
// report nothing for the corpus.
struct KeptRecords final : DiagnosticSink {
  void report(const DiagnosticRecord& d) override { kept.push_back(d); }
  std::vector<DiagnosticRecord> kept;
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
  std::vector<std::uint8_t> dest;
  for (auto _ : state) {
    for (const Program* p : programs) {
      if (linear)
        tokenize_linear(p->text, dest);
      else
        tokenize(p->text, dest);
      benchmark::DoNotOptimize(dest.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes(programs)));
}

void BM_Tokenize(benchmark::State& state) { run_tokenize(state, all_programs(), false); }
void BM_Tokenize_Slice(benchmark::State& state) { run_tokenize(state, slice(), false); }
void BM_TokenizeLinear_Slice(benchmark::State& state) { run_tokenize(state, slice(), true); }

void run_tokenize_text(benchmark::State& state, const std::string& text) {
  std::vector<std::uint8_t> dest;
  for (auto _ : state) {
    tokenize(text, dest);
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
  std::vector<std::uint8_t> dest;
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      dest.clear();
      detokenize(p.tokens.data(), p.tokens.data() + p.tokens.size(), dest);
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
  std::vector<std::uint8_t> dest;
  const Bytes& tokens = one_byte_tokens();
  std::size_t written = 0;
  for (auto _ : state) {
    dest.clear();
    written += detokenize(tokens.data(), tokens.data() + tokens.size(), dest);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void BM_Memcpy_OneByteTokenText(benchmark::State& state) {
  std::vector<std::uint8_t> text;
  detokenize(one_byte_tokens().data(), one_byte_tokens().data() + one_byte_tokens().size(), text);
  run_memcpy_text(state, std::string(text.begin(), text.end()));
}

// --- floors: the least work per byte or per token that a converter deciding by table does,
// over the corpus's own bytes and into a destination that stays in cache, like memcpy. They
// set no target; they show how far below memcpy any such loop is on this machine.

// One table lookup per byte of program text, stored: out[i] = table[in[i]], no decision. A
// tokenizer looks up at least this much (and the pair after each byte, and decides where the
// next token starts).
// Room for four output bytes per byte of the longest program text.
std::size_t largest_text() {
  std::size_t largest = 0;
  for (const Program& p : corpus().programs) largest = std::max(largest, p.text.size());
  return largest;
}

std::size_t largest_tokens() {
  std::size_t largest = 0;
  for (const Program& p : corpus().programs) largest = std::max(largest, p.tokens.size());
  return largest;
}

// Eight bytes are read and written as one word: the fastest form of the loop found here.
alignas(64) std::array<std::uint8_t, 256> floor_table;

void map_bytes(const std::uint8_t* __restrict in, std::size_t n, std::uint8_t* __restrict out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, sizeof w);
    std::uint64_t r = 0;
    for (unsigned k = 0; k < 8; ++k)
      r |= std::uint64_t{floor_table[(w >> (8 * k)) & 0xFF]} << (8 * k);
    std::memcpy(out + i, &r, sizeof r);
  }
  for (; i < n; ++i) out[i] = floor_table[in[i]];
}

void BM_Floor_ByteMap(benchmark::State& state) {
  for (std::size_t b = 0; b < 256; ++b) floor_table[b] = static_cast<std::uint8_t>(b * 7 + 1);
  std::vector<std::uint8_t> dest(largest_text());
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      map_bytes(reinterpret_cast<const std::uint8_t*>(p.text.data()), p.text.size(), dest.data());
      benchmark::DoNotOptimize(dest.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().text_bytes));
}

// A tokenizer given, for free, the length of the token at every position where one starts (an
// oracle made by the real search before timing), that only writes a byte per token. Two forms:
// one branches where a token of a longer text starts, as a run of one-byte tokens ends there
// at places no predictor can know; the other takes no branch and moves by the oracle's length,
// so every token waits for the load that tells where it starts.
struct TokenOracle {
  std::vector<std::vector<std::uint8_t>> length;  // per program, per byte: 0 inside a token
  TokenOracle() {
    for (const Program& p : corpus().programs) {
      std::vector<std::uint8_t>& l = length.emplace_back(p.text.size() + 1, 1);
      for (std::size_t pos = 0; pos < p.text.size();) {
        const int k = longest_match(std::string_view(p.text).substr(pos, MATCH_WINDOW));
        const std::size_t n = k < 0 ? 1 : match_table[static_cast<std::size_t>(k)].text.size();
        for (std::size_t i = 1; i < n; ++i) l[pos + i] = 0;
        l[pos] = static_cast<std::uint8_t>(n);
        pos += n;
      }
    }
  }
};

const TokenOracle& token_oracle() {
  static const TokenOracle oracle;
  return oracle;
}

// Times walk(text, lengths, size, out) over every program, told the oracle's lengths.
template <typename Walk>
void run_with_token_oracle(benchmark::State& state, Walk walk) {
  const TokenOracle& oracle = token_oracle();
  for (std::size_t b = 0; b < 256; ++b) floor_table[b] = static_cast<std::uint8_t>(b * 7 + 1);
  std::vector<std::uint8_t> dest(largest_text() * 4);
  for (auto _ : state) {
    for (std::size_t k = 0; k < corpus().programs.size(); ++k) {
      const std::string& text = corpus().programs[k].text;
      std::uint8_t* out = walk(reinterpret_cast<const std::uint8_t*>(text.data()),
                               oracle.length[k].data(), text.size(), dest.data());
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().text_bytes));
}

void BM_Floor_TokenBranches(benchmark::State& state) {
  run_with_token_oracle(state, [](const std::uint8_t* in, const std::uint8_t* length, std::size_t n,
                                  std::uint8_t* out) {
    for (std::size_t i = 0; i < n;) {
      if (length[i] != 1) {
        *out++ = 0;
        i += length[i];
        continue;
      }
      *out++ = floor_table[in[i]];
      ++i;
    }
    return out;
  });
}

void BM_Floor_TokenChain(benchmark::State& state) {
  run_with_token_oracle(state, [](const std::uint8_t* in, const std::uint8_t* length, std::size_t n,
                                  std::uint8_t* out) {
    for (std::size_t i = 0; i < n; i += length[i]) *out++ = floor_table[in[i]];
    return out;
  });
}

// The text image's walk given, for free, every stop of the program text (the positions that
// are not copied as they stand, found by mark_escape_stops before timing): each plain byte
// copied, and at each stop four bytes written, as for the shortest escape. A stop comes at
// places no predictor can know, so each run of plain bytes ends in a mispredicted branch.
void BM_Floor_StopBranches(benchmark::State& state) {
  std::vector<std::vector<std::uint64_t>> stops;
  for (const Program& p : corpus().programs) mark_escape_stops(p.text, stops.emplace_back());
  std::vector<std::uint8_t> dest(largest_text() * 4);
  std::size_t written = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < corpus().programs.size(); ++k) {
      const std::string& text = corpus().programs[k].text;
      const std::uint64_t* bits = stops[k].data();
      std::uint8_t* out = dest.data();
      // The plain bytes between two stops are copied as one run, found by the next set bit.
      for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size()) {
          const std::uint64_t word = bits[end / 64] >> (end % 64);
          if (word != 0) {
            end = std::min(text.size(), end + static_cast<std::size_t>(std::countr_zero(word)));
            break;
          }
          end = (end | 63) + 1;
        }
        end = std::min(end, text.size());
        std::memcpy(out, text.data() + i, end - i);
        out += end - i;
        i = end;
        if (i == text.size()) break;
        std::memcpy(out, "\\->\\", 4);
        out += 4;
        ++i;
      }
      written += static_cast<std::size_t>(out - dest.data());
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

// One store per token byte: each token byte's text (its one-byte token text, or its prefix's
// stem; cut to a word) copied from a table of 8-byte slots and the output moved on by the
// text's length, with no decision at all. The decoding loop does this and also tells the kinds
// of token apart. Bytes counted are the bytes this loop writes.
void BM_Floor_CopyPerToken(benchmark::State& state) {
  struct Slot {
    std::array<std::uint8_t, 8> text{};
  };
  std::array<Slot, 256> slots{};
  std::array<std::uint8_t, 256> length{};
  for (std::size_t b = 0; b < 256; ++b) {
    const std::string_view t = token_text[b].substr(0, 8);
    std::memcpy(slots[b].text.data(), t.data(), t.size());
    length[b] = static_cast<std::uint8_t>(t.size());
  }
  std::vector<std::uint8_t> dest(largest_tokens() * 8 + 8);
  std::size_t written = 0;
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      std::uint8_t* out = dest.data();
      for (const std::uint8_t b : p.tokens) {
        std::memcpy(out, slots[b].text.data(), 8);
        out += length[b];
      }
      written += static_cast<std::size_t>(out - dest.data());
      benchmark::DoNotOptimize(dest.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

// A vectorised decoder that was tried: four tokens at a time, when each is a one-byte token
// with a text of at most four bytes, their texts are loaded into one vector, packed by a
// shuffle chosen by the four lengths, and stored once; any other token goes one by one as in
// BM_Floor_CopyPerToken (a prefix writes only its stem). It takes fewer stores than the
// token-by-token loop but not less time on this corpus, where a group of four so often holds a
// longer or two-byte token. Needs SSSE3; skipped where the processor lacks it.
#if defined(__x86_64__) && defined(__GNUC__)
#define MOTRAVEX_BENCH_SHUFFLE 1
struct ShufflePack {
  alignas(
      16) std::array<std::array<std::uint8_t, 16>, 625> masks{};  // by l0 + 5 l1 + 25 l2 + 125 l3
  std::array<std::uint8_t, 256> length4{};  // 0x80: not a short one-byte token
  std::array<std::uint32_t, 256> text4{};
  std::array<std::uint8_t, 256> length8{};
  std::array<std::uint64_t, 256> text8{};
  ShufflePack() {
    for (std::size_t i = 0; i < masks.size(); ++i) {
      const std::size_t l[4] = {i % 5, i / 5 % 5, i / 25 % 5, i / 125};
      std::size_t j = 0;
      for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t b = 0; b < l[k]; ++b) masks[i][j++] = static_cast<std::uint8_t>(4 * k + b);
      for (; j < 16; ++j) masks[i][j] = 0x80;
    }
    for (std::size_t b = 0; b < 256; ++b) {
      const std::string_view t = token_text[b];
      const auto byte = static_cast<std::uint8_t>(b);
      const bool two_bytes = !sub_table(byte).empty() || b == 0x5E || b == 0x5F;
      length8[b] = static_cast<std::uint8_t>(std::min<std::size_t>(t.size(), 8));
      std::memcpy(&text8[b], t.data(), length8[b]);
      length4[b] = 0x80;
      if (!two_bytes && t.size() <= 4) {
        length4[b] = static_cast<std::uint8_t>(t.size());
        std::memcpy(&text4[b], t.data(), t.size());
      }
    }
  }
};

__attribute__((target("ssse3"))) std::size_t shuffle_pack(const ShufflePack& k,
                                                          const std::uint8_t* s,
                                                          const std::uint8_t* end,
                                                          std::uint8_t* out0) {
  std::uint8_t* out = out0;
  while (s + 4 <= end) {
    const unsigned l0 = k.length4[s[0]], l1 = k.length4[s[1]], l2 = k.length4[s[2]],
                   l3 = k.length4[s[3]];
    if (((l0 | l1 | l2 | l3) & 0x80) == 0) {
      __m128i v = _mm_set_epi32(static_cast<int>(k.text4[s[3]]), static_cast<int>(k.text4[s[2]]),
                                static_cast<int>(k.text4[s[1]]), static_cast<int>(k.text4[s[0]]));
      const auto* mask =
          reinterpret_cast<const __m128i*>(k.masks[l0 + 5 * l1 + 25 * l2 + 125 * l3].data());
      v = _mm_shuffle_epi8(v, _mm_load_si128(mask));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      out += l0 + l1 + l2 + l3;
      s += 4;
      continue;
    }
    std::memcpy(out, &k.text8[s[0]], 8);
    out += k.length8[*s++];
  }
  for (; s < end; ++s) {
    std::memcpy(out, &k.text8[*s], 8);
    out += k.length8[*s];
  }
  return static_cast<std::size_t>(out - out0);
}

void BM_Trial_ShufflePack(benchmark::State& state) {
  if (!__builtin_cpu_supports("ssse3")) {
    state.SkipWithError("the processor has no SSSE3");
    return;
  }
  static const ShufflePack pack;
  std::vector<std::uint8_t> dest(largest_tokens() * 8 + 16);
  std::size_t written = 0;
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      written +=
          shuffle_pack(pack, p.tokens.data(), p.tokens.data() + p.tokens.size(), dest.data());
      benchmark::DoNotOptimize(dest.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
#endif

// --- image -> text: the text image's bytes, from a program already decoded (as the image is
// read). Bytes counted are the text images built.

// An image's decoded parts, and the source of its text image, which points into them.
struct DecodedImage {
  ProgramImage image;
  std::vector<std::uint8_t> text;
  std::string name;
  std::string base_name;
  std::string file;
  MarkedProgram marked;  // the text with the marks it needs, found as the image is read
  TextImageSource source() const {
    return {.comment = image.comment,
            .name = name,
            .program = std::string_view(reinterpret_cast<const char*>(marked.text.data()),
                                        marked.text.size()),
            .base_name = base_name,
            .file = file,
            .marks = marked.marks,
            .open_end = marked.open_end,
            .name_field = image.name};
  }
};

std::unique_ptr<DecodedImage> decoded(const std::string& name, const Bytes& bytes) {
  auto d = std::make_unique<DecodedImage>();
  if (parse_image(bytes, &d->image) != ImageCheck::Valid) std::abort();
  d->text = image_text(d->image);
  d->marked = mark_program(d->image.tokens, d->text);
  d->name = image_name(d->image);
  d->base_name = name;
  d->file = name + ".47P";
  return d;
}

std::size_t build_text(const DecodedImage& d) {
  NoProgress progress;
  KeptRecords records;
  const std::vector<std::uint8_t> text = build_text_image(d.source(), progress, records);
  benchmark::DoNotOptimize(text.data());
  return text.size();
}

void BM_ImageToText(benchmark::State& state) {
  std::vector<std::unique_ptr<DecodedImage>> images;
  for (const Program& p : corpus().programs) images.push_back(decoded(p.name, p.image));
  for (auto _ : state)
    for (const auto& d : images) build_text(*d);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * corpus().text_image_bytes));
}

void run_image_to_text(benchmark::State& state, const Bytes& tokens) {
  const auto d = decoded("WORST", image_of(tokens, "WORST"));
  std::size_t written = 0;
  for (auto _ : state) written += build_text(*d);
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void BM_ImageToText_OnlyEscapes(benchmark::State& state) {
  run_image_to_text(state, tokens_of_only_escapes(IMAGE_MAX_TOKENS - 64));
}
void BM_ImageToText_OneLongLine(benchmark::State& state) {
  run_image_to_text(state, tokens_of_one_long_line());
}

// The whole road from the image file's bytes: check, detokenize, build.
void BM_ImageFileToText(benchmark::State& state) {
  for (auto _ : state) {
    for (const Program& p : corpus().programs) {
      NoProgress progress;
      KeptRecords records;
      const TextImageResult r =
          image_to_text_image(p.image, p.name, p.name + ".47P", progress, records);
      benchmark::DoNotOptimize(r.bytes.data());
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * corpus().text_image_bytes));
}

// --- documents: cutting into lines, and the whole conversion to images, fed in the chunks the
// command line reads.

constexpr std::size_t DOCUMENT_CHUNK = 64 * 1024;

struct NoLines final : LineHandler {
  void line_begin(std::string_view head) override { benchmark::DoNotOptimize(head.data()); }
  void line_more(std::string_view piece) override { benchmark::DoNotOptimize(piece.data()); }
  void line_end() override {}
};

template <typename Feed>
void in_chunks(const std::string& document, Feed&& feed) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(document.data());
  for (std::size_t at = 0; at < document.size(); at += DOCUMENT_CHUNK)
    feed(std::span(bytes + at, std::min(DOCUMENT_CHUNK, document.size() - at)));
}

void run_documents(benchmark::State& state, const std::vector<std::string>& documents,
                   bool convert) {
  std::size_t total = 0;
  for (const std::string& d : documents) total += d.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < documents.size(); ++i) {
      if (!convert) {
        LineSplitter splitter;
        NoLines lines;
        in_chunks(documents[i], [&](std::span<const std::uint8_t> c) { splitter.feed(c, lines); });
        splitter.finish(lines);
        continue;
      }
      NoProgress progress;
      KeptRecords records;
      const std::string base = "LIB" + std::to_string(i);
      DocumentReader reader({base + ".UUE", base}, records, progress, [](const ProgramBlock& b) {
        if (b.image.tokens.empty()) return;
        const std::vector<std::uint8_t> image = build_image(b.image);
        benchmark::DoNotOptimize(image.data());
      });
      in_chunks(documents[i], [&](std::span<const std::uint8_t> c) { reader.feed(c); });
      reader.finish();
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

// A document's blocks as the run's reader hands them to the workers: each block's lines as
// they stand, and the number of its first line.
struct HeldBlock {
  std::int64_t first_line = 0;
  std::string lines;
};

struct HeldBlocks final : BlockLinesSink {
  void block_begin(std::int64_t first_line) override { blocks.push_back({first_line, {}}); }
  void block_bytes(std::string_view bytes) override { blocks.back().lines.append(bytes); }
  void block_end(bool /*closed*/) override {}
  void block_dropped() override { blocks.pop_back(); }
  std::vector<HeldBlock> blocks;
};

const std::vector<HeldBlock>& corpus_blocks() {
  static const std::vector<HeldBlock> blocks = [] {
    HeldBlocks held;
    for (const std::string& d : corpus().documents) {
      KeptRecords records;
      DocumentReader reader({"LIB.UUE", "LIB"}, records, held);
      in_chunks(d, [&](std::span<const std::uint8_t> c) { reader.feed(c); });
      reader.finish();
    }
    return std::move(held.blocks);
  }();
  return blocks;
}

// What a worker does for each block of a document: a reader of its own walks the block's lines,
// tokenizes its text and builds its image. The cutting into blocks is not timed.
void BM_DocumentBlocks(benchmark::State& state) {
  const std::vector<HeldBlock>& blocks = corpus_blocks();
  std::size_t total = 0;
  for (const HeldBlock& b : blocks) total += b.lines.size();
  for (auto _ : state) {
    for (const HeldBlock& b : blocks) {
      NoProgress progress;
      KeptRecords records;
      DocumentReader reader(
          {"LIB.UUE", "LIB"}, records, progress,
          [](const ProgramBlock& block) {
            if (block.image.tokens.empty()) return;
            const std::vector<std::uint8_t> image = build_image(block.image);
            benchmark::DoNotOptimize(image.data());
          },
          b.first_line);
      reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(b.lines.data()), b.lines.size()));
      reader.finish();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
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
BENCHMARK(BM_Floor_ByteMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_TokenBranches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_TokenChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CopyPerToken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_StopBranches)->Unit(benchmark::kMillisecond);
#if MOTRAVEX_BENCH_SHUFFLE
BENCHMARK(BM_Trial_ShufflePack)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ImageToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageToText_OnlyEscapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageToText_OneLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFileToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDocument_LongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToImages_LongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToImages_OnlyEscapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentBlocks)->Unit(benchmark::kMillisecond);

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
    ratio("memcpy / document's blocks -> images", "BM_Memcpy_Document", "BM_DocumentBlocks", 0,
          false);
    std::printf("Floors (no target: the least work of a table-driven loop, same bytes):\n");
    ratio("memcpy / one table lookup per byte", "BM_Memcpy_Text", "BM_Floor_ByteMap", 0, false);
    ratio("memcpy / tokens known, branch per long token", "BM_Memcpy_Text",
          "BM_Floor_TokenBranches", 0, false);
    ratio("memcpy / tokens known, no branch", "BM_Memcpy_Text", "BM_Floor_TokenChain", 0, false);
    ratio("memcpy / one store per token byte", "BM_Memcpy_Text", "BM_Floor_CopyPerToken", 0, false);
    ratio("memcpy / tried: four tokens packed by shuffle", "BM_Memcpy_Text", "BM_Trial_ShufflePack",
          0, false);
    ratio("memcpy / stops known, branch per stop", "BM_Memcpy_TextImage", "BM_Floor_StopBranches",
          0, false);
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
