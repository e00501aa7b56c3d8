#pragma once
// What the slideshow says on stderr when it cannot show anything, in the words of what the user
// typed: the path given on the command line rather than the program's own file.
#include <exception>
#include <string>
#include <vector>

// Why the command line found no show. args are the arguments after the program's name; the
// screensaver switches among them are passed over. exe is the program's own file.
std::string NoShowMessage(const std::vector<std::string>& args, const std::string& exe);

// A second show file after the first (typed holds two or more): it names the extra one.
std::string ExtraShowArgument(const std::vector<std::string>& typed);

// Whether --verbose (or -v) was given: the engine's own words then follow the messages that say
// what they mean. Without it no message names the engine's classes.
bool VerboseMessages();

// Why the show in file cannot be opened, from the failure of the open: no table "Data", the file
// cut short or a part of it missing, a page of the table's files that cannot be read (said
// where), or else a damaged or foreign database; the engine's words only with --verbose.
std::string OpenFailureMessage(const std::string& file, const std::string& password, bool tableExists,
                               const std::exception& failure);

// Why a show that opened cannot be played (its first record, or not one slide, cannot be read):
// the file cut short, else the page that cannot be read when there is one; the engine's words
// only with --verbose.
std::string ShowReadFailureMessage(const std::string& file, const std::string& password, const std::exception& failure);

// Any other failure that ends the program: its message when it is written for the user, else that
// the show cannot be played (the engine's words only with --verbose).
std::string FailureMessage(const std::exception& failure);

// The line for a slide that cannot be read and is skipped: the show is cut short when the file's
// own marks say so, else it may be damaged.
std::string SkippedSlideMessage(int slide, const std::string& file, const std::exception& failure);

// No X display to show on, and how to get one: the command as it was typed, which runs as printed,
// with a show file still to name when none was given and the program carries none of its own
// (needsShowFile).
std::string NoDisplayMessage(bool needsShowFile);
