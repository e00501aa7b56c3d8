#include "storage/base/Collation.h"

#include "platform/system/UserLocale.h"

#include <gtest/gtest.h>

#include <string>

namespace {
int Sign(int v)
{
  return (v > 0) - (v < 0);
}

class CollationTest : public ::testing::Test {
protected:
  void SetUp() override { InitCollationForLocale("en_US"); }
  void TearDown() override { InitCollationForLocale("en_US"); }
};
}  // namespace

TEST_F(CollationTest, EnglishTableIsUsableAndOrdersByLocale)
{
  EXPECT_TRUE(CollationIsUsable);
  EXPECT_LT(CollatedStrComp("apple", "Banana"), 0);  // the locale's order, not byte order
  EXPECT_LT(CollatedStrComp("a", "ab"), 0);
  EXPECT_NE(CollatedStrComp("abc", "ABC"), 0);
  EXPECT_EQ(CollatedStrIComp("abc", "ABC"), 0);
  EXPECT_LT(CollatedStrIComp("abc", "ABD"), 0);
  EXPECT_EQ(CollatedStrIComp("\xe9t\xe9", "\xc9T\xc9"), 0);  // accented letters fold too (code page 1252)
  EXPECT_LT(CollatedStrIComp("ab", "ABC"), 0);
  EXPECT_GT(CollatedStrIComp("ABC", "ab"), 0);
}

TEST_F(CollationTest, EmptyTextsAndBoundedLengths)
{
  EXPECT_EQ(CollatedStrComp("", ""), 0);
  EXPECT_EQ(CollatedStrIComp("", ""), 0);
  EXPECT_EQ(CollatedStrLComp("", "", 5), 0);
  EXPECT_EQ(CollatedStrLIComp("", "", 5), 0);
  EXPECT_EQ(CollatedStrLComp("abc", "xyz", 0), 0);
  EXPECT_EQ(CollatedStrLIComp("abc", "xyz", 0), 0);
  EXPECT_EQ(CollatedStrLComp("", "a", 3), -1);
  EXPECT_EQ(CollatedStrLComp("a", "", 3), 1);
  EXPECT_EQ(CollatedStrLComp("abcd", "abce", 3), 0);
  EXPECT_LT(CollatedStrLComp("abcd", "abce", 4), 0);
  EXPECT_LT(CollatedStrLComp("ab", "abc", 10), 0);  // the terminator takes part past the shorter text
  EXPECT_EQ(CollatedStrLIComp("ABcd", "abCE", 3), 0);
}

