#pragma once
// Small string and file helpers of the XML package: words, replacing, delimiters, the search
// for a file on the path and text-to-value conversions.
//
// A word is a maximal run of characters not in the delimiter set; runs of delimiters count as
// one separator, and delimiters at the start or the end make no empty word.
#include <cstdint>
#include <string>

#include "platform/graphics/Graphics.h"  // TRect, TPoint (header types only)

using TCharSet = std::string;  // the delimiter characters

int WordPosition(const std::string& s, int n, const TCharSet& delims);  // from 1; 0 when absent
int WordCount(const std::string& s, const TCharSet& delims);
std::string ExtractWord(const std::string& s, int n, const TCharSet& delims);  // empty when absent
void TrimSet(std::string& s, const TCharSet& delims);
std::string ReplaceAll(const std::string& s, const std::string& oldText, const std::string& newText);
bool SameTextLower(const std::string& a, const std::string& b);
bool InList(const std::string& s, const std::string* values, int high);


// True for "1" or "true" in any case; False for anything else.
bool StrToBool(const std::string& s);
// "[l,t,r,b]" (brackets "()", "[]" or "{}" optional); missing or bad fields keep defaultValue's.
TRect StrToRect(const std::string& s, const TRect& defaultValue);
// When s begins with quote: the quoted text with doubled quotes collapsed (what follows the
// closing quote is dropped); otherwise s.
std::string Dequote(const std::string& s, char quote);

// True when the first command-line argument is "-Debug" (any case).
bool DebugMode();
// The executable's file name with its extension replaced by ".Ini".
std::string IniFileName();
// The folder of the running executable (from /proc/self/exe), with its trailing "/".
std::string ExeFolder();
// $TMPDIR, else /tmp, with a trailing "/".
std::string TempFolder();
// s unchanged when empty or ending in "/" or "\"; otherwise s + "/".
std::string IncludeTrailingDelimiter(const std::string& s);
// Drops one trailing "/" or "\", except from the root "/".
std::string ExcludeTrailingDelimiter(const std::string& s);
// A name holding "/" is tried as it is; a bare name is looked for in each folder of $PATH (split
// at ":", empty entries skipped: the current folder is searched only when PATH names it).
// foundPath := the first existing regular file, else empty; true when found.
bool FindInPath(const std::string& fileName, std::string& foundPath);
