#include "app/ProgramName.h"

#include <fstream>
#include <iterator>

namespace {

// The command line as the process was started: the executable's own path (a link resolved)
// would name the slideshow that a self-contained show was copied from.
std::vector<std::string> StartedCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

// A word as a POSIX shell reads it back: as it is when it holds nothing the shell would take
// for itself, else in single quotes.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_-./+,:@%=") == std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string ProgramName() {
  const std::vector<std::string> words = StartedCommandLine();
  std::string first = words.empty() ? std::string() : words.front();
  const size_t slash = first.find_last_of('/');
  if (slash != std::string::npos) first.erase(0, slash + 1);
  return first.empty() ? "slideshow" : first;
}

std::string CommandAsTyped() {
  const std::vector<std::string> words = StartedCommandLine();
  if (words.empty() || words.front().empty()) return "slideshow";
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += ShellWord(word);
  }
  return command;
}
