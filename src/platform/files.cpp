/*
 * Default versions of the file system calls, built from the stat, open and create calls that each
 * implementation supplies. An implementation that overrides none of them gets a check of the name
 * first, then the plain call.
 */
#include "platform/files.h"

#include <algorithm>

namespace motravex::platform {

FileHead FileSystem::read_head(const std::string& path, std::size_t count) {
  FileHead head;
  head.info = stat(path);
  // Returning before the open is what keeps a FIFO from blocking; error stays empty here.
  if (head.info.type != FileType::Regular) return head;
  const std::unique_ptr<InputFile> in = open_read(path, &head.error);
  if (!in) return head;
  count = std::min(count, FileHead::CAPACITY);
  // A read may give fewer bytes than asked, so it's repeated until count is reached or the file
  // ends.
  while (head.size < count) {
    const std::ptrdiff_t n = in->read({head.bytes + head.size, count - head.size}, &head.error);
    if (n < 0) {
      if (head.error.empty()) head.error = "read failed";
      return head;
    }
    if (n == 0) break;
    head.size += static_cast<std::size_t>(n);
  }
  return head;
}

std::unique_ptr<InputFile> FileSystem::open_read_unlinked(const std::string& path, std::string* err,
                                                          bool* link) {
  *link = stat_no_follow(path).type == FileType::Link;
  return *link ? nullptr : open_read(path, err);
}

std::unique_ptr<OutputFile> FileSystem::create_unlinked(const std::string& path, std::string* err,
                                                        bool* link) {
  *link = stat_no_follow(path).type == FileType::Link;
  return *link ? nullptr : create(path, err);
}

std::unique_ptr<OutputFile> FileSystem::create_beneath(const std::string& base,
                                                       const std::string& path, std::string_view,
                                                       std::string* err) {
  // An empty base adds no slash, which would turn a relative path into an absolute one.
  return create(base.empty() || path.starts_with('/') ? path : base + "/" + path, err);
}

}  // namespace motravex::platform
