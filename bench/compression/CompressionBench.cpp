// BLOB compression throughput per level, on text and on JPEG data, next to zlib called
// directly (level 1, the peer of clFastest, and level 6, zlib's default) in the same run.
// Throughput is reported per input byte, each way.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "storage/compression/Compression.h"
#include "TestData.h"

namespace {

// Samples from the shared fixtures: 100 KB of text, 1 MB of JPEG files.
const TBytes& Sample(int kind) {
  // English text, once: repeating it would let the PPM model predict whole copies.
  static const TBytes text = ReadFile(std::string(FIXTURES_DIR) + "/ppmd-g/text100k.in");
  // The three fixture JPEGs are read and joined once, on the first call, into one buffer of
  // compressed picture data.
  static const TBytes jpeg = [] {
    TBytes all;
    for (const char* name : {"Landscape_0.jpg", "Landscape_1.jpg", "Landscape_2.jpg"}) {
      const TBytes part = ReadFile(std::string(FIXTURES_DIR) + "/media/jpeg/" + name);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  // Any kind other than 0 gives the JPEG sample.
  return kind == 0 ? text : jpeg;
}

const char* KindName(int kind) { return kind == 0 ? "text" : "jpeg"; }

void BM_Compress(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const auto level = static_cast<TCompressionLevel>(state.range(1));
  const TBytes& in = Sample(kind);
  // Holds the compressed length from the last iteration; the ratio counter divides it by the
  // input, so 0.4 means the output is 40% of the input.
  int size = 0;
  for (auto _ : state) {
    void* out = nullptr;
    if (!aaCompressBuffer(in.data(), static_cast<int>(in.size()), out, level, size)) state.SkipWithError("failed");
    // The output buffer is allocated by each call and freed in the same iteration, so its
    // allocation is part of the timed work.
    aaFreeBuffer(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
  state.SetLabel(KindName(kind));
}

void BM_Decompress(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const auto level = static_cast<TCompressionLevel>(state.range(1));
  const TBytes& in = Sample(kind);
  // Packed once, outside the timed loop, at the level this case decompresses with.
  const TBytes packed = Compress(in, level).Data;
  for (auto _ : state) {
    void* out = nullptr;
    // Reset each iteration to the original length, the size of the output expected back.
    int size = static_cast<int>(in.size());
    if (!aaDecompressBuffer(packed.data(), static_cast<int>(packed.size()), out, level, size))
      state.SkipWithError("failed");
    aaFreeBuffer(out);
  }
  // Counted per uncompressed byte in both directions, so compress and decompress throughputs are
  // on one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.SetLabel(KindName(kind));
}

// zlib called directly: the peer figures.
void BM_ZlibCompress(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int zlevel = static_cast<int>(state.range(1));
  const TBytes& in = Sample(kind);
  // compressBound gives the largest output zlib can produce for this input, so compress2 never
  // runs out of room.
  TBytes out(compressBound(in.size()));
  uLongf size = 0;
  for (auto _ : state) {
    // Reset every iteration because compress2 overwrites it with the compressed length.
    size = out.size();
    if (compress2(out.data(), &size, in.data(), in.size(), zlevel) != Z_OK) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
  state.SetLabel(KindName(kind));
}

void BM_ZlibDecompress(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int zlevel = static_cast<int>(state.range(1));
  const TBytes& in = Sample(kind);
  TBytes packed(compressBound(in.size()));
  uLongf packedSize = packed.size();
  // Packed once before timing; its return value is not checked.
  compress2(packed.data(), &packedSize, in.data(), in.size(), zlevel);
  TBytes out(in.size());
  for (auto _ : state) {
    // uncompress also writes the produced length back, so the capacity is restored each time.
    uLongf size = out.size();
    if (uncompress(out.data(), &size, packed.data(), packedSize) != Z_OK) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.SetLabel(KindName(kind));
}

// Arguments: {data kind (0 text, 1 jpeg), level}.
void Levels(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int level : {clFastest, clDefault, clMax}) b->Args({kind, level});
  b->Unit(benchmark::kMillisecond);
}
void ZlibLevels(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int level : {1, 6}) b->Args({kind, level});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Compress)->Apply(Levels);
BENCHMARK(BM_Decompress)->Apply(Levels);
BENCHMARK(BM_ZlibCompress)->Apply(ZlibLevels);
BENCHMARK(BM_ZlibDecompress)->Apply(ZlibLevels);

}  // namespace

BENCHMARK_MAIN();
