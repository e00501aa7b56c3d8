#pragma once
// Published properties: C++ has no reflection, so each class that publishes properties declares
// an ordered table of them once (ancestors' properties first, each name once) with their kind
// and accessors. The property savers walk these tables to load and save objects as text.
//
//   class TMyOptions : public TPropertySaver {
//   public:
//     PUBLISHED_CLASS(TMyOptions)
//     bool FUse = false;
//     TMyEnum FMode = meFirst;
//   };
//   const TClassInfo& TMyOptions::StaticClassInfo()
//   {
//     static const TClassInfo info = TClassInfo("TMyOptions", &TPropertySaver::StaticClassInfo())
//       .Bool("Use", &TMyOptions::FUse)
//       .Enum("Mode", MyEnumInfo(), &TMyOptions::FMode);
//     return info;
//   }
//
// Enumerations with long name tables are one text of names:
//   static const TEnumInfo info("TMyEnum", "meFirst, meSecond, meThird");
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Persistent.h"

// The kinds of property the savers know.
enum class TTypeKind { tkBoolean, tkEnumeration, tkInteger, tkSet, tkString, tkClass };

// A text that is no valid value of a property (an unknown name, a bad number).
class EPropertyConvertError : public EConvertError {
public:
  using EConvertError::EConvertError;
};

// A number that does not fit its integer property (4294967296 for a 32-bit one, -1 for an
// unsigned one): the savers refuse it for that property alone.
class EPropertyRangeError : public EPropertyConvertError {
public:
  using EPropertyConvertError::EPropertyConvertError;
};

// The value names of an enumeration, ordinal 0 first.
class TEnumInfo {
public:
  // names: separated by commas and/or blanks ("a, b, c" or one name per line).
  TEnumInfo(std::string typeName, std::string_view names);
  TEnumInfo(std::string typeName, std::initializer_list<const char*> names);

  const std::string& TypeName() const { return FTypeName; }
  int Count() const { return static_cast<int>(FNames.size()); }
  // The name of an ordinal; an ordinal outside the table gives its decimal text.
  std::string Name(int64_t value) const;
  // The ordinal of a name, matched without regard to case; -1 when unknown.
  int ValueOf(const std::string& name) const;

private:
  void Index();
  std::string FTypeName;
  std::vector<std::string> FNames;
  std::unordered_map<std::string, int> FByUpperName;
};

// The Boolean type: False = 0, True = 1.
const TEnumInfo& BooleanInfo();

// One published property: its name, kind and type-erased accessors.
class TPropInfo {
public:
  using OrdGetter = std::function<int64_t(const TPersistent&)>;
  using OrdSetter = std::function<void(TPersistent&, int64_t)>;
  using StrGetter = std::function<std::string(const TPersistent&)>;
  using StrSetter = std::function<void(TPersistent&, const std::string&)>;
  using ObjGetter = std::function<TPersistent*(const TPersistent&)>;

  const std::string& Name() const { return FName; }
  TTypeKind Kind() const { return FKind; }
  // The enumeration of an enumeration, Boolean or set property; nullptr for the others.
  const TEnumInfo* EnumType() const { return FEnum; }
  bool IsOrdinal() const { return FKind != TTypeKind::tkString && FKind != TTypeKind::tkClass; }

  int64_t GetOrdValue(const TPersistent& object) const;
  void SetOrdValue(TPersistent& object, int64_t value) const;
  std::string GetStrValue(const TPersistent& object) const;
  void SetStrValue(TPersistent& object, const std::string& value) const;
  // The object of a class property (may be nullptr).
  TPersistent* GetObject(const TPersistent& object) const;

  // The value as text: Boolean and enumeration values by name, integers in decimal, a set as its
  // members' names joined by "," (empty for the empty set), a string as it is.
  std::string GetAsText(const TPersistent& object) const;
  // The reverse. Raises EPropertyConvertError with a message for an unknown name ("Invalid property
  // element: <name>") or a text that is no number, and EPropertyRangeError for a number outside
  // the integer type of the property; a class property cannot be set from text. An integer takes
  // decimal, or hexadecimal after "$", "x" or "0x" (as many bits as the type has, so "$FFFFFFFF"
  // is -1 for a signed 32-bit property and 4294967295 for an unsigned one).
  void SetAsText(TPersistent& object, const std::string& text) const;

private:
  friend class TClassInfo;
  int64_t IntegerFromText(const std::string& text) const;
  std::string FName;
  TTypeKind FKind = TTypeKind::tkInteger;
  int FBits = 32;        // the width of an integer property's type
  bool FSigned = true;   // and whether it is signed
  const TEnumInfo* FEnum = nullptr;
  OrdGetter FGetOrd;
  OrdSetter FSetOrd;
  StrGetter FGetStr;
  StrSetter FSetStr;
  ObjGetter FGetObj;
};

// The published-property table of one class.
class TClassInfo {
public:
  TClassInfo(std::string className, const TClassInfo* parent);

