// The run's record of the files it has written, by identity: a block that writes a file an
// earlier block wrote, and a file argument that names an output of the run, are noticed
// however their names are spelled.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace motravex {

// A file by its device and inode. Inode 0: not known.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known() const { return inode != 0; }
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// What an output was made from: the file argument, and for the image of a block the block's
// first line (0 for a text image).
struct OutputOrigin {
  std::string source;
  std::int64_t line = 0;
};

// Every output of the run with its origin, at 32 bytes an output, since a run may write any
// number of files: a sorted array searched by halves, and a short unsorted tail that is merged
// into it when full. The array is a deque, which grows by small pieces: a vector would hold
// its old and new storage at once each time it grows, half again the memory of the record
// itself. A source is kept once for all the outputs made from it one after the other.
class RunOutputs {
 public:
  bool contains(FileId id) const { return find(id) != nullptr; }
  // An id already held takes the new origin.
  void insert(FileId id, const OutputOrigin& origin);
  void erase(FileId id);
  // Where the image of a block came from; nothing for a text image or a file not held.
  std::optional<OutputOrigin> block_origin(FileId id) const;
  std::size_t size() const { return sorted_.size() + recent_.size(); }

 private:
  struct Entry {
    FileId id;
    std::int64_t line;     // 0: a text image
    std::uint32_t source;  // in sources_, for the image of a block
    friend bool operator<(const Entry& a, const Entry& b) { return a.id < b.id; }
  };
  const Entry* find(FileId id) const;
  Entry* find(FileId id) { return const_cast<Entry*>(std::as_const(*this).find(id)); }
  void merge_recent();
  std::deque<Entry> sorted_;
  std::vector<Entry> recent_;
  std::vector<std::string> sources_;
};

}  // namespace motravex
