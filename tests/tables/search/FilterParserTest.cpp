// The filter-expression parser against a small host: records are maps of field texts, values
// are kept beside the buffers the host hands out, and conditions compare integers or, for
// "Name", text (as a prefix when the condition's partial flag is set).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "tables/search/FilterParser.h"

namespace {

using TFakeRecord = std::map<std::string, std::string>;  // a missing field is NULL

// Host the parser calls to resolve field names, turn condition texts into value buffers and test
// records. A record pointer it receives is really the address of a TFakeRecord. Each value buffer
// is a one-byte allocation used only as a key into Values.
class TFakeHost : public TSearchParserHost {
public:
  // Lookup ignores case through SameText. An unknown name throws, which is how both "nosuch" and
  // the "es" left over once "not" has taken the start of "notes" become compile errors.
  int SearchFieldNo(const std::string& name) override
  {
    for (size_t i = 0; i < Fields.size(); ++i)
      if (SameText(Fields[i], name))
        return static_cast<int>(i);
    throw Exception("unknown field " + name);
  }
  void PrepareSearchValue(int fieldNo, uint8_t& op, uint8_t*& buffer, const std::string& text) override
  {
    (void)fieldNo;
    // A buffer the parser passes back in is reused. A new one is recorded in Live so that
    // FreeSearchValue can catch a buffer freed twice or never handed out.
    if (!buffer) {
      buffer = new uint8_t[1];
      Live.insert(buffer);
    }
    // Null tests become equality with empty text: "is null" and "= ''" both end as sopEqual, and
    // "is not null" and "<> ''" end as sopNotEqual. An empty stored text therefore means NULL to
    // IsRecordMatches and Render.
    if (op == sopIsNull || (op == sopEqual && text.empty()))
      op = sopEqual;
    else if (op == sopIsNotNull || (op == sopNotEqual && text.empty()))
      op = sopNotEqual;
    // A reused buffer has its earlier text overwritten.
    Values[buffer] = text;
  }
  void FreeSearchValue(uint8_t*& buffer) override
  {
    // A failed ASSERT returns from this function at once, so the buffer is then neither erased nor
    // deleted.
    ASSERT_EQ(Live.erase(buffer), 1u) << "a value buffer freed twice or never handed out";
    Values.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }
  int32_t SearchRecordCount() override { return static_cast<int32_t>(Records.size()); }
  void MarkMatchedRecords(const TSearchOperation& operation, uint8_t options, TBitsArray& level) override
  {
    // FailMarks lets a test make the walk over all records throw partway through.
    if (FailMarks)
      throw Exception("mark failed");
    // Only matching records get a bit set; the bit of any other record is left as the parser
    // handed it in.
    for (size_t i = 0; i < Records.size(); ++i)
      if (IsRecordMatches(operation, options, reinterpret_cast<const uint8_t*>(&Records[i])))
        level.SetValue(static_cast<int32_t>(i), 1);
  }
  bool IsRecordMatches(const TSearchOperation& op, uint8_t options, const uint8_t* record) override
  {
    (void)options;
    const auto& r = *reinterpret_cast<const TFakeRecord*>(record);
    // at() throws if the buffer was never given a text.
    const std::string& value = Values.at(op.ValueBuffer);
    auto it = r.find(Fields[static_cast<size_t>(op.FieldNo)]);
    int c;
    // c is a three-way result. An empty value (NULL) gives 0 when the field is missing and 1 when
    // it is present, so "b = NULL" picks records without b. A missing field against a real value
    // gives -1: for record 1, which has no b, "b >= 40" is false and "b < 40" is true.
    if (value.empty())
      c = it == r.end() ? 0 : 1;
    else if (it == r.end())
      c = -1;
    else if (op.FieldName == "Name")
      c = op.PartialCompare ? it->second.compare(0, value.size(), value) : it->second.compare(value);
    else
      c = StrToInt(it->second) - StrToInt(value);
    switch (op.Operator) {
    case sopEqual: return c == 0;
    case sopNotEqual: return c != 0;
    case sopLessEqual: return c <= 0;
    case sopGreaterEqual: return c >= 0;
    case sopLess: return c < 0;
    case sopGreater: return c > 0;
    // Any other operator, such as like, throws; the random test catches this.
    default: throw Exception("unsupported");
    }
  }

