/*
 * Finds the string literals in C++ source text that can reach the console, by reading tokens
 * rather than compiling. Each source becomes a token list, which is then split into function
 * bodies and namespace-level constants; from there the search works backwards from the arguments
 * of printing calls through parameters, locals, constants and returned values. Everything refers
 * to tokens by file index and token index, so the token lists must be complete before the search
 * starts and must not change after it. A separate step cuts a found text into the pieces that can
 * be looked for in a rendered page.
 */
#include "docs/source_scan.h"

#include <cctype>
#include <cstddef>
#include <map>
#include <set>
#include <utility>

namespace motravex::docs {

namespace {

enum class Kind { Ident, String, Other };

// line is where the token begins, even when a literal or a comment before it spans several lines.
struct Token {
  Kind kind;
  std::string text;  // an identifier, a literal's decoded bytes, or punctuation
  int line;
};

// The casts matter: the ctype functions are undefined for a negative char, and bytes from 0x80 up
// may be negative.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The -1 for any other character is what ends the digit loop of a \x escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an ordinary literal's body, s[i] being the byte after its opening quote; leaves
// i after the closing quote.
std::string decode_literal(std::string_view s, std::size_t& i, char quote) {
  std::string bytes;
  while (i < s.size() && s[i] != quote) {
    // A backslash that is the last byte of the source has nothing to escape and is kept as it is,
    // so s[i + 1] below stays in range.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      bytes += s[i++];
      continue;
    }
    // The two strings run in parallel: the position of the letter in the first is the position of
    // its byte in the second.
    constexpr std::string_view SIMPLE = "nrtabfv";
    constexpr std::string_view SIMPLE_BYTES = "\n\r\t\a\b\f\v";
    const char e = s[i + 1];
    i += 2;
    if (SIMPLE.find(e) != std::string_view::npos) {
      bytes += SIMPLE_BYTES[SIMPLE.find(e)];
    } else if (e == 'x') {
      // A hexadecimal escape takes as many digits as follow, as in C++: \x1D gives 1, then 1 * 16
      // + 13 = 29.
      int value = 0;
      while (i < s.size() && hex_value(s[i]) >= 0) value = value * 16 + hex_value(s[i++]);
      bytes += static_cast<char>(value & 0xFF);
    } else if (e >= '0' && e <= '7') {
      // An octal escape has at most three digits, the first already in e, hence two more turns:
      // \376 gives 3, 31, 254.
      int value = e - '0';
      for (int n = 0; n < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
        value = value * 8 + (s[i++] - '0');
      bytes += static_cast<char>(value & 0xFF);
    } else {
      bytes += e;  // \\ \" \' \?
    }
  }
  // For an unterminated literal this leaves i one past the end of s, so callers must compare with
  // < and not with ==.
  ++i;
  return bytes;
}

// s[i] is the quote after R: R"delim( ... )delim".
std::string decode_raw_literal(std::string_view s, std::size_t& i) {
  const std::size_t open = s.find('(', i);
  if (open == std::string_view::npos) {
    i = s.size();
    return {};
  }
  // The delimiter lies between the quote and the parenthesis: for R"re(x)re" the closing text is
  // )re" and the body is x. No escape is decoded.
  const std::string close = ")" + std::string(s.substr(i + 1, open - i - 1)) + "\"";
  const std::size_t end = s.find(close, open);
  // Without a closing delimiter the rest of the source is taken as the body.
  const std::size_t stop = end == std::string_view::npos ? s.size() : end;
  std::string bytes(s.substr(open + 1, stop - open - 1));
  i = stop == s.size() ? stop : stop + close.size();
  return bytes;
}

// Comments, directives and white space yield no tokens, but their line ends are counted, so each
// token's line matches the source.
std::vector<Token> lex(std::string_view s) {
  std::vector<Token> tokens;
  int line = 1;
  bool line_start = true;
  std::size_t i = 0;
  // Counts the line ends in a range that was skipped in one step. The test against s.size() is
  // needed because to may lie past the end after an unterminated literal.
  const auto count_lines = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < s.size(); ++k)
      if (s[k] == '\n') ++line;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      line_start = true;
      ++i;
      continue;
    }
    // line_start is left as it is, so an indented # still begins a directive.
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // Dropping the directive whole keeps the quoted path of an #include, and any text in a
    // #define, from becoming a string token.
    if (c == '#' && line_start) {  // a directive, continued lines included
      while (i < s.size() && s[i] != '\n') {
        // The backslash and the line end after it are both stepped over here and the line counted;
        // the line end that closes the directive is left to the top of the loop.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') ++i, ++line;
        ++i;
      }
      continue;
    }
    line_start = false;
    if (s.substr(i, 2) == "//") {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (s.substr(i, 2) == "/*") {
      const std::size_t end = s.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
      count_lines(i, stop);
      i = stop;
      continue;
    }
    // Taken before the token is read, because count_lines moves line on when a literal spans
    // lines.
    const int at_line = line;
    if (ident_start(c)) {
      std::size_t j = i;
      while (j < s.size() && ident_char(s[j])) ++j;
      const std::string word(s.substr(i, j - i));
      // These words are literal prefixes only when a quote follows at once; otherwise they are
      // ordinary identifiers.
      const bool prefix = word == "R" || word == "u8" || word == "u" || word == "U" ||
                          word == "L" || word == "u8R" || word == "uR" || word == "UR" ||
                          word == "LR";
      if (prefix && j < s.size() && s[j] == '"') {
        const std::size_t quote = j;
        std::string bytes;
        // The two decoders start at different places: the raw one at the opening quote, the
        // ordinary one just after it.
        if (word.back() == 'R') {
          bytes = decode_raw_literal(s, j);
        } else {
          ++j;
          bytes = decode_literal(s, j, '"');
        }
        count_lines(quote, j);
        tokens.push_back({Kind::String, std::move(bytes), at_line});
        i = j;
        continue;
      }
      tokens.push_back({Kind::Ident, word, at_line});
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t j = i + 1;
      // A quote between digits belongs to the number, so 1'000 is one token and does not open a
      // character literal.
      while (j < s.size() && (ident_char(s[j]) || s[j] == '.' ||
                              (s[j] == '\'' && j + 1 < s.size() && ident_char(s[j + 1]))))
        ++j;
      tokens.push_back({Kind::Other, std::string(s.substr(i, j - i)), at_line});
      i = j;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      std::string bytes = decode_literal(s, j, c);
      count_lines(i, j);
      tokens.push_back({c == '"' ? Kind::String : Kind::Other, std::move(bytes), at_line});
      i = j;
      continue;
    }
    const std::string_view two = s.substr(i, 2);
    // Only the pairs that the search asks for are joined. Other operators come as single
    // characters: the >> that closes nested templates is two tokens and lowers the depth in
    // arguments() by two.
    if (two == "::" || two == "->" || two == "+=") {
      tokens.push_back({Kind::Other, std::string(two), at_line});
      i += 2;
      continue;
    }
    tokens.push_back({Kind::Other, std::string(1, c), at_line});
    ++i;
  }
  // Adjacent literals are one literal.
  std::vector<Token> merged;
  // The joined token keeps the line of its first piece. A comment or directive between two pieces
  // does not part them, having left no token; an identifier does. The token indices used from here
  // on are those of the merged list.
  for (Token& t : tokens) {
    if (t.kind == Kind::String && !merged.empty() && merged.back().kind == Kind::String)
      merged.back().text += t.text;
    else
      merged.push_back(std::move(t));
  }
  return merged;
}

