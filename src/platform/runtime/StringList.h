#pragma once
// An ordered list of 8-bit lines with the run-time's name=value rules:
// - a line "name=value" has the name before its first "=", the value after it; a line without
//   "=" has neither (an empty name and an empty value) and is matched only as a whole line;
// - names and whole lines are matched without regard to case (ASCII), the first match wins;
// - duplicates are allowed; nothing is sorted unless Sort is called.
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Persistent.h"

class TStringList : public TPersistent {
public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : FLines(lines) {}

  const TClassInfo& ClassInfo() const override;
  void Assign(const TPersistent& source) override;

  int Count() const { return static_cast<int>(FLines.size()); }
  bool IsEmpty() const { return FLines.empty(); }
  // Line access; an index outside 0..Count-1 raises EListError "List index out of bounds (%d)".
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  void Put(int index, const std::string& line);

  int Add(const std::string& line);
  void Insert(int index, const std::string& line);  // index may equal Count
  void Delete(int index);
  void Clear() { FLines.clear(); }
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void AddStrings(const TStringList& other);
  void Sort();  // by whole line, without regard to case

  int IndexOf(const std::string& line) const;      // -1 when absent
  int IndexOfName(const std::string& name) const;  // -1 when absent

  // The part before the first "="; empty when there is none.
  std::string Names(int index) const;
  // The part after the first "=" (empty when there is none).
  std::string ValueFromIndex(int index) const;
  // The value of the first line so named; empty when absent.
  std::string Values(const std::string& name) const;
  // Sets the value of the first line so named, adding a line when absent;
  // an empty value removes the line.
  void SetValue(const std::string& name, const std::string& value);

  // All lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of text, split at CR LF, CR or LF; a final line break adds no
  // empty line.
  void SetText(const std::string& text);

  // Lines separated by commas; a line holding a space, comma or double quote (or empty) is
  // written in double quotes with inner quotes doubled.
  std::string CommaText() const;
  // The reverse: items separated by commas or blanks; double-quoted items may hold both.
  void SetCommaText(const std::string& text);

  const std::vector<std::string>& Lines() const { return FLines; }
  bool operator==(const TStringList& other) const { return FLines == other.FLines; }

private:
  void CheckIndex(int index, bool allowEnd = false) const;
  std::vector<std::string> FLines;
};
