#pragma once
// The user's locale and the 8-bit code page that belongs to it. 8-bit text in files is held in the
// Windows code page of the locale's language (1252 when the language is not known).
#include <cstddef>
#include <cstdint>
#include <string>

// ICU name of a POSIX locale name ("language_TERRITORY.codeset@modifier"): the codeset is dropped,
// the modifiers "latin" and "cyrillic" become the script ("sr_RS.UTF-8@latin" is "sr_Latn_RS"),
// other modifiers are dropped. Empty, "C" and "POSIX" count as English ("en_US").
std::string IcuLocaleOfPosix(const std::string& posixName);
// The POSIX locale name in force for one category, given the environment's values: LC_ALL, then
// the category's own variable, then LANG, skipping unset (nullptr) and empty ones.
std::string PosixLocaleOf(const char* lcAll, const char* category, const char* lang);

// ICU name of the user's default locale for ordering text (LC_ALL / LC_COLLATE / LANG).
std::string UserLocaleName();
// ICU name of the user's locale for the character set (LC_ALL / LC_CTYPE / LANG): the one that
// chooses the code page. Read afresh at each call.
std::string UserCharsetLocaleName();

// Windows locale identifier of an ICU locale name (primary language and sublanguage), 0x0409 when
// unknown. Only the identifiers that the system tests for need to be exact (Turkish is 0x041F).
uint32_t LocaleIdOf(const std::string& icuLocale);

// Windows code page for the language (and script) of an ICU locale name: 1250 to 1258, 874, the
// double-byte 932 (Japanese), 936 (simplified Chinese), 949 (Korean) and 950 (traditional
// Chinese), or 1252.
int CodePageOf(const std::string& icuLocale);

// Whether code page cp writes characters as two bytes, a lead byte and a trail byte (932, 936, 949,
// 950). Text in such a code page is walked character by character: a trail byte may have the
// value of an ASCII letter, '\' or '_'.
bool IsDoubleByteCodePage(int cp);
// Whether byte c begins a two-byte character in code page cp.
bool IsLeadByte(uint8_t c, int cp);
// The length in bytes (1 or 2; 0 at the end) of the character at text[i]: a lead byte with a
// byte after it is two.
size_t CharLengthAt(const std::string& text, size_t i, int cp);

// One byte of code page cp as a UTF-16 unit, for ordering: bytes the code page leaves undefined
// map to the code point with the byte's own value, so that every byte keeps a place. Text
// conversion skips undefined bytes (CodePageCharDefined).
char16_t CodePageCharToUnicode(uint8_t c, int cp);
// Whether code page cp gives byte c a character.
bool CodePageCharDefined(uint8_t c, int cp);
// UTF-16 unit back to a byte of code page cp; false when the code page has no such character
// or writes it as two bytes (an undefined byte is never the answer).
bool UnicodeToCodePageChar(char16_t u, int cp, uint8_t& c);
// Whether every unit of a wide string has a character in code page cp.
bool WideFitsCodePage(const std::u16string& text, int cp);
// 8-bit text in code page cp as UTF-16, a character at a time. Undefined bytes (and half or
// unknown two-byte characters) give nothing, or with keepUndefined each byte's own value, for
// ordering.
std::u16string CodePageToWide(const std::string& text, int cp, bool keepUndefined = false);
// UTF-16 text in code page cp; a character the code page cannot hold becomes '?', and the result
// is then false.
bool WideToCodePage(const std::u16string& text, int cp, std::string& out);

// 8-bit text in code page cp to UTF-8 and back (undefined bytes give nothing; characters the
// code page cannot hold become '?').
std::string CodePageToUtf8(const std::string& text, int cp);
// Wide text as UTF-8 (a lone surrogate becomes U+FFFD).
std::string WideToUtf8(const std::u16string& text);
std::string Utf8ToCodePage(const std::string& text, int cp);
// UTF-8 text to code page cp, keeping every character or refusing: false when the text is not
// UTF-8 (bad is then empty) or holds a character that the code page has no byte for (bad is
// then that character, in UTF-8).
bool TryUtf8ToCodePage(const std::string& text, int cp, std::string& out, std::string& bad);
// The code page of the user's locale (UserCharsetLocaleName), in which the system keeps 8-bit
// text; read once.
int UserCodePage();
// Text the user typed or wrote (UTF-8) in code page cp, for storing. Raises Exception
// "<what> holds '<character>', which code page <cp> cannot store" or "<what> is not UTF-8 text";
// for a secret (a password) the character is not shown.
std::string UserTextToCodePage(const std::string& utf8, int cp, const std::string& what, bool secret = false);
