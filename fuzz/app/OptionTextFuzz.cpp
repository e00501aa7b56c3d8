// Loads the option objects of a record from arbitrary option text. A load must succeed or fail
// with a message, never crash; what a successful load gives must save to a text that loads.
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

// Control bytes and bytes above 126 as \xNN, so that a report shows every difference.
std::string Escaped(const std::string& text)
{
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 32 && c < 127)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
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

[[noreturn]] void Fail(const std::string& className, const char* what, const std::string& saved,
                       const std::string& savedAgain)
{
  std::fprintf(stderr, "%s: %s:\n%s\n(saved again: %s)\n", className.c_str(), what, Escaped(saved).c_str(),
               Escaped(savedAgain).c_str());
  std::abort();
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
  // A saved text must load. It need not give back the very values: element text is trimmed when
  // read, so a list item with blanks or control bytes at its ends comes back without them. From
  // the second save on, saving and loading must change nothing.
  const std::string saved = Saved(first);
  TSaver second(args...);
  if (!Load(second, saved))
    Fail(first.ClassName(), "saved options do not load", saved, "");
  const std::string savedAgain = Saved(second);
  TSaver third(args...);
  if (!Load(third, savedAgain) || Saved(third) != savedAgain)
    Fail(first.ClassName(), "saved options do not load back to the same values", savedAgain, Saved(third));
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
