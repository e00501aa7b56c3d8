// Building the engine's indexes: the key compare over the table's layout, one index, all of them,
// and the automatic indexes.
#include <cstring>
#include <new>

#include "platform/db/Names.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/TableStructure.h"
#include "tables/engine/DataManager.h"

int TDbDataManager::FindIndex(const std::string& name) const
{
  for (size_t i = 0; i < FIndexes.size(); ++i)
    if (SameName(FIndexes[i].Name, name))
      return static_cast<int>(i);
  return -1;
}

const TCollation& TDbDataManager::Collation() const
{
  if (!FCollation || FCollationName != FHeader.Collation) {
    const TCollation* named = CollationNamed(FHeader.Collation);
    FCollation = named ? named : &CurrentCollation();
    FCollationName = FHeader.Collation;
  }
  return *FCollation;
}

int TDbDataManager::KeyCompare(const uint8_t* a, const uint8_t* b, int indexNo, int keyCount, unsigned options) const
{
  return ::KeyCompare(a, b, IndexHeader(indexNo), keyCount, options, KeyLayout());
}

namespace {
// Tables up to this size are sorted over a copy of their record images; larger ones through the
// record cache, one fetch per compare.
int64_t gSortImageBudget = int64_t(256) << 20;
}  // namespace

void SetIndexSortMemoryBudget(int64_t bytes)
{
  gSortImageBudget = bytes;
}

bool TDbDataManager::CopyRecordImages(std::vector<uint8_t>& images)
{
  const int64_t recordSize = FGeometry.RecordSize;
  const int64_t bytes = int64_t(FHeader.RecordCount) * recordSize;
  if (bytes <= 0 || bytes > gSortImageBudget)
    return false;
  try {
    images.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t r = 0; r < FHeader.RecordCount; ++r)
    std::memcpy(images.data() + size_t(r) * size_t(recordSize), GetRecordBuffer(r), size_t(recordSize));
  return true;
}

void TDbDataManager::BuildIndex(int indexNo, int progressMode)
{
  TDataManagerLock lock(*this);
  if (IndexBuilt(indexNo))
    return;
  SetIndexBuilt(indexNo, true);
  TIndexList& array = IndexArray(indexNo);
  const int32_t count = FHeader.RecordCount;
  if (count == 0) {
    array.SetCount(0);
    return;
  }
  array.SetCount(count);
  int32_t* items = array.Items();
  for (int32_t i = 0; i < count; ++i)
    items[i] = i;
  const bool report = !FSuppressBuildProgress && progressMode == 1;
  if (report)
    SendProgress(true, false, 0);
  const IndexHeaderType& index = IndexHeader(indexNo);
  const TKeyLayout layout = KeyLayout();
  TSortStep step;
  if (report && count > 1)
    step = [this, count](int32_t hi) { SendProgress(false, false, static_cast<int>(int64_t(hi) * 100 / (count - 1))); };
  // The cache keeps only a few pages of a large table: a copy of all images, when it fits,
  // spares the sort a cache lookup (and often a file read) per compare.
  std::vector<uint8_t> copy;
  const uint8_t* images = FSortImages ? FSortImages->data() : nullptr;
  if (!images && CopyRecordImages(copy))
    images = copy.data();
  const size_t recordSize = static_cast<size_t>(FGeometry.RecordSize);
  TRecordFetch fetch;
  if (images)
    fetch = [images, recordSize](int32_t recNo) { return images + size_t(recNo) * recordSize; };
  else
    fetch = [this](int32_t recNo) { return GetRecordBuffer(recNo); };
  QuickSortIndex(
      array.Items(), 0, count - 1, FGeometry.RecordSize, fetch,
      [&](const uint8_t* image, const uint8_t* pivot) {
        return ::KeyCompare(image, pivot, index, index.KeyCount(), 0, layout);
      },
      step);
  if (report)
    SendProgress(false, true, 100);
}

int32_t TDbDataManager::FirstRepeatedKey(int indexNo)
{
  TDataManagerLock lock(*this);
  BuildIndex(indexNo, 0);
  const TIndexList& list = IndexArray(indexNo);
  const int keyCount = IndexHeader(indexNo).KeyCount();
  // Equal keys lie side by side: each record is compared with a copy of the one before it.
  std::vector<uint8_t> previous;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const int32_t recNo = list[i];
    const uint8_t* image = GetRecordBuffer(recNo);
    if (i > 0 && KeyCompare(previous.data(), image, indexNo, keyCount, 0) == 0)
      return recNo;
    previous.assign(image, image + FGeometry.RecordSize);
  }
  return -1;
}

void TDbDataManager::RebuildAllIndexes()
{
  TDataManagerLock lock(*this);
  // From now on the table records the order its indexes are in (a table that has a record keeps
  // it: its indexes are built by it).
  if (!CollationNamed(FHeader.Collation))
    FHeader.Collation = CurrentCollation().Name();
  const bool saved = FSuppressBuildProgress;
  FSuppressBuildProgress = true;
  // One copy of the record images serves every index of the rebuild.
  std::vector<uint8_t> images;
  if (IndexCount() > 1 && CopyRecordImages(images))
    FSortImages = &images;
  try {
    for (int i = 0; i < IndexCount(); ++i) {
      SetIndexBuilt(i, false);
      BuildIndex(i, 1);
    }
  } catch (...) {
    FSortImages = nullptr;
    FSuppressBuildProgress = saved;
    throw;
  }
  FSortImages = nullptr;
  if (IndexCount() > 1)
    SendProgress(false, true, 100);
  FSuppressBuildProgress = saved;
}

void TDbDataManager::CreateAutoIndexes(bool autoIndexes)
{
  TDataManagerLock lock(*this);
  // A stored name may use the whole name field, and an old table allows 20 characters for an
  // index name: the prefixed names are cut to what the table can hold, and a cut name that is
  // taken already is passed over, so that an odd but valid table still opens.
  const size_t limit = FHeader.Version <= 4.49 ? 20 : 255;
  auto fit = [limit](const std::string& name) { return name.substr(0, limit); };
  InternalAddIndex(fit("@" + FHeader.IdFieldName), {FHeader.IdFieldName}, false, false, ixoUnique, {"no"}, {"up"});
  if (!autoIndexes)
    return;
  for (const TFieldHeader& field : FFields) {
    // Bytes and BLOB fields cannot be keys; neither can a type this engine does not know.
    if (!IsIndexableFieldType(field.FieldType))
      continue;
    if ((field.FieldType == ftString || field.FieldType == ftWideString) && !IndexExists(fit("@@" + field.Name)))
      InternalAddIndex(fit("@@" + field.Name), {field.Name}, false, true, ixoCaseInsensitive, {"yes"}, {"up"});
    if (!IndexExists(fit("@" + field.Name)))
      InternalAddIndex(fit("@" + field.Name), {field.Name}, false, false, 0, {"no"}, {"up"});
  }
}
