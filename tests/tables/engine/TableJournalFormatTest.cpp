#include "tables/engine/TableJournalFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TPendingChange Write(int64_t offset, size_t length)
{
  TPendingChange change;
  change.Offset = offset;
  change.Bytes.assign(length, 0x5A);
  return change;
}

TPendingChange Cut(int64_t size)
{
  TPendingChange change;
  change.NewSize = size;
  return change;
}

// A change list may carry a file past its end only by as much as the journal's own bytes; the
// largest offsets must be refused as well, not wrap the sum of the gaps round to a small one.
TEST(TableJournalCheck, NoChangeReachesFurtherThanTheJournalsOwnBytes)
{
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  struct TCase {
    const char* Name;
    std::vector<TPendingChange> Changes;
    bool Refused;
  };
  const TCase cases[] = {
      {"a write at the end", {Write(100, 10)}, false},
      {"appends end to end", {Write(100, 10), Write(110, 10)}, false},
      {"a gap the writes cover", {Write(105, 10)}, false},
      {"a gap wider than the writes", {Write(200, 10)}, true},
      {"a size far past the end", {Cut(1 << 30)}, true},
      {"a write at the largest offset", {Write(kLargest, 1)}, true},
      {"a size at the largest value", {Cut(kLargest)}, true},
      // Emptied, one byte written past the end, emptied again: a gap of one already counted
      // when the largest size comes.
      {"the largest size after a gap", {Cut(0), Write(1, 1), Cut(0), Cut(kLargest)}, true},
      {"the largest offset after a gap", {Cut(0), Write(1, 1), Cut(0), Write(kLargest, 0)}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TableJournal::TFileChanges journal;
    journal.Changes = c.Changes;
    TableJournal::TFileState now;
    now.Size = 100;
    const std::string why = TableJournal::Check(journal, now);
    EXPECT_EQ(!why.empty(), c.Refused) << why;
  }
}

}  // namespace
