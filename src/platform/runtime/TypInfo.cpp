#include "platform/runtime/TypInfo.h"

#include "platform/runtime/SysUtils.h"

// ---- TPersistent ----

const TClassInfo& TPersistent::ClassInfo() const
{
  static const TClassInfo info("TPersistent", nullptr);
  return info;
}

std::string TPersistent::ClassName() const
{
  return ClassInfo().ClassName();
}

void TPersistent::AssignTo(TPersistent& dest) const
{
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

void TPersistent::Assign(const TPersistent& source)
{
  source.AssignTo(*this);
}

// ---- TEnumInfo ----

TEnumInfo::TEnumInfo(std::string typeName, std::string_view names) : FTypeName(std::move(typeName))
{
  size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && (names[i] == ',' || static_cast<unsigned char>(names[i]) <= ' '))
      ++i;
    size_t start = i;
    while (i < names.size() && names[i] != ',' && static_cast<unsigned char>(names[i]) > ' ')
      ++i;
    if (i > start)
      FNames.emplace_back(names.substr(start, i - start));
  }
  Index();
}

TEnumInfo::TEnumInfo(std::string typeName, std::initializer_list<const char*> names)
    : FTypeName(std::move(typeName)), FNames(names.begin(), names.end())
{
  Index();
}

void TEnumInfo::Index()
{
  for (size_t i = 0; i < FNames.size(); ++i)
    FByUpperName.emplace(UpperCase(FNames[i]), static_cast<int>(i));  // the first of equal names wins
}

std::string TEnumInfo::Name(int64_t value) const
{
  if (value < 0 || value >= Count())
    return IntToStr(value);
  return FNames[static_cast<size_t>(value)];
}

int TEnumInfo::ValueOf(const std::string& name) const
{
  auto it = FByUpperName.find(UpperCase(name));
  return it == FByUpperName.end() ? -1 : it->second;
}

const TEnumInfo& BooleanInfo()
{
  static const TEnumInfo info("Boolean", {"False", "True"});
  return info;
}

// ---- TPropInfo ----

static EPropertyConvertError InvalidElement(const std::string& name)
{
  return EPropertyConvertError("Invalid property element: " + name);
}

int64_t TPropInfo::GetOrdValue(const TPersistent& object) const
{
  if (!FGetOrd)
    throw EPropertyConvertError("Property " + FName + " is not ordinal");
  return FGetOrd(object);
}

void TPropInfo::SetOrdValue(TPersistent& object, int64_t value) const
{
  if (!FSetOrd)
    throw EPropertyConvertError("Property " + FName + " is not ordinal");
  FSetOrd(object, value);
}

std::string TPropInfo::GetStrValue(const TPersistent& object) const
{
  if (!FGetStr)
    throw EPropertyConvertError("Property " + FName + " is not a string");
  return FGetStr(object);
}

void TPropInfo::SetStrValue(TPersistent& object, const std::string& value) const
{
  if (!FSetStr)
    throw EPropertyConvertError("Property " + FName + " is not a string");
  FSetStr(object, value);
}

TPersistent* TPropInfo::GetObject(const TPersistent& object) const
{
  return FGetObj ? FGetObj(object) : nullptr;
}

std::string TPropInfo::GetAsText(const TPersistent& object) const
{
  switch (FKind) {
  case TTypeKind::tkBoolean:
  case TTypeKind::tkEnumeration:
    return FEnum->Name(GetOrdValue(object));
  case TTypeKind::tkInteger:
    return IntToStr(GetOrdValue(object));
  case TTypeKind::tkSet: {
    uint64_t bits = static_cast<uint64_t>(GetOrdValue(object));
    std::string out;
    for (int i = 0; i < 64 && i < FEnum->Count(); ++i)
      if (bits & (uint64_t(1) << i)) {
        if (!out.empty())
          out += ',';
        out += FEnum->Name(i);
      }
    return out;
  }
  case TTypeKind::tkString:
    return GetStrValue(object);
  case TTypeKind::tkClass:
    break;
  }
  throw EPropertyConvertError("Property " + FName + " has no text form");
}

void TPropInfo::SetAsText(TPersistent& object, const std::string& text) const
{
  switch (FKind) {
  case TTypeKind::tkBoolean:
  case TTypeKind::tkEnumeration: {
    int value = FEnum->ValueOf(text);
    if (value < 0)
      throw InvalidElement(text);
    SetOrdValue(object, value);
    return;
  }
  case TTypeKind::tkInteger: {
    int32_t value;
    if (!TryStrToInt(Trim(text), value))
      throw EPropertyConvertError("'" + text + "' is not a valid integer value");
    SetOrdValue(object, value);
    return;
  }
  case TTypeKind::tkSet: {
    // Members by name, separated by commas, optionally in brackets: "[a,b]" or "a, b".
    std::string body = Trim(text);
    if (!body.empty() && body.front() == '[')
      body.erase(0, 1);
    if (!body.empty() && body.back() == ']')
      body.pop_back();
    uint64_t bits = 0;
    size_t i = 0;
    while (i <= body.size()) {
      size_t comma = body.find(',', i);
      if (comma == std::string::npos)
        comma = body.size();
      std::string member = Trim(body.substr(i, comma - i));
      if (!member.empty()) {
        int value = FEnum->ValueOf(member);
        if (value < 0 || value >= 64)
          throw InvalidElement(member);
        bits |= uint64_t(1) << value;
      }
      i = comma + 1;
    }
    SetOrdValue(object, static_cast<int64_t>(bits));
    return;
  }
  case TTypeKind::tkString:
    SetStrValue(object, text);
    return;
  case TTypeKind::tkClass:
    break;
  }
  throw EPropertyConvertError("Property " + FName + " cannot be set from text");
}

// ---- TClassInfo ----

TClassInfo::TClassInfo(std::string className, const TClassInfo* parent)
    : FClassName(std::move(className)), FParent(parent)
{
  if (parent)
    FProps = parent->FProps;
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const
{
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &other)
      return true;
  return false;
}

const TPropInfo* TClassInfo::FindProp(const std::string& name) const
{
  for (const auto& p : FProps)
    if (SameText(p->Name(), name))
      return p.get();
  return nullptr;
}

TPropInfo TClassInfo::Make(const std::string& name, TTypeKind kind, const TEnumInfo* info)
{
  TPropInfo p;
  p.FName = name;
  p.FKind = kind;
  p.FEnum = info;
  return p;
}

TClassInfo& TClassInfo::Add(TPropInfo prop)
{
  // A redeclared property keeps its ancestor's place and takes the new accessors.
  for (auto& p : FProps)
    if (SameText(p->Name(), prop.Name())) {
      p = std::make_shared<const TPropInfo>(std::move(prop));
      return *this;
    }
  FProps.push_back(std::make_shared<const TPropInfo>(std::move(prop)));
  return *this;
}
