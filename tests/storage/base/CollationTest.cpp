#include "storage/base/Collation.h"

#include "platform/system/UserLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

namespace {
struct TLocaleCase {
  const char* Locale;
  int CodePage;
};
const TLocaleCase kOrderLocales[] = {{"ja_JP", 932}, {"zh_CN", 936}, {"zh_TW", 950}, {"ko_KR", 949},
                                     {"en_US", 1252}, {"sv_SE", 1252}, {"tr_TR", 1254}};

// Short texts of ASCII letters in both cases, control bytes, wildcards and (in a double-byte code
// page) two-byte characters whose trail bytes are letters, '\\' or '_', and a lead byte alone.
std::vector<std::string> OrderTexts(int codePage)
{
  std::vector<std::string> atoms = {"J", "j", "o", "O", "A", "a", "B", "\x01", "\x7F", " ", "%", "_", "\xE4"};
  if (IsDoubleByteCodePage(codePage)) {
    atoms = {"J", "j", "o", "O", "A", "a", "B", "\x01", "\x7F", " ", "%"};
    for (const char* u : {"\u30a2", "\u30c0", "\u8868", "\uff21", "\uff41", "\u4e2d", "\ud55c"}) {
      const std::string c = Utf8ToCodePage(u, codePage);
      if (c != "?")
        atoms.push_back(c);
    }
    atoms.push_back("\x83\x61");  // a trail byte 'a'
  }
  std::vector<std::string> texts = {"", "Jo", "john", "JOHN", "jo", "J"};
  for (const std::string& a : atoms) {
    texts.push_back(a);
    for (const std::string& b : atoms) {
      texts.push_back(a + b);
      texts.push_back(a + b + atoms[(a.size() * 7 + b.size() * 3 + static_cast<uint8_t>(b[0])) % atoms.size()]);
    }
  }
  if (IsDoubleByteCodePage(codePage))
    texts.push_back("J\x83");  // a lead byte at the end
  return texts;
}

int SignOf(int v)
{
  return (v > 0) - (v < 0);
}

// Whether a character of text ends at byte n (a lead byte takes the next byte from 0x40 up).
bool IsCharBoundary(const std::string& text, size_t n, int codePage)
{
  size_t i = 0;
  while (i < n) {
    const bool pair = IsLeadByte(static_cast<uint8_t>(text[i]), codePage) && i + 1 < text.size() &&
                      static_cast<uint8_t>(text[i + 1]) >= 0x40;
    i += pair ? 2 : 1;
  }
  return i == n;
}
}  // namespace

// In every code page each comparison is an order of the texts in which a text comes before every
// text that continues it and cutting both sides to one length never reverses two texts, so that
// the records that begin with a partial key lie side by side in an index; a case-sensitive
// comparison holds two texts equal only when their bytes are equal.
TEST_F(CollationTest, EveryComparisonAgreesWithItsOwnCuts)
{
  for (const TLocaleCase& lc : kOrderLocales) {
    InitCollationForLocale(lc.Locale, true, lc.CodePage);
    const TCollation& c = CurrentCollation();
    const std::vector<std::string> texts = OrderTexts(lc.CodePage);
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        const int whole = SignOf(c.Comp(a.c_str(), b.c_str()));
        const int folded = SignOf(c.IComp(a.c_str(), b.c_str()));
        ASSERT_EQ(whole, -SignOf(c.Comp(b.c_str(), a.c_str()))) << lc.Locale;
        ASSERT_EQ(folded, -SignOf(c.IComp(b.c_str(), a.c_str()))) << lc.Locale;
        ASSERT_EQ(whole == 0, a == b) << lc.Locale;
        if (whole == 0) {
          ASSERT_EQ(folded, 0);
        }
        const size_t longest = std::max(a.size(), b.size());
        for (size_t n = 1; n <= longest + 1; ++n) {
          const int cut = SignOf(c.LComp(a.c_str(), b.c_str(), static_cast<int>(n)));
          const int foldedCut = SignOf(c.LIComp(a.c_str(), b.c_str(), static_cast<int>(n)));
          ASSERT_TRUE(cut == 0 || cut == whole) << lc.Locale << " cut " << n;
          ASSERT_TRUE(foldedCut == 0 || foldedCut == folded) << lc.Locale << " cut " << n;
        }
        if (!b.empty() && a.size() >= b.size() && a.compare(0, b.size(), b) == 0 &&
            IsCharBoundary(a, b.size(), lc.CodePage)) {
          // b begins a: a partial key b takes a, and b sorts first.
          ASSERT_EQ(c.LComp(a.c_str(), b.c_str(), static_cast<int>(b.size())), 0) << lc.Locale;
          ASSERT_EQ(c.LIComp(a.c_str(), b.c_str(), static_cast<int>(b.size())), 0) << lc.Locale;
          if (a != b) {
            ASSERT_LT(c.Comp(b.c_str(), a.c_str()), 0) << lc.Locale;
          }
        }
      }
    }
  }
}

