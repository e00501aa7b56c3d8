#include <gtest/gtest.h>

#include <cstdio>

#include "TreeDump.h"
#include "platform/system/FileError.h"
#include "xml/XmlWriter.h"

namespace {

TEST(XmlWriter, EmptyRootGivesTheTwoHeaderLines)
{
  TxmlNode root;
  EXPECT_EQ(XmlToText(root, ""), "<?xml version=\"1.0\"?>\r\n<!-- created by Tolvane XML package -->\r\n");
  EXPECT_EQ(XmlToText(root, "windows-1252").substr(0, 45), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
}

TEST(XmlWriter, Golden)
{
  TxmlNode root;
  TxmlNode* options = root.AddNamedChild("Options");
  TxmlNode* main = options->AddNamedChild("TMainOptions");
  main->SetAttribute("Use", "True");
  main->SetAttribute("Loop", "False");
  TxmlNode* a = root.AddNamedChild("a");
  a->Text.assign(1, 'x');
  a->AddNamedChild("b");
  TxmlNode* t = root.AddNamedChild("t");
  t->Text = "1 < 2 & \"q\"";
  t->SetAttribute("v", "<&>");
  TxmlNode* comment = root.AddChild();
  comment->IsComment = true;
  comment->Text = " raw <&> ";
  root.AddChild()->IsComment = true;  // a comment without text writes nothing
  TxmlNode* odd = root.AddNamedChild("odd");
  odd->Attributes.Add("bare");        // no "=": its text is lost
  odd->Attributes.Add("k=1");
  odd->Attributes.Add("k=2");          // a repeated name carries the first value
  TxmlNode* p = root.AddNamedChild("p");
  p->SetAttribute("n", "1");
  p->AddNamedChild("c");

  EXPECT_EQ(XmlToText(root, ""),
            "<?xml version=\"1.0\"?>\r\n"
            "<!-- created by Tolvane XML package -->\r\n"
            "  <Options>\r\n"
            "    <TMainOptions Use=\"True\" Loop=\"False\" />\r\n"
            "  </Options>\r\n"
            "  <a>x\r\n"
            "    <b />\r\n"
            "  </a>\r\n"
            "  <t v=\"&lt;&amp;&gt;\">1 &lt; 2 &amp; &quot;q&quot;</t>\r\n"
            "  <!-- raw <&> -->\r\n"
            "  <odd =\"\" k=\"1\" k=\"1\" />\r\n"
            "  <p n=\"1\" >\r\n"
            "    <c />\r\n"
            "  </p>\r\n");
  EXPECT_EQ(root.LineIndex, 0);
  EXPECT_EQ(options->LineIndex, 2);
  EXPECT_EQ(main->LineIndex, 3);
  EXPECT_EQ(p->LineIndex, 11);
}

TEST(XmlWriter, ParseOfWriteGivesTheSameTree)
{
  const char* text =
      "<Options><TMainOptions Transition=\"iettCrossDissolve\" Use=\"True\"/>"
      "<FontOptions FontName=\"A &amp; B\" FontColor=\"65535\">caption &lt;1&gt;</FontOptions>"
      "<TSoundOptions><MusicList><Item>one.mp3</Item><Item>two &quot;x&quot;.mp3</Item></MusicList>"
      "</TSoundOptions><!-- note --><Empty/></Options>";
  auto first = ParseText(text);
  std::string written = XmlToText(*first, "");
  auto second = ParseText(written);
  // The "created by" comment comes back as a node; drop it before comparing.
  ASSERT_GT(second->ChildCount(), 0);
  EXPECT_TRUE(second->Child(0)->IsComment);
  second->DeleteChild(0);
  EXPECT_EQ(DumpTree(*second, false), DumpTree(*first, false));
  // Writing the read-back tree does not repeat the comment.
  auto third = ParseText(XmlToText(*ParseText(written), ""));
  EXPECT_EQ(XmlToText(*third, ""), written);
}

TEST(XmlWriter, IndentationStopsGrowingPastThirtyTwoLevels)
{
  TxmlNode root;
  TxmlNode* node = &root;
  for (int i = 0; i < 20000; ++i)
    node = node->AddNamedChild("a");
  node->Text.assign(1, 'x');
  const std::string text = XmlToText(root, "");
  // Levels 1..32 keep their two spaces a level; deeper lines all have 64.
  EXPECT_NE(text.find("\r\n" + std::string(62, ' ') + "<a>\r\n" + std::string(64, ' ') + "<a>\r\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(66, ' ')), std::string::npos);
  // Linear in the depth: start and end lines of at most 64 spaces and a tag each.
  EXPECT_LT(text.size(), size_t(20000) * 2 * 72);
}

TEST(XmlWriter, CommentHoldingItsEndIsCutWhenReadBack)
{
  TxmlNode root;
  TxmlNode* c = root.AddChild();
  c->IsComment = true;
  c->Text = "a-->b";
  auto back = ParseText(XmlToText(root, ""));
  ASSERT_EQ(back->ChildCount(), 2);  // the created-by comment and "a"; the rest is text
  EXPECT_EQ(back->Child(1)->Text, "a");
  EXPECT_EQ(back->Text, ">");  // runs "b--" then ">": the later run replaces the earlier
}

TEST(XmlWriter, SaveToFileAndStream)
{
  TxmlNode root;
  root.AddNamedChild("x")->SetAttribute("v", "1");
  std::string name = std::string(TEST_BINARY_DIR) + "/writer-test.xml";
  SaveXmlToFile(root, name, "");
  auto back = LoadXmlFile(name);
  back->DeleteChild(0);
  EXPECT_EQ(DumpTree(*back, false), "Root(x[v=1])");
  std::remove(name.c_str());

  TStringStream stream("head:");
  stream.Seek(0, TSeekOrigin::soEnd);
  SaveXmlToStream(root, stream, "");
  EXPECT_EQ(stream.DataString().substr(0, 10), "head:<?xml");
  EXPECT_THROW(SaveXmlToFile(root, std::string(TEST_BINARY_DIR) + "/no/such/dir/x.xml", ""), EFileError);
}

// Names the lenient reader takes in (or a program gives) that would end the tag, start another
// or turn it into a comment are written as references and read back as they were; an XML name is
// written as it is.
TEST(XmlWriter, EveryNameReadsBackAsItWas)
{
  const std::string names[] = {" =\"", "a b", "!x", "!--", "?", "a?b", "a/b", "/>", "a>b", "R&D", "x&#32;y",
                               std::string("n\0l", 3), "\t\r\n", "\xFF\xFE", "a=\"1\"", "-", "Options"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TxmlNode root;
    root.Name = "Root";
    TxmlNode* element = root.AddNamedChild(name);
    element->SetAttribute("v", "1");
    element->Text = "t";
    element->AddNamedChild(name)->Text = "inner/";
    root.AddNamedChild("after");
    auto back = ParseText(XmlToText(root, ""));
    back->DeleteChild(0);  // the "created by" comment
    EXPECT_EQ(DumpTree(*back, false), DumpTree(root, false));
  }
  TxmlNode root;
  root.AddNamedChild("my-key.name_1");
  EXPECT_NE(XmlToText(root, "").find("<my-key.name_1 />"), std::string::npos);
}

// The text that a lenient read of "< =\">" and a byte gives is written so that it reads again.
TEST(XmlWriter, TreeOfALenientReadWritesAndReadsAgain)
{
  auto first = ParseText("< =\">\xFF");
  std::string written = XmlToText(*first, "");
  std::unique_ptr<TxmlNode> second;
  ASSERT_NO_THROW(second = ParseText(written)) << written;
  second->DeleteChild(0);
  EXPECT_EQ(DumpTree(*second, false), DumpTree(*first, false));
}

// The reader trims an element's text: blanks and control bytes at its ends are written as
// references, so that the text reads back whole; so is a last "/" that "</" follows. A NUL at
// either end stays.
TEST(XmlWriter, ElementTextReadsBackWhole)
{
  using namespace std::string_literals;
  const std::string texts[] = {"  padded ", "\tx\r\n", "   ", "a/", "C:/Music/", "\x01x\x1F", "mid  dle",
                               "!\0"s, "\0!"s, "\0"s, " \0 "s, "\0\a\0"s, "1\0/"s};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TxmlNode root;
    root.Name = "Root";
    root.AddNamedChild("leaf")->Text = text;
    TxmlNode* parent = root.AddNamedChild("parent");
    parent->Text = text;
    parent->AddNamedChild("child");
    auto back = ParseText(XmlToText(root, ""));
    back->DeleteChild(0);
    EXPECT_EQ(DumpTree(*back, false), DumpTree(root, false));
  }
}

}  // namespace
