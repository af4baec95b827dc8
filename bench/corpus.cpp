/*
 * Makes the inputs that the benchmarks time, from fixed seeds so that runs can be compared.
 * make_corpus lets a Generator append random statements to a program's token bytes, then derives
 * the image and the program text from those tokens, and the text image from the image, so the
 * forms of one program belong together. The text images are also joined into library documents.
 * The remaining builders make extreme inputs that random programs would hardly reach: a single
 * repeated letter, bytes that begin no table entry, nothing but escapes, very long lines.
 */
#include "corpus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "api/convert.h"
#include "image/detokenize.h"
#include "image/image.h"
#include "vocab/tables.h"

namespace motravex::bench {

namespace {

// splitmix64: small, fast, and the same numbers everywhere.
struct Rng {
  // Moves on by an odd constant at each draw, so it takes every 64-bit value once before it
  // repeats; any seed will do, 0 included.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be 0, as the remainder would be undefined; the bias of the
  // remainder is negligible for the small n used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // percent(15) holds for the draws 0 to 14 of 0 to 99.
  bool percent(unsigned p) { return below(100) < p; }
  template <typename T, std::size_t N>
  T pick(const std::array<T, N>& items) {
    // Entries are equally likely, so a code listed twice in a table is drawn twice as often.
    return items[below(N)];
  }
};

// These are token codes, not ASCII: 0x3F ends a line here, while in ASCII it is a question mark.
// Only letters and digits are written below by their character values.
constexpr std::uint8_t NEWLINE = 0x3F;
constexpr std::uint8_t COLON = 0x3E;
constexpr std::uint8_t STORE = 0x04;
constexpr std::uint8_t OPEN = 0x10;
constexpr std::uint8_t CLOSE = 0x11;
constexpr std::uint8_t COMMA = 0x2B;
constexpr std::uint8_t QUOTE = 0x2A;
constexpr std::uint8_t SPACE = 0x29;

// Functions whose text ends in "(": their argument list is closed by ")".
constexpr std::array<std::uint8_t, 14> PAREN_FUNCTIONS = {0x12, 0x19, 0x1A, 0x21, 0x1F, 0x22, 0x23,
                                                          0x24, 0x25, 0xB5, 0xB6, 0xB1, 0xB2, 0x27};
// Functions whose text ends in a space or takes the operand that follows.
constexpr std::array<std::uint8_t, 14> PREFIX_FUNCTIONS = {
    0xC2, 0xC4, 0xC6, 0xC3, 0xC5, 0xC7, 0xBC, 0xBE, 0xC0, 0xBF, 0xB9, 0xBA, 0xB0, 0xC1};
// The repeated codes are weights: 0x70, 0x71 and 0x82 each come up in 2 of 13 draws, the others in
// 1 of 13.
constexpr std::array<std::uint8_t, 13> OPERATORS = {0x70, 0x71, 0x82, 0x83, 0xF0, 0x70, 0x71,
                                                    0x82, 0x6A, 0x6B, 0x6C, 0x6D, 0x6F};
constexpr std::array<std::uint8_t, 5> LOGIC = {0x40, 0x3C, 0x6E, 0x3D, 0x94};
constexpr std::array<std::uint8_t, 4> POSTFIX = {0x0D, 0x0C, 0x2D, 0x19};
// Commands that stand alone on a line.
constexpr std::array<std::uint8_t, 16> BARE_COMMANDS = {
    0xCF, 0xD0, 0xD4, 0xD4, 0xE1, 0x85, 0xDF, 0xD5, 0xD9, 0x86, 0x76, 0x77, 0x64, 0x66, 0xE5, 0xFB};
constexpr std::array<std::uint8_t, 5> GRAPHICS = {0x9C, 0xA5, 0x9E, 0x93, 0xA4};
constexpr std::array<std::uint8_t, 6> STATISTICS = {0xF2, 0xFF, 0xF4, 0xF9, 0xE3, 0xFA};

// Appends to a buffer owned by the caller, which must outlive the generator and stay where it is.
// Any change in the number or order of draws changes all that follows in the program, and so the
// corpus the figures rest on.
struct Generator {
  Rng rng;
  Bytes& out;

