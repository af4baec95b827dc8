// What a worker sees of the run: a console that records what a job prints, for the run's
// thread to print in the job's turn, and the files with no symbolic link followed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/messages.h"
#include "driver/workspace.h"
#include "platform/console.h"
#include "platform/files.h"

namespace motravex {

// A file's console output as it was printed, to be printed again in its turn. The spinner's
// steps are kept as counts: which frames they draw depends on every step before them.
class RecordingConsole final : public platform::Console {
 public:
  void out(std::string_view bytes) override { add(Op::Out, bytes); }
  void err(std::string_view bytes) override { add(Op::Err, bytes); }
  void out_supplied(std::string_view bytes) override { add(Op::OutSupplied, bytes); }
  void err_supplied(std::string_view bytes) override { add(Op::ErrSupplied, bytes); }
  void out_data(std::string_view bytes) override { add(Op::OutData, bytes); }
  void out_direct(char c) override { add(Op::OutDirect, std::string_view(&c, 1)); }
  void flush() override { add(Op::Flush, {}); }
  bool keep_steps(std::size_t n) override {
    if (!events_.empty() && events_.back().op == Op::Steps)
      events_.back().size += n;
    else
      events_.push_back({Op::Steps, 0, n});
    return true;
  }

  bool empty() const { return events_.empty(); }
  void clear() {
    events_.clear();
    bytes_.clear();
  }

  void replay(Workspace& ws) const {
    platform::Console& to = *ws.console;
    for (const Event& e : events_) {
      const std::string_view bytes = std::string_view(bytes_).substr(e.at, e.size);
      switch (e.op) {
        case Op::Out:
          to.out(bytes);
          break;
        case Op::Err:
          to.err(bytes);
          break;
        case Op::OutSupplied:
          to.out_supplied(bytes);
          break;
        case Op::ErrSupplied:
          to.err_supplied(bytes);
          break;
        case Op::OutData:
          to.out_data(bytes);
          break;
        case Op::OutDirect:
          to.out_direct(bytes[0]);
          break;
        case Op::Flush:
          to.flush();
          break;
        case Op::Steps:
          spin_steps(ws, e.size);
          break;
      }
    }
  }

 private:
  enum class Op { Out, Err, OutSupplied, ErrSupplied, OutData, OutDirect, Flush, Steps };
  struct Event {
    Op op;
    std::size_t at;
    std::size_t size;  // bytes, or for Steps the count of steps
  };
  void add(Op op, std::string_view bytes) {
    events_.push_back({op, bytes_.size(), bytes.size()});
    bytes_.append(bytes);
  }
  std::vector<Event> events_;
  std::string bytes_;
};

// The run's files with no symbolic link followed at the name itself: a link could lead to
// another argument's input or output, so the job is converted again in its turn, one at a time.
class LinkRefusingFiles final : public platform::FileSystem {
 public:
  explicit LinkRefusingFiles(platform::FileSystem& real) : real_(real) {}
  // For a name that is no link, what lstat tells is what stat would: one call.
  platform::FileInfo stat(const std::string& path) override {
    const platform::FileInfo info = real_.stat_no_follow(path);
    if (info.type != platform::FileType::Link) return info;
    met_link = true;
    return real_.stat(path);
  }
  platform::FileInfo stat_no_follow(const std::string& path) override {
    return real_.stat_no_follow(path);
  }
  std::unique_ptr<platform::InputFile> open_read(const std::string& path,
                                                 std::string* err) override {
    bool link = false;
    auto file = real_.open_read_unlinked(path, err, &link);
    met_link = met_link || link;
    return file;
  }
  std::unique_ptr<platform::OutputFile> create(const std::string& path, std::string* err) override {
    bool link = false;
    auto file = real_.create_unlinked(path, err, &link);
    met_link = met_link || link;
    return file;
  }
  // Never follows a link: nothing to note.
  std::unique_ptr<platform::OutputFile> create_beneath(const std::string& base,
                                                       const std::string& path,
                                                       std::string_view signature,
                                                       std::string* err) override {
    return real_.create_beneath(base, path, signature, err);
  }
  bool list_directory(const std::string& dir, std::vector<std::string>* names,
                      std::string* err) override {
    return real_.list_directory(dir, names, err);
  }

  bool met_link = false;

 private:
  platform::FileSystem& real_;
};

}  // namespace motravex
