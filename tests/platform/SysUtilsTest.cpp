/*
 * Checks the runtime's conversion helpers (integer, boolean and float text, dates and times, file
 * paths) and its file system calls against expected values. Every case table is run through a Try
 * function and, where the case succeeds, its value is compared. The file test writes under the
 * build directory and removes the leaf directory it created.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/runtime/SysUtils.h"

namespace {

struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

TEST(SysUtils, IntegerConversion)
{
  // Hex is marked by "$", "0x" or "x" and may wrap, so "$FFFFFFFF" gives -1, while decimal text
  // beyond 2147483647 fails; leading spaces pass, but trailing ones do not.
  const IntCase cases[] = {
      {"0", true, 0},           {"  42", true, 42},         {"-17", true, -17},
      {"+5", true, 5},          {"$1F", true, 31},          {"$ff", true, 255},
      {"0x10", true, 16},       {"x10", true, 16},          {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"$100000000", false, 0},   {"", false, 0},
      {"12a", false, 0},        {"1 ", false, 0},           {"-", false, 0},
      {"$", false, 0},          {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  try {
    StrToInt("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }
  // Unparseable text yields the given default instead of raising.
  EXPECT_EQ(StrToIntDef("zz", -9), -9);
  int32_t partial;
  EXPECT_EQ(ValInt("65x", partial), 3u);  // position of the bad byte, value so far kept
  EXPECT_EQ(partial, 65);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
}

TEST(SysUtils, BooleansAndFloats)
{
  bool b = false;
  EXPECT_TRUE(TryStrToBoolean("TRUE", b) && b);
  EXPECT_TRUE(TryStrToBoolean("0", b) && !b);
  EXPECT_FALSE(TryStrToBoolean("yes", b));
  // Without the second argument true becomes "-1"; with it the word form is produced.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false, true), "False");
  EXPECT_DOUBLE_EQ(StrToFloat(" 1.5e3 "), 1500.0);
  EXPECT_THROW(StrToFloat("nan"), EConvertError);
  // The decimal separator is a dot, so "1,5" is refused.
  EXPECT_THROW(StrToFloat("1,5"), EConvertError);
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(3), "3");
}

TEST(SysUtils, TextHelpers)
{
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(UpperCase("abc\xE9"), "ABC\xE9");  // ASCII letters only
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_LT(CompareText("ab", "ABC"), 0);
  EXPECT_EQ(Format("[%d,%s]", 3, "x"), "[3,x]");
}

struct DateCase {
  int year, month, day;
  double serial;
};

TEST(SysUtils, DatesCountDaysFrom1899_12_30)
{
  // The serial is a day count from 1899-12-30: 1900-01-01 is two days later, and dates before the
  // start are negative.
  const DateCase cases[] = {
      {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
      {1899, 12, 29, -1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDate(c.year, c.month, c.day), c.serial);
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day);
  }
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // The time part is a fraction of a day added to the date serial; decoding 13:05:07.250 packs
  // into 130507250.
  TDateTime t = EncodeDate(2024, 3, 9) + EncodeTime(13, 5, 7, 250);
  int h, n, s, ms;
  DecodeTime(t, h, n, s, ms);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 130507250);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t), "2024-03-09 13:05:07.250");
  EXPECT_EQ(FormatDateTime("mmddyy h:mm", t), "030924 13:05");  // "mm" after hours is minutes
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 9)), 7);                // a Saturday
  // Serial 0.5 maps to date DateDelta and to half of MSecsPerDay.
  TTimeStamp stamp = DateTimeToTimeStamp(0.5);
  EXPECT_EQ(stamp.Date, DateDelta);
  EXPECT_EQ(stamp.Time, MSecsPerDay / 2);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(DateTimeToTimeStamp(t)), t);
  // A serial far outside the date range cannot become a time stamp and raises.
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
}

TEST(SysUtils, Paths)
{
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFileDir("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(ExtractFileDir("/c.txt"), "/");
  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  // The dot in the directory part is ignored, and only the last dot of the name starts the
  // extension.
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("c.tar.gz"), ".gz");
  EXPECT_EQ(ChangeFileExt("/x/show.exe", ".Ini"), "/x/show.Ini");
  // With no extension present, the new one is appended.
  EXPECT_EQ(ChangeFileExt("/x.d/show", ".Ini"), "/x.d/show.Ini");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
  // "." and ".." are resolved and the trailing delimiter is kept; ".." at the root stays at the
  // root.
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c/");
  EXPECT_EQ(ExpandFileName("/.."), "/");
}

TEST(SysUtils, Files)
{
  // TEST_BINARY_DIR comes from the build, so the files land beside the test binary.
  std::string dir = std::string(TEST_BINARY_DIR) + "/sysutils/deep/er";
  ASSERT_TRUE(ForceDirectories(dir));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_FALSE(FileExists(dir));
  std::string file = dir + "/f.txt";
  std::ofstream(file) << "abc";
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(FileSize(file), 3);
  EXPECT_TRUE(RenameFile(file, file + ".2"));
  EXPECT_TRUE(DeleteFile(file + ".2"));
  EXPECT_FALSE(DeleteFile(file + ".2"));
  // Only the leaf "er" is removed; the parent directories created above remain.
  EXPECT_TRUE(RemoveDir(dir));
  EXPECT_FALSE(ForceDirectories(""));
  // Argument 0 is expected to be the path of the test executable.
  EXPECT_NE(ParamStr(0).find("platform_tests"), std::string::npos);
}

}  // namespace
