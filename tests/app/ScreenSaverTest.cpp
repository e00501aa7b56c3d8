#include "app/ScreenSaver.h"

#include <gtest/gtest.h>

#include "app/Registry.h"
#include "platform/runtime/SysUtils.h"
#include "support/CommandLine.h"

namespace {

TEST(ScreenSaver, ModeLetterIsTheSecondCharacterUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"/s", "S"}, {"-s", "S"}, {"/S", "S"}, {"/c:1234", "C"}, {"/p", "P"},
      {"/a", "A"}, {"x", ""},   {"", ""},    {"show.db", "H"},
  };
  for (auto [argument, letter] : cases) EXPECT_EQ(TScreenSaver::ModeLetter(argument), letter) << argument;
}


// Linux has no screensaver password verifier: whatever the setting says, the close is allowed;
// the cases walk every branch of the check.
TEST(ScreenSaver, CheckPasswordAllowsTheCloseOnThisSystem) {
  struct TCase {
    std::vector<std::string> Args;
    std::optional<TRegistry::TValue> Setting;
  } cases[] = {
      {{}, std::nullopt},
      {{"/p", "1234"}, int32_t(1)},
      {{"/s"}, std::nullopt},
      {{"/s"}, int32_t(0)},
      {{"/s"}, std::string("1")},  // text, not a number
      {{"/s"}, int32_t(1)},        // password asked for, no verifier on the system
  };
  for (const TCase& c : cases) {
    TRegistry::ClearTestValues();
    if (c.Setting) TRegistry::SetTestValue("Control Panel\\Desktop", "ScreenSaveUsePassword", c.Setting);
    SetArguments(c.Args);
    TScreenSaver saver(nullptr);
    EXPECT_TRUE(saver.CheckPassword());
  }
  TRegistry::ClearTestValues();
}

TEST(UserRegistry, HoldsNothingUnlessATestPutsItThere) {
  TRegistry::ClearTestValues();
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly("Control Panel\\Desktop"));
  TRegistry::SetTestValue("Control Panel\\Desktop", "ScreenSaveUsePassword", std::string("yes"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("control panel\\desktop"));
  EXPECT_TRUE(reg.ValueExists("screensaveusepassword"));
  EXPECT_THROW(reg.ReadInteger("ScreenSaveUsePassword"), ERegistryException);
  TRegistry::ClearTestValues();
}

}  // namespace
