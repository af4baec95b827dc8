// The least a run that writes many files does: each file made, written in one call and given
// its name, by a number of threads, nothing read and nothing converted. It names the floor
// that writing a document's images stands on, for each way of making a file:
//   unnamed  made unnamed in the directory (O_TMPFILE) and linked under its name;
//   named    created under its name at once (O_CREAT|O_EXCL|O_NOFOLLOW).
//
// usage: motravex_bench_create_files DIR SIZES_FROM THREADS [RUNS] [unnamed|named]
//   DIR: an empty directory the files are made in (emptied again before each run);
//   SIZES_FROM: a directory whose *.47P files give the count and the size of the files made;
//   prints the best and the median of RUNS runs (default 5), each after a sync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool make_named(const std::string& dir, const std::string& name, const std::vector<char>& bytes,
                std::size_t size) {
  const int fd = ::open((dir + "/" + name).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
  return ::close(fd) == 0 && ok;
}

bool make_unnamed(const std::string& dir, const std::string& name, const std::vector<char>& bytes,
                  std::size_t size) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ok = ok && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dir + "/" + name).c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIR SIZES_FROM THREADS [RUNS] [unnamed|named]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const std::string way = argc > 5 ? argv[5] : "unnamed";
  const auto make = way == "named" ? make_named : make_unnamed;
  std::vector<std::pair<std::string, std::size_t>> files;
  for (const auto& e : fs::directory_iterator(argv[2]))
    if (e.path().extension() == ".47P") files.emplace_back(e.path().filename(), e.file_size());
  std::sort(files.begin(), files.end());
  std::size_t largest = 0;
  for (const auto& f : files) largest = std::max(largest, f.second);
  const std::vector<char> bytes(largest, 'x');

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    ::sync();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++)
          if (!make(dir, files[i].first, bytes, files[i].second)) failed = true;
      });
    for (std::thread& w : workers) w.join();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (failed) {
      std::fprintf(stderr, "a file could not be made in %s\n", dir.c_str());
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%zu files of %s on %u threads, %s: best %.2f ms, median %.2f ms\n", files.size(),
              argv[2], threads, way.c_str(), times.front(), times[times.size() / 2]);
  return 0;
}
