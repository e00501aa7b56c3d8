// The slideshow's entry: the application object, the data module, the show, the loop.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "platform/runtime/CommandLine.h"
#include "app/DataModule.h"
#include "app/ProgramName.h"
#include "app/ScreenSaver.h"
#include "app/StartupMessages.h"
#include "app/StartShow.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/HostWindow.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/SysUtils.h"
#include "tables/engine/Session.h"
#include "transitions/extra/ExtraTransitions.h"

namespace {

std::string Usage(const std::string& program) {
  return "usage: " + program + " [SHOW] [/s | /a | /p ID | -window-id ID | -root | /c]\n"
         "Plays a photo show full-screen: the show file SHOW, else the show inside this program (a\n"
         "self-contained show, made by makeshow --exe).\n"
         "  SHOW                 a show database file made by makeshow\n"
         "  /s, /a (or -s, -a)   full screen (the default); a key or a mouse button ends the show\n"
         "  /p ID, -p ID, -window-id ID, --window-id ID\n"
         "                       draw into the X window ID (decimal, or hexadecimal after 0x), as a\n"
         "                       screensaver's preview; XSCREENSAVER_WINDOW names such a window too\n"
         "  -root                draw on the root window (or XSCREENSAVER_WINDOW's), as the X\n"
         "                       screensaver daemon asks\n"
         "  /c (or -c)           say how shows are made, and end\n"
         "  -v, --verbose        with a show that cannot be read, also the engine's own words\n"
         "  -h, --help           this text\n"
         "Keys: Right the next picture, Left the previous one, Space pause and resume, Esc end.\n"
         "An encrypted show asks for its password before it plays. SIGTERM or SIGINT ends the show.\n"
         "Exit status: 0 the show ended, 1 no show, or it could not be played (one line on stderr),\n"
         "2 a command line it cannot take.\n";
}

// A slash and one letter, alone or before a colon: the form of a screensaver's switch.
bool LooksLikeSwitch(const std::string& a) {
  return a.size() >= 2 && a[0] == '/' && std::isalpha(static_cast<unsigned char>(a[1])) && (a.size() == 2 || a[2] == ':');
}

// What is left beside the screensaver's switches is the show file, one at most; an option or a
// switch there that names no file is one this program does not know. (A self-contained show
// takes the same command line: what it cannot take, it refuses as the slideshow does.)
void CheckOptions(const std::vector<std::string>& args) {
  std::error_code ec;
  const std::vector<std::string> rest = TScreenSaver::ShowArguments(args);
  for (const std::string& a : rest) {
    if (std::filesystem::exists(a, ec)) continue;
    if (a.size() > 1 && a[0] == '-') throw EUsageError("unknown option " + a);
    if (LooksLikeSwitch(a)) throw EUsageError("unknown switch " + a);
  }
  if (rest.size() > 1) throw EUsageError(ExtraShowArgument(rest));
}

// Messages go into the host's window while it is in use.
struct TMessagesInto {
  explicit TMessagesInto(THostWindow* host) { SetMessageHostWindow(host); }
  ~TMessagesInto() { SetMessageHostWindow(nullptr); }
  TMessagesInto(const TMessagesInto&) = delete;
  TMessagesInto& operator=(const TMessagesInto&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  {
    const std::string program = ExtractFileName(ParamStr(0));
    const std::vector<std::string> args = ArgumentsOf(argc, argv);
    // Asked for help, it helps, even when a file of that name is there to be shown.
    if (std::any_of(args.begin(), args.end(), IsHelpArgument)) return PrintUsage(Usage(program));
    try {
      CheckOptions(args);
      const THostMode mode = TScreenSaver::HostMode();
      if (mode.BadArgument) throw EUsageError(mode.Error);
    } catch (const EUsageError& e) {
      return ReportUsageError(program, e);
    }
    // A show file that is not there is said to be missing before anything else is tried.
    const std::vector<std::string> named = TScreenSaver::ShowArguments(args);
    std::error_code ec;
    if (named.size() == 1 && !std::filesystem::exists(named[0], ec)) {
      std::cerr << NoShowMessage(args, ParamStr(0)) << "\n";
      return 1;
    }
  }
  Randomize();
  // Every effect a show may name, beyond the built-in ones, is drawn by the table-driven set.
  InstallExtraTransitions();
  int status = 0;
  try {
    std::unique_ptr<THostWindow> host;  // outlives the application's forms, which draw into it
    TApplication application;
    Application->Initialize();
    TApplication::HandleTerminationSignals();
    THostMode mode = TScreenSaver::HostMode();
    if (!mode.Error.empty()) throw EHostWindowError(mode.Error);
    if (mode.Kind == hkConfiguration) {
      ShowMessage(TScreenSaver::ConfigurationMessage(ExtractFileName(ParamStr(0))));
      return 0;
    }
    if (!Application->HasDisplay()) {
      std::cerr << NoDisplayMessage(TScreenSaver::ShowArguments().empty() &&
                                    !TDbDatabase::HasDatabaseSignature(ParamStr(0)))
                << "\n";
      return 1;
    }
    host = TScreenSaver::OpenHostWindow(mode);
    // In another program's window a message is drawn there, never opened on the desktop.
    TMessagesInto messages(host.get());
    Application->CreateForm(DataModuleView);
    if (!DataModuleView->HasContainer()) {
      // Nothing to show: say so instead of failing later on a closed table.
      std::cerr << NoShowMessage(std::vector<std::string>(argv + 1, argv + argc), ParamStr(0)) << "\n";
      status = 1;
    } else {
      try {
        StartShow(*DataModuleView, true, DataModuleView->Embedded(), host.get());
      } catch (const std::exception& e) {
        // The project record (the show's options and music) cannot be read: the show is damaged.
        ShowMessage("No data!");
        std::cerr << ShowReadFailureMessage(DataModuleView->DatabaseFileName(), DataModuleView->Password(), e) << "\n";
        throw EShowEnded{1};
      }
      Application->Run();
    }
  } catch (const EShowEnded& end) {
    status = end.Status;  // already said why
  } catch (const std::exception& e) {
    // A host window that cannot be used, or a switch that names none; the engine's words about
    // its own workings only with --verbose.
    std::cerr << FailureMessage(e) << "\n";
    status = 1;
  }
  return status;
}