  // A field's place here is its FieldNo. "der" lets "order" compile as or plus der, and "My Field"
  // holds a blank for the bracketed-name cases.
  std::vector<std::string> Fields{"a", "b", "c", "der", "Name", "notes", "Active", "My Field"};
  std::vector<TFakeRecord> Records;
  // Values maps each buffer with a text to that text. Live holds the buffers handed out and not
  // yet freed.
  std::map<const uint8_t*, std::string> Values;
  std::set<const uint8_t*> Live;
  bool FailMarks = false;
};

// The compiled list as text: conditions "field op value", a trailing " p" for the partial flag.
std::string Render(const TSearchParser& p, const TFakeHost& host)
{
  // Indexed by the operation's Kind, so this order must follow the kinds for not, and, or and the
  // two brackets.
  static const char* kinds[] = {"", "not", "and", "or", "(", ")"};
  std::string out;
  for (int32_t i = 0; i < p.OperationCount(); ++i) {
    const TSearchOperation& op = p.Operation(i);
    if (!out.empty())
      out += "; ";
    if (op.Kind != skCondition) {
      out += kinds[op.Kind];
      continue;
    }
    const std::string& v = host.Values.at(op.ValueBuffer);
    // An empty value prints as NULL, so "Name = ''" renders as "Name = NULL".
    out += op.FieldName + " " + SearchOperatorTable[op.Operator] + " " + (v.empty() ? "NULL" : v);
    if (op.PartialCompare)
      out += " p";
  }
  return out;
}

struct TCompileCase {
  const char* Name;
  const char* Text;
  const char* Expected;
  // Zero leaves kSearchNoPartialCompare unset, so text conditions compare as prefixes by default.
  uint8_t Options = 0;
};

class CompileTest : public testing::TestWithParam<TCompileCase> {};

// Besides the list, ExpressionText must give back the input unchanged, even where a trailing blank
// or a stray bracket was ignored.
TEST_P(CompileTest, GivesTheListInSourceOrder)
{
  TFakeHost host;
  TSearchParser parser(host);
  parser.Options = GetParam().Options;
  parser.SetExpression(GetParam().Text);
  EXPECT_EQ(Render(parser, host), GetParam().Expected);
  EXPECT_EQ(parser.ExpressionText(), GetParam().Text);
}

// The expected lists pin down several lexing rules. Keywords need no word boundary. A group
// holding one condition collapses and drops its partial flag. A trailing '*' is dropped only under
// partial compare. One trailing blank or one stray character is ignored.
const TCompileCase kCompileCases[] = {
    {"NoBlanksAroundKeywords", "a=1or b=2", "a = 1; or; b = 2"},
    {"KeywordWithoutWordBoundary", "a=1 order=2", "a = 1; or; der = 2"},
    {"BracketedNameIsNotAKeyword", "[notes] = 1", "notes = 1"},
    {"BracketedNameTrimmed", "[ My Field ] >= 2", "My Field >= 2"},
    {"SingleConditionGroupCollapses", "(a = 1)", "a = 1"},
    {"NestedSingleGroupsCollapse", "((a = 1))", "a = 1"},
    {"CollapsedGroupLosesPartialFlag", "(Name = 'Jo')", "Name = Jo"},
    {"GroupThenAnd", "(a=1 or b=2) and c=3", "(; a = 1; or; b = 2; ); and; c = 3"},
    {"NotBeforeOperand", "not a = 1", "not; a = 1"},
    {"NotOfGroup", "not (a = 1 and b = 2)", "not; (; a = 1; and; b = 2; )"},
    {"DoubledQuote", "Name = 'O''Brien'", "Name = O'Brien p"},
    {"DoubleQuotedString", "Name = \"say \"\"hi\"\"\"", "Name = say \"hi\" p"},
    {"TrailingStarDropped", "Name = 'Jo*'", "Name = Jo p"},
    {"StarKeptWithoutPartial", "Name = 'Jo*'", "Name = Jo*", kSearchNoPartialCompare},
    {"EmptyStringIsNull", "Name = ''", "Name = NULL p"},
    {"EmptyStringNotEqualIsNotNull", "Name <> ''", "Name <> NULL p"},
    {"IsNullWithoutBlanks", "a isnull", "a = NULL"},
    {"IsNotNullWithExtraBlanks", "a is  not null", "a <> NULL"},
    {"BlankInsideOperator", "a < = 1", "a <= 1"},
    {"LessThanAfterLessEqualTried", "a<1", "a < 1"},
    {"NotLike", "Name not like 'J%'", "Name not like J% p"},
    {"Booleans", "Active = True or Active = FALSE", "Active = true; or; Active = false"},
    {"SignedDecimal", "a >= -1.5", "a >= -1.5"},
    {"OneTrailingBlankIgnored", "a = 1 ", "a = 1"},
    {"OneStrayCharacterIgnored", "a = 1)", "a = 1"},
    {"KeywordsIgnoreCase", "a = 1 AND NOT b = 2 Or c = 3", "a = 1; and; not; b = 2; or; c = 3"},
    {"CompactNestingGrowsTheList", "((a=1orb=1)orc=1)", "(; (; a = 1; or; b = 1; ); or; c = 1; )"},
    {"BlankTextCompilesNothing", "   ", ""},
};

// Each case's Name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Parser, CompileTest, testing::ValuesIn(kCompileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TErrorCase {
  const char* Name;
  const char* Text;
  const char* Message;
};

