// An in-memory file system: the FileSystem of tests and tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace motravex::platform {

class MemoryFileSystem final : public FileSystem {
 public:
  struct Entry {
    FileType type = FileType::Regular;
    std::vector<std::uint8_t> bytes;
    bool writable = true;  // false: create() of this name fails, as for a protected file
    std::uint64_t inode = 0;
  };

  // Adds or replaces a regular file.
  void add_file(const std::string& path, std::vector<std::uint8_t> bytes);
  void add_file(const std::string& path, std::string_view bytes);
  // Adds a directory, a FIFO-like entry or any other non-regular entry.
  void add_entry(const std::string& path, FileType type);
  // The bytes of a regular file; nullptr when there is none.
  const std::vector<std::uint8_t>* file(const std::string& path) const;

  // A folder of an entry counts as a directory, added or not.
  FileInfo stat(const std::string& path) override;
  std::unique_ptr<InputFile> open_read(const std::string& path, std::string* err) override;
  std::unique_ptr<OutputFile> create(const std::string& path, std::string* err) override;
  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override;

  // Test seams. fail_write_at: the n-th OutputFile::write from now on (1-based) fails; 0 never.
  // fail_read_at: the n-th InputFile::read fails; 0 never. read_chunk: most bytes one read
  // returns, to exercise short reads (0: no limit).
  int fail_write_at = 0;
  int fail_read_at = 0;
  std::size_t read_chunk = 0;

  // Every path committed, in order (a path written twice appears twice).
  std::vector<std::string> committed;
  // With keep_written, the bytes of every commit as well, in order: a name written twice keeps
  // only its last bytes in entries, but both writes here.
  struct Written {
    std::string path;
    std::vector<std::uint8_t> bytes;
  };
  bool keep_written = false;
  std::vector<Written> written;

  std::map<std::string, Entry> entries;  // by path exactly as given

 private:
  friend class MemoryOutput;
  friend class MemoryInput;
  int writes_ = 0;
  int reads_ = 0;
  std::uint64_t next_inode_ = 1;
};

}  // namespace motravex::platform
