#pragma once
// A file whose changes can be held back and put on disk later, together with the changes of
// other files, so that a crash leaves all of them or none.
//
// The file wraps an open file of a store. While it captures, a write or a size change is kept in
// memory as a pending change instead of reaching the file; reads see the file as if the pending
// changes had been made. Writes at or past the direct limit (space that nothing on disk refers to
// yet, such as records appended past the stored record count) go straight to the file, because a
// crash before the changes are applied leaves them unused.
//
//   passing through --BeginCapture--> capturing (no pending) --Write/SetSize--> capturing (pending)
//   capturing --EndCapture--> passing through, pending kept (a later capture adds to them)
//   any --ApplyPending--> the pending changes written to the file, in order; none pending
//   any --DiscardPending--> none pending
// A file with pending changes that is not capturing still answers reads through them, and takes
// further writes as pending changes too, so that the order of changes is never lost.
#include <cstdint>
#include <vector>

#include "storage/container/WriteHook.h"
#include "storage/stores/AbstractFile.h"


// One change of a file: a write (Bytes at Offset) or a size change (NewSize, Bytes empty).
struct TPendingChange {
  int64_t Offset = 0;
  int64_t NewSize = -1;   // >= 0: a size change
  std::vector<uint8_t> Bytes;
  bool IsSizeChange() const { return NewSize >= 0; }
};

class THeldWritesFile : public TAbstractFile {
public:
  explicit THeldWritesFile(PAbstractFile base);

  const PAbstractFile& Base() const { return FBase; }
  // The file as it stands on disk, without the pending changes: its size and its first bytes.
  int64_t StoredSize();
  std::vector<uint8_t> StoredHead(size_t limit);

  // Starts holding changes back; writes at or past directFrom still reach the file at once.
  void BeginCapture(int64_t directFrom);
  void EndCapture() { FCapturing = false; }
  bool Capturing() const { return FCapturing; }
  bool HasPending() const { return !FPending.empty(); }
  const std::vector<TPendingChange>& Pending() const { return FPending; }
  // Takes changes read back from a journal as pending (reads then see them; nothing is written).
  void AddPending(TPendingChange change);
  // Writes were made straight to the file since the last call: it must reach the disk before the
  // changes that name it.
  bool TakeDirectWrites();
  // Writes the pending changes to the file in their order; afterHook runs after each one.
  template <typename Hook>
  void ApplyPending(Hook&& afterHook)
  {
    for (const TPendingChange& change : FPending) {
      ApplyOne(change);
      afterHook();
    }
    FPending.clear();
    FBasePosition = -1;
  }
  void DiscardPending() { FPending.clear(); }

  void SetReadOnly(bool value) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override;
  bool IsOpen() const override { return FBase->IsOpen(); }
  void Close() override { FBase->Close(); }
  void Flush() override { FBase->Flush(); }
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

private:
  void ApplyOne(const TPendingChange& change);
  // Positions the wrapped file at `position` unless it is known to stand there.
  bool BaseSeek(int64_t position);
  // True when a write at [offset, offset + count) may go straight to the file.
  bool WritesDirect(int64_t offset, int64_t count) const;

  PAbstractFile FBase;
  std::vector<TPendingChange> FPending;
  int64_t FPosition = 0;
  int64_t FBasePosition = -1;
  int64_t FDirectFrom = INT64_MAX;
  bool FCapturing = false;
  bool FDirectWrites = false;
};