class CompileErrorTest : public testing::TestWithParam<TErrorCase> {};

TEST_P(CompileErrorTest, RaisesTheParserMessageAndLeavesNothingCompiled)
{
  TFakeHost host;
  TSearchParser parser(host);
  // Starting from a valid list shows that a failed compile also clears what was compiled before.
  parser.SetExpression("a = 1");
  ASSERT_EQ(parser.OperationCount(), 1);
  try {
    parser.SetExpression(GetParam().Text);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), GetParam().Message);
  }
  EXPECT_EQ(parser.OperationCount(), 0);
  // With nothing compiled, Parse throws, and MatchRecord gives false without touching the record,
  // here a null one.
  EXPECT_THROW(parser.Parse(), Exception);
  EXPECT_FALSE(parser.MatchRecord(nullptr));
}

// The messages are compared exactly, including the doubled blank before "found" in some of them.
// One trailing blank is accepted elsewhere, but two are not.
const TErrorCase kErrorCases[] = {
    {"TwoTrailingBlanks", "a = 1  ", "End of line expected, but \"  \" found"},
    {"TextLeftOver", "a = 1 b = 2", "End of line expected, but \" b = 2\" found"},
    {"MissingClosingBracket", "(a = 1 or b = 2", "Closing bracket \")\" expected, but \"\" found"},
    {"MissingSquareBracket", "[a = 1", "Closing square bracket \"]\" expected, but not found in \"a = 1\""},
    {"BlankBracketedName", "[  ] = 1", "Invalid field name \"  \""},
    {"NoOperator", "a ! 1", "Operator expected, but \" ! 1\"  found"},
    {"NoNumber", "Active = Yes", "Number expected, but \"Yes\"  found"},
    {"NoValueAtAll", "a =", "Number expected, but \"\"  found"},
    {"NeitherTrueNorFalse", "Active = Tuesday", "Unexpected meet of \"Tuesday\"  found"},
    {"UnterminatedString", "a = 'x", "Unterminated string x'x"},
    {"UnknownFieldFromTheHost", "nosuch = 1", "unknown field nosuch"},
    {"NotEatsTheStartOfAName", "notes = 1", "unknown field es"},
};

INSTANTIATE_TEST_SUITE_P(Parser, CompileErrorTest, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FilterParser, NestingHasALimit)
{
  TFakeHost host;
  TSearchParser parser(host);
  // 255 nested brackets still compile, and collapse to the single condition.
  const std::string deep = std::string(255, '(') + "a = 1" + std::string(255, ')');
  parser.SetExpression(deep);
  EXPECT_EQ(parser.OperationCount(), 1) << "nested single groups collapse";
  // 100000 open brackets and 100000 repeated "not " must each be refused with the depth error
  // rather than followed to the end.
  for (const std::string& text : {std::string(100000, '(') + "a = 1", [] {
         std::string s;
         for (int i = 0; i < 100000; ++i)
           s += "not ";
         return s + "a = 1";
       }()}) {
    try {
      parser.SetExpression(text);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Expression is nested too deeply");
    }
  }
  // After the depth error the parser still compiles: the group collapses, which leaves not plus
  // one condition.
  parser.SetExpression("not (a = 1)");
  EXPECT_EQ(parser.OperationCount(), 2);
}

