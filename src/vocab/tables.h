// The calculator's vocabulary as constant data: the token set (token code -> text), the match
// table (text -> token code, for the tokenizer) and the special-character escapes.
//
// These tables are part of the file formats: one wrong byte corrupts every file that uses it.
// They are transcribed once, in their defined order, and checked when compiled (tables.cpp).
// They are defined here rather than in tables.cpp so that the compile-time checks and the
// indexes built from them (match.cpp, escapes.cpp) can read them as constants.
//
// Hex escapes in the literals are split off ("\xDC" "DMS") where a hex digit follows, since an
// escape would otherwise swallow it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace motravex {

inline constexpr std::uint8_t MATCH_GROUP_END = 0x01;
inline constexpr std::size_t MATCH_WINDOW = 13;  // the longest text of the match table
inline constexpr std::size_t MATCH_TABLE_SIZE = 403;

struct MatchEntry {
  std::string_view text;  // 1 to 13 bytes of calculator text
  std::uint16_t code;     // high byte: 0 or the prefix; low byte: token or second byte
  std::uint8_t flags;     // MATCH_GROUP_END on the last entry of each length group
};

inline constexpr std::size_t ESCAPE_TABLE_SIZE = 109;  // entries before the end entry

struct EscapeEntry {
  std::string_view name;       // ASCII, 1 to 9 characters; empty in the end entry
  std::string_view calc_text;  // 1 to 8 bytes; empty in the end entry
};

// clang-format off

// Texts by token byte: a one-byte token's whole text, a prefix byte's stem, or "prgm" (0x5F).
// "\x0D" (0x3F) separates program lines; the empty texts stand for nothing.
inline constexpr std::array<std::string_view, 256> token_text = {
    "", "\xDC" "DMS", "\xDC" "Dec", "\xDC" "Frac", "\xEA", "Boxplot", "[", "]",  // 0x00
    "{", "}", "\xE7", "\xA1", "\xE3", "\xE4", "\xE8", "\x19",  // 0x08
    "(", ")", "round(", "pxl-Test(", "augment(", "rowSwap(", "row+(", "*row(",  // 0x10
    "*row+(", "max(", "min(", "R\xDCPr(", "R\xDCP\xBE(", "P\xDCRx(", "P\xDCRy(", "median(",  // 0x18
    "randM(", "mean(", "solve(", "seq(", "fnInt(", "nDeriv(", "", "fMin(",  // 0x20
    "fMax(", " ", "\"", ",", "", "!", "CubicReg ", "QuartReg ",  // 0x28
    "0", "1", "2", "3", "4", "5", "6", "7",  // 0x30
    "8", "9", ".", "\xE9", " or ", " xor ", ":", "\x0D",  // 0x38
    " and ", "A", "B", "C", "D", "E", "F", "G",  // 0x40
    "H", "I", "J", "K", "L", "M", "N", "O",  // 0x48
    "P", "Q", "R", "S", "T", "U", "V", "W",  // 0x50
    "X", "Y", "Z", "\xBE", "[", "L", "", "prgm",  // 0x58
    "Pic", "GDB", "", "", "Radian", "Degree", "Normal", "Sci",  // 0x60
    "Eng", "Float", "=", "<", ">", "\xB2", "\xB3", "\xAD",  // 0x68
    "+", "-", "Ans", "Fix ", "Split", "FullScreen", "Func", "Param",  // 0x70
    "Polar", "Seq", "IndpntAuto", "IndpntAsk", "DependAuto", "DependAsk", "", "\x83",  // 0x78
    "\x80", "\x81", "*", "/", "Trace", "ClrDraw", "ZStandard", "ZTrig",  // 0x80
    "ZBox", "Zoom In", "Zoom Out", "ZSquare",  // 0x88
    "ZInteger", "ZPrevious", "ZDecimal", "ZoomStat",
    "ZoomRcl", "PrintScreen", "ZoomSto", "Text(", " nPr ", " nCr ", "FnOn ", "FnOff ",  // 0x90
    "StorePic ", "RecallPic ", "StoreGDB ", "RecallGDB ",  // 0x98
    "Line(", "Vertical ", "Pt-On(", "Pt-Off(",
    "Pt-Change(", "Pxl-On(", "Pxl-Off(", "Pxl-Change(",  // 0xA0
    "Shade(", "Circle(", "Horizontal ", "Tangent(",
    "DrawInv ", "DrawF ", "", "rand", "\xB9", "getKey", "'", "?",  // 0xA8
    "\xD0", "int ", "abs ", "det ", "identity ", "dim ", "sum ", "prod ",  // 0xB0
    "not ", "iPart ", "fPart ", "", "\xC3", "\x16\xC3", "ln ", "e^",  // 0xB8
    "log ", "\xEB^", "sin ", "sin\xE3 ", "cos ", "cos\xE3 ", "tan ", "tan\xE3 ",  // 0xC0
    "sinh ", "sinh\xE3 ", "cosh ", "cosh\xE3 ", "tanh ", "tanh\xE3 ", "If ", "Then",  // 0xC8
    "Else", "While ", "Repeat ", "For(", "End", "Return", "Lbl ", "Goto ",  // 0xD0
    "Pause ", "Stop", "IS>(", "DS<(", "Input ", "Prompt ", "Disp ", "DispGraph",  // 0xD8
    "Output(", "ClrHome", "Fill(", "SortA(", "SortD(", "DispTable", "Menu(", "Send(",  // 0xE0
    "Get(", "PlotsOn ", "PlotsOff ", "", "Plot1(", "Plot2(", "Plot3(", "",  // 0xE8
    "^", "\xCC\xC3", "1-Var Stats ", "2-Var Stats ",  // 0xF0
    "LinReg(a+bx) ", "ExpReg ", "LnReg ", "PwrReg ",
    "Med-Med ", "QuadReg ", "ClrList ", "ClrTable",  // 0xF8
    "Histogram", "xyLine", "Scatter", "LinReg(ax+b) ",
};

