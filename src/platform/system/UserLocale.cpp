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
#include <unordered_map>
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
      {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258}, {"th", 874},
      {"ja", 932},  {"ko", 949}};
  // Languages written in both the Latin and the Cyrillic script: the script chooses.
  static const std::map<std::string, int> scripts = {
      {"sr_Latn", 1250}, {"sr_Cyrl", 1251}, {"bs_Latn", 1250}, {"bs_Cyrl", 1251},
      {"az_Latn", 1254}, {"az_Cyrl", 1251}, {"uz_Latn", 1254}, {"uz_Cyrl", 1251},
      // Chinese: simplified characters (mainland China, Singapore), traditional (Taiwan, Hong Kong, Macao).
      {"zh_Hans", 936},  {"zh_Hant", 950}};
  const std::string language = LanguageOf(icuLocale);
  if (auto it = scripts.find(language + "_" + ScriptOf(icuLocale)); it != scripts.end()) return it->second;
  auto it = pages.find(language);
  return it == pages.end() ? 1252 : it->second;
}

namespace {
// Byte <-> UTF-16 tables per code page, built once through ICU's converters. A double-byte code
// page (932, 936, 949, 950) writes most of its characters as a lead byte and a trail byte; the
// trail byte may have the value of an ASCII letter, '\' or '_', so text in it is always walked
// character by character, never byte by byte.
struct TCodePageTable {
  std::array<char16_t, 256> ToUnicode{};
  std::bitset<256> Defined;  // single bytes that are characters
  std::bitset<256> Lead;     // lead bytes of a double-byte code page
  std::unordered_map<uint16_t, char16_t> PairToUnicode;  // lead * 256 + trail
  std::unordered_map<char16_t, uint16_t> FromUnicode;    // a byte, or lead * 256 + trail
};

constexpr uint16_t PairCode(uint8_t lead, uint8_t trail)
{
  return static_cast<uint16_t>(lead << 8 | trail);
}

// One character of the converter from the given bytes; false when they are not one character.
bool DecodeOne(UConverter* conv, const char* in, int32_t n, char16_t& u)
{
  UChar out[4];
  UErrorCode st = U_ZERO_ERROR;
  ucnv_reset(conv);
  const int32_t got = ucnv_toUChars(conv, out, 4, in, n, &st);
  if (U_FAILURE(st) || got != 1) return false;
  u = out[0];
  return true;
}

// The bytes the converter writes for one character (its preferred form where several bytes
// read as that character); 0 when it has none.
uint16_t EncodeOne(UConverter* conv, char16_t u)
{
  char out[4];
  UErrorCode st = U_ZERO_ERROR;
  ucnv_resetFromUnicode(conv);
  const int32_t n = ucnv_fromUChars(conv, out, 4, &u, 1, &st);
  if (U_FAILURE(st) || n < 1 || n > 2) return 0;
  return n == 1 ? static_cast<uint8_t>(out[0]) : PairCode(static_cast<uint8_t>(out[0]), static_cast<uint8_t>(out[1]));
}

const TCodePageTable& TableFor(int cp)
{
  // Never freed: the engine's exit handler still closes tables and walks their names, after the
  // program's static objects are gone.
  static std::mutex* lock = new std::mutex;
  static auto* tables = new std::map<int, std::unique_ptr<TCodePageTable>>;
  std::lock_guard<std::mutex> guard(*lock);
  auto& slot = (*tables)[cp];
  if (slot) return *slot;
  slot = std::make_unique<TCodePageTable>();
  std::string name = "windows-" + std::to_string(cp);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  // An undefined byte stops the conversion instead of giving a substitute; so does a character
  // the code page cannot write.
  if (conv && U_SUCCESS(status)) ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (conv && U_SUCCESS(status))
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // A code page without a converter reads as Latin-1, every byte defined.
  const bool known = conv && U_SUCCESS(status);
  const bool doubleByte = known && ucnv_getMaxCharSize(conv) == 2;
  if (doubleByte) {
    UBool starters[256] = {};
    UErrorCode st = U_ZERO_ERROR;
    ucnv_getStarters(conv, starters, &st);
    for (int c = 0; c < 256; ++c)
      if (U_SUCCESS(st) && starters[c]) slot->Lead.set(static_cast<size_t>(c));
  }
  for (int c = 0; c < 256; ++c) {
    char16_t u = static_cast<char16_t>(c);
    bool defined = !known;
    if (known && !slot->Lead.test(static_cast<size_t>(c))) {
      const char in = static_cast<char>(c);
      defined = DecodeOne(conv, &in, 1, u);
      if (!defined) u = static_cast<char16_t>(c);
    }
    slot->ToUnicode[c] = u;
    if (defined) {
      slot->Defined.set(static_cast<size_t>(c));
      if (!doubleByte) slot->FromUnicode.emplace(u, static_cast<uint8_t>(c));
    }
  }
  if (doubleByte) {
    for (int lead = 0; lead < 256; ++lead) {
      if (!slot->Lead.test(static_cast<size_t>(lead))) continue;
      for (int trail = 0; trail < 256; ++trail) {
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t u = 0;
        if (DecodeOne(conv, in, 2, u)) slot->PairToUnicode.emplace(PairCode(uint8_t(lead), uint8_t(trail)), u);
      }
    }
    // Several byte pairs may read as one character: it is written as the code page prefers.
    auto add = [&](char16_t u) {
      if (slot->FromUnicode.count(u)) return;
      if (const uint16_t code = EncodeOne(conv, u)) slot->FromUnicode.emplace(u, code);
    };
    for (int c = 0; c < 256; ++c)
      if (slot->Defined.test(static_cast<size_t>(c))) add(slot->ToUnicode[c]);
    for (const auto& [code, u] : slot->PairToUnicode) add(u);
  }
  if (conv) ucnv_close(conv);
  return *slot;
}

// Walks 8-bit text character by character: emit(unit, defined). A lead byte and the byte after
// it are one character; a pair that is no character is skipped whole, unless its second byte
// cannot be a trail byte (below 0x40 in every double-byte code page), which then stands alone.
// Undefined characters are emitted as the byte's own value with defined false.
template <typename TEmit>
void Decode(const TCodePageTable& t, const std::string& text, TEmit emit)
{
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (!t.Lead.test(c)) {
      emit(t.ToUnicode[c], t.Defined.test(c));
      continue;
    }
    if (i + 1 < n) {
      const auto trail = static_cast<uint8_t>(text[i + 1]);
      auto it = t.PairToUnicode.find(PairCode(c, trail));
      if (it != t.PairToUnicode.end()) {
        emit(it->second, true);
        ++i;
        continue;
      }
      emit(t.ToUnicode[c], false);
      if (trail >= 0x40) {
        emit(t.ToUnicode[trail], false);
        ++i;
      }
      continue;
    }
    emit(t.ToUnicode[c], false);  // a lead byte at the end: half a character
  }
}

