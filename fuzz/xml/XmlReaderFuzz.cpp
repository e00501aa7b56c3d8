// Feeds any bytes to the XML reader, writes the tree, and reads the written text again: the second
// read must take it in (no error) and give the same tree, apart from what the writer leaves out by
// design (the "created by" comment, empty comments, a nameless empty element at the end of the
// text). Then the text is walked through the key/value store, so that every path a parsed option
// text takes is exercised. A difference aborts, naming what differed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "xml/Options.h"
#include "xml/XMLIni.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

namespace {

[[noreturn]] void Differ(const std::string& what, const std::string& written)
{
  std::fprintf(stderr, "XML round trip: %s\nwritten text:\n%s\n", what.c_str(), written.c_str());
  std::abort();
}

// The nodes the writer writes: not the "created by" comment, an empty comment or a nameless node
// without attributes, text or children.
bool Written(const TxmlNode& node)
{
  if (node.Text == XmlCreatedByText)
    return false;
  if (node.IsComment)
    return !node.Text.empty();
  return !node.Name.empty() || node.Attributes.Count() > 0 || !node.Text.empty() || node.ChildCount() > 0;
}

std::vector<const TxmlNode*> WrittenChildren(const TxmlNode& node)
{
  std::vector<const TxmlNode*> children;
  for (int i = 0; i < node.ChildCount(); ++i)
    if (Written(*node.Child(i)))
      children.push_back(node.Child(i));
  return children;
}

// Compares the two trees without recursion (a hostile text nests deeply).
void CompareTrees(const TxmlNode& first, const TxmlNode& second, const std::string& written)
{
  std::vector<std::pair<const TxmlNode*, const TxmlNode*>> pending{{&first, &second}};
  while (!pending.empty()) {
    const TxmlNode* a = pending.back().first;
    const TxmlNode* b = pending.back().second;
    pending.pop_back();
    // The path only when something differs: it costs the depth of the node.
    auto differ = [&](const std::string& what) { Differ(what + " at " + a->GetPath(), written); };
    if (a != &first && (a->Name != b->Name || a->IsComment != b->IsComment))
      differ("a node came back as " + b->Name);
    if (a != &first && a->Text != b->Text)  // the root's text is not written
      differ("the text changed");
    if (a->Attributes.Count() != b->Attributes.Count())
      differ("the attributes changed in number");
    for (int i = 0; i < a->Attributes.Count(); ++i) {
      const std::string name = a->Attributes.Names(i);
      if (b->Attributes.Names(i) != name || b->Attributes.Values(name) != a->Attributes.Values(name))
        differ("attribute " + std::to_string(i) + " changed");
    }
    const auto ac = WrittenChildren(*a), bc = WrittenChildren(*b);
    if (ac.size() != bc.size())
      differ("the children changed in number");
    for (size_t i = 0; i < ac.size(); ++i)
      pending.emplace_back(ac[i], bc[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
  TxmlParser parser;
  try {
    parser.Parse(stream);
  } catch (const EXmlParseError&) {
    // A quoted value cut off by the end of the text: refused with its line, the tree holding
    // what came before it, which must write and read back like any other.
  }
  std::unique_ptr<TxmlNode> root = parser.TakeRoot();

  std::string written = XmlToText(*root, parser.Encoding());
  TStringStream again(written);
  TxmlParser reparser;
  try {
    reparser.Parse(again);
  } catch (const EXmlParseError& e) {
    Differ(std::string("the written text does not read: ") + e.what(), written);
  }
  std::unique_ptr<TxmlNode> second = reparser.TakeRoot();
  CompareTrees(*root, *second, written);

  TStringStream store(written);
  auto ini = TXMLIni::CreateFromStream(store);
  if (ini->OpenKey("Options\\TMainOptions", false)) {
    ini->ReadString("Transition", "");
    ini->ReadInteger("Duration", 0);
    ini->ReadBool("Use", false);
    ini->ReadStrings("MusicList");
  }
  for (int i = 0; i < root->ChildCount() && i < 8; ++i) {
    TxmlNode* child = root->Child(i);
    child->ReadDateTime("d");
    child->ReadSet("s", "a,b,c", 0);
    XmlUnescape(child->Text);
  }
  return 0;
}
