/*
 * Tests of the interface wrappers over parsed XML nodes. WrapNode returns a reference-counted
 * interface over a TxmlNode, through which a test reaches children, attributes, typed values and
 * tree edits. Each call that returns a node makes a new wrapper, while the node itself stays owned
 * by its tree. The tests therefore compare nodes through NodeFromInterface, expect an Exception
 * once a wrapped node has been freed, and count the live wrapper objects.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "TreeDump.h"
#include "xml/XMLImpl.h"

namespace {

TEST(XMLNodeWrap, ChildrenAndIdentity)
{
  auto root = ParseText("<a/><b/>");
  IxXMLNodePtr node = WrapNode(root.get());
  // An index past the end gives null, while a negative index raises EListError.
  EXPECT_EQ(node->GetChild(2), nullptr);
  EXPECT_THROW(node->GetChild(-1), EListError);
  IxXMLNodePtr c1 = node->GetChild(0);
  IxXMLNodePtr c2 = node->GetChild(0);
  EXPECT_NE(c1, c2);  // two wrappers over one node
  EXPECT_EQ(NodeFromInterface(c1), NodeFromInterface(c2));
  // The attribute list is cached in the wrapper, so two calls on one wrapper return the same
  // object.
  EXPECT_EQ(node->GetAttributes(), node->GetAttributes());  // one attribute list per wrapper
  EXPECT_EQ(node->GetParent(), nullptr);
  // The parser's top node is named Root and has no parent.
  EXPECT_EQ(c1->GetParent()->GetName(), "Root");
}

TEST(XMLNodeWrap, TypedValues)
{
  auto root = ParseText("<a t=\"TRUE\" y=\"yes\" one=\"1\" n=\"12\" x=\"z\"/>");
  IxXMLNodePtr a = WrapNode(root->Child(0));
  EXPECT_TRUE(a->ReadBool("t"));
  EXPECT_FALSE(a->ReadBool("y"));
  EXPECT_TRUE(a->ReadBool("one"));
  EXPECT_EQ(a->ReadInteger("n"), 12);
  // A value that is not a number reads as 0.
  EXPECT_EQ(a->ReadInteger("x"), 0);
  a->WriteBool("w", true);
  EXPECT_EQ(a->ReadString("w"), "True");
  a->WriteInteger("i", -3);
  EXPECT_EQ(a->ReadString("i"), "-3");
}

TEST(XMLNodeWrap, AttributeList)
{
  auto root = ParseText("<a p=\"1\" q=\"2\"/>");
  IxXMLAttributesPtr attrs = WrapNode(root->Child(0))->GetAttributes();
  EXPECT_EQ(attrs->GetCount(), 2);
  EXPECT_EQ(attrs->GetLine(1), "q=2");
  EXPECT_EQ(attrs->GetName(0), "p");
  EXPECT_EQ(attrs->GetValue("Q"), "2");
  // Setting an empty value removes the attribute, so the count drops from 2 to 1.
  attrs->SetValue("p", "");
  EXPECT_EQ(attrs->GetCount(), 1);
  attrs->SetValue("r", "3");
  // Lines are joined with CR LF, and one also ends the last line.
  EXPECT_EQ(attrs->GetText(), "q=2\r\nr=3\r\n");
  EXPECT_THROW(attrs->GetLine(5), EListError);
  attrs->SetText("x=1\ny=2");
  EXPECT_EQ(attrs->GetCount(), 2);
}

TEST(XMLNodeWrap, FindOrAddChildAddsEachTime)
{
  TxmlNode root;
  IxXMLNodePtr node = WrapNode(&root);
  // FindOrAddChild looks for a child with that attribute value. It does not write the attribute on
  // the child it adds, so a second call adds another child.
  IxXMLNodePtr first = node->FindOrAddChild("m", "id", "1");
  EXPECT_EQ(first->GetName(), "m");
  EXPECT_EQ(first->GetAttributes()->GetCount(), 0);  // the attribute is not written
  node->FindOrAddChild("m", "id", "1");
  EXPECT_EQ(root.ChildCount(), 2);
  first->WriteString("id", "1");
  // Once the attribute is written, the first child matches and nothing is added.
  EXPECT_EQ(NodeFromInterface(node->FindOrAddChild("m", "id", "1")), root.Child(0));
}

TEST(XMLNodeWrap, ExchangeNeedsSiblings)
{
  auto root = ParseText("<a/><b/><c><d/></c>");
  IxXMLNodePtr node = WrapNode(root.get());
  node->GetChild(0)->Exchange(node->GetChild(1));
  EXPECT_EQ(DumpTree(*root, false), "Root(b,a,c(d))");
  // Exchange works only between siblings; a nested node raises EListError.
  EXPECT_THROW(node->GetChild(0)->Exchange(node->FindPath("c\\d")), EListError);
  EXPECT_THROW(node->GetChild(0)->Exchange(nullptr), EListError);
  EXPECT_THROW(node->Exchange(node->GetChild(0)), EListError);  // a root has no siblings
}

TEST(XMLNodeWrap, FreedNodesRaiseInsteadOfDangling)
{
  auto root = ParseText("<a><b/></a>");
  IxXMLNodePtr a = WrapNode(root->Child(0));
  IxXMLNodePtr b = a->GetChild(0);
  IxXMLAttributesPtr attrs = b->GetAttributes();
  // Clear frees b, so the wrapper and the attribute list still held over it raise an Exception
  // instead of reading freed memory. The same holds after Delete, and after the tree's owner is
  // reset.
  a->Clear();
  EXPECT_THROW(b->GetName(), Exception);
  EXPECT_THROW(attrs->GetCount(), Exception);
  a->Delete();
  EXPECT_THROW(a->GetChildCount(), Exception);
  IxXMLNodePtr r = WrapNode(root.get());
  root.reset();
  EXPECT_THROW(r->GetPath(), Exception);
}

TEST(XMLNodeWrap, NativeNodeAndTreeEdits)
{
  auto root = ParseText("<a/><b/>");
  IxXMLNodePtr w = WrapNode(root->Child(0));
  IxXMLAttributesPtr oldAttrs = w->GetAttributes();
  auto* native = dynamic_cast<IxXMLNativeNode*>(w.get());
  ASSERT_NE(native, nullptr);
  // SetNativeNode points the wrapper at another node, but the attribute list fetched earlier still
  // edits the old node.
  native->SetNativeNode(WrapNode(root->Child(1)));
  EXPECT_EQ(w->GetName(), "b");
  oldAttrs->SetValue("k", "v");  // the cached list keeps its old node
  EXPECT_EQ(root->Child(0)->GetAttribute("k"), "v");
  w->AddNamedChild("x")->SetText("t");
  w->InsertChild(0)->SetName("first");
  EXPECT_EQ(DumpTree(*root, false), "Root(a[k=v],b(first,x\"t\"))");
  w->DeleteChildNamed("X");
  w->DeleteChild(0);
  EXPECT_EQ(w->GetChildCount(), 0);
  // SetParent moves the node, with its children, under the new parent; a null parent raises an
  // Exception.
  w->SetParent(WrapNode(root->Child(0)));
  EXPECT_EQ(DumpTree(*root, false), "Root(a[k=v](b))");
  EXPECT_THROW(w->SetParent(nullptr), Exception);
}

TEST(XMLNodeWrap, SaveToFileWritesTheNodeAsRoot)
{
  auto root = ParseText("<a><b v=\"1\"/></a>");
  std::string name = std::string(TEST_BINARY_DIR) + "/wrap-save.xml";
  WrapNode(root->Child(0))->SaveToFile(name);
  auto back = LoadXmlFile(name);
  // The loaded tree holds one child ahead of b. It is removed so only the saved node is compared.
  back->DeleteChild(0);
  EXPECT_EQ(DumpTree(*back, false), "Root(b[v=1])");
  std::remove(name.c_str());
}

TEST(TxInterfacedObject, WrappersAreFreedWithTheirLastReference)
{
  int before = TxInterfacedObject::LiveCount();
  {
    TxmlNode root;
    IxXMLNodePtr w = WrapNode(&root);
    w->GetAttributes();
    // One wrapper for the node and one for its attribute list.
    EXPECT_EQ(TxInterfacedObject::LiveCount(), before + 2);
  }
  EXPECT_EQ(TxInterfacedObject::LiveCount(), before);
}

}  // namespace
