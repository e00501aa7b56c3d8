/*
 * Provides word scanning over a set of delimiter characters, trimming, replacing, case-insensitive
 * matching and text-to-value conversion. It also locates the executable, the temporary folder and
 * files on PATH. ExtractWord is built on WordPosition: it finds where word n and word n+1 start,
 * takes the text between them and trims delimiters off it. IsDelim treats the delimiter string as
 * a set, so the order of its characters and any repeats do not matter. The folder helpers share
 * IncludeTrailingDelimiter, which accepts either slash as a delimiter.
 */
#include "xml/Helpers.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/runtime/SysUtils.h"

static bool IsDelim(char c, const TCharSet& delims)
{
  return delims.find(c) != std::string::npos;
}

int WordPosition(const std::string& s, int n, const TCharSet& delims)
{
  int count = 0;
  size_t i = 0;
  // The loop ends as soon as count reaches n. When n is 0 the loop is never entered, and a
  // negative n never matches, so both return 0.
  while (i < s.size() && count != n) {
    while (i < s.size() && IsDelim(s[i], delims))
      ++i;
    if (i < s.size()) {
      ++count;
      // Positions are 1-based. In "  ab cd" with " " as delimiter, word 2 starts at index 5, so
      // the result is 6.
      if (count == n)
        return static_cast<int>(i) + 1;
    }
    while (i < s.size() && !IsDelim(s[i], delims))
      ++i;
  }
  return 0;
}

int WordCount(const std::string& s, const TCharSet& delims)
{
  int count = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(s[i], delims))
      ++i;
    if (i < s.size())
      ++count;
    while (i < s.size() && !IsDelim(s[i], delims))
      ++i;
  }
  return count;
}

std::string ExtractWord(const std::string& s, int n, const TCharSet& delims)
{
  int start = WordPosition(s, n, delims);
  if (start == 0)
    return std::string();
  int next = WordPosition(s, n + 1, delims);
  // With no next word, the rest of s is taken. Otherwise the span still ends in the delimiters
  // before word n+1, which TrimSet removes. For "a, b" with ", ", the starts are 1 and 4, so
  // substr(0,3) gives "a, ", which trims to "a".
  std::string word = next == 0 ? s.substr(static_cast<size_t>(start - 1))
                               : s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(next - start));
  TrimSet(word, delims);
  return word;
}

void TrimSet(std::string& s, const TCharSet& delims)
{
  size_t a = 0;
  while (a < s.size() && IsDelim(s[a], delims))
    ++a;
  size_t b = s.size();
  // The b > a bound stops at the left edge, so a string made only of delimiters ends empty.
  while (b > a && IsDelim(s[b - 1], delims))
    --b;
  s = s.substr(a, b - a);
}

std::string ReplaceAll(const std::string& s, const std::string& oldText, const std::string& newText)
{
  // An empty oldText would match at every position and never advance, so s is returned unchanged.
  if (oldText.empty())
    return s;
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t p = s.find(oldText, i);
    if (p == std::string::npos)
      break;
    out.append(s, i, p - i);
    out += newText;
    // Searching resumes after the inserted text, so newText is never rescanned: replacing "a" by
    // "aa" in "aa" gives "aaaa".
    i = p + oldText.size();
  }
  out.append(s, i, std::string::npos);
  return out;
}

bool SameTextLower(const std::string& a, const std::string& b)
{
  return LowerCase(a) == LowerCase(b);
}

bool InList(const std::string& s, const std::string* values, int high)
{
  // high is the last index, not a count, so a two-entry array is passed with high 1.
  for (int i = 0; i <= high; ++i)
    if (SameTextLower(s, values[i]))
      return true;
  return false;
}

bool StrToBool(const std::string& s)
{
  return s == "1" || LowerCase(s) == "true";
}

TRect StrToRect(const std::string& s, const TRect& defaultValue)
{
  TRect r = defaultValue;
  std::string rest = s;
  // The opening and closing characters need not be a pair: any of "([{" at the front with any of
  // ")]}" at the back is stripped, so "(1,2,3,4]" is stripped too.
  if (rest.size() >= 2 && std::string("([{").find(rest.front()) != std::string::npos &&
      std::string(")]}").find(rest.back()) != std::string::npos)
    rest = rest.substr(1, rest.size() - 2);
  int* fields[4] = {&r.Left, &r.Top, &r.Right, &r.Bottom};
  for (int i = 0; i < 4; ++i) {
    std::string text;
    // The first three fields end at a comma; the fourth takes everything that remains, including
    // any further commas.
    if (i < 3) {
      size_t comma = rest.find(',');
      if (comma == std::string::npos)
        return r;  // the field without its comma and those after it keep their defaults
      text = rest.substr(0, comma);
      rest.erase(0, comma + 1);
    } else {
      text = rest;
    }
    // The whole field: "-2147483648" is eleven characters, and a cut one reads as another number.
    *fields[i] = StrToIntDef(Trim(text), *fields[i]);
  }
  return r;
}

std::string Dequote(const std::string& s, char quote)
{
  if (s.empty() || s[0] != quote)
    return s;
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    // A doubled quote becomes one literal quote, and a single quote ends the text. With quote '"',
    // the input "a""b"x gives a"b. Without a closing quote, everything after the opening one is
    // returned.
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        out += quote;
        ++i;
        continue;
      }
      break;
    }
    out += s[i];
  }
  return out;
}

bool DebugMode()
{
  return ParamCount() >= 1 && LowerCase(ParamStr(1)) == "-debug";
}

std::string IniFileName()
{
  return ChangeFileExt(ParamStr(0), ".Ini");
}

std::string ExeFolder()
{
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string is built from the returned length n. A
  // failure (-1) or an empty result gives an empty folder.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0)
    return std::string();
  return ExtractFilePath(std::string(buf.data(), static_cast<size_t>(n)));
}

std::string TempFolder()
{
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string folder = (dir && *dir) ? dir : "/tmp";
  return IncludeTrailingDelimiter(folder);
}

std::string IncludeTrailingDelimiter(const std::string& s)
{
  if (s.empty() || s.back() == '/' || s.back() == '\\')
    return s;
  return s + "/";
}

std::string ExcludeTrailingDelimiter(const std::string& s)
{
  // The size() > 1 test keeps a lone "/" or "\" unchanged.
  if (s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
    return s.substr(0, s.size() - 1);
  return s;
}

bool FindInPath(const std::string& fileName, std::string& foundPath)
{
  foundPath.clear();
  if (fileName.empty())
    return false;
  // A name with a slash is checked as given and never searched for on PATH.
  if (fileName.find('/') != std::string::npos) {
    if (FileExists(fileName))
      foundPath = fileName;
    return !foundPath.empty();
  }
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t i = 0;
  // The <= bound lets the empty segment after a trailing colon be read. For "/bin:", the second
  // pass has i = 5, finds an empty entry and sets i to 6, which ends the loop. An unset PATH gives
  // one empty pass and the result false.
  while (i <= list.size()) {
    size_t colon = list.find(':', i);
    if (colon == std::string::npos)
      colon = list.size();
    std::string entry = list.substr(i, colon - i);
    i = colon + 1;
    // Empty segments, from "::" or a colon at either edge, are skipped instead of standing for the
    // current folder.
    if (entry.empty())
      continue;
    std::string candidate = IncludeTrailingDelimiter(entry) + fileName;
    if (FileExists(candidate)) {
      foundPath = candidate;
      return true;
    }
  }
  return false;
}
