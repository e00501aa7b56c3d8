#pragma once
// How every program here answers its command line: --help or -h prints the usage on stdout and
// ends with status 0; a missing or wrong argument is one line on stderr that names it and says
// where to look ("see --help"), status 2. A failure of the work itself keeps status 1.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

constexpr int kUsageErrorStatus = 2;

// A command line the program cannot take. The message names the argument; see is where the
// user finds what would do ("--help", or a more particular list such as "--list-transitions").
class EUsageError : public std::runtime_error {
public:
  explicit EUsageError(const std::string& message, std::string see = "--help")
      : std::runtime_error(message), See(std::move(see)) {}
  std::string See;
};

// "--help" or "-h".
bool IsHelpArgument(const std::string& arg);

// The arguments after the program's name.
std::vector<std::string> ArgumentsOf(int argc, char** argv);

// The value after the option at args[i] (i then stands on it); EUsageError naming the option
// when there is none.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i);

// "message (see --help)", on one line whatever the message holds.
std::string UsageErrorText(const EUsageError& error);
// "program: message (see --help)".
std::string UsageErrorLine(const std::string& program, const EUsageError& error);

// The usage on stdout; returns 0, the status to end with.
int PrintUsage(const std::string& usage);
// The error's line on stderr; returns 2, the status to end with.
int ReportUsageError(const std::string& program, const EUsageError& error);

// Reads the command line through parse, which turns the arguments after the program's name into
// the program's own (with a bool Help) or raises EUsageError. True to go on; false when the
// program is done, with status: 0 after the usage on stdout, 2 after the error's line on stderr.
template <class TArgs, class TParse>
bool ReadCommandLine(int argc, char** argv, const std::string& program, const std::string& usage, TParse parse,
                     TArgs& args, int& status) {
  try {
    args = parse(ArgumentsOf(argc, argv));
  } catch (const EUsageError& e) {
    status = ReportUsageError(program, e);
    return false;
  }
  if (!args.Help) return true;
  status = PrintUsage(usage);
  return false;
}

// "1 picture", "2 pictures"; plural: when the word does not just take an "s".
std::string CountOf(size_t count, const std::string& singular, const std::string& plural = {});
