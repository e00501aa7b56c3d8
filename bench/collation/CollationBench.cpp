// The engine's 8-bit text order against the locale's own comparison (ICU on the same texts as
// UTF-16, converted beforehand): sorting 20,000 texts, and finding the run of each of 20,000
// partial keys in the sorted texts, in a single-byte and in the double-byte code pages.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucol.h>

#include "../common/RatioReporter.h"
#include "platform/system/UserLocale.h"
#include "storage/base/Collation.h"

namespace {

// Each entry pairs the ICU locale name with the code page its 8-bit texts are stored in; the same
// name goes to both CollationFor and ucol_open.
struct TLocaleCase {
  const char* Locale;
  int CodePage;
};
// An entry's position is its benchmark argument (DenseRange(0, 3)) and the "/i/" part of the names
// main prints, so adding a locale means widening those ranges too.
const TLocaleCase kLocales[] = {{"en_US", 1252}, {"ja_JP", 932}, {"zh_CN", 936}, {"ko_KR", 949}};
constexpr int kTexts = 20000;

// Names of two to seven pieces: Latin letters in both cases, a space, and characters of the
// double-byte code pages (in 1252 they become '?').
struct TTexts {
  std::vector<std::string> Narrow;
  std::vector<std::u16string> Wide;
  std::vector<std::string> Keys;  // the first two bytes of each text
  std::vector<std::u16string> WideKeys;
};

// Built once per locale and cached by the entry's position, found by pointer difference, so lc
// must be an element of kLocales itself, not a copy.
const TTexts& Texts(const TLocaleCase& lc)
{
  static std::vector<std::unique_ptr<TTexts>> made(std::size(kLocales));
  auto& slot = made[static_cast<size_t>(&lc - kLocales)];
  if (slot)
    return *slot;
  slot = std::make_unique<TTexts>();
  // A fresh generator with the same seed for every locale picks the same pieces in the same order,
  // so the locales differ only in how the code page encodes them.
  std::mt19937 rng(5);
  const char* pieces[] = {"Jo", "hn", "an", "na", "\u30a2", "\u65e5", "\u672c", "x", "Y", "z", "\uff21", " ", "\u4e2d", "\ud55c"};
  for (int i = 0; i < kTexts; ++i) {
    std::string utf8;
    // Between 2 and 7 pieces (2 + 0..5).
    const int n = 2 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k)
      utf8 += pieces[rng() % std::size(pieces)];
    const std::string text = Utf8ToCodePage(utf8, lc.CodePage);
    slot->Narrow.push_back(text);
    // The wide text is made from the converted bytes, not from the UTF-8, so ICU sees exactly what
    // the engine sees, including any '?' substitutes.
    slot->Wide.push_back(CodePageToWide(text, lc.CodePage));
    // Two bytes, not two characters: in a double-byte code page "x" followed by a two-byte
    // character gives "x" plus that character's lead byte.
    const std::string key = text.substr(0, 2);
    slot->Keys.push_back(key);
    slot->WideKeys.push_back(CodePageToWide(key, lc.CodePage));
  }
  return *slot;
}

// The caller owns the collator and closes it with ucol_close after its loop; the status is not
// checked.
UCollator* IcuCollator(const TLocaleCase& lc)
{
  UErrorCode status = U_ZERO_ERROR;
  return ucol_open(lc.Locale, &status);
}