// Under a double-byte locale "Jo" and "john" sort as they do cut to two bytes,
// so that a partial key "Jo" finds "Jo" in the index order and "jo" does not.
TEST_F(CollationTest, APartialKeyFindsItsRunUnderADoubleByteLocale)
{
  for (const TLocaleCase& lc : kOrderLocales) {
    InitCollationForLocale(lc.Locale, true, lc.CodePage);
    const std::vector<std::string> all = {"Jo", "john", "O'Brien", "ANNA%", "x_y", "J", "jo", "JOHN"};
    for (const char* key : {"Jo", "J", "jo", "JO", "A", "x"}) {
      for (const bool ignoreCase : {false, true}) {
        const int length = static_cast<int>(std::strlen(key));
        auto cut = [&](const std::string& n) {
          return ignoreCase ? CollatedStrLIComp(n.c_str(), key, length) : CollatedStrLComp(n.c_str(), key, length);
        };
        // In the order an index of that case rule keeps.
        std::vector<std::string> names = all;
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
          return (ignoreCase ? CollatedStrIComp(a.c_str(), b.c_str()) : CollatedStrComp(a.c_str(), b.c_str())) < 0;
        });
        // Below the run, the run, above the run.
        int phase = 0;
        for (const std::string& n : names) {
          const int s = SignOf(cut(n));
          const int p = s + 1;
          ASSERT_GE(p, phase) << lc.Locale << " key " << key << " at " << n;
          phase = p;
        }
      }
    }
  }
}

// Control bytes, and bytes the code page reads as control characters, count: under every locale
// "AB", "A\x01B" and "A\x7FB" are three keys, and only a change of case is none without case.
TEST_F(CollationTest, ControlBytesTellTextsApart)
{
  for (const TLocaleCase& lc : kOrderLocales) {
    InitCollationForLocale(lc.Locale, true, lc.CodePage);
    const char* texts[] = {"AB", "A\x01" "B", "A\x7F" "B", "A\x80" "B", "ab"};
    for (const char* a : texts)
      for (const char* b : texts) {
        EXPECT_EQ(CollatedStrComp(a, b) == 0, std::strcmp(a, b) == 0) << lc.Locale;
        const bool caseOnly = (std::strcmp(a, "AB") == 0 || std::strcmp(a, "ab") == 0) &&
                              (std::strcmp(b, "AB") == 0 || std::strcmp(b, "ab") == 0);
        EXPECT_EQ(CollatedStrIComp(a, b) == 0, caseOnly || std::strcmp(a, b) == 0) << lc.Locale << " " << a << " " << b;
      }
  }
}

// A table's recorded collation gives the same object as the locale and code page it names.
TEST_F(CollationTest, RecordedNamesGiveTheirCollation)
{
  const TCollation& ja = CollationFor("ja_JP", 932);
  EXPECT_EQ(ja.Name(), "ja_JP/932");
  EXPECT_EQ(CollationNamed("ja_JP/932"), &ja);
  for (const char* bad : {"", "ja_JP", "/932", "ja_JP/", "ja_JP/x", "ja JP/932", "ja_JP/0", "ja_JP/99999999", "ja_JP/1200", "ja_JP/65001"})
    EXPECT_EQ(CollationNamed(bad), nullptr) << bad;
  // The user's collation in effect is not moved by asking for another.
  InitCollationForLocale("en_US");
  CollationFor("sv_SE", 1252);
  EXPECT_EQ(CurrentCollation().Name(), "en_US/1252");
}
