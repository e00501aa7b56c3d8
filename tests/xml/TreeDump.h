#pragma once
// A one-line picture of a node tree for table-driven tests:
//   name[attribute lines joined by ";"]"text"+(children joined by ",")
// "#" starts a comment, "{}" is an element without a name, "+" marks Closed.
#include <string>

#include "platform/runtime/Stream.h"
#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

inline std::string DumpTree(const TxmlNode& node, bool withClosed = true)
{
  std::string s = node.IsComment ? "#" : (node.Name.empty() ? "{}" : node.Name);
  if (node.Attributes.Count() > 0) {
    s += "[";
    for (int i = 0; i < node.Attributes.Count(); ++i) {
      if (i > 0)
        s += ';';
      s += node.Attributes[i];
    }
    s += "]";
  }
  if (!node.Text.empty())
    s.append(1, '"').append(node.Text).append(1, '"');
  if (withClosed && node.Closed)
    s += "+";
  if (node.ChildCount() > 0) {
    s += "(";
    for (int i = 0; i < node.ChildCount(); ++i) {
      if (i > 0)
        s += ',';
      s += DumpTree(*node.Child(i), withClosed);
    }
    s += ")";
  }
  return s;
}

inline std::unique_ptr<TxmlNode> ParseText(const std::string& text, std::string* encoding = nullptr)
{
  TStringStream stream(text);
  TxmlParser parser;
  parser.Parse(stream);
  if (encoding)
    *encoding = parser.Encoding();
  return parser.TakeRoot();
}