void AppendCode(std::string& out, uint16_t code)
{
  if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}
}  // namespace

bool IsDoubleByteCodePage(int cp)
{
  return TableFor(cp).Lead.any();
}

bool IsLeadByte(uint8_t c, int cp)
{
  return TableFor(cp).Lead.test(c);
}

size_t CharLengthAt(const std::string& text, size_t i, int cp)
{
  if (i >= text.size()) return 0;
  return IsLeadByte(static_cast<uint8_t>(text[i]), cp) && i + 1 < text.size() ? 2 : 1;
}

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
  if (it == table.end() || it->second > 0xFF) return false;
  c = static_cast<uint8_t>(it->second);
  return true;
}

std::u16string CodePageToWide(const std::string& text, int cp, bool keepUndefined)
{
  std::u16string wide;
  wide.reserve(text.size());
  Decode(TableFor(cp), text, [&](char16_t u, bool defined) {
    if (defined || keepUndefined) wide.push_back(u);
  });
  return wide;
}

bool WideToCodePage(const std::u16string& text, int cp, std::string& out)
{
  const auto& table = TableFor(cp).FromUnicode;
  out.clear();
  out.reserve(text.size());
  bool all = true;
  for (char16_t u : text) {
    auto it = table.find(u);
    if (it == table.end()) {
      out.push_back('?');
      all = false;
    } else {
      AppendCode(out, it->second);
    }
  }
  return all;
}

bool WideFitsCodePage(const std::u16string& text, int cp)
{
  const auto& table = TableFor(cp).FromUnicode;
  for (char16_t u : text)
    if (!table.count(u)) return false;
  return true;
}

std::string WideToUtf8(const std::u16string& text)
{
  std::string out;
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

std::string CodePageToUtf8(const std::string& text, int cp)
{
  return WideToUtf8(CodePageToWide(text, cp));
}

std::string Utf8ToCodePage(const std::string& text, int cp)
{
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::string out;
  WideToCodePage(std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length())), cp,
                 out);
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
  const auto& table = TableFor(cp).FromUnicode;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  out.reserve(static_cast<size_t>(u.length()));
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    auto it = c > 0xFFFF ? table.end() : table.find(static_cast<char16_t>(c));
    if (it == table.end()) {
      icu::UnicodeString(c).toUTF8String(bad);
      return false;
    }
    AppendCode(out, it->second);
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
