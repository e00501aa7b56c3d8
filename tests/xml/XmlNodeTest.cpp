/*
 * Tests for the XML node tree: child lookup and index rules, deletion and handles, reparenting,
 * path lookup, attribute searches, merging, copying, sorting, and choice, set and date attributes.
 * Each test builds a tree with ParseText and checks its shape by comparing the DumpTree string, so
 * every expectation is on structure rather than on pointers alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "TreeDump.h"
#include "xml/XmlNode.h"
#include "xml/XmlWriter.h"

namespace {

TEST(XmlNode, ChildrenLookupAndIndexRules)
{
  // The root has four children, in order: a, Item(n=1), b, item(n=2). FindChild with an empty name
  // returns the node itself, and name matching ignores case, so "ITEM" finds index 1.
  auto root = ParseText("<a/><Item n=\"1\"/><b/><item n=\"2\"/>");
  EXPECT_EQ(root->FindChild(""), root.get());
  EXPECT_EQ(root->FindChild("ITEM")->GetAttribute("n"), "1");
  // The search starts after the given index. From 1 it skips Item and stops at item at index 3,
  // writing 3 back; from 3 it finds nothing and leaves the index alone.
  int index = 1;
  TxmlNode* second = root->FindNextChild("item", index);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(root->FindNextChild("item", index), nullptr);
  EXPECT_EQ(index, 3);  // unchanged when none
  // Index 4 is one past the end and gives null, while a negative index throws.
  EXPECT_EQ(root->Child(4), nullptr);
  EXPECT_THROW(root->Child(-1), EListError);
  EXPECT_TRUE(root->AddChild()->Closed);
  EXPECT_FALSE(root->AddNamedChild("n")->Closed);
  EXPECT_THROW(root->InsertChild(99), EListError);
}

TEST(XmlNode, DeleteRemoveAndHandles)
{
  auto root = ParseText("<a><x/></a><b/><c/>");
  // The handles are taken before deletion so the test can see the nodes freed; Alive turns false
  // for the node and for its whole subtree.
  TxmlNodeHandle a = root->Child(0)->Handle();
  TxmlNodeHandle x = root->Child(0)->Child(0)->Handle();
  root->DeleteChildNamed("A");
  EXPECT_FALSE(a.Alive());
  EXPECT_FALSE(x.Alive());  // the subtree went with it
  // After a is deleted the children are b and c, so Child(1) is c and only b remains.
  root->RemoveChild(root->Child(1));
  EXPECT_EQ(DumpTree(*root, false), "Root(b)");
  TxmlNode* b = root->Child(0);
  b->Delete();
  EXPECT_EQ(root->ChildCount(), 0);
  // The root has no parent, so Delete refuses it.
  EXPECT_THROW(root->Delete(), Exception);  // a root is freed by its owner
  // A child freed directly leaves its parent's list.
  TxmlNode* d = root->AddNamedChild("d");
  delete d;
  EXPECT_EQ(root->ChildCount(), 0);
}

TEST(XmlNode, SetParentMovesAndRefusesCycles)
{
  auto root = ParseText("<a><x/></a><b/>");
  TxmlNode* a = root->Child(0);
  TxmlNode* b = root->Child(1);
  a->Child(0)->SetParent(b);
  EXPECT_EQ(DumpTree(*root, false), "Root(a,b(x))");
  // Making b the child of its own child x would form a cycle. A null parent and giving the root a
  // parent are refused as well.
  EXPECT_THROW(b->SetParent(b->Child(0)), Exception);
  EXPECT_THROW(a->SetParent(nullptr), Exception);
  EXPECT_THROW(root->SetParent(a), Exception);
  std::unique_ptr<TxmlNode> detached = a->Detach();
  EXPECT_EQ(detached->Parent(), nullptr);
  // Adopt appends at the end, so a follows x under b.
  b->Adopt(std::move(detached));
  EXPECT_EQ(DumpTree(*root, false), "Root(b(x,a))");
}

TEST(XmlNode, PathsFindAndCreate)
{
  auto root = ParseText("<Options><TMainOptions/></Options>");
  // Segments are split on backslashes and matched without regard to case. Empty segments from
  // doubled or trailing separators are skipped.
  EXPECT_EQ(root->FindPath("options\\tmainoptions", false), root->Child(0)->Child(0));
  EXPECT_EQ(root->FindPath("\\\\Options\\\\", false), root->Child(0));
  EXPECT_EQ(root->FindPath("", true), nullptr);
  EXPECT_EQ(root->FindPath("Options\\Nope", false), nullptr);
  // With create on, the missing New and Deep segments are added, and GetPath starts from the
  // root's own name.
  TxmlNode* made = root->FindPath("Options\\New\\Deep", true);
  EXPECT_EQ(made->GetPath(), "Root\\Options\\New\\Deep");
}

TEST(XmlNode, AttributeSearchesIgnoreAmpersandsAndCase)
{
  auto root = ParseText(
      "<m Caption=\"&amp;File\" id=\"1\"/><m Caption=\"Edit\" id=\"2\"/><n><m Caption=\"Deep\" k=\"v\"/></n>");
  // "&File" matches "FILE" because ampersands are stripped and case is ignored. An empty element
  // name matches any child.
  EXPECT_EQ(root->FindChildByAttribute("m", "Caption", "FILE")->GetAttribute("id"), "1");
  EXPECT_EQ(root->FindChildByAttribute("", "id", "2")->GetAttribute("Caption"), "Edit");
  // Pairs are separated by CRLF, and every pair must match.
  EXPECT_EQ(root->FindChildByAttributes("m", "id=2\r\nCaption=edit")->GetAttribute("id"), "2");
  EXPECT_EQ(root->FindChildByAttributes("m", "id=3"), nullptr);
  EXPECT_EQ(root->FindChildByValue("m", "id", "1")->GetAttribute("Caption"), "&File");
  EXPECT_EQ(root->FindDescendantByValue("m", "k", "V")->GetAttribute("Caption"), "Deep");
}

TEST(XmlNode, MergeMovesUnmatchedAndMergesMatched)
{
  auto target = ParseText("<a name=\"1\"><x/></a><b/>");
  auto source = ParseText("<a name=\"1\"><y/></a><a name=\"2\"/><c/>");
  // Source a[name=1] matches target a[name=1], so its child y moves into it. The unmatched
  // a[name=2] and c move to the end of the target, and the emptied matched node stays in the
  // source.
  target->Merge(*source, "name");
  EXPECT_EQ(DumpTree(*target, false), "Root(a[name=1](x,y),b,a[name=2],c)");
  EXPECT_EQ(DumpTree(*source, false), "Root(a[name=1])");  // only the matched child stays
}

TEST(XmlNode, MergeFileFreesWhatItLoads)
{
  std::string name = std::string(TEST_BINARY_DIR) + "/merge.xml";
  {
    TxmlNode tree;
    tree.AddNamedChild("m")->SetAttribute("k", "1");
    SaveXmlToFile(tree, name, "");
  }
  auto target = ParseText("<base/>");
  target->MergeFile(name, "k");  // the sanitizer build reports a leak if the loaded tree is kept
  // The comment node the writer adds has no k attribute, so it is moved in as an unmatched child.
  EXPECT_EQ(DumpTree(*target, false), "Root(base,#\" created by Tolvane XML package \",m[k=1])");
  std::remove(name.c_str());
}

TEST(XmlNode, CopyNodeDeepAndShallowAndIntoItself)
{
  auto source = ParseText("<item Name=\"x\" v=\"1\">t<sub/></item>");
  TxmlNode target;
  target.Name = "Root";
  TxmlNode* copy = target.CopyNode(*source->Child(0), true);
  EXPECT_EQ(DumpTree(target, false), "Root(item[Name=x;v=1]\"t\"(sub))");
  copy->SetAttribute("v", "");
  // The existing item is found by its Name and refreshed in place, which restores v=1 without
  // adding a duplicate.
  target.CopyNode(*source->Child(0), true);  // finds the child by its "Name" and refreshes it
  EXPECT_EQ(DumpTree(target, false), "Root(item[Name=x;v=1]\"t\"(sub))");
  TxmlNode shallow;
  EXPECT_EQ(shallow.CopyNode(*source, false), &shallow);
  EXPECT_EQ(shallow.ChildCount(), 1);
  // Copying a node into its own subtree copies what it was, not what it becomes.
  TxmlNode* item = source->Child(0);
  item->CopyNode(*item, true);
  EXPECT_EQ(DumpTree(*source, false), "Root(item[Name=x;v=1]\"t\"(sub,item[Name=x;v=1]\"t\"(sub)))");
}

TEST(XmlNode, SortChildren)
{
  auto root = ParseText("<c n=\"10\"/><B n=\"9\"/><a n=\"x\"/><d/>");
  // An empty key sorts by name ignoring case. With "n", the values compare as numbers, so 9 comes
  // before 10.
  root->SortChildren("", false);
  EXPECT_EQ(DumpTree(*root, false), "Root(a[n=x],B[n=9],c[n=10],d)");
  root->SortChildren("n", false);  // non-numbers count as 0
  EXPECT_EQ(DumpTree(*root, false), "Root(d,a[n=x],B[n=9],c[n=10])");
  root->SortChildren("n", true);
  EXPECT_EQ(DumpTree(*root, false), "Root(c[n=10],B[n=9],a[n=x],d)");
}

TEST(XmlNode, ChoicesAndSets)
{
  TxmlNode n;
  n.SetAttribute("c", "Green");
  // Items may be split by commas or semicolons. "Green" matches index 1 ignoring case, and a
  // missing attribute returns the default.
  EXPECT_EQ(n.ReadChoice("c", "red,green;blue", 9), 1);
  EXPECT_EQ(n.ReadChoice("missing", "red,green", 9), 9);
  n.WriteChoice("c", "red,green;blue", 2);
  EXPECT_EQ(n.GetAttribute("c"), "blue");
  // 0b101 sets bits 0 and 2, which gives "[a,c]".
  n.WriteSet("s", "a,b,c", 0b101);
  EXPECT_EQ(n.GetAttribute("s"), "[a,c]");
  EXPECT_EQ(n.ReadSet("s", "a,b,c", 0), 0b101u);
  // Braces, spaces and semicolons are accepted and zz is ignored: B is bit 1 and c is bit 2,
  // giving 0b110.
  n.SetAttribute("s", "{B c; zz}");
  EXPECT_EQ(n.ReadSet("s", "a,b,c", 0), 0b110u);
  EXPECT_EQ(n.ReadSet("none", "a,b,c", 7), 7u);
}

TEST(XmlNode, DateTimes)
{
  TxmlNode n;
  TDateTime stamp = EncodeDate(2003, 4, 5) + EncodeTime(6, 7, 8, 0);
  n.WriteDateTime("both", stamp);
  // The format is MMDDYYYY hh:mm:ss. A value with no time part omits the time, and one with no
  // date part omits the date.
  EXPECT_EQ(n.GetAttribute("both"), "04052003 06:07:08");
  n.WriteDateTime("day", EncodeDate(2003, 4, 5));
  EXPECT_EQ(n.GetAttribute("day"), "04052003");
  n.WriteDateTime("time", EncodeTime(23, 59, 1, 0));
  EXPECT_EQ(n.GetAttribute("time"), "23:59:01");
  EXPECT_DOUBLE_EQ(n.ReadDateTime("day"), EncodeDate(2003, 4, 5));
  EXPECT_NEAR(n.ReadDateTime("both"), stamp, 1e-9);
  EXPECT_NEAR(n.ReadDateTime("time"), EncodeTime(23, 59, 1, 0), 1e-9);
  n.SetAttribute("bad", "13xx99");
  EXPECT_DOUBLE_EQ(n.ReadDateTime("bad"), Date());  // an invalid date reads as today
  n.SetAttribute("badtime", "25:00:00");
  EXPECT_DOUBLE_EQ(n.ReadDateTime("badtime"), 0);
}

// Earlier texts hold two-digit years: they take the century that puts them within 50 years
// before and 49 after the current year.
TEST(XmlNode, TwoDigitYearsOfEarlierTexts)
{
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  TxmlNode n;
  n.SetAttribute("d", "031524 12:34:56");
  EXPECT_NEAR(n.ReadDateTime("d"), EncodeDate(2024, 3, 15) + EncodeTime(12, 34, 56, 0), 1e-9);
  // For example, if the current year ends in 25, then "75" reads as 50 years back and "74" as 49
  // years ahead.
  for (int back : {0, 1, 50}) {
    const int y = year - back;
    n.SetAttribute("d", Format("0101%02d", y % 100));
    EXPECT_DOUBLE_EQ(n.ReadDateTime("d"), EncodeDate(y, 1, 1)) << y;
  }
  const int ahead = year + 49;
  n.SetAttribute("d", Format("0101%02d", ahead % 100));
  EXPECT_DOUBLE_EQ(n.ReadDateTime("d"), EncodeDate(ahead, 1, 1)) << ahead;
}

}  // namespace
