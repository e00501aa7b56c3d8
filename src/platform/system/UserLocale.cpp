#include "platform/system/UserLocale.h"

#include "platform/runtime/Exception.h"

#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {
std::string LowerAscii(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

std::string IcuLocaleOfPosix(const std::string& posixName)
{
  std::string name = posixName, modifier;
  if (auto at = name.find('@'); at != std::string::npos) {
    modifier = LowerAscii(name.substr(at + 1));
    name.resize(at);
  }
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  // glibc names a second script by a modifier; ICU by a script subtag after the language.
  const char* script = modifier == "latin" ? "Latn" : modifier == "cyrillic" ? "Cyrl" : nullptr;
  if (script) {
    const auto sep = name.find('_');
    name = name.substr(0, sep) + "_" + script + (sep == std::string::npos ? std::string() : name.substr(sep));
  }
  char canon[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_canonicalize(name.c_str(), canon, sizeof canon, &status);
  return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING ? std::string(canon) : std::string("en_US");
}

std::string PosixLocaleOf(const char* lcAll, const char* category, const char* lang)
{
  for (const char* v : {lcAll, category, lang})
    if (v && *v) return v;
  return {};
}

std::string UserLocaleName()
{
  return IcuLocaleOfPosix(PosixLocaleOf(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG")));
}

std::string UserCharsetLocaleName()
{
  return IcuLocaleOfPosix(PosixLocaleOf(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

namespace {
std::string LanguageOf(const std::string& icuLocale)
{
  char lang[ULOC_LANG_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icuLocale.c_str(), lang, sizeof lang, &status);
  return U_SUCCESS(status) ? std::string(lang) : std::string();
}

// The locale's script, or the one its language is most often written in.
std::string ScriptOf(const std::string& icuLocale)
{
  char script[ULOC_SCRIPT_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getScript(icuLocale.c_str(), script, sizeof script, &status);
  if (U_SUCCESS(status) && n > 0 && n < ULOC_SCRIPT_CAPACITY) return std::string(script, static_cast<size_t>(n));
  char full[ULOC_FULLNAME_CAPACITY];
  status = U_ZERO_ERROR;
  n = uloc_addLikelySubtags(icuLocale.c_str(), full, sizeof full, &status);
  if (U_FAILURE(status) || n >= ULOC_FULLNAME_CAPACITY) return {};
  status = U_ZERO_ERROR;
  n = uloc_getScript(full, script, sizeof script, &status);
  return U_SUCCESS(status) && n > 0 && n < ULOC_SCRIPT_CAPACITY ? std::string(script, static_cast<size_t>(n)) : std::string();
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
  // Languages written in both the Latin and the Cyrillic script: the script chooses.
  static const std::map<std::string, int> scripts = {
      {"sr_Latn", 1250}, {"sr_Cyrl", 1251}, {"bs_Latn", 1250}, {"bs_Cyrl", 1251},
      {"az_Latn", 1254}, {"az_Cyrl", 1251}, {"uz_Latn", 1254}, {"uz_Cyrl", 1251}};
  const std::string language = LanguageOf(icuLocale);
  if (auto it = scripts.find(language + "_" + ScriptOf(icuLocale)); it != scripts.end()) return it->second;
  auto it = pages.find(language);
  return it == pages.end() ? 1252 : it->second;
}

namespace {
// Byte <-> UTF-16 tables per code page, built once through ICU's converters.
struct TCodePageTable {
  std::array<char16_t, 256> ToUnicode{};
  std::bitset<256> Defined;
  std::map<char16_t, uint8_t> FromUnicode;  // defined bytes only
};

const TCodePageTable& TableFor(int cp)
{
  static std::mutex lock;
  static std::map<int, std::unique_ptr<TCodePageTable>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = tables[cp];
  if (slot) return *slot;
  slot = std::make_unique<TCodePageTable>();
  std::string name = "windows-" + std::to_string(cp);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  // An undefined byte stops the conversion instead of giving a substitute.
  if (conv && U_SUCCESS(status)) ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // A code page without a converter reads as Latin-1, every byte defined.
  const bool known = conv && U_SUCCESS(status);
  for (int c = 0; c < 256; ++c) {
    char16_t u = static_cast<char16_t>(c);
    bool defined = !known;
    if (known) {
      char in = static_cast<char>(c);
      UChar out[4];
      UErrorCode st = U_ZERO_ERROR;
      ucnv_reset(conv);
      int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &st);
      defined = U_SUCCESS(st) && n == 1;
      if (defined) u = out[0];
    }
    slot->ToUnicode[c] = u;
    if (defined) {
      slot->Defined.set(static_cast<size_t>(c));
      slot->FromUnicode.emplace(u, static_cast<uint8_t>(c));
    }
  }
  if (conv) ucnv_close(conv);
  return *slot;
}
}  // namespace

char16_t CodePageCharToUnicode(uint8_t c, int cp)
{
  return TableFor(cp).ToUnicode[c];
}

bool CodePageCharDefined(uint8_t c, int cp)
{
  return TableFor(cp).Defined.test(c);
}

bool UnicodeToCodePageChar(char16_t u, int cp, uint8_t& c)
{
  const auto& table = TableFor(cp).FromUnicode;
  auto it = table.find(u);
  if (it == table.end()) return false;
  c = it->second;
  return true;
}

bool WideFitsCodePage(const std::u16string& text, int cp)
{
  uint8_t c = 0;
  for (char16_t u : text)
    if (!UnicodeToCodePageChar(u, cp, c)) return false;
  return true;
}

std::string CodePageToUtf8(const std::string& text, int cp)
{
  std::u16string wide;
  wide.reserve(text.size());
  const TCodePageTable& table = TableFor(cp);
  for (unsigned char c : text)
    if (table.Defined.test(c)) wide.push_back(table.ToUnicode[c]);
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
  static const int cp = CodePageOf(UserCharsetLocaleName());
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
