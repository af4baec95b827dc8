/*
 * Keeps files as entries in a sorted map and hands out stream objects that refer back to the file
 * system, which must therefore outlive them. An input reads from its own copy of the bytes; an
 * output gathers its bytes and changes the entry only in commit(), so an uncommitted output leaves
 * the old contents in place. Failure injection counts reads and writes in the file system, across
 * all its open streams.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <cstring>

namespace motravex::platform {

namespace {
// The key of a path in entries: "." components and repeated slashes name the same file as the
// path without them, as on a real file system, so "./DOC.UUE" is the document "DOC.UUE".
std::string entry_key(const std::string& path) {
  std::string key = path.starts_with('/') ? "/" : "";
  std::size_t begin = 0;
  while (begin < path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view part(path.data() + begin, end - begin);
    // Empty parts come from repeated, leading or trailing slashes, so "a//b/./c/" becomes "a/b/c".
    // A ".." part is kept as it is, not resolved.
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    begin = end + 1;
  }
  return key.empty() ? path : key;
}

// Keeps the trailing slash: "out/x" gives "out/", and a name without a slash gives an empty
// string.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

class MemoryInput final : public InputFile {
 public:
  MemoryInput(MemoryFileSystem& fs, std::vector<std::uint8_t> bytes, FileInfo info)
      : fs_(fs), bytes_(std::move(bytes)), info_(info) {}

  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string* err) override {
    // The counter moves only while fail_read_at is set. It passes the chosen number once, so with
    // 2 the second read fails and the third works again, from the same position, as a failed read
    // does not advance pos_.
    if (fs_.fail_read_at != 0 && ++fs_.reads_ == fs_.fail_read_at) {
      if (err) *err = "Input/output error";
      return -1;
    }
    // At the end of the bytes n is 0, which is how a reader sees the end. With 10 bytes,
    // read_chunk 4 and a large buffer, the reads return 4, 4, 2 and 0.
    std::size_t n = std::min(into.size(), bytes_.size() - pos_);
    if (fs_.read_chunk != 0) n = std::min(n, fs_.read_chunk);
    // An empty span or vector may have a null data pointer, which memcpy must not be given even
    // for no bytes.
    if (n != 0) std::memcpy(into.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  FileInfo info() const override { return info_; }

 private:
  MemoryFileSystem& fs_;
  std::vector<std::uint8_t> bytes_;  // a snapshot: later writes to the path do not show here
  std::size_t pos_ = 0;
  FileInfo info_;
};

class MemoryOutput final : public OutputFile {
 public:
  MemoryOutput(MemoryFileSystem& fs, std::string path, FileInfo replaced)
      : fs_(fs), path_(std::move(path)), replaced_(replaced) {}

  bool write(std::span<const std::uint8_t> bytes, std::string* err) override {
    if (fs_.fail_write_at != 0 && ++fs_.writes_ == fs_.fail_write_at) {
      if (err) *err = "No space left on device";
      failed_ = true;
      return false;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool commit(std::string* err) override {
    // One failed write spoils the whole output, even if later writes succeeded, so a file with a
    // gap never replaces the entry.
    if (failed_) {
      if (err) *err = "an earlier write failed";
      return false;
    }
    // The copy has to be taken before the next statement moves pending_ away.
    if (fs_.keep_written) fs_.written.push_back({path_, pending_});
    fs_.add_file(path_, std::move(pending_));
    fs_.committed.push_back(path_);
    // Asked for after add_file(), so that it carries the inode a new entry has just been given.
    written_ = fs_.stat(path_);
    return true;
  }
  FileInfo replaced() const override { return replaced_; }
  FileInfo written() const override { return written_; }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
  std::vector<std::uint8_t> pending_;
  bool failed_ = false;
  FileInfo replaced_;
  FileInfo written_;
};

void MemoryFileSystem::add_file(const std::string& path, std::vector<std::uint8_t> bytes) {
  Entry& e = entries[entry_key(path)];
  // Inode 0 marks an entry just made by the lookup above. A replaced file keeps its number and its
  // writable flag.
  if (e.inode == 0) e.inode = next_inode_++;
  e.type = FileType::Regular;
  e.bytes = std::move(bytes);
}

void MemoryFileSystem::add_file(const std::string& path, std::string_view bytes) {
  add_file(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void MemoryFileSystem::add_entry(const std::string& path, FileType type) {
  Entry& e = entries[entry_key(path)];
  if (e.inode == 0) e.inode = next_inode_++;
  e.type = type;
  e.bytes.clear();
}

// Points into the entry itself, so a later add_file() of the same path changes what the caller
// sees.
const std::vector<std::uint8_t>* MemoryFileSystem::file(const std::string& path) const {
  const auto it = entries.find(entry_key(path));
  if (it == entries.end() || it->second.type != FileType::Regular) return nullptr;
  return &it->second.bytes;
}

FileInfo MemoryFileSystem::stat(const std::string& path) {
  const std::string key = entry_key(path);
  const auto it = entries.find(key);
  if (it != entries.end()) return {it->second.type, 1, it->second.inode};
  // The folders of the entries are there without being added, as is the current one.
  if (key.empty()) return {FileType::Directory, 1, 0};
  // The slash keeps "out" from matching "output.uue". Keys are sorted, so if any entry lies under
  // "out/", the first key not below "out/" is one of them, and a single look is enough.
  const std::string folder = key.back() == '/' ? key : key + '/';
  const auto inside = entries.lower_bound(folder);
  if (inside != entries.end() && inside->first.starts_with(folder))
    return {FileType::Directory, 1, 0};
  return {};
}

std::unique_ptr<InputFile> MemoryFileSystem::open_read(const std::string& path, std::string* err) {
  const auto it = entries.find(entry_key(path));
  if (it == entries.end()) {
    if (err) *err = "No such file or directory";
    return nullptr;
  }
  if (it->second.type != FileType::Regular) {
    if (err) *err = "Not a regular file";
    return nullptr;
  }
  return std::make_unique<MemoryInput>(*this, it->second.bytes,
                                       FileInfo{FileType::Regular, 1, it->second.inode});
}

std::unique_ptr<OutputFile> MemoryFileSystem::create(const std::string& path, std::string* err) {
  const auto it = entries.find(entry_key(path));
  if (it != entries.end()) {
    if (it->second.type == FileType::Directory) {
      if (err) *err = "Is a directory";
      return nullptr;
    }
    if (it->second.type != FileType::Regular) {
      if (err) *err = "Not a regular file";
      return nullptr;
    }
    if (!it->second.writable) {
      if (err) *err = "Permission denied";
      return nullptr;
    }
  }
  // A folder refuses new files only if it has an entry marked not writable; one without an entry
  // is accepted.
  const std::string dir = parent_of(path);
  if (!dir.empty()) {
    const auto d = entries.find(dir.substr(0, dir.size() - 1));
    if (d != entries.end() && !d->second.writable) {
      if (err) *err = "Permission denied";
      return nullptr;
    }
  }
  // No entry is made yet; stat() here records what the path held before the output replaces it.
  return std::make_unique<MemoryOutput>(*this, path, stat(path));
}

bool MemoryFileSystem::list_directory(const std::string& dir, std::vector<std::string>* names,
                                      std::string* err) {
  std::string prefix = dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (!prefix.empty()) {
    const auto d = entries.find(prefix.substr(0, prefix.size() - 1));
    if (d == entries.end() || d->second.type != FileType::Directory) {
      if (err) *err = "No such file or directory";
      return false;
    }
  }
  names->clear();
  // Only direct children are listed: for "out", the entry "out/A" gives "A", while "out/sub/B" is
  // passed over for its further slash. Names come in the map's sorted order.
  for (const auto& [path, entry] : entries) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    if (rest.find('/') == std::string::npos) names->push_back(rest);
  }
  return true;
}

}  // namespace motravex::platform
