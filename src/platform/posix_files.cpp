#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/native.h"
#include "platform/posix_console.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace motravex::platform {

namespace {

// A temporary's name as a signal handler finds it: the folder it lies in, held open by its
// output, and its name there. The folder is named by its descriptor, not its path, so that a
// folder swapped for a link meanwhile does not lead the removal elsewhere.
struct TempName {
  int dir = AT_FDCWD;
  char name[24] = {};
};

// The temporary files being written, where a signal handler can find them. Several files may
// be converted at once, each holding its output until the run gives it its name, so there is a
// slot for each of them. A slot's name is published before the file is made and withdrawn
// after it is renamed or removed, so the handler finds every temporary that exists: removing a
// name that does not exist yet, or no longer, does no harm.
constexpr int TEMP_SLOT_COUNT = 128;
std::atomic<const TempName*> temp_slots[TEMP_SLOT_COUNT];
static_assert(std::atomic<const TempName*>::is_always_lock_free, "read by a signal handler");

// Set by the handler before it removes the temporaries: a thread that has not yet published a
// name then makes no file. One that has published its name is counted while it makes the
// file, and the handler waits for it and looks again, so nothing made meanwhile stays.
std::atomic<bool> stopping{false};
std::atomic<int> naming{0};
// The handler's own thread may be the one it interrupted while naming; that one cannot go on
// until the handler is done. Constant-initialised and of the initial-exec model, so that the
// handler reads it without a call that could allocate.
[[gnu::tls_model("initial-exec")]] thread_local int naming_here = 0;

// SIGPIPE is not among them: a reader that goes away is a failed write of the console, which
// is reported and leaves the conversions to finish.
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void remove_temporaries() {
  for (const std::atomic<const TempName*>& slot : temp_slots)
    if (const TempName* t = slot.load(); t != nullptr) ::unlinkat(t->dir, t->name, 0);
}

// A handler of C language linkage, as the C library calls it, and local to this file.
extern "C" {
static void remove_temporaries_and_die(int sig) {
  // The interrupted code finds errno as it left it, until the process ends.
  const int saved_errno = errno;
  // A console write under way ends first: the signal is raised again then.
  if (defer_fatal_signal(sig)) {
    errno = saved_errno;
    return;
  }
  stopping.store(true);
  remove_temporaries();
  // A second at most: a file system that takes longer to make one file leaves it behind.
  for (int waited = 0; naming.load() > naming_here && waited < 1000; ++waited) {
    const timespec millisecond{0, 1000 * 1000};
    ::nanosleep(&millisecond, nullptr);
  }
  remove_temporaries();
  // What was printed before the signal still reaches the user, after the files are safe.
  write_pending_console_output();
  // The signal is blocked while its handler runs: raised again under the default action, it
  // ends the process as soon as the handler returns, and the parent sees the true cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  errno = saved_errno;
}
}

// -1 when every slot is taken (the file then goes unprotected, which is no worse than having no
// handler at all).
int claim_temp_slot(const TempName* name) {
  for (int i = 0; i < TEMP_SLOT_COUNT; ++i) {
    const TempName* expected = nullptr;
    if (temp_slots[i].compare_exchange_strong(expected, name)) return i;
  }
  return -1;
}

void release_temp_slot(int slot) {
  if (slot >= 0) temp_slots[slot].store(nullptr);
}

// Publishes name, then makes the file by make() (an open or a link, returning -1 with errno
// set when it fails). Returns what make() returned; *slot holds the slot while the file
// exists. Once a signal is stopping the run nothing more is made (EINTR).
template <class Make>
int make_temporary(const TempName* name, int* slot, Make make) {
  naming.fetch_add(1);
  ++naming_here;
  int made = -1;
  int errnum = EINTR;
  if (!stopping.load()) {
    *slot = claim_temp_slot(name);
    made = make();
    errnum = errno;
    if (made < 0) {
      release_temp_slot(*slot);
      *slot = -1;
    }
  }
  --naming_here;
  naming.fetch_sub(1);
  errno = errnum;
  return made;
}

// A name for a temporary that no other run, thread or earlier file of this one is using now:
// the process, a count and the clock, spread over six letters and digits.
void temporary_name(TempName* t) {
  static std::atomic<std::uint64_t> count{0};
  static const std::uint64_t process = static_cast<std::uint64_t>(::getpid());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x =
      (process << 40) ^ (count.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull) ^
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr char PREFIX[] = ".motravex-";
  std::memcpy(t->name, PREFIX, sizeof PREFIX - 1);
  for (std::size_t i = 0; i < 6; ++i) {
    t->name[sizeof PREFIX - 1 + i] = LETTERS[x % 62];
    x /= 62;
  }
  t->name[sizeof PREFIX - 1 + 6] = '\0';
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

// A folder held open for the outputs made in it, so that each of their steps happens in the
// folder that was opened, whatever its name leads to meanwhile. AT_FDCWD for the current one.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
using SharedFolder = std::shared_ptr<const Folder>;

SharedFolder current_folder() {
  static const SharedFolder current = std::make_shared<const Folder>(AT_FDCWD);
  return current;
}

// An output's name: the folder and its last component there.
struct Place {
  SharedFolder folder;
  std::string leaf;
  int dir() const { return folder->fd(); }
};

// What an output of a document's name may replace (see FileSystem::create_beneath).
struct Guard {
  bool on = false;
  std::string signature;
};

// Whether fd, open on the file st describes, may be replaced under guard.
bool replaceable(int fd, const struct stat& st, const Guard& guard) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  FileHead head;
  read_start(fd, std::min(guard.signature.size(), FileHead::CAPACITY), &head);
  return head.error.empty() &&
         std::string_view(reinterpret_cast<const char*>(head.bytes), head.size) ==
             std::string_view(guard.signature).substr(0, FileHead::CAPACITY);
}

// Whether the file under leaf in dir, never a link, may be replaced under guard; when it may,
// *st tells what it is.
bool replaceable_at(int dir, const char* leaf, const Guard& guard, struct stat* st) {
  const int fd = ::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool may = ::fstat(fd, st) == 0 && replaceable(fd, *st, guard);
  ::close(fd);
  return may;
}

constexpr std::string_view NOT_REPLACED =
    "another file now stands under the name and may not be replaced; it is left as it is";

// Gives the open file fd the name leaf in dir. Linking a descriptor by itself takes a
// privilege; through /proc it takes none. Once refused, the run does not ask again.
int link_fd(int fd, int dir, const char* leaf) {
  static std::atomic<bool> empty_path_refused{false};
  if (!empty_path_refused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, leaf, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    empty_path_refused.store(true, std::memory_order_relaxed);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir, leaf, AT_SYMLINK_FOLLOW);
}

// renameat2's flags, by their values in the Linux system call; a system without the call
// gives ENOSYS, and its callers fall back to a plain rename.
constexpr unsigned RENAME_ONLY_IF_FREE = 1u << 0;
constexpr unsigned RENAME_SWAPPING = 1u << 1;

int rename_at2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
#if defined(SYS_renameat2)
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
#else
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// An unnamed file in dir (O_TMPFILE), or -1 where the system or the file system has none.
int unnamed_file(int dir, mode_t mode) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
  return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
  (void)dir;
  (void)mode;
  return -1;
#endif
}

