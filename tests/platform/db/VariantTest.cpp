/*
 * Checks TVariant's text for each kind of value, conversions between text and numbers, and the
 * error raised when a conversion cannot be made.
 */
#include <gtest/gtest.h>

#include "platform/db/Variant.h"

namespace {

TEST(Variant, TextOfEachKind)
{
  struct Case {
    TVariant value;
    const char* text;
  } cases[] = {
      {TVariant(), ""},          {TVariant::Null(), ""},      {TVariant(true), "True"},
      {TVariant(int32_t{-5}), "-5"}, {TVariant(int64_t{1} << 40), "1099511627776"},
      {TVariant(2.25), "2.25"},  {TVariant("abc"), "abc"},    {TVariant(u"\u00e9t\u00e9"), "\xe9t\xe9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value.AsString(), c.text) << c.value.TypeName();
}

TEST(Variant, NumbersFromTextAndBack)
{
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  EXPECT_EQ(TVariant("2.5").AsFloat(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsInt64(), 3) << "rounded";
  EXPECT_TRUE(TVariant("true").AsBoolean());
  // True converts to -1 as an integer, with all bits set.
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
}

TEST(Variant, ImpossibleConversionsRaise)
{
  EXPECT_THROW(TVariant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(TVariant("x1").AsFloat(), EVariantError);
  // The value 2 to the power 40 is outside int32, so AsInteger raises, though the same value
  // converts to text.
  EXPECT_THROW(TVariant(int64_t{1} << 40).AsInteger(), EVariantError);
  // 1e300 lies far outside int64, so AsInt64 cannot round it and raises.
  EXPECT_THROW(TVariant(1e300).AsInt64(), EVariantError);
  EXPECT_THROW(TVariant("2020").AsDateTime(), EVariantError);
  try {
    TVariant::Null().AsFloat();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (Double)");
  }
}

}  // namespace
