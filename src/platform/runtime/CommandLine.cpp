/*
 * Shared command-line plumbing: parsing helpers raise EUsageError, and the reporting functions
 * turn that error into one stderr line and the status the program ends with.
 */
#include "platform/runtime/CommandLine.h"

#include <algorithm>
#include <iostream>

bool IsHelpArgument(const std::string& arg) { return arg == "--help" || arg == "-h"; }

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  // With argc 1 or less nothing follows the program's name, so the range past argv[0] is never
  // formed.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

const std::string& OptionValue(const std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) throw EUsageError(args[i] + " needs a value");
  // Advancing i leaves it on the value, so the caller's next step moves past both the option and
  // its value.
  return args[++i];
}

std::string UsageErrorText(const EUsageError& error) {
  std::string message = error.what();
  std::replace(message.begin(), message.end(), '\n', ' ');
  return message + " (see " + error.See + ")";
}

std::string UsageErrorLine(const std::string& program, const EUsageError& error) {
  return program + ": " + UsageErrorText(error);
}

int PrintUsage(const std::string& usage) {
  std::cout << usage;
  if (!usage.empty() && usage.back() != '\n') std::cout << '\n';
  std::cout.flush();
  return 0;
}

int ReportUsageError(const std::string& program, const EUsageError& error) {
  std::cerr << UsageErrorLine(program, error) << '\n';
  return kUsageErrorStatus;
}

std::string CountOf(size_t count, const std::string& singular, const std::string& plural) {
  // Only exactly 1 takes the singular: 0 pictures, 1 picture, 2 pictures.
  return std::to_string(count) + ' ' + (count == 1 ? singular : plural.empty() ? singular + 's' : plural);
}
