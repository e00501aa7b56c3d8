#pragma once
// The user's locale and the 8-bit code page that belongs to it. 8-bit text in files is held in the
// Windows code page of the locale's language (1252 when the language is not known).
#include <cstdint>
#include <string>

// ICU name of the user's default locale (from LC_ALL / LC_COLLATE / LANG); the POSIX "C" locale
// counts as English.
std::string UserLocaleName();

// Windows locale identifier of an ICU locale name (primary language and sublanguage), 0x0409 when
// unknown. Only the identifiers that the system tests for need to be exact (Turkish is 0x041F).
uint32_t LocaleIdOf(const std::string& icuLocale);

// Windows code page for the language of an ICU locale name: 1250 to 1258, 874, or 1252.
int CodePageOf(const std::string& icuLocale);

// One byte of code page cp as a UTF-16 unit; bytes the code page leaves undefined map to the
// code point with the byte's own value, so that every byte keeps an identity.
char16_t CodePageCharToUnicode(uint8_t c, int cp);
// UTF-16 unit back to a byte of code page cp; false when the code page has no such character.
bool UnicodeToCodePageChar(char16_t u, int cp, uint8_t& c);

// 8-bit text in the user's code page to UTF-8 and back (unmappable characters become '?').
std::string CodePageToUtf8(const std::string& text, int cp);
std::string Utf8ToCodePage(const std::string& text, int cp);
// UTF-8 text to code page cp, keeping every character or refusing: false when the text is not
// UTF-8 (bad is then empty) or holds a character that the code page has no byte for (bad is
// then that character, in UTF-8).
bool TryUtf8ToCodePage(const std::string& text, int cp, std::string& out, std::string& bad);
// The code page of the user's locale, in which the system keeps 8-bit text.
int UserCodePage();
// Text the user typed or wrote (UTF-8) in code page cp, for storing. Raises Exception
// "<what> holds '<character>', which code page <cp> cannot store" or "<what> is not UTF-8 text";
// for a secret (a password) the character is not shown.
std::string UserTextToCodePage(const std::string& utf8, int cp, const std::string& what, bool secret = false);
