#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_console.h"

namespace motravex::platform {

namespace {

// The temporary files being written, where a signal handler can find them. Several files may
// be converted at once, each holding its output until the run gives it its name, so there is a
// slot for each of them. A slot's name is published before the file is created and withdrawn
// after it is renamed or removed, so the handler always finds every temporary that exists,
// with no signal held back around the calls: removing a name that does not exist yet, or no
// longer, does no harm.
constexpr int TEMP_SLOT_COUNT = 128;
// Each slot points at the name held by its output, which stays put until the slot is emptied.
std::atomic<const char*> temp_slots[TEMP_SLOT_COUNT];
static_assert(std::atomic<const char*>::is_always_lock_free, "read by a signal handler");

// SIGPIPE is not among them: a reader that goes away is a failed write of the console, which
// is reported and leaves the conversions to finish.
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A handler of C language linkage, as the C library calls it, and local to this file.
extern "C" {
static void remove_temporaries_and_die(int sig) {
  // A console write under way ends first: the signal is raised again then.
  if (defer_fatal_signal(sig)) return;
  for (const std::atomic<const char*>& slot : temp_slots)
    if (const char* path = slot.load(std::memory_order_acquire); path != nullptr) ::unlink(path);
  // What was printed before the signal still reaches the user, after the files are safe.
  write_pending_console_output();
  // The signal is blocked while its handler runs: raised again under the default action, it
  // ends the process as soon as the handler returns, and the parent sees the true cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}

// -1 when every slot is taken (the file then goes unprotected, which is no worse than having no
// handler at all).
int claim_temp_slot(const char* path) {
  for (int i = 0; i < TEMP_SLOT_COUNT; ++i) {
    const char* expected = nullptr;
    if (temp_slots[i].compare_exchange_strong(expected, path, std::memory_order_release)) return i;
  }
  return -1;
}

void release_temp_slot(int slot) {
  if (slot >= 0) temp_slots[slot].store(nullptr, std::memory_order_release);
}

// A name for a temporary that no other run, thread or earlier file of this one is using now:
// the process, a count and the clock, spread over six letters and digits.
std::string temporary_name(const std::string& dir) {
  static std::atomic<std::uint64_t> count{0};
  static const std::uint64_t process = static_cast<std::uint64_t>(::getpid());
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  std::uint64_t x =
      (process << 40) ^ (count.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull) ^
      static_cast<std::uint64_t>(t.tv_nsec) ^ (static_cast<std::uint64_t>(t.tv_sec) << 20);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = dir + ".motravex-";
  for (int i = 0; i < 6; ++i) {
    name += LETTERS[x % 62];
    x /= 62;
  }
  return name;
}

std::string error_text(int errnum) { return std::strerror(errnum); }

void set_err(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Link;
  return FileType::Other;
}

FileInfo info_of(const struct stat& st) {
  return {type_of(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

std::string directory_part(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Writes all of bytes to fd, or returns false with *err set.
bool write_fd(int fd, std::span<const std::uint8_t> bytes, std::string* err) {
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left != 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      set_err(err, n < 0 ? error_text(errno) : std::string("nothing could be written"));
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to count bytes from the start of fd into head, stopping early only at its end.
void read_start(int fd, std::size_t count, FileHead* head) {
  while (head->size < count) {
    const ssize_t n = ::read(fd, head->bytes + head->size, count - head->size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      head->error = error_text(errno);
      return;
    }
    if (n == 0) return;
    head->size += static_cast<std::size_t>(n);
  }
}

class PosixInput final : public InputFile {
 public:
  PosixInput(int fd, FileInfo info) : fd_(fd), info_(info) {}
  ~PosixInput() override { ::close(fd_); }
  PosixInput(const PosixInput&) = delete;
  PosixInput& operator=(const PosixInput&) = delete;

  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string* err) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) return static_cast<std::ptrdiff_t>(n);
      if (errno == EINTR) continue;
      set_err(err, error_text(errno));
      return -1;
    }
  }
  FileInfo info() const override { return info_; }

 private:
  int fd_;
  FileInfo info_;
};

// What the replaced file had, so its replacement keeps it.
struct Inherited {
  // The mode to keep; for a new file, what the umask leaves of 0666, set by the system as the
  // file is created. The umask is never read: reading it means setting it, and a file that
  // another thread creates meanwhile would get the wrong mode.
  mode_t mode = 0666;
  bool from_umask = true;
  bool has_owner = false;
  uid_t uid = 0;
  gid_t gid = 0;
  FileInfo replaced;  // the file itself, not a link to it
};

// What replacing the file st describes keeps of it.
Inherited inherited_from(const struct stat& st) {
  Inherited inherited;
  inherited.replaced = info_of(st);
  inherited.mode = st.st_mode & 07777;
  inherited.from_umask = false;
  inherited.has_owner = true;
  inherited.uid = st.st_uid;
  inherited.gid = st.st_gid;
  return inherited;
}

// The part both kinds of output share: one descriptor written whole, and once a write has
// failed nothing more goes to it.
class FdOutput : public OutputFile {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  bool write(std::span<const std::uint8_t> bytes, std::string* err) override {
    if (!usable(err)) return false;
    if (!write_fd(fd_, bytes, err)) failed_ = true;
    return !failed_;
  }

 protected:
  bool usable(std::string* err) {
    if (!failed_ && fd_ >= 0) return true;
    set_err(err, "an earlier write failed");
    return false;
  }

  int fd_;
  bool failed_ = false;
};

class PosixOutput final : public FdOutput {
 public:
  PosixOutput(int fd, int slot, std::unique_ptr<std::string> temp, std::string target,
              Inherited inherited)
      : FdOutput(fd),
        slot_(slot),
        temp_(std::move(temp)),
        target_(std::move(target)),
        inherited_(inherited) {}

  ~PosixOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (held_ >= 0) ::close(held_);
    if (!committed_) discard();
  }

  // The replaced file is held open, so that it is freed when this object goes, not inside the
  // rename: a caller that names its outputs on one thread can free the old ones on others.
  void finish_writing() override {
    if (!finished_ && inherited_.replaced.type != FileType::Missing)
      held_ = ::open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    std::string err;
    if (!usable(&err)) return;
    // The temporary's identity is the replacement's (a rename keeps it), and its owner tells
    // whether a change of owner is needed at all, which it is not for a user's own files.
    struct stat own;
    if (::fstat(fd_, &own) != 0) return finish_failed(errno);
    written_ = info_of(own);
    // Ownership first: changing it would clear set-user-ID bits set before. Not being allowed
    // to keep another user's ownership is no reason to lose the conversion.
    if (inherited_.has_owner && (own.st_uid != inherited_.uid || own.st_gid != inherited_.gid) &&
        ::fchown(fd_, inherited_.uid, inherited_.gid) != 0) {
      // The replacement then belongs to this user, as a copy made by cp would.
    }
    // A change of owner clears set-user-ID bits, so only a file whose owner stayed may keep
    // the mode it was created with.
    if (!inherited_.from_umask && (own.st_mode & 07777) != inherited_.mode &&
        ::fchmod(fd_, inherited_.mode) != 0)
      return finish_failed(errno);
#if defined(SYNC_FILE_RANGE_WRITE)
    // A rename over an existing file makes the file system send the new data out first; begun
    // here, that happens while other files are being converted, not inside the rename.
    if (inherited_.replaced.type != FileType::Missing)
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    const int closed = ::close(fd_);
    fd_ = -1;
    // A delayed write error (a full disk on a network file system) shows only here.
    if (closed != 0) return finish_failed(errno);
  }

  bool commit(std::string* err) override {
    finish();
    if (finish_errno_ != 0) return fail(err, finish_errno_);
    if (failed_) {
      set_err(err, "an earlier write failed");
      return false;
    }
    if (::rename(temp_->c_str(), target_.c_str()) != 0) return fail(err, errno);
    committed_ = true;
    release_temp_slot(slot_);
    slot_ = -1;
    return true;
  }
  FileInfo replaced() const override { return inherited_.replaced; }
  FileInfo written() const override { return committed_ ? written_ : FileInfo{}; }

 private:
  // The temporary goes at once, not only when the object does.
  bool fail(std::string* err, int errnum) {
    failed_ = true;
    set_err(err, error_text(errnum));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    discard();
    return false;
  }
  void finish_failed(int errnum) {
    finish_errno_ = errnum;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    discard();
  }
  void discard() {
    if (discarded_) return;
    discarded_ = true;
    ::unlink(temp_->c_str());
    release_temp_slot(slot_);
    slot_ = -1;
  }

  int slot_;
  std::unique_ptr<std::string> temp_;  // where a signal handler's slot points
  std::string target_;
  Inherited inherited_;
  FileInfo written_;
  bool committed_ = false;
  bool discarded_ = false;
  bool finished_ = false;
  int finish_errno_ = 0;
  int held_ = -1;
};

std::unique_ptr<OutputFile> create_named(std::string target, Inherited inherited, std::string* err);

#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
// A new file, written as an unnamed file in the target's directory (O_TMPFILE) and given its
// name at commit by one link: one change of the directory, as when cp makes a file, where a
// named temporary takes three (create, then rename: remove and add). A process that dies
// leaves nothing behind, since an unnamed file goes with its last descriptor.
class UnnamedOutput final : public FdOutput {
 public:
  UnnamedOutput(int fd, std::string target) : FdOutput(fd), target_(std::move(target)) {}
  ~UnnamedOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void finish_writing() override {
    if (finished_) return;
    finished_ = true;
    if (fd_ >= 0 && !failed_ && ::fstat(fd_, &own_) != 0) finish_errno_ = errno;
  }

  bool commit(std::string* err) override {
    if (!usable(err)) return false;
    finish_writing();
    if (finish_errno_ != 0) {
      failed_ = true;
      set_err(err, error_text(finish_errno_));
      return false;
    }
    // A file of the name that appeared since create(), or a link the system refuses: the
    // bytes then replace the target through a named temporary, as for an existing file.
    if (!link_to_target()) return commit_by_copy(err);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
      const int errnum = errno;
      ::unlink(target_.c_str());  // new, and known to be incomplete
      failed_ = true;
      set_err(err, error_text(errnum));
      return false;
    }
    written_ = info_of(own_);
    return true;
  }
  FileInfo replaced() const override { return replaced_; }
  FileInfo written() const override { return written_; }

 private:
  bool link_to_target() {
    // Linking a descriptor by itself takes a privilege; through /proc it takes none. Once
    // refused, the run does not ask again for every file.
    if (!empty_path_refused.load(std::memory_order_relaxed)) {
      if (::linkat(fd_, "", AT_FDCWD, target_.c_str(), AT_EMPTY_PATH) == 0) return true;
      if (errno == EEXIST) return false;
      empty_path_refused.store(true, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  static inline std::atomic<bool> empty_path_refused{false};

  bool commit_by_copy(std::string* err) {
    failed_ = true;  // whatever happens below, this object is done
    // The file that appeared is replaced as one found at create() would have been: its mode
    // and owner kept, and named as the file replaced, so that a caller learns what it replaced.
    Inherited inherited;
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) inherited = inherited_from(st);
    const std::unique_ptr<OutputFile> named = create_named(target_, inherited, err);
    if (!named) return false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        set_err(err, error_text(errno));
        return false;
      }
      if (n == 0) break;
      if (!named->write({buffer.data(), static_cast<std::size_t>(n)}, err)) return false;
      at += n;
    }
    if (!named->commit(err)) return false;
    replaced_ = named->replaced();
    written_ = named->written();
    return true;
  }

  std::string target_;
  FileInfo replaced_;
  FileInfo written_;
  struct stat own_ {};
  bool finished_ = false;
  int finish_errno_ = 0;
};
#endif  // O_TMPFILE

class PosixFileSystem final : public FileSystem {
 public:
  FileInfo stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return info_of(st);
  }

  FileInfo stat_no_follow(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    return info_of(st);
  }

  // One open tells at once whether there is a file at all; a name that does not open is
  // looked at by stat only to tell a protected file from a missing one.
  FileHead read_head(const std::string& path, std::size_t count) override {
    FileHead head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int errnum = errno;
      if (errnum != ENOENT) {
        head.info = stat(path);
        head.error = error_text(errnum);
      }
      return head;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      head.info = stat(path);
      head.error = error_text(errno);
    } else {
      head.info = info_of(st);
      if (S_ISREG(st.st_mode)) read_start(fd, std::min(count, FileHead::CAPACITY), &head);
    }
    ::close(fd);
    return head;
  }

