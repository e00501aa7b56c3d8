/*
 * Adapts the parser's TxmlNode tree to the interface objects the store hands out. Wrappers and
 * attribute lists hold a node handle, and Alive turns it back into the node on each access. Once
 * the node is freed, Alive raises an Exception instead of reaching the node. NodeFromInterface and
 * RequiredNode go the other way, from an interface argument back to its node through
 * IxXMLNativeNode. WrapNode makes a fresh wrapper on every call, and most wrapper methods simply
 * forward to the node.
 */
#include "xml/XMLImpl.h"

#include "xml/Helpers.h"
#include "xml/XmlWriter.h"

static TxmlNode& Alive(const TxmlNodeHandle& handle)
{
  TxmlNode* node = handle.Get();
  // A null result from Get means the handle's node is gone. Node() and Lines() both pass through
  // here, so calls made through them raise rather than touch a freed node.
  if (!node)
    throw Exception("The XML node has been freed");
  return *node;
}

TxmlNode* NodeFromInterface(const IxXMLNodePtr& source)
{
  // A null interface maps to a null node, which Exchange accepts; RequiredNode turns that case
  // into an error.
  if (!source)
    return nullptr;
  auto* native = dynamic_cast<IxXMLNativeNode*>(source.get());
  // An interface object that is not an IxXMLNativeNode cannot supply a node.
  if (!native)
    throw Exception("Interface not supported");
  return native->GetNativeNode();
}

// The node behind an argument that must be given.
static TxmlNode& RequiredNode(const IxXMLNodePtr& source)
{
  TxmlNode* node = NodeFromInterface(source);
  // A null argument, or a native object returning no node, gets the same message as a foreign
  // interface.
  if (!node)
    throw Exception("Interface not supported");
  return *node;
}

IxXMLNodePtr WrapNode(TxmlNode* node)
{
  if (!node)
    return nullptr;
  // A null node gives a null interface, which is how the find methods report "not found". Each
  // non-null call makes a new wrapper object.
  return std::make_shared<TXMLNodeWrap>(node);
}

// ---- TAttributeList ----

TStringList& TAttributeList::Lines()
{
  // The node is resolved on every call, so the list always shows the node's current attribute
  // lines (name=value) and raises once the node is freed.
  return Alive(FNode).Attributes;
}

void TAttributeList::SetText(const std::string& text)
{
  Lines().SetText(text);
}

std::string TAttributeList::GetText()
{
  return Lines().Text();
}

std::string TAttributeList::GetValue(const std::string& name)
{
  return Lines().Values(name);
}

void TAttributeList::SetValue(const std::string& name, const std::string& value)
{
  Lines().SetValue(name, value);
}

std::string TAttributeList::GetLine(int index)
{
  return Lines().Strings(index);
}

std::string TAttributeList::GetName(int index)
{
  return Lines().Names(index);
}

int TAttributeList::GetCount()
{
  return Lines().Count();
}

// ---- TXMLNodeWrap ----

TxmlNode& TXMLNodeWrap::Node()
{
  return Alive(FNode);
}

void TXMLNodeWrap::SetNativeNode(const IxXMLNodePtr& source)
{
  // Binding goes by handle. A null or foreign source raises before FNode is assigned, so the old
  // binding stays.
  FNode = RequiredNode(source).Handle();
}

std::string TXMLNodeWrap::GetPath() { return Node().GetPath(); }
IxXMLNodePtr TXMLNodeWrap::GetChild(int index) { return WrapNode(Node().Child(index)); }
IxXMLNodePtr TXMLNodeWrap::FindPath(const std::string& path) { return WrapNode(Node().FindPath(path, false)); }
std::string TXMLNodeWrap::GetName() { return Node().Name; }
void TXMLNodeWrap::SetName(const std::string& name) { Node().Name = name; }
// Attribute reads and writes go through the cached attribute list, which reaches the node again on
// each call.
std::string TXMLNodeWrap::ReadString(const std::string& name) { return GetAttributes()->GetValue(name); }

void TXMLNodeWrap::WriteString(const std::string& name, const std::string& value)
{
  GetAttributes()->SetValue(name, value);
}

bool TXMLNodeWrap::ReadBool(const std::string& name)
{
  // A high of 1 covers both entries, and matching ignores case, so "1", "true" and "TRUE" read
  // true while anything else reads false. The "True"/"False" written by WriteBool reads back
  // correctly.
  static const std::string trueTexts[] = {"1", "True"};
  return InList(ReadString(name), trueTexts, 1);
}

void TXMLNodeWrap::WriteBool(const std::string& name, bool value) { WriteString(name, value ? "True" : "False"); }
int32_t TXMLNodeWrap::ReadInteger(const std::string& name) { return StrToIntDef(ReadString(name), 0); }
void TXMLNodeWrap::WriteInteger(const std::string& name, int32_t value) { WriteString(name, IntToStr(value)); }
std::string TXMLNodeWrap::GetText() { return Node().Text; }
void TXMLNodeWrap::SetText(const std::string& text) { Node().Text = text; }

