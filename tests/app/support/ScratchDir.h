#pragma once
// A folder of its own for each test, in the test's build folder: emptied when made, removed at
// the end. The name carries the process and the test, so tests run side by side never share one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

struct TScratchDir {
  std::filesystem::path Dir = std::filesystem::path(TEST_BINARY_DIR) /
                              ("scratch-" + std::to_string(getpid()) + "-" +
                               testing::UnitTest::GetInstance()->current_test_info()->name());
  TScratchDir() {
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Dir / name, std::ios::binary) << bytes;
    return (Dir / name).string();
  }
  std::string Copy(const std::string& from, const std::string& name) {
    std::filesystem::copy_file(from, Dir / name);
    return (Dir / name).string();
  }
};

// The processes a test starts run under the leak checker too in the sanitizer build.
[[maybe_unused]] inline const bool ChildLeakOptionsSet = [] {
  setenv("LSAN_OPTIONS", "suppressions=" TEST_SOURCE_DIR "/../support/lsan.supp:print_suppressions=0", 1);
  return true;
}();
