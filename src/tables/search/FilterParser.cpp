// The filter-expression parser: compilation into a flat operation list and its two walks.
#include "tables/search/FilterParser.h"

#include <array>

#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "storage/stores/AbstractFile.h"

// The index of each text is its TSearchOperator code, and ParseCondition tries them in this order
// with the first match winning, so "<>" and "<=" come before "<", and ">=" before ">".
const char* const SearchOperatorTable[kSearchOperatorCount] = {
    "=", "<>", "<=", ">=", "<", ">", "like", "not like", "is null", "is not null",
};

namespace {
// The five result levels made at construction start empty; Parse gives each one flag per record,
// and PushLevel adds more when nesting needs them.
constexpr int32_t kInitialLevels = 5;
// Brackets and "not" nest by recursion, here and in both walks: a text nested deeper is refused
// rather than allowed to exhaust the stack.
constexpr int kMaxNesting = 256;

// The locale's lower-case form of every byte, asked once.
const std::array<char, 256>& LowerTable()
{
  // The lambda runs once, on the first call, because a function-local static is initialised a
  // single time.
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
      all[static_cast<size_t>(i)] = static_cast<char>(i);
    const std::string lower = LocaleLowerCase(all);
    for (int i = 0; i < 256; ++i)
      t[static_cast<size_t>(i)] = lower.size() == all.size() ? lower[static_cast<size_t>(i)] : static_cast<char>(i);
    return t;
  }();
  return table;
}

// The cast to uint8_t keeps bytes above 127 from giving a negative index.
char Lower(char c) { return LowerTable()[static_cast<uint8_t>(c)]; }

bool IsNameChar(char c)
{
  // Only ASCII letters, digits and "_" make a bare field name, so any other name must be written
  // in square brackets.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The number is only collected here, so "1.2.3" or "+-" passes, and PrepareSearchValue decides
// whether the field can hold it.
bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-'; }

void SkipBlanks(const std::string& text, size_t& pos)
{
  // Only the space counts as a blank; a tab stops the skip.
  while (pos < text.size() && text[pos] == ' ')
    ++pos;
}

// Gives the unread tail for error messages, or an empty string at the end of the text.
std::string Rest(const std::string& text, size_t pos) { return pos < text.size() ? text.substr(pos) : std::string(); }
}  // namespace

TSearchParser::TSearchParser(TSearchParserHost& host) : FHost(host)
{
  for (int32_t i = 0; i < kInitialLevels; ++i)
    FLevels.push_back(std::make_unique<TBitsArray>(0));
}

TSearchParser::~TSearchParser() { FreeValueBuffers(); }

void TSearchParser::FreeValueBuffers()
{
  // Every slot is visited, not only the first OperationCount. FreeSearchValue clears each pointer,
  // so a second pass frees nothing twice.
  for (TSearchOperation& op : FOperations)
    if (op.ValueBuffer)
      FHost.FreeSearchValue(op.ValueBuffer);
}

bool TSearchParser::MatchKeyword(const std::string& text, size_t& pos, const char* keyword) const
{
  const std::string kw(keyword);
  // Blanks are skipped in both the text and the keyword before each character, so "is   null" and
  // "isnull" both match "is null". pos moves only on success, past the keyword and any blanks
  // before it.
  size_t i = pos, k = 0;
  for (;;) {
    SkipBlanks(text, i);
    while (k < kw.size() && kw[k] == ' ')
      ++k;
    if (i >= text.size()) {
      if (k >= kw.size()) {
        pos = i;
        return true;
      }
      return false;
    }
    if (k >= kw.size() || Lower(text[i]) != Lower(kw[k]))
      return false;
    ++i;
    ++k;
    if (k >= kw.size()) {
      pos = i;
      return true;
    }
  }
}

// ---- compiling

TSearchOperation& TSearchParser::SlotAt(int32_t index)
{
  // A compact text with nested groups can need more slots than half its length.
  while (static_cast<int32_t>(FOperations.size()) <= index)
    FOperations.emplace_back();
  return FOperations[static_cast<size_t>(index)];
}

void TSearchParser::Append(uint8_t kind)
{
  SlotAt(FCompilePos).Kind = kind;
  ++FCompilePos;
}

