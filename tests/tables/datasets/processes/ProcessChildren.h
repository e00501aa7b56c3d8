#pragma once
// Child processes of a test (fork), each running a fixed piece of work, with a report pipe for
// their failures and a ready/go handshake so that the test decides when they go on. A child can
// also be a program of its own (StartExec): the test executable started again by exec, running
// one role registered by name (TExecRoleRegistration) and sharing nothing with the test but the
// pipes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"

// A child process running `work`: its exit code, 0 when it ended well; a failure's text goes to
// the report pipe, which the test reads once every child has ended.
class TChildren;

// A piece of work a child started by exec runs: the handshake with the test, and the text the test
// gave it.
using TExecRole = std::function<void(TChildren& test, const std::string& argument)>;

inline std::map<std::string, TExecRole>& ExecRoles()
{
  static std::map<std::string, TExecRole> roles;
  return roles;
}

// Registers a role at start-up, in every copy of the test program.
struct TExecRoleRegistration {
  TExecRoleRegistration(const std::string& name, TExecRole role) { ExecRoles()[name] = std::move(role); }
};

class TChildren {
public:
  TChildren()
  {
    if (pipe(FReport) != 0 || pipe(FGo) != 0 || pipe(FReady) != 0)
      throw Exception("pipe failed");
  }

  // Starts a child that execs this test program again, which runs only role `role` (with
  // `argument`) and ends: no engine, lock or file of the test process reaches it.
  void StartExec(const std::string& role, const std::string& argument = "")
  {
    const pid_t child = fork();
    if (child != 0) {
      FPids.push_back(child);
      FCodes.push_back(-1);
      return;
    }
    char pipes[96];
    std::snprintf(pipes, sizeof pipes, "%d %d %d %d %d %d", FReport[0], FReport[1], FGo[0], FGo[1], FReady[0],
                  FReady[1]);
    setenv("TEST_EXEC_ROLE", role.c_str(), 1);
    setenv("TEST_EXEC_ARGUMENT", argument.c_str(), 1);
    setenv("TEST_EXEC_PIPES", pipes, 1);
    // The copy's own test output is of no interest; its failures come through the report pipe.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
      dup2(null, STDOUT_FILENO);
    execl("/proc/self/exe", "exec-child", "--gtest_filter=ExecRole.Run", static_cast<char*>(nullptr));
    _exit(127);
  }

  // In the copy of the test program that StartExec started: runs the role it names, with the
  // handshake of the test that started it; the exit code (0 when the role ended well). -1 when
  // this program was not started so.
  static int RunExecRole()
  {
    const char* role = std::getenv("TEST_EXEC_ROLE");
    const char* argument = std::getenv("TEST_EXEC_ARGUMENT");
    const char* pipes = std::getenv("TEST_EXEC_PIPES");
    if (!role || !argument || !pipes)
      return -1;
    TChildren test(pipes);
    const auto found = ExecRoles().find(role);
    if (found == ExecRoles().end()) {
      test.Report(std::string("no role ") + role);
      return 1;
    }
    try {
      found->second(test, argument);
    } catch (const std::exception& e) {
      test.Report(e.what());
      return 1;
    }
    return 0;
  }
  ~TChildren()
  {
    for (int fd : {FReport[0], FReport[1], FGo[0], FGo[1], FReady[0], FReady[1]})
      close(fd);
  }

  void Start(const std::function<void()>& work)
  {
    const pid_t child = fork();
    if (child != 0) {
      FPids.push_back(child);
      FCodes.push_back(-1);
      return;
    }
    int code = 0;
    try {
      work();
    } catch (const std::exception& e) {
      Report(e.what());
      code = 1;
    }
    _exit(code);
  }

  // In a child: one line for the test.
  void Report(const std::string& text)
  {
    const std::string line = text.substr(0, 400) + "\n";
    if (write(FReport[1], line.data(), line.size()) < 0)
      _exit(3);
  }
  // In a child: says it is ready, then waits for the test's go.
  void ReadyAndWait()
  {
    char byte = 'r';
    if (write(FReady[1], &byte, 1) != 1 || read(FGo[0], &byte, 1) != 1)
      _exit(3);
  }
  // In the test: waits until `count` children are ready and lets them go.
  void Go(int count)
  {
    WaitReady(count);
    LetGo(count);
  }
  // The two halves of Go, for children that must all be waiting while the test acts (a child let
  // go early could take another's go at its next ReadyAndWait).
  void WaitReady(int count)
  {
    char byte = 0;
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(read(FReady[0], &byte, 1), 1);
  }
  void LetGo(int count)
  {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(write(FGo[1], "g", 1), 1);
  }
  // Waits for child `index` (in start order); its exit code.
  int WaitFor(size_t index)
  {
    if (FCodes[index] < 0) {
      int status = 0;
      waitpid(FPids[index], &status, 0);
      FCodes[index] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return FCodes[index];
  }
  // Waits for every child; their exit codes in start order, and the reports.
  std::vector<int> Wait(std::string& reports)
  {
    for (size_t i = 0; i < FPids.size(); ++i)
      WaitFor(i);
    close(FReport[1]);
    FReport[1] = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(FReport[0], buffer, sizeof buffer)) > 0;)
      reports.append(buffer, static_cast<size_t>(n));
    return FCodes;
  }

private:
  // The handshake of the test that started this program by exec.
  explicit TChildren(const char* pipes)
  {
    if (std::sscanf(pipes, "%d %d %d %d %d %d", &FReport[0], &FReport[1], &FGo[0], &FGo[1], &FReady[0],
                    &FReady[1]) != 6)
      throw Exception("bad pipes");
  }

  int FReport[2] = {-1, -1}, FGo[2] = {-1, -1}, FReady[2] = {-1, -1};
  std::vector<pid_t> FPids;
  std::vector<int> FCodes;
};
