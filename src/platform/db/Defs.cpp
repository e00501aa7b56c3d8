/*
 * Shared helpers for database definitions: printable field type names, raising EDatabaseError with
 * an optional component prefix, ASCII case-insensitive name comparison and splitting of semicolon
 * lists. On top of these sit the Add/Find methods of the field and index definition lists and the
 * matching of an index to a field list. Each Find and GetIndexForFields raises instead of
 * returning null.
 */
#include <strings.h>

#include "platform/db/DbError.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/FieldType.h"
#include "platform/db/IndexDefs.h"
#include "platform/db/Names.h"
#include "platform/runtime/Component.h"

const char* FieldTypeName(TFieldType t)
{
  static const char* const names[] = {
      "Unknown", "String",   "SmallInt", "Integer",  "Word",       "Boolean", "Float",
      "Currency", "BCD",     "Date",     "Time",     "DateTime",   "Bytes",   "VarBytes",
      "AutoInc",  "Blob",    "Memo",     "Graphic",  "FmtMemo",    "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor", "FixedChar", "WideString", "LargeInt"};
  // Any type past ftLastKnown reads as "Unknown".
  return t <= ftLastKnown ? names[t] : "Unknown";
}

void DatabaseError(const std::string& message, const TComponent* component)
{
  // The prefix appears only when the component has a non-empty name.
  if (component && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + message);
  throw EDatabaseError(message);
}

bool SameName(const std::string& a, const std::string& b)
{
  // Sizes are compared first, so strncasecmp never reads past the shorter string.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> SplitNameList(const std::string& names)
{
  std::vector<std::string> out;
  size_t start = 0;
  // The <= runs one last pass for the text after the final ';'. For "a; b ;" this yields "a", "b",
  // and an empty tail that is skipped.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos)
      end = names.size();
    std::string item = names.substr(start, end - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    // Segments made only of blanks are dropped.
    if (b != std::string::npos)
      out.push_back(item.substr(b, e - b + 1));
    start = end + 1;
  }
  return out;
}

// ---- TFieldDefs

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required)
{
  TFieldDef& def = Append();
  def.Name = name;
  def.DataType = dataType;
  def.Size = size;
  def.Required = required;
  // FieldNo is the 1-based position: the first definition gets 1.
  def.FieldNo = Count();
  return def;
}




TFieldDef& TFieldDefs::Find(const std::string& name) const
{
  int i = IndexOf(name);
  if (i < 0)
    DatabaseError("Field '" + name + "' not found");
  return Items(i);
}

// ---- TIndexDefs

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options)
{
  TIndexDef& def = Append();
  def.Name = name;
  def.Fields = fields;
  def.Options = options;
  return def;
}




TIndexDef& TIndexDefs::Find(const std::string& name) const
{
  int i = IndexOf(name);
  if (i < 0)
    DatabaseError("Index '" + name + "' not found");
  return Items(i);
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields, bool caseInsensitive) const
{
  // Matching works on prefixes: an index on "Name;City" serves "name" but not "City".
  std::vector<std::string> wanted = SplitNameList(fields);
  if (wanted.empty())
    return nullptr;
  for (const auto& d : FItems) {
    // A case-insensitive request accepts only indexes with ixCaseInsensitive; otherwise any index
    // qualifies.
    if (caseInsensitive && !d->Options.Contains(ixCaseInsensitive))
      continue;
    std::vector<std::string> have = SplitNameList(d->Fields);
    if (have.size() < wanted.size())
      continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i)
      match = SameName(have[i], wanted[i]);
    // The first match in list order wins.
    if (match)
      return d.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const
{
  TIndexDef* d = FindIndexForFields(fields, caseInsensitive);
  if (!d)
    DatabaseError("No index for fields '" + fields + "'");
  return *d;
}
