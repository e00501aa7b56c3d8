/*
 * Checks how TProgress reports the show maker's progress. On a terminal it rewrites one line with
 * carriage returns and an erase to the end of the line, then ends it once; elsewhere it writes a
 * line for each picture; and when quiet it writes nothing. The text of the writing line is checked
 * too.
 */
#include "Progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(MakeShowProgress, OnATerminalOneLineIsRewrittenAndEndedOnce) {
  std::ostringstream out;
  TProgress progress(out, true, false);
  progress.Checking(2, 2);
  // 3u << 20 bytes shows as 3.0 MB.
  progress.Writing(2, 2, 3u << 20, 3u << 20, "b.jpg");
  progress.Finish();
  // A second Finish must not add another newline.
  progress.Finish();
  const std::string text = out.str();
  EXPECT_EQ(text.find("\rchecking 2/2 pictures\x1b[K"), 0u) << text;
  EXPECT_NE(text.find("\rwriting 2/2 pictures, 3.0 of 3.0 MB"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, ended once";
  EXPECT_EQ(text.find("b.jpg"), std::string::npos) << "no per-picture log on a terminal";
}

TEST(MakeShowProgress, ElsewhereALinePerPictureAndQuietSaysNothing) {
  std::ostringstream log, quiet;
  TProgress toLog(log, false, false), silent(quiet, true, true);
  for (TProgress* p : {&toLog, &silent}) {
    // Checking(0, 2) writes the count once, and Checking(1, 2) adds nothing to a log.
    p->Checking(0, 2);
    p->Checking(1, 2);
    p->Writing(1, 2, 10, 20, "a.jpg");
    p->Writing(2, 2, 20, 20, "b.jpg");
    p->Finish();
  }
  EXPECT_EQ(log.str(), "checking 2 pictures\n[1/2] a.jpg\n[2/2] b.jpg\n");
  EXPECT_EQ(quiet.str(), "");
  std::ostringstream one;
  TProgress single(one, false, false);
  single.Checking(0, 1);
  EXPECT_EQ(one.str(), "checking 1 picture\n");
}

TEST(MakeShowProgress, TheLineGivesTheRateAndTheTimeLeft) {
  // 100 of 700 MB in 10 s: 10 MB/s, 60 s left.
  EXPECT_EQ(TProgress::WritingLine(500, 3500, 100ull << 20, 700ull << 20, 10.0),
            "writing 500/3500 pictures, 100.0 of 700.0 MB, 10.0 MB/s, 1:00 left");
  EXPECT_EQ(TProgress::WritingLine(1, 3500, 1, 700ull << 20, 0.0), "writing 1/3500 pictures, 0.0 of 700.0 MB")
      << "no rate before there is one";
  // A total of one takes the singular "picture".
  EXPECT_EQ(TProgress::WritingLine(1, 1, 1u << 20, 1u << 20, 0.0), "writing 1/1 picture, 1.0 of 1.0 MB");
}

}  // namespace