void TSearchParser::SetExpression(const std::string& text)
{
  // This sizing is only a first guess, because SlotAt grows the list whenever a later index is
  // needed.
  const size_t n = text.size() / 2;
  if (FOperations.size() < n)
    FOperations.resize(n);
  // Every slot's value goes, not only the first n: a slot beyond them holds nothing compiled.
  FreeValueBuffers();
  FExpressionText = text;
  FCompilePos = 0;
  FOperationCount = 0;
  FNesting = 0;
  size_t pos = 0;
  // The state is already reset, so a blank text leaves OperationCount at 0. Parse then raises, and
  // MatchRecord returns false.
  if (Trim(text).empty())
    return;
  try {
    ParseOr(text, pos);
    // A single trailing character is tolerated: with "a=1)" pos stops at index 3 of 4, and 4 < 4
    // fails.
    if (pos + 1 < text.size())
      throw Exception("End of line expected, but \"" + Rest(text, pos) + "\" found");
  } catch (...) {
    // FOperationCount is still 0, so nothing counts as compiled. Buffers already prepared stay in
    // their slots until the next FreeValueBuffers.
    FCompilePos = 0;
    throw;
  }
  FOperationCount = FCompilePos;
}

void TSearchParser::SetConditions(const std::string& text, TSearchOperations& conditions)
{
  FreeValueBuffers();
  FExpressionText = text;
  FCompilePos = 0;
  FOperationCount = 0;
  FNesting = 0;
  // For three conditions this builds c1, and, c2, and, c3, which is five items.
  for (TSearchOperation& c : conditions) {
    if (FCompilePos > 0)
      Append(skAnd);
    TSearchOperation& slot = SlotAt(FCompilePos);
    slot = c;
    slot.Kind = c.Kind == skNoMatch ? skNoMatch : skCondition;
    // Clearing the caller's pointer leaves each buffer with the parser as its only owner.
    c.ValueBuffer = nullptr;
    ++FCompilePos;
  }
  FOperationCount = FCompilePos;
}

void TSearchParser::ParseOr(const std::string& text, size_t& pos)
{
  // ParseOr calls ParseAnd, so "and" binds tighter: "a or b and c" compiles to a, or, b, and, c.
  ParseAnd(text, pos);
  while (MatchKeyword(text, pos, "or")) {
    Append(skOr);
    ParseAnd(text, pos);
  }
}

void TSearchParser::ParseAnd(const std::string& text, size_t& pos)
{
  ParseFactor(text, pos);
  while (MatchKeyword(text, pos, "and")) {
    Append(skAnd);
    ParseFactor(text, pos);
  }
}

void TSearchParser::ParseFactor(const std::string& text, size_t& pos)
{
  struct TDepth {
    // The guard lowers the depth again even when a nested call throws.
    explicit TDepth(int& d) : Depth(++d) {}
    ~TDepth() { --Depth; }
    int& Depth;
  } depth(FNesting);
  if (FNesting > kMaxNesting)
    throw Exception("Expression is nested too deeply");
  if (MatchKeyword(text, pos, "not")) {
    Append(skNot);
    ParseFactor(text, pos);
    return;
  }
  if (MatchKeyword(text, pos, "(")) {
    // For "(a=1)" the "(" lands at bracket and the condition at bracket+1, which leaves
    // FCompilePos at bracket+2 and triggers the collapse below.
    const int32_t bracket = FCompilePos;
    Append(skOpenBracket);
    ParseOr(text, pos);
    if (!MatchKeyword(text, pos, ")"))
      throw Exception("Closing bracket \")\" expected, but \"" + Rest(text, pos) + "\" found");
    if (FCompilePos - 2 == bracket) {
      // One condition inside: it takes the bracket's place, without its partial flag.
      TSearchOperation& to = FOperations[static_cast<size_t>(bracket)];
      TSearchOperation& from = FOperations[static_cast<size_t>(bracket + 1)];
      to.Kind = from.Kind;
      to.FieldNo = from.FieldNo;
      to.FieldName = from.FieldName;
      to.Operator = from.Operator;
      // Any buffer already in the bracket slot is given back first. Clearing from's pointer then
      // leaves the moved buffer with one owner.
      if (to.ValueBuffer)
        FHost.FreeSearchValue(to.ValueBuffer);
      to.ValueBuffer = from.ValueBuffer;
      to.PartialCompare = 0;
      from.ValueBuffer = nullptr;
      --FCompilePos;
    } else {
      Append(skCloseBracket);
    }
    return;
  }
  ParseCondition(text, pos);
}

