#include "platform/system/UserLocale.h"

#include "platform/runtime/Exception.h"

#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

std::string UserLocaleName()
{
  const char* env = nullptr;
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) { env = v; break; }
  }
  std::string name = env ? env : "";
  // Drop ".UTF-8" and "@modifier".
  if (auto p = name.find_first_of(".@"); p != std::string::npos) name.resize(p);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  char canon[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_canonicalize(name.c_str(), canon, sizeof canon, &status);
  return U_SUCCESS(status) ? std::string(canon) : std::string("en_US");
}

namespace {
std::string LanguageOf(const std::string& icuLocale)
{
  char lang[ULOC_LANG_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icuLocale.c_str(), lang, sizeof lang, &status);
  return U_SUCCESS(status) ? std::string(lang) : std::string();
}
}  // namespace

uint32_t LocaleIdOf(const std::string& icuLocale)
{
  uint32_t lcid = uloc_getLCID(icuLocale.c_str());
  return lcid ? lcid : 0x0409;
}

int CodePageOf(const std::string& icuLocale)
{
  static const std::map<std::string, int> pages = {
      {"pl", 1250}, {"cs", 1250}, {"sk", 1250}, {"hu", 1250}, {"hr", 1250}, {"sl", 1250}, {"ro", 1250},
      {"sq", 1250}, {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"sr", 1251}, {"mk", 1251},
      {"kk", 1251}, {"el", 1253}, {"tr", 1254}, {"az", 1254}, {"he", 1255}, {"iw", 1255}, {"ar", 1256},
      {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258}, {"th", 874}};
  auto it = pages.find(LanguageOf(icuLocale));
  return it == pages.end() ? 1252 : it->second;
}

namespace {
// Byte <-> UTF-16 tables per code page, built once through ICU's converters.
struct TCodePageTable {
  std::array<char16_t, 256> ToUnicode{};
  std::map<char16_t, uint8_t> FromUnicode;
};

const TCodePageTable& TableFor(int cp)
{
  static std::mutex lock;
  static std::map<int, std::unique_ptr<TCodePageTable>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = tables[cp];
  if (slot) return *slot;
  slot = std::make_unique<TCodePageTable>();
  std::string name = cp == 874 ? "windows-874" : "windows-" + std::to_string(cp);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  for (int c = 0; c < 256; ++c) {
    char16_t u = static_cast<char16_t>(c);
    if (conv && U_SUCCESS(status)) {
      char in = static_cast<char>(c);
      UChar out[4];
      UErrorCode st = U_ZERO_ERROR;
      ucnv_reset(conv);
      int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &st);
      // Undefined bytes come back as the substitution character: keep the byte's own value.
      if (U_SUCCESS(st) && n == 1 && out[0] != 0xFFFD && !(out[0] == 0x1A && c != 0x1A)) u = out[0];
    }
    slot->ToUnicode[c] = u;
    slot->FromUnicode.emplace(u, static_cast<uint8_t>(c));
  }
  if (conv) ucnv_close(conv);
  return *slot;
}
}  // namespace

char16_t CodePageCharToUnicode(uint8_t c, int cp)
{
  return TableFor(cp).ToUnicode[c];
}

bool UnicodeToCodePageChar(char16_t u, int cp, uint8_t& c)
{
  const auto& table = TableFor(cp).FromUnicode;
  auto it = table.find(u);
  if (it == table.end()) return false;
  c = it->second;
  return true;
}

std::string CodePageToUtf8(const std::string& text, int cp)
{
  std::u16string wide;
  wide.reserve(text.size());
  for (unsigned char c : text) wide.push_back(CodePageCharToUnicode(c, cp));
  std::string out;
  icu::UnicodeString(wide.data(), static_cast<int32_t>(wide.size())).toUTF8String(out);
  return out;
}

std::string Utf8ToCodePage(const std::string& text, int cp)
{
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::string out;
  out.reserve(static_cast<size_t>(u.length()));
  for (int32_t i = 0; i < u.length(); ++i) {
    uint8_t c;
    out.push_back(UnicodeToCodePageChar(u.charAt(i), cp, c) ? static_cast<char>(c) : '?');
  }
  return out;
}

bool TryUtf8ToCodePage(const std::string& text, int cp, std::string& out, std::string& bad)
{
  out.clear();
  bad.clear();
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // The strict converter: any byte sequence that is not UTF-8 is an error.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    return false;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  out.reserve(static_cast<size_t>(u.length()));
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    uint8_t b = 0;
    if (c > 0xFFFF || !UnicodeToCodePageChar(static_cast<char16_t>(c), cp, b)) {
      icu::UnicodeString(c).toUTF8String(bad);
      return false;
    }
    out.push_back(static_cast<char>(b));
  }
  return true;
}

int UserCodePage()
{
  static const int cp = CodePageOf(UserLocaleName());
  return cp;
}

std::string UserTextToCodePage(const std::string& utf8, int cp, const std::string& what, bool secret)
{
  std::string out, bad;
  if (TryUtf8ToCodePage(utf8, cp, out, bad))
    return out;
  if (bad.empty())
    throw Exception(what + " is not UTF-8 text");
  throw Exception(what + " holds " + (secret ? std::string("a character") : "'" + bad + "'") + ", which code page " +
                  std::to_string(cp) + " cannot store");
}
