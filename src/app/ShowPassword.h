#pragma once
// The password of an encrypted show, asked for in the password box on a screen-sized window of
// the show's own. Three wrong passwords, or Esc, end the asking; so does a show drawn into
// another program's window, where the input is not ours.
#include <functional>
#include <memory>
#include <string>

class TForm;

// Asks until accepts(password) holds, at most three times. True with the password; false after
// a one-line message on stderr that says why (none when SIGTERM or SIGINT ended the asking). In
// another program's window, where no box can open, the reason is drawn in that window as well,
// until the host ends the program, and EShowEnded{1} is raised.
bool AskShowPassword(const std::string& fileName, const std::function<bool(const std::string&)>& accepts,
                     std::string& password);
// The window the password was asked in, kept after a password was accepted so that the show
// draws in it (TForm::TakeWindow); nullptr when there is none.
std::unique_ptr<TForm> TakePasswordWindow();
