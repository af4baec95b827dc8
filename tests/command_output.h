// What a shell command prints, for tests that run other programs (groff, git, bash).
#pragma once

#include <cstdio>
#include <string>

namespace motravex::testing {

// Standard output of command run by /bin/sh (standard error too where command says 2>&1), and
// its wait status in *status (-1 when it could not be started).
inline std::string command_output(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = ::pclose(pipe);
  return out;
}

}  // namespace motravex::testing
