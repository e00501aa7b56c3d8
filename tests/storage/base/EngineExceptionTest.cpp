/*
 * Tests ETblException and a few engine helpers. Each exception case builds a message from an error
 * code, an optional component name and the code's digits padded to five places, and the formatted
 * variant fills the message's '%s' placeholders. StrByteLength, IsNumericFieldType and
 * MakeRandomName are checked on their own.
 */
#include "storage/base/EngineException.h"

#include "platform/runtime/Random.h"

#include <gtest/gtest.h>

namespace {
// Gives a TComponent with a chosen name, so the message can begin with it; an empty name adds no
// prefix (case 1081 with "").
struct TNamed : TComponent {
  explicit TNamed(const std::string& name) { SetName(name); }
};
}  // namespace

TEST(ETblException, MessageFromCodeComponentAndDigits)
{
  struct TCase {
    int Code;
    const char* Component;  // nullptr = no component
    const char* Expected;
  };
  const TCase cases[] = {
      {5000, nullptr, "Unknown error - Native error: 05000"},
      {0, nullptr, "Unknown error - Native error: 00000"},
      {1081, "Database1", "Database1: Database name missing - Native error: 01081"},
      {1081, "", "Database name missing - Native error: 01081"},
      {1072, nullptr, "Invalid session name '%s' - Native error: 01072"},  // Create keeps placeholders
      {1094, nullptr, "Unknown error - Native error: 01094"},              // a code without text
      {123456, nullptr, "Unknown error - Native error: 123456"},
      {1077, "50%s", "50%s: Table Engine is not initialized - Native error: 01077"},
  };
  for (const auto& c : cases) {
    // A case without a component passes a null pointer; the unique_ptr keeps the TNamed alive
    // while the exception is built and checked.
    std::unique_ptr<TNamed> component(c.Component ? new TNamed(c.Component) : nullptr);
    ETblException e(c.Code, component.get());
    EXPECT_EQ(e.Message(), c.Expected) << c.Code;
    EXPECT_EQ(e.ErrorCode, c.Code);
  }
}

TEST(ETblException, FormattedVariantFillsPlaceholders)
{
  TNamed session("S");
  // Each string in the braced list fills one '%s' of code 1075's text, in order.
  ETblException e(1075, &session, {"Default"});
  EXPECT_EQ(e.Message(), "S: Duplicate session name 'Default' - Native error: 01075");
  EXPECT_NE(e.MessageIndex, 0);
  // Code 5000 has no text, so MessageIndex stays 0 even though an argument is given.
  EXPECT_EQ(ETblException(5000, nullptr, {"x"}).MessageIndex, 0);
}

TEST(EngineHelpers, StrByteLength)
{
  const unsigned char wide[] = {0x41, 0, 0x42, 0, 0, 0};
  // The wide walk reads pairs 0x41 0, 0x42 0, then 0 0 as the terminator: 4 bytes, terminator not
  // counted.
  EXPECT_EQ(StrByteLength(wide, true), 4);
  EXPECT_EQ(StrByteLength("AB", false), 2);
  EXPECT_EQ(StrByteLength("", false), 0);
  const unsigned char emptyWide[] = {0, 0};
  EXPECT_EQ(StrByteLength(emptyWide, true), 0);
  // The wide walk goes in pairs from the start: a zero high byte followed by a zero low byte of
  // the next character is not a terminator.
  const unsigned char straddle[] = {0x00, 0x41, 0x00, 0x42, 0, 0};
  // Pairs are (00,41), (00,42), (00,00): the walk stops only at the third, giving 4.
  EXPECT_EQ(StrByteLength(straddle, true), 4);
}

TEST(EngineHelpers, IsNumericFieldType)
{
  for (int t = 0; t < 40; ++t) {
    // Only these seven type codes below 40 count as numeric.
    bool expected = t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 14 || t == 25;
    EXPECT_EQ(IsNumericFieldType(uint8_t(t)), expected) << t;
  }
}

TEST(EngineHelpers, MakeRandomNameUsesTheRunTimeGenerator)
{
  // Reseeding the shared run-time generator must repeat the name: the prefix followed by a decimal
  // number in [0, 2147483647).
  RandSeed = 42;
  std::string a = MakeRandomName("temp");
  RandSeed = 42;
  EXPECT_EQ(MakeRandomName("temp"), a);
  ASSERT_EQ(a.rfind("temp", 0), 0u);
  long long n = std::stoll(a.substr(4));
  EXPECT_GE(n, 0);
  EXPECT_LT(n, 2147483647LL);
}
