// Wildcard expansion of the command line, done before the options are looked at.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace motravex {

// The arguments after the program's name, as views of bytes held elsewhere: a command line of
// many thousand names is held by the kernel's copy of it alone, and only the names wildcards
// found are owned here. Movable, not copyable: the views may point into this object's own
// storage.
struct UnlistedPattern;

class Arguments {
 public:
  Arguments() = default;
  // Views of argv[0..count): main's own arguments, which outlive the run.
  Arguments(const char* const* argv, std::size_t count) : items_(argv), size_(count) {}
  // Views of names that must outlive this object (a caller of the library with a list of
  // its own). A name holding a zero byte ends there, as one in argv would.
  Arguments(const std::vector<std::string>& names);  // NOLINT(google-explicit-constructor)
  Arguments(std::initializer_list<const char*> names);
  Arguments(Arguments&& other) noexcept;
  Arguments& operator=(Arguments&& other) noexcept;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const { return items_[i]; }

 private:
  friend Arguments expand_arguments(platform::FileSystem&, Arguments, std::size_t*,
                                    std::vector<UnlistedPattern>*);
  void own_items();  // items_ set to own_items_

  const char* const* items_ = nullptr;
  std::size_t size_ = 0;
  std::vector<const char*> own_items_;  // when the views are not argv's own array
  // The names wildcards found, each pattern's as one block of names ended by zero bytes.
  std::vector<std::unique_ptr<char[]>> found_;
};

// A pattern whose directory is there but cannot be read, and the system's reason.
struct UnlistedPattern {
  std::string pattern;
  std::string reason;
};

// args with every argument that holds "*" or "?" replaced by the names it matches in its
// directory (the part up to the last "/" before the first wildcard, kept as a prefix of each
// name), sorted byte-wise. Names beginning with "." never match; entries of every type do. An
// argument that matches nothing, or whose directory cannot be listed, stays as it is; one of
// a directory that is there but cannot be read is added to *unlisted when given. The shell
// has removed any quotes, so a quoted pattern is expanded as well. Throws std::bad_alloc.
// A line without patterns is returned as it came, viewing the same bytes; with patterns, the
// result views the same bytes for every argument that is no pattern, so those must outlive it
// as they had to outlive args.
// first_found (when given) receives the index of the first name a pattern found, or the
// result's size when none did: names read from a directory are file arguments, never options.
Arguments expand_arguments(platform::FileSystem& fs, Arguments args,
                           std::size_t* first_found = nullptr,
                           std::vector<UnlistedPattern>* unlisted = nullptr);

}  // namespace motravex
