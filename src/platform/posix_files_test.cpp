/*
 * Checks how the POSIX file system makes, replaces, reads, inspects and lists files, against real
 * files in a temporary directory made afresh for each test. Most tests follow one path: an output
 * is created, bytes are written to it, and commit puts them under the name, after which the
 * directory is listed to show that nothing else is left. An output destroyed without a commit must
 * leave the directory as it was. Work that would change or end the whole process (signals, a size
 * limit, another user) runs in a forked child, which reports through its wait status or a pipe.
 * The tests beneath a folder also keep a second directory beside it, which must stay empty.
 */
#include "platform/posix_files.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/native.h"

namespace motravex::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Gives each test its own directory and short helpers that reach it by ordinary streams and calls,
// so that what the file system under test did is judged by other means than itself.
class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place with the characters it chose, so the template must be
    // a writable string; its changed text is then the directory's name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "motravex-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Opening the stream truncates a file that exists, so it keeps its inode and mode. A test that
  // needs a different file under a name writes another one and renames it over. The stream is a
  // temporary, so the bytes are flushed and the file closed by the end of the statement.
  void put(const std::string& name, std::string_view bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as "", just like an empty one, so tests that must tell the
  // two apart look at names() as well.
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Follows links. The mask drops the file type bits and keeps the permission, set-id and sticky
  // bits; the zeroed struct makes a missing file come out as 0.
  mode_t mode_of(const std::string& name) const {
    struct stat st {};
    ::stat(path(name).c_str(), &st);
    return st.st_mode & 07777;
  }
  // Every name in the directory, hidden ones (the temporaries) included.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      all.push_back(e.path().filename().string());
    // A directory is iterated in no particular order; sorting lets the tests compare against a
    // fixed list.
    std::sort(all.begin(), all.end());
    return all;
  }
  // Writes bytes to name through the file system and commits; the error text, or "" on success.
  std::string replace(const std::string& name, std::string_view bytes) const {
    // The prefix tells which step failed, so a single comparison with "" covers all three. An
    // early return destroys the output uncommitted.
    std::string err;
    auto out = posix_file_system().create(path(name), &err);
    if (!out) return "create: " + err;
    if (!out->write(bytes_of(bytes), &err)) return "write: " + err;
    if (!out->commit(&err)) return "commit: " + err;
    return "";
  }

  std::string dir_;
};

TEST_F(PosixFiles, NothingAppearsUnderTheNameBeforeCommit) {
  put("PROG.AS7", "old");
  std::string err;
  auto out = posix_file_system().create(path("PROG.AS7"), &err);
  ASSERT_TRUE(out) << err;
  ASSERT_TRUE(out->write(bytes_of("new text"), &err)) << err;
  // The output is still open here with its bytes already written, and a reader of the name must
  // see the old contents in full.
  EXPECT_EQ(get("PROG.AS7"), "old");
  // The bytes wait in an unnamed file, or where the file system has none in a hidden one.
  for (const std::string& name : names())
    if (name != "PROG.AS7") {
      // rfind with position 0 can match at the start alone, so this is a test for a prefix: 0 when
      // the name begins with it, npos otherwise.
      EXPECT_EQ(name.rfind(".motravex-", 0), 0u) << name;
    }

  ASSERT_TRUE(out->commit(&err)) << err;
  EXPECT_EQ(get("PROG.AS7"), "new text");
  EXPECT_EQ(names(), std::vector<std::string>{"PROG.AS7"});
}

TEST_F(PosixFiles, ANewFileAppearsWholeAtCommitAndLeavesNothingElse) {
  std::string err;
  auto out = posix_file_system().create(path("NEW.AS7"), &err);
  ASSERT_TRUE(out) << err;
  ASSERT_TRUE(out->write(bytes_of("new "), &err)) << err;
  // Two writes follow one another in the same output; the check after the commit expects them
  // joined as "new text".
  ASSERT_TRUE(out->write(bytes_of("text"), &err)) << err;
  for (const std::string& name : names()) EXPECT_NE(name, "NEW.AS7");
  ASSERT_TRUE(out->commit(&err)) << err;
  EXPECT_EQ(get("NEW.AS7"), "new text");
  EXPECT_EQ(names(), std::vector<std::string>{"NEW.AS7"});

  // Never committed: no trace at all.
  auto dropped = posix_file_system().create(path("GONE.AS7"), &err);
  ASSERT_TRUE(dropped) << err;
  ASSERT_TRUE(dropped->write(bytes_of("half"), &err)) << err;
  // Destroying the output is what gives it up, so this must come before the directory is listed.
  dropped.reset();
  EXPECT_EQ(names(), std::vector<std::string>{"NEW.AS7"});
}

