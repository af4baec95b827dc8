// Converts one text document to its program images with the plain algorithms, one byte per
// read, linear table walks: the file is read one byte per read request into a list of heap
// nodes, one per kept line; every position of the program text walks the whole match table
// with string compares, every escape name walks the escape table, every ninth step draws a
// spinner frame with a write of its own to standard error, and all the data sits in fixed
// buffers. Nothing here is shared with the utility's conversion code but the constant tables,
// so that whole runs of the utility can be timed against the work it would do without its
// optimisations, and its images compared with these.
//
// usage: motravex_bench_plain DOC.UUE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vocab/tables.h"

namespace {

using motravex::escape_table;
using motravex::MATCH_GROUP_END;
using motravex::match_table;

constexpr std::size_t LINE_CAPACITY = 256;
constexpr std::size_t DATA_CAPACITY = 32000;
constexpr std::size_t NAME_CAPACITY = 19;
constexpr std::size_t COMMENT_OFFSET = 11;
constexpr std::size_t COMMENT_CAPACITY = 42;
constexpr std::size_t TARGET_CAPACITY = 85;
constexpr char SIGNATURE[] = "**KV47**\x1A\x0A";  // and the header's zero fill gives byte 10

struct LineNode {
  char* text;
  std::int16_t number;
  LineNode* next;
};

// The workspace: every buffer fixed, allocated once.
LineNode* line_list = nullptr;
std::uint16_t line_count = 0;
char line_buf[LINE_CAPACITY + 1];
unsigned char data_area[DATA_CAPACITY];
unsigned char out_buf[DATA_CAPACITY];
std::uint16_t out_len = 0;
std::size_t text_position = 0;
char prog_name[NAME_CAPACITY + 1];
unsigned char image_header[64];
char target_file[TARGET_CAPACITY + 1];
char base_name[TARGET_CAPACITY - 3];  // room for ".47P"
const char* cur_file_name = "";
std::uint16_t spin_count = 0;
std::uint16_t spin_index = 0;
const unsigned char* detok_src = nullptr;
unsigned char* out_ptr = nullptr;

constexpr const char* SPIN_FRAMES[8] = {"|\r", "/\r", "-\r", "\\\r", "|\r", "/\r", "-\r", "\\\r"};

void spin() {
  if (++spin_count <= 8) return;
  spin_count = 0;
  std::fputs(SPIN_FRAMES[spin_index], stderr);  // standard error is unbuffered: one write
  spin_index = (spin_index + 1) & 7;
}

[[noreturn]] void out_of_memory() { std::exit(8); }

LineNode* new_line_node() {
  auto* node = static_cast<LineNode*>(std::malloc(sizeof(LineNode)));
  if (node == nullptr) out_of_memory();
  node->text = nullptr;
  node->next = nullptr;
  return node;
}

void set_line_text(LineNode* node, const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  node->text = static_cast<char*>(std::malloc(n));
  if (node->text == nullptr) out_of_memory();
  std::memcpy(node->text, text, n);
  node->number = static_cast<std::int16_t>(line_count - 1);
}

void free_lines(LineNode* first) {
  while (first != nullptr) {
    LineNode* next = first->next;
    std::free(first->text);
    std::free(first);
    first = next;
  }
}

// True when the file has ended. Bytes of a line past the buffer's room are dropped.
bool read_line(int fd, char* buf) {
  std::size_t at = 0;
  buf[0] = 0;
  for (;;) {
    char c;
    if (::read(fd, &c, 1) != 1) {
      buf[at] = 0;
      return true;
    }
    if (c == 0x1A) {
      buf[at] = 0;
      return true;
    }
    if (c == '\n' || c == 0) {
      buf[at] = 0;
      return false;
    }
    if (c == '\r') continue;
    if (c == '\t') c = ' ';
    if (at < LINE_CAPACITY) buf[at++] = c;
  }
}

void read_blocks(int fd) {
  bool inside = false;
  LineNode* last = nullptr;
  bool ended;
  do {
    ended = read_line(fd, line_buf);
    ++line_count;
    if (line_buf[0] == 0) continue;
    if (!inside) {
      if (std::strncmp(line_buf, "\\START47\\", 9) != 0) continue;
      inside = true;
    } else if (std::strncmp(line_buf, "\\STOP47\\", 8) == 0) {
      inside = false;
    }
    LineNode* node = new_line_node();
    if (last == nullptr) {
      line_list = node;
    } else {
      last->next = node;
    }
    last = node;
    set_line_text(node, line_buf);
  } while (!ended);
}

// Name mode: the index of the entry named text, or -1.
int find_escape(const char* text) {
  for (int i = 0; escape_table[i].name.size() != 0; ++i) {
    if (std::strcmp(escape_table[i].name.data(), text) == 0) return i;
  }
  return -1;
}

// Stops at the first name that matches no entry; writes at most capacity bytes.
void expand_escapes(const char* source, char* destination, std::size_t capacity) {
  std::size_t at = 0;
  destination[0] = 0;
  while (*source != 0) {
    if (source[0] == '\\' && source[1] == '\\') {
      if (at < capacity) destination[at++] = '\\';
      source += 2;
    } else if (source[0] == '\\' && std::strchr(source + 1, '\\') != nullptr) {
      const char* close = std::strchr(source + 1, '\\');
      char name[LINE_CAPACITY + 1];
      const std::size_t n = static_cast<std::size_t>(close - source - 1);
      std::memcpy(name, source + 1, n);
      name[n] = 0;
      source = close + 1;
      const int k = find_escape(name);
      if (k < 0) return;
      for (char c : escape_table[k].calc_text) {
        if (at < capacity) destination[at++] = c;
      }
    } else {
      if (at < capacity) destination[at++] = *source;
      ++source;
    }
  }
}

std::uint16_t tokenize_one(std::size_t remaining) {
  char window[14];
  std::size_t length = remaining < 13 ? remaining : 13;
  std::memcpy(window, detok_src, length);
  window[length] = 0;
  std::size_t window_length = 13;
  for (const auto& entry : match_table) {
    if (std::strcmp(window, entry.text.data()) == 0) {
      if ((entry.code >> 8) >= 0x40) *out_ptr++ = static_cast<unsigned char>(entry.code >> 8);
      *out_ptr++ = static_cast<unsigned char>(entry.code);
      detok_src += window_length;
      return static_cast<std::uint16_t>(window_length);
    }
    if (entry.flags & MATCH_GROUP_END) {
      --window_length;
      window[window_length] = 0;
      if (window_length == 0) break;
    }
  }
  ++detok_src;
  return 1;
}

// The text gathered since the last break or code mark, tokenized after the tokens so far: the
// text on each side of a mark is read apart. Stops where a step could write past the buffer.
void flush_text() {
  detok_src = data_area;
  out_ptr = out_buf + out_len;
  std::size_t remaining = text_position;
  while (remaining != 0 && out_ptr + 2 <= out_buf + DATA_CAPACITY) {
    remaining -= tokenize_one(remaining);
  }
  out_len = static_cast<std::uint16_t>(out_ptr - out_buf);
  text_position = 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name "$XX", "$XX YY"...: puts its bytes among the tokens as they are. False for any other.
bool code_mark(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n < 3 || name[0] != '$' || n % 3 != 0) return false;
  for (std::size_t at = 1; at < n; at += 3) {
    if (hex_digit(name[at]) < 0 || hex_digit(name[at + 1]) < 0) return false;
    if (at + 2 < n && name[at + 2] != ' ') return false;
  }
  flush_text();
  for (std::size_t at = 1; at < n; at += 3) {
    if (out_len < DATA_CAPACITY) {
      out_buf[out_len++] =
          static_cast<unsigned char>(hex_digit(name[at]) << 4 | hex_digit(name[at + 1]));
    }
  }
  return true;
}

void put_u16_le(std::uint16_t value, unsigned char* to) {
  to[0] = static_cast<unsigned char>(value);
  to[1] = static_cast<unsigned char>(value >> 8);
}

std::uint16_t sum_bytes(const unsigned char* bytes, std::size_t n) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return sum;
}

