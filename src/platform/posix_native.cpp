/*
 * Binds the platform's native entry points to their POSIX versions.
 */
#include <sys/resource.h>

#include "platform/native.h"

namespace motravex::platform {

FileSystem& native_file_system() { return posix_file_system(); }
Console& native_console() { return posix_console(); }

char** native_arguments(int* /*argc*/, char** argv) { return argv; }

std::size_t open_file_limit() {
  rlimit limit{};
  // 0 means no figure to give: the query failed or the soft limit is infinite.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace motravex::platform
