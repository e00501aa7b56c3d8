#include <gtest/gtest.h>

#include "TreeDump.h"
#include "xml/XmlParser.h"

namespace {

struct ReaderCase {
  const char* text;
  const char* tree;
};

// Text -> tree. The reader never fails; these pin down how it recovers.
const ReaderCase kReaderCases[] = {
    // attributes
    {R"(<a x="1" y=2 flag>)", "Root+(a[x=1;y=2;flag])"},
    {R"(<a x = "1">)", "Root+(a[x=1])"},
    {R"(<a x='1'>)", "Root+(a[x='1'])"},
    {R"(<a x="a&#10;b">)", "Root+(a[x=a\nb])"},  // a referenced line break stays in its value
    {R"(<a x="1"y="2">)", "Root+(a[x=1;y=2])"},
    {R"(<a x>)", "Root+(a[x])"},
    {R"(<a x=&amp;>)", "Root+(a[x=&amp;])"},  // an unquoted value is not unescaped
    {R"(<a x="&lt;&#65;">)", "Root+(a[x=<A])"},
    {R"(<a x="1
2">)", "Root+(a[x=1 2])"},                     // line breaks in quotes become spaces
    {R"(<a b="1"/>)", "Root+(a[b=1])"},
    {R"(<a b=1/>)", "Root+(a[b=1])"},
    {R"(<a p=x/y>)", "Root+(a[p=x/y])"},
    // a bare value runs to whitespace, ">" or "/>", and never takes in the name
    {R"(<a href=/x>)", "Root+(a[href=/x])"},
    {R"(<a href=/x/>)", "Root+(a[href=/x])"},
    {R"(<a href=/x/y z=1>)", "Root+(a[href=/x/y;z=1])"},
    {"<a x=1\ty=2\nz=3>", "Root+(a[x=1;y=2;z=3])"},
    {R"(<a x= /p>)", "Root+(a[x=/p])"},
    {R"(<a x=1"2">)", "Root+(a[x=1\"2\"])"},  // a quote inside a bare value is a byte of it
    {R"(<a x/="1" y/ z=2/>)", "Root+(a[x/=1;y/;z=2])"},  // the byte after "/" is read as any other
    // elements, text and closing
    {"<a>one<b/>two</a>", "Root+(a\"two\"+(b))"},
    {"<a/><b/>", "Root+(a,b)"},
    {"<a><b/></a>", "Root+(a+(b))"},
    {"<my-tag/>", "Root+(my-tag)"},
    {"<a>1 &amp; 2 &lt;3&gt;</a>", "Root+(a\"1 & 2 <3>\"+)"},
    {"<a>  spaced  </a>", "Root+(a\"spaced\"+)"},
    {"hello<a/>", "Root\"hello\"+(a)"},
    {"<a>x/>y", "Root\"y\"+(a\"x\")"},  // "/>" after text ends the element
    // unmatched and stray
    {"</x><b>", "Root+(b)"},
    {"<a><b></a><c/>", "Root+(a+(b),c)"},
    {"<A><b></a><c/>", "Root+(A+(b),c)"},  // end tags match without regard to case
    {"<a><b></x>t", "Root\"t\"+(a(b))"},   // an unknown end tag falls back to the root
    {"<a>x > y</a>", "Root+(a\"y\"+)"},     // a stray ">" is a text run of its own
    {"<a>x < y</a>", "Root+(a\"x\"( y<[/a]))"},
    // comments, declarations and the like
    {"<!-- a - b -->", "Root+(#\" a - b \"+)"},
    {"<!--a-b-->", "Root+(#\"a-b\"+)"},
    {"<!----->", "Root+(#\"-\"+)"},
    {"<a><!--c--></a>", "Root+(a+(#\"c\"+))"},
    {"<!DOCTYPE html><a/>", "Root+(a)"},
    {"<?xml version=\"1.0\"?><a/>", "Root+(a)"},
    // cut input
    {"", "Root+"},
    {"<a x=1", "Root+(a)"},
    {"<a", "Root+(a)"},
    {"<a><!-- open", "Root+(a(#\" open\"+))"},
    {"<", "Root+({})"},
    // an empty name ends the build; an empty comment is only a comment
    {"<a></><b/>", "Root+(a)"},
    {"<!----><a/>", "Root+(#+,a)"},
    {"<a><!----><b x=\"1\"/></a><c/>", "Root+(a+(#+,b[x=1]),c)"},
    {"<>x", "Root+(>x)"},  // ">" is taken as the first byte of a name
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, TextGivesTree)
{
  auto root = ParseText(GetParam().text);
  EXPECT_EQ(DumpTree(*root), GetParam().tree) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

struct CutQuoteCase {
  const char* text;
  const char* message;
};

// A quoted value that the end of input cuts off is an error naming the line where it starts.
const CutQuoteCase kCutQuoteCases[] = {
    {R"(<a x="1)", "XML line 1: the value of attribute \"x\" has no closing quote"},
    {"<a>\n<b y=\"z\nmore", "XML line 2: the value of attribute \"y\" has no closing quote"},
    {"<a>\r\n\r\n<b v=\"1\" w=\"", "XML line 3: the value of attribute \"w\" has no closing quote"},
    {"<?xml version=\"1.0", "XML line 1: the value of attribute \"version\" has no closing quote"},
};

TEST(XmlParser, CutQuotedValueIsAnErrorWithItsLine)
{
  for (const CutQuoteCase& c : kCutQuoteCases) {
    try {
      ParseText(c.text);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const EXmlParseError& e) {
      EXPECT_STREQ(e.what(), c.message) << "text: " << c.text;
    }
  }
}

TEST(XmlParser, LinesCountAfreshForEachParse)
{
  TxmlParser parser;
  TStringStream first("<a>\n\n\n");
  parser.Parse(first);
  TStringStream second("<a x=\"");
  try {
    parser.Parse(second);
    ADD_FAILURE() << "no error";
  } catch (const EXmlParseError& e) {
    EXPECT_STREQ(e.what(), "XML line 1: the value of attribute \"x\" has no closing quote");
  }
}

TEST(XmlParser, DeclarationSetsEncodingAndAddsNoNode)
{
  std::string encoding;
  auto root = ParseText(R"(<?xml version="1.0" encoding="windows-1251"?>)", &encoding);
  EXPECT_EQ(encoding, "windows-1251");
  EXPECT_EQ(root->ChildCount(), 0);
}

TEST(XmlParser, ParsingIntoAGivenRootReplacesOnlyItsChildren)
{
  TxmlNode root;
  root.Name = "Mine";
  root.Text = "kept";
  root.AddNamedChild("old");
  TStringStream stream("<new/>");
  TxmlParser parser(&root);
  parser.Parse(stream);
  EXPECT_EQ(parser.TakeRoot(), nullptr);  // the caller's root stays the caller's
  EXPECT_EQ(DumpTree(root), "Mine\"kept\"+(new)");
}

TEST(XmlParser, ReadsFromTheStreamPosition)
{
  TStringStream stream("junk<a/>");
  stream.SetPosition(4);
  TxmlParser parser;
  parser.Parse(stream);
  EXPECT_EQ(DumpTree(*parser.Root()), "Root+(a)");
}

TEST(XmlParser, LoadXmlFileOfAMissingFileGivesAnEmptyRoot)
{
  auto root = LoadXmlFile(std::string(TEST_BINARY_DIR) + "/no-such-file.xml");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name, "Root");
  EXPECT_EQ(root->ChildCount(), 0);
}

TEST(XmlParser, DeepNestingParsesAndFreesWithoutRecursion)
{
  std::string text;
  for (int i = 0; i < 200000; ++i)
    text += "<a>";
  auto root = ParseText(text);
  int depth = 0;
  for (TxmlNode* n = root.get(); n->ChildCount() > 0; n = n->Child(0))
    ++depth;
  EXPECT_EQ(depth, 200000);
  root.reset();  // must not overflow the stack
}

struct UnescapeCase {
  const char* in;
  std::string out;
};

const UnescapeCase kUnescapeCases[] = {
    {"&amp;lt;", "&lt;"},
    {"&#65;", "A"},
    {"&#x41;", "A"},
    {"&#X41;", "A"},
    {"&#233;", "\xC3\xA9"},             // a character reference gives its character in UTF-8
    {"&#x65E5;", "\xE6\x97\xA5"},
    {"&#x1F600;x", "\xF0\x9F\x98\x80x"},
    {"a&#10;b", "a\nb"},
    {"&#13;&#10;&#9;", "\r\n\t"},
    {"&#$41;", "&#$41;"},                // anything that is no reference stays as written
    {"&#-1;", "&#-1;"},
    {"&#65x;", "&#65x;"},
    {"&#;", "&#;"},
    {"&#0;", "&#0;"},                    // no character
    {"&#xD800;", "&#xD800;"},
    {"&#x110000;", "&#x110000;"},
    {"&#99999999999;", "&#99999999999;"},
    {"&#66", "&#66"},                    // no ";"
    {"&AMP;", "AMP;"},
    {"&q", "q"},
    {"&apos;", "'"},
    {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
    {"&nbsp;&quot;&gt;", " \">"},
    {"a&", "a"},
    {"a&b&&c", "ab&c"},
    {"plain", "plain"},
};

TEST(XmlText, UnescapeRules)
{
  for (const auto& c : kUnescapeCases)
    EXPECT_EQ(XmlUnescape(c.in), c.out) << "input: " << c.in;
}

TEST(XmlText, EscapeAndStripAmpersands)
{
  EXPECT_EQ(XmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
  EXPECT_EQ(XmlEscape("1\r\n2\t3"), "1&#13;&#10;2&#9;3");
  EXPECT_EQ(XmlUnescape(XmlEscape("<&\">\r\n\t")), "<&\">\r\n\t");
  EXPECT_EQ(StripAmpersands("&File"), "File");
  EXPECT_EQ(StripAmpersands("a&&b"), "a&b");
  EXPECT_EQ(StripAmpersands("end&"), "end");
}

TEST(XmlText, PosFrom)
{
  EXPECT_EQ(PosFrom("b", "abcb", 1), 2);
  EXPECT_EQ(PosFrom("b", "abcb", 3), 4);
  EXPECT_EQ(PosFrom("b", "abcb", 5), 0);
  EXPECT_EQ(PosFrom("", "abc", 1), 0);
  EXPECT_EQ(PosFrom("a", "abc", 0), 1);
  EXPECT_EQ(PosFrom("a", "abc", 99), 0);
}

}  // namespace
