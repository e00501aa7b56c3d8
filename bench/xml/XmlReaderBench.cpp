// The XML reader takes its input one byte per stream read, so its floor is that loop alone: the
// peer reads the same text from the same kind of stream one byte per call, in the same run.
// "x_peer" is the reader's time over the peer's; it should stay flat as the text grows from
// 4 KB to 4 MB (runs and attribute texts must never be grown byte by byte into quadratic time).
// The writer is timed against copying its output text once; that ratio falls as the copy leaves
// the cache, so its bytes per second, flat over the sizes, is the figure to watch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

namespace {

std::string OptionText(size_t minSize)
{
  std::string text = "<?xml version=\"1.0\"?>\r\n<Options>\r\n";
  int i = 0;
  while (text.size() < minSize) {
    text += "  <TMainOptions Transition=\"iettCrossDissolve\" Use=\"True\" Loop=\"False\" "
            "BackgroundColor=\"0\" TimerInterval=\"" + std::to_string(i++) + "\" Duration=\"1500\" />\r\n"
            "  <FontOptions FontName=\"Tahoma &amp; Co\">caption &lt;text&gt; &#65;</FontOptions>\r\n"
            "  <!-- a comment -->\r\n";
  }
  return text + "</Options>\r\n";
}

double PeerSeconds(const std::string& text, int64_t iterations)
{
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    TStringStream stream(text);
    char c;
    size_t sum = 0;
    while (stream.Read(&c, 1) == 1)
      sum += static_cast<unsigned char>(c);
    benchmark::DoNotOptimize(sum);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadOptionText(benchmark::State& state)
{
  const std::string text = OptionText(static_cast<size_t>(state.range(0)));
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TStringStream stream(text);
    TxmlParser parser;
    parser.Parse(stream);
    benchmark::DoNotOptimize(parser.Root()->ChildCount());
  }
  double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["x_peer"] = own / PeerSeconds(text, state.iterations());
}
BENCHMARK(BM_ReadOptionText)->Arg(4 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteOptionTree(benchmark::State& state)
{
  const std::string text = OptionText(static_cast<size_t>(state.range(0)));
  TStringStream input(text);
  TxmlParser parser;
  parser.Parse(input);
  std::unique_ptr<TxmlNode> root = parser.TakeRoot();
  const std::string written = XmlToText(*root, "");
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(XmlToText(*root, "").size());
  double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto peerStart = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    std::string copy = written;
    benchmark::DoNotOptimize(copy.data());
  }
  double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written.size()));
  state.counters["x_peer"] = own / peer;
}
BENCHMARK(BM_WriteOptionTree)->Arg(4 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
