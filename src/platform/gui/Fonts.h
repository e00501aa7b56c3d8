#pragma once
// Caption text: fonts found by face name through fontconfig (a missing face falls back to a
// common sans face, characters the face lacks to a font that has them), sizes in points at 96 dots per inch, and the conversion of 8-bit caption
// text from the user's code page to the UTF-8 that the renderer takes.
#include <SDL_ttf.h>

#include <string>

#include "platform/system/FontCharset.h"

// The file of the font that best matches the face name (empty name: the default sans face);
// empty when fontconfig knows no font at all.
std::string FindFontFile(const std::string& faceName);
// An opened font; nullptr when none can be opened. Cached by file and size; never freed by
// the caller.
TTF_Font* OpenCaptionFont(const std::string& faceName, int pointSize);
// The font for drawing the UTF-8 text in the face: the face's own font when it has every
// character, else the one fontconfig finds that has them all (the face's when none has).
TTF_Font* OpenCaptionFontFor(const std::string& faceName, int pointSize, const std::string& utf8);
// Closes every cached font and lets SDL_ttf and fontconfig free their state (the application
// does this when it ends).
void ReleaseCaptionFonts();
// 8-bit caption text (the user's code page, platform/system/UserLocale.h) as UTF-8.
std::string CaptionToUtf8(const std::string& text);
// 8-bit text in the code page of a font's character set as UTF-8.
std::string CaptionToUtf8(const std::string& text, TFontCharset charset);
