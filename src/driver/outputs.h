// The run's record of the files it has written, by identity: a block that writes a file an
// earlier block wrote, and a file argument that names an output of the run, are noticed
// however their names are spelled.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace motravex {

// A file by its device and inode. Inode 0: not known.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known() const { return inode != 0; }
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// A set of identities at 16 bytes each, since a run may write any number of files: a sorted
// array searched by halves, and a short unsorted tail that is merged into it when full. The
// array is a deque, which grows by small pieces: a vector would hold its old and new storage
// at once each time it grows, half again the memory of the set itself.
class FileIdSet {
 public:
  bool contains(FileId id) const;
  void insert(FileId id);  // an id already held is not added twice
  void erase(FileId id);
  std::size_t size() const { return sorted_.size() + recent_.size(); }

 private:
  void merge_recent();
  std::deque<FileId> sorted_;
  std::vector<FileId> recent_;
};

// What an output was made from: the file argument, and for the image of a block the block's
// first line (0 for a text image).
struct OutputOrigin {
  std::string source;
  std::int64_t line = 0;
};

struct RunOutputs {
  FileIdSet files;                              // every output
  std::map<FileId, OutputOrigin> block_images;  // the outputs that are images of blocks
};

}  // namespace motravex
