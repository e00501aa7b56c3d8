#pragma once
// makeshow's progress report on stderr. On a terminal: one line, rewritten in place, with the
// count, the megabytes written, the rate and the time left. Otherwise (a log, a pipe): a line
// when the check begins and one per picture written. Quiet: nothing.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

class TProgress {
public:
  TProgress(std::ostream& out, bool terminal, bool quiet);
  void Checking(size_t done, size_t total);
  void Writing(size_t done, size_t total, uint64_t bytes, uint64_t totalBytes, const std::string& file);
  // Copying the written show after the program (--exe); a terminal line only.
  void Placing(uint64_t bytes, uint64_t totalBytes);
  // Ends the line on a terminal.
  void Finish();

  // The terminal line for the figures given (exposed for tests).
  static std::string WritingLine(size_t done, size_t total, uint64_t bytes, uint64_t totalBytes, double seconds);

private:
  bool Due(bool last);
  void Show(const std::string& line);
  std::ostream& FOut;
  bool FTerminal, FQuiet;
  bool FLineOpen = false;
  bool FCheckAnnounced = false;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point FLast{};
};
