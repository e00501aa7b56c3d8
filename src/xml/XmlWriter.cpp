#include "xml/XmlWriter.h"

#include <algorithm>
#include <vector>

#include <unistd.h>

#include <cerrno>

#include "platform/system/DurableFile.h"
#include "platform/system/FileError.h"

const char* const XmlCreatedByText = " created by Tolvane XML package ";

namespace {

class TLines {
public:
  void Add(std::string line) { FText += line, FText += "\r\n", ++FCount; }
  int Count() const { return FCount; }
  const std::string& Text() const { return FText; }

private:
  std::string FText;
  int FCount = 0;
};

// Two spaces a level, up to a depth that no real document reaches: past it every line is
// indented alike, so that a deeply nested tree (a damaged or hostile text read back) writes in
// time and space linear in its size instead of square.
constexpr int kMaxIndentLevel = 32;

std::string Indent(int level)
{
  return std::string(static_cast<size_t>(std::min(level, kMaxIndentLevel)) * 2, ' ');
}

// An element's text. The reader trims blanks and control bytes other than NUL from the ends of a
// text, so those are written as references there; a NUL, which no reference stands for, is
// written as it is and kept. So is a last "/" of a text that "</" follows written as a reference,
// since the reader takes "/<" for text and would read on into the end tag.
std::string ElementText(const std::string& text)
{
  size_t begin, end;
  ElementTextBounds(text, begin, end);
  auto references = [&](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i)
      out += "&#" + std::to_string(static_cast<unsigned char>(text[i])) + ";";
    return out;
  };
  std::string out = references(0, begin) + XmlEscape(text.substr(begin, end - begin)) + references(end, text.size());
  if (!out.empty() && out.back() == '/')
    out.replace(out.size() - 1, 1, "&#47;");
  return out;
}

// Adds the node's start line (or its only line); returns false when the node is skipped with
// its subtree.
bool WriteStart(TxmlNode& node, int level, TLines& lines)
{
  if (node.Text == XmlCreatedByText)
    return false;
  const std::string name = XmlEscapeName(node.Name);
  std::string line = Indent(level) + "<" + name;
  for (int i = 0; i < node.Attributes.Count(); ++i) {
    // The value is looked up by name: lines of the same name carry the first one's value, and a
    // bare word (no "=") has no name and is written as an empty one.
    std::string attribute = node.Attributes.Names(i);
    line += " " + attribute + "=\"" + XmlEscape(node.Attributes.Values(attribute)) + "\"";
  }
  bool hasChildren = node.ChildCount() > 0;
  if (hasChildren)
    line += node.Attributes.Count() > 0 ? " >" : ">";
  else if (!node.Text.empty() && node.IsComment)
    line = Indent(level) + "<!--" + node.Text + "-->";
  else if (!node.Text.empty())
    line.append(">").append(ElementText(node.Text)).append("</").append(name).append(">");
  else
    line += " />";
  if (Trim(line) == "< />")
    return true;  // nothing to write: no name, attributes, text or children
  if (hasChildren && !node.Text.empty())
    line += ElementText(node.Text);
  node.LineIndex = lines.Count();
  lines.Add(std::move(line));
  return true;
}

}  // namespace

std::string XmlToText(TxmlNode& root, const std::string& encoding)
{
  TLines lines;
  std::string declaration = "<?xml version=\"1.0\"";
  if (!encoding.empty())
    declaration += " encoding=\"" + XmlEscape(encoding) + "\"";
  lines.Add(declaration + "?>");
  lines.Add(std::string("<!--") + XmlCreatedByText + "-->");
  root.LineIndex = 0;

  // Depth-first without recursion, so that any depth of nesting writes.
  struct TFrame {
    TxmlNode* Node;
    int Level;
    int Next;  // the next child to write
  };
  std::vector<TFrame> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    TFrame& top = stack.back();
    if (top.Next < top.Node->ChildCount()) {
      TxmlNode* child = top.Node->Child(top.Next++);
      int level = top.Level + 1;
      if (WriteStart(*child, level, lines) && child->ChildCount() > 0)
        stack.push_back({child, level, 0});
      continue;
    }
    if (top.Node != &root)
      lines.Add(Indent(top.Level) + "</" + XmlEscapeName(top.Node->Name) + ">");
    stack.pop_back();
  }
  return lines.Text();
}

void SaveXmlToStream(TxmlNode& root, TStream& stream, const std::string& encoding)
{
  std::string text = XmlToText(root, encoding);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void SaveXmlToFile(TxmlNode& root, const std::string& fileName, const std::string& encoding)
{
  // Written beside the file, synced and renamed over it: a full disk, a crash or a power loss
  // part-way leaves the earlier file whole, never a prefix of the new text that cannot be read.
  // A file that is a link into settings kept elsewhere stays one: the file it points to is
  // replaced.
  std::string text = XmlToText(root, encoding);
  // A file that may not be written stays as it is, as when it was written in place.
  if (::access(fileName.c_str(), F_OK) == 0 && ::access(fileName.c_str(), W_OK) != 0)
    throw EFileError(fileName, errno);
  ReplaceDocumentDurably(fileName, text.data(), text.size());
}