// An output that replaces a file, or makes one where no unnamed file can be made. Its bytes
// go to an unnamed file where there is one, given a temporary name just before the rename, so
// that a process killed before leaves nothing; elsewhere to a named temporary from the start.
class PosixOutput final : public FdOutput {
 public:
  PosixOutput(int fd, bool unnamed, int slot, std::unique_ptr<TempName> temp, Place place,
              Inherited inherited, Guard guard)
      : FdOutput(fd),
        unnamed_(unnamed),
        slot_(slot),
        temp_(std::move(temp)),
        place_(std::move(place)),
        inherited_(inherited),
        guard_(std::move(guard)) {}

  ~PosixOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (held_ >= 0) ::close(held_);
    if (!committed_) discard();
  }

  // The replaced file is held open, so that it is freed when this object goes, not inside the
  // rename: a caller that names its outputs on one thread can free the old ones on others.
  void finish_writing() override {
    if (!finished_ && inherited_.replaced.type != FileType::Missing)
      held_ = ::openat(place_.dir(), place_.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    finish();
  }

  void finish_writing_named() override {
    finish_writing();
    if (!unnamed_ || finish_errno_ != 0 || failed_ || fd_ < 0) return;
    if (!name_temporary()) {
      finish_failed(errno);
      return;
    }
    unnamed_ = false;
    close_fd();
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
    if (unnamed_) return;  // closed once it has a name
    close_fd();
  }

  bool commit(std::string* err) override {
    finish();
    if (finish_errno_ != 0) return fail(err, finish_errno_);
    if (failed_) {
      set_err(err, "an earlier write failed");
      return false;
    }
    if (unnamed_) {
      if (!name_temporary()) return fail(err, errno);
      close_fd();
      if (finish_errno_ != 0) return fail(err, finish_errno_);
    }
    if (!put_in_place(err)) return false;
    committed_ = true;
    release_temp_slot(slot_);
    slot_ = -1;
    return true;
  }
  FileInfo replaced() const override { return inherited_.replaced; }
  FileInfo written() const override { return committed_ ? written_ : FileInfo{}; }
  // A named temporary from the start.
  void mark_named() { named_ = true; }

 private:
  bool name_temporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_name(temp_.get());
      temp_->dir = place_.dir();
      const int linked = make_temporary(temp_.get(), &slot_,
                                        [&] { return link_fd(fd_, temp_->dir, temp_->name); });
      if (linked == 0) {
        named_ = true;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  void close_fd() {
    // A delayed write error (a full disk on a network file system) shows only here.
    if (fd_ >= 0 && ::close(fd_) != 0) finish_errno_ = errno;
    fd_ = -1;
  }

  bool put_in_place(std::string* err) {
    const int dir = place_.dir();
    const char* leaf = place_.leaf.c_str();
    if (!guard_.on) {
      if (::renameat(dir, temp_->name, dir, leaf) == 0) return true;
      return fail(err, errno);
    }
    // A document's name: whatever stands there now is looked at after it has been swapped out,
    // so nothing can take the name between the look and the rename.
    if (inherited_.replaced.type == FileType::Missing &&
        rename_at2(dir, temp_->name, dir, leaf, RENAME_ONLY_IF_FREE) == 0)
      return true;
    if (rename_at2(dir, temp_->name, dir, leaf, RENAME_SWAPPING) != 0) {
      if (errno == ENOENT && rename_at2(dir, temp_->name, dir, leaf, RENAME_ONLY_IF_FREE) == 0)
        return true;
      if (errno != EINVAL && errno != ENOSYS) return fail(err, errno);
      // A file system without the exchange: the look comes just before the rename.
      struct stat st;
      const bool gone = ::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
      if (!gone && !(same_as_replaced(st) || replaceable_at(dir, leaf, guard_, &st)))
        return refuse(err);
      if (::renameat(dir, temp_->name, dir, leaf) == 0) return true;
      return fail(err, errno);
    }
    // The temporary's name now holds what stood under the name.
    struct stat old;
    if (::fstatat(dir, temp_->name, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        (same_as_replaced(old) || replaceable_at(dir, temp_->name, guard_, &old))) {
      release_temp_slot(slot_);
      slot_ = -1;
      ::unlinkat(dir, temp_->name, 0);
      return true;
    }
    rename_at2(dir, temp_->name, dir, leaf, RENAME_SWAPPING);
    return refuse(err);
  }

  bool same_as_replaced(const struct stat& st) const {
    const FileInfo now = info_of(st);
    return inherited_.replaced.type != FileType::Missing &&
           now.device == inherited_.replaced.device && now.inode == inherited_.replaced.inode;
  }

  bool refuse(std::string* err) {
    failed_ = true;
    set_err(err, std::string(NOT_REPLACED));
    discard();
    return false;
  }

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
    if (named_) ::unlinkat(temp_->dir, temp_->name, 0);
    release_temp_slot(slot_);
    slot_ = -1;
  }

  bool unnamed_;
  bool named_ = false;  // the temporary has its name
  int slot_;
  std::unique_ptr<TempName> temp_;  // where a signal handler's slot points
  Place place_;
  Inherited inherited_;
  Guard guard_;
  FileInfo written_;
  bool committed_ = false;
  bool discarded_ = false;
  bool finished_ = false;
  int finish_errno_ = 0;
  int held_ = -1;
};

std::unique_ptr<OutputFile> create_named(Place place, Inherited inherited, Guard guard,
                                         std::string* err);
// An output for the unnamed file fd, which it then owns.
std::unique_ptr<OutputFile> unnamed_output(int fd, Place& place, const Guard& guard);

// A new file, written as an unnamed file in the target's folder (O_TMPFILE) and given its
// name at commit by one link: one change of the folder, as when cp makes a file, where a
// named temporary takes three (create, then rename: remove and add). A process that dies
// leaves nothing behind, since an unnamed file goes with its last descriptor.
class UnnamedOutput final : public FdOutput {
 public:
  UnnamedOutput(int fd, Place place, Guard guard)
      : FdOutput(fd), place_(std::move(place)), guard_(std::move(guard)) {}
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
    if (link_fd(fd_, place_.dir(), place_.leaf.c_str()) != 0) return commit_by_copy(err);
    return close_linked(err);
  }

  bool commit_if_free(std::string* err, bool* taken) override {
    *taken = false;
    if (!usable(err)) return false;
    finish_writing();
    if (finish_errno_ != 0) return commit(err);
    if (link_fd(fd_, place_.dir(), place_.leaf.c_str()) == 0) return close_linked(err);
    *taken = true;
    return false;
  }
  FileInfo replaced() const override { return replaced_; }
  FileInfo written() const override { return written_; }

 private:
  // The file just linked, closed: a failure of that leaves a file known to be incomplete.
  bool close_linked(std::string* err) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
      const int errnum = errno;
      ::unlinkat(place_.dir(), place_.leaf.c_str(), 0);  // new, and known to be incomplete
      failed_ = true;
      set_err(err, error_text(errnum));
      return false;
    }
    written_ = info_of(own_);
    return true;
  }

  bool commit_by_copy(std::string* err) {
    failed_ = true;  // whatever happens below, this object is done
    // The file that appeared is replaced as one found at create() would have been: its mode
    // and owner kept, and named as the file replaced, so that a caller learns what it replaced.
    // A document's name replaces only what it may.
    Inherited inherited;
    struct stat st;
    if (guard_.on) {
      if (!replaceable_at(place_.dir(), place_.leaf.c_str(), guard_, &st)) {
        set_err(err, std::string(NOT_REPLACED));
        return false;
      }
      inherited = inherited_from(st);
    } else if (::fstatat(place_.dir(), place_.leaf.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
      inherited = inherited_from(st);
    }
    const std::unique_ptr<OutputFile> named = create_named(place_, inherited, guard_, err);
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

  Place place_;
  Guard guard_;
  FileInfo replaced_;
  FileInfo written_;
  struct stat own_ {};
  bool finished_ = false;
  int finish_errno_ = 0;
};

SharedFolder open_folder_now(const std::string& path, const std::string& dir, std::size_t trusted,
                             bool follow, int* errnum);

// The folder of path opened: each of its parts after the first `trusted` bytes without
// following a link, the trusted part as the system finds it. Null with *errnum set when it
// does not open. Outputs in flight in one folder share its descriptor, so that a batch holds
// one for the folder rather than one an output; the folder is the one opened first then,
// wherever its name leads meanwhile.
SharedFolder open_folder(const std::string& path, std::size_t trusted, bool follow, int* errnum) {
  const std::string dir = directory_part(path);
  if (dir.empty() && trusted == 0) return current_folder();
  static std::mutex mutex;
  static std::string last_key;
  static std::weak_ptr<const Folder> last;
  const std::string key = (follow ? "f" : std::to_string(trusted)) + ":" + dir;
  {
    const std::lock_guard lock(mutex);
    SharedFolder shared = key == last_key ? last.lock() : nullptr;
    if (shared != nullptr) return shared;
  }
  SharedFolder opened = open_folder_now(path, dir, trusted, follow, errnum);
  if (opened != nullptr) {
    const std::lock_guard lock(mutex);
    last_key = key;
    last = opened;
  }
  return opened;
}

SharedFolder open_folder_now(const std::string& path, const std::string& dir, std::size_t trusted,
                             bool follow, int* errnum) {
  const auto opened = [&](int fd) -> SharedFolder {
    if (fd < 0) {
      *errnum = errno;
      return nullptr;
    }
    return std::make_shared<const Folder>(fd);
  };
  constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (follow) return opened(::open(dir.c_str(), FOLDER_FLAGS));
  std::string start = path.substr(0, std::min(trusted, dir.size()));
  std::string rest = dir.substr(start.size());
  if (start.empty() && rest.starts_with('/')) start = "/";
  while (rest.starts_with('/')) rest.erase(0, 1);
  const SharedFolder base =
      start.empty() ? current_folder() : opened(::open(start.c_str(), FOLDER_FLAGS));
  if (base == nullptr || rest.empty()) return base;
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  open_how how{};
  how.flags = FOLDER_FLAGS;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, base->fd(), rest.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
    return opened(static_cast<int>(fd));
#endif
  // One part at a time: a link opened with O_NOFOLLOW is no directory.
  SharedFolder at = base;
  for (std::size_t begin = 0; begin < rest.size();) {
    const std::size_t end = std::min(rest.find('/', begin), rest.size());
    const std::string part = rest.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      *errnum = EXDEV;
      return nullptr;
    }
    at = opened(::openat(at->fd(), part.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::string leaf_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

  std::unique_ptr<OutputFile> create_beneath(const std::string& base, const std::string& path,
                                             std::string_view signature,
                                             std::string* err) override {
    return create_guarded(base, path, signature, err, true);
  }

  // No look at the name: a look at a name that is not there yet waits for every other thread
  // giving a file its name in the same folder.
  std::unique_ptr<OutputFile> create_new_beneath(const std::string& base, const std::string& path,
                                                 std::string_view signature,
                                                 std::string* err) override {
    return create_guarded(base, path, signature, err, false);
  }

  std::unique_ptr<OutputFile> create_guarded(const std::string& base, const std::string& path,
                                             std::string_view signature, std::string* err,
                                             bool look) {
    Guard guard;
    guard.on = true;
    guard.signature = signature;
    if (base.empty() || path.starts_with('/'))
      return create_in(path, 0, &guard, err, nullptr, look);
    const std::string joined = base.ends_with('/') ? base + path : base + "/" + path;
    return create_in(joined, joined.size() - path.size(), &guard, err, nullptr, look);
  }

  // The first `trusted` bytes of path name a folder whose links may be followed; guard, when
  // given, is that of create_beneath. Without look, a new unnamed file is made where the system
  // allows it, whatever stands under the name.
  std::unique_ptr<OutputFile> create_in(const std::string& path, std::size_t trusted,
                                        const Guard* guard, std::string* err, bool* link_refused,
                                        bool look = true);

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
  return create_in(path, 0, nullptr, err, link_refused);
}

std::unique_ptr<OutputFile> PosixFileSystem::create_in(const std::string& path, std::size_t trusted,
                                                       const Guard* guard, std::string* err,
                                                       bool* link_refused, bool look) {
  const std::string leaf = leaf_of(path);
  if (leaf.empty()) {
    set_err(err, error_text(path.empty() ? ENOENT : EISDIR));
    return nullptr;
  }
  int errnum = 0;
  SharedFolder folder = open_folder(path, trusted, guard == nullptr, &errnum);
  if (folder == nullptr) {
    set_err(err, error_text(errnum));
    return nullptr;
  }
  Place place{std::move(folder), leaf};
  const Guard no_guard;
  const Guard& rule = guard != nullptr ? *guard : no_guard;
  Inherited inherited;
  if (!look) {
    if (const int fd = unnamed_file(place.dir(), 0666); fd >= 0)
      return unnamed_output(fd, place, rule);
  }
  // The name itself first: only a symbolic link needs a second look, at the file it names.
  struct stat st;
  const bool found = ::fstatat(place.dir(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && S_ISLNK(st.st_mode)) {
    if (link_refused != nullptr) *link_refused = true;
    if (link_refused != nullptr || rule.on) {
      set_err(err, error_text(ELOOP));
      return nullptr;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
      set_err(err, error_text(errno));
      return nullptr;
    }
    if (::stat(real.get(), &st) != 0 || S_ISLNK(st.st_mode)) {
      set_err(err, error_text(errno));
      return nullptr;
    }
    return create_in(real.get(), 0, nullptr, err, nullptr);
  }
  if (found) {
    if (!S_ISREG(st.st_mode)) {
      set_err(err, S_ISDIR(st.st_mode) ? error_text(EISDIR) : std::string("Not a regular file"));
      return nullptr;
    }
    if (::faccessat(place.dir(), leaf.c_str(), W_OK, 0) != 0) {
      set_err(err, error_text(errno));
      return nullptr;
    }
    if (rule.on && !replaceable_at(place.dir(), leaf.c_str(), rule, &st)) {
      set_err(err, std::string(NOT_REPLACED));
      return nullptr;
    }
    inherited = inherited_from(st);
  } else if (errno != ENOENT) {
    set_err(err, error_text(errno));
    return nullptr;
  } else if (const int fd = unnamed_file(place.dir(), 0666); fd >= 0) {
    // A new file: written unnamed where the system and the file system allow it.
    return unnamed_output(fd, place, rule);
  }
  return create_named(std::move(place), inherited, rule, err);
}

std::unique_ptr<OutputFile> unnamed_output(int fd, Place& place, const Guard& guard) {
  try {
    return std::make_unique<UnnamedOutput>(fd, std::move(place), guard);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::unique_ptr<OutputFile> create_named(Place place, Inherited inherited, Guard guard,
                                         std::string* err) {
  // Made with the permission bits it keeps, so that no fchmod is needed after unless the
  // umask takes some of them away, or the mode holds more than permissions.
  const mode_t mode = inherited.mode & 0777;
  auto temp = std::make_unique<TempName>();
  temp->dir = place.dir();
  int slot = -1;
  int fd = unnamed_file(place.dir(), mode);
  const bool unnamed = fd >= 0;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary_name(temp.get());
    fd = make_temporary(temp.get(), &slot, [&] {
      return ::openat(temp->dir, temp->name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
    if (fd >= 0) break;
    if (errno != EEXIST || attempt == 100) {
      set_err(err, error_text(errno));
      return nullptr;
    }
  }
  try {
    auto out = std::make_unique<PosixOutput>(fd, unnamed, slot, std::move(temp), std::move(place),
                                             inherited, std::move(guard));
    if (!unnamed) out->mark_named();
    return out;
  } catch (...) {
    // No object owns the temporary yet: it must not outlive the failed allocation.
    ::close(fd);
    release_temp_slot(slot);
    if (!unnamed && temp) ::unlinkat(temp->dir, temp->name, 0);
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