// A string literal does not match, so a text that holds ";" or "{" is not read as the end of a
// statement or the start of a block.
bool is(const Token& t, std::string_view text) { return t.kind != Kind::String && t.text == text; }

// begin and end bound the body as a half-open range of tokens in the file's list. The order of
// params matters, since a printing parameter is recorded by its position.
struct Function {
  std::size_t file = 0;
  std::string name;
  std::vector<std::string> params;
  std::size_t begin = 0;  // the token after the body's opening brace
  std::size_t end = 0;    // the body's closing brace
};

// files and paths share one index. Overloads and equal names in different files are kept side by
// side in both name maps, as names are not resolved to their scope.
struct Scan {
  std::vector<std::vector<Token>> files;
  std::vector<std::string> paths;
  std::vector<Function> functions;
  std::multimap<std::string, std::size_t> function_by_name;
  std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> constants;  // tokens
};

// The index after the bracket that matches the one at i.
std::size_t skip_group(const std::vector<Token>& t, std::size_t i) {
  // t[i] must be an opening bracket. Only brackets of its own kind are counted, and a group that
  // is not closed ends at the end of the list.
  const std::string open = t[i].text;
  const std::string close = open == "(" ? ")" : open == "[" ? "]" : "}";
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i].kind == Kind::String) continue;
    if (t[i].text == open) ++depth;
    if (t[i].text == close && --depth == 0) return i + 1;
  }
  return t.size();
}

