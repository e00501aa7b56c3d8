// Sequential write and read of a 64 MB inner file of a container, plain and encrypted, beside
// writing and reading the same bytes as a plain file in the same run. Prints each container figure
// as a ratio to the plain file's, min / median / max over five interleaved rounds.
// Goals: plain container >= 0.5x, encrypted read >= 0.35x.
#include "storage/container/SingleFileSystem.h"

#include <benchmark/benchmark.h>

#include "../common/RatioReporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {
// 64 MiB per pass (67,108,864 bytes), written or read in 64 chunks of kChunk bytes; every loop
// below steps by kChunk, so kFileSize must stay a whole multiple of it.
constexpr int64_t kFileSize = 64 << 20;
constexpr int kChunk = 1 << 20;

const std::string& WorkDir()
{
  // Built once per process; the folder name carries the process id, so runs side by side do not
  // share files, and main removes the whole folder at the end.
  static const std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("bench_container_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

const std::vector<char>& Chunk()
{
  // Fixed-seed pseudo-random bytes, built once and shared, so every plain and container write
  // sends the same 1 MiB.
  static const std::vector<char> chunk = [] {
    std::vector<char> c(kChunk);
    uint32_t s = 1;
    for (auto& b : c) b = char((s = s * 1103515245u + 12345u) >> 16);
    return c;
  }();
  return chunk;
}

std::string ContainerPath(bool encrypted)
{
  return WorkDir() + (encrypted ? "/enc.db" : "/plain.db");
}

std::string Password(bool encrypted)
{
  return encrypted ? "bench password" : "";
}

// Fills the container that BM_ContainerRead then reads. It throws rather than skipping, because it
// runs outside a benchmark State.
void WriteContainer(bool encrypted)
{
  // Only the path and password differ between the plain and encrypted containers; the other
  // arguments are the same in every container open here.
  TESingleFileSystem fs(ContainerPath(encrypted), kModeCreate, false, Password(encrypted), "", "", 4096, 8, -1);
  int h = fs.FileOpen("data", kModeCreate);
  for (int64_t done = 0; done < kFileSize; done += kChunk)
    if (fs.FileWrite(h, Chunk().data(), kChunk) != kChunk) throw std::runtime_error("container write failed");
  fs.FileClose(h);
}

void BM_PlainFileWrite(benchmark::State& state)
{
  const std::string path = WorkDir() + "/plain.bin";
  for (auto _ : state) {
    // O_TRUNC makes each iteration write the file from empty rather than overwrite a file already
    // full.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (int64_t done = 0; done < kFileSize; done += kChunk)
      if (::write(fd, Chunk().data(), kChunk) != kChunk) state.SkipWithError("write failed");
    // close runs with the clock paused, as FileClose does in BM_ContainerWrite.
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_PlainFileRead(benchmark::State& state)
{
  // Reads the file BM_PlainFileWrite leaves, so that case must have run first.
  const std::string path = WorkDir() + "/plain.bin";
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    for (int64_t done = 0; done < kFileSize; done += kChunk)
      if (::read(fd, buf.data(), kChunk) != kChunk) state.SkipWithError("read failed");
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ContainerWrite(benchmark::State& state)
{
  const bool encrypted = state.range(0) != 0;
  for (auto _ : state) {
    // Constructed inside the loop with kModeCreate, so each iteration times creating the container
    // as well as the writes.
    TESingleFileSystem fs(ContainerPath(encrypted), kModeCreate, false, Password(encrypted), "", "", 4096, 8, -1);
    int h = fs.FileOpen("data", kModeCreate);
    for (int64_t done = 0; done < kFileSize; done += kChunk)
      if (fs.FileWrite(h, Chunk().data(), kChunk) != kChunk) state.SkipWithError("write failed");
    state.PauseTiming();
    fs.FileClose(h);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ContainerRead(benchmark::State& state)
{
  const bool encrypted = state.range(0) != 0;
  // The container is written and opened read-only before the loop, so the timing covers only
  // opening, reading and closing the inner file.
  WriteContainer(encrypted);
  TESingleFileSystem fs(ContainerPath(encrypted), kModeReadOnly, false, Password(encrypted), "", "", 4096, 8, -1);
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    int h = fs.FileOpen("data", kModeReadOnly);
    for (int64_t done = 0; done < kFileSize; done += kChunk)
      if (fs.FileRead(h, buf.data(), kChunk) != kChunk) state.SkipWithError("read failed");
    fs.FileClose(h);
  }
  // For example, 3 iterations report 3 × 67,108,864 = 201,326,592 bytes.
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg 0 is the plain container and Arg 1 the encrypted one; this gives names such as
// BM_ContainerWrite/1, and UseRealTime adds the /real_time suffix.
BENCHMARK(BM_ContainerWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  TRatioReporter reporter;
  RunInRounds(argc, argv, 5, reporter);
  TRatioReporter::PrintRangeHeader("container speed / plain file speed");
  // Each name must match a registered name, suffix included; for example, the plain file's time is
  // set against BM_ContainerWrite/0.
  reporter.PrintRange("write, plain", "BM_PlainFileWrite/real_time", "BM_ContainerWrite/0/real_time", 0.5);
  reporter.PrintRange("write, encrypted", "BM_PlainFileWrite/real_time", "BM_ContainerWrite/1/real_time", 0);
  reporter.PrintRange("read, plain", "BM_PlainFileRead/real_time", "BM_ContainerRead/0/real_time", 0.5);
  reporter.PrintRange("read, encrypted", "BM_PlainFileRead/real_time", "BM_ContainerRead/1/real_time", 0.35);
  // The folder is removed only after every round and the summary have finished.
  std::filesystem::remove_all(WorkDir());
  benchmark::Shutdown();
  return 0;
}
