// Loads the option objects of a record from arbitrary option text. A load must succeed or fail
// with a message, never crash; what a successful load gives must save to a text that loads
// back to the same values (compared by saving again).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Options.h"
#include "platform/runtime/Exception.h"

namespace {

bool Verbose() { return std::getenv("OPTIONS_FUZZ_VERBOSE") != nullptr; }

// The option text a saver writes into an empty store.
std::string Saved(TPropertySaver& saver)
{
  TStringStream stream("");
  auto ini = TXMLIni::CreateFromStream(stream);
  saver.SaveToIni(*ini);
  ini->UpdateFile();
  return stream.DataString();
}

bool Load(TPropertySaver& saver, const std::string& text)
{
  TStringStream stream(text);
  auto ini = TXMLIni::CreateFromStream(stream);
  const bool ok = saver.LoadFromIni(*ini);
  if (!ok && Verbose())
    std::fprintf(stderr, "%s: %s\n", saver.ClassName().c_str(), saver.LastError().c_str());
  return ok;
}

template <typename TSaver, typename... Args>
void LoadAndRoundTrip(const std::string& text, Args... args)
{
  TSaver first(args...);
  try {
    if (!Load(first, text))
      return;
  } catch (const Exception& e) {
    // The store raises for text that is not XML at all; that is a clear failure too.
    if (Verbose())
      std::fprintf(stderr, "%s raised: %s\n", first.ClassName().c_str(), e.what());
    return;
  }
  const std::string saved = Saved(first);
  TSaver second(args...);
  if (!Load(second, saved) || Saved(second) != saved) {
    std::fprintf(stderr, "%s: saved options do not load back: %s\n(second save: %s)\n", first.ClassName().c_str(),
                 saved.c_str(), Saved(second).c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  LoadAndRoundTrip<TMainOptions>(text);
  LoadAndRoundTrip<TFontOptions>(text);
  LoadAndRoundTrip<TProjectFontOptions>(text);
  LoadAndRoundTrip<TSoundOptions>(text, static_cast<TAudioLibrary*>(nullptr));
  return 0;
}