TEST_F(CollationTest, LikeMatchCases)
{
  struct TCase {
    const char* Value;
    const char* Pattern;
    bool IgnoreCase;
    bool Expected;
  };
  const TCase cases[] = {
      {"", "%", false, true},    {"", "_", false, false},   {"", "", false, true},
      {"a", "a%", false, true},  {"a", "a%%", false, false}, {"abc", "a_c", false, true},
      {"ABC", "abc", false, false}, {"ABC", "abc", true, true}, {"abc", "%", false, true},
      {"abc", "%c", false, true}, {"abc", "%b", false, false}, {"abc", "a%c", false, true},
      {"ac", "a%c", false, true},   {"ab", "ab%c", false, false},  // the empty tail is never tried
      {"abc", "ab", false, false}, {"ab", "abc", false, false}, {"abcabc", "%b%b%", false, true},
      {"xyz", "_%", false, true},  {"x", "_%", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLikeMatch(c.Value, c.Pattern, c.IgnoreCase), c.Expected) << c.Value << " LIKE " << c.Pattern;
}

TEST_F(CollationTest, LikeMatchOfManyPercentSignsFinishes)
{
  // A backtracking walk would take exponential time here; the match must answer promptly.
  std::string value(3000, 'a');
  EXPECT_FALSE(IsLikeMatch(value.c_str(), "%a%a%a%a%a%a%a%a%a%a%b", false));
  EXPECT_TRUE(IsLikeMatch((value + "b").c_str(), "%a%a%a%a%a%a%a%a%a%a%b", false));
}

TEST_F(CollationTest, WideLikeMatchAndComparison)
{
  EXPECT_TRUE(IsLikeMatchW(u"Hello", u"h%O", true));
  EXPECT_FALSE(IsLikeMatchW(u"Hello", u"h%O", false));
  EXPECT_TRUE(IsLikeMatchW(u"\u0416\u0416", u"_\u0416", false));
  EXPECT_TRUE(IsLikeMatchW(u"", u"%", false));
  EXPECT_FALSE(IsLikeMatchW(u"", u"_", false));
  std::u16string value(2000, u'a');
  EXPECT_FALSE(IsLikeMatchW(value.c_str(), u"%a%a%a%a%a%a%b", false));
  EXPECT_EQ(CompareWideStr(u"abc", u"ABC", true), 0);
  EXPECT_NE(CompareWideStr(u"abc", u"ABC", false), 0);
  EXPECT_LT(CompareWideStr(u"apple", u"Banana", false), 0);
}

TEST_F(CollationTest, TurkishUsesItsConstantTables)
{
  InitCollationForLocale("tr_TR");
  ASSERT_TRUE(CollationIsUsable);
  EXPECT_EQ(CollationWeightTable[0x00], 0);
  EXPECT_EQ(CollationWeightTable[0x20], 1);
  EXPECT_EQ(CollationWeightTable[0x9E], 255);
  EXPECT_EQ(CollationWeightTable[0x61], 65);
  // Dotted i folds with the dotted capital, dotless i with plain I.
  EXPECT_EQ(CollatedStrIComp("i", "\xdd"), 0);
  EXPECT_NE(CollatedStrIComp("i", "I"), 0);
  EXPECT_EQ(CollatedStrIComp("\xfd", "I"), 0);
  // A space does not end a case-insensitive comparison.
  EXPECT_NE(CollatedStrIComp("ab", "ab cd"), 0);
  EXPECT_NE(CollatedStrLIComp("ab", "ab cd", 10), 0);
}

TEST_F(CollationTest, TiedWeightsFallBackToTheLocale)
{
  // Without refining ties the locale holds control characters equal, so weights cannot be used.
  InitCollationForLocale("en_US", false);
  EXPECT_FALSE(CollationIsUsable);
  EXPECT_EQ(CollatedStrComp("a\x01", "a"), 0);
  EXPECT_LT(CollatedStrComp("apple", "Banana"), 0);
  EXPECT_EQ(CollatedStrIComp("ABC", "abc"), 0);
  EXPECT_NE(CollatedStrComp("ABC", "abc"), 0);
  EXPECT_EQ(CollatedStrLComp("abcd", "abce", 3), 0);
  EXPECT_EQ(CollatedStrLIComp("ABcd", "abCE", 3), 0);
  EXPECT_EQ(Sign(CollatedStrLComp("abcd", "abce", 4)), -1);
  EXPECT_TRUE(IsLikeMatch("ABC", "a_c", true));
}

TEST(UserLocale, CodePagesOfLanguages)
{
  EXPECT_EQ(CodePageOf("en_US"), 1252);
  EXPECT_EQ(CodePageOf("ru_RU"), 1251);
  EXPECT_EQ(CodePageOf("tr_TR"), 1254);
  EXPECT_EQ(CodePageOf("xx"), 1252);
  EXPECT_EQ(LocaleIdOf("tr_TR"), 0x041Fu);
  EXPECT_EQ(CodePageToUtf8("caf\xe9", 1252), "caf\xc3\xa9");
  EXPECT_EQ(Utf8ToCodePage("caf\xc3\xa9", 1252), "caf\xe9");
  // Every byte keeps an identity, undefined ones included.
  EXPECT_EQ(CodePageCharToUnicode(0x81, 1252), u'\u0081');
}

// The collation locale orders; the bytes read in the code page the text is kept in, which may
// be another locale's (LC_CTYPE=ru_RU.UTF-8 under LANG=en_US.UTF-8).
TEST_F(CollationTest, BytesReadInTheCodePageOfTheText)
{
  InitCollationForLocale("en_US", true, 1251);
  EXPECT_GT(CollatedStrComp("\xA8", "\xC5"), 0);   // Ё after Е
  EXPECT_LT(CollatedStrComp("\xA8", "\xC6"), 0);   // and before Ж
  EXPECT_EQ(CollatedStrIComp("\xA8", "\xB8"), 0);  // Ё and ё fold
  InitCollationForLocale("en_US");
  EXPECT_LT(CollatedStrComp("\xA8", "\xC5"), 0);  // in 1252: a diaeresis, before any letter
}

// A double-byte code page: a character is a lead and a trail byte, and the trail byte may have
// the value of a letter, '\\' or '_'. The comparisons and LIKE go by characters.
TEST_F(CollationTest, DoubleByteTextComparesByCharacters)
{
  InitCollationForLocale("ja_JP", true, 932);
  EXPECT_FALSE(CollationIsUsable);
  // ア (0x83 0x41) and ヂ (0x83 0x61): their trail bytes are 'A' and 'a', the characters differ.
  EXPECT_NE(CollatedStrIComp("\x83\x41", "\x83\x61"), 0);
  EXPECT_NE(CollatedStrComp("\x83\x41", "\x83\x61"), 0);
  EXPECT_EQ(CollatedStrIComp("ab\x83\x41", "AB\x83\x41"), 0);
  EXPECT_LT(CollatedStrComp("\x82\xA0", "\x82\xA2"), 0);  // あ before い
  // '_' is one character, of one byte or two; a trail byte '_' (ダ: 0x83 0x5F) is no wildcard.
  EXPECT_TRUE(IsLikeMatch("\x95\x5C", "_", false));        // 表
  EXPECT_FALSE(IsLikeMatch("\x95\x5C", "__", false));
  EXPECT_TRUE(IsLikeMatch("a\x95\x5C" "b", "a_b", false));
  EXPECT_FALSE(IsLikeMatch("\x83\x41", "\x83\x5F", false));  // ア is not ダ
  EXPECT_TRUE(IsLikeMatch("\x83\x5F", "\x83\x5F", false));
  EXPECT_TRUE(IsLikeMatch("\x93\xFA\x96\x7B", "%\x96\x7B", false));  // 日本 LIKE %本
  EXPECT_TRUE(IsLikeMatch("\x83\x41X", "\x83\x41%", true));
}
