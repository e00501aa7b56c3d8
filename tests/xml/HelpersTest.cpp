/*
 * Tests for the string, conversion, path and command-line helpers. Most tests call a helper with
 * fixed input and compare the result. The PATH test changes the process's PATH and working folder,
 * and puts both back before it returns normally.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/runtime/SysUtils.h"
#include "xml/Helpers.h"

namespace {

TEST(Helpers, Words)
{
  // Runs of delimiters act as one separator, and delimiters at either end make no empty word. So
  // "\a\\b\" holds two words, and asking for a third gives an empty string.
  EXPECT_EQ(WordCount("\\a\\\\b\\", "\\"), 2);
  EXPECT_EQ(ExtractWord("\\a\\\\b\\", 2, "\\"), "b");
  EXPECT_EQ(ExtractWord("\\a\\\\b\\", 3, "\\"), "");
  // Only the delimiter characters split, so the space after the comma stays in the second word.
  EXPECT_EQ(ExtractWord("x, y", 2, ","), " y");
  // Word positions are 1-based: in "  ab cd" the second word starts at character 6. A word that
  // does not exist gives 0.
  EXPECT_EQ(WordPosition("  ab cd", 2, " "), 6);
  EXPECT_EQ(WordPosition("ab", 2, " "), 0);
  EXPECT_EQ(WordCount("", ","), 0);
  std::string s = ",;a;b,,";
  // Only the ends are stripped of any character in the set; the inner ';' stays.
  TrimSet(s, ",;");
  EXPECT_EQ(s, "a;b");
}

TEST(Helpers, ReplaceAndCompare)
{
  // Matches are replaced left to right without overlap: "aaa" matches "aa" once at the start,
  // leaving "ba". An empty pattern changes nothing.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_TRUE(SameTextLower("ABC", "abc"));
  const std::string values[] = {"1", "True"};
  // The third argument is the last index searched, and matching ignores case. With 1 the search
  // reaches "True" at index 1; with 0 only "1" is compared.
  EXPECT_TRUE(InList("TRUE", values, 1));
  EXPECT_FALSE(InList("True", values, 0));
}

TEST(Helpers, Conversions)
{
  // Only "1" and "true" in any case read as true; other words and an empty string read as false.
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_TRUE(StrToBool("1"));
  EXPECT_FALSE(StrToBool("yes"));
  EXPECT_FALSE(StrToBool(""));
  const TRect d{10, 20, 30, 40};
  // Square brackets or braces around the numbers are accepted, and so are spaces around each
  // number.
  EXPECT_EQ(StrToRect("[1,2,3,4]", d), (TRect{1, 2, 3, 4}));
  EXPECT_EQ(StrToRect("{1, 2 , 3,4}", d), (TRect{1, 2, 3, 4}));
  // A single number leaves the whole default, and a field that does not parse takes the same field
  // of the default.
  EXPECT_EQ(StrToRect("5", d), d);
  EXPECT_EQ(StrToRect("1,x,3,4", d), (TRect{1, 20, 3, 4}));
  EXPECT_EQ(StrToRect("1,2", d), (TRect{1, 20, 30, 40}));
  EXPECT_EQ(StrToRect("1,2,3,99999999999999", d), (TRect{1, 2, 3, 40}));  // cut to 10 characters, too big
  // Dequote reads up to the closing quote and turns a doubled quote into one quote. Text after the
  // close is dropped, unquoted text comes back as it is, and an unclosed quote keeps the rest.
  EXPECT_EQ(Dequote("\"a\"\"b\"", '"'), "a\"b");
  EXPECT_EQ(Dequote("\"a\" tail", '"'), "a");
  EXPECT_EQ(Dequote("abc", '"'), "abc");
  EXPECT_EQ(Dequote("\"open", '"'), "open");
}

TEST(Helpers, Delimiters)
{
  // An empty path gets no delimiter, and a trailing '/' or '\' already counts as the delimiter.
  EXPECT_EQ(IncludeTrailingDelimiter(""), "");
  EXPECT_EQ(IncludeTrailingDelimiter("a/b"), "a/b/");
  EXPECT_EQ(IncludeTrailingDelimiter("a\\"), "a\\");
  // A lone "/" is kept rather than being reduced to an empty string.
  EXPECT_EQ(ExcludeTrailingDelimiter("/"), "/");
  EXPECT_EQ(ExcludeTrailingDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingDelimiter("a\\"), "a");
  EXPECT_EQ(ExeFolder().back(), '/');
  EXPECT_NE(ExeFolder().find("tests/xml"), std::string::npos);
  EXPECT_EQ(TempFolder().back(), '/');
}

TEST(Helpers, StartUpValuesFromTheCommandLine)
{
  EXPECT_EQ(ExtractFileName(IniFileName()), "xml_tests.Ini");
  std::string program = "show", flag = "-DEBUG";
  char* argv[] = {program.data(), flag.data()};
  // DebugMode follows the arguments last given to SetCommandLine. With a count of 2 the flag is
  // seen; with 1 only the program name is.
  SetCommandLine(2, argv);
  EXPECT_TRUE(DebugMode());
  SetCommandLine(1, argv);
  EXPECT_FALSE(DebugMode());
}

TEST(Helpers, FindInPathFollowsThePathOnly)
{
  std::string dir = std::string(TEST_BINARY_DIR) + "/path-dir";
  std::string cwd = std::string(TEST_BINARY_DIR) + "/path-cwd";
  mkdir(dir.c_str(), 0755);
  mkdir(cwd.c_str(), 0755);
  std::ofstream(dir + "/tool.bin") << "x";
  std::ofstream(cwd + "/tool.bin") << "x";
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // PATH holds two empty entries, a missing folder and then dir. The bare name can therefore be
  // found only in dir, even though the same file sits in the working folder.
  setenv("PATH", ("::/nonexistent:" + dir).c_str(), 1);
  std::string found;
  // The current folder is not searched for a bare name (empty entries are skipped).
  EXPECT_TRUE(FindInPath("tool.bin", found));
  EXPECT_EQ(found, dir + "/tool.bin");
  // A name with a folder part is checked as given, relative to the working folder, and is returned
  // unchanged.
  EXPECT_TRUE(FindInPath("./tool.bin", found));
  EXPECT_EQ(found, "./tool.bin");
  // A failed search clears the output string.
  EXPECT_FALSE(FindInPath("missing.bin", found));
  EXPECT_EQ(found, "");
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(chdir(oldCwd), 0);
}

}  // namespace
