#pragma once
// A small variant for field values: empty (unassigned), NULL, or one typed value.
// Conversions follow the platform's text rules for numbers and dates ("." decimal separator).
#include <cstdint>
#include <string>
#include <variant>

#include "platform/runtime/SysUtils.h"

struct TVarEmpty {
  bool operator==(const TVarEmpty&) const = default;
};
struct TVarNull {
  bool operator==(const TVarNull&) const = default;
};
// A date-time kept apart from a plain double, so that its text is a date.
struct TVarDate {
  TDateTime Value = 0;
  bool operator==(const TVarDate&) const = default;
};

class TVariant {
public:
  using Storage =
      std::variant<TVarEmpty, TVarNull, bool, int32_t, int64_t, double, TVarDate, std::string, std::u16string>;

  TVariant() = default;
  TVariant(TVarNull) : FValue(TVarNull{}) {}
  TVariant(bool v) : FValue(v) {}
  TVariant(int32_t v) : FValue(v) {}
  TVariant(int64_t v) : FValue(v) {}
  TVariant(double v) : FValue(v) {}
  TVariant(TVarDate v) : FValue(v) {}
  TVariant(std::string v) : FValue(std::move(v)) {}
  TVariant(const char* v) : FValue(std::string(v)) {}
  TVariant(std::u16string v) : FValue(std::move(v)) {}
  TVariant(const char16_t* v) : FValue(std::u16string(v)) {}
  // A pointer of any other kind would otherwise turn into a Boolean.
  TVariant(const void*) = delete;

  static TVariant Null() { return TVariant(TVarNull{}); }

  bool IsEmpty() const { return std::holds_alternative<TVarEmpty>(FValue); }
  bool IsNull() const { return std::holds_alternative<TVarNull>(FValue); }
  const Storage& Value() const { return FValue; }

  // Conversions raise EVariantError "Could not convert variant of type (X) into type (Y)"
  // when the value has no such form (NULL, or a text that is not a number).
  std::string AsString() const;  // NULL and empty give ""
  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  const char* TypeName() const;

  bool operator==(const TVariant& other) const { return FValue == other.FValue; }

private:
  Storage FValue;
};

class EVariantError : public Exception {
public:
  using Exception::Exception;
};

// UTF-16 to 8-bit and back in the user's code page; characters it lacks become '?'.
std::string WideToNarrow(const std::u16string& s);
std::u16string NarrowToWide(const std::string& s);
// Whether every character of s has a byte in the user's code page (WideToNarrow loses nothing).
bool WideFitsCodePage(const std::u16string& s);
