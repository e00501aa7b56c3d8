#pragma once
// A test that needs the user's locale to be another one (a double-byte code page, say): the code
// page is read once per program, so the test runs again in a program of its own, started by exec
// under that locale.
//
//   TEST(Suite, Name) {
//     if (!UnderLocale("ja_JP.UTF-8")) return;  // here: the new program ran the body, and passed
//     ...the body, run in the new program...
//   }
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// True in the program started under `lang` (LANG; LC_ALL and LC_CTYPE cleared), where the body
// runs; false in the test's own program, after checking that the new one passed.
inline bool UnderLocale(const char* lang)
{
  const char* marker = "TEST_UNDER_LOCALE";
  if (const char* under = std::getenv(marker); under && std::string(under) == lang)
    return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const pid_t child = fork();
  if (child == 0) {
    setenv("LANG", lang, 1);
    setenv(marker, lang, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LC_COLLATE");
    execl("/proc/self/exe", "test", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << info->name() << " under " << lang << " failed (status " << status << ")";
  return false;
}