// The token ranges of the arguments of the call whose "(" is at open.
std::vector<std::pair<std::size_t, std::size_t>> arguments(const std::vector<Token>& t,
                                                           std::size_t open) {
  std::vector<std::pair<std::size_t, std::size_t>> args;
  const std::size_t close = skip_group(t, open) - 1;
  std::size_t start = open + 1;
  int depth = 0;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (t[i].kind == Kind::String) continue;
    const std::string& x = t[i].text;
    // Angle brackets count too, so the comma in std::map<int, int> does not split an argument.
    if (x == "(" || x == "[" || x == "{" || x == "<") ++depth;
    if (x == ")" || x == "]" || x == "}" || x == ">") --depth;
    // A > used as a comparison takes the depth below zero, so the test is <= 0 and later commas
    // still split.
    if (x == "," && depth <= 0) {
      args.emplace_back(start, i);
      start = i + 1;
    }
  }
  // Empty parentheses give no argument rather than one empty range.
  if (close > open + 1) args.emplace_back(start, close);
  return args;
}

// A parameter's name: its last identifier before a default argument.
std::string parameter_name(const std::vector<Token>& t, std::pair<std::size_t, std::size_t> r) {
  // Each identifier replaces the one before: const std::string& text = "" passes const, std and
  // string and gives text. A parameter without a name gives the last word of its type.
  std::string name;
  for (std::size_t i = r.first; i < r.second && !is(t[i], "="); ++i)
    if (t[i].kind == Kind::Ident) name = t[i].text;
  return name;
}

// A brace after such a word opens a scope whose contents structure() reads on as statements of
// their own, instead of skipping them as a body or an initialiser.
bool declares_scope(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (t[i].kind == Kind::Ident &&
        (t[i].text == "namespace" || t[i].text == "struct" || t[i].text == "class" ||
         t[i].text == "union" || t[i].text == "enum" || t[i].text == "extern"))
      return true;
  return false;
}

// If the statement t[from, brace) heads a function body, its name and parameters.
bool function_head(const std::vector<Token>& t, std::size_t from, std::size_t brace, Function* f) {
  // Walks back from the brace over words such as const or noexcept to the parameter list. A
  // string, "=", ";" or "]" on the way means that the brace belongs to an initialiser.
  std::size_t close = brace;
  while (close > from && !is(t[close - 1], ")")) {
    const Token& q = t[close - 1];
    if (q.kind == Kind::String || is(q, "=") || is(q, ";") || is(q, "]")) return false;
    --close;
  }
  if (close == from) return false;
  int depth = 0;
  // Starts on the closing parenthesis itself, so the depth is 1 after the first step and returns
  // to 0 at the matching opening one.
  std::size_t open = close - 1;
  for (;; --open) {
    if (is(t[open], ")")) ++depth;
    if (is(t[open], "(") && --depth == 0) break;
    if (open == from) return false;
  }
  for (std::size_t i = from; i < open; ++i)
    if (is(t[i], "=")) return false;  // an initialiser such as a lambda
  if (open == from || t[open - 1].kind != Kind::Ident) return false;
  f->name = t[open - 1].text;
  f->params.clear();
  for (const auto& r : arguments(t, open)) f->params.push_back(parameter_name(t, r));
  return true;
}

