#include "platform/gui/DisplayLoss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/gui/Application.h"

namespace {

XIOErrorHandler GPrevious = nullptr;
bool GInstalled = false;

int OnDisplayLost(Display* display) {
  if (TApplication::TerminationRequested()) {
    // Xlib does not let the program go on once its connection is gone, and the program was
    // ending anyway: what is buffered is written and the process ends as asked.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  return GPrevious != nullptr ? GPrevious(display) : 0;
}

}  // namespace

void EndQuietlyOnDisplayLossAfterTermination() {
  if (GInstalled) return;
  GPrevious = XSetIOErrorHandler(OnDisplayLost);
  GInstalled = true;
}
