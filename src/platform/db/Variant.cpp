/*
 * Converts a TVariant's held value to the other forms, throwing EVariantError that names the held
 * type and the target when no conversion applies. Text goes through the user's code page. The
 * numeric getters build on AsInt64 and AsFloat, so a bool reads as -1 or 0 in every numeric form.
 * Empty and Null convert only to empty text.
 */
#include "platform/db/Variant.h"

#include <cmath>

#include "platform/system/UserLocale.h"

namespace {

// Indexed by FValue.index(), so the order must stay that of the variant's alternatives.
const char* const kTypeNames[] = {"Empty", "Null", "Boolean", "Integer", "Int64", "Double", "Date", "String",
                                  "WideString"};

[[noreturn]] void ConvertError(const TVariant& v, const char* target)
{
  throw EVariantError(std::string("Could not convert variant of type (") + v.TypeName() + ") into type (" +
                      target + ")");
}

}  // namespace

const char* TVariant::TypeName() const { return kTypeNames[FValue.index()]; }

std::string TVariant::AsString() const
{
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TVarEmpty> || std::is_same_v<T, TVarNull>)
          return {};
        else if constexpr (std::is_same_v<T, bool>)
          return BoolToStr(v, true);
        else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>)
          return IntToStr(v);
        else if constexpr (std::is_same_v<T, double>)
          return FloatToStr(v);
        else if constexpr (std::is_same_v<T, TVarDate>)
          return DateTimeToStr(v.Value);
        else if constexpr (std::is_same_v<T, std::string>)
          return v;
        else
          return WideToNarrow(v);
      },
      FValue);
}

int64_t TVariant::AsInt64() const
{
  if (auto* b = std::get_if<bool>(&FValue))
    return *b ? -1 : 0;
  if (auto* i = std::get_if<int32_t>(&FValue))
    return *i;
  if (auto* l = std::get_if<int64_t>(&FValue))
    return *l;
  if (auto* d = std::get_if<double>(&FValue)) {
    // 9.2e18 lies just under 2^63, about 9.223e18, so llround cannot leave the int64 range; halves
    // round away from zero, 2.5 giving 3.
    if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18)
      ConvertError(*this, "Int64");
    return std::llround(*d);
  }
  if (auto* t = std::get_if<TVarDate>(&FValue))
    return static_cast<int64_t>(std::llround(t->Value));
  if (std::holds_alternative<std::string>(FValue) || std::holds_alternative<std::u16string>(FValue)) {
    int64_t v = 0;
    // Integer text is tried first so large integers keep every digit; "1.5" then parses as a float
    // and rounds to 2.
    if (TryStrToInt64(AsString(), v))
      return v;
    double d = 0;
    if (TryStrToFloat(AsString(), d) && std::isfinite(d) && std::fabs(d) < 9.2e18)
      return std::llround(d);
  }
  ConvertError(*this, "Int64");
}

int32_t TVariant::AsInteger() const
{
  int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX)
    ConvertError(*this, "Integer");
  return static_cast<int32_t>(v);
}

double TVariant::AsFloat() const
{
  if (auto* d = std::get_if<double>(&FValue))
    return *d;
  if (auto* t = std::get_if<TVarDate>(&FValue))
    return t->Value;
  if (std::holds_alternative<std::string>(FValue) || std::holds_alternative<std::u16string>(FValue)) {
    double d = 0;
    if (TryStrToFloat(AsString(), d))
      return d;
    ConvertError(*this, "Double");
  }
  // Only bool and the integer types reach the last line, which converts through AsInt64.
  if (IsEmpty() || IsNull())
    ConvertError(*this, "Double");
  return static_cast<double>(AsInt64());
}

bool TVariant::AsBoolean() const
{
  if (auto* b = std::get_if<bool>(&FValue))
    return *b;
  if (std::holds_alternative<std::string>(FValue) || std::holds_alternative<std::u16string>(FValue)) {
    bool b = false;
    if (TryStrToBoolean(AsString(), b))
      return b;
    ConvertError(*this, "Boolean");
  }
  if (IsEmpty() || IsNull())
    ConvertError(*this, "Boolean");
  // Numbers read true when nonzero, so 0.1 is true.
  return AsFloat() != 0;
}

TDateTime TVariant::AsDateTime() const
{
  // Text is never parsed as a date; only numbers and dates convert.
  if (IsEmpty() || IsNull() || std::holds_alternative<std::string>(FValue) ||
      std::holds_alternative<std::u16string>(FValue))
    ConvertError(*this, "Date");
  return AsFloat();
}

std::string WideToNarrow(const std::u16string& s)
{
  std::string out;
  WideToCodePage(s, UserCodePage(), out);
  return out;
}

bool WideFitsCodePage(const std::u16string& s)
{
  return WideFitsCodePage(s, UserCodePage());
}

// An undefined byte is no character; two bytes may be one.
std::u16string NarrowToWide(const std::string& s)
{
  return CodePageToWide(s, UserCodePage());
}