TEST(FilterParser, MatchKeywordRules)
{
  TFakeHost host;
  TSearchParser parser(host);
  size_t pos = 0;
  // Leading blanks are skipped and case is ignored; pos ends just after the keyword, 4 for "  OR".
  EXPECT_TRUE(parser.MatchKeyword("  OR x", pos, "or"));
  EXPECT_EQ(pos, 4u) << "trailing blanks are not consumed";
  pos = 1;
  EXPECT_FALSE(parser.MatchKeyword("xand", pos, "or"));
  EXPECT_EQ(pos, 1u) << "a failed match leaves the position";
  pos = 0;
  // A blank inside the keyword matches any run of blanks, so all 14 characters of "is  not   null"
  // are consumed.
  EXPECT_TRUE(parser.MatchKeyword("is  not   null", pos, "is not null"));
  EXPECT_EQ(pos, 14u);
  pos = 0;
  EXPECT_FALSE(parser.MatchKeyword("is no", pos, "is not null")) << "text used up before the keyword";
  pos = 0;
  // There is no word-boundary check: "or" matches the start of "order" and leaves pos at 2.
  EXPECT_TRUE(parser.MatchKeyword("order", pos, "or"));
  EXPECT_EQ(pos, 2u);
}

class EvaluateTest : public testing::Test {
protected:
  void SetUp() override
  {
    // a runs 0..9; b is NULL on odd records; c = a mod 3; Name varies.
    const char* names[] = {"Jo", "John", "Joanna", "O'Brien", "Ann", "Jo", "Bob", "jo", "Anna", "Joe"};
    for (int i = 0; i < 10; ++i) {
      // Record i: a = i, c = i % 3, Name = names[i]; only even records get b = i * 10.
      TFakeRecord r{{"a", std::to_string(i)}, {"c", std::to_string(i % 3)}, {"Name", names[i]}};
      if (i % 2 == 0)
        r["b"] = std::to_string(i * 10);
      Host.Records.push_back(r);
    }
  }
  // Records selected by Parse, checked against MatchRecord on each record.
  std::set<int> Selected(const std::string& text)
  {
    Parser.SetExpression(text);
    Parser.Parse();
    std::set<int> out;
    for (int i = 0; i < 10; ++i) {
      const bool all = Parser.Result().GetValue(i) != 0;
      const bool one = Parser.MatchRecord(reinterpret_cast<const uint8_t*>(&Host.Records[static_cast<size_t>(i)]));
      EXPECT_EQ(all, one) << text << " record " << i;
      if (all)
        out.insert(i);
    }
    return out;
  }
  TFakeHost Host;
  TSearchParser Parser{Host};
};

