#pragma once
// A font's character set names the 8-bit code page its text is written in. DEFAULT_CHARSET
// leaves the choice to the user's locale.
#include <cstdint>

using TFontCharset = int32_t;

constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SHIFTJIS_CHARSET = 128;
constexpr TFontCharset HANGEUL_CHARSET = 129;
constexpr TFontCharset GB2312_CHARSET = 134;
constexpr TFontCharset CHINESEBIG5_CHARSET = 136;
constexpr TFontCharset TURKISH_CHARSET = 162;
constexpr TFontCharset GREEK_CHARSET = 161;
constexpr TFontCharset VIETNAMESE_CHARSET = 163;
constexpr TFontCharset HEBREW_CHARSET = 177;
constexpr TFontCharset ARABIC_CHARSET = 178;
constexpr TFontCharset BALTIC_CHARSET = 186;
constexpr TFontCharset RUSSIAN_CHARSET = 204;
constexpr TFontCharset THAI_CHARSET = 222;
constexpr TFontCharset EASTEUROPE_CHARSET = 238;

// The code page of a character set; the user's code page for DEFAULT_CHARSET and for any set
// that names no 8-bit code page of ours.
int CodePageOfCharset(TFontCharset charset);
// The character set of a code page (1250 to 1258, 874, 932, 936, 949, 950); DEFAULT_CHARSET for
// any other.
TFontCharset CharsetOfCodePage(int cp);