bool write_all(int fd, const void* bytes, std::size_t n) {
  return ::write(fd, bytes, n) == static_cast<ssize_t>(n);
}

void write_image(const char* name) {
  if (out_len == 0) return;
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  unsigned char fixed[19];
  const auto n = out_len;
  put_u16_le(static_cast<std::uint16_t>(n + 17), fixed);
  put_u16_le(11, fixed + 2);
  put_u16_le(static_cast<std::uint16_t>(n + 2), fixed + 4);
  fixed[6] = 5;
  std::memset(fixed + 7, 0, 8);
  for (std::size_t i = 0; i < 8 && prog_name[i] != 0; ++i) {
    fixed[7 + i] = static_cast<unsigned char>(prog_name[i]);
  }
  put_u16_le(static_cast<std::uint16_t>(n + 2), fixed + 15);
  put_u16_le(n, fixed + 17);
  unsigned char checksum[2];
  put_u16_le(static_cast<std::uint16_t>(sum_bytes(out_buf, n) + sum_bytes(fixed + 2, 17)),
             checksum);
  const bool ok = write_all(fd, image_header, 53) && write_all(fd, fixed, 19) &&
                  write_all(fd, out_buf, n) && write_all(fd, checksum, 2);
  ::close(fd);
  if (!ok) ::unlink(name);
}