TEST_F(EvaluateTest, BothWalksAgreeOnAndOrNotAndGroups)
{
  EXPECT_EQ(Selected("a < 3"), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(Selected("a < 3 or a > 7"), (std::set<int>{0, 1, 2, 8, 9}));
  EXPECT_EQ(Selected("a > 2 and c = 0"), (std::set<int>{3, 6, 9}));
  EXPECT_EQ(Selected("(a = 1 or a = 2) and c = 2"), (std::set<int>{2}));
  // The text reads as a = 1 or (a = 2 and c = 2): record 1 passes on a alone, and record 2 passes
  // with c = 2.
  EXPECT_EQ(Selected("a = 1 or a = 2 and c = 2"), (std::set<int>{1, 2})) << "and binds tighter";
  // This is a >= 5 and c != 0: records 5, 7 and 8 pass, while 6 and 9 have c = 0.
  EXPECT_EQ(Selected("not (a < 5 or c = 0)"), (std::set<int>{5, 7, 8}));
  EXPECT_EQ(Selected("not not a = 4"), (std::set<int>{4}));
  EXPECT_EQ(Selected("b is null"), (std::set<int>{1, 3, 5, 7, 9}));
  // Only even records have b; of these, 0 and 2 hold 0 and 20, so 4, 6 and 8 remain.
  EXPECT_EQ(Selected("b is not null and b >= 40"), (std::set<int>{4, 6, 8}));
  EXPECT_EQ(Selected("Name = 'O''Brien'"), (std::set<int>{3}));
  // Partial compare picks Jo, John, Joanna, Jo and Joe; "jo" fails because the compare keeps case.
  EXPECT_EQ(Selected("Name = 'Jo'"), (std::set<int>{0, 1, 2, 5, 9})) << "partial compare";
  EXPECT_EQ(Selected("(Name = 'Jo')"), (std::set<int>{0, 5})) << "a collapsed group compares whole values";
}

TEST_F(EvaluateTest, NotSelectsExactlyTheComplement)
{
  // plain is {1, 2, 4, 7}: b = 20 on record 2, and c = 1 on 1, 4 and 7. Each record must be in
  // exactly one of the two sets.
  const std::set<int> plain = Selected("b = 20 or c = 1");
  const std::set<int> negated = Selected("not (b = 20 or c = 1)");
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(plain.count(i), negated.count(i)) << i;
}

TEST_F(EvaluateTest, OneRecordWalkEvaluatesBothSidesOfEveryOperator)
{
  // a holds, b and c do not: the result must still come out of the whole list, in step.
  Parser.SetExpression("(a=1 or b=2) and c=3");
  // Record 1: a = 1 holds, b is missing, and c is 1, so the result is (true or false) and false,
  // which is false.
  EXPECT_FALSE(Parser.MatchRecord(reinterpret_cast<const uint8_t*>(&Host.Records[1])));
  // Record 1 passes on a = 1. Record 4 fails every condition but the last, and not a = 1 makes it
  // pass.
  Parser.SetExpression("a = 1 or b = 2 and c = 3 or not a = 1");
  EXPECT_TRUE(Parser.MatchRecord(reinterpret_cast<const uint8_t*>(&Host.Records[1])));
  EXPECT_TRUE(Parser.MatchRecord(reinterpret_cast<const uint8_t*>(&Host.Records[4])));
}

TEST_F(EvaluateTest, DeepNestingGrowsTheLevelStack)
{
  // Record 7 passes through the innermost "a=7 and c=1"; records 8 and 9 match nothing.
  const std::string text = "a=0 or (a=1 or (a=2 or (a=3 or (a=4 or (a=5 or (a=6 or (a=7 and c=1)))))))";
  EXPECT_EQ(Selected(text), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Eight nested groups must have pushed the level stack past five levels.
  EXPECT_GT(Parser.LevelCount(), 5);
}

TEST_F(EvaluateTest, BlankExpressionCannotBeEvaluated)
{
  // Blank text compiles nothing; Parse then throws and MatchRecord gives false.
  Parser.SetExpression("  ");
  try {
    Parser.Parse();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TSearchParser.Parse - Expression is blank.");
  }
  EXPECT_FALSE(Parser.MatchRecord(reinterpret_cast<const uint8_t*>(&Host.Records[0])));
}

TEST_F(EvaluateTest, WalkAfterAFailedWalkStartsAtLevelZero)
{
  // The mark throws while a group is open. The next walk must start again at level zero and not
  // carry on from the level where the failure left it.
  Parser.SetExpression("a = 1 or (a = 2 or a = 3)");
  Host.FailMarks = true;
  EXPECT_THROW(Parser.Parse(), Exception);
  Host.FailMarks = false;
  EXPECT_EQ(Selected("a = 1 or (a = 2 or a = 3)"), (std::set<int>{1, 2, 3}));
}

TEST_F(EvaluateTest, LevelsFollowTheRecordCount)
{
  EXPECT_EQ(Selected("a >= 8"), (std::set<int>{8, 9}));
  // The level bits are sized from SearchRecordCount on each Parse, so they shrink along with the
  // records.
  Host.Records.resize(3);
  Parser.Parse();
  EXPECT_EQ(Parser.Result().Size(), 3);
}

TEST(FilterParser, ValueBuffersAreFreedOnceOnRecompileAndDestruction)
{
  TFakeHost host;
  {
    TSearchParser parser(host);
    // One buffer is made for the collapsed "((a = 1))", two for b and c, and one for Name: four. A
    // recompile frees the old ones, and so do a failed compile and the destructor.
    parser.SetExpression("((a = 1)) or (b = 2 and c = 3) or Name = 'x'");
    EXPECT_EQ(host.Live.size(), 4u);
    parser.SetExpression("a = 1");
    EXPECT_EQ(host.Live.size(), 1u);
    EXPECT_THROW(parser.SetExpression("a = 1 and b ="), Exception);
  }
  EXPECT_TRUE(host.Live.empty());
}

}  // namespace

namespace {

// Texts made of the grammar's pieces in random order (a fixed seed, so a run repeats): each
// either compiles, and then both walks agree, or raises the parser's or the host's error.
TEST(FilterParser, RandomTextsCompileOrRaiseAndNeverRunAway)
{
  // Some pieces, such as like, '%' and odd values, compile but make the fake host throw; the loop
  // skips these texts.
  static const char* pieces[] = {"a", "b", " ", "=", "<", ">", "<>", "(", ")", "[", "]", "'", "\"", "or", "and",
                                 "not", "is", "null", "like", "1", "-2.5", "true", "f", "*", "%", "Name", "x"};
  uint32_t state = 12345;
  auto next = [&](uint32_t n) {
    // A fixed linear step. The 64-bit product shifted right by 32 maps the state into [0, n).
    state = state * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(state) * n) >> 32);
  };
  TFakeHost host;
  for (int i = 0; i < 10; ++i)
    host.Records.push_back({{"a", std::to_string(i)}, {"b", std::to_string(i % 3)}, {"Name", "Jo"}});
  TSearchParser parser(host);
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // One to twelve pieces per text.
    const uint32_t n = 1 + next(12);
    for (uint32_t k = 0; k < n; ++k)
      text += pieces[next(sizeof(pieces) / sizeof(pieces[0]))];
    try {
      parser.SetExpression(text);
    } catch (const Exception&) {
      // A failed compile must leave nothing compiled.
      EXPECT_EQ(parser.OperationCount(), 0) << text;
      continue;
    }
    // A text of blanks compiles to an empty list, which Parse would reject.
    if (parser.OperationCount() == 0)
      continue;
    ++compiled;
    try {
      parser.Parse();
    } catch (const Exception&) {
      continue;  // a condition the fake host cannot test (like, an odd value)
    }
    for (size_t r = 0; r < host.Records.size(); ++r) {
      bool one;
      try {
        one = parser.MatchRecord(reinterpret_cast<const uint8_t*>(&host.Records[r]));
      } catch (const Exception&) {
        // The first record that throws ends the checks for this text.
        break;
      }
      EXPECT_EQ(parser.Result().GetValue(static_cast<int32_t>(r)) != 0, one) << text << " record " << r;
    }
  }
  EXPECT_GT(compiled, 0);
  // Every buffer still handed out has a text, and no text outlives its buffer.
  EXPECT_EQ(host.Live.size(), host.Values.size());
}

