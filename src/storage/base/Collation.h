#pragma once
// Ordering and matching of 8-bit text by the user's locale. At first use the locale is asked once
// how the 256 byte values sort; the answer is kept as a table of weights, and texts are then
// compared weight by weight without a locale call. When the locale sorts two byte values as
// equal, weights cannot stand for its order and every comparison asks the locale instead.
//
// Comparisons return a negative number, zero or a positive number; only the sign matters.
#include <cstdint>
#include <string>

int CollatedStrComp(const char* s1, const char* s2);
int CollatedStrLComp(const char* s1, const char* s2, int maxLen);
int CollatedStrIComp(const char* s1, const char* s2);
int CollatedStrLIComp(const char* s1, const char* s2, int maxLen);

// LIKE: '%' any run of characters, '_' one character, no escape. A '%' followed by more pattern
// needs at least one value character for that rest; a rest that is exactly "%" matches anything.
bool IsLikeMatch(const char* value, const char* pattern, bool ignoreCase);
bool IsLikeMatchW(const char16_t* value, const char16_t* pattern, bool ignoreCase);

// The locale's comparison of wide texts (case-insensitive when asked).
int CompareWideStr(const char16_t* s1, const char16_t* s2, bool ignoreCase);

// The tables, for inspection: weight of each byte, upper-case weight by weight, usability.
extern uint8_t CollationWeightTable[256];
extern uint8_t CollationUpperTable[256];
extern bool CollationIsUsable;

// Builds the tables for the user's locale (done once, automatically, at first use).
void InitCollation();

// Rebuilds the tables for a given ICU locale, reading bytes in code page codePage (0: the locale's
// own). With distinctWeights the locale's order is refined by code point where it holds two
// characters equal (so that the table stays usable); without, ties are kept and make the table
// unusable. For tests and tools.
void InitCollationForLocale(const std::string& icuLocale, bool distinctWeights = true, int codePage = 0);
