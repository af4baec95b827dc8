// Console services: standard output and standard error as byte streams.
//
// Bytes are written as given: no line-end translation, no code-page conversion (a terminal
// rendering may apply, see posix_console()). Standard output is flushed before anything goes to
// standard error, so the order of the two holds when both reach one file or pipe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace motravex::platform {

class Console {
 public:
  virtual ~Console() = default;
  // Appends bytes to standard output (buffered; a terminal gets them at the first print some
  // tens of milliseconds after its last write, or at a flush).
  virtual void out(std::string_view bytes) = 0;
  // Writes bytes to standard error, after flushing standard output.
  virtual void err(std::string_view bytes) = 0;
  // The same for a piece the user supplied (a file name, a value from a file): a terminal is
  // shown its control characters escaped, so a name cannot drive the terminal. Files and pipes
  // get the bytes as given.
  virtual void out_supplied(std::string_view bytes) { out(bytes); }
  virtual void err_supplied(std::string_view bytes) { err(bytes); }
  // Appends the bytes of a conversion to standard output: data, never rendered or escaped, even
  // on a terminal, so that what a pipe or a terminal receives is the file's exact bytes.
  virtual void out_data(std::string_view bytes) { out(bytes); }
  // Writes one byte to standard output past its buffer (what is buffered goes first).
  virtual void out_direct(char c) = 0;
  // Flushes standard output.
  virtual void flush() = 0;
  // Whether the console keeps n steps of the spinner to be drawn later, in their place among
  // its other output, rather than having them drawn now.
  virtual bool keep_steps(std::size_t /*n*/) { return false; }
  // Writes count spinner frames to standard error, each drawn over the one before it: cycle's
  // frame at first and those after it, round the cycle. The bytes are those of err() given
  // every frame in turn; a terminal, which shows only the last of frames that wait together,
  // may be given that one alone.
  virtual void err_frames(std::span<const std::string_view> cycle, std::size_t first,
                          std::size_t count) {
    char text[128];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view frame = cycle[(first + i) % cycle.size()];
      if (used + frame.size() > sizeof text) {
        err(std::string_view(text, used));
        used = 0;
      }
      if (frame.size() > sizeof text) {
        err(frame);
        continue;
      }
      frame.copy(text + used, frame.size());
      used += frame.size();
    }
    if (used != 0) err(std::string_view(text, used));
  }
  // Whether standard output, and standard error, lead to a terminal.
  virtual bool out_is_terminal() const { return false; }
  virtual bool err_is_terminal() const { return false; }
  // Why standard output could not be written, or empty while every write has succeeded. After
  // the first failure what is printed to standard output is dropped.
  virtual std::string output_failure() const { return {}; }
  // The regular file that standard output, and standard error, lead to (as with >log), or
  // Missing for anything else: a name a document gives must not overwrite the run's own log.
  // A device of 0 is not known (Windows may not tell a handle's volume).
  virtual FileInfo out_file() const { return {}; }
  virtual FileInfo err_file() const { return {}; }

 protected:
  // Copied only as part of the class that implements it, never sliced.
  Console() = default;
  Console(const Console&) = default;
  Console& operator=(const Console&) = default;
};

// Records both streams, and their interleaving, for tests.
class MemoryConsole final : public Console {
 public:
  void out(std::string_view bytes) override {
    stdout_bytes.append(bytes);
    both.append(bytes);
  }
  void err(std::string_view bytes) override {
    stderr_bytes.append(bytes);
    both.append(bytes);
  }
  void out_direct(char c) override { out(std::string_view(&c, 1)); }
  void flush() override {}
  bool out_is_terminal() const override { return out_terminal; }
  bool err_is_terminal() const override { return err_terminal; }

  std::string stdout_bytes;
  std::string stderr_bytes;
  std::string both;  // the two streams in the order they were written
  // As a user's console by default: progress is drawn on standard error.
  bool out_terminal = false;
  bool err_terminal = true;
};

// The process's own standard output and standard error. When a stream is a terminal and the
// locale's character set is UTF-8, the console's four CP437 symbols are shown as their UTF-8
// characters; files and pipes always get the bytes as given.
Console& posix_console();

}  // namespace motravex::platform