// Sub-tables of the two-byte tokens, indexed by the second byte (0x5E: its low nibble). A
// two-byte token's text is its prefix's stem followed by the entry.
inline constexpr std::array<std::string_view, 5> matrix_names = {  // 0x5C, after the stem "["
    "A]", "B]", "C]", "D]", "E]",
};
inline constexpr std::array<std::string_view, 6> list_names = {  // 0x5D, after the stem "L"
    "\xEC", "\xED", "\xEE", "\xEF", "\xF0", "\xF1",
};
inline constexpr std::array<std::string_view, 10> func_var_names = {  // 0x5E, flag bit 4
    "Y\xEC", "Y\xED", "Y\xEE", "Y\xEF", "Y\xF0", "Y\xF1", "Y\xF2", "Y\xF3", "Y\xF4", "Y\xF5",
};
inline constexpr std::array<std::string_view, 12> param_var_names = {  // 0x5E, flag bit 5
    "X\xEC\x17", "Y\xEC\x17", "X\xED\x17", "Y\xED\x17", "X\xEE\x17", "Y\xEE\x17", "X\xEF\x17",
    "Y\xEF\x17", "X\xF0\x17", "Y\xF0\x17", "X\xF1\x17", "Y\xF1\x17",
};
inline constexpr std::array<std::string_view, 6> polar_var_names = {  // 0x5E, flag bit 6
    "r\xEC", "r\xED", "r\xEE", "r\xEF", "r\xF0", "r\xF1",
};
inline constexpr std::array<std::string_view, 2> seq_var_names = {  // 0x5E, flag bit 7
    "U\x18", "V\x18",
};
inline constexpr std::array<std::string_view, 6> pic_gdb_digits = {  // 0x60 "Pic", 0x61 "GDB"
    "1", "2", "3", "4", "5", "6",
};
inline constexpr std::array<std::string_view, 34> stat_var_names = {  // 0x62; 0, 1 empty
    "", "", "n", "\xC8", "\xB7x", "\xB7x\xE4", "\xC4x", "Sx", "minX", "maxX", "minY", "maxY",
    "\xCA", "\xB7y", "\xB7y\xE4", "\xC4y", "Sy", "\xB7xy", "r", "Med", "Q\xEC", "Q\xEE", "a", "b",
    "c", "d", "e", "x\xEC", "x\xED", "x\xEE", "y\xEC", "y\xED", "y\xEE", "\x18",
};
inline constexpr std::array<std::string_view, 43> window_var_names = {  // 0x63
    "ZXscl", "ZYscl", "Xscl", "Yscl", "U\x18Start", "V\x18Start", "U\x18-\xEC", "V\x18-\xEC",
    "ZU\x18Start", "ZV\x18Start", "Xmin", "Xmax", "Ymin", "Ymax", "Tmin", "Tmax", "\xBEmin",
    "\xBEmax", "ZXmin", "ZXmax", "ZYmin", "ZYmax", "Z\xBEmin", "Z\xBEmax", "ZTmin", "ZTmax",
    "TblMin", "\x18Min", "Z\x18Min", "\x18Max", "Z\x18Max", "\x18Start", "Z\x18Start", "\xC6Tbl",
    "Tstep", "\xBEstep", "ZTstep", "Z\xBEstep", "\xC6X", "\xC6Y", "XFact", "YFact", "TblInput",
};
inline constexpr std::array<std::string_view, 16> graph_format_names = {  // 0x7E
    "Sequential", "Simul", "PolarGC", "RectGC", "CoordOn", "CoordOff", "Connected", "Dot",
    "AxesOn", "AxesOff", "GridOn", "GridOff", "LabelOn", "LabelOff", "Web", "Time",
};

