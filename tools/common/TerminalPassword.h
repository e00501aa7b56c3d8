#pragma once
// A password asked for on the terminal, for the command-line tools: only when standard input is
// a terminal, the prompt on stderr, the typed characters not shown. A tool that was given no
// password and gets none here keeps the error it would give without one.
#include <string>

// True with the line typed (without its line end); false when standard input is not a
// terminal or it ends before a line is typed.
bool AskTerminalPassword(const std::string& prompt, std::string& password);

// Asks twice, for a new password; false when the two differ or either ask fails ("mismatch"
// then tells which).
bool AskNewTerminalPassword(const std::string& prompt, std::string& password, bool& mismatch);

// Why an encrypted file cannot be opened when no password was given nor typed, and how to give
// one: on the terminal when asked, or in the variable named.
std::string PasswordNeededMessage(const std::string& file, const std::string& variable);