  void put(std::uint8_t b) { out.push_back(b); }
  void put2(std::uint8_t a, std::uint8_t b) {
    out.push_back(a);
    out.push_back(b);
  }
  void letter() { put(static_cast<std::uint8_t>('A' + rng.below(26))); }
  void number() {
    // Four numbers in five have one or two digits; the rest have one to five.
    const std::size_t digits = 1 + rng.below(rng.percent(80) ? 2 : 5);
    for (std::size_t i = 0; i < digits; ++i) put(static_cast<std::uint8_t>('0' + rng.below(10)));
    if (rng.percent(15)) {
      put(0x3A);
      put(static_cast<std::uint8_t>('0' + rng.below(10)));
    }
  }
  void variable() {
    // Cases 0 to 6 take one draw in twenty each, which leaves 13 in 20 for a plain letter. The
    // two-byte variables limit their second byte to the range drawn from, such as 0 to 5 for the
    // six lists.
    switch (rng.below(20)) {
      case 0:
        put2(0x5D, static_cast<std::uint8_t>(rng.below(6)));
        break;  // L1..L6
      case 1:
        put2(0x5E, static_cast<std::uint8_t>(0x10 + rng.below(10)));
        break;  // Y1..Y0
      case 2:
        put2(0x63, static_cast<std::uint8_t>(rng.below(43)));
        break;  // Xmin ...
      case 3:
        put2(0x62, static_cast<std::uint8_t>(2 + rng.below(32)));
        break;  // stat vars
      case 4:
        put2(0x5C, static_cast<std::uint8_t>(rng.below(5)));
        break;  // [A]..[E]
      case 5:
        put(0x5B);
        break;  // theta
      case 6:
        put(0x72);
        break;  // Ans
      default:
        letter();
        break;
    }
  }
  // Holds 1 to 16 tokens, none of them a quote, so the string ends only at the closing one. The
  // digit test runs only when the space test fails: 15 % spaces, 8.5 % digits, the rest letters.
  void string_literal() {
    put(QUOTE);
    const std::size_t n = 1 + rng.below(16);
    for (std::size_t i = 0; i < n; ++i) {
      if (rng.percent(15))
        put(SPACE);
      else if (rng.percent(10))
        put(static_cast<std::uint8_t>('0' + rng.below(10)));
      else
        letter();
    }
    put(QUOTE);
  }
  // Each nested call passes depth - 1, and at depth 0 the nesting branches are closed, so the
  // recursion ends. A draw of 77 or more then falls through to the plain letter at the end.
  void operand(int depth) {
    const std::size_t r = rng.below(100);
    if (r < 35) return number();
    if (r < 70) return variable();
    if (r < 74) return put(0xAC);  // pi
    if (r < 77) return put(0xAB);  // rand
    if (depth > 0 && r < 87) {
      put(rng.pick(PAREN_FUNCTIONS));
      expression(depth - 1, 1 + rng.below(4));
      if (rng.percent(30)) {
        put(COMMA);
        expression(depth - 1, 1 + rng.below(3));
      }
      return put(CLOSE);
    }
    if (depth > 0 && r < 95) {
      put(rng.pick(PREFIX_FUNCTIONS));
      return operand(depth - 1);
    }
    if (depth > 0) {
      put(OPEN);
      expression(depth - 1, 2 + rng.below(4));
      return put(CLOSE);
    }
    return letter();
  }
  // Writes the given number of operands with one operator fewer between them; 0 terms would write
  // nothing.
  void expression(int depth, std::size_t terms) {
    for (std::size_t i = 0; i < terms; ++i) {
      if (i != 0) put(rng.pick(OPERATORS));
      operand(depth);
      if (rng.percent(8)) put(rng.pick(POSTFIX));
    }
  }
  void condition() {
    expression(2, 1 + rng.below(3));
    put(rng.pick(std::array<std::uint8_t, 6>{0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F}));
    expression(2, 1 + rng.below(2));
    if (rng.percent(25)) {
      put(rng.pick(LOGIC));
      expression(1, 1 + rng.below(2));
    }
  }
  void label() {
    letter();
    if (rng.percent(50)) put(static_cast<std::uint8_t>('0' + rng.below(10)));
  }
  // Writes the separators but no closing parenthesis, which is left to the caller.
  void arguments(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) put(COMMA);
      expression(1, 1 + rng.below(2));
    }
  }
  // The thresholds are cumulative percentages: 24 % assignments, then 14 % for the draws 24 to 37,
  // and so on. Every branch leaves the separator to the last line.
  void statement() {
    const std::size_t r = rng.below(100);
    if (r < 24) {  // an assignment
      expression(3, 1 + rng.below(5));
      put(STORE);
      variable();
    } else if (r < 38) {  // Disp, with strings and expressions
      put(0xDE);
      const std::size_t n = 1 + rng.below(3);
      for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) put(COMMA);
        if (rng.percent(50))
          string_literal();
        else
          expression(2, 1 + rng.below(3));
      }
    } else if (r < 48) {
      put(rng.percent(70) ? 0xCE : 0xD1);  // If / While
      condition();
    } else if (r < 56) {
      put(rng.pick(BARE_COMMANDS));
    } else if (r < 62) {
      put(0xD3);  // For(
      letter();
      put(COMMA);
      arguments(2 + rng.below(2));
      if (rng.percent(50)) put(CLOSE);
    } else if (r < 67) {
      put(0xE0);  // Output(
      number();
      put(COMMA);
      number();
      put(COMMA);
      string_literal();
      put(CLOSE);
    } else if (r < 71) {
      put(rng.percent(50) ? 0xDC : 0xDD);  // Input / Prompt
      variable();
    } else if (r < 76) {
      put(rng.percent(50) ? 0xD6 : 0xD7);  // Lbl / Goto
      label();
    } else if (r < 80) {
      put(0x5F);  // prgm and a name of up to eight letters and digits
      letter();
      const std::size_t n = rng.below(8);
      for (std::size_t i = 0; i < n; ++i) {
        if (rng.percent(70))
          letter();
        else
          put(static_cast<std::uint8_t>('0' + rng.below(10)));
      }
    } else if (r < 86) {
      put(rng.pick(GRAPHICS));
      arguments(2 + rng.below(3));
      put(CLOSE);
    } else if (r < 89) {
      put(rng.pick(STATISTICS));
      put2(0x5D, static_cast<std::uint8_t>(rng.below(6)));
      if (rng.percent(50)) {
        put(COMMA);
        put2(0x5D, static_cast<std::uint8_t>(rng.below(6)));
      }
    } else if (r < 92) {
      put2(0x7E, static_cast<std::uint8_t>(rng.below(16)));  // graph formats
    } else if (r < 96) {                                     // a long line: wraps in the text image
      // 30 to 149 terms; with the operators between them that is at least 59 tokens before the
      // store.
      expression(2, 30 + rng.below(120));
      put(STORE);
      letter();
    } else {
      put(0xAD);  // getKey -> K
      put(STORE);
      put('K');
    }
    // Written after every statement, so a program can be cut off after any call and still ends
    // cleanly.
    put(rng.percent(90) ? NEWLINE : COLON);
  }
};