  std::unique_ptr<InputFile> open_read(const std::string& path, std::string* err) override {
    return open_at(path, err, nullptr);
  }
  std::unique_ptr<InputFile> open_read_unlinked(const std::string& path, std::string* err,
                                                bool* link) override {
    *link = false;
    return open_at(path, err, link);
  }

  std::unique_ptr<OutputFile> create(const std::string& path, std::string* err) override {
    return create_at(path, err, nullptr);
  }
  std::unique_ptr<OutputFile> create_unlinked(const std::string& path, std::string* err,
                                              bool* link) override {
    *link = false;
    return create_at(path, err, link);
  }

  std::unique_ptr<InputFile> open_at(const std::string& path, std::string* err,
                                     bool* link_refused) {
    // Non-blocking, so that a FIFO given by name opens at once and is then turned away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                                            (link_refused != nullptr ? O_NOFOLLOW : 0));
    if (fd < 0) {
      // ELOOP may also be a loop of links in the directories: either way, not opened here.
      if (link_refused != nullptr && errno == ELOOP) *link_refused = true;
      set_err(err, error_text(errno));
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      set_err(err, error_text(errno));
      ::close(fd);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      set_err(err, S_ISDIR(st.st_mode) ? error_text(EISDIR) : std::string("Not a regular file"));
      ::close(fd);
      return nullptr;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file, and clearing it would cost two
    // more system calls for every input.
    return std::make_unique<PosixInput>(fd, info_of(st));
  }

  // link_refused: nullptr to follow a symbolic link at path, else set when one is met.
  std::unique_ptr<OutputFile> create_at(const std::string& path, std::string* err,
                                        bool* link_refused);


  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), &::closedir);
    if (!d) {
      set_err(err, error_text(errno));
      return false;
    }
    names->clear();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(d.get());
      if (entry == nullptr) break;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      names->emplace_back(name);
    }
    if (errno != 0) {
      set_err(err, error_text(errno));
      return false;
    }
    return true;
  }
};

