/*
 * Implements a list of text lines with name=value access and two text forms. Text writes one
 * CRLF-terminated row per line, and CommaText writes comma-separated items, quoted where needed.
 * Lines are found with SameText and sorted with CompareText. Every indexed access goes through
 * CheckIndex, which raises EListError naming the bad index.
 */
#include "platform/runtime/StringList.h"

#include <algorithm>

#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "platform/runtime/TypInfo.h"

const TClassInfo& TStringList::ClassInfo() const
{
  // The table is built once, named TStringList and chained to the base class's table.
  static const TClassInfo info("TStringList", &TPersistent().ClassInfo());
  return info;
}

void TStringList::Assign(const TPersistent& source)
{
  // Assigning a list to itself is skipped; any other kind of source goes to the base class.
  if (auto* list = dynamic_cast<const TStringList*>(&source)) {
    if (list != this)
      FLines = list->FLines;
    return;
  }
  TPersistent::Assign(source);
}

void TStringList::CheckIndex(int index, bool allowEnd) const
{
  // allowEnd admits index == Count, the one extra slot an insert may use; any other index outside
  // 0..Count-1 raises.
  if (index < 0 || index > Count() || (index == Count() && !allowEnd))
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Strings(int index) const
{
  CheckIndex(index);
  return FLines[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& line)
{
  CheckIndex(index);
  FLines[static_cast<size_t>(index)] = line;
}

int TStringList::Add(const std::string& line)
{
  FLines.push_back(line);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line)
{
  CheckIndex(index, true);
  FLines.insert(FLines.begin() + index, line);
}

void TStringList::Delete(int index)
{
  CheckIndex(index);
  FLines.erase(FLines.begin() + index);
}

void TStringList::Exchange(int index1, int index2)
{
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FLines[static_cast<size_t>(index1)], FLines[static_cast<size_t>(index2)]);
}

void TStringList::Move(int curIndex, int newIndex)
{
  if (curIndex == newIndex)
    return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  // The line is removed and then inserted at newIndex, so Move(0, 2) on a, b, c gives b, c, a.
  std::string line = std::move(FLines[static_cast<size_t>(curIndex)]);
  FLines.erase(FLines.begin() + curIndex);
  FLines.insert(FLines.begin() + newIndex, std::move(line));
}

void TStringList::AddStrings(const TStringList& other)
{
  std::vector<std::string> copy = other.FLines;  // other may be this list
  FLines.insert(FLines.end(), copy.begin(), copy.end());
}

void TStringList::Sort()
{
  // The sort is stable, so lines that CompareText ranks equal keep their order.
  std::stable_sort(FLines.begin(), FLines.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

int TStringList::IndexOf(const std::string& line) const
{
  for (int i = 0; i < Count(); ++i)
    if (SameText(FLines[static_cast<size_t>(i)], line))
      return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& name) const
{
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = FLines[static_cast<size_t>(i)];
    size_t eq = line.find('=');
    // A line without "=" has no name part to match.
    if (eq != std::string::npos && SameText(line.substr(0, eq), name))
      return i;
  }
  return -1;
}

std::string TStringList::Names(int index) const
{
  const std::string& line = Strings(index);
  // Only the first '=' splits the line: for k=a=b the name is k and the value is a=b.
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const
{
  const std::string& line = Strings(index);
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string TStringList::Values(const std::string& name) const
{
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value)
{
  int i = IndexOfName(name);
  // An empty value removes the name's line; otherwise the first line with that name is rewritten,
  // or a new line is appended.
  if (value.empty()) {
    if (i >= 0)
      Delete(i);
  } else if (i < 0) {
    Add(name + "=" + value);
  } else {
    FLines[static_cast<size_t>(i)] = name + "=" + value;
  }
}

std::string TStringList::Text() const
{
  std::string out;
  for (const std::string& line : FLines) {
    out += line;
    // Every line, the last one too, ends with CRLF, so an empty list gives empty text.
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text)
{
  FLines.clear();
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = start;
    // Lines end at CR, LF or CRLF, and a break at the very end adds no empty line.
    while (end < n && text[end] != '\r' && text[end] != '\n')
      ++end;
    FLines.push_back(text.substr(start, end - start));
    if (end < n && text[end] == '\r')
      ++end;
    if (end < n && text[end] == '\n')
      ++end;
    start = end;
  }
}

std::string TStringList::CommaText() const
{
  std::string out;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (i > 0)
      out += ',';
    const std::string& line = FLines[i];
    // An empty line is quoted, as is any line holding a blank or control character, a comma or a
    // quote; inner quotes are doubled, and a,b becomes "a,b".
    bool quote = line.empty();
    for (unsigned char c : line)
      if (c <= ' ' || c == ',' || c == '"')
        quote = true;
    if (!quote) {
      out += line;
      continue;
    }
    out += '"';
    for (char c : line) {
      if (c == '"')
        out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetCommaText(const std::string& text)
{
  FLines.clear();
  size_t i = 0;
  const size_t n = text.size();
  // Characters up to and including space separate items and are dropped around them.
  auto skipBlanks = [&] {
    while (i < n && static_cast<unsigned char>(text[i]) <= ' ')
      ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    // Inside quotes, commas and blanks are kept and a doubled quote gives one quote; an unclosed
    // quote takes the rest of the text.
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      // An unquoted item stops at a blank as well as at a comma, so a b reads as two items.
      while (i < n && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',')
        item += text[i++];
    }
    // An item is stored even when empty, so ,a gives an empty item and then a.
    FLines.push_back(item);
    skipBlanks();
    if (i < n && text[i] == ',') {
      ++i;
      skipBlanks();
      if (i == n)
        FLines.emplace_back();  // a trailing comma ends with an empty item
    }
  }
}