// A namespace-level name whose initialiser holds text: NAME = "..." or NAME[] = {"...", ...}.
void record_constant(Scan& scan, std::size_t file, std::size_t from, std::size_t to) {
  const std::vector<Token>& t = scan.files[file];
  // A constant without text has nothing to print, so it is left out and a later lookup of its name
  // finds nothing.
  bool has_text = false;
  for (std::size_t i = from; i < to; ++i) has_text = has_text || t[i].kind == Kind::String;
  if (!has_text) return;
  for (std::size_t i = from; i < to; ++i) {
    if (!is(t[i], "=")) continue;
    // For NAME[2] = the walk goes back from "=" to just after "[" and then over it, so that t[n -
    // 1] is NAME.
    std::size_t n = i;
    if (n > from && is(t[n - 1], "]")) {
      while (n > from && !is(t[n - 1], "[")) --n;
      if (n > from) --n;
    }
    // The position kept is the token after "=", from which follow_constant reads to the semicolon.
    if (n > from && t[n - 1].kind == Kind::Ident)
      scan.constants[t[n - 1].text].emplace_back(file, i + 1);
    return;
  }
}

// Splits a file into function bodies and namespace-level constants.
void structure(Scan& scan, std::size_t file) {
  const std::vector<Token>& t = scan.files[file];
  // The first token of the statement being read. It must move on at each boundary, since both
  // function_head and record_constant look back to it.
  std::size_t statement = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (is(t[i], ";")) {
      record_constant(scan, file, statement, i);
      statement = ++i;
      continue;
    }
    if (is(t[i], "}")) {  // the end of a namespace or class
      statement = ++i;
      continue;
    }
    if (!is(t[i], "{")) {
      ++i;
      continue;
    }
    Function f;
    if (declares_scope(t, statement, i)) {
      statement = ++i;
    } else if (function_head(t, statement, i, &f)) {
      f.file = file;
      f.begin = i + 1;
      // skip_group returns the index after the closing brace, so one less is the brace itself.
      f.end = skip_group(t, i) - 1;
      scan.function_by_name.emplace(f.name, scan.functions.size());
      scan.functions.push_back(f);
      // The whole body is jumped over, which keeps a function's locals from being recorded as
      // constants.
      i = f.end + 1;
      statement = i;
    } else {
      // The statement goes on to its semicolon, where record_constant sees name and initialiser
      // together.
      i = skip_group(t, i);  // a braced initialiser: part of the statement
    }
  }
}

// The statement of a function body that holds token k: its bounds at ; { or }.
std::pair<std::size_t, std::size_t> statement_at(const std::vector<Token>& t, const Function& f,
                                                 std::size_t k) {
  // The bounds are purely textual: a range-for head up to its brace is one statement, so following
  // its loop variable leads to the list it runs over.
  std::size_t from = k;
  while (from > f.begin && !is(t[from - 1], ";") && !is(t[from - 1], "{") && !is(t[from - 1], "}"))
    --from;
  std::size_t to = k;
  while (to < f.end && !is(t[to], ";") && !is(t[to], "{") && !is(t[to], "}")) ++to;
  return {from, to};
}

// Holds what the search has learnt: the parameters that print, the functions whose returns were
// followed and the literals found. All three only grow, which is why the passes come to an end.
class Collector {
 public:
  explicit Collector(Scan& scan) : scan_(scan) {}

  // Every literal that reaches a sink, with the parameters found to reach one.
  void run() {
    // A pass may learn that show(text) prints its parameter after callers of show were already
    // scanned, so passes repeat until no new parameter turns up. Literals met again add nothing,
    // as found_ is a set.
    bool changed = true;
    while (changed) {
      const std::size_t sinks_before = sink_count();
      for (std::size_t f = 0; f < scan_.functions.size(); ++f) scan_function(f);
      changed = sink_count() != sinks_before;
    }
  }

  // The order is that of the set: by source as given, then by place in it.
  std::vector<PrintedText> texts() const {
    std::vector<PrintedText> out;
    for (const auto& [file, token] : found_) {
      const Token& t = scan_.files[file][token];
      out.push_back({t.text, scan_.paths[file] + ":" + std::to_string(t.line)});
    }
    return out;
  }

 private:
  std::size_t sink_count() const {
    std::size_t n = 0;
    for (const auto& [name, params] : sinks_) n += params.size();
    return n;
  }

