#include "driver/arguments.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/native.h"

namespace motravex {

namespace {

// Bytes compared as unsigned, so that a name with a byte above 0x7F sorts after plain ASCII
// whatever the signedness of char.
bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The names arg matches, in order, each with its directory prefix and a zero byte after it, in
// one block; null when there are none. The directory's listing is let go before the next
// pattern's is read, so the expansion holds one listing at a time beside the names it keeps.
std::unique_ptr<char[]> matches_of(platform::FileSystem& fs, std::string_view arg,
                                   std::size_t first_wildcard, std::size_t* count,
                                   std::vector<UnlistedPattern>* unlisted) {
  // cmd.exe users write a pattern's folder with "\"; after the last separator, "\" quotes.
  const auto slash = arg.find_last_of(platform::FOLDER_SEPARATORS, first_wildcard);
  const std::string prefix(slash == std::string_view::npos ? std::string_view()
                                                           : arg.substr(0, slash + 1));
  const std::string pattern(arg.substr(prefix.size()));
  std::vector<std::string> names;
  std::string err;
  *count = 0;
  if (!fs.list_directory(prefix, &names, &err)) {
    // A directory that is not there holds no match, as for the shell; one that is there and
    // does not open (no permission, no descriptor left) is a failure to say.
    if (unlisted != nullptr &&
        fs.stat(prefix.empty() ? "." : prefix).type == platform::FileType::Directory)
      unlisted->push_back({std::string(arg), err});
    return nullptr;
  }
  std::erase_if(names, [&](const std::string& name) {
    // A zero byte could not be handed on as a name; no directory holds one.
    return name.empty() || name[0] == '.' || name.find('\0') != std::string::npos ||
           !platform::name_matches(pattern, name);
  });
  if (names.empty()) return nullptr;
  std::sort(names.begin(), names.end(), byte_less);
  std::size_t bytes = 0;
  for (const std::string& name : names) bytes += prefix.size() + name.size() + 1;
  auto block = std::make_unique<char[]>(bytes);
  char* at = block.get();
  for (const std::string& name : names) {
    at = std::copy(prefix.begin(), prefix.end(), at);
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '\0';
  }
  *count = names.size();
  return block;
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& names) {
  own_items_.reserve(names.size());
  for (const std::string& name : names) own_items_.push_back(name.c_str());
  own_items();
}

Arguments::Arguments(std::initializer_list<const char*> names) : own_items_(names) { own_items(); }

Arguments::Arguments(Arguments&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      own_items_(std::move(other.own_items_)),
      found_(std::move(other.found_)) {
  // A vector moved keeps its storage, so views into own_items_ stay where they were.
}

Arguments& Arguments::operator=(Arguments&& other) noexcept {
  items_ = std::exchange(other.items_, nullptr);
  size_ = std::exchange(other.size_, 0);
  own_items_ = std::move(other.own_items_);
  found_ = std::move(other.found_);
  return *this;
}

void Arguments::own_items() {
  items_ = own_items_.data();
  size_ = own_items_.size();
}

Arguments expand_arguments(platform::FileSystem& fs, Arguments args, std::size_t* first_found,
                           std::vector<UnlistedPattern>* unlisted) {
  const auto wildcard_of = [](std::string_view arg) { return arg.find_first_of("*?"); };
  if (first_found != nullptr) *first_found = args.size();
  bool any_pattern = false;
  for (std::size_t i = 0; i < args.size() && !any_pattern; ++i)
    any_pattern = wildcard_of(args[i]) != std::string_view::npos;
  if (!any_pattern) return args;
  // Every pattern's names first, so that the list is made once at its final size: growing it
  // would hold its old and new storage at once.
  struct Found {
    std::size_t arg;
    std::size_t count;
  };
  std::vector<Found> found;
  std::vector<std::unique_ptr<char[]>> blocks = std::move(args.found_);
  std::size_t total = args.size();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::size_t wildcard = wildcard_of(args[i]);
    if (wildcard == std::string_view::npos) continue;
    std::size_t count = 0;
    std::unique_ptr<char[]> block = matches_of(fs, args[i], wildcard, &count, unlisted);
    if (block == nullptr) continue;
    found.push_back({i, count});
    blocks.push_back(std::move(block));
    total += count - 1;
  }
  if (found.empty()) {
    args.found_ = std::move(blocks);
    return args;
  }
  Arguments expanded;
  expanded.own_items_.reserve(total);
  auto block = blocks.end() - static_cast<std::ptrdiff_t>(found.size());
  auto next = found.begin();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (next == found.end() || next->arg != i) {
      expanded.own_items_.push_back(args.items_[i]);
      continue;
    }
    if (first_found != nullptr && next == found.begin()) *first_found = expanded.own_items_.size();
    const char* name = block->get();
    for (std::size_t k = 0; k < next->count; ++k) {
      expanded.own_items_.push_back(name);
      name += std::strlen(name) + 1;
    }
    ++block;
    ++next;
  }
  expanded.found_ = std::move(blocks);
  expanded.own_items();
  return expanded;
}

}  // namespace motravex
