#pragma once
// Message boxes: a box of our own with the message and one OK button. It is drawn over the main
// form when that is on screen, else in a small window of its own; in another program's window
// (SetMessageHostWindow) it is drawn inside that window, whose input is the host's, and stays
// there until the program is ended. Without a display the message goes to stderr. SIGTERM and
// SIGINT end a box at once (once TApplication::HandleTerminationSignals has run), as they end
// every other window of the program.
#include <string>

class THostWindow;

// A message with one OK button; returns when the user has dismissed it, the program is asked to
// end, or the window it is drawn in is gone.
void ShowMessage(const std::string& text);

// The window of another program that messages go into from now on (nullptr: none); they are
// then never opened on the desktop. It must outlive the messages.
void SetMessageHostWindow(THostWindow* host);
