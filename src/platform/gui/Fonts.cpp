#include "platform/gui/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/system/UserLocale.h"

namespace {

std::mutex GFontLock;
std::map<std::string, std::string> GFontFiles;                // face name -> file
std::map<std::pair<std::string, int>, TTF_Font*> GOpenFonts;  // (file, points) -> font
std::map<std::string, std::string> GCoveringFiles;            // face and characters -> file
bool GFontconfigStarted = false;

}  // namespace

std::string CaptionToUtf8(const std::string& text) {
  return CodePageToUtf8(text, UserCodePage());
}

std::string CaptionToUtf8(const std::string& text, TFontCharset charset) {
  return CodePageToUtf8(text, CodePageOfCharset(charset));
}

namespace {

// The file of the font fontconfig matches to the families, in order of preference, that has
// every one of the characters (they weigh more than the family); empty when it finds none.
// Called with GFontLock held.
std::string MatchFontFile(const std::vector<std::string>& families, const std::vector<uint32_t>& chars) {
  if (!GFontconfigStarted && !FcInit()) return {};
  GFontconfigStarted = true;
  std::string result;
  FcPattern* pattern = FcPatternCreate();
  for (const std::string& family : families)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!chars.empty()) {
    FcCharSet* set = FcCharSetCreate();
    for (uint32_t c : chars) FcCharSetAddChar(set, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcCharSetDestroy(set);
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &res);
  if (match != nullptr) {
    FcCharSet* has = nullptr;
    bool covers = chars.empty() || (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && has != nullptr);
    for (uint32_t c : chars) covers = covers && FcCharSetHasChar(has, c);
    FcChar8* file = nullptr;
    if (covers && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
      result = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return result;
}

}  // namespace

std::string FindFontFile(const std::string& faceName) {
  std::lock_guard guard(GFontLock);
  auto found = GFontFiles.find(faceName);
  if (found != GFontFiles.end()) return found->second;
  // The fallback face for names the system does not have.
  const std::string result = MatchFontFile({faceName.empty() ? "sans-serif" : faceName, "DejaVu Sans"}, {});
  GFontFiles[faceName] = result;
  return result;
}

namespace {

TTF_Font* OpenFontFile(const std::string& file, int pointSize) {
  if (file.empty()) return nullptr;
  if (pointSize < 1) pointSize = 1;
  if (pointSize > 500) pointSize = 500;  // a caption larger than any screen is not drawn larger
  std::lock_guard guard(GFontLock);
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  auto key = std::make_pair(file, pointSize);
  auto it = GOpenFonts.find(key);
  if (it != GOpenFonts.end()) return it->second;
  TTF_Font* font = TTF_OpenFontDPI(file.c_str(), pointSize, 96, 96);
  GOpenFonts[key] = font;
  return font;
}

// The file of the font nearest the face that has every one of the characters.
std::string FindFontFileCovering(const std::string& faceName, const std::vector<uint32_t>& chars) {
  std::string key = faceName + '\n';
  for (uint32_t c : chars) key += std::to_string(c) + ',';
  std::lock_guard guard(GFontLock);
  auto found = GCoveringFiles.find(key);
  if (found != GCoveringFiles.end()) return found->second;
  const std::string result =
      MatchFontFile(faceName.empty() ? std::vector<std::string>{} : std::vector<std::string>{faceName}, chars);
  GCoveringFiles[key] = result;
  return result;
}

}  // namespace

TTF_Font* OpenCaptionFont(const std::string& faceName, int pointSize) {
  return OpenFontFile(FindFontFile(faceName), pointSize);
}

TTF_Font* OpenCaptionFontFor(const std::string& faceName, int pointSize, const std::string& utf8) {
  TTF_Font* font = OpenCaptionFont(faceName, pointSize);
  // Characters the face lacks (Chinese, Japanese or Korean ones in a Latin face) come from a
  // font that has them all, so that one caption is drawn in one font.
  std::vector<uint32_t> missing;
  for (int32_t i = 0, n = static_cast<int32_t>(utf8.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT(utf8.data(), i, n, c);
    if (c > 0x20 && (font == nullptr || !TTF_GlyphIsProvided32(font, static_cast<Uint32>(c))) &&
        std::find(missing.begin(), missing.end(), static_cast<uint32_t>(c)) == missing.end())
      missing.push_back(static_cast<uint32_t>(c));
  }
  if (missing.empty()) return font;
  std::sort(missing.begin(), missing.end());
  TTF_Font* covering = OpenFontFile(FindFontFileCovering(faceName, missing), pointSize);
  return covering != nullptr ? covering : font;
}

void ReleaseCaptionFonts() {
  std::lock_guard guard(GFontLock);
  for (auto& [key, font] : GOpenFonts)
    if (font != nullptr) TTF_CloseFont(font);
  GOpenFonts.clear();
  GFontFiles.clear();
  GCoveringFiles.clear();
  if (TTF_WasInit()) TTF_Quit();
  if (GFontconfigStarted) FcFini();
  GFontconfigStarted = false;
}