// The sub-table of a prefix byte (for 0x5E, of a flag byte: the first of its bits 4, 5, 6, 7 that
// is set picks the table); empty for any other byte, and for a 0x5E flag byte without those bits.
constexpr std::span<const std::string_view> sub_table(std::uint8_t prefix,
                                                      std::uint8_t flag_byte = 0) {
  switch (prefix) {
    case 0x5C:
      return matrix_names;
    case 0x5D:
      return list_names;
    case 0x5E:
      // The first set bit of 4, 5, 6, 7 decides, as the calculator decodes it.
      if ((flag_byte & 0x10) != 0) return func_var_names;
      if ((flag_byte & 0x20) != 0) return param_var_names;
      if ((flag_byte & 0x40) != 0) return polar_var_names;
      if ((flag_byte & 0x80) != 0) return seq_var_names;
      return {};
    case 0x60:
    case 0x61:
      return pic_gdb_digits;
    case 0x62:
      return stat_var_names;
    case 0x63:
      return window_var_names;
    case 0x7E:
      return graph_format_names;
    default:
      return {};
  }
}

// Grouped by text length, 13 down to 1, each group's last entry flagged, so that one walk from
// the first entry tries every length, longest first. Codes are written as the tokenizer writes
// them: 0x00XX is the one-byte token XX, 0xPPSS the prefix PP and second byte SS. Tokens whose
// text ends in a space have an alternate without it (one group shorter, same code) where the
// calculator accepts that spelling, e.g. "PlotsOff" beside "PlotsOff ".
inline constexpr std::array<MatchEntry, MATCH_TABLE_SIZE> match_table = {{
    // 13 bytes, 2 entries
    {"LinReg(ax+b) ", 0x00FF, 0},
    {"LinReg(a+bx) ", 0x00F4, MATCH_GROUP_END},
    // 12 bytes, 4 entries
    {"1-Var Stats ", 0x00F2, 0},
    {"2-Var Stats ", 0x00F3, 0},
    {"LinReg(ax+b)", 0x00FF, 0},
    {"LinReg(a+bx)", 0x00F4, MATCH_GROUP_END},
    // 11 bytes, 5 entries
    {"1-Var Stats", 0x00F2, 0},
    {"2-Var Stats", 0x00F3, 0},
    {"Horizontal ", 0x00A6, 0},
    {"Pxl-Change(", 0x00A3, 0},
    {"PrintScreen", 0x0091, MATCH_GROUP_END},
    // 10 bytes, 8 entries
    {"Pt-Change(", 0x00A0, 0},
    {"Horizontal", 0x00A6, 0},
    {"FullScreen", 0x0075, 0},
    {"RecallPic ", 0x0099, 0},
    {"Sequential", 0x7E00, 0},
    {"IndpntAuto", 0x007A, 0},
    {"DependAuto", 0x007C, 0},
    {"RecallGDB ", 0x009B, MATCH_GROUP_END},
    // 9 bytes, 16 entries
    {"DependAsk", 0x007D, 0},
    {"IndpntAsk", 0x007B, 0},
    {"pxl-Test(", 0x0013, 0},
    {"Histogram", 0x00FC, 0},
    {"PlotsOff ", 0x00EA, 0},
    {"DispTable", 0x00E5, 0},
    {"DispGraph", 0x00DF, 0},
    {"identity ", 0x00B4, 0},
    {"Vertical ", 0x009D, 0},
    {"Connected", 0x7E06, 0},
    {"StorePic ", 0x0098, 0},
    {"CubicReg ", 0x002E, 0},
    {"QuartReg ", 0x002F, 0},
    {"ZStandard", 0x0086, 0},
    {"ZPrevious", 0x008D, 0},
    {"StoreGDB ", 0x009A, MATCH_GROUP_END},
    // 8 bytes, 23 entries
    {"PlotsOff", 0x00EA, 0},
    {"Vertical", 0x009D, 0},
    {"ClrList ", 0x00FA, 0},
    {"ClrTable", 0x00FB, 0},
    {"CoordOff", 0x7E05, 0},
    {"LabelOff", 0x7E0D, 0},
    {"TblInput", 0x632A, 0},
    {"augment(", 0x0014, 0},
    {"rowSwap(", 0x0015, 0},
    {"CubicReg", 0x002E, 0},
    {"QuartReg", 0x002F, 0},
    {"Med-Med ", 0x00F8, 0},
    {"QuadReg ", 0x00F9, 0},
    {"Zoom Out", 0x008A, 0},
    {"ZoomStat", 0x008F, 0},
    {"Pxl-Off(", 0x00A2, 0},
    {"ZU\x18Start", 0x6308, 0},
    {"ZV\x18Start", 0x6309, 0},
    {"Tangent(", 0x00A7, 0},
    {"DrawInv ", 0x00A8, 0},
    {"ZInteger", 0x008C, 0},
    {"ZDecimal", 0x008E, 0},
    {"PlotsOn ", 0x00E9, MATCH_GROUP_END},
    // 7 bytes, 29 entries
    {"PlotsOn", 0x00E9, 0},
    {"PolarGC", 0x7E02, 0},
    {"CoordOn", 0x7E04, 0},
    {"AxesOff", 0x7E09, 0},
    {"GridOff", 0x7E0B, 0},
    {"LabelOn", 0x7E0C, 0},
    {"Boxplot", 0x0005, 0},
    {"ClrDraw", 0x0085, 0},
    {"median(", 0x001F, 0},
    {"nDeriv(", 0x0025, 0},
    {"Zoom In", 0x0089, 0},
    {"ZoomRcl", 0x0090, 0},
    {"Pt-Off(", 0x009F, 0},
    {"Pxl-On(", 0x00A1, 0},
    {"Circle(", 0x00A5, 0},
    {"Repeat ", 0x00D2, 0},
    {"Prompt ", 0x00DD, 0},
    {"Output(", 0x00E0, 0},
    {"ClrHome", 0x00E1, 0},
    {"U\x18Start", 0x6304, 0},
    {"V\x18Start", 0x6305, 0},
    {"ZoomSto", 0x0092, 0},
    {"Med-Med", 0x00F8, 0},
    {"QuadReg", 0x00F9, 0},
    {"ExpReg ", 0x00F5, 0},
    {"PwrReg ", 0x00F7, 0},
    {"Z\x18Start", 0x6320, 0},
    {"ZSquare", 0x008B, 0},
    {"Scatter", 0x00FE, MATCH_GROUP_END},
    // 6 bytes, 38 entries
    {"RectGC", 0x7E03, 0},
    {"AxesOn", 0x7E08, 0},
    {"Radian", 0x0064, 0},
    {"Degree", 0x0065, 0},
    {"GridOn", 0x7E0A, 0},
    {"TblMin", 0x631A, 0},
    {"\x18Start", 0x631F, 0},
    {"ZTstep", 0x6324, 0},
    {"Z\xBEstep", 0x6325, 0},
    {"round(", 0x0012, 0},
    {"*row+(", 0x0018, 0},
    {"randM(", 0x0020, 0},
    {"solve(", 0x0022, 0},
    {"fnInt(", 0x0024, 0},
    {"DrawF ", 0x00A9, 0},
    {"FnOff ", 0x0097, 0},
    {"Pt-On(", 0x009E, 0},
    {"Shade(", 0x00A4, 0},
    {"getKey", 0x00AD, 0},
    {"iPart ", 0x00B9, 0},
    {"fPart ", 0x00BA, 0},
    {"sinh\xE3 ", 0x00C9, 0},
    {"cosh\xE3 ", 0x00CB, 0},
    {"tanh\xE3 ", 0x00CD, 0},
    {"While ", 0x00D1, 0},
    {"Normal", 0x0066, 0},
    {"Return", 0x00D5, 0},
    {"Pause ", 0x00D8, 0},
    {"Input ", 0x00DC, 0},
    {"SortA(", 0x00E3, 0},
    {"SortD(", 0x00E4, 0},
    {"Plot1(", 0x00EC, 0},
    {"Plot2(", 0x00ED, 0},
    {"Plot3(", 0x00EE, 0},
    {"ExpReg", 0x00F5, 0},
    {"PwrReg", 0x00F7, 0},
    {"LnReg ", 0x00F6, 0},
    {"xyLine", 0x00FD, MATCH_GROUP_END},
    // 5 bytes, 55 entries
    {"FnOff", 0x0097, 0},
    {"Pause", 0x00D8, 0},
    {"Simul", 0x7E01, 0},
    {"ZXscl", 0x6300, 0},
    {"ZYscl", 0x6301, 0},
    {"ZXmin", 0x6312, 0},
    {"ZXmax", 0x6313, 0},
    {"ZYmin", 0x6314, 0},
    {"ZYmax", 0x6315, 0},
    {"Z\xBEmin", 0x6316, 0},
    {"Z\xBEmax", 0x6317, 0},
    {"ZTmin", 0x6318, 0},
    {"ZTmax", 0x6319, 0},
    {"Z\x18Max", 0x631E, 0},
    {"Z\x18Min", 0x631C, 0},
    {"Tstep", 0x6322, 0},
    {"\xBEstep", 0x6323, 0},
    {"XFact", 0x6328, 0},
    {"YFact", 0x6329, 0},
    {"\xDC" "Frac", 0x0003, 0},
    {"row+(", 0x0016, 0},
    {"*row(", 0x0017, 0},
    {"R\xDCPr(", 0x001B, 0},
    {"R\xDCP\xBE(", 0x001C, 0},
    {"P\xDCRx(", 0x001D, 0},
    {"P\xDCRy(", 0x001E, 0},
    {"mean(", 0x0021, 0},
    {"fMin(", 0x0027, 0},
    {"fMax(", 0x0028, 0},
    {"Text(", 0x0093, 0},
    {" nPr ", 0x0094, 0},
    {" nCr ", 0x0095, 0},
    {"FnOn ", 0x0096, 0},
    {" xor ", 0x003D, 0},
    {" and ", 0x0040, 0},
    {"Float", 0x0069, 0},
    {"Split", 0x0074, 0},
    {"Param", 0x0077, 0},
    {"Polar", 0x0078, 0},
    {"Trace", 0x0084, 0},
    {"Line(", 0x009C, 0},
    {"prod ", 0x00B7, 0},
    {"sin\xE3 ", 0x00C3, 0},
    {"cos\xE3 ", 0x00C5, 0},
    {"tan\xE3 ", 0x00C7, 0},
    {"sinh ", 0x00C8, 0},
    {"cosh ", 0x00CA, 0},
    {"tanh ", 0x00CC, 0},
    {"Fill(", 0x00E2, 0},
    {"Goto ", 0x00D7, 0},
    {"Disp ", 0x00DE, 0},
    {"Menu(", 0x00E6, 0},
    {"Send(", 0x00E7, 0},
    {"ZTrig", 0x0087, 0},
    {"LnReg", 0x00F6, MATCH_GROUP_END},
    // 4 bytes, 62 entries
    {"FnOn", 0x0096, 0},
    {"Pic1", 0x6000, 0},
    {"Pic2", 0x6001, 0},
    {"Pic3", 0x6002, 0},
    {"Pic4", 0x6003, 0},
    {"Pic5", 0x6004, 0},
    {"Pic6", 0x6005, 0},
    {"prgm", 0x005F, 0},
    {"GDB1", 0x6100, 0},
    {"GDB2", 0x6101, 0},
    {"GDB3", 0x6102, 0},
    {"GDB4", 0x6103, 0},
    {"GDB5", 0x6104, 0},
    {"GDB6", 0x6105, 0},
    {"Time", 0x7E0F, 0},
    {"minX", 0x6208, 0},
    {"maxX", 0x6209, 0},
    {"minY", 0x620A, 0},
    {"maxY", 0x620B, 0},
    {"Xmin", 0x630A, 0},
    {"Xmax", 0x630B, 0},
    {"Ymin", 0x630C, 0},
    {"Ymax", 0x630D, 0},
    {"Tmin", 0x630E, 0},
    {"Tmax", 0x630F, 0},
    {"Xscl", 0x6302, 0},
    {"Yscl", 0x6303, 0},
    {"\xBEmin", 0x6310, 0},
    {"\xBEmax", 0x6311, 0},
    {"U\x18-\xEC", 0x6306, 0},
    {"V\x18-\xEC", 0x6307, 0},
    {"\x18Max", 0x631D, 0},
    {"\x18Min", 0x631B, 0},
    {"\xC6Tbl", 0x6321, 0},
    {"\xDC" "DMS", 0x0001, 0},
    {"\xDC" "Dec", 0x0002, 0},
    {"max(", 0x0019, 0},
    {"min(", 0x001A, 0},
    {"seq(", 0x0023, 0},
    {" or ", 0x003C, 0},
    {"Fix ", 0x0073, 0},
    {"Func", 0x0076, 0},
    {"rand", 0x00AB, 0},
    {"int ", 0x00B1, 0},
    {"abs ", 0x00B2, 0},
    {"det ", 0x00B3, 0},
    {"dim ", 0x00B5, 0},
    {"sum ", 0x00B6, 0},
    {"not ", 0x00B8, 0},
    {"log ", 0x00C0, 0},
    {"sin ", 0x00C2, 0},
    {"cos ", 0x00C4, 0},
    {"tan ", 0x00C6, 0},
    {"Then", 0x00CF, 0},
    {"Else", 0x00D0, 0},
    {"For(", 0x00D3, 0},
    {"Lbl ", 0x00D6, 0},
    {"Stop", 0x00D9, 0},
    {"IS>(", 0x00DA, 0},
    {"ZBox", 0x0088, 0},
    {"DS<(", 0x00DB, 0},
    {"Get(", 0x00E8, MATCH_GROUP_END},
    // 3 bytes, 30 entries
    {"[A]", 0x5C00, 0},
    {"[B]", 0x5C01, 0},
    {"[C]", 0x5C02, 0},
    {"[D]", 0x5C03, 0},
    {"[E]", 0x5C04, 0},
    {"X\xEC\x17", 0x5E20, 0},
    {"Y\xEC\x17", 0x5E21, 0},
    {"X\xED\x17", 0x5E22, 0},
    {"Y\xED\x17", 0x5E23, 0},
    {"X\xEE\x17", 0x5E24, 0},
    {"Y\xEE\x17", 0x5E25, 0},
    {"X\xEF\x17", 0x5E26, 0},
    {"Y\xEF\x17", 0x5E27, 0},
    {"X\xF0\x17", 0x5E28, 0},
    {"Y\xF0\x17", 0x5E29, 0},
    {"X\xF1\x17", 0x5E2A, 0},
    {"Y\xF1\x17", 0x5E2B, 0},
    {"\xB7y\xE4", 0x620E, 0},
    {"\xB7x\xE4", 0x6205, 0},
    {"\xB7xy", 0x6211, 0},
    {"Web", 0x7E0E, 0},
    {"Med", 0x6213, 0},
    {"Sci", 0x0067, 0},
    {"Eng", 0x0068, 0},
    {"Ans", 0x0072, 0},
    {"Seq", 0x0079, 0},
    {"Dot", 0x7E07, 0},
    {"ln ", 0x00BE, 0},
    {"If ", 0x00CE, 0},
    {"End", 0x00D4, MATCH_GROUP_END},
    // 2 bytes, 44 entries
    {"L\xEC", 0x5D00, 0},
    {"L\xED", 0x5D01, 0},
    {"L\xEE", 0x5D02, 0},
    {"L\xEF", 0x5D03, 0},
    {"L\xF0", 0x5D04, 0},
    {"L\xF1", 0x5D05, 0},
    {"Y\xEC", 0x5E10, 0},
    {"Y\xED", 0x5E11, 0},
    {"Y\xEE", 0x5E12, 0},
    {"Y\xEF", 0x5E13, 0},
    {"Y\xF0", 0x5E14, 0},
    {"Y\xF1", 0x5E15, 0},
    {"Y\xF2", 0x5E16, 0},
    {"Y\xF3", 0x5E17, 0},
    {"Y\xF4", 0x5E18, 0},
    {"Y\xF5", 0x5E19, 0},
    {"r\xEC", 0x5E40, 0},
    {"r\xED", 0x5E41, 0},
    {"r\xEE", 0x5E42, 0},
    {"r\xEF", 0x5E43, 0},
    {"r\xF0", 0x5E44, 0},
    {"r\xF1", 0x5E45, 0},
    {"U\x18", 0x5E80, 0},
    {"V\x18", 0x5E81, 0},
    {"\xB7x", 0x6204, 0},
    {"\xC4x", 0x6206, 0},
    {"Sx", 0x6207, 0},
    {"\xB7y", 0x620D, 0},
    {"Sy", 0x6210, 0},
    {"Q\xEC", 0x6214, 0},
    {"Q\xEE", 0x6215, 0},
    {"\xC4y", 0x620F, 0},
    {"x\xEC", 0x621B, 0},
    {"x\xED", 0x621C, 0},
    {"x\xEE", 0x621D, 0},
    {"y\xEC", 0x621E, 0},
    {"y\xED", 0x621F, 0},
    {"y\xEE", 0x6220, 0},
    {"\xC6X", 0x6326, 0},
    {"\xC6Y", 0x6327, 0},
    {"\x16\xC3", 0x00BD, 0},
    {"e^", 0x00BF, 0},
    {"\xEB^", 0x00C1, 0},
    {"\xCC\xC3", 0x00F1, MATCH_GROUP_END},
    // 1 bytes, 87 entries
    {"\x0D", 0x003F, 0},
    {"\xD0", 0x00B0, 0},
    {"n", 0x6202, 0},
    {"\xC8", 0x6203, 0},
    {"\xCA", 0x620C, 0},
    {"a", 0x6216, 0},
    {"b", 0x6217, 0},
    {"c", 0x6218, 0},
    {"d", 0x6219, 0},
    {"e", 0x621A, 0},
    {"r", 0x6212, 0},
    {"^", 0x00F0, 0},
    {"\x18", 0x6221, 0},
    {"'", 0x00AE, 0},
    {"?", 0x00AF, 0},
    {"\xB9", 0x00AC, 0},
    {"\x83", 0x007F, 0},
    {"\x80", 0x0080, 0},
    {"\x81", 0x0081, 0},
    {"*", 0x0082, 0},
    {"/", 0x0083, 0},
    {"=", 0x006A, 0},
    {"<", 0x006B, 0},
    {">", 0x006C, 0},
    {"\xB2", 0x006D, 0},
    {"\xB3", 0x006E, 0},
    {"\xAD", 0x006F, 0},
    {"+", 0x0070, 0},
    {"-", 0x0071, 0},
    {"A", 0x0041, 0},
    {"B", 0x0042, 0},
    {"C", 0x0043, 0},
    {"D", 0x0044, 0},
    {"E", 0x0045, 0},
    {"F", 0x0046, 0},
    {"G", 0x0047, 0},
    {"H", 0x0048, 0},
    {"I", 0x0049, 0},
    {"J", 0x004A, 0},
    {"K", 0x004B, 0},
    {"L", 0x004C, 0},
    {"M", 0x004D, 0},
    {"N", 0x004E, 0},
    {"O", 0x004F, 0},
    {"P", 0x0050, 0},
    {"Q", 0x0051, 0},
    {"R", 0x0052, 0},
    {"S", 0x0053, 0},
    {"T", 0x0054, 0},
    {"U", 0x0055, 0},
    {"V", 0x0056, 0},
    {"W", 0x0057, 0},
    {"X", 0x0058, 0},
    {"Y", 0x0059, 0},
    {"Z", 0x005A, 0},
    {"\xBE", 0x005B, 0},
    {"0", 0x0030, 0},
    {"1", 0x0031, 0},
    {"2", 0x0032, 0},
    {"3", 0x0033, 0},
    {"4", 0x0034, 0},
    {"5", 0x0035, 0},
    {"6", 0x0036, 0},
    {"7", 0x0037, 0},
    {"8", 0x0038, 0},
    {"9", 0x0039, 0},
    {".", 0x003A, 0},
    {"\xE9", 0x003B, 0},
    {" ", 0x0029, 0},
    {"\"", 0x002A, 0},
    {",", 0x002B, 0},
    {"!", 0x002D, 0},
    {"\xE7", 0x000A, 0},
    {"\xA1", 0x000B, 0},
    {"\xE3", 0x000C, 0},
    {"\xE4", 0x000D, 0},
    {"\xE8", 0x000E, 0},
    {"\x19", 0x000F, 0},
    {":", 0x003E, 0},
    {"\xEA", 0x0004, 0},
    {"[", 0x0006, 0},
    {"]", 0x0007, 0},
    {"{", 0x0008, 0},
    {"}", 0x0009, 0},
    {"(", 0x0010, 0},
    {")", 0x0011, 0},
    {"\xC3", 0x00BC, MATCH_GROUP_END},
}};