std::unique_ptr<OutputFile> PosixFileSystem::create_at(const std::string& path, std::string* err,
                                                       bool* link_refused) {
  if (path.empty()) {
    set_err(err, error_text(ENOENT));
    return nullptr;
  }
  std::string target = path;
  Inherited inherited;
  // The name itself first: only a symbolic link needs a second look, at the file it names.
  struct stat st;
  errno = ENOENT;
  bool found = ::lstat(path.c_str(), &st) == 0;
  const bool link = found && S_ISLNK(st.st_mode);
  if (link && link_refused != nullptr) {
    *link_refused = true;
    return nullptr;
  }
  if (link) found = ::stat(path.c_str(), &st) == 0;
  if (found) {
    if (!S_ISREG(st.st_mode)) {
      set_err(err, S_ISDIR(st.st_mode) ? error_text(EISDIR) : std::string("Not a regular file"));
      return nullptr;
    }
    if (::access(path.c_str(), W_OK) != 0) {
      set_err(err, error_text(errno));
      return nullptr;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    if (link) {
      std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
      if (!real) {
        set_err(err, error_text(errno));
        return nullptr;
      }
      target = real.get();
    }
    inherited = inherited_from(st);
  } else if (errno != ENOENT) {
    set_err(err, error_text(errno));
    return nullptr;
  } else {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    // A new file: written unnamed where the system and the file system allow it.
    const std::string dir = directory_part(target);
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      try {
        return std::make_unique<UnnamedOutput>(fd, std::move(target));
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
#endif
  }
  return create_named(std::move(target), inherited, err);
}

std::unique_ptr<OutputFile> create_named(std::string target, Inherited inherited,
                                         std::string* err) {
  const std::string dir = directory_part(target);
  if (dir.size() + 16 > PATH_MAX) {
    set_err(err, error_text(ENAMETOOLONG));
    return nullptr;
  }
  // Made with the permission bits it keeps, so that no fchmod is needed after unless the
  // umask takes some of them away, or the mode holds more than permissions.
  const mode_t mode = inherited.mode & 0777;
  auto temp = std::make_unique<std::string>();
  int slot = -1;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    *temp = temporary_name(dir);
    slot = claim_temp_slot(temp->c_str());
    fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) break;
    const int errnum = errno;
    release_temp_slot(slot);
    if (errnum != EEXIST || attempt == 100) {
      set_err(err, error_text(errnum));
      return nullptr;
    }
  }
  try {
    return std::make_unique<PosixOutput>(fd, slot, std::move(temp), std::move(target), inherited);
  } catch (...) {
    // No object owns the temporary yet: it must not outlive the failed allocation.
    ::close(fd);
    release_temp_slot(slot);
    if (temp) ::unlink(temp->c_str());
    throw;
  }
}

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
  return fs;
}

void install_signal_handlers() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : FATAL_SIGNALS) {
    struct sigaction old_action;
    if (::sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : FATAL_SIGNALS) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

sigset_t fatal_signal_set() {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int sig : FATAL_SIGNALS) sigaddset(&fatal, sig);
  return fatal;
}

bool name_matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace motravex::platform