  // The arguments of a call at name token k that reach the console, if it is a sink.
  std::set<std::size_t> sink_arguments(const std::vector<Token>& t, std::size_t k) const {
    // After . or -> only the four names below print, through their first argument. Any other call
    // is looked up by its bare name among the functions found to print.
    const bool member = k > 0 && (is(t[k - 1], ".") || is(t[k - 1], "->"));
    if (member) {
      if (t[k].text == "out" || t[k].text == "err" || t[k].text == "out_supplied" ||
          t[k].text == "err_supplied")
        return {0};
      return {};
    }
    const auto it = sinks_.find(t[k].text);
    return it == sinks_.end() ? std::set<std::size_t>{} : it->second;
  }

  void scan_function(std::size_t fi) {
    const Function& f = scan_.functions[fi];
    const std::vector<Token>& t = scan_.files[f.file];
    for (std::size_t k = f.begin; k + 1 < f.end; ++k) {
      if (t[k].kind != Kind::Ident || !is(t[k + 1], "(")) continue;
      // This is a copy, so a position that collect adds for the same function while the loop runs
      // is used at a later call or in the next pass.
      const std::set<std::size_t> which = sink_arguments(t, k);
      if (which.empty()) continue;
      const auto args = arguments(t, k + 1);
      for (const std::size_t a : which) {
        // The call may have fewer arguments than the position asks for, through a default argument
        // or an overload that shares the name.
        if (a >= args.size()) continue;
        std::set<std::string> locals_seen;
        collect(fi, args[a].first, args[a].second, k, locals_seen);
      }
    }
  }

  // Follows the tokens [from, to) of function fi; use is where the value is used.
  void collect(std::size_t fi, std::size_t from, std::size_t to, std::size_t use,
               std::set<std::string>& locals_seen) {
    const Function& f = scan_.functions[fi];
    const std::vector<Token>& t = scan_.files[f.file];
    for (std::size_t k = from; k < to; ++k) {
      if (t[k].kind == Kind::String) {
        found_.insert({f.file, k});
        continue;
      }
      if (t[k].kind != Kind::Ident) continue;
      const bool member = k > 0 && (is(t[k - 1], ".") || is(t[k - 1], "->"));
      const bool qualified = k > 0 && is(t[k - 1], "::");
      const bool base = k + 1 < t.size() && (is(t[k + 1], ".") || is(t[k + 1], "->"));
      const bool qualifier = k + 1 < t.size() && is(t[k + 1], "::");
      // A member's name and the qualifier before :: say nothing about a text: of ns::NAME only
      // NAME goes on, and of line.append(NAME) likewise.
      if (member || qualifier) continue;
      const std::string& name = t[k].text;
      // Only the function's name is dealt with here. The loop then goes on into the parentheses,
      // so literals among the arguments are collected as well.
      if (k + 1 < t.size() && is(t[k + 1], "(") && !declares(t, k)) {
        follow_returns(name);
        continue;
      }
      if (base) continue;
      // An unqualified name is tried as a parameter, then as a local, then as a constant, so an
      // inner name hides an outer one. A qualified name can only be the last of these.
      if (!qualified) {
        bool param = false;
        for (std::size_t p = 0; p < f.params.size(); ++p)
          if (f.params[p] == name) {
            // The text comes from the callers, so the position is marked and the calls of this
            // function are searched as printing calls.
            sinks_[f.name].insert(p);
            param = true;
          }
        if (param) continue;
        if (declared_local(fi, name, use)) {
          // The name is marked before it is followed; otherwise a statement such as s = s + "x"
          // would lead back to itself without end.
          if (locals_seen.insert(name).second) follow_local(fi, name, use, locals_seen);
          continue;
        }
      }
      follow_constant(name);
    }
  }

  // Whether the identifier at k is declared there: it follows a type and is followed by an
  // initialiser, the end of the declaration, or a range-for's colon.
  static bool declares(const std::vector<Token>& t, std::size_t k) {
    // Both neighbours are needed to decide. std::string text(x) declares text because a type name
    // stands before it, while return text(x) is a call because return is a keyword.
    if (k == 0 || k + 1 >= t.size()) return false;
    const Token& before = t[k - 1];
    const bool after_type = (before.kind == Kind::Ident && !is_keyword(before.text)) ||
                            is(before, ">") || is(before, "&") || is(before, "*");
    const Token& next = t[k + 1];
    return after_type && (is(next, "=") || is(next, "(") || is(next, "{") || is(next, ";") ||
                          is(next, ":") || is(next, ",") || is(next, ")"));
  }

