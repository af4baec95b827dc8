#include "driver/output_dir.h"

#include <utility>

namespace motravex {

OutputDirFiles::OutputDirFiles(platform::FileSystem& inputs, std::string dir)
    : inputs_(inputs), dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string OutputDirFiles::in_dir(const std::string& path) const {
  if (path.empty() || path[0] == '/') return path;
  return dir_ == "/" ? dir_ + path : dir_ + "/" + path;
}

platform::FileInfo OutputDirFiles::stat_no_follow(const std::string& path) {
  return inputs_.stat_no_follow(in_dir(path));
}

platform::FileHead OutputDirFiles::read_head(const std::string& path, std::size_t count) {
  return inputs_.read_head(in_dir(path), count);
}

std::unique_ptr<platform::OutputFile> OutputDirFiles::create(const std::string& path,
                                                             std::string* err) {
  return inputs_.create(in_dir(path), err);
}

std::unique_ptr<platform::OutputFile> OutputDirFiles::create_beneath(const std::string& base,
                                                                     const std::string& path,
                                                                     std::string_view signature,
                                                                     std::string* err) {
  if (path.starts_with('/')) return inputs_.create_beneath("", path, signature, err);
  return inputs_.create_beneath(base.empty() ? dir_ : in_dir(base), path, signature, err);
}

void place_outputs(Workspace& ws) {
  if (ws.output_dir.empty()) return;
  const std::size_t slash = ws.base_name.rfind('/');
  // "sub/PROG" becomes "PROG"; a name without "/" stays as it is.
  if (slash != std::string::npos) ws.base_name.erase(0, slash + 1);
}

}  // namespace motravex
