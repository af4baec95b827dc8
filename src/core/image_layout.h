// Where a program image's fixed fields lie: shared by the image layer and the workspace.
#pragma once

#include <cstddef>

namespace motravex {

inline constexpr std::size_t IMAGE_HEADER_SIZE = 55;  // bytes of an image before its data
inline constexpr std::size_t IMAGE_SIGNATURE_SIZE = 11;
inline constexpr std::size_t IMAGE_COMMENT_OFFSET = 11;
inline constexpr std::size_t IMAGE_COMMENT_SIZE = 42;
inline constexpr std::size_t IMAGE_NAME_SIZE = 8;

}  // namespace motravex