  // Words that can stand directly before an expression, so that the identifier after them is a use
  // and not a declaration.
  static bool is_keyword(const std::string& word) {
    static const std::set<std::string> keywords = {
        "return", "case",   "else",     "do",    "throw", "co_return", "co_yield", "new",
        "delete", "sizeof", "typename", "using", "goto",  "not",       "and",      "or"};
    return keywords.count(word) != 0;
  }

  bool declared_local(std::size_t fi, const std::string& name, std::size_t use) const {
    const Function& f = scan_.functions[fi];
    const std::vector<Token>& t = scan_.files[f.file];
    // Only tokens before the use are looked at, so a name declared further down is not taken for a
    // local here.
    for (std::size_t k = f.begin; k < use && k < f.end; ++k)
      if (t[k].kind == Kind::Ident && t[k].text == name && declares(t, k)) return true;
    return false;
  }

  // Whether the identifier at k is given a value there: declared, assigned or appended to.
  static bool builds(const std::vector<Token>& t, std::size_t k) {
    if (declares(t, k)) return true;
    if (k + 1 >= t.size()) return false;
    // The second test relies on lex() joining += into one token.
    if (is(t[k + 1], "=") || is(t[k + 1], "+=")) return true;
    if (k + 2 < t.size() && is(t[k + 1], ".") && t[k + 2].kind == Kind::Ident) {
      const std::string& m = t[k + 2].text;
      return m == "append" || m == "assign" || m == "insert" || m == "push_back" || m == "replace";
    }
    return false;
  }

  // The statements up to the use that name the local: its declaration and what is added.
  void follow_local(std::size_t fi, const std::string& name, std::size_t use,
                    std::set<std::string>& locals_seen) {
    const Function& f = scan_.functions[fi];
    const std::vector<Token>& t = scan_.files[f.file];
    // The search runs to the end of the statement that holds the use, not just to the use.
    const std::size_t last = statement_at(t, f, use).second;
    // Statements are kept by their first token, so one that names the local several times is
    // collected once.
    std::set<std::size_t> statements;
    for (std::size_t k = f.begin; k < last; ++k) {
      if (t[k].kind != Kind::Ident || t[k].text != name) continue;
      // A member of the same name in some object is not this local.
      if (k > 0 && (is(t[k - 1], ".") || is(t[k - 1], "->"))) continue;
      if (builds(t, k)) statements.insert(statement_at(t, f, k).first);
    }
    for (const std::size_t s : statements) {
      const std::size_t end = statement_at(t, f, s).second;
      collect(fi, s, end, use, locals_seen);
    }
  }

  // Takes the literals of the initialiser, through braces too, up to its semicolon; names inside
  // it are not followed. A name that is no recorded constant, such as a type, ends here without
  // effect.
  void follow_constant(const std::string& name) {
    const auto it = scan_.constants.find(name);
    if (it == scan_.constants.end()) return;
    for (const auto& [file, at] : it->second) {
      const std::vector<Token>& t = scan_.files[file];
      for (std::size_t k = at; k < t.size() && !is(t[k], ";"); ++k)
        if (t[k].kind == Kind::String) found_.insert({file, k});
    }
  }

  void follow_returns(const std::string& name) {
    // One visit per name is enough for the whole run, and it also stops functions that call each
    // other from looping.
    if (!returns_seen_.insert(name).second) return;
    const auto [first, last] = scan_.function_by_name.equal_range(name);
    for (auto it = first; it != last; ++it) {
      const std::size_t fi = it->second;
      const Function& f = scan_.functions[fi];
      const std::vector<Token>& t = scan_.files[f.file];
      for (std::size_t k = f.begin; k < f.end; ++k) {
        if (t[k].kind != Kind::Ident || t[k].text != "return") continue;
        const std::size_t end = statement_at(t, f, k).second;
        std::set<std::string> locals_seen;
        // The return is itself the use, so a local it names is followed through the statements up
        // to that point. A returned parameter becomes a printing one, which brings in the
        // arguments of the calls.
        collect(fi, k + 1, end, k, locals_seen);
      }
    }
  }

