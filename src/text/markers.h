// The lines that frame and head a program in text: a text image is such a block alone, and a
// document holds any number of them among other lines.
#pragma once

#include <string_view>

namespace motravex {

inline constexpr std::string_view TEXT_START_MARKER = "\\START47\\";
inline constexpr std::string_view TEXT_STOP_MARKER = "\\STOP47\\";
inline constexpr std::string_view TEXT_COMMENT_PREFIX = "\\COMMENT=";
inline constexpr std::string_view TEXT_NAME_PREFIX = "\\NAME=";
inline constexpr std::string_view TEXT_FILE_PREFIX = "\\FILE=";
// Ends a text line that the next one continues; "#" is the name no escape has.
inline constexpr std::string_view TEXT_CONTINUATION_MARK = "\\#\\";

}  // namespace motravex
// Between two tokens whose texts would otherwise be read as one, and alone on a line that
// would otherwise be empty: a mark that stands for nothing. "|" is a name no escape has.
inline constexpr std::string_view TEXT_BREAK_MARK = "\\|\\";
