// The slideshow's entry: the application object, the data module, the show, the loop.
#include <iostream>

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
#include "transitions/extra/ExtraTransitions.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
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
      std::cerr << NoDisplayMessage() << "\n";
      return 1;
    }
    host = TScreenSaver::OpenHostWindow(mode);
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
        std::cerr << OpenFailureMessage(DataModuleView->DatabaseFileName(), true, e) << "\n";
        throw EShowEnded{1};
      }
      Application->Run();
    }
  } catch (const EShowEnded& end) {
    status = end.Status;  // already said why
  } catch (const std::exception& e) {
    // A host window that cannot be used, or a switch that names none.
    std::cerr << ProgramName() << ": " << e.what() << "\n";
    status = 1;
  }
  return status;
}