  const std::string& ClassName() const { return FClassName; }
  const TClassInfo* Parent() const { return FParent; }
  bool InheritsFrom(const TClassInfo& other) const;
  int PropCount() const { return static_cast<int>(FProps.size()); }
  const TPropInfo& Prop(int index) const { return *FProps.at(static_cast<size_t>(index)); }
  // Matched without regard to case; nullptr when the class has no such property.
  const TPropInfo* FindProp(const std::string& name) const;

  // ---- declaring properties (in declaration order) ----
  // A field of a Boolean type.
  template <class C>
  TClassInfo& Bool(const std::string& name, bool C::*field)
  {
    return Ordinal<C>(name, TTypeKind::tkBoolean, &BooleanInfo(), field);
  }
  // A field of an enumeration (or integral) type whose ordinals index info's names.
  template <class C, class F>
  TClassInfo& Enum(const std::string& name, const TEnumInfo& info, F C::*field)
  {
    return Ordinal<C>(name, TTypeKind::tkEnumeration, &info, field);
  }
  // An integer field of any width, signed or not: its text is read back to the same value, and a
  // number outside its type is refused.
  template <class C, class F>
  TClassInfo& Int(const std::string& name, F C::*field)
  {
    return Ordinal<C>(name, TTypeKind::tkInteger, nullptr, field);
  }
  // A set of an enumeration, held as a bit mask: bit i is the member of ordinal i.
  template <class C, class F>
  TClassInfo& Set(const std::string& name, const TEnumInfo& info, F C::*field)
  {
    return Ordinal<C>(name, TTypeKind::tkSet, &info, field);
  }
  // An 8-bit string field.
  template <class C>
  TClassInfo& Str(const std::string& name, std::string C::*field)
  {
    TPropInfo p = Make(name, TTypeKind::tkString, nullptr);
    p.FGetStr = [field](const TPersistent& o) { return static_cast<const C&>(o).*field; };
    p.FSetStr = [field](TPersistent& o, const std::string& v) { static_cast<C&>(o).*field = v; };
    return Add(std::move(p));
  }
  // An object field: a TPersistent held by value, by raw pointer or by unique_ptr.
  template <class C, class F>
  TClassInfo& Object(const std::string& name, F C::*field)
  {
    TPropInfo p = Make(name, TTypeKind::tkClass, nullptr);
    p.FGetObj = [field](const TPersistent& o) -> TPersistent* {
      auto& value = const_cast<C&>(static_cast<const C&>(o)).*field;
      if constexpr (std::is_pointer_v<F>)
        return value;
      else if constexpr (std::is_base_of_v<TPersistent, F>)
        return &value;
      else
        return value.get();
    };
    return Add(std::move(p));
  }
  // An ordinal property reached through accessors (for a property with a setter of its own).
  template <class C>
  TClassInfo& OrdinalAccessors(const std::string& name, TTypeKind kind, const TEnumInfo* info,
                               std::function<int64_t(const C&)> get, std::function<void(C&, int64_t)> set)
  {
    TPropInfo p = Make(name, kind, info);
    p.FGetOrd = [get](const TPersistent& o) { return get(static_cast<const C&>(o)); };
    p.FSetOrd = [set](TPersistent& o, int64_t v) { set(static_cast<C&>(o), v); };
    return Add(std::move(p));
  }
  template <class C>
  TClassInfo& StrAccessors(const std::string& name, std::function<std::string(const C&)> get,
                           std::function<void(C&, const std::string&)> set)
  {
    TPropInfo p = Make(name, TTypeKind::tkString, nullptr);
    p.FGetStr = [get](const TPersistent& o) { return get(static_cast<const C&>(o)); };
    p.FSetStr = [set](TPersistent& o, const std::string& v) { set(static_cast<C&>(o), v); };
    return Add(std::move(p));
  }

private:
  template <class C, class F>
  TClassInfo& Ordinal(const std::string& name, TTypeKind kind, const TEnumInfo* info, F C::*field)
  {
    static_assert(std::is_integral_v<F> || std::is_enum_v<F>, "an ordinal property needs an integral or enum field");
    TPropInfo p = Make(name, kind, info);
    using Value = typename std::conditional_t<std::is_enum_v<F>, std::underlying_type<F>, std::type_identity<F>>::type;
    p.FBits = static_cast<int>(sizeof(Value) * 8);
    p.FSigned = std::is_signed_v<Value>;
    p.FGetOrd = [field](const TPersistent& o) {
      return static_cast<int64_t>(static_cast<const C&>(o).*field);
    };
    p.FSetOrd = [field](TPersistent& o, int64_t v) { static_cast<C&>(o).*field = static_cast<F>(v); };
    return Add(std::move(p));
  }
  static TPropInfo Make(const std::string& name, TTypeKind kind, const TEnumInfo* info);
  TClassInfo& Add(TPropInfo prop);

  std::string FClassName;
  const TClassInfo* FParent;
  std::vector<std::shared_ptr<const TPropInfo>> FProps;
};

// Declares the class's own table (define StaticClassInfo in the .cpp) and reports it as the
// object's table.
#define PUBLISHED_CLASS(Class)                 \
  static const TClassInfo& StaticClassInfo();  \
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
