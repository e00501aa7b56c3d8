#include "platform/gui/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>

#include "platform/system/UserLocale.h"

namespace {

std::mutex GFontLock;
std::map<std::string, std::string> GFontFiles;                // face name -> file
std::map<std::pair<std::string, int>, TTF_Font*> GOpenFonts;  // (file, points) -> font
bool GFontconfigStarted = false;

}  // namespace

std::string CaptionToUtf8(const std::string& text) {
  return CodePageToUtf8(text, UserCodePage());
}

std::string CaptionToUtf8(const std::string& text, TFontCharset charset) {
  return CodePageToUtf8(text, CodePageOfCharset(charset));
}

std::string FindFontFile(const std::string& faceName) {
  std::lock_guard guard(GFontLock);
  auto found = GFontFiles.find(faceName);
  if (found != GFontFiles.end()) return found->second;
  std::string result;
  if (GFontconfigStarted || FcInit()) {
    GFontconfigStarted = true;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(faceName.empty() ? "sans-serif" : faceName.c_str()));
    // The fallback face for names the system does not have.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &res);
    if (match != nullptr) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
        result = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  GFontFiles[faceName] = result;
  return result;
}

TTF_Font* OpenCaptionFont(const std::string& faceName, int pointSize) {
  std::string file = FindFontFile(faceName);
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

void ReleaseCaptionFonts() {
  std::lock_guard guard(GFontLock);
  for (auto& [key, font] : GOpenFonts)
    if (font != nullptr) TTF_CloseFont(font);
  GOpenFonts.clear();
  GFontFiles.clear();
  if (TTF_WasInit()) TTF_Quit();
  if (GFontconfigStarted) FcFini();
  GFontconfigStarted = false;
}