TEST_F(PosixFiles, AFileThatAppearsBeforeCommitIsReplacedWhole) {
  std::string err;
  auto out = posix_file_system().create(path("RACE.47P"), &err);
  ASSERT_TRUE(out) << err;
  ASSERT_TRUE(out->write(bytes_of("ours"), &err)) << err;
  // create() found the name free, so the file made here is first met at the commit. Its mode 0604
  // differs from the one a new file gets under the usual umask, which shows that the mode was
  // taken from it.
  put("RACE.47P", "someone else's");
  ::chmod(path("RACE.47P").c_str(), 0604);
  // Taken before the commit, since afterwards the name leads to the new file and the old inode can
  // no longer be looked up by it.
  const FileInfo appeared = posix_file_system().stat(path("RACE.47P"));
  ASSERT_TRUE(out->commit(&err)) << err;
  EXPECT_EQ(get("RACE.47P"), "ours");
  EXPECT_EQ(names(), std::vector<std::string>{"RACE.47P"});
  // Replaced as a file found at create() is: its mode kept, and named as the file replaced.
  EXPECT_EQ(mode_of("RACE.47P"), 0604);
  EXPECT_EQ(out->replaced().inode, appeared.inode);
}

TEST_F(PosixFiles, AnOutputNeverCommittedLeavesTheOldFileAndNoTemporary) {
  put("PROG.47P", "old");
  {
    // The inner block ends the output's life before the checks below it.
    std::string err;
    auto out = posix_file_system().create(path("PROG.47P"), &err);
    ASSERT_TRUE(out) << err;
    ASSERT_TRUE(out->write(bytes_of("half"), &err)) << err;
  }
  EXPECT_EQ(get("PROG.47P"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"PROG.47P"});
}

TEST_F(PosixFiles, ReplacementKeepsThePermissionBitsOfTheReplacedFile) {
  // 0755 has execute bits that a new file does not get, and 0604 gives others more than the group,
  // so neither can come from the umask by chance. Each mode lets the owner write, which put()
  // needs in the next round.
  for (const mode_t mode : {0640, 0755, 0600, 0604}) {
    SCOPED_TRACE(mode);
    put("keep", "old");
    ::chmod(path("keep").c_str(), mode);
    ASSERT_EQ(replace("keep", "new"), "");
    EXPECT_EQ(mode_of("keep"), mode);
    EXPECT_EQ(get("keep"), "new");
  }
}

TEST_F(PosixFiles, ANewFileGetsTheUsualModeUnderTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // A new file starts from 0666 less the bits of the umask: 0666 without 022 is 0644, without 077
  // is 0600, and without 002 is 0664.
  for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
    SCOPED_TRACE(c.umask);
    // The umask belongs to the whole process, so it is put back before the first assertion; a
    // failed one would otherwise leave it set for later tests.
    const mode_t old = ::umask(c.umask);
    // The number is written in decimal, so the names are new18, new63 and new2. They must differ,
    // as a file left from an earlier round would hand on its mode.
    const std::string name = "new" + std::to_string(c.umask);
    const std::string err = replace(name, "x");
    ::umask(old);
    ASSERT_EQ(err, "");
    EXPECT_EQ(mode_of(name), c.mode);
  }
}