void BM_EngineSort(benchmark::State& state)
{
  const TLocaleCase& lc = kLocales[state.range(0)];
  const TCollation& c = CollationFor(lc.Locale, lc.CodePage);
  const TTexts& t = Texts(lc);
  for (auto _ : state) {
    // Rebuilt every iteration so each sort starts from the generated order; the 20,000 pointer
    // copies are part of the timed work.
    std::vector<const std::string*> order;
    for (const auto& s : t.Narrow)
      order.push_back(&s);
    // Pointers are sorted rather than strings, so swaps move no text; only the engine's comparison
    // decides the order.
    std::sort(order.begin(), order.end(),
              [&](const std::string* a, const std::string* b) { return c.Comp(a->c_str(), b->c_str()) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
}

void BM_IcuSort(benchmark::State& state)
{
  const TLocaleCase& lc = kLocales[state.range(0)];
  UCollator* icu = IcuCollator(lc);
  const TTexts& t = Texts(lc);
  for (auto _ : state) {
    std::vector<const std::u16string*> order;
    for (const auto& s : t.Wide)
      order.push_back(&s);
    std::sort(order.begin(), order.end(), [&](const std::u16string* a, const std::u16string* b) {
      return ucol_strcoll(icu, a->data(), static_cast<int32_t>(a->size()), b->data(), static_cast<int32_t>(b->size())) ==
             UCOL_LESS;
    });
    benchmark::DoNotOptimize(order.data());
  }
  ucol_close(icu);
}

void BM_EnginePartialKeys(benchmark::State& state)
{
  const TLocaleCase& lc = kLocales[state.range(0)];
  const TCollation& c = CollationFor(lc.Locale, lc.CodePage);
  const TTexts& t = Texts(lc);
  // Sorted once, outside the timed loop, with the full comparison; partition_point needs this
  // order to agree with LComp on the first n bytes.
  std::vector<std::string> sorted = t.Narrow;
  std::sort(sorted.begin(), sorted.end(),
            [&](const std::string& a, const std::string& b) { return c.Comp(a.c_str(), b.c_str()) < 0; });
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& key : t.Keys) {
      const int n = static_cast<int>(key.size());
      // Binary search for the first text whose first n bytes do not compare below the key, which
      // is the start of the key's run.
      auto first = std::partition_point(sorted.begin(), sorted.end(),
                                        [&](const std::string& s) { return c.LComp(s.c_str(), key.c_str(), n) < 0; });
      // Counting the keys that land inside the array gives the loop a result DoNotOptimize can
      // keep alive.
      found += first != sorted.end();
    }
    benchmark::DoNotOptimize(found);
  }
}

// The peer cuts each text to the key's length and compares the cut, as a prefix search must
// with a comparison that is not its own cut's order.
void BM_IcuPartialKeys(benchmark::State& state)
{
  const TLocaleCase& lc = kLocales[state.range(0)];
  UCollator* icu = IcuCollator(lc);
  const TTexts& t = Texts(lc);
  std::vector<std::u16string> sorted = t.Wide;
  std::sort(sorted.begin(), sorted.end(), [&](const std::u16string& a, const std::u16string& b) {
    return ucol_strcoll(icu, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())) ==
           UCOL_LESS;
  });
  for (auto _ : state) {
    size_t found = 0;
    for (const std::u16string& key : t.WideKeys) {
      const auto n = static_cast<int32_t>(key.size());
      auto first = std::partition_point(sorted.begin(), sorted.end(), [&](const std::u16string& s) {
        // The text is cut to at most n UTF-16 units; a text shorter than the key is compared
        // whole.
        return ucol_strcoll(icu, s.data(), std::min(n, static_cast<int32_t>(s.size())), key.data(), n) == UCOL_LESS;
      });
      found += first != sorted.end();
    }
    benchmark::DoNotOptimize(found);
  }
  ucol_close(icu);
}

}  // namespace

// UseRealTime makes the names end in "/real_time", which main's labels depend on.
BENCHMARK(BM_EngineSort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IcuSort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginePartialKeys)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IcuPartialKeys)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
  TRatioReporter reporter;
  RunInRounds(argc, argv, 5, reporter);
  TRatioReporter::PrintRangeHeader("engine text order speed / the locale's own comparison speed");
  for (size_t i = 0; i < std::size(kLocales); ++i) {
    char arg[32], sortLabel[64], keysLabel[64];
    std::snprintf(arg, sizeof arg, "/%zu/real_time", i);
    std::snprintf(sortLabel, sizeof sortLabel, "sort 20,000 texts, %s (%d)", kLocales[i].Locale, kLocales[i].CodePage);
    std::snprintf(keysLabel, sizeof keysLabel, "20,000 partial keys, %s (%d)", kLocales[i].Locale, kLocales[i].CodePage);
    // Passing the ICU case as the peer makes each ratio ICU time / engine time, so above 1 means
    // the engine is faster; the goal is 1.
    reporter.PrintRange(sortLabel, std::string("BM_IcuSort") + arg, std::string("BM_EngineSort") + arg, 1);
    reporter.PrintRange(keysLabel, std::string("BM_IcuPartialKeys") + arg, std::string("BM_EnginePartialKeys") + arg, 1);
  }
  return 0;
}
