// The Win32 file services on a real Windows file system (under Wine in CI): what only Windows
// has, devices, drives, files held open, read-only files and reparse points, beside what every
// platform must do with an output.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/native.h"
#include "platform/win32_support.h"

namespace motravex::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string name = "motravex-fs-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = base / name;
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ignored))
      ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(dir_, ignored);
  }

  // The program's own spelling of a name in the directory: UTF-8, "/" between the parts.
  std::string path(const std::string& name) const {
    return win32::to_utf8(dir_.generic_wstring()) + "/" + name;
  }
  std::filesystem::path native(const std::string& name) const {
    std::wstring wide;
    win32::to_wide(name, &wide);
    return dir_ / wide;
  }
  void put(const std::string& name, std::string_view bytes) const {
    std::ofstream(native(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(native(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      all.push_back(win32::to_utf8(e.path().filename().wstring()));
    std::sort(all.begin(), all.end());
    return all;
  }
  // Writes bytes to name and commits; the error text, or "" on success.
  std::string replace(const std::string& name, std::string_view bytes) const {
    std::string err;
    auto out = fs().create(path(name), &err);
    if (!out) return "create: " + err;
    if (!out->write(bytes_of(bytes), &err)) return "write: " + err;
    if (!out->commit(&err)) return "commit: " + err;
    return "";
  }
  static FileSystem& fs() { return native_file_system(); }

  std::filesystem::path dir_;
};

TEST_F(Win32Files, AnOutputAppearsWholeAtCommitAndNeverBefore) {
  put("OLD.47P", "old bytes");
  std::string err;
  auto fresh = fs().create(path("NEW.47P"), &err);
  auto over = fs().create(path("OLD.47P"), &err);
  ASSERT_TRUE(fresh && over) << err;
  ASSERT_TRUE(fresh->write(bytes_of("new"), &err) && over->write(bytes_of("replacement"), &err));
  EXPECT_EQ(get("OLD.47P"), "old bytes");
  EXPECT_FALSE(std::filesystem::exists(native("NEW.47P")));
  ASSERT_TRUE(fresh->commit(&err) && over->commit(&err)) << err;
  EXPECT_EQ(get("NEW.47P"), "new");
  EXPECT_EQ(get("OLD.47P"), "replacement");
  EXPECT_EQ(names(), (std::vector<std::string>{"NEW.47P", "OLD.47P"}));
  EXPECT_EQ(over->replaced().type, FileType::Regular);
  EXPECT_EQ(fresh->replaced().type, FileType::Missing);
  EXPECT_EQ(fs().stat(path("OLD.47P")).inode, over->written().inode);
}

// A file that appears under a free name between create and commit is replaced whole and
// named as the file replaced, so that the run can tell an earlier output was replaced.
TEST_F(Win32Files, AFileThatAppearsBeforeCommitIsReplacedAndNamedAsReplaced) {
  const std::string base = win32::to_utf8(dir_.generic_wstring());
  struct Case {
    const char* what;
    bool document_name;
  };
  for (const Case c : {Case{"an output", false}, Case{"a document's name", true}}) {
    SCOPED_TRACE(c.what);
    std::string err;
    auto out = c.document_name ? fs().create_beneath(base, "RACE.47P", "**KV47**\x1A\x0A", &err)
                               : fs().create(path("RACE.47P"), &err);
    ASSERT_TRUE(out && out->write(bytes_of("ours"), &err)) << err;
    put("RACE.47P", "**KV47**\x1A\x0A" "earlier");
    const FileInfo appeared = fs().stat_no_follow(path("RACE.47P"));
    ASSERT_TRUE(out->commit(&err)) << err;
    EXPECT_EQ(get("RACE.47P"), "ours");
    EXPECT_EQ(names(), std::vector<std::string>{"RACE.47P"});
    EXPECT_EQ(out->replaced().type, FileType::Regular);
    EXPECT_EQ(out->replaced().device, appeared.device);
    EXPECT_EQ(out->replaced().inode, appeared.inode);
    EXPECT_EQ(out->written().inode, fs().stat(path("RACE.47P")).inode);
    std::filesystem::remove(native("RACE.47P"));
  }
}

TEST_F(Win32Files, AnOutputNotCommittedLeavesTheOldFileAndNoTemporary) {
  put("KEEP.47P", "kept");
  std::string err;
  {
    auto out = fs().create(path("KEEP.47P"), &err);
    ASSERT_TRUE(out && out->write(bytes_of("half"), &err));
  }
  EXPECT_EQ(names(), std::vector<std::string>{"KEEP.47P"});
  EXPECT_EQ(get("KEEP.47P"), "kept");
}

// What Ctrl-C, Ctrl-Break and closing the console do: the temporaries are removed and the
// process ends, with the outputs still open on other threads.
TEST_F(Win32Files, AProcessEndedByAControlEventLeavesNoTemporary) {
  put("KEEP.47P", "kept");
  EXPECT_EXIT(
      {
        std::string err;
        auto fresh = fs().create(path("NEW.47P"), &err);
        auto over = fs().create(path("KEEP.47P"), &err);
        if (fresh && over && fresh->write(bytes_of("half"), &err) &&
            over->write(bytes_of("half"), &err)) {
          win32::remove_temporaries();
          ::ExitProcess(3);
        }
        ::ExitProcess(1);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(names(), std::vector<std::string>{"KEEP.47P"});
  EXPECT_EQ(get("KEEP.47P"), "kept");
}

// A document's name replaces only an empty file or an image, when it is created and again
// when it is put in place.
TEST_F(Win32Files, ADocumentsNameReplacesOnlyAnEmptyFileOrAnImage) {
  const std::string base = win32::to_utf8(dir_.generic_wstring());
  put("IMAGE.47P", "**KV47**\x1A\x0Aold");
  put("EMPTY.47P", "");
  put("NOTES.TXT", "shopping list");
  std::string err;
  const auto write = [&](const std::string& name) -> std::string {
    auto out = fs().create_beneath(base, name, "**KV47**\x1A\x0A", &err);
    if (!out) return "create: " + err;
    if (!out->write(bytes_of("new"), &err) || !out->commit(&err)) return "commit: " + err;
    return "";
  };
  EXPECT_EQ(write("IMAGE.47P"), "");
  EXPECT_EQ(write("EMPTY.47P"), "");
  EXPECT_EQ(write("NEW.47P"), "");
  const std::string refused =
      "another file now stands under the name and may not be replaced; it is left as it is";
  EXPECT_EQ(write("NOTES.TXT"), "create: " + refused);
  EXPECT_EQ(get("NOTES.TXT"), "shopping list");
  // One that appears between create and commit is left as it is too.
  auto late = fs().create_beneath(base, "LATE.47P", "**KV47**\x1A\x0A", &err);
  ASSERT_TRUE(late && late->write(bytes_of("new"), &err)) << err;
  put("LATE.47P", "typed meanwhile");
  EXPECT_FALSE(late->commit(&err));
  EXPECT_EQ(err, refused);
  late.reset();
  EXPECT_EQ(get("LATE.47P"), "typed meanwhile");
  EXPECT_EQ(get("IMAGE.47P"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"EMPTY.47P", "IMAGE.47P", "LATE.47P", "NEW.47P",
                                               "NOTES.TXT"}));
}

TEST_F(Win32Files, AFileAnotherProcessHoldsOpenIsReportedNotWaitedFor) {
  put("HELD.47P", "old bytes");
  // Held as Notepad or an editor holds a file: no sharing of deletion.
  const HANDLE held = ::CreateFileW(native("HELD.47P").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(replace("HELD.47P", "new"), "create: the file is in use by another process");
  EXPECT_LT(::GetTickCount() - start, 2000u);
  ::CloseHandle(held);
  EXPECT_EQ(get("HELD.47P"), "old bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"HELD.47P"});
  EXPECT_EQ(replace("HELD.47P", "new"), "");
  EXPECT_EQ(get("HELD.47P"), "new");
}

TEST_F(Win32Files, AReadOnlyFileIsNotReplaced) {
  put("RO.47P", "read only");
  ASSERT_TRUE(::SetFileAttributesW(native("RO.47P").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(replace("RO.47P", "new"), "create: Permission denied");
  EXPECT_EQ(get("RO.47P"), "read only");
  EXPECT_EQ(names(), std::vector<std::string>{"RO.47P"});
}

TEST_F(Win32Files, DevicesDirectoriesAndDrivesAreToldApart) {
  std::filesystem::create_directory(native("SUB"));
  EXPECT_EQ(fs().stat(path("SUB")).type, FileType::Directory);
  EXPECT_EQ(fs().stat(path("NONE")).type, FileType::Missing);
  // A device name is a device in every directory, whatever its extension.
  EXPECT_EQ(fs().stat(path("NUL.47P")).type, FileType::Other);
  std::string err;
  EXPECT_EQ(fs().open_read(path("NUL"), &err), nullptr);
  EXPECT_EQ(err, "Not a regular file");
  EXPECT_EQ(replace("NUL.47P", "x"), "create: Not a regular file");
  EXPECT_EQ(replace("SUB", "x"), "create: Is a directory");
  EXPECT_EQ(fs().open_read(path("SUB"), &err), nullptr);
  EXPECT_EQ(err, "Is a directory");
  // A drive, and "\" as well as "/" between the parts, for names the user types.
  EXPECT_EQ(fs().stat("C:/").type, FileType::Directory);
  EXPECT_EQ(fs().stat("C:\\").type, FileType::Directory);
  put("SUB/IN.47P", "x");
  std::string backslashed = path("SUB\\IN.47P");
  EXPECT_EQ(fs().stat(backslashed).type, FileType::Regular);
  EXPECT_EQ(replace("NODIR/X.47P", "x"), "create: No such file or directory");
}

TEST_F(Win32Files, NamesAreUtf8InsideAndTheSameFileHasOneIdentity) {
  const std::string name = "\xC3\xA9t\xC3\xA9 \xE2\x96\xA0.47P";  // "été ■.47P"
  EXPECT_EQ(replace(name, "bytes"), "");
  EXPECT_EQ(names(), std::vector<std::string>{name});
  std::string err;
  auto in = fs().open_read(path(name), &err);
  ASSERT_NE(in, nullptr) << err;
  std::uint8_t buffer[16];
  EXPECT_EQ(in->read(buffer, &err), 5);
  EXPECT_EQ(in->read(buffer, &err), 0);
  EXPECT_EQ(in->info().inode, fs().stat(path(name)).inode);
  EXPECT_EQ(in->info().device, fs().stat(path(name)).device);
  const FileHead head = fs().read_head(path(name), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.bytes), head.size), "byt");
  // Bytes that are no UTF-8 name no file.
  EXPECT_EQ(fs().stat(path("\xFF.47P")).type, FileType::Missing);
  EXPECT_EQ(replace("\xFF.47P", "x"), "create: Invalid argument");
  std::vector<std::string> listed;
  ASSERT_TRUE(fs().list_directory(win32::to_utf8(dir_.generic_wstring()), &listed, &err)) << err;
  EXPECT_EQ(listed, std::vector<std::string>{name});
}

TEST_F(Win32Files, ANameTooLongForWindowsIsReportedSo) {
  EXPECT_EQ(replace(std::string(256, 'L'), "x"), "create: File name too long");
  EXPECT_EQ(replace(std::string(255, 'L'), "x").find("too long"), std::string::npos);
}

// Reparse points are what a "\FILE=" name must never pass through: symbolic links to files and
// directories, and junctions. Making a symbolic link may take a privilege Windows does not
// give every user; the tests that need one say so and are skipped there.
TEST_F(Win32Files, ReparsePointsAreSeenAsLinksAndRefusedWhereAsked) {
  put("TARGET.47P", "target");
  std::filesystem::create_directory(native("REAL"));
  if (!::CreateSymbolicLinkW(native("LINK.47P").c_str(), L"TARGET.47P",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !::CreateSymbolicLinkW(
          native("DIRLINK").c_str(), native("REAL").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "symbolic links cannot be made here (error " << ::GetLastError() << ")";
  // Wine says it made them and makes nothing.
  if (::GetFileAttributesW(native("LINK.47P").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "symbolic links are not made here, though the call says so";
  EXPECT_EQ(fs().stat_no_follow(path("LINK.47P")).type, FileType::Link);
  EXPECT_EQ(fs().stat(path("LINK.47P")).type, FileType::Regular);
  EXPECT_EQ(fs().stat_no_follow(path("DIRLINK")).type, FileType::Link);
  EXPECT_EQ(fs().stat(path("DIRLINK")).type, FileType::Directory);
  std::string err;
  bool link = false;
  EXPECT_EQ(fs().create_unlinked(path("LINK.47P"), &err, &link), nullptr);
  EXPECT_TRUE(link);
  link = false;
  EXPECT_EQ(fs().open_read_unlinked(path("LINK.47P"), &err, &link), nullptr);
  EXPECT_TRUE(link);
  EXPECT_EQ(get("TARGET.47P"), "target");
  // Followed where the caller allows it: the file it names is replaced, the link stays.
  EXPECT_EQ(replace("LINK.47P", "through"), "");
  EXPECT_EQ(get("TARGET.47P"), "through");
  EXPECT_EQ(fs().stat_no_follow(path("LINK.47P")).type, FileType::Link);
}

// A junction, as `mklink /J` makes one: a directory whose reparse point names another.
bool make_junction(const std::filesystem::path& at, const std::filesystem::path& target) {
  if (!::CreateDirectoryW(at.c_str(), nullptr)) return false;
  const HANDLE h =
      ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // The mount-point form of REPARSE_DATA_BUFFER: tag, lengths, then both names, each ended.
  std::vector<std::uint8_t> buffer(8 + 8 + (substitute.size() + print.size() + 2) * 2);
  const auto put16 = [&](std::size_t at_byte, std::size_t value) {
    buffer[at_byte] = static_cast<std::uint8_t>(value);
    buffer[at_byte + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(),
              (print.size() + 1) * 2);
  DWORD returned = 0;
  const BOOL made =
      ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(h);
  return made != 0;
}

TEST_F(Win32Files, AJunctionIsSeenAsALink) {
  std::filesystem::create_directory(native("REAL"));
  put("REAL/X.47P", "inside");
  if (!make_junction(native("JUNCTION"), native("REAL")))
    GTEST_SKIP() << "junctions cannot be made here (error " << ::GetLastError() << ")";
  EXPECT_EQ(fs().stat_no_follow(path("JUNCTION")).type, FileType::Link);
  EXPECT_EQ(fs().stat(path("JUNCTION")).type, FileType::Directory);
  EXPECT_EQ(fs().stat(path("JUNCTION/X.47P")).type, FileType::Regular);
}

}  // namespace
}  // namespace motravex::platform
