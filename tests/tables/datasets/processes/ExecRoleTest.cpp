// The entry of a child that a test starts by exec (TChildren::StartExec): the copy of the test
// program runs this test only, which runs the role it was started for and ends the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ProcessChildren.h"

TEST(ExecRole, Run)
{
  const int code = TChildren::RunExecRole();
  if (code < 0)
    GTEST_SKIP() << "run only in a child started by exec";
  _exit(code);
}
