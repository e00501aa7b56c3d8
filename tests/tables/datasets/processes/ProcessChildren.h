#pragma once
// Child processes of a test (fork), each running a fixed piece of work, with a report pipe for
// their failures and a ready/go handshake so that the test decides when they go on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"

// A child process running `work`: its exit code, 0 when it ended well; a failure's text goes to
// the report pipe, which the test reads once every child has ended.
class TChildren {
public:
  TChildren()
  {
    if (pipe(FReport) != 0 || pipe(FGo) != 0 || pipe(FReady) != 0)
      throw Exception("pipe failed");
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
  int FReport[2] = {-1, -1}, FGo[2] = {-1, -1}, FReady[2] = {-1, -1};
  std::vector<pid_t> FPids;
  std::vector<int> FCodes;
};
