/*
 * Implements the property tables that drive loading and saving objects as text. TEnumInfo holds an
 * enumeration's names and a case-blind index of them. TPropInfo reads and writes one property
 * through stored accessors, converting values to and from text according to its kind. TClassInfo
 * starts with a copy of its parent's entries, then each Add either overrides an entry of the same
 * name in place or appends a new one, so inherited properties come first. A property whose kind
 * lacks the accessor a call needs raises EPropertyConvertError.
 */
#include "platform/runtime/TypInfo.h"

#include "platform/runtime/SysUtils.h"

// ---- TPersistent ----

const TClassInfo& TPersistent::ClassInfo() const
{
  // Built once, on the first call. It has no parent, so the parent chain that InheritsFrom walks
  // ends at this table.
  static const TClassInfo info("TPersistent", nullptr);
  return info;
}

std::string TPersistent::ClassName() const
{
  return ClassInfo().ClassName();
}

void TPersistent::AssignTo(TPersistent& dest) const
{
  // Assign (below) hands the work to the source's AssignTo. An assignment therefore succeeds only
  // when the source class overrides AssignTo for that destination; otherwise it ends here with a
  // message naming both classes.
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

void TPersistent::Assign(const TPersistent& source)
{
  source.AssignTo(*this);
}

// ---- TEnumInfo ----

TEnumInfo::TEnumInfo(std::string typeName, std::string_view names) : FTypeName(std::move(typeName))
{
  // Any run of commas and bytes at or below a space separates names, and empty pieces are skipped:
  // "a, b,,\nc" gives a, b, c with ordinals 0, 1, 2.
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
  // Must follow the filling of FNames, because the index stores positions in it.
  Index();
}

TEnumInfo::TEnumInfo(std::string typeName, std::initializer_list<const char*> names)
    : FTypeName(std::move(typeName)), FNames(names.begin(), names.end())
{
  Index();
}

void TEnumInfo::Index()
{
  // Keys are upper-cased here and in ValueOf, which makes the lookup case-blind.
  for (size_t i = 0; i < FNames.size(); ++i)
    FByUpperName.emplace(UpperCase(FNames[i]), static_cast<int>(i));  // the first of equal names wins
}

std::string TEnumInfo::Name(int64_t value) const
{
  // An ordinal outside the table does not raise: with two names, Name(5) gives "5".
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
  // Bool properties share this table, so "true" and "FALSE" both parse through ValueOf.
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
  // Only Ordinal and OrdinalAccessors set FGetOrd, so string and class properties land in this
  // throw.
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
  // A class property returns its object or nullptr. It never raises, unlike the ordinal and string
  // accessors above.
  return FGetObj ? FGetObj(object) : nullptr;
}

std::string TPropInfo::GetAsText(const TPersistent& object) const
{
  switch (FKind) {
  case TTypeKind::tkBoolean:
  case TTypeKind::tkEnumeration:
    return FEnum->Name(GetOrdValue(object));
  case TTypeKind::tkInteger:
    if (!FSigned)  // the bits of a 64-bit unsigned value above the signed range come back negative
      return std::to_string(static_cast<uint64_t>(GetOrdValue(object)));
    return IntToStr(GetOrdValue(object));
  case TTypeKind::tkSet: {
    uint64_t bits = static_cast<uint64_t>(GetOrdValue(object));
    std::string out;
    // Only bits for ordinals the table names are printed, and at most 64 of them. With names a, b,
    // c, the mask 0b101 gives "a,c".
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

int64_t TPropInfo::IntegerFromText(const std::string& text) const
{
  const std::string s = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    negative = s[i++] == '-';
  bool hex = false;
  // A sign may come before the hex prefix, so "-$10" reads as negative sixteen.
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  uint64_t magnitude = 0;
  bool tooLarge = false;  // past 64 bits: a number still, but one that fits no property
  const size_t first = i;
  for (; i < s.size(); ++i) {
    const int value = DigitValue(s[i], hex);
    if (value < 0)
      break;
    const uint64_t digit = static_cast<uint64_t>(value);
    const uint64_t base = hex ? 16 : 10;
    // magnitude*base+digit stays within UINT64_MAX exactly when magnitude <=
    // (UINT64_MAX-digit)/base, so the check runs before the multiply. After the limit is passed,
    // digits are still consumed so the text can be judged a number and then refused as out of
    // range.
    if (magnitude > (UINT64_MAX - digit) / base)
      tooLarge = true;
    else
      magnitude = magnitude * base + digit;
  }
  // No digits at all, or anything left after them, is a format error rather than a range error:
  // "", "$", "12a".
  if (i == first || i < s.size())
    throw EPropertyConvertError("'" + text + "' is not a valid integer value");

  // For FBits = 32: allBits = 0xFFFFFFFF. When signed, maxPositive = 0x7FFFFFFF and maxNegative =
  // 0x80000000; when unsigned, maxPositive = 0xFFFFFFFF and maxNegative = 0.
  const uint64_t allBits = FBits >= 64 ? UINT64_MAX : (uint64_t(1) << FBits) - 1;
  const uint64_t maxPositive = FSigned ? allBits >> 1 : allBits;
  const uint64_t maxNegative = FSigned ? maxPositive + 1 : 0;
  // Non-negative hex is taken as a raw bit pattern of the type's width. For signed 32 bits,
  // "$FFFFFFFF" gives 0xFFFFFFFF - 0xFFFFFFFF - 1 = -1.
  if (!tooLarge && hex && !negative && magnitude <= allBits) {
    // Hexadecimal fills the type's bits: the top one is the sign of a signed type.
    if (FSigned && FBits < 64 && magnitude > maxPositive)
      return static_cast<int64_t>(magnitude) - static_cast<int64_t>(allBits) - 1;
    return static_cast<int64_t>(magnitude);
  }
  // For signed 32 bits, "-2147483648" passes because its magnitude equals maxNegative. For an
  // unsigned type, "-1" fails because maxNegative is 0, while "-0" passes.
  if (tooLarge || (negative ? magnitude > maxNegative : magnitude > maxPositive))
    throw EPropertyRangeError("'" + text + "' is out of the range of property " + FName);
  // The negation is done in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN without
  // overflowing int64.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

void TPropInfo::SetAsText(TPersistent& object, const std::string& text) const
{
  switch (FKind) {
  case TTypeKind::tkBoolean:
  case TTypeKind::tkEnumeration: {
    // The name is matched case-blind; an unknown name is reported by itself in the message.
    int value = FEnum->ValueOf(text);
    if (value < 0)
      throw InvalidElement(text);
    SetOrdValue(object, value);
    return;
  }
  case TTypeKind::tkInteger:
    // The range is checked here, before the setter's narrowing cast to the field type.
    SetOrdValue(object, IntegerFromText(text));
    return;
  case TTypeKind::tkSet: {
    // Members by name, separated by commas, optionally in brackets: "[a,b]" or "a, b".
    std::string body = Trim(text);
    // Only one leading "[" and one trailing "]" are removed.
    if (!body.empty() && body.front() == '[')
      body.erase(0, 1);
    if (!body.empty() && body.back() == ']')
      body.pop_back();
    uint64_t bits = 0;
    size_t i = 0;
    // The "<=" bound lets the piece after the last comma be read: i reaches size+1 only after it.
    // An empty body yields one empty piece, which is skipped, giving the empty set.
    while (i <= body.size()) {
      size_t comma = body.find(',', i);
      if (comma == std::string::npos)
        comma = body.size();
      std::string member = Trim(body.substr(i, comma - i));
      if (!member.empty()) {
        int value = FEnum->ValueOf(member);
        // An ordinal of 64 or more has no bit in the mask, so it is refused like an unknown name.
        if (value < 0 || value >= 64)
          throw InvalidElement(member);
        bits |= uint64_t(1) << value;
      }
      i = comma + 1;
    }
    // A repeated member sets the same bit again, so "a,a" equals "a".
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
  // The parent's shared entries are copied as they stand at this moment. Overrides made later in
  // this table replace slots in the copy only, leaving the parent's table unchanged.
  if (parent)
    FProps = parent->FProps;
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const
{
  // The walk starts at this table itself, so a class inherits from its own table.
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &other)
      return true;
  return false;
}

const TPropInfo* TClassInfo::FindProp(const std::string& name) const
{
  // A linear, case-blind search in declaration order. Since Add keeps names distinct, at most one
  // entry can match.
  for (const auto& p : FProps)
    if (SameText(p->Name(), name))
      return p.get();
  return nullptr;
}

TPropInfo TClassInfo::Make(const std::string& name, TTypeKind kind, const TEnumInfo* info)
{
  // FBits and FSigned keep their defaults (32, signed) unless Ordinal overwrites them.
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
      // Swaps in a new shared entry at the same index. The ancestor's entry, still held by the
      // ancestor's table, is not modified.
      p = std::make_shared<const TPropInfo>(std::move(prop));
      return *this;
    }
  FProps.push_back(std::make_shared<const TPropInfo>(std::move(prop)));
  return *this;
}
