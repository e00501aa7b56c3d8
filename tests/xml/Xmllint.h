#pragma once
// xmllint (libxml2, Debian package libxml2-utils) as a reader independent of ours: what an XML
// reader that follows the standard makes of a text the writer wrote.
#include <cstdio>
#include <cstdlib>
#include <string>

inline bool HaveXmllint()
{
  return std::system("xmllint --version >/dev/null 2>&1") == 0;
}

// The value of the XPath expression string(xpath) over the file; ok is false when xmllint refuses
// the text. The path and the expression must not hold a single quote.
inline std::string XmllintString(const std::string& file, const std::string& xpath, bool& ok)
{
  std::string command = "xmllint --noout --nonet '" + file + "' 2>/dev/null && xmllint --nonet --xpath 'string(" +
                        xpath + ")' '" + file + "' 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ok = false;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  ok = ::pclose(pipe) == 0;
  if (!out.empty() && out.back() == '\n')
    out.pop_back();  // xmllint ends the value with a line break of its own
  return out;
}