// Conditions built by the owner: joined by "and", their value buffers taken over, and a
// condition marked as matching nothing excluding every record in both walks.
TEST(SearchParser, InstalledConditionsAllHoldAndANoMatchConditionExcludesEveryRecord)
{
  TFakeHost host;
  for (int i = 0; i < 6; ++i)
    host.Records.push_back({{"a", std::to_string(i % 2)}, {"b", std::to_string(i % 3)}});
  TSearchParser parser(host);
  auto condition = [&](const char* field, const char* value) {
    TSearchOperation c;
    c.FieldName = field;
    c.FieldNo = host.SearchFieldNo(field);
    // The null buffer makes the host allocate a new one, which the parser later takes over.
    host.PrepareSearchValue(c.FieldNo, c.Operator, c.ValueBuffer, value);
    return c;
  };
  auto matches = [&] {
    parser.Parse();
    std::vector<int> all, one;
    for (size_t r = 0; r < host.Records.size(); ++r) {
      if (parser.Result().GetValue(static_cast<int32_t>(r)))
        all.push_back(static_cast<int>(r));
      if (parser.MatchRecord(reinterpret_cast<const uint8_t*>(&host.Records[r])))
        one.push_back(static_cast<int>(r));
    }
    EXPECT_EQ(all, one) << "both walks agree";
    return all;
  };
  // a = i % 2 and b = i % 3, so a = 0 and b = 1 holds only where i is even and i % 3 == 1, which
  // is record 4.
  TSearchOperations conditions{condition("a", "0"), condition("b", "1")};
  parser.SetConditions("shown text", conditions);
  // SetConditions takes the buffers and clears the caller's pointers, so each buffer is freed
  // once, by the parser.
  EXPECT_EQ(conditions[0].ValueBuffer, nullptr) << "the parser owns the values now";
  EXPECT_EQ(parser.ExpressionText(), "shown text");
  EXPECT_EQ(Render(parser, host), "a = 0; and; b = 1");
  EXPECT_EQ(matches(), std::vector<int>{4});
  conditions = {condition("a", "0"), condition("b", "1")};
  conditions[1].Kind = skNoMatch;
  parser.SetConditions("none", conditions);
  EXPECT_TRUE(matches().empty());
  // Compiling empty text frees the installed buffers.
  parser.SetExpression("");
  EXPECT_TRUE(host.Live.empty()) << "every value given back";
}

}  // namespace
