#pragma once
// Ordering and matching of 8-bit text by the user's locale. At first use the locale is asked once
// how the 256 byte values sort; the answer is kept as a table of weights, and texts are then
// compared weight by weight without a locale call. When the locale sorts two byte values as
// equal, weights cannot stand for its order and every comparison asks the locale instead.
//
// Comparisons return a negative number, zero or a positive number; only the sign matters.
//
// A double-byte code page (932, 936, 949, 950) has far more characters than bytes: there each
// character (a single byte, or a lead byte and the trail byte after it) gets a weight of its
// own, and texts are compared character by character. Every comparison, in every code page, is
// therefore a plain lexicographic order of per-character weights: a text sorts before every
// text that continues it, cutting both sides to the same length keeps their order, and a
// case-sensitive comparison holds two texts equal only when their bytes are equal.
#include <cstdint>
#include <string>
#include <vector>

struct UCollator;

// One ordering of 8-bit text: a locale's order, reading bytes in a code page. Built once and
// never freed, so that whatever runs at exit (the engine's last commit) still compares through it.
class TCollation {
public:
  TCollation(const std::string& icuLocale, int codePage, bool distinctWeights);
  TCollation(const TCollation&) = delete;
  TCollation& operator=(const TCollation&) = delete;

  const std::string& Locale() const { return FLocale; }
  int CodePage() const { return FCodePage; }
  // "<ICU locale>/<code page>", the form a table records.
  std::string Name() const;

  int Comp(const char* s1, const char* s2) const;
  int IComp(const char* s1, const char* s2) const;
  // At most maxLen leading bytes; a character that begins before the bound counts whole.
  int LComp(const char* s1, const char* s2, int maxLen) const;
  int LIComp(const char* s1, const char* s2, int maxLen) const;
  bool Like(const char* value, const char* pattern, bool ignoreCase) const;
  int WideComp(const char16_t* s1, const char16_t* s2, bool ignoreCase) const;
  bool LikeW(const char16_t* value, const char16_t* pattern, bool ignoreCase) const;

  // The single-byte tables (for inspection) and whether they order the text.
  uint8_t Weight[256] = {};
  uint8_t Upper[256] = {};
  bool Usable = false;

private:
  void BuildByteTables(bool distinctWeights);
  void BuildCharacterTables();
  int Fallback(const char* s1, const char* s2, int maxLen, bool ignoreCase) const;
  int LocaleCompare(const std::u16string& a, const std::u16string& b, bool ignoreCase) const;
  // The code of the character at s[i] (a byte, or lead * 256 + trail) and its length.
  uint16_t CharAt(const char* s, size_t i, size_t& length) const
  {
    const auto c = static_cast<uint8_t>(s[i]);
    const auto next = c ? static_cast<uint8_t>(s[i + 1]) : uint8_t{0};
    // No code page has a trail byte below 0x40: a lead byte before one stands alone.
    if (FLead[c] && next >= 0x40) {
      length = 2;
      return static_cast<uint16_t>(c << 8 | next);
    }
    length = 1;
    return c;
  }
  template <bool IgnoreCase, bool Bounded>
  int CharacterCompare(const char* s1, const char* s2, size_t maxLen) const;

  std::string FLocale;
  int FCodePage = 1252;
  UCollator* FExact = nullptr;
  UCollator* FNoCase = nullptr;
  bool FDoubleByte = false;
  bool FLead[256] = {};
  std::vector<uint16_t> FCharWeight;  // by character code; 0 only for the terminator
  std::vector<uint16_t> FCharUpper;   // by weight: the weight of the upper-case character
};

// The collation in effect for the user's text (UserLocaleName, read in UserCodePage), or the one
// the last InitCollationForLocale chose.
const TCollation& CurrentCollation();
// The collation of a locale and code page, built at first use and kept for the process.
const TCollation& CollationFor(const std::string& icuLocale, int codePage);
// The collation a recorded name stands for (TCollation::Name); nullptr when the name is not one.
const TCollation* CollationNamed(const std::string& name);

// The comparisons and matches of the collation in effect (a table's own text goes through the
// collation it records: TDbDataManager::Collation).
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

// Puts in effect the collation of a given ICU locale, reading bytes in code page codePage (0: the
// locale's own); collations made before stay for whoever holds them. With distinctWeights the locale's order is refined by code point where it holds two
// characters equal (so that the table stays usable); without, ties are kept and make the table
// unusable. For tests and tools.
void InitCollationForLocale(const std::string& icuLocale, bool distinctWeights = true, int codePage = 0);
