// makeshow's time and peak resident memory for a show of about 700 MB made of the fixture JPEGs,
// each used many times over, and (with MAKESHOW_BENCH_LARGE=1 in the environment) one of about
// 5 GB. makeshow runs as its own process; its peak is that process's (wait4). The peer is the
// least any packer must do: copying the same bytes into one file, in 1 MB pieces.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path Work = fs::path(BENCH_BINARY_DIR) / "makeshow-bench";

// The fixture pictures repeated in turn until they add up to megabytes MB.
std::vector<std::string> Pictures(uint64_t megabytes, uint64_t& bytes) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(std::string(FIXTURES_DIR) + "/media/jpeg"))
    // Not the 12-bit picture, which the slideshow cannot show and makeshow refuses.
    if (entry.path().extension() == ".jpg" && entry.path().filename() != "monkey12.jpg")
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> show;
  bytes = 0;
  for (size_t i = 0; bytes < megabytes << 20; ++i) {
    show.push_back(files[i % files.size()]);
    bytes += fs::file_size(show.back());
  }
  return show;
}

// Runs makeshow on the pictures; its peak resident size in KB, or -1 when it failed.
long RunMakeShow(const std::vector<std::string>& pictures, const std::string& output) {
  std::vector<std::string> args{MAKESHOW, "-q", "-o", output, "--no-audio-library"};
  args.insert(args.end(), pictures.begin(), pictures.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(MAKESHOW, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void CopyAll(const std::vector<std::string>& pictures, const std::string& output) {
  int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 20);
  for (const std::string& file : pictures) {
    int in = open(file.c_str(), O_RDONLY);
    for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;)
      if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
    close(in);
  }
  fsync(out);
  close(out);
}

void RemoveShow(const fs::path& output) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Work, ec))
    if (entry.path().filename().string().rfind(output.filename().string(), 0) == 0) fs::remove(entry.path(), ec);
}

void BM_MakeShow(benchmark::State& state) {
  const uint64_t megabytes = static_cast<uint64_t>(state.range(0));
  if (megabytes > 1000 && std::getenv("MAKESHOW_BENCH_LARGE") == nullptr) {
    state.SkipWithError("set MAKESHOW_BENCH_LARGE=1 for the 5 GB show");
    return;
  }
  fs::create_directories(Work);
  uint64_t bytes = 0;
  std::vector<std::string> pictures = Pictures(megabytes, bytes);
  const fs::path output = Work / "show.db";
  long peak = 0;
  for (auto _ : state) {
    RemoveShow(output);
    auto start = std::chrono::steady_clock::now();
    peak = RunMakeShow(pictures, output.string());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (peak < 0) state.SkipWithError("makeshow failed");
  }
  RemoveShow(output);
  state.counters["pictures"] = static_cast<double>(pictures.size());
  state.counters["show_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["goal_MB"] = 100;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_MakeShow)->Arg(700)->Arg(5120)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_CopyPeer(benchmark::State& state) {
  fs::create_directories(Work);
  uint64_t bytes = 0;
  std::vector<std::string> pictures = Pictures(static_cast<uint64_t>(state.range(0)), bytes);
  const fs::path output = Work / "copy.bin";
  for (auto _ : state) CopyAll(pictures, output.string());
  fs::remove(output);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_CopyPeer)->Arg(700)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
