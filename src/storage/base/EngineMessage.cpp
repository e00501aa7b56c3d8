/*
 * Recognizes the engine's messages by regular expressions and rewrites them for users: damage
 * reports name the file and, when the words tell, the damaged part and page; other engine words
 * become a plain failure.
 */
#include "storage/base/EngineMessage.h"

#include <regex>

namespace {
bool Contains(const std::string& text, const char* part)
{
  return text.find(part) != std::string::npos;
}
}  // namespace

bool HasEngineWords(const std::string& text)
{
  static const std::regex engineClass(R"(\bT[A-Z][A-Za-z]+\.)");
  return std::regex_search(text, engineClass);
}

bool IsDamageReport(const std::string& message)
{
  // Only text after the first "TClass.Method - " match is searched for damage words, so "LoadPFS"
  // in a method name does not count, but "can not load page" after it does.
  static const std::regex engineWords(R"(\bT[A-Za-z0-9_]+\.[A-Za-z0-9_]+ - )");
  static const std::regex damage(R"(\b(read|reading|load|corrupt|corrupted|crc|checksum)\b)", std::regex::icase);
  std::smatch m;
  if (message == "Stream read error") return true;
  if (!std::regex_search(message, m, engineWords)) return false;
  // What the engine says after its method's name.
  return std::regex_search(m.suffix().first, message.end(), damage);
}

std::string DamagedPart(const std::string& message)
{
  std::string part;
  // Tested in this order, so a message naming both a header and a page map reports the header;
  // every match is case-sensitive.
  if (Contains(message, "LoadHeader") || Contains(message, "header"))
    part = "its header";
  else if (Contains(message, "TFreeSpaceManager"))
    part = "its free-space map";
  else if (Contains(message, "TDIRManager"))
    part = "its directory";
  else if (Contains(message, "PageMap"))
    part = "a page map";
  else if (Contains(message, "BLOB"))
    part = "a stored value";
  else if (Contains(message, "TRecordsPage"))
    part = "a page of records";
  static const std::regex pageNo(R"(pageNo = (-?[0-9]+))");
  std::smatch m;
  // The page is added only when a part was found: TFreeSpaceManager with "pageNo = 1" gives "its
  // free-space map (page 1)".
  if (!part.empty() && std::regex_search(message, m, pageNo)) part += " (page " + m[1].str() + ")";
  return part;
}

std::string UserFailureText(const std::string& message, const std::string& file, bool verbose, const std::string& what)
{
  if (!IsDamageReport(message)) {
    if (!HasEngineWords(message)) return message;
    // Words about the engine's own workings: what failed is all the user can be told, and where
    // its words are.
    return file + ": failed" + (verbose ? " [" + message + "]" : "; --verbose gives the engine's own words");
  }
  const std::string part = what.empty() ? DamagedPart(message) : what;
  std::string text = file + " is damaged" + (part.empty() ? std::string() : ": " + part + " cannot be read");
  if (verbose) text += " [" + message + "]";
  return text;
}