void TSearchParser::ParseCondition(const std::string& text, size_t& pos)
{
  // This reference stays valid because no slot is added until Append at the end fills this same
  // index.
  TSearchOperation& op = SlotAt(FCompilePos);
  // field name
  std::string name;
  if (MatchKeyword(text, pos, "[")) {
    // The name runs to the first "]" after the opening one, so a bracketed name cannot contain
    // "]".
    const size_t close = text.find(']', pos);
    if (close == std::string::npos)
      throw Exception("Closing square bracket \"]\" expected, but not found in \"" + Rest(text, pos) + "\"");
    const std::string between = text.substr(pos, close - pos);
    name = Trim(between);
    if (name.empty())
      throw Exception("Invalid field name \"" + between + "\"");
    pos = close + 1;
  } else {
    SkipBlanks(text, pos);
    const size_t start = pos;
    while (pos < text.size() && IsNameChar(text[pos]))
      ++pos;
    // When no name character stands at pos, the name is empty and still goes to SearchFieldNo.
    name = text.substr(start, pos - start);
  }
  op.FieldName = name;
  op.FieldNo = FHost.SearchFieldNo(name);
  op.PartialCompare = 0;
  // operator
  int found = -1;
  for (int i = 0; i < kSearchOperatorCount && found < 0; ++i)
    if (MatchKeyword(text, pos, SearchOperatorTable[i]))
      found = i;
  if (found < 0)
    throw Exception("Operator expected, but \"" + Rest(text, pos) + "\"  found");
  op.Operator = static_cast<uint8_t>(found);
  // value
  std::string value;
  if (op.Operator != sopIsNull && op.Operator != sopIsNotNull) {
    SkipBlanks(text, pos);
    const char c = pos < text.size() ? text[pos] : '\0';
    if (c == '"' || c == '\'') {
      const size_t opening = pos;
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == c) {
          // A doubled quote stands for one quote, so 'O''Brien' yields O'Brien.
          if (pos + 1 < text.size() && text[pos + 1] == c) {
            value += c;
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        value += text[pos++];
      }
      if (!closed)
        throw Exception("Unterminated string " + value + text.substr(opening));
      // Unless whole values are required, '' with "=" becomes "is null" and with "<>" becomes "is
      // not null". A trailing star is dropped, so 'Par*' compares the prefix "Par".
      if (!(Options & kSearchNoPartialCompare)) {
        op.PartialCompare = 1;
        if (value.empty()) {
          if (op.Operator == sopEqual)
            op.Operator = sopIsNull;
          else if (op.Operator == sopNotEqual)
            op.Operator = sopIsNotNull;
        } else if (value.back() == '*') {
          value.pop_back();
        }
      }
    } else if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
      // No word boundary is checked, so in "trueX" the X is left for the following keyword test.
      if (LowerCase(text.substr(pos, 4)) == "true") {
        value = "true";
        pos += 4;
      } else if (LowerCase(text.substr(pos, 5)) == "false") {
        value = "false";
        pos += 5;
      } else {
        throw Exception("Unexpected meet of \"" + Rest(text, pos) + "\"  found");
      }
    } else {
      const size_t start = pos;
      while (pos < text.size() && IsNumberChar(text[pos]))
        ++pos;
      if (pos == start)
        throw Exception("Number expected, but \"" + Rest(text, pos) + "\"  found");
      value = text.substr(start, pos - start);
    }
  }
  // The operator goes in by reference because the host may rewrite it. This call also runs for "is
  // null" and "is not null", with an empty value text.
  FHost.PrepareSearchValue(op.FieldNo, op.Operator, op.ValueBuffer, value);
  Append(skCondition);
}

// ---- evaluation over all records

void TSearchParser::PushLevel()
{
  // When FTop passes the last level, FLevelGrowth more levels are added, each sized like level 0;
  // with five levels, reaching index 5 makes ten.
  ++FTop;
  if (FTop >= LevelCount()) {
    const int32_t size = FLevels[0]->Size();
    for (int32_t i = 0; i < FLevelGrowth; ++i)
      FLevels.push_back(std::make_unique<TBitsArray>(size));
  }
}

