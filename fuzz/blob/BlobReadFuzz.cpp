// Opens a table from mutated files and reads every BLOB value of every record back, as a
// dataset's BLOB stream does (into a memory stream, the direct path of uncompressed values) and
// as a filter does (into another stream), at whatever compression level the table header names.
// Input: int32 sizes of T.dat, T.idx and T.bif, then T.dat, T.idx, T.bif and T.bdf (the rest).
// Sizes larger than what is left are cut to it. The table is opened read-only with the password
// "fuzz" (the encrypted seeds use it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../common/FuzzTableFiles.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFormat.h"

namespace {

constexpr int32_t kMaxRecords = 64;

void ReadEveryBlob(TDbDataManager& engine)
{
  const int fieldCount = static_cast<int>(engine.FieldHeaders().size());
  const int32_t records = std::min(engine.TableHeader().RecordCount, kMaxRecords);
  // One past each end as well: a record number out of range must be refused, not read.
  for (int32_t recNo = -1; recNo <= records; ++recNo) {
    for (int f = 0; f < fieldCount; ++f) {
      if (!IsBlobTypeCode(engine.FieldHeaders()[static_cast<size_t>(f)].FieldType))
        continue;
      TMemoryStream memory;
      TStringStream other;
      for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&other)}) {
        try {
          engine.ReadBLOBValue(*stream, f, recNo);
          if (std::getenv("BLOB_FUZZ_VERBOSE"))
            std::fprintf(stderr, "record %d field %d: %lld bytes\n", recNo, f, static_cast<long long>(stream->Size()));
        } catch (const Exception& e) {
          if (std::getenv("BLOB_FUZZ_VERBOSE"))
            std::fprintf(stderr, "record %d field %d: %s\n", recNo, f, e.what());
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 12)
    return 0;
  static TDbDatabaseManager* manager = new TDbDatabaseManager("MEMORY", fsmMemory);
  const uint8_t* at = data + 12;
  size_t left = size - 12;
  for (int k = 0; k < 4; ++k) {
    static const char* const names[] = {"T.dat", "T.idx", "T.bif", "T.bdf"};
    const size_t part = k < 3 ? std::min<size_t>(GetLE<uint32_t>(data + 4 * k), left) : left;
    PutFile(*manager, names[k], at, part);
    at += part;
    left -= part;
  }
  TFuzzDataset dataset;
  dataset.ReadOnlyFlag = true;
  TDbDataManager* engine = aaGetDataManager("T", manager);
  try {
    const int code = engine->ConnectDataset(&dataset);
    if (std::getenv("BLOB_FUZZ_VERBOSE"))
      std::fprintf(stderr, "open code %d\n", code);
    if (code == otOk) {
      ReadEveryBlob(*engine);
      engine->DisconnectDataset(&dataset);
      return 0;
    }
  } catch (const Exception& e) {
    if (std::getenv("BLOB_FUZZ_VERBOSE"))
      std::fprintf(stderr, "raised: %s\n", e.what());
    // Bad input may raise the engine's own errors; it must never crash.
  }
  delete engine;
  return 0;
}
