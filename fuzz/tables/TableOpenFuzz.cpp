// Opens a table from mutated files and walks everything the open loaded.
// Input: int32 size of T.dat, int32 size of T.idx, then T.dat, T.idx and T.bif (the rest);
// T.bdf is 4096 zero bytes.
// Sizes larger than what is left are cut to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../common/FuzzTableFiles.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"

namespace {

void Walk(TDbDataManager& engine)
{
  const int32_t count = engine.TableHeader().RecordCount;
  for (int ix = 0; ix < engine.IndexCount(); ++ix) {
    TIndexList& array = engine.IndexArray(ix);
    std::vector<uint8_t> previous;
    for (int32_t k = 0; k < array.Count() && k < count; ++k) {
      const uint8_t* record = engine.GetRecordBuffer(array[k]);
      if (!previous.empty())
        engine.KeyCompare(previous.data(), record, ix, engine.IndexHeader(ix).KeyCount(), kcoPartial | kcoIgnoreCase);
      previous.assign(record, record + engine.Geometry().RecordSize);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 8)
    return 0;
  static TDbDatabaseManager* manager = new TDbDatabaseManager("MEMORY", fsmMemory);
  const size_t datSize = std::min<size_t>(GetLE<uint32_t>(data), size - 8);
  const size_t idxSize = std::min<size_t>(GetLE<uint32_t>(data + 4), size - 8 - datSize);
  const uint8_t* dat = data + 8;
  const uint8_t* idx = dat + datSize;
  const uint8_t* bif = idx + idxSize;
  const size_t bifSize = size - 8 - datSize - idxSize;
  for (bool readOnly : {true, false}) {
    PutFile(*manager, "T.dat", dat, datSize);
    PutFile(*manager, "T.idx", idx, idxSize);
    PutFile(*manager, "T.bif", bif, bifSize);
    // A BLOB data file of eight default-size blocks, for the parts the headers name.
    static const std::vector<uint8_t> blocks(8 * 512, 0);
    PutFile(*manager, "T.bdf", blocks.data(), blocks.size());
    TFuzzDataset dataset;
    dataset.ReadOnlyFlag = readOnly;
    TDbDataManager* engine = aaGetDataManager("T", manager);
    try {
      const int code = engine->ConnectDataset(&dataset);
      if (std::getenv("TABLES_FUZZ_VERBOSE"))
        std::fprintf(stderr, "read-only %d: open code %d\n", readOnly ? 1 : 0, code);
      if (code == otOk) {
        Walk(*engine);
        engine->DisconnectDataset(&dataset);
        continue;
      }
    } catch (const Exception& e) {
      if (std::getenv("TABLES_FUZZ_VERBOSE"))
        std::fprintf(stderr, "raised: %s\n", e.what());
      // Bad input may raise the engine's own errors; it must never crash.
    }
    delete engine;
  }
  return 0;
}