void TSearchParser::Parse()
{
  FTop = 0;
  if (FOperationCount == 0)
    throw Exception("TSearchParser.Parse - Expression is blank.");
  // A negative record count is treated as zero, and every level is resized to match so the
  // combining steps see equal sizes.
  const int32_t count = std::max<int32_t>(FHost.SearchRecordCount(), 0);
  for (auto& level : FLevels)
    if (level->Size() != count)
      level->SetSize(count);
  int32_t pos = 0;
  try {
    EvalOr(pos);
  } catch (...) {
    FTop = 0;
    throw;
  }
  FTop = 0;
}

void TSearchParser::EvalOr(int32_t& pos)
{
  EvalAnd(pos);
  while (pos < FOperationCount - 1 && FOperations[static_cast<size_t>(pos)].Kind == skOr) {
    ++pos;
    PushLevel();
    EvalAnd(pos);
    // The left operand sits at FTop-1 and the right at FTop. For "a or b and c", level 1 gets b,
    // level 2 gets c, level 1 is ANDed with level 2, and then level 0 is ORed with level 1.
    FLevels[static_cast<size_t>(FTop - 1)]->OrWith(*FLevels[static_cast<size_t>(FTop)]);
    --FTop;
  }
}

void TSearchParser::EvalAnd(int32_t& pos)
{
  EvalFactor(pos);
  while (pos < FOperationCount - 1 && FOperations[static_cast<size_t>(pos)].Kind == skAnd) {
    ++pos;
    PushLevel();
    EvalFactor(pos);
    FLevels[static_cast<size_t>(FTop - 1)]->AndWith(*FLevels[static_cast<size_t>(FTop)]);
    --FTop;
  }
}

void TSearchParser::EvalFactor(int32_t& pos)
{
  // The reference survives PushLevel's growth because the vector holds pointers and the arrays
  // themselves never move.
  TBitsArray& level = *FLevels[static_cast<size_t>(FTop)];
  // Running past the list yields no matches.
  if (pos >= FOperationCount) {
    level.Fill(0);
    return;
  }
  const TSearchOperation& op = FOperations[static_cast<size_t>(pos)];
  switch (op.Kind) {
  case skNot:
    ++pos;
    EvalFactor(pos);
    // The operand is evaluated into this same level and then inverted in place.
    level.Invert();
    break;
  case skOpenBracket:
    ++pos;
    EvalOr(pos);
    // The bracketed items were evaluated into this level; this step only steps past the ")".
    ++pos;  // the closing bracket
    break;
  case skNoMatch:
    level.Fill(0);
    ++pos;
    break;
  default:
    // The host only sets flags for matches, so the level is cleared first to drop anything left in
    // it.
    level.Fill(0);
    FHost.MarkMatchedRecords(op, Options, level);
    ++pos;
    break;
  }
}

// ---- evaluation of one record

bool TSearchParser::MatchRecord(const uint8_t* record)
{
  // The record is kept in a member so MatchFactor can reach it at any depth.
  FCurrentRecord = record;
  int32_t pos = 0;
  return FOperationCount > 0 && MatchOr(pos);
}

bool TSearchParser::MatchOr(int32_t& pos)
{
  bool result = MatchAnd(pos);
  while (pos < FOperationCount - 1 && FOperations[static_cast<size_t>(pos)].Kind == skOr) {
    ++pos;
    const bool right = MatchAnd(pos);  // always evaluated: the walk must stay in step with the list
    result = result || right;
  }
  return result;
}

bool TSearchParser::MatchAnd(int32_t& pos)
{
  bool result = MatchFactor(pos);
  while (pos < FOperationCount - 1 && FOperations[static_cast<size_t>(pos)].Kind == skAnd) {
    ++pos;
    // As with "or", the right side is always evaluated even when result is already false, so pos
    // moves past all of its items.
    const bool right = MatchFactor(pos);
    result = result && right;
  }
  return result;
}

bool TSearchParser::MatchFactor(int32_t& pos)
{
  // Running past the list counts as no match, as in EvalFactor.
  if (pos >= FOperationCount)
    return false;
  const TSearchOperation& op = FOperations[static_cast<size_t>(pos)];
  switch (op.Kind) {
  case skNot:
    ++pos;
    return !MatchFactor(pos);
  case skOpenBracket: {
    ++pos;
    const bool result = MatchOr(pos);
    // Steps past the closing bracket after the group is evaluated.
    ++pos;
    return result;
  }
  case skNoMatch:
    ++pos;
    return false;
  default:
    ++pos;
    return FHost.IsRecordMatches(op, Options, FCurrentRecord);
  }
}