void reset_header() {
  std::memset(image_header, 0, sizeof image_header);
  std::memcpy(image_header, SIGNATURE, 10);
}

void default_target() {
  std::strcpy(target_file, base_name);
  std::strcat(target_file, ".47P");
}

std::uint16_t document_to_images() {
  reset_header();
  out_len = 0;
  text_position = 0;
  auto append = [&](unsigned char c) {
    if (text_position < DATA_CAPACITY) data_area[text_position++] = c;
  };
  for (LineNode* node = line_list; node != nullptr; node = node->next) {
    const char* line = node->text;
    if (std::strncmp(line, "\\START47\\", 9) == 0) {
      target_file[0] = 0;
    } else if (std::strncmp(line, "\\STOP47\\", 8) == 0) {
      flush_text();
      if (out_len != 0) {
        if (target_file[0] == 0) default_target();
        write_image(target_file);
      }
      target_file[0] = 0;
      std::memset(prog_name, 0, sizeof prog_name);
      reset_header();
      out_len = 0;
    } else if (std::strncmp(line, "\\NAME=", 6) == 0) {
      std::strcpy(line_buf, line + 6);
      expand_escapes(line_buf, prog_name, NAME_CAPACITY);
    } else if (std::strncmp(line, "\\FILE=", 6) == 0) {
      std::snprintf(target_file, sizeof target_file, "%s", line + 6);
    } else if (std::strncmp(line, "\\COMMENT=", 9) == 0) {
      std::strcpy(line_buf, line + 9);
      expand_escapes(line_buf, reinterpret_cast<char*>(image_header + COMMENT_OFFSET),
                     COMMENT_CAPACITY);
    } else {
      bool continued = false;
      const char* p = line;
      while (*p != 0) {
        spin();
        if (p[0] == '\\' && p[1] == '\\') {
          append('\\');
          p += 2;
        } else if (p[0] == '\\' && std::strchr(p + 1, '\\') != nullptr) {
          const char* close = std::strchr(p + 1, '\\');
          const std::size_t n = static_cast<std::size_t>(close - p - 1);
          std::memcpy(line_buf, p + 1, n);
          line_buf[n] = 0;
          p = close + 1;
          if (std::strcmp(line_buf, "#") == 0) {
            continued = true;
          } else if (std::strcmp(line_buf, "|") == 0) {
            flush_text();
          } else if (code_mark(line_buf)) {
            // its bytes already stand among the tokens
          } else if (const int k = find_escape(line_buf); k >= 0) {
            for (char c : escape_table[k].calc_text) append(static_cast<unsigned char>(c));
          } else {
            std::printf("%s", "MOTRAVEX \xF9 File \x10");
            std::printf("%s", cur_file_name);
            std::printf("%s", " : Line \x10 ");
            std::printf("%-4d : Unknown! '%s'\n\r", node->number + 1, line_buf);
          }
        } else {
          append(static_cast<unsigned char>(*p));  // a backslash with no closing one as well
          ++p;
        }
      }
      if (!continued) append('\r');
    }
  }
  flush_text();
  return out_len;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DOC.UUE\n", argv[0]);
    return 1;
  }
  // A console gets every print at once.
  if (::isatty(1)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s",
              "\xFE KV-47 47P\x1D"
              "AS7 Conversion Utility v1.05 \xFE\n\r\xFE "
              "(C) 2026 The MOTRAVEX developers \xFE");
  std::printf("%s", "\n\r");
  cur_file_name = argv[1];
  std::snprintf(base_name, sizeof base_name, "%s", argv[1]);
  if (char* dot = std::strrchr(base_name, '.'); dot != nullptr) *dot = 0;
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::printf("MOTRAVEX : Cannot open source file: %s\n\r", argv[1]);
    return 6;
  }
  std::printf("MOTRAVEX \xF9 Converting \x10 %s\n\r", argv[1]);
  free_lines(line_list);
  line_list = nullptr;
  std::memset(prog_name, 0, sizeof prog_name);
  line_count = 0;
  read_blocks(fd);
  ::close(fd);
  out_len = document_to_images();
  if (out_len != 0) {
    default_target();
    write_image(target_file);
  }
  std::printf("%s", "MOTRAVEX \xF9 Execution Finished!\n\r");
  return 0;
}
