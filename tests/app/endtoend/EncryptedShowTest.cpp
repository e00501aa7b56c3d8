// A show packed with a password: the slideshow asks for it in its password box before it plays
// (keys through xdotool), and the tools ask for it on a terminal (a pseudo-terminal here).
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ShowProcess.h"
#include "platform/gui/ModalBox.h"
#include "support/XvfbDisplay.h"

namespace {

// Typed on a terminal: not ASCII, with a blank.
const char* const Password = "s\xC3\xA9" "cret 1";
// Typed through xdotool, which types a character missing from the keyboard map by remapping a
// key for a moment, and a loaded machine may read that key after the moment: ASCII only.
const char* const BoxPassword = "secret 1";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The box's caption bar, drawn in the middle of the screen.
int CaptionBarPixels(const TScreenShot& s) {
  int n = 0;
  for (int y = s.Height / 3; y < 2 * s.Height / 3; ++y)
    for (int x = s.Width / 4; x < 3 * s.Width / 4; ++x) {
      const uint8_t* p = s.At(x, y);
      n += p[0] == 190 && p[1] == 210 && p[2] == 240;
    }
  return n;
}

// The line at the bottom of the box that names the keys answering it.
int HintPixels(const TScreenShot& s) {
  int n = 0;
  for (int y = s.Height / 3; y < 2 * s.Height / 3; ++y)
    for (int x = s.Width / 4; x < 3 * s.Width / 4; ++x) {
      const uint8_t* p = s.At(x, y);
      n += p[0] == TPasswordBox::HintColor.r && p[1] == TPasswordBox::HintColor.g && p[2] == TPasswordBox::HintColor.b;
    }
  return n;
}

// The red line under the field that says a password was refused.
int RefusalPixels(const TScreenShot& s) {
  int n = 0;
  for (int y = s.Height / 3; y < 2 * s.Height / 3; ++y)
    for (int x = s.Width / 4; x < 3 * s.Width / 4; ++x) {
      const uint8_t* p = s.At(x, y);
      n += p[0] > 120 && p[1] < 90 && p[2] < 90;
    }
  return n;
}

class EncryptedShow : public ::testing::Test {
protected:
  void SetUp() override {
    if (!FDisplay.Ok()) GTEST_SKIP() << "Xvfb is not available";
    FShow = PackShow(true, std::string("--password '") + BoxPassword + "'", "encrypted-show");
    ASSERT_FALSE(FShow.empty()) << ReadText(PackedDir() / "makeshow.log");
    FErrors = PackedDir() / ("encrypted-" + std::to_string(getpid()) + ".log");
  }
  int Xdotool(const std::string& args) {
    return Shell("DISPLAY=" + FDisplay.Display() + " timeout 20 xdotool " + args + " >/dev/null 2>&1");
  }
  bool WaitForBox(TShowProcess& show, TScreenShot& shot) {
    return Shell("DISPLAY=" + FDisplay.Display() +
                 " timeout 90 xdotool search --sync --onlyvisible --name '^Slideshow$' >/dev/null 2>&1") == 0 &&
           PollScreen(FDisplay.Display(), show, [](const TScreenShot& s) { return CaptionBarPixels(s) > 2000; },
                      std::chrono::seconds(60), shot);
  }
  TXvfbDisplay FDisplay;
  std::string FShow;
  fs::path FErrors;
};

TEST_F(EncryptedShow, TheBoxRefusesAWrongPasswordAndTheRightOnePlaysTheShow) {
  // Drawn in software: ended a moment after the OpenGL driver has started its threads, the
  // process's thread-local storage lists a module the driver has unloaded again, and the leak
  // checker of the sanitizer build stops with a fatal error reading it.
  TShowProcess show(FShow, FDisplay.Display(), {}, {{"SDL_RENDER_DRIVER", "software"}}, FErrors.string());
  TScreenShot shot;
  ASSERT_TRUE(WaitForBox(show, shot)) << "the password box is on screen; " << ReadText(FErrors);
  EXPECT_EQ(RefusalPixels(shot), 0);
  EXPECT_GT(HintPixels(shot), 40) << "the box says which keys answer it";

  ASSERT_EQ(Xdotool("type --delay 20 wrong"), 0);
  ASSERT_EQ(Xdotool("key Return"), 0);
  EXPECT_TRUE(PollScreen(FDisplay.Display(), show, [](const TScreenShot& s) { return RefusalPixels(s) > 30; },
                         std::chrono::seconds(60), shot))
      << "the box says the password was wrong";
  Shell("DISPLAY=" + FDisplay.Display() + " import -window root " + (PackedDir() / "password-refused.png").string());

  ASSERT_EQ(Xdotool(std::string("type --delay 20 '") + BoxPassword + "'"), 0);
  ASSERT_EQ(Xdotool("key Return"), 0);
  EXPECT_TRUE(PollScreen(
      FDisplay.Display(), show,
      [](const TScreenShot& s) { return CaptionBarPixels(s) == 0 && s.IsBackground(2, 2) && s.PictureSamples() > 10; },
      std::chrono::seconds(60), shot))
      << "the show plays; " << ReadText(FErrors);
  Shell("DISPLAY=" + FDisplay.Display() + " import -window root " + (PackedDir() / "password-accepted.png").string());
  kill(show.Pid(), SIGTERM);
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(30)), 0);
}

