#include "platform/gui/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>

namespace {

const char16_t Cp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::mutex GFontLock;
std::map<std::string, std::string> GFontFiles;                // face name -> file
std::map<std::pair<std::string, int>, TTF_Font*> GOpenFonts;  // (file, points) -> font
bool GFontconfigStarted = false;

}  // namespace

std::string CodePageToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    char32_t c = b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : b;
    AppendUtf8(out, c);
  }
  return out;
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