// Gives eight characters, such as P0000012 for 12, as long as n is below ten million.
std::string program_name(std::size_t n) {
  char name[16];
  std::snprintf(name, sizeof name, "P%07zu", n);
  return name;
}

std::string text_of(const Bytes& tokens) {
  Bytes text;
  detokenize(tokens.data(), tokens.data() + tokens.size(), text);
  return {text.begin(), text.end()};
}

}  // namespace

Bytes image_of(const Bytes& tokens, const std::string& name) {
  ProgramImage image;
  const std::string_view comment = "Generated for the benchmarks";
  // std::copy checks no bounds: the comment field must have room for all 28 characters.
  std::copy(comment.begin(), comment.end(), image.comment.begin());
  image.name = image_name_field(name);
  image.tokens = tokens;
  return build_image(image);
}

// Sizes and contents come from separate random streams, and each program is seeded by its own
// index. A smaller corpus from the same seed therefore holds the leading programs of a larger one.
// min_text_bytes is a lower bound, as the last program is kept whole.
Corpus make_corpus(std::uint64_t seed, std::size_t min_text_bytes) {
  Corpus corpus;
  Rng sizes{seed ^ 0x5EEDull};
  std::string document;
  std::size_t blocks = 0;
  while (corpus.text_bytes < min_text_bytes) {
    Program p;
    p.name = program_name(corpus.programs.size());
    // Most programs are short; a few are long, up to about 12 KB of tokens.
    const std::size_t target =
        sizes.percent(85) ? 200 + sizes.below(2500) : 2000 + sizes.below(10000);
    // g writes into p.tokens by reference, so p may be moved into the corpus only after
    // generation. The size is tested between statements, so a program passes its target by at most
    // part of one statement.
    Generator g{Rng{seed + corpus.programs.size() * 0x100000001B3ull}, p.tokens};
    while (p.tokens.size() < target) g.statement();
    p.image = image_of(p.tokens, p.name);
    p.text = text_of(p.tokens);
    p.text_image = api::image_bytes_to_text(p.image, p.name).text;
    corpus.token_bytes += p.tokens.size();
    corpus.text_bytes += p.text.size();
    corpus.text_image_bytes += p.text_image.size();

    // Libraries of about a hundred programs, with notes between the blocks.
    if (blocks == 0) document = "KV-47 program library\r\n\r\n";
    document += p.text_image;
    document += "-- end of " + p.name + " --\r\n";
    // The size is added before the move, after which the string's content is unspecified; setting
    // blocks to 0 makes the next program assign the heading afresh.
    if (++blocks == 100) {
      corpus.document_bytes += document.size();
      corpus.documents.push_back(std::move(document));
      blocks = 0;
    }
    corpus.programs.push_back(std::move(p));
  }
  // The last library may hold fewer programs: 250 programs give documents of 100, 100 and 50.
  if (blocks != 0) {
    corpus.document_bytes += document.size();
    corpus.documents.push_back(std::move(document));
  }
  return corpus;
}

