// The user's code page: which locale variables choose it, and conversion that keeps only the
// characters a code page has.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/runtime/Exception.h"
#include "platform/system/FontCharset.h"
#include "platform/system/UserLocale.h"

namespace {

// "cp1253_D2": a case's name from its code page and byte.
template <class TInfo>
std::string CodePageAndByte(const TInfo& info) {
  // Google Test accepts only letters, digits and underscores in a case name, so the code page is
  // written in decimal and the byte as two upper-case hex digits; "cp1253_D2" is nine characters
  // plus the terminator, well within the buffer.
  char name[16];
  std::snprintf(name, sizeof name, "cp%d_%02X", info.param.CodePage, info.param.Byte);
  return name;
}

// A byte that the code page leaves undefined, and the character of the same number.
struct TUndefinedCase {
  int CodePage;
  uint8_t Byte;
  // The character whose code equals the byte, so a conversion that wrongly maps byte N to U+00N
  // shows up as an acceptance.
  char16_t Same;      // U+00xx with the byte's value
  const char* Utf8;   // that character
};

class UndefinedBytes : public ::testing::TestWithParam<TUndefinedCase> {};

// The character must be refused at every layer: the byte check, the single-character and UTF-16
// conversions, the checked UTF-8 conversion, the throwing one for user text and the lossy one.
TEST_P(UndefinedBytes, AreNoCharacterAndTheirNamesakesAreRefused) {
  const TUndefinedCase& c = GetParam();
  EXPECT_FALSE(CodePageCharDefined(c.Byte, c.CodePage));
  uint8_t stored = 0;
  // stored starts at 0, so a wrong acceptance reports the byte the conversion chose.
  EXPECT_FALSE(UnicodeToCodePageChar(c.Same, c.CodePage, stored)) << "stored as byte " << int(stored);
  // The fitting "a" in front shows that one unfit character anywhere makes the whole string unfit.
  EXPECT_FALSE(WideFitsCodePage(std::u16string(u"a") + c.Same, c.CodePage));

  std::string out, bad;
  // bad must hold the refused character alone, not the "x" that converted before it.
  EXPECT_FALSE(TryUtf8ToCodePage(std::string("x") + c.Utf8, c.CodePage, out, bad));
  EXPECT_EQ(bad, c.Utf8);
  EXPECT_THROW(UserTextToCodePage(c.Utf8, c.CodePage, "the caption"), Exception);
  // The lossy conversion puts one '?' in place of each refused character.
  EXPECT_EQ(Utf8ToCodePage(c.Utf8, c.CodePage), "?");

  // The byte itself, found in stored text, reads as nothing.
  EXPECT_EQ(CodePageToUtf8(std::string("a") + char(c.Byte) + "b", c.CodePage), "ab");
}

// Cases are named by CodePageAndByte, so a failure reads as, for example,
// CodePages/UndefinedBytes.AreNoCharacterAndTheirNamesakesAreRefused/cp1255_DF.
INSTANTIATE_TEST_SUITE_P(CodePages, UndefinedBytes,
                         ::testing::Values(TUndefinedCase{1253, 0xD2, u'\u00D2', "\xC3\x92"},   // Ò
                                           TUndefinedCase{1253, 0xFF, u'\u00FF', "\xC3\xBF"},   // ÿ
                                           TUndefinedCase{1255, 0xD9, u'\u00D9', "\xC3\x99"},   // Ù
                                           TUndefinedCase{1255, 0xDF, u'\u00DF', "\xC3\x9F"},   // ß
                                           TUndefinedCase{1255, 0xFB, u'\u00FB', "\xC3\xBB"},   // û
                                           TUndefinedCase{1257, 0xA1, u'\u00A1', "\xC2\xA1"},   // ¡
                                           TUndefinedCase{1257, 0xA5, u'\u00A5', "\xC2\xA5"}),  // ¥
                         CodePageAndByte<::testing::TestParamInfo<TUndefinedCase>>);

// Characters the code pages do have keep their bytes both ways.
struct TDefinedCase {
  int CodePage;
  uint8_t Byte;
  const char* Utf8;
};

class DefinedBytes : public ::testing::TestWithParam<TDefinedCase> {};

// A defined byte must decode to its character and that character must encode back to exactly the
// one byte, not to a longer sequence.
TEST_P(DefinedBytes, RoundTrip) {
  const TDefinedCase& c = GetParam();
  EXPECT_TRUE(CodePageCharDefined(c.Byte, c.CodePage));
  EXPECT_EQ(CodePageToUtf8(std::string(1, char(c.Byte)), c.CodePage), c.Utf8);
  std::string out, bad;
  ASSERT_TRUE(TryUtf8ToCodePage(c.Utf8, c.CodePage, out, bad)) << bad;
  EXPECT_EQ(out, std::string(1, char(c.Byte)));
}

INSTANTIATE_TEST_SUITE_P(CodePages, DefinedBytes,
                         ::testing::Values(TDefinedCase{1253, 0xD3, "\xCE\xA3"},       // Σ
                                           TDefinedCase{1255, 0xE0, "\xD7\x90"},       // א
                                           TDefinedCase{1257, 0xA8, "\xC3\x98"},       // Ø
                                           TDefinedCase{1251, 0xCF, "\xD0\x9F"},       // П
                                           TDefinedCase{1252, 0xD2, "\xC3\x92"},       // Ò
                                           TDefinedCase{1252, 0x80, "\xE2\x82\xAC"}),  // €
                         CodePageAndByte<::testing::TestParamInfo<TDefinedCase>>);

// The locale variables as the environment holds them (nullptr: unset).
struct TLocaleCase {
  const char* Name;
  const char* LcAll;
  const char* LcCtype;
  const char* LcCollate;
  const char* Lang;
  int CodePage;
};

// A null value unsets the variable and an empty string sets it empty, so the cases can tell the
// two apart; each case sets all four variables, so none carries over from the case before.
class LocaleEnvironment : public ::testing::TestWithParam<TLocaleCase> {
protected:
  static void Put(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

// The same choice is checked twice: from the environment, and from the three values passed
// directly to PosixLocaleOf. LC_COLLATE is not passed, so the second path cannot depend on it.
TEST_P(LocaleEnvironment, ChoosesTheCodePage) {
  const TLocaleCase& c = GetParam();
  Put("LC_ALL", c.LcAll);
  Put("LC_CTYPE", c.LcCtype);
  Put("LC_COLLATE", c.LcCollate);
  Put("LANG", c.Lang);
  EXPECT_EQ(CodePageOf(UserCharsetLocaleName()), c.CodePage) << UserCharsetLocaleName();
  EXPECT_EQ(CodePageOf(IcuLocaleOfPosix(PosixLocaleOf(c.LcAll, c.LcCtype, c.Lang))), c.CodePage);
}

// The cases fix the order LC_ALL, then LC_CTYPE, then LANG, with empty values passed over. The
// @latin and @cyrillic modifiers choose the script, while @euro and another codeset change
// nothing. C, POSIX and no value at all give 1252.
INSTANTIATE_TEST_SUITE_P(
    Variables, LocaleEnvironment,
    ::testing::Values(
        TLocaleCase{"English", nullptr, nullptr, nullptr, "en_US.UTF-8", 1252},
        TLocaleCase{"CtypeBeforeLang", nullptr, "ru_RU.UTF-8", nullptr, "en_US.UTF-8", 1251},
        TLocaleCase{"EmptyAllSkipped", "", "ru_RU.UTF-8", "", "en_US.UTF-8", 1251},
        TLocaleCase{"AllFirst", "el_GR.UTF-8", "ru_RU.UTF-8", nullptr, "en_US.UTF-8", 1253},
        TLocaleCase{"EmptyCtypeSkipped", nullptr, "", nullptr, "he_IL.UTF-8", 1255},
        TLocaleCase{"CollateDoesNotChoose", nullptr, nullptr, "ru_RU.UTF-8", "en_US.UTF-8", 1252},
        TLocaleCase{"EnglishCtypeOverPolish", nullptr, "en_US.UTF-8", nullptr, "pl_PL.UTF-8", 1252},
        TLocaleCase{"SerbianLatin", nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin", 1250},
        TLocaleCase{"SerbianLatinNoCodeset", nullptr, nullptr, nullptr, "sr_RS@latin", 1250},
        TLocaleCase{"SerbianCyrillic", nullptr, nullptr, nullptr, "sr_RS.UTF-8", 1251},
        TLocaleCase{"UzbekCyrillic", nullptr, nullptr, nullptr, "uz_UZ.UTF-8@cyrillic", 1251},
        TLocaleCase{"TurkishOtherCodeset", nullptr, nullptr, nullptr, "tr_TR.ISO-8859-9", 1254},
        TLocaleCase{"EuroModifier", nullptr, nullptr, nullptr, "de_DE@euro", 1252},
        TLocaleCase{"CUtf8", nullptr, nullptr, nullptr, "C.UTF-8", 1252},
        TLocaleCase{"Posix", nullptr, nullptr, nullptr, "POSIX", 1252},
        TLocaleCase{"Unset", nullptr, nullptr, nullptr, nullptr, 1252},
        TLocaleCase{"Japanese", nullptr, nullptr, nullptr, "ja_JP.UTF-8", 932},
        TLocaleCase{"SimplifiedChinese", nullptr, nullptr, nullptr, "zh_CN.UTF-8", 936},
        TLocaleCase{"SingaporeChinese", nullptr, nullptr, nullptr, "zh_SG.UTF-8", 936},
        TLocaleCase{"TaiwanChinese", nullptr, nullptr, nullptr, "zh_TW.UTF-8", 950},
        TLocaleCase{"HongKongChinese", nullptr, nullptr, nullptr, "zh_HK.UTF-8", 950},
        TLocaleCase{"Korean", nullptr, nullptr, nullptr, "ko_KR.UTF-8", 949}),
    [](const auto& info) { return std::string(info.param.Name); });

// Ordering and characters follow different variables: UserLocaleName follows LC_COLLATE
// ("tr_TR.UTF-8" gives "tr_TR"), while the charset follows LC_CTYPE. IcuLocaleOfPosix turns the
// @latin modifier into a script part.
TEST(LocaleEnvironment, OrderingFollowsItsOwnVariable) {
  setenv("LC_COLLATE", "tr_TR.UTF-8", 1);
  setenv("LC_CTYPE", "ru_RU.UTF-8", 1);
  unsetenv("LC_ALL");
  EXPECT_EQ(UserLocaleName(), "tr_TR");
  EXPECT_EQ(UserCharsetLocaleName(), "ru_RU");
  EXPECT_EQ(IcuLocaleOfPosix("sr_RS.UTF-8@latin"), "sr_Latn_RS");
}

// Each listed code page must have a charset of its own that maps back to the same page; 437 has
// none, so it gets DEFAULT_CHARSET.
TEST(FontCharset, NamesItsCodePage) {
  for (int cp : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 932, 936, 949, 950}) {
    const TFontCharset charset = CharsetOfCodePage(cp);
    EXPECT_NE(charset, DEFAULT_CHARSET) << cp;
    EXPECT_EQ(CodePageOfCharset(charset), cp);
  }
  EXPECT_EQ(CharsetOfCodePage(1251), RUSSIAN_CHARSET);
  EXPECT_EQ(CharsetOfCodePage(932), SHIFTJIS_CHARSET);
  EXPECT_EQ(CharsetOfCodePage(437), DEFAULT_CHARSET);
  // A show that does not say, or names a set we have no code page for, reads in the user's.
  EXPECT_EQ(CodePageOfCharset(DEFAULT_CHARSET), UserCodePage());
  // Any charset number without a code page falls back to the user's code page, the same as
  // DEFAULT_CHARSET.
  EXPECT_EQ(CodePageOfCharset(77), UserCodePage());
}

// Text in a double-byte code page: its characters, as the code page writes them.
struct TDoubleByteCase {
  int CodePage;
  const char* Utf8;
  const char* Bytes;
};

TEST(DoubleByteCodePage, ConvertsACharacterAtATime) {
  // In the first case the trail bytes equal ASCII backslash and underscore, so splitting the text
  // byte by byte would break the characters. Half-width katakana (0xB1) takes one byte where kanji
  // take two.
  const TDoubleByteCase cases[] = {
      {932, "表ソダ", "\x95\x5C\x83\x5C\x83\x5F"},  // trail bytes '\\' and '_'
      {932, "aｱ日", "a\xB1\x93\xFA"},                // half-width katakana: one byte
      {936, "中文", "\xD6\xD0\xCE\xC4"},
      {949, "한국 ok", "\xC7\xD1\xB1\xB9 ok"},
      {950, "表冬", "\xAA\xED\xA5\x56"},
  };
  // Each case is converted UTF-8 to bytes and back, through the lossy path, and through UTF-16 and
  // back, and every route must give the same bytes.
  for (const TDoubleByteCase& c : cases) {
    SCOPED_TRACE(c.Utf8);
    EXPECT_TRUE(IsDoubleByteCodePage(c.CodePage));
    std::string stored, bad;
    ASSERT_TRUE(TryUtf8ToCodePage(c.Utf8, c.CodePage, stored, bad)) << bad;
    EXPECT_EQ(stored, c.Bytes);
    EXPECT_EQ(CodePageToUtf8(stored, c.CodePage), c.Utf8);
    EXPECT_EQ(Utf8ToCodePage(c.Utf8, c.CodePage), c.Bytes);
    const std::u16string wide = CodePageToWide(stored, c.CodePage);
    EXPECT_TRUE(WideFitsCodePage(wide, c.CodePage));
    std::string back;
    EXPECT_TRUE(WideToCodePage(wide, c.CodePage, back));
    EXPECT_EQ(back, c.Bytes);
  }
  EXPECT_FALSE(IsDoubleByteCodePage(1252));
  EXPECT_FALSE(IsDoubleByteCodePage(1251));
  // 0x95 starts a two-byte character in 932; 0x5C and 0xB1 are characters of one byte.
  EXPECT_TRUE(IsLeadByte(0x95, 932));
  EXPECT_FALSE(IsLeadByte(0x5C, 932));
  EXPECT_FALSE(IsLeadByte(0xB1, 932));
  // A character of two bytes has no single byte; half of one at the end is no character.
  uint8_t c = 0;
  EXPECT_FALSE(UnicodeToCodePageChar(u'表', 932, c));
  // A lead byte with nothing after it is dropped when converting to UTF-8.
  EXPECT_EQ(CodePageToUtf8("a\x95", 932), "a");
  // With the third argument true, the stray byte is kept as the character of the same number.
  EXPECT_EQ(CodePageToWide("a\x95", 932, true), std::u16string(u"a\u0095"));
  // Another language's character is refused by name, and becomes '?' where it must go.
  std::string stored, bad;
  // bad names only the first refused character, though three Korean characters follow it.
  EXPECT_FALSE(TryUtf8ToCodePage("日本語と한국어", 932, stored, bad));
  EXPECT_EQ(bad, "한");
  // Japanese characters keep their two bytes, and the Korean one becomes a single '?'.
  EXPECT_EQ(Utf8ToCodePage("日한", 932), "\x93\xFA?");
  // The throwing conversion depends only on the code page: kanji fail in 1252 but give their
  // double-byte form in 932.
  EXPECT_THROW(UserTextToCodePage("漢字", 1252, "the caption"), Exception);
  EXPECT_EQ(UserTextToCodePage("漢字", 932, "the caption"), "\x8A\xBF\x8E\x9A");
}

}  // namespace
