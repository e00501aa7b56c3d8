#pragma once
// The XML node tree: one TxmlNode per element or comment. An element keeps its attributes as
// "name=value" lines of a string list (a line without "=" is a bare word) and its text as one
// string. Names and attribute names are matched without regard to case.
//
// Ownership: a node owns its children. Freeing a node frees its subtree. Every node carries a
// handle (NodeHandle) that is cleared when it is destroyed, so that wrappers holding a node by
// handle see a freed node instead of a dangling pointer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/StringList.h"
#include "platform/runtime/SysUtils.h"

class TxmlNode;

// A weak view of a node: empty once the node is destroyed.
class TxmlNodeHandle {
public:
  TxmlNodeHandle() = default;
  TxmlNode* Get() const { return FCell ? *FCell : nullptr; }
  bool Alive() const { return Get() != nullptr; }

private:
  friend class TxmlNode;
  explicit TxmlNodeHandle(std::shared_ptr<TxmlNode*> cell) : FCell(std::move(cell)) {}
  std::shared_ptr<TxmlNode*> FCell;
};

class TxmlNode {
public:
  // A node made on its own has no parent and is Closed; children are made with AddChild,
  // AddNamedChild or InsertChild, or handed over with Adopt.
  TxmlNode();
  ~TxmlNode();
  TxmlNode(const TxmlNode&) = delete;
  TxmlNode& operator=(const TxmlNode&) = delete;

  std::string Text;     // the element's text (unescaped), or a comment's raw text
  std::string Name;     // empty for comments; "Root" for a parser's root
  bool IsComment = false;
  bool Closed = false;  // the element was explicitly closed
  int32_t LineIndex = -1;  // line of the node in the last written text; -1 until written
  TStringList Attributes;

  TxmlNode* Parent() const { return FParent; }
  TxmlNodeHandle Handle() const { return TxmlNodeHandle(FSelf); }

  // ---- children ----
  // Frees every child; Name, Text and Attributes stay.
  void Clear();
  int ChildCount() const { return static_cast<int>(FChildren.size()); }
  // nullptr when index >= ChildCount; a negative index raises EListError.
  TxmlNode* Child(int index) const;
  int IndexOfChild(const TxmlNode* node) const;  // -1 when not a child
  // An empty name gives the node itself.
  TxmlNode* FindChild(const std::string& name) const;
  // The first child so named after position index (-1 = from the first); sets index to its
  // position. nullptr (index unchanged) when none.
  TxmlNode* FindNextChild(const std::string& name, int& index) const;
  TxmlNode* AddChild();                                // unnamed, Closed
  TxmlNode* AddNamedChild(const std::string& name);   // not Closed
  TxmlNode* InsertChild(int index);                    // unnamed, Closed; 0 <= index <= ChildCount
  void DeleteChild(int index);
  void DeleteChildNamed(const std::string& name);
  void RemoveChild(TxmlNode* node);  // frees node when it is a child
  // Removes this node from its parent and frees it; the node must have a parent (a root is
  // freed by its owner). Raises Exception for a root.
  void Delete();
  // Moves the node with its subtree to the end of newParent's children. Nothing when the parent
  // does not change. Refuses nullptr (use Detach), a node without a parent (use Adopt) and a
  // move under the node's own subtree.
  void SetParent(TxmlNode* newParent);
  // Detaches the node from its parent and hands over its ownership (nullptr for a root).
  std::unique_ptr<TxmlNode> Detach();
  // Takes a parentless node as the last child; returns it.
  TxmlNode* Adopt(std::unique_ptr<TxmlNode> child);
  // Swaps the positions of two children.
  void ExchangeChildren(int index1, int index2);

  // ---- attributes ----
  std::string GetAttribute(const std::string& name) const { return Attributes.Values(name); }
  // An empty value removes the line.
  void SetAttribute(const std::string& name, const std::string& value) { Attributes.SetValue(name, value); }