TEST_F(PosixFiles, WhatStandsInTheWayIsNeverReplaced) {
  std::filesystem::create_directory(path("adir"));
  ASSERT_EQ(::mkfifo(path("afifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::string err;
  };
  const Case cases[] = {
      {"adir", "create: Is a directory"},
      {"afifo", "create: Not a regular file"},
      {"nodir/PROG.AS7", "create: No such file or directory"},
      {"", "create: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    // The empty name is passed as it is: path("") would give the directory followed by a slash,
    // which is a different case.
    auto out = posix_file_system().create(c.name.empty() ? "" : path(c.name), &err);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ("create: " + err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_directory(path("adir")));
  EXPECT_TRUE(std::filesystem::is_fifo(path("afifo")));
  EXPECT_EQ(names(), (std::vector<std::string>{"adir", "afifo"}));
}

// Runs body in a child process and returns its wait status.
template <typename Body>
int in_child(Body body) {
  // _exit ends the child without running exit handlers or the fixture's cleanup, which would
  // remove the directory the parent still uses. A failed assertion in the child would not reach
  // the parent, so the body returns a number instead, which the caller reads with WEXITSTATUS.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(PosixFiles, AFileThisUserMayNotWriteIsNotReplaced) {
  // Root passes every permission check, so as root the child writes as user nobody.
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  if (::geteuid() == 0 && nobody == nullptr)
    GTEST_SKIP() << "root passes every permission check and there is no user nobody";
  put("locked", "old");
  ::chmod(path("locked").c_str(), 0444);
  // The directory stays writable: only the file's own protection may stop the replacement.
  ::chmod(dir_.c_str(), 0777);
  const int status = in_child([&] {
    // By a name relative to the directory, so that a closed directory above it (the
    // temporary directory may lie in root's home) cannot refuse the write instead.
    if (::chdir(dir_.c_str()) != 0) return 4;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The supplementary groups go first, so that none of root's can grant access. The
    // chdir above is done while the directory can still be reached.
    if (nobody != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                              ::setuid(nobody->pw_uid) != 0))
      return 3;
    std::string err;
    auto out = posix_file_system().create("locked", &err);
    if (out) return 1;
    return err == "Permission denied" ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: created anyway; 2: another reason; 3: the user did not change; 4: no directory";
  EXPECT_EQ(get("locked"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"locked"});
}

TEST_F(PosixFiles, AFileSizeLimitIsAWriteErrorAndTheOldFileStays) {
  put("big.47P", "old contents");
  // The limit holds for the whole process, and a lowered hard limit cannot be raised again without
  // privilege, so it is set in a child.
  const int status = in_child([&] {
    // Going over the limit raises SIGXFSZ, whose default action ends the process. The test needs
    // the write to return an error instead, and the WIFEXITED check below catches a child that was
    // killed.
    install_signal_handlers();
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    std::string err;
    auto out = posix_file_system().create(path("big.47P"), &err);
    if (!out) return 4;
    // 1000 bytes against a limit of 100, so the write cannot be completed.
    const std::vector<std::uint8_t> bytes(1000, 'x');
    if (out->write(bytes, &err)) return 1;
    if (err != "File too large") return 2;
    // After a failed write the commit must fail too; otherwise a cut-off file would take the place
    // of the good one. 5 reports that it went through.
    return out->commit(&err) ? 5 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get("big.47P"), "old contents");
  EXPECT_EQ(names(), std::vector<std::string>{"big.47P"});
}

// A child that starts writing target, writes part of it and waits for a signal; returns once
// the part is written (or -1 when the child could not be started).
pid_t start_partial_writer(const std::string& target) {
  // The child sends one byte through the pipe when its part is written, so the caller's signal
  // arrives in the middle of an output and not before it.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    install_signal_handlers();
    std::string err;
    auto out = posix_file_system().create(target, &err);
    if (!out || !out->write(bytes_of("partial"), &err)) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    // pause returns when a handler has run and come back, so the loop keeps the child waiting
    // until a signal ends it.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // The parent has closed its own writing end, so a child that exits early makes the read return 0
  // rather than block, and the result is -1.
  const bool started = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

// A replacement is written unnamed until it is put in place, so that even a process killed
// outright leaves nothing of it.
TEST_F(PosixFiles, ASignalRemovesTheTemporaryAndEndsTheProcessByThatSignal) {
  // SIGINT and SIGTERM can be caught, SIGKILL cannot, so in the last round no code of the process
  // gets to clean up.
  for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    put("PROG.AS7", "old");
    const pid_t pid = start_partial_writer(path("PROG.AS7"));
    ASSERT_GT(pid, 0);
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A handler that called exit would fail here: whoever waits for the process must see that the
    // signal ended it.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(get("PROG.AS7"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"PROG.AS7"});
  }
}

// Here no old file stands under the name, so the directory must end up entirely empty.
TEST_F(PosixFiles, ASignalWhileANewFileIsWrittenLeavesNothing) {
  const pid_t pid = start_partial_writer(path("NEW.AS7"));
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(PosixFiles, WritingThroughASymbolicLinkReplacesTheFileItNames) {
  std::filesystem::create_directory(path("real"));
  put("real/PROG.AS7", "old");
  // The target is relative to the directory that holds the link, not to the current one.
  std::filesystem::create_symlink("real/PROG.AS7", path("link.AS7"));
  ASSERT_EQ(replace("link.AS7", "new"), "");
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.AS7")));
  EXPECT_EQ(get("real/PROG.AS7"), "new");
}

// What a document's name may replace: an empty file or one that begins with this.
constexpr std::string_view SIGNATURE = "**SIG**";

// A directory beside the test's, where nothing may be written.
struct Outside {
  // Fatal assertions cannot be used in a constructor, so dir is set only when mkdtemp succeeds.
  Outside() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "motravex-out-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  }
  ~Outside() { std::filesystem::remove_all(dir); }
  bool empty() const { return std::filesystem::is_empty(dir); }
  std::filesystem::path dir;
};

// Links are tried in two places: sub/link is a folder on the way to the name, LINKED is the last
// part itself. Both lead into the outside directory, so following either could leave a file there.
TEST_F(PosixFiles, ADocumentsNameFollowsNoLinkAndReplacesOnlyWhatItMay) {
  const Outside outside;
  std::filesystem::create_directories(path("sub/real"));
  std::filesystem::create_directory_symlink(outside.dir, path("sub/link"));
  std::filesystem::create_symlink(outside.dir / "X", path("LINKED"));
  // IMAGE begins with the signature and EMPTY has no bytes, so both may be replaced; NOTES is
  // neither and must stay.
  put("IMAGE", std::string(SIGNATURE) + "old");
  put("EMPTY", "");
  put("NOTES", "notes");
  struct Case {
    std::string name;
    std::string err;  // empty: written
  };
  const Case cases[] = {
      {"sub/real/NEW", ""},
      {"sub//./real/NEW2", ""},
      {"IMAGE", ""},
      {"EMPTY", ""},
      {"sub/link/X", "create: Too many levels of symbolic links"},
      {"LINKED", "create: Too many levels of symbolic links"},
      {"NOTES",
       "create: another file now stands under the name and may not be replaced; it is "
       "left as it is"},
      {"none/X", "create: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    // dir_ is the trusted starting point and the name is resolved below it, so the name is passed
    // without path().
    auto out = posix_file_system().create_beneath(dir_, c.name, SIGNATURE, &err);
    if (!c.err.empty()) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ("create: " + err, c.err);
      continue;
    }
    ASSERT_NE(out, nullptr) << err;
    ASSERT_TRUE(out->write(bytes_of("new"), &err) && out->commit(&err)) << err;
    EXPECT_EQ(get(c.name), "new");
  }
  EXPECT_TRUE(outside.empty());
  EXPECT_EQ(get("NOTES"), "notes");
}

// A name expected to be free is not looked at before the file is made: whatever stands there
// (a file, a folder, a link, even a dangling one), the commit then gives nothing its name and
// changes nothing, leaving the name for its caller to look at.
TEST_F(PosixFiles, ANewDocumentNameIsGivenOnlyWhenFree) {
  const Outside outside;
  std::filesystem::create_directories(path("sub/folder"));
  std::filesystem::create_symlink(outside.dir / "X", path("DANGLING"));
  put("IMAGE", std::string(SIGNATURE) + "old");
  put("NOTES", "notes");
  struct Case {
    std::string name;
    bool taken;
  };
  // The taken names cover a file with the signature, one without, a dangling link and a folder.
  // Even the file with the signature, which create_beneath would replace, counts as taken here.
  const Case cases[] = {
      {"NEW", false},  {"sub/NEW", false}, {"IMAGE", true},
      {"NOTES", true}, {"DANGLING", true}, {"sub/folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    auto out = posix_file_system().create_new_beneath(dir_, c.name, SIGNATURE, &err);
    // Creation succeeds for the taken names too; the clash comes to light at commit_if_free.
    ASSERT_NE(out, nullptr) << err;
    ASSERT_TRUE(out->write(bytes_of("new"), &err)) << err;
    // Tells a name that is in use apart from other reasons for the commit to return false.
    bool taken = false;
    const bool named = out->commit_if_free(&err, &taken);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(named, !c.taken) << err;
    // Drops the output before the directory is counted, so that a temporary of one that got no
    // name would show.
    out.reset();
    if (!c.taken) {
      EXPECT_EQ(get(c.name), "new");
    }
  }
  EXPECT_EQ(get("IMAGE"), std::string(SIGNATURE) + "old");
  EXPECT_EQ(get("NOTES"), "notes");
  EXPECT_TRUE(std::filesystem::is_symlink(path("DANGLING")));
  EXPECT_TRUE(std::filesystem::is_directory(path("sub/folder")));
  EXPECT_TRUE(outside.empty());
  // Nothing else is left in the folder: no temporary of the outputs not named.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  // The five are sub, DANGLING, IMAGE, NOTES and the new NEW. The count does not go into folders,
  // so sub/NEW is not among them.
  EXPECT_EQ(entries, 5u);
}

// Another process changes the folder or the file between the create and the commit.
TEST_F(PosixFiles, ADocumentsNameIsPutInPlaceOnlyWhereItWasCheckedAndOverWhatItMay) {
  const Outside outside;
  struct Case {
    const char* what;
    std::string name;
    // Run between the end of writing and the commit, in place of the other process.
    std::function<void()> meanwhile;
    std::string err;    // empty: committed
    std::string where;  // the file that holds "new" then, if any
    std::string stays;  // and what stays under the name where nothing was put in place
  };
  const std::string image = std::string(SIGNATURE) + "image";
  const Case cases[] = {
      {"its folder is swapped for a link", "sub/X",
       [&] {
         // The folder opened at the create is now called held, while sub leads outside. The commit
         // must follow the folder and not its name, so the bytes are expected in held/X.
         std::filesystem::rename(path("sub"), path("held"));
         std::filesystem::create_directory_symlink(outside.dir, path("sub"));
       },
       "", "held/X", ""},
      {"a file that is no image takes a new name", "NEW", [&] { put("NEW", "notes"); },
       "another file now stands under the name and may not be replaced; it is left as it is", "",
       "notes"},
      {"an image takes a new name", "NEW", [&] { put("NEW", image); }, "", "NEW", ""},
      {"the image is replaced by a file that is no image", "OLD",
       [&] {
         // Written apart and renamed over, so that OLD becomes another file with another inode;
         // put("OLD") would only have changed the contents of the one already checked.
         put("OTHER", "notes");
         std::filesystem::rename(path("OTHER"), path("OLD"));
       },
       "another file now stands under the name and may not be replaced; it is left as it is", "",
       "notes"},
      {"the image is replaced by another image", "OLD",
       [&] {
         put("OTHER", image);
         std::filesystem::rename(path("OTHER"), path("OLD"));
       },
       "", "OLD", ""},
      {"the image is removed", "OLD", [&] { std::filesystem::remove(path("OLD")); }, "", "OLD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from the same state. Where sub has become a link, remove_all takes away
    // the link and does not go into the outside directory.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(path("sub"));
    put("OLD", image);
    std::string err;
    auto out = posix_file_system().create_beneath(dir_, c.name, SIGNATURE, &err);
    ASSERT_NE(out, nullptr) << err;
    ASSERT_TRUE(out->write(bytes_of("new"), &err)) << err;
    // Writing is over before the other process acts, so what happened meanwhile can be noticed
    // only by the commit.
    out->finish_writing();
    c.meanwhile();
    const bool committed = out->commit(&err);
    out.reset();
    if (c.err.empty()) {
      EXPECT_TRUE(committed) << err;
      EXPECT_EQ(get(c.where), "new");
    } else {
      EXPECT_FALSE(committed);
      EXPECT_EQ(err, c.err);
      EXPECT_EQ(get(c.name), c.stays);
    }
    EXPECT_TRUE(outside.empty());
    for (const std::string& name : names())
      EXPECT_EQ(name.rfind(".motravex-", 0), std::string::npos) << name;
  }
}

// A FIFO with no writer would block an ordinary open for ever; the alarm turns such a fault
// into a failed test instead of a hung one.
class AlarmGuard {
 public:
  // A process has one alarm, so two guards must not overlap. Declared first in a test, the guard
  // is destroyed last and covers the whole body.
  AlarmGuard() { ::alarm(10); }
  ~AlarmGuard() { ::alarm(0); }
};

TEST_F(PosixFiles, StatTellsWhatANameIsWithoutOpeningIt) {
  AlarmGuard guard;
  put("PROG.47P", "x");
  std::filesystem::create_directory(path("sub.47P"));
  ASSERT_EQ(::mkfifo(path("pipe.47P").c_str(), 0644), 0);
  std::filesystem::create_symlink("PROG.47P", path("link.47P"));
  // stat follows links, so a link to nothing is reported as Missing, while link.47P is reported as
  // the regular file it leads to.
  std::filesystem::create_symlink("gone", path("dangling.47P"));
  struct Case {
    std::string name;
    FileType type;
  };
  const Case cases[] = {
      {"PROG.47P", FileType::Regular},     {"sub.47P", FileType::Directory},
      {"pipe.47P", FileType::Other},       {"link.47P", FileType::Regular},
      {"dangling.47P", FileType::Missing}, {"none.47P", FileType::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(posix_file_system().stat(path(c.name)).type, c.type);
  }
  const FileInfo direct = posix_file_system().stat(path("PROG.47P"));
  const FileInfo linked = posix_file_system().stat(path("link.47P"));
  EXPECT_EQ(direct.device, linked.device);
  EXPECT_EQ(direct.inode, linked.inode);
  // A name longer than the system accepts is reported as Missing too.
  EXPECT_EQ(posix_file_system().stat(std::string(PATH_MAX + 10, 'a')).type, FileType::Missing);
}

TEST_F(PosixFiles, OnlyARegularFileOpensForReading) {
  AlarmGuard guard;
  std::filesystem::create_directory(path("sub.AS7"));
  ASSERT_EQ(::mkfifo(path("pipe.AS7").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::string err;
  };
  const Case cases[] = {
      {"sub.AS7", "Is a directory"},
      {"pipe.AS7", "Not a regular file"},
      {"none.AS7", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    // The FIFO has no writer, so this must be refused without waiting for one.
    EXPECT_EQ(posix_file_system().open_read(path(c.name), &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(PosixFiles, ReadHeadTellsWhatANameHoldsWithoutBlockingOnAFifo) {
  AlarmGuard guard;
  put("IMAGE.47P", "**KV47**\x1A\n rest");
  put("TINY", "ab");
  std::filesystem::create_directory(path("sub"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink("IMAGE.47P", path("link"));
  struct Case {
    std::string name;
    FileType type;
    std::string head;
  };
  const Case cases[] = {
      {"IMAGE.47P", FileType::Regular, "**KV47**\x1A"},
      {"link", FileType::Regular, "**KV47**\x1A"},
      {"TINY", FileType::Regular, "ab"},
      {"sub", FileType::Directory, ""},
      {"pipe", FileType::Other, ""},
      {"none", FileType::Missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nine bytes are the eight visible characters and the \x1A after them, so the rest of
    // IMAGE.47P must not come back. TINY holds two bytes, and size says so.
    const FileHead head = posix_file_system().read_head(path(c.name), 9);
    EXPECT_EQ(head.info.type, c.type);
    EXPECT_EQ(std::string(head.bytes, head.bytes + head.size), c.head);
    // A folder, a FIFO and a missing name are answers here, not errors: the type tells them apart
    // and the head stays empty.
    EXPECT_EQ(head.error, "");
  }
  EXPECT_EQ(posix_file_system().read_head(path("link"), 9).info.inode,
            posix_file_system().stat(path("IMAGE.47P")).inode);
  EXPECT_EQ(posix_file_system().stat_no_follow(path("link")).type, FileType::Link);
  EXPECT_EQ(posix_file_system().stat_no_follow(path("sub")).type, FileType::Directory);
}

TEST_F(PosixFiles, ACommittedOutputTellsWhatItReplacedAndWhatItMade) {
  put("OLD.AS7", "old");
  std::filesystem::create_directory(path("real"));
  put("real/LINKED.AS7", "old");
  std::filesystem::create_symlink("real/LINKED.AS7", path("link.AS7"));
  for (const std::string name : {"NEW.AS7", "OLD.AS7", "link.AS7"}) {
    SCOPED_TRACE(name);
    // Follows the link, so for link.AS7 this is the file in real, which is the one replaced. For
    // NEW.AS7 the type is Missing, and replaced() must say the same.
    const FileInfo before = posix_file_system().stat(path(name));
    std::string err;
    auto out = posix_file_system().create(path(name), &err);
    ASSERT_TRUE(out) << err;
    ASSERT_TRUE(out->write(bytes_of("new"), &err)) << err;
    ASSERT_TRUE(out->commit(&err)) << err;
    // The name now leads to the new file, whose identity written() must give while the output
    // object still lives.
    const FileInfo after = posix_file_system().stat(path(name));
    EXPECT_EQ(out->replaced().type, before.type);
    EXPECT_EQ(out->replaced().inode, before.inode);
    EXPECT_EQ(out->written().type, FileType::Regular);
    EXPECT_EQ(out->written().inode, after.inode);
    EXPECT_EQ(out->written().device, after.device);
  }
}

TEST_F(PosixFiles, ReadsAFileToItsEndAndKnowsItsIdentity) {
  // Larger than the chunk: 24 full reads of 4096 give 98304 bytes and leave 1696, so the loop has
  // to go on past the first read.
  const std::string contents(100000, 'k');
  put("PROG.UUE", contents);
  std::string err;
  auto in = posix_file_system().open_read(path("PROG.UUE"), &err);
  ASSERT_TRUE(in) << err;
  std::string got;
  std::vector<std::uint8_t> chunk(4096);
  for (;;) {
    const std::ptrdiff_t n = in->read(chunk, &err);
    ASSERT_GE(n, 0) << err;
    // 0 means the end of the file, and a negative count an error.
    if (n == 0) break;
    // Only the first n bytes are from this read; those after them may be left from an earlier one.
    got.append(chunk.begin(), chunk.begin() + n);
  }
  EXPECT_EQ(got, contents);
  const FileInfo by_name = posix_file_system().stat(path("PROG.UUE"));
  EXPECT_EQ(in->info().type, FileType::Regular);
  EXPECT_EQ(in->info().inode, by_name.inode);
  EXPECT_EQ(in->info().device, by_name.device);
}

TEST_F(PosixFiles, ListsEveryNameButDotAndDotDot) {
  put("B2.47P", "");
  put(".hidden", "");
  std::filesystem::create_directory(path("sub"));
  put("sub/inner", "");
  std::vector<std::string> got;
  std::string err;
  ASSERT_TRUE(posix_file_system().list_directory(dir_, &got, &err)) << err;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{".hidden", "B2.47P", "sub"}));

  // got still holds the three names from before, so this also shows that the list is replaced and
  // not added to. The trailing slash must make no difference.
  ASSERT_TRUE(posix_file_system().list_directory(dir_ + "/sub/", &got, &err)) << err;
  EXPECT_EQ(got, std::vector<std::string>{"inner"});

  EXPECT_FALSE(posix_file_system().list_directory(path("none"), &got, &err));
  EXPECT_EQ(err, "No such file or directory");
}

TEST_F(PosixFiles, AnEmptyDirectoryNameListsTheCurrentDirectory) {
  put("here", "");
  // The current directory belongs to the whole process. It is restored before the result is
  // checked, so that a failure cannot leave later tests standing in a directory that TearDown
  // removes.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::vector<std::string> got;
  std::string err;
  const bool ok = posix_file_system().list_directory("", &got, &err);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(got, std::vector<std::string>{"here"});
}

}  // namespace
}  // namespace motravex::platform
