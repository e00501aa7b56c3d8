// Feeds any bytes to the XML reader, then writes the tree, reads the text back and walks it
// through the key/value store, so that every path a parsed option text takes is exercised.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/Options.h"
#include "xml/XMLIni.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
  TxmlParser parser;
  try {
    parser.Parse(stream);
  } catch (const EXmlParseError&) {
    return 0;  // a quoted value cut off by the end of the text: refused with its line
  }
  std::unique_ptr<TxmlNode> root = parser.TakeRoot();

  std::string written = XmlToText(*root, parser.Encoding());
  TStringStream again(written);
  auto ini = TXMLIni::CreateFromStream(again);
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
