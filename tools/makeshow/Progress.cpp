/*
 * Reports makeshow's progress through three phases: checking pictures, writing them, and placing
 * the show after the program. On a terminal, each call passes through Due, which limits redraws,
 * and then Show, which rewrites one open line; Finish closes that line. Off a terminal, Checking
 * and Writing print plain lines instead. Quiet mode prints nothing.
 */
#include "Progress.h"

#include <cstdio>

#include "platform/runtime/CommandLine.h"

TProgress::TProgress(std::ostream& out, bool terminal, bool quiet) : FOut(out), FTerminal(terminal), FQuiet(quiet) {}

bool TProgress::Due(bool last) {
  // A terminal line is rewritten at most ten times a second, and always at the end.
  auto now = std::chrono::steady_clock::now();
  // FLast starts at the clock's epoch, so the first call is always due.
  if (!last && now - FLast < std::chrono::milliseconds(100)) return false;
  FLast = now;
  return true;
}

void TProgress::Show(const std::string& line) {
  FOut << '\r' << line << "\x1b[K" << std::flush;  // erase what a longer line left
  FLineOpen = true;
}

void TProgress::Checking(size_t done, size_t total) {
  if (FQuiet) return;
  if (!FTerminal) {
    // A log says once what the silence before the first written picture is.
    if (!FCheckAnnounced) FOut << "checking " << CountOf(total, "picture") << "\n";
    FCheckAnnounced = true;
    return;
  }
  if (!Due(done == total)) return;
  Show("checking " + std::to_string(done) + "/" + CountOf(total, "picture"));
  // The write rate is measured from this point, so the time spent checking does not lower it.
  if (done == total) FStart = std::chrono::steady_clock::now();
}

void TProgress::Writing(size_t done, size_t total, uint64_t bytes, uint64_t totalBytes, const std::string& file) {
  if (FQuiet) return;
  if (!FTerminal) {
    FOut << "[" << done << "/" << total << "] " << file << "\n";
    return;
  }
  if (!Due(done == total)) return;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  Show(WritingLine(done, total, bytes, totalBytes, seconds));
}

void TProgress::Placing(uint64_t bytes, uint64_t totalBytes) {
  if (FQuiet || !FTerminal || !Due(bytes == totalBytes)) return;
  char line[96];
  std::snprintf(line, sizeof line, "placing the show after the program, %.1f of %.1f MB", bytes / 1048576.0,
                totalBytes / 1048576.0);
  Show(line);
}

void TProgress::Finish() {
  // Ends the open terminal line so that later output starts on a line of its own.
  if (FLineOpen) FOut << "\n";
  FLineOpen = false;
}

std::string TProgress::WritingLine(size_t done, size_t total, uint64_t bytes, uint64_t totalBytes, double seconds) {
  const double mb = 1024.0 * 1024.0;
  char line[160];
  int n = std::snprintf(line, sizeof line, "writing %zu/%s, %.1f of %.1f MB", done, CountOf(total, "picture").c_str(),
                        bytes / mb, totalBytes / mb);
  // The rate waits for 0.2 s and some bytes, so it never divides by zero. For example, 30 of 90 MB
  // after 10 s gives 3.0 MB/s and 0:20 left.
  if (seconds > 0.2 && bytes > 0) {
    double rate = bytes / mb / seconds;
    long left = static_cast<long>((totalBytes - bytes) / mb / rate + 0.5);
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %.1f MB/s, %ld:%02ld left", rate, left / 60,
                  left % 60);
  }
  return line;
}