IxXMLAttributesPtr TXMLNodeWrap::GetAttributes()
{
  // The list is created on first use and returned on every later call.
  if (!FAttributeCache)
    FAttributeCache = std::make_shared<TAttributeList>(&Node());
  return FAttributeCache;
}

IxXMLNodePtr TXMLNodeWrap::GetParent() { return WrapNode(Node().Parent()); }
// A null or foreign new parent raises before the node is moved.
void TXMLNodeWrap::SetParent(const IxXMLNodePtr& node) { Node().SetParent(&RequiredNode(node)); }
TDateTime TXMLNodeWrap::ReadDateTime(const std::string& name) { return Node().ReadDateTime(name); }
void TXMLNodeWrap::WriteDateTime(const std::string& name, TDateTime value) { Node().WriteDateTime(name, value); }
int TXMLNodeWrap::GetChildCount() { return Node().ChildCount(); }
void TXMLNodeWrap::Clear() { Node().Clear(); }
IxXMLNodePtr TXMLNodeWrap::InsertChild(int index) { return WrapNode(Node().InsertChild(index)); }
void TXMLNodeWrap::DeleteChild(int index) { Node().DeleteChild(index); }
void TXMLNodeWrap::DeleteChildNamed(const std::string& name) { Node().DeleteChildNamed(name); }
void TXMLNodeWrap::Delete() { Node().Delete(); }

void TXMLNodeWrap::Exchange(const IxXMLNodePtr& other)
{
  TxmlNode& node = Node();
  TxmlNode* parent = node.Parent();
  // A root has no parent whose children could be swapped, so it raises a list error with index -1.
  if (!parent)
    throw EListError("List index out of bounds (-1)");
  TxmlNode* otherNode = NodeFromInterface(other);
  // A null other is passed to ExchangeChildren as index -1.
  parent->ExchangeChildren(parent->IndexOfChild(&node), otherNode ? parent->IndexOfChild(otherNode) : -1);
}

IxXMLNodePtr TXMLNodeWrap::FindChild(const std::string& name) { return WrapNode(Node().FindChild(name)); }

IxXMLNodePtr TXMLNodeWrap::FindNextChild(const std::string& name, int& index)
{
  return WrapNode(Node().FindNextChild(name, index));
}

IxXMLNodePtr TXMLNodeWrap::FindOrAddChild(const std::string& name, const std::string& attrName,
                                          const std::string& value)
{
  TxmlNode& node = Node();
  TxmlNode* child = node.FindChildByAttribute(name, attrName, value);
  // When no child has this name with attrName equal to value, a child with only the name is added.
  // The attribute is not set, so a second call with the same value adds another child.
  if (!child) {
    child = node.AddChild();
    child->Name = name;
  }
  return WrapNode(child);
}

IxXMLNodePtr TXMLNodeWrap::FindChildByAttribute(const std::string& name, const std::string& attrName,
                                                const std::string& value)
{
  return WrapNode(Node().FindChildByAttribute(name, attrName, value));
}

IxXMLNodePtr TXMLNodeWrap::FindDescendantByValue(const std::string& name, const std::string& attrName,
                                                 const std::string& value)
{
  return WrapNode(Node().FindDescendantByValue(name, attrName, value));
}

void TXMLNodeWrap::SortChildren(const std::string& attrName, bool descending)
{
  Node().SortChildren(attrName, descending);
}

uint64_t TXMLNodeWrap::ReadSet(const std::string& name, const std::string& choices, uint64_t defaultValue)
{
  return Node().ReadSet(name, choices, defaultValue);
}

void TXMLNodeWrap::WriteSet(const std::string& name, const std::string& choices, uint64_t value)
{
  Node().WriteSet(name, choices, value);
}

int TXMLNodeWrap::ReadChoice(const std::string& name, const std::string& choices, int defaultValue)
{
  return Node().ReadChoice(name, choices, defaultValue);
}

void TXMLNodeWrap::WriteChoice(const std::string& name, const std::string& choices, int index)
{
  Node().WriteChoice(name, choices, index);
}

IxXMLNodePtr TXMLNodeWrap::AddChild() { return WrapNode(Node().AddChild()); }
IxXMLNodePtr TXMLNodeWrap::AddNamedChild(const std::string& name) { return WrapNode(Node().AddNamedChild(name)); }
// The source must be given and native; deep is passed straight to the node's CopyNode.
void TXMLNodeWrap::CopyNode(const IxXMLNodePtr& source, bool deep) { Node().CopyNode(RequiredNode(source), deep); }

void TXMLNodeWrap::MergeFile(const std::string& fileName, const std::string& attrName)
{
  Node().MergeFile(fileName, attrName);
}

// Passes this node, not the document root, to SaveXmlToFile.
void TXMLNodeWrap::SaveToFile(const std::string& fileName) { SaveXmlToFile(Node(), fileName, ""); }
