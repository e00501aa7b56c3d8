#pragma once
// Caption text: fonts found by face name through fontconfig (a missing face falls back to a
// common sans face), sizes in points at 96 dots per inch, and the conversion of 8-bit caption
// text from the platform's code page to the UTF-8 that the renderer takes.
#include <SDL_ttf.h>

#include <string>

// The file of the font that best matches the face name (empty name: the default sans face);
// empty when fontconfig knows no font at all.
std::string FindFontFile(const std::string& faceName);
// An opened font; nullptr when none can be opened. Cached by file and size; never freed by
// the caller.
TTF_Font* OpenCaptionFont(const std::string& faceName, int pointSize);
// Closes every cached font and lets SDL_ttf and fontconfig free their state (the application
// does this when it ends).
void ReleaseCaptionFonts();
// 8-bit text in code page 1252 as UTF-8 (bytes 0x80-0x9F per the code page, the rest as Latin-1;
// the five unassigned bytes become U+FFFD).
std::string CodePageToUtf8(const std::string& text);
