#pragma once
// What the slideshow says on stderr when it cannot show anything, in the words of what the user
// typed: the path given on the command line rather than the program's own file.
#include <exception>
#include <string>
#include <vector>

// Why the command line found no show. args are the arguments after the program's name; the
// screensaver switches among them are passed over. exe is the program's own file.
std::string NoShowMessage(const std::vector<std::string>& args, const std::string& exe);

// Why the show in file cannot be opened, from the failure of the open: no table "Data", or a
// damaged or foreign database (the engine's words follow).
std::string OpenFailureMessage(const std::string& file, bool tableExists, const std::exception& failure);

// No X display to show on, and how to get one: the program as it was run, with a show file to
// name unless it carries a show of its own (carriesShow).
std::string NoDisplayMessage(bool carriesShow);
