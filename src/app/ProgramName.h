#pragma once
// The name the user ran the program by ("myshow" for a self-contained show made from the
// slideshow), which its messages begin with.
#include <string>

// The file name part of the command line's first word; "slideshow" when it cannot be read.
std::string ProgramName();