struct TGiveUpCase {
  const char* Name;
  std::vector<std::string> Keys;  // xdotool commands, each after the box is up
  bool Sigterm;                   // then SIGTERM
  int Status;
  const char* Message;            // on stderr; empty: nothing at all there
};

class EncryptedShowGivenUp : public EncryptedShow, public ::testing::WithParamInterface<TGiveUpCase> {};

TEST_P(EncryptedShowGivenUp, EndsWithAMessageAndStatusOneOrQuietlyOnSigterm) {
  TShowProcess show(FShow, FDisplay.Display(), {}, {}, FErrors.string());
  TScreenShot shot;
  ASSERT_TRUE(WaitForBox(show, shot)) << ReadText(FErrors);
  for (const std::string& keys : GetParam().Keys) ASSERT_EQ(Xdotool(keys), 0);
  if (GetParam().Sigterm) kill(show.Pid(), SIGTERM);
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(60)), GetParam().Status);
  std::string text = ReadText(FErrors);
  if (*GetParam().Message == 0)
    EXPECT_EQ(text.find_first_not_of(" \n"), std::string::npos) << text;
  else
    EXPECT_NE(text.find(GetParam().Message), std::string::npos) << text;
  EXPECT_EQ(text.find("No data!"), std::string::npos) << text;
}

const TGiveUpCase GiveUpCases[] = {
    {"Esc", {"type --delay 20 abc", "key Escape"}, false, 1, "encrypted-show: no password given for encrypted-show: the show is not played"},
    {"ThreeWrong",
     {"type --delay 20 one", "key Return", "type --delay 20 two", "key Return", "type --delay 20 three", "key Return"},
     false, 1, "encrypted-show: wrong password for encrypted-show three times: the show is not played"},
    {"Sigterm", {"type --delay 20 abc"}, true, 0, ""},
};

TEST_F(EncryptedShow, InAnotherProgramsWindowItSaysThePasswordCannotBeAskedFor) {
  TPlainWindow host(FDisplay.Display());
  ASSERT_FALSE(host.Id().empty());
  TShowProcess show(FShow, FDisplay.Display(), {"-window-id", host.Id()}, {}, FErrors.string());
  const std::string line =
      "encrypted-show: encrypted-show is protected by a password, which cannot be asked for in another program's window\n";
  // Said at once; the window keeps saying it (MessageInAHostsWindow looks at it) until the host
  // ends the show, which was not played.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadText(FErrors) != line && show.Running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadText(FErrors), line);
  EXPECT_EQ(show.WaitFor(std::chrono::milliseconds(300)), -1) << "it stays until the host ends it";
  kill(show.Pid(), SIGTERM);
  EXPECT_EQ(show.WaitFor(std::chrono::seconds(30)), 1);
}