  // ---- paths ----
  // Walks path split at "\" (empty parts skipped); a missing part is created when canCreate,
  // else the result is nullptr. nullptr for an empty path.
  TxmlNode* FindPath(const std::string& path, bool canCreate);
  // Names from the root down, joined with "\".
  std::string GetPath() const;

  // ---- searches by attribute (values compared after StripAmpersands, without regard to case) ----
  TxmlNode* FindChildByAttribute(const std::string& name, const std::string& attrName,
                                 const std::string& value) const;
  TxmlNode* FindChildByAttributes(const std::string& name, const std::string& attrText) const;
  TxmlNode* FindChildByValue(const std::string& name, const std::string& attrName, const std::string& value) const;
  TxmlNode* FindDescendantByValue(const std::string& name, const std::string& attrName,
                                  const std::string& value);
  TxmlNode* FindMatchingChild(const TxmlNode& templ, const std::string& attrName) const;

  // ---- tree operations ----
  // Moves or merges source's children into this node; source keeps only the matched ones.
  void Merge(TxmlNode& source, const std::string& attrName);
  // Merge with the tree of a file (freed afterwards); a missing file merges nothing.
  void MergeFile(const std::string& fileName, const std::string& attrName);
  TxmlNode* CopyNode(const TxmlNode& source, bool deep);
  void SortChildren(const std::string& attrName, bool descending);

  // ---- typed attributes ----
  int ReadChoice(const std::string& name, const std::string& choices, int defaultValue) const;
  void WriteChoice(const std::string& name, const std::string& choices, int index);
  uint64_t ReadSet(const std::string& name, const std::string& choices, uint64_t defaultValue) const;
  void WriteSet(const std::string& name, const std::string& choices, uint64_t value);
  TDateTime ReadDateTime(const std::string& name) const;
  void WriteDateTime(const std::string& name, TDateTime value);
  // Walks the subtree; always true.
  bool CheckNodes() const;

private:
  TxmlNode* Adopt(std::unique_ptr<TxmlNode> child, int index);
  TxmlNode* FParent = nullptr;
  std::vector<std::unique_ptr<TxmlNode>> FChildren;
  std::shared_ptr<TxmlNode*> FSelf;
};

// ---- text helpers ----
// Escapes '"', "&", "<" and ">" by their entities, and CR, LF and TAB by character references
// ("&#13;", "&#10;", "&#9;"), so that a value keeps its line breaks and tabs.
std::string XmlEscape(const std::string& s);
// The reverse: the entities "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;" ("&nbsp;" of earlier
// texts gives a space); a character reference ("&#233;", "&#x65E5;") gives its character in UTF-8;
// a reference to no character (0, a surrogate, past U+10FFFF, no digits, no ";") stays as written;
// "&" before anything else is dropped and the byte after it kept; a trailing "&" is dropped.
std::string XmlUnescape(const std::string& s);
// An element name as the writer writes it: the bytes that would end the name or change the tag
// when read (whitespace, NUL, "/", ">", "?", "&", a leading "!") as "&#<byte>;"; any other
// name, and so every name that is XML, is written as it is.
std::string XmlEscapeName(const std::string& name);
// The reverse, as the reader reads a tag's name: "&#<byte>;" gives that byte; any other "&" is
// the byte itself.
std::string XmlUnescapeName(const std::string& name);
// Where an element's text lies between the blanks and control bytes at its ends (the line breaks
// and indentation between tags), which the reader trims: [begin, end). A NUL is text: no
// character reference stands for it, so the writer writes it as it is and the reader keeps it.
void ElementTextBounds(const std::string& text, size_t& begin, size_t& end);
std::string StripAmpersands(const std::string& s);
// Position (from 1) of subStr in s at or after start; 0 when absent.
int PosFrom(const std::string& subStr, const std::string& s, int start);
// Every attribute of templ (or just attrName) has the same value in node.
bool AttributesMatch(const TxmlNode& templ, const TxmlNode& node, const std::string& attrName);
// Every "name=value" line of lines has that value in node.
bool HasAttributes(const TxmlNode& node, const TStringList& lines);
