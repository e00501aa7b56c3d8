/*
 * Maps font charsets to Windows code pages and back through one fixed table. A charset the table
 * lacks falls back to the user's code page, and a code page it lacks falls back to
 * DEFAULT_CHARSET.
 */
#include "platform/system/FontCharset.h"

#include <array>
#include <utility>

#include "platform/system/UserLocale.h"

namespace {
// Both lookups scan this table in order, so each direction stops at the first pair that matches.
constexpr std::array<std::pair<TFontCharset, int>, 14> Pages{{{ANSI_CHARSET, 1252},
                                                              {EASTEUROPE_CHARSET, 1250},
                                                              {RUSSIAN_CHARSET, 1251},
                                                              {GREEK_CHARSET, 1253},
                                                              {TURKISH_CHARSET, 1254},
                                                              {HEBREW_CHARSET, 1255},
                                                              {ARABIC_CHARSET, 1256},
                                                              {BALTIC_CHARSET, 1257},
                                                              {VIETNAMESE_CHARSET, 1258},
                                                              {THAI_CHARSET, 874},
                                                              {SHIFTJIS_CHARSET, 932},
                                                              {GB2312_CHARSET, 936},
                                                              {HANGEUL_CHARSET, 949},
                                                              {CHINESEBIG5_CHARSET, 950}}};
}  // namespace

int CodePageOfCharset(TFontCharset charset)
{
  for (const auto& [set, cp] : Pages)
    if (set == charset) return cp;
  // DEFAULT_CHARSET, for example, is not in the table and therefore takes the user's code page.
  return UserCodePage();
}

TFontCharset CharsetOfCodePage(int cp)
{
  for (const auto& [set, page] : Pages)
    if (page == cp) return set;
  // A listed pair round-trips: RUSSIAN_CHARSET gives 1251, and 1251 gives RUSSIAN_CHARSET back.
  return DEFAULT_CHARSET;
}
