// File services: the only way the driver reaches files.
//
// Two implementations: `posix_file_system()` for the command line, and `MemoryFileSystem`
// (tests/support/memory_files.h) for its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motravex::platform {

enum class FileType { Missing, Regular, Directory, Other, Link };

// What a name refers to, without opening it (so a FIFO never blocks the caller).
// `device` and `inode` identify the file however its name is spelled. `Link` is seen only by
// the calls that do not follow symbolic links.
struct FileInfo {
  FileType type = FileType::Missing;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The start of a file, for telling what a file holds before it is replaced.
struct FileHead {
  static constexpr std::size_t CAPACITY = 16;
  FileInfo info;         // what the name refers to, following symbolic links
  std::string error;     // why a regular file could not be read; bytes are then not known
  std::size_t size = 0;  // bytes read: the count asked for, or fewer for a shorter file
  std::uint8_t bytes[CAPACITY] = {};
};

// An input file opened for reading only.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to into.size() bytes. Returns the count read (0 at the end of the file), or -1 on
  // a read error with *err set to the reason (for example "Input/output error").
  virtual std::ptrdiff_t read(std::span<std::uint8_t> into, std::string* err) = 0;
  // The identity of the open file.
  virtual FileInfo info() const = 0;
};

// An output file being written. Nothing appears under the final name until commit() succeeds:
// the bytes go to a temporary file beside it, which is renamed over the target at commit. An
// object destroyed without a successful commit removes its temporary file, so an existing file
// of the final name is never lost or left half-written.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of bytes, or returns false with *err set (a short write is an error).
  virtual bool write(std::span<const std::uint8_t> bytes, std::string* err) = 0;
  // Closes the temporary file and renames it over the target. A replaced file's permission
  // bits are kept. Returns false with *err set when that fails; the target is then untouched.
  virtual bool commit(std::string* err) = 0;
  // After a successful commit: the file that stood under the name before (type Missing when
  // there was none, or when the implementation does not tell), and the file now there.
  virtual FileInfo replaced() const { return {}; }
  virtual FileInfo written() const { return {}; }
  // Everything of commit() but giving the file its name, for a caller that names its outputs
  // later and in an order of its own: what is left for commit() is then one step. A failure
  // here is kept and returned by commit(), so it is reported where commit()'s would be.
  virtual void finish_writing() {}
  // finish_writing(), and for a replacement written as an unnamed file its temporary name
  // given now, on the caller's thread, so that what is left for commit() is the rename alone.
  // A signal still removes the temporary; a process killed outright leaves it: for an output
  // whose turn is near.
  virtual void finish_writing_named() { finish_writing(); }
  // commit() for a new file made without a look at its name (FileSystem::create_new_beneath):
  // when the name cannot be given as it stands (taken, or refused), sets *taken and returns
  // false having changed nothing, so that the caller can look at the name as it would have.
  virtual bool commit_if_free(std::string* err, bool* taken) {
    *taken = false;
    return commit(err);
  }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // What path names now, following symbolic links. Never opens the file.
  virtual FileInfo stat(const std::string& path) = 0;
  // What path itself is, a symbolic link (type Link) included. Never opens the file.
  virtual FileInfo stat_no_follow(const std::string& path) { return stat(path); }
  // What path names now, following symbolic links, and for a regular file its first
  // min(count, FileHead::CAPACITY) bytes. Never blocks on a FIFO.
  virtual FileHead read_head(const std::string& path, std::size_t count);
  // Opens a regular file for reading only; nullptr with *err set when it does not open.
  virtual std::unique_ptr<InputFile> open_read(const std::string& path, std::string* err) = 0;
  // Starts writing path. nullptr with *err set when it cannot be created: its directory is not
  // writable, a directory or other non-regular file stands in its place, or an existing file
  // may not be written by this user.
  virtual std::unique_ptr<OutputFile> create(const std::string& path, std::string* err) = 0;
  // The same two for a caller that must not follow a symbolic link at path itself: such a name
  // sets *link and gives nullptr, having opened and created nothing.
  virtual std::unique_ptr<InputFile> open_read_unlinked(const std::string& path, std::string* err,
                                                        bool* link);
  virtual std::unique_ptr<OutputFile> create_unlinked(const std::string& path, std::string* err,
                                                      bool* link);
  // create_unlinked of a name that a document gave, relative to the folder base ("" for the
  // current one; base itself may be reached through links): no part of path is followed when
  // it is a symbolic link. The folders of path are opened one by one and the file is created,
  // linked and renamed inside the last of them, so that a folder swapped for a link meanwhile
  // leads nowhere else. A file under the name is replaced only if it is a regular file, empty
  // or beginning with signature, both when the output is created and when commit() puts it in
  // place; commit() fails otherwise and leaves that file as it is.
  virtual std::unique_ptr<OutputFile> create_beneath(const std::string& base,
                                                     const std::string& path,
                                                     std::string_view signature, std::string* err);
  // create_beneath for a name that is most likely free: where the system allows it the name is
  // not looked at, and the output is a new file that commit_if_free() names only if it is free
  // still. A file system that cannot make a file without a name looks first, as create_beneath.
  virtual std::unique_ptr<OutputFile> create_new_beneath(const std::string& base,
                                                         const std::string& path,
                                                         std::string_view signature,
                                                         std::string* err) {
    return create_beneath(base, path, signature, err);
  }
  // The names in directory dir ("" is the current directory), "." and ".." left out, in no
  // particular order. False with *err set when the directory cannot be read.
  virtual bool list_directory(const std::string& dir, std::vector<std::string>* names,
                              std::string* err) = 0;

 protected:
  // Copied only as part of the class that implements it, never sliced.
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
};

// A file system that hands every call to another. One derived from it changes only how its
// outputs are created: each create goes through create_through(), given the call to make.
class ForwardingFiles : public FileSystem {
 public:
  explicit ForwardingFiles(FileSystem& real) : real_(real) {}
  FileInfo stat(const std::string& path) override { return real_.stat(path); }
  FileInfo stat_no_follow(const std::string& path) override { return real_.stat_no_follow(path); }
  FileHead read_head(const std::string& path, std::size_t count) override {
    return real_.read_head(path, count);
  }
  std::unique_ptr<InputFile> open_read(const std::string& path, std::string* err) override {
    return real_.open_read(path, err);
  }
  std::unique_ptr<InputFile> open_read_unlinked(const std::string& path, std::string* err,
                                                bool* link) override {
    return real_.open_read_unlinked(path, err, link);
  }
  std::unique_ptr<OutputFile> create(const std::string& path, std::string* err) override {
    return create_through([&] { return real_.create(path, err); }, err);
  }
  std::unique_ptr<OutputFile> create_unlinked(const std::string& path, std::string* err,
                                              bool* link) override {
    *link = false;
    return create_through([&] { return real_.create_unlinked(path, err, link); }, err);
  }
  std::unique_ptr<OutputFile> create_beneath(const std::string& base, const std::string& path,
                                             std::string_view signature,
                                             std::string* err) override {
    return create_through([&] { return real_.create_beneath(base, path, signature, err); }, err);
  }
  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override {
    return real_.list_directory(dir, names, err);
  }

 protected:
  // The output that create() makes; *err is the one create() sets.
  virtual std::unique_ptr<OutputFile> create_through(
      const std::function<std::unique_ptr<OutputFile>()>& create, std::string* err) {
    (void)err;
    return create();
  }
  FileSystem& real_;
};

// The process-wide real file system (POSIX calls underneath).
FileSystem& posix_file_system();

}  // namespace motravex::platform
