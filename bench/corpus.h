// The benchmark corpus: calculator programs generated from a fixed seed, in every form the
// converters read and write, and the worst cases of each converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace motravex::bench {

using Bytes = std::vector<std::uint8_t>;

struct Program {
  std::string name;        // file base name, "P0000001"
  Bytes tokens;            // the program as the calculator stores it
  Bytes image;             // the whole ".47P" file
  std::string text;        // the tokens detokenized: calculator text, lines ended by 0x0D
  std::string text_image;  // the ".AS7" file the utility writes for image
};

struct Corpus {
  std::vector<Program> programs;
  std::vector<std::string> documents;  // ".UUE" libraries of text images, each ~100 blocks
  std::size_t token_bytes = 0;
  std::size_t text_bytes = 0;
  std::size_t text_image_bytes = 0;
  std::size_t document_bytes = 0;
};

// The same corpus on every run and every machine: it depends on the seed and on nothing
// else (its own generator, no standard distribution whose results vary between libraries).
// Programs are generated until their text holds at least min_text_bytes.
Corpus make_corpus(std::uint64_t seed, std::size_t min_text_bytes);

// The first programs of corpus whose texts hold at least bytes: the slice on which the slow
// reference walk and the fast path are timed side by side.
std::vector<const Program*> leading_programs(const Corpus& corpus, std::size_t bytes);

// Worst cases, each about size bytes.
std::string text_of_only_n(std::size_t size);            // each byte is a two-byte token
std::string text_of_unknown_bytes(std::size_t size);     // no byte begins any entry
std::string document_of_only_escapes(std::size_t size);  // program lines of "\pi\"-like names
std::string document_of_long_lines(std::size_t size, std::size_t line_length);
// Token strings for image -> text: every token's text has an escape, and a program of one
// line without a line end at the most tokens an image holds.
Bytes tokens_of_only_escapes(std::size_t size);
Bytes tokens_of_one_long_line();

// The ".47P" file of tokens, written by the utility's own image writer.
Bytes image_of(const Bytes& tokens, const std::string& name);

}  // namespace motravex::bench