INSTANTIATE_TEST_SUITE_P(Box, EncryptedShowGivenUp, ::testing::ValuesIn(GiveUpCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A tool run on a pseudo-terminal: each answer is typed once its prompt has been written.
struct TTerminalRun {
  int Status = -1;
  std::string Output;  // everything the terminal showed
};

TTerminalRun RunOnTerminal(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& answers,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  TTerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    unsetenv("SFS_PASSWORD");
    unsetenv("DB_PASSWORD");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return run;
  size_t next = 0, searchedTo = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the child has ended: the terminal's other side is gone
    run.Output.append(buffer, static_cast<size_t>(n));
    if (next < answers.size()) {
      size_t at = run.Output.find(answers[next].first, searchedTo);
      if (at != std::string::npos) {
        searchedTo = at + answers[next].first.size();
        // The tool turns echo off after its prompt: give it the moment to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string line = answers[next].second + "\n";
        if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        ++next;
      }
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class ToolsOnATerminal : public ::testing::Test {
protected:
  void SetUp() override {
    FShow = PackShow(false, std::string("--password '") + Password + "'", "encrypted-db-" + std::to_string(getpid()));
    ASSERT_FALSE(FShow.empty()) << ReadText(PackedDir() / "makeshow.log");
  }
  std::string FShow;
};

TEST_F(ToolsOnATerminal, DbdumpAndSfsAskWithoutEchoAndTakeOnlyTheRightPassword) {
  struct TCase {
    std::vector<std::string> Command;
    std::string Typed;
    int Status;
    const char* Shows;
  } cases[] = {
      {{DBDUMP, FShow}, Password, 0, "table Data (3 records)"},
      {{DBDUMP, FShow}, "n0pe", 1, "wrong password for"},
      {{SFS, "ls", FShow}, Password, 0, "Data.dat"},
      {{SFS, "ls", FShow}, "n0pe", 1, "wrong password for"},
  };
  for (const TCase& c : cases) {
    TTerminalRun run = RunOnTerminal(c.Command, {{"Password for " + FShow + ": ", c.Typed}});
    EXPECT_EQ(run.Status, c.Status) << run.Output;
    EXPECT_NE(run.Output.find(c.Shows), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find(c.Typed), std::string::npos) << "the password is not echoed: " << run.Output;
  }
  // Without a terminal nothing is asked, and no password was given: the one line says so and how
  // to give one (not "wrong password").
  fs::path log = PackedDir() / "no-terminal.log";
  const std::string how = " is encrypted: give the password (type it when asked, on a terminal, or set ";
  const std::pair<std::string, std::string> unasked[] = {
      {std::string(DBDUMP) + " " + FShow, "dbdump: " + FShow + how + "SFS_PASSWORD)\n"},
      {std::string(SFS) + " ls " + FShow, "sfs: " + FShow + how + "SFS_PASSWORD)\n"},
  };
  for (const auto& [command, message] : unasked) {
    const std::string run = "env -u SFS_PASSWORD -u DB_PASSWORD " + command + " </dev/null >/dev/null 2>" + log.string();
    EXPECT_EQ(WEXITSTATUS(Shell(run)), 1) << command;
    EXPECT_EQ(ReadText(log), message);
  }
  // Given, but wrong: that is what it says then.
  const std::string wrong =
      "SFS_PASSWORD=n0pe " + std::string(SFS) + " ls " + FShow + " </dev/null >/dev/null 2>" + log.string();
  EXPECT_EQ(WEXITSTATUS(Shell(wrong)), 1);
  EXPECT_EQ(ReadText(log), "sfs: wrong password for " + FShow + "\n");
  // dbdump takes the password from SFS_PASSWORD as the other tools do, and still from DB_PASSWORD.
  for (const char* variable : {"SFS_PASSWORD", "DB_PASSWORD"}) {
    const std::string given = "env -u SFS_PASSWORD -u DB_PASSWORD " + std::string(variable) + "=";
    EXPECT_EQ(WEXITSTATUS(Shell(given + "'" + Password + "' " + DBDUMP + " " + FShow + " </dev/null >/dev/null 2>" + log.string())), 0)
        << variable << ": " << ReadText(log);
    EXPECT_EQ(WEXITSTATUS(Shell(given + "n0pe " + DBDUMP + " " + FShow + " </dev/null >/dev/null 2>" + log.string())), 1);
    EXPECT_EQ(ReadText(log), "dbdump: wrong password for " + FShow + "\n") << variable;
  }
  // A password given is never replaced by a question.
  TTerminalRun given = RunOnTerminal({DBDUMP, FShow, "--password", "wrong"}, {});
  EXPECT_EQ(given.Status, 1);
  EXPECT_EQ(given.Output.find("Password for"), std::string::npos) << given.Output;
}

TEST_F(ToolsOnATerminal, MakeshowEncryptAsksTwiceAndWritesAShowOnlyThatPasswordOpens) {
  fs::path out = PackedDir() / ("typed-" + std::to_string(getpid()));
  std::vector<std::string> command{MAKESHOW, "-q", "--encrypt", "-o", out.string(), Jpeg + "hopper.jpg"};
  TTerminalRun differ = RunOnTerminal(command, {{"Password for the show: ", "one"}, {"again: ", "two"}});
  EXPECT_EQ(differ.Status, 1) << differ.Output;
  EXPECT_NE(differ.Output.find("the two passwords differ"), std::string::npos) << differ.Output;
  EXPECT_FALSE(fs::exists(out));

  TTerminalRun made = RunOnTerminal(command, {{"Password for the show: ", Password}, {"again: ", Password}});
  ASSERT_EQ(made.Status, 0) << made.Output;
  EXPECT_EQ(made.Output.find(Password), std::string::npos) << made.Output;
  TTerminalRun opened = RunOnTerminal({DBDUMP, out.string(), "--password", Password}, {});
  EXPECT_EQ(opened.Status, 0) << opened.Output;
  TTerminalRun refused = RunOnTerminal({DBDUMP, out.string(), "--password", "one"}, {});
  EXPECT_EQ(refused.Status, 1) << refused.Output;

  // Without a terminal --encrypt says what it needs.
  fs::path log = PackedDir() / "encrypt.log";
  EXPECT_EQ(WEXITSTATUS(Shell(std::string(MAKESHOW) + " -q --encrypt -o " + out.string() + "-2 " + Jpeg +
                              "hopper.jpg </dev/null 2>" + log.string())),
            1);
  EXPECT_NE(ReadText(log).find("--encrypt needs a password"), std::string::npos) << ReadText(log);
  fs::remove(out);
}

}  // namespace
