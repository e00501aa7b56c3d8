/*
 * Reads a password from the terminal with echo off, converts it from the typed UTF-8 to the user's
 * code page, and offers a twice-asked form for new passwords. AskTerminalPassword saves the
 * terminal settings and puts RestoreAndRaise on SIGINT and SIGTERM before hiding the input, so an
 * interrupt cannot leave echo off. The typed text is wiped with WipeString once it has been copied
 * or refused.
 */
#include "TerminalPassword.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "platform/cipher/Cipher.h"
#include "platform/system/UserLocale.h"

namespace {

// The terminal's settings while echo is off, so that an interrupt can put them back.
struct termios GSaved;
// The handlers in place before the ask; they are put back when the ask ends or an interrupt
// arrives.
struct sigaction GOldInt, GOldTerm;

// Restores the terminal and the earlier handlers first, so the raised signal gets its usual
// handling (for SIGINT by default, ending the process) with echo back on.
void RestoreAndRaise(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &GSaved);
  sigaction(SIGINT, &GOldInt, nullptr);
  sigaction(SIGTERM, &GOldTerm, nullptr);
  raise(signal);
}


}  // namespace

bool AskTerminalPassword(const std::string& prompt, std::string& password) {
  // Not a terminal, or settings that cannot be read: false, with password left as it was.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &GSaved) != 0) return false;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  struct sigaction action {};
  action.sa_handler = RestoreAndRaise;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &GOldInt);
  sigaction(SIGTERM, &action, &GOldTerm);
  struct termios quiet = GSaved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // Canonical mode keeps line editing, so bytes arrive only once the user ends the line.
  quiet.c_lflag |= ICANON;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  bool ended = false;
  char c = 0;
  // End of input or a read error ends the loop without a newline, so ended stays false.
  while (read(STDIN_FILENO, &c, 1) == 1) {
    if (c == '\n') {
      ended = true;
      break;
    }
    line += c;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &GSaved);
  sigaction(SIGINT, &GOldInt, nullptr);
  sigaction(SIGTERM, &GOldTerm, nullptr);
  std::fputs("\n", stderr);
  if (!ended) {
    WipeString(line);
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Typed in UTF-8; containers hold passwords in the code page, as every other way in does.
  std::string stored;
  try {
    // Throws when a character has no equivalent in the code page; its message is printed and the
    // ask fails.
    stored = UserTextToCodePage(line, UserCodePage(), "the password", true);
  } catch (const std::exception& e) {
    WipeString(line);
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  WipeString(line);
  WipeString(password);
  // The caller's old value is wiped first; after the swap, stored holds that wiped text.
  password.swap(stored);
  return true;
}

bool AskNewTerminalPassword(const std::string& prompt, std::string& password, bool& mismatch) {
  mismatch = false;
  std::string first, second;
  if (!AskTerminalPassword(prompt, first)) return false;
  if (!AskTerminalPassword("The same password again: ", second)) {
    WipeString(first);
    return false;
  }
  // Set only after both asks succeed, so a false return with mismatch false means an ask failed.
  mismatch = first != second;
  WipeString(second);
  if (mismatch) {
    WipeString(first);
    return false;
  }
  WipeString(password);
  password.swap(first);
  return true;
}

std::string PasswordNeededMessage(const std::string& file, const std::string& variable) {
  // Not --password: other users can read a command line in the process list.
  return file + " is encrypted: give the password (type it when asked, on a terminal, or set " + variable + ")";
}
