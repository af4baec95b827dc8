// Included ahead of every source of the wasm build. Emscripten's libc++ (14) lacks
// std::ranges::find, which the library uses in one check made at compile time; this fills in
// the one form it calls, the whole range and a value.
#pragma once

#include <version>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 15000
#include <algorithm>
#include <iterator>

namespace std::ranges {
inline constexpr auto find = [](auto&& range, const auto& value) {
  return std::find(std::begin(range), std::end(range), value);
};
}  // namespace std::ranges
#endif
