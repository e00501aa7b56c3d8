#pragma once
// The name the user ran the program by ("myshow" for a self-contained show made from the
// slideshow), which its messages begin with.
#include <string>
#include <vector>

// The file name part of the command line's first word; "slideshow" when it cannot be read.
std::string ProgramName();

// The command line's words as the process was started (the program as typed first, a path when
// one was typed), each quoted for a shell where it needs to be, joined by spaces: a hint that
// gives it runs as printed.
std::string CommandAsTyped();