  // Held by reference: the Scan must outlive the collector, and its vectors must not grow during
  // run(), where references into them are in use.
  Scan& scan_;
  std::map<std::string, std::set<std::size_t>> sinks_;  // function -> parameters that print
  std::set<std::string> returns_seen_;
  std::set<std::pair<std::size_t, std::size_t>> found_;  // (file, token)
};

// Gives the Unicode character for each of four bytes, so that the piece can match a page rendered
// as UTF-8. readable_pieces lists the same four bytes, and the two lists must agree.
void append_glyph(std::string& piece, unsigned char byte) {
  switch (byte) {
    case 0xFE:
      piece += "\u25A0";
      break;
    case 0xF9:
      piece += "\u2219";
      break;
    case 0x10:
      piece += "\u25BA";
      break;
    case 0x1D:
      piece += "\u2194";
      break;
    default:
      piece += static_cast<char>(byte);
  }
}

void keep_piece(std::vector<std::string>& pieces, const std::string& piece) {
  // Runs of blanks become one and the ends are trimmed, so "  a   b " gives "a b". The man page
  // test flattens its page the same way, without which the pieces could not match.
  std::string normal;
  for (const char c : piece) {
    if (c == ' ') {
      if (!normal.empty() && normal.back() != ' ') normal += ' ';
    } else {
      normal += c;
    }
  }
  while (!normal.empty() && normal.back() == ' ') normal.pop_back();
  // A piece without a letter or digit, such as ":", is dropped, as finding it in a page would
  // prove nothing.
  for (const char c : normal)
    if (std::isalnum(static_cast<unsigned char>(c))) {
      pieces.push_back(normal);
      return;
    }
}

// The length of a printf conversion at s[i] ("%-4d", "%s", "%02X"), or 0.
std::size_t conversion_length(std::string_view s, std::size_t i) {
  if (s[i] != '%') return 0;
  // For "%-4d" j passes "-4" and stops at d, which gives a length of 4; "%%" gives 2. A percent
  // sign at the end of the text gives 0 and stays ordinary text.
  std::size_t j = i + 1;
  while (j < s.size() &&
         std::string_view("-+ #0123456789.*hlLzjt").find(s[j]) != std::string_view::npos)
    ++j;
  if (j < s.size() && std::string_view("diouxXeEfgGcspn%").find(s[j]) != std::string_view::npos)
    return j + 1 - i;
  return 0;
}

}  // namespace

std::vector<PrintedText> printed_texts(const std::vector<SourceFile>& sources) {
  Scan scan;
  for (const SourceFile& s : sources) {
    scan.files.push_back(lex(s.text));
    scan.paths.push_back(s.path);
  }
  // A separate loop after all sources are read; the collector starts only once every function and
  // constant is recorded, because a name may be defined in a later file than its use.
  for (std::size_t f = 0; f < scan.files.size(); ++f) structure(scan, f);
  Collector collector(scan);
  collector.run();
  return collector.texts();
}

// "wrote %d byte(s)\r\n" gives "wrote" and "byte(s)": the conversion and the control characters
// cut the text, and empty pieces are dropped by keep_piece.
std::vector<std::string> readable_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t conversion = conversion_length(text, i);
    // Two of these bytes lie below 0x20 and two above 0x7F, so they must be recognised before the
    // test that cuts at control and non-ASCII bytes.
    const bool glyph = byte == 0xFE || byte == 0xF9 || byte == 0x10 || byte == 0x1D;
    if (conversion != 0 || (!glyph && (byte < 0x20 || byte >= 0x7F))) {
      keep_piece(pieces, piece);
      piece.clear();
      // One less than the length, because the loop's own step adds the last one.
      if (conversion != 0) i += conversion - 1;
      continue;
    }
    if (glyph)
      append_glyph(piece, byte);
    else
      piece += static_cast<char>(byte);
  }
  // The text after the last cut has nothing behind it to end it, so it is kept here.
  keep_piece(pieces, piece);
  return pieces;
}

}  // namespace motravex::docs
