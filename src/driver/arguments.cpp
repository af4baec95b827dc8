#include "driver/arguments.h"

#include <algorithm>
#include <utility>

#include "platform/posix_files.h"

namespace motravex {

namespace {

// Bytes compared as unsigned, so that a name with a byte above 0x7F sorts after plain ASCII
// whatever the signedness of char.
bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The names arg matches, each with its directory prefix; empty when there are none.
std::vector<std::string> matches_of(platform::FileSystem& fs, const std::string& arg,
                                    std::size_t first_wildcard) {
  const auto slash = arg.rfind('/', first_wildcard);
  const std::string prefix = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
  const std::string pattern = arg.substr(prefix.size());
  std::vector<std::string> names;
  std::string err;
  if (!fs.list_directory(prefix, &names, &err)) return {};
  std::erase_if(names, [&](const std::string& name) {
    return name.empty() || name[0] == '.' || !platform::name_matches(pattern, name);
  });
  std::sort(names.begin(), names.end(), byte_less);
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

}  // namespace

std::vector<std::string> expand_arguments(platform::FileSystem& fs, std::vector<std::string> args,
                                          std::size_t* first_found) {
  const auto is_pattern = [](const std::string& arg) {
    return arg.find_first_of("*?") != std::string::npos;
  };
  if (first_found != nullptr) *first_found = args.size();
  if (std::none_of(args.begin(), args.end(), is_pattern)) return args;
  bool found = false;
  std::vector<std::string> expanded;
  expanded.reserve(args.size());
  for (std::string& arg : args) {
    const auto wildcard = arg.find_first_of("*?");
    std::vector<std::string> names;
    if (wildcard != std::string::npos) names = matches_of(fs, arg, wildcard);
    if (!names.empty() && !found) {
      found = true;
      if (first_found != nullptr) *first_found = expanded.size();
    }
    if (names.empty()) {
      expanded.push_back(std::move(arg));
    } else if (expanded.empty()) {
      // A pattern first on the line: its names become the list as they are.
      expanded = std::move(names);
    } else {
      expanded.insert(expanded.end(), std::make_move_iterator(names.begin()),
                      std::make_move_iterator(names.end()));
    }
  }
  if (!found && first_found != nullptr) *first_found = expanded.size();
  return expanded;
}

}  // namespace motravex
