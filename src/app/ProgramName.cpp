#include "app/ProgramName.h"

#include <fstream>
#include <iterator>

std::string ProgramName() {
  // The command line as the process was started: the executable's own path (a link resolved)
  // would name the slideshow that a self-contained show was copied from.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  const size_t slash = first.find_last_of('/');
  if (slash != std::string::npos) first.erase(0, slash + 1);
  return first.empty() ? "slideshow" : first;
}