// Takes whole programs until their text reaches the size: for 1000 bytes and texts of 600 and 700,
// both are taken. The pointers lead into corpus.programs, which must outlive them and not grow.
std::vector<const Program*> leading_programs(const Corpus& corpus, std::size_t bytes) {
  std::vector<const Program*> slice;
  std::size_t total = 0;
  for (const Program& p : corpus.programs) {
    if (total >= bytes) break;
    slice.push_back(&p);
    total += p.text.size();
  }
  return slice;
}

std::string text_of_only_n(std::size_t size) { return std::string(size, 'n'); }

std::string text_of_unknown_bytes(std::size_t size) {
  std::array<bool, 256> begins{};
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (const MatchEntry& e : match_table) begins[static_cast<std::uint8_t>(e.text[0])] = true;
  std::string unknown;
  for (unsigned b = 1; b < 256; ++b)
    if (!begins[b]) unknown += static_cast<char>(b);
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += unknown;
  // Cuts the last repetition to the exact size, as this text's speed is set against memcpy over
  // the only-n text of the same length.
  text.resize(size);
  return text;
}

// Adds whole programs of 200 lines, so the result can be well over size. A line ends once it
// reaches 70 columns: escapes of 4 columns stop after 18, at 72.
std::string document_of_only_escapes(std::size_t size) {
  std::string doc;
  Rng rng{47};
  while (doc.size() < size) {
    doc += "\\START47\\\r\n\\COMMENT=only escapes\r\n\\NAME=ESCAPES\r\n";
    for (int line = 0; line < 200; ++line) {
      std::size_t column = 0;
      while (column < 70) {
        const EscapeEntry& e = escape_table[rng.below(ESCAPE_TABLE_SIZE)];
        doc += '\\';
        doc += e.name;
        doc += '\\';
        column += e.name.size() + 2;
      }
      doc += "\r\n";
    }
    doc += "\\STOP47\\\r\n";
  }
  return doc;
}

std::string document_of_long_lines(std::size_t size, std::size_t line_length) {
  constexpr std::string_view PIECE = "A+B*C-D/E";
  std::string line;
  while (line.size() < line_length) line += PIECE;
  // Cuts the last piece: for 32768, 3641 pieces make 32769 characters, and the final E is dropped.
  line.resize(line_length);
  std::string doc;
  while (doc.size() < size) {
    doc += "\\START47\\\r\n\\NAME=LONG\r\n";
    doc += line;
    doc += "\r\n\\STOP47\\\r\n";
  }
  return doc;
}

// Adds whole lines of 30 tokens and a newline, at most 61 bytes, so the result can pass size by up
// to 60. The benchmark asks for 64 less than IMAGE_MAX_TOKENS to stay within the limit.
Bytes tokens_of_only_escapes(std::size_t size) {
  // pi, store, <=, >=, !=, sqrt, negation, squared, inverse, the sequence n, Un.
  const std::array<Bytes, 11> tokens = {{{0xAC},
                                         {0x04},
                                         {0x6D},
                                         {0x6E},
                                         {0x6F},
                                         {0xBC},
                                         {0xB0},
                                         {0x0D},
                                         {0x0C},
                                         {0x62, 0x21},
                                         {0x5E, 0x80}}};
  Bytes out;
  Rng rng{1947};
  while (out.size() < size) {
    for (int i = 0; i < 30; ++i) {
      const Bytes& t = tokens[rng.below(tokens.size())];
      out.insert(out.end(), t.begin(), t.end());
    }
    out.push_back(NEWLINE);
  }
  return out;
}

Bytes tokens_of_one_long_line() {
  // A+B*C-D/E as tokens: the operators are token codes, not their ASCII bytes.
  constexpr std::array<std::uint8_t, 9> PIECE = {0x41, 0x70, 0x42, 0x82, 0x43,
                                                 0x71, 0x44, 0x83, 0x45};
  // Its own size picks the next code, and one byte is added at a time, so it stops at exactly
  // IMAGE_MAX_TOKENS, with no newline token anywhere.
  Bytes out;
  while (out.size() < IMAGE_MAX_TOKENS) out.push_back(PIECE[out.size() % PIECE.size()]);
  return out;
}

}  // namespace motravex::bench
