// Stopping a show whose X server goes at the same time, as Ctrl+C does under xvfb-run (the signal
// reaches the server too): the show ends quietly with status 0, without Xlib's complaint about
// the lost connection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ShowProcess.h"
#include "support/XvfbDisplay.h"

namespace {

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WaitForShowWindow(const std::string& environment) {
  return Shell(environment + " timeout 90 xdotool search --sync --onlyvisible --name '^Slideshow$' >/dev/null 2>&1") == 0;
}

struct TSignalCase {
  const char* Name;
  int Signal;
};

const TSignalCase SignalCases[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}};

class ServerGoneAfterTermination : public ::testing::TestWithParam<TSignalCase> {};

// The order made certain: the show is held still, its server ends, the termination request
// arrives, and only then does the show run on and find its connection broken.
TEST_P(ServerGoneAfterTermination, EndsQuietlyWithStatusZero) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const std::string show = PackShow(true);
  ASSERT_FALSE(show.empty());
  const fs::path log = PackedDir() / ("termination-" + std::string(GetParam().Name) + ".log");
  TShowProcess process(show, x.Display(), {}, {}, log.string());
  ASSERT_TRUE(WaitForShowWindow("DISPLAY=" + x.Display()));
  ASSERT_EQ(kill(process.Pid(), SIGSTOP), 0);
  x.Stop();
  kill(process.Pid(), GetParam().Signal);
  kill(process.Pid(), SIGCONT);
  EXPECT_EQ(process.WaitFor(std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadText(log), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerGoneAfterTermination, ::testing::ValuesIn(SignalCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The user's way: Ctrl+C in a terminal sends SIGINT to the whole foreground group, xvfb-run, its
// server and the show. (xvfb-run's own status after Ctrl+C is its shell's; the show's is taken
// inside, by a shell that lets the signal pass to the show alone.)
TEST(XvfbRun, CtrlCPrintsNothingAndTheShowEndsWithStatusZero) {
  if (Shell("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not available";
  const std::string show = PackShow(true);
  ASSERT_FALSE(show.empty());
  const fs::path dir = PackedDir();
  const fs::path where = dir / "xvfb-run-display", err = dir / "xvfb-run.err", status = dir / "xvfb-run.status";
  fs::remove(where);
  pid_t group = fork();
  if (group == 0) {
    setsid();
    if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_VIDEODRIVER");
    const std::string script = "trap '' INT; echo \"DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY\" > " + where.string() +
                               "; \"$0\"; echo $? > " + status.string();
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash", "-c", script.c_str(), show.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(group, 0);
  std::string environment;
  for (int i = 0; i < 1800 && environment.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    environment = ReadText(where);
    while (!environment.empty() && environment.back() == '\n') environment.pop_back();
  }
  const bool up = !environment.empty() && WaitForShowWindow(environment);
  kill(-group, SIGINT);
  int wstatus = 0;
  waitpid(group, &wstatus, 0);
  ASSERT_TRUE(up) << "the show did not come up under xvfb-run";
  EXPECT_EQ(ReadText(err), "");
  EXPECT_EQ(ReadText(status), "0\n");
}

}  // namespace
