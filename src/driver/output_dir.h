// "--output-dir=DIR": the run's outputs go into DIR instead of beside their inputs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/workspace.h"
#include "platform/files.h"

namespace motravex {

// The file system as the run loop sees it with an output directory: inputs are looked for and
// read where the arguments name them, while a relative output name (an input's base name, a
// "\FILE=" value) is created and looked at inside dir. So a document's "\FILE=" names are
// relative to dir, and the refusals that look at the disk see what is there.
class OutputDirFiles final : public platform::FileSystem {
 public:
  OutputDirFiles(platform::FileSystem& inputs, std::string dir);

  platform::FileInfo stat(const std::string& path) override { return inputs_.stat(path); }
  platform::FileInfo stat_no_follow(const std::string& path) override;
  platform::FileHead read_head(const std::string& path, std::size_t count) override;
  std::unique_ptr<platform::InputFile> open_read(const std::string& path,
                                                 std::string* err) override {
    return inputs_.open_read(path, err);
  }
  std::unique_ptr<platform::OutputFile> create(const std::string& path, std::string* err) override;
  // A relative path lies beneath dir, which may itself be reached through links.
  std::unique_ptr<platform::OutputFile> create_beneath(const std::string& base,
                                                       const std::string& path,
                                                       std::string_view signature,
                                                       std::string* err) override;
  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override {
    return inputs_.list_directory(dir, names, err);
  }

  // path as it lies in the output directory; an absolute path stays as it is.
  std::string in_dir(const std::string& path) const;

 private:
  platform::FileSystem& inputs_;
  std::string dir_;  // without a trailing "/", unless it is "/" itself
};

// With an output directory, ws.base_name loses its directory part: every input's outputs go
// into the one directory, whatever directory the input was in. Without one, nothing changes.
void place_outputs(Workspace& ws);

}  // namespace motravex
