#pragma once
// The filter-expression parser: compiles a text such as
//   [City] = 'Paris' and not (Age < 18)
// into a flat list of operations, and evaluates that list either over every physical record at
// once (one flag byte per record) or against one record image.
//
// Grammar (keywords match without regard to case; blanks inside a keyword are optional and no
// word boundary is required, so "a=1 order=2" reads as "a=1 or der=2"):
//   text      := or-expr            (at most one character may be left over)
//   or-expr   := and-expr { "or" and-expr }
//   and-expr  := factor { "and" factor }
//   factor    := "not" factor | "(" or-expr ")" | condition
//   condition := field operator [value]
//   field     := "[" any text but "]" "]" | run of ASCII letters, digits and "_"
//   operator  := "=" | "<>" | "<=" | ">=" | "<" | ">" | "like" | "not like" | "is null" | "is not null"
//   value     := quoted string ('' or "" doubles the quote) | true | false | number text
//
// The compiled list is in source order: "a or b" is a, "or", b; "not" precedes its operand; a
// bracketed group is "(", its items, ")", except that a group holding one condition is stored as
// that condition alone.
//
// The parser walks the grammar and the and/or/not structure only. Looking up a field, turning a
// value text into the field's native form and testing one condition belong to its host (the
// dataset), through TSearchParserHost.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "storage/stores/EngineContainers.h"

// Kinds of compiled items.
// skNoMatch is a condition no record satisfies: one whose value the field cannot hold. The
// grammar has no text for it; only conditions installed by SetConditions carry it.
enum TSearchItemKind : uint8_t {
  skCondition, skNot, skAnd, skOr, skOpenBracket, skCloseBracket, skNoMatch,
};

// Operator codes, in the order their texts are tried. The last two exist only while compiling:
// the host's value conversion turns "is null" into "=" and "is not null" into "<>" with a NULL value.
enum TSearchOperator : uint8_t {
  sopEqual, sopNotEqual, sopLessEqual, sopGreaterEqual, sopLess, sopGreater, sopLike, sopNotLike,
  sopIsNull, sopIsNotNull,
};
constexpr int kSearchOperatorCount = 10;
extern const char* const SearchOperatorTable[kSearchOperatorCount];

// The search-options byte: bit 0 case-insensitive, bit 1 whole values only (the layout of the
// platform's filter options).
constexpr uint8_t kSearchCaseInsensitive = 1;
constexpr uint8_t kSearchNoPartialCompare = 2;
inline uint8_t SearchOptionsByte(TFilterOptions options) { return static_cast<uint8_t>(options.Bits() & 3); }

struct TSearchOperation {
  uint8_t Kind = skCondition;
  int32_t FieldNo = 0;          // -1: the record ID
  std::string FieldName;        // as written, brackets and surrounding blanks removed
  uint8_t Operator = sopEqual;
  uint8_t PartialCompare = 0;   // 1: a string value is compared as a prefix of the field's value
  uint8_t* ValueBuffer = nullptr;  // the value in native form, from the host; owned by the parser
};
using TSearchOperations = std::vector<TSearchOperation>;

// What the parser asks of the dataset whose table it searches.
class TSearchParserHost {
public:
  virtual ~TSearchParserHost() = default;
  // The field number of a name (-1 for the record ID); raises for a name the table lacks.
  virtual int SearchFieldNo(const std::string& name) = 0;
  // Puts the value text into buffer (allocated when nullptr) and may change op (see above).
  virtual void PrepareSearchValue(int fieldNo, uint8_t& op, uint8_t*& buffer, const std::string& text) = 0;
  // Gives back a buffer that PrepareSearchValue allocated; sets it to nullptr.
  virtual void FreeSearchValue(uint8_t*& buffer) = 0;
  // Physical records of the table: the size of every evaluation level.
  virtual int32_t SearchRecordCount() = 0;
  // Sets the flag of every physical record that satisfies one condition; leaves the others alone.
  virtual void MarkMatchedRecords(const TSearchOperation& operation, uint8_t options, TBitsArray& level) = 0;
  // One condition against one record image.
  virtual bool IsRecordMatches(const TSearchOperation& operation, uint8_t options, const uint8_t* record) = 0;
};

class TSearchParser {
public:
  explicit TSearchParser(TSearchParserHost& host);
  ~TSearchParser();
  TSearchParser(const TSearchParser&) = delete;
  TSearchParser& operator=(const TSearchParser&) = delete;

  // Compiles text; raises Exception with the parser's message when it is not a valid
  // expression, and then leaves nothing compiled. A blank text compiles to nothing. Groups and
  // "not" nested more than 256 deep raise "Expression is nested too deeply".
  void SetExpression(const std::string& text);
  // Installs conditions the owner built with their values already in native form, all of which
  // must hold (joined by "and"), in place of a compiled text; text is what ExpressionText shows.
  // Takes the conditions' value buffers (their pointers are cleared). No value passes through
  // text, so none is rounded or recoded on its way.
  void SetConditions(const std::string& text, TSearchOperations& conditions);
  // Evaluates the compiled list over all records; the result is Levels()[0].
  // Raises "TSearchParser.Parse - Expression is blank." when nothing is compiled.
  void Parse();
  // Evaluates the compiled list for one record image; False when nothing is compiled.
  bool MatchRecord(const uint8_t* record);
  // Matches keyword at pos (see the grammar's keyword rule); on success pos moves past it.
  bool MatchKeyword(const std::string& text, size_t& pos, const char* keyword) const;

  const std::string& ExpressionText() const { return FExpressionText; }
  int32_t OperationCount() const { return FOperationCount; }
  const TSearchOperation& Operation(int32_t i) const { return FOperations[static_cast<size_t>(i)]; }
  // Slots in the operation list (it grows and never shrinks).
  size_t OperationCapacity() const { return FOperations.size(); }
  const TBitsArray& Result() const { return *FLevels[0]; }
  TBitsArray& Result() { return *FLevels[0]; }
  int32_t LevelCount() const { return static_cast<int32_t>(FLevels.size()); }
  uint8_t Options = 0;  // the search-options byte, set by the owner before compiling

private:
  // compiling
  void ParseOr(const std::string& text, size_t& pos);
  void ParseAnd(const std::string& text, size_t& pos);
  void ParseFactor(const std::string& text, size_t& pos);
  void ParseCondition(const std::string& text, size_t& pos);
  TSearchOperation& SlotAt(int32_t index);
  void Append(uint8_t kind);
  void FreeValueBuffers();
  // evaluation over all records
  void EvalOr(int32_t& pos);
  void EvalAnd(int32_t& pos);
  void EvalFactor(int32_t& pos);
  void PushLevel();
  // evaluation of one record
  bool MatchOr(int32_t& pos);
  bool MatchAnd(int32_t& pos);
  bool MatchFactor(int32_t& pos);

  TSearchParserHost& FHost;
  std::string FExpressionText;
  std::vector<std::unique_ptr<TBitsArray>> FLevels;
  int32_t FTop = 0;
  int32_t FLevelGrowth = 5;
  const uint8_t* FCurrentRecord = nullptr;
  TSearchOperations FOperations;
  int32_t FOperationCount = 0;
  int32_t FCompilePos = 0;
  int FNesting = 0;
};
