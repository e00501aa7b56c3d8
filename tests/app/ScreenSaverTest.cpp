/*
 * Checks how TScreenSaver reads its command line: the mode letter, the host mode taken from
 * switches and a window variable, and which arguments are left to name the show. It also checks
 * that CheckPassword allows the close whatever the stored setting, and that TRegistry holds only
 * the values a test puts in. Env stands for the variable's value: nullptr when it is unset, ""
 * when it is set but empty.
 */
#include "app/ScreenSaver.h"

#include <gtest/gtest.h>

#include "app/Registry.h"
#include "platform/runtime/SysUtils.h"
#include "support/CommandLine.h"

namespace {

// The prefix character is not checked, so "show.db" gives "H". Text shorter than two characters
// gives "".
TEST(ScreenSaver, ModeLetterIsTheSecondCharacterUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"/s", "S"}, {"-s", "S"}, {"/S", "S"}, {"/c:1234", "C"}, {"/p", "P"},
      {"/a", "A"}, {"x", ""},   {"", ""},    {"show.db", "H"},
  };
  for (auto [argument, letter] : cases) EXPECT_EQ(TScreenSaver::ModeLetter(argument), letter) << argument;
}


// Without -root a set variable alone gives a window ("0x2a" gives 42). With -root an unset or
// empty variable gives the root window. A window id must fit in 29 bits: 0x1fffffff (536870911)
// passes, and 0x20000000, one more, is refused rather than cut down.
TEST(ScreenSaver, HostModeFollowsTheSwitchesAndTheDaemonsVariable) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Env;
    THostKind Kind;
    uint64_t Window;
    const char* Error;
  } cases[] = {
      {{}, nullptr, hkFullScreen, 0, ""},
      {{"/s"}, nullptr, hkFullScreen, 0, ""},
      {{"/a"}, nullptr, hkFullScreen, 0, ""},
      {{"show.db"}, nullptr, hkFullScreen, 0, ""},
      {{"/c"}, nullptr, hkConfiguration, 0, ""},
      {{"/C:1234"}, "99", hkConfiguration, 0, ""},
      {{"-c"}, nullptr, hkConfiguration, 0, ""},
      {{"/p", "1234"}, nullptr, hkWindow, 1234, ""},
      {{"-P", "0x4a0000b"}, nullptr, hkWindow, 0x4a0000b, ""},
      {{"-window-id", "77"}, "99", hkWindow, 77, ""},  // the switch wins over the variable
      {{"--window-id", "0X1F"}, nullptr, hkWindow, 0x1f, ""},
      {{}, "0x2a", hkWindow, 0x2a, ""},
      {{"-root"}, "42", hkWindow, 42, ""},  // the daemon's way: -root and the variable
      {{"-root"}, nullptr, hkRootWindow, 0, ""},
      {{"-root"}, "", hkRootWindow, 0, ""},
      {{"/s"}, "42", hkFullScreen, 0, ""},  // asked for full screen
      {{"/p"}, nullptr, hkFullScreen, 0, "/p needs a window id"},
      {{"-window-id", "12ab"}, nullptr, hkFullScreen, 0, "\"12ab\" is not a window id"},
      {{"/p", "-5"}, nullptr, hkFullScreen, 0, "\"-5\" is not a window id"},
      {{"/p", "0x"}, nullptr, hkFullScreen, 0, "\"0x\" is not a window id"},
      {{"/p", "99999999999999999999999"}, nullptr, hkFullScreen, 0, "is too large for a window id"},
      // X window ids have 29 bits: a larger number is not cut down to some other window
      {{"-window-id", "0x1fffffff"}, nullptr, hkWindow, 0x1fffffff, ""},
      {{"-window-id", "536870911"}, nullptr, hkWindow, 0x1fffffff, ""},
      {{"-window-id", "0x20000000"}, nullptr, hkFullScreen, 0, "\"0x20000000\" is too large for a window id (an X window id is at most 0x1fffffff)"},
      {{"-window-id", "0x100200001"}, nullptr, hkFullScreen, 0, "\"0x100200001\" is too large for a window id"},
      {{"-window-id", "4297064449"}, nullptr, hkFullScreen, 0, "\"4297064449\" is too large for a window id"},
      {{"/p", "0x00000000000000001f"}, nullptr, hkWindow, 0x1f, ""},  // leading zeros are no overflow
      {{}, "0x100200001", hkFullScreen, 0, "XSCREENSAVER_WINDOW=0x100200001 is too large for a window id"},
      {{}, "window", hkFullScreen, 0, "XSCREENSAVER_WINDOW=window is not a window id"},
  };
  for (const TCase& c : cases) {
    // Labels a failure with the first argument and the variable's value, "-" when unset.
    std::string where = (c.Args.empty() ? std::string("(none)") : c.Args[0]) + " " + (c.Env ? c.Env : "-");
    THostMode mode = TScreenSaver::HostMode(c.Args, c.Env);
    // An empty Error means the case must succeed. Otherwise only the error is checked, as a
    // substring, so a case need quote only part of the message.
    if (*c.Error != 0) {
      EXPECT_NE(mode.Error.find(c.Error), std::string::npos) << where << ": " << mode.Error;
      continue;
    }
    EXPECT_EQ(mode.Error, "") << where;
    EXPECT_EQ(mode.Kind, c.Kind) << where;
    EXPECT_EQ(mode.Window, c.Window) << where;
  }
}

// Linux has no screensaver password verifier: whatever the setting says, the close is allowed;
// the cases walk every branch of the check.
TEST(ScreenSaver, ShowArgumentsLeaveOutTheHostsSwitchesAndTheirWindow) {
  using TArgs = std::vector<std::string>;
  // The window switches drop their value with them and -root and /s drop alone. The /c and /a
  // cases leave nothing, and "-window-id" with no value leaves nothing. "-sample.db" is kept
  // because it is not one of the switches.
  const struct {
    TArgs Args;
    TArgs Show;
  } cases[] = {
      {{"show.db"}, {"show.db"}},
      {{"-window-id", "0x2a", "show.db"}, {"show.db"}},
      {{"show.db", "--window-id", "42"}, {"show.db"}},
      {{"/P", "42", "show.db"}, {"show.db"}},
      {{"-root", "show.db"}, {"show.db"}},
      {{"/s", "show.db"}, {"show.db"}},
      {{"/c:1234"}, {}},
      {{"/a", "1234"}, {}},
      {{"-window-id"}, {}},
      {{"one.db", "two.db"}, {"one.db", "two.db"}},
      {{"-sample.db"}, {"-sample.db"}},  // a name that only starts like a switch
  };
  for (const auto& c : cases) EXPECT_EQ(TScreenSaver::ShowArguments(c.Args), c.Show) << testing::PrintToString(c.Args);
}

// Every stored setting is expected to allow the close: none, 0, 1, and the text "1".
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
    // Clearing before each case keeps one case's setting from reaching the next, and arguments are
    // set before the saver is built.
    TRegistry::ClearTestValues();
    if (c.Setting) TRegistry::SetTestValue("Control Panel\\Desktop", "ScreenSaveUsePassword", c.Setting);
    SetArguments(c.Args);
    TScreenSaver saver(nullptr);
    EXPECT_TRUE(saver.CheckPassword());
  }
  // Cleared again so later tests start from an empty registry.
  TRegistry::ClearTestValues();
}

// Key and value names match without regard to case, and reading a text value as an integer raises
// ERegistryException.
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
