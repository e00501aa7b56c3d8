/*
 * Tests how the data module picks its show file from the command line and what it finds there.
 * Each test sets the run-time command line with SetArguments before it asks TDataModuleView to
 * choose or open the file.
 */
#include "app/DataModule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/SysUtils.h"
#include "support/CommandLine.h"

namespace {


TEST(DataModule, ChoosesTheNamedFileWhenItIsTheOneArgumentBesideTheSwitches) {
  std::string file = std::string(TEST_BINARY_DIR) + "/show.db";
  std::ofstream(file) << "not a database";
  std::string exe = ParamStr(0);
  // The executable wins unless exactly one name is left after the switches: "/p" and "-window-id"
  // take the next argument as their value, and two names fall back to the executable. A missing
  // file is still chosen by its name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, exe},
      {{"/s"}, exe},
      {{"/p", "1234"}, exe},
      {{"/c:1234"}, exe},
      {{file}, file},
      {{file, "/s"}, file},
      {{"-window-id", "42", file}, file},
      {{file, file}, exe},
      {{file + ".missing"}, file + ".missing"},
  };
  for (const auto& [args, expected] : cases) {
    SetArguments(args);
    EXPECT_EQ(TDataModuleView::ChooseDatabaseFile(), expected) << (args.empty() ? "" : args[0]);
  }
  std::filesystem::remove(file);
}

TEST(DataModule, AFileWithoutAContainerLeavesTheTableClosedQuietly) {
  std::string file = std::string(TEST_BINARY_DIR) + "/plain.txt";
  std::ofstream(file) << "just some text, no container signature";
  SetArguments({file});
  TDataModuleView module(nullptr);
  testing::internal::CaptureStderr();
  // Opening must not write to stderr. The module is then neither embedded nor holding a container,
  // yet it keeps the named file.
  module.DoCreate();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(module.HasContainer());
  EXPECT_FALSE(module.Embedded());
  EXPECT_EQ(module.DatabaseFileName(), file);
  std::filesystem::remove(file);
}

TEST(DataModule, TheExecutableAsBuiltHoldsNoShow) {
  SetArguments({});
  TDataModuleView module(nullptr);
  // With no arguments the executable itself is read as the show, and as built it carries no
  // container.
  module.DoCreate();
  EXPECT_TRUE(module.Embedded());
  EXPECT_FALSE(module.HasContainer());
}

}  // namespace