// Ordered by calc_text length, never increasing, then the end entry: the first entry whose
// calc_text begins a text is then the longest, so whole words ("ZU\x18Start") win over the
// characters they are made of.
inline constexpr std::array<EscapeEntry, ESCAPE_TABLE_SIZE + 1> escape_table = {{
    // 8 bytes, 2 entries
    {"ZUnStart", "ZU\x18Start"},
    {"ZVnStart", "ZV\x18Start"},
    // 7 bytes, 3 entries
    {"ZnStart", "Z\x18Start"},
    {"UnStart", "U\x18Start"},
    {"VnStart", "V\x18Start"},
    // 6 bytes, 2 entries
    {"Z-@step", "Z\xBEstep"},
    {"nStart", "\x18Start"},
    // 5 bytes, 9 entries
    {">Frac", "\xDC" "Frac"},
    {"sinh^-1", "sinh\xE3"},
    {"cosh^-1", "cosh\xE3"},
    {"tanh^-1", "tanh\xE3"},
    {"Z-@max", "Z\xBEmax"},
    {"Z-@min", "Z\xBEmin"},
    {"ZnMax", "Z\x18Max"},
    {"ZnMin", "Z\x18Min"},
    {"@step", "\xBEstep"},
    // 4 bytes, 16 entries
    {">DMS", "\xDC" "DMS"},
    {"nMax", "\x18Max"},
    {"nMin", "\x18Min"},
    {"sin^-1", "sin\xE3"},
    {"cos^-1", "cos\xE3"},
    {"tan^-1", "tan\xE3"},
    {"Un-1", "U\x18-\xEC"},
    {"Vn-1", "V\x18-\xEC"},
    {"Delta-Tbl", "\xC6Tbl"},
    {"@max", "\xBEmax"},
    {"@min", "\xBEmin"},
    {">Dec", "\xDC" "Dec"},
    {"R>P@", "R\xDCP\xBE"},
    {"R>Pr", "R\xDCPr"},
    {"P>Rx", "P\xDCRx"},
    {"P>Ry", "P\xDCRy"},
    // 3 bytes, 15 entries
    {"Sigma-x^2", "\xB7x\xE4"},
    {"Sigma-y^2", "\xB7y\xE4"},
    {"Sigma-xy", "\xB7xy"},
    {"X1t", "X\xEC\x17"},
    {"X2t", "X\xED\x17"},
    {"X3t", "X\xEE\x17"},
    {"X4t", "X\xEF\x17"},
    {"X5t", "X\xF0\x17"},
    {"X6t", "X\xF1\x17"},
    {"Y1t", "Y\xEC\x17"},
    {"Y2t", "Y\xED\x17"},
    {"Y3t", "Y\xEE\x17"},
    {"Y4t", "Y\xEF\x17"},
    {"Y5t", "Y\xF0\x17"},
    {"Y6t", "Y\xF1\x17"},
    // 2 bytes, 41 entries
    {"Un", "U\x18"},
    {"Vn", "V\x18"},
    {"XrootY", "\xCC\xC3"},
    {"CubeRt", "\x16\xC3"},
    {"Q1", "Q\xEC"},
    {"Q3", "Q\xEE"},
    {"L1", "L\xEC"},
    {"L2", "L\xED"},
    {"L3", "L\xEE"},
    {"L4", "L\xEF"},
    {"L5", "L\xF0"},
    {"L6", "L\xF1"},
    {"Y1", "Y\xEC"},
    {"Y2", "Y\xED"},
    {"Y3", "Y\xEE"},
    {"Y4", "Y\xEF"},
    {"Y5", "Y\xF0"},
    {"Y6", "Y\xF1"},
    {"Y7", "Y\xF2"},
    {"Y8", "Y\xF3"},
    {"Y9", "Y\xF4"},
    {"Y0", "Y\xF5"},
    {"r1", "r\xEC"},
    {"r2", "r\xED"},
    {"r3", "r\xEE"},
    {"r4", "r\xEF"},
    {"r5", "r\xF0"},
    {"r6", "r\xF1"},
    {"x1", "x\xEC"},
    {"x2", "x\xED"},
    {"x3", "x\xEE"},
    {"y1", "y\xEC"},
    {"y2", "y\xED"},
    {"y3", "y\xEE"},
    {"10^", "\xEB^"},
    {"Delta-x", "\xC6X"},
    {"Delta-y", "\xC6Y"},
    {"Sigma-x", "\xB7x"},
    {"Sigma-y", "\xB7y"},
    {"sx", "\xC4x"},
    {"sy", "\xC4y"},
    // 1 byte, 21 entries
    {"->", "\xEA"},
    {"pi", "\xB9"},
    {"<>", "\xAD"},
    {">=", "\xB3"},
    {"<=", "\xB2"},
    {"sqrt", "\xC3"},
    {"(-)", "\xD0"},
    {"x-bar", "\xC8"},
    {"y-bar", "\xCA"},
    {"n", "\x18"},
    {"T", "\xE8"},
    {"^2", "\xE4"},
    {"^3", "\x19"},
    {"^-1", "\xE3"},
    {"rad", "\xE7"},
    {"deg", "\xA1"},
    {"E", "\xE9"},
    {"@", "\xBE"},
    {"box icon", "\x83"},
    {"crs icon", "\x80"},
    {"dot icon", "\x81"},
    {"", ""},  // end entry
}};

// clang-format on

}  // namespace motravex
