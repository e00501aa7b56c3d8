/*
 * Keeps a registry-like store over an XML tree it owns: keys are elements reached by backslash
 * paths, values are their attributes. OpenKey, KeyExists and OpenKeyByAttribute move the
 * current-key handle, and the value methods then act on that key through CheckedKey, which refuses
 * the root, or CurrentOrFail, which allows it. A tree comes from a file, a stream or a caller, and
 * TakeTree installs it, resetting root and current key to its top. Changes stay in memory until
 * UpdateFile writes them, which SetFileName also does before switching files.
 */
#include "xml/XMLIni.h"

#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

static const char* const KeyDelims = "\\";

TXMLIni::TXMLIni(const std::string& fileName)
{
  // An empty tree until a file is read, so that a store over nothing is still a store.
  TakeTree(std::make_unique<TxmlNode>());
  // With an empty name, SetFileName returns early and this empty "Root" tree stays the store's
  // tree.
  FOwnedRoot->Name = "Root";
  SetFileName(fileName);
}

std::unique_ptr<TXMLIni> TXMLIni::CreateFromStream(TStream& stream)
{
  // FFileName stays empty, so UpdateFile and a later SetFileName write to the stream instead of a
  // file.
  std::unique_ptr<TXMLIni> ini(new TXMLIni());
  ini->FStream = &stream;
  TxmlParser parser;
  parser.Parse(stream);
  ini->TakeTree(parser.TakeRoot());
  return ini;
}

std::unique_ptr<TXMLIni> TXMLIni::CreateFromTree(std::unique_ptr<TxmlNode> root)
{
  std::unique_ptr<TXMLIni> ini(new TXMLIni());
  ini->TakeTree(std::move(root));
  ini->FReadOnly = true;
  return ini;
}

TXMLIni::~TXMLIni() = default;

void TXMLIni::TakeTree(std::unique_ptr<TxmlNode> tree)
{
  // The previous owned tree is freed here, so handles into it, including a root set with
  // SetRootNode inside it, read as dead afterwards; tree must not be null.
  FOwnedRoot = std::move(tree);
  FRoot = FOwnedRoot->Handle();
  FCurrentKey = FRoot;
}

void TXMLIni::SetFileName(const std::string& name)
{
  // The current tree is written to the old target before the new file replaces it; in the
  // constructor both are empty and nothing is written.
  if (!FFileName.empty() || FStream)
    UpdateFile();
  if (name == FFileName)
    return;
  // From here on the store targets the file, even if it was made over a stream.
  FStream = nullptr;
  FFileName = name;
  TakeTree(LoadXmlFile(name));
}

void TXMLIni::SetCurrentKeyNode(const IxXMLNodePtr& node)
{
  TxmlNode* raw = NodeFromInterface(node);
  FCurrentKey = raw ? raw->Handle() : TxmlNodeHandle();
}

IxXMLNodePtr TXMLIni::GetCurrentKeyNode()
{
  return WrapNode(FCurrentKey.Get());
}

IxXMLNodePtr TXMLIni::RootNode()
{
  return WrapNode(FRoot.Get());
}

void TXMLIni::SetRootNode(const IxXMLNodePtr& node)
{
  // The store keeps the tree it read until it is freed or reads another file, so a root set
  // here may be any node, of this tree or another; the store never frees it.
  TxmlNode* raw = NodeFromInterface(node);
  FRoot = raw ? raw->Handle() : TxmlNodeHandle();
}

void TXMLIni::SetNativeKey(TxmlNode* node)
{
  FCurrentKey = node ? node->Handle() : TxmlNodeHandle();
}

TxmlNode& TXMLIni::CheckedKey()
{
  TxmlNode* key = FCurrentKey.Get();
  // Both a dead handle (key freed elsewhere) and the root end up here.
  if (!key || key == FRoot.Get())
    throw IniException("Open key before writing");
  return *key;
}

TxmlNode& TXMLIni::CurrentOrFail()
{
  TxmlNode* key = FCurrentKey.Get();
  if (!key)
    throw IniException("Open key before writing");
  return *key;
}

void TXMLIni::ClearKey()
{
  TxmlNode& key = CheckedKey();
  key.Attributes.Clear();
  key.Clear();
}

void TXMLIni::DeleteKey()
{
  TxmlNode& key = CheckedKey();
  // The handle is dropped first so that, after the node is freed, the store has no current key.
  FCurrentKey = TxmlNodeHandle();
  key.Delete();
}

int TXMLIni::ValueCount()
{
  TxmlNode* key = FCurrentKey.Get();
  return key ? key->Attributes.Count() : 0;
}

bool TXMLIni::UpdateFile()
{
  if (FReadOnly)
    return false;
  try {
    TxmlNode* root = FRoot.Get();
    if (!root)
      throw Exception("The store has no tree");
    if (FStream) {
      // Written at the stream's current position, after whatever it already holds.
      SaveXmlToStream(*root, *FStream, "");
    } else {
      std::string folder = ExcludeTrailingDelimiter(ExtractFilePath(FFileName));
      // A bare file name has no folder part, so nothing is created.
      if (!folder.empty())
        ForceDirectories(folder);
      SaveXmlToFile(*root, FFileName, "");
    }
    return true;
  } catch (const std::exception&) {
    return false;  // a failed write is reported only by the result
  }
}

void TXMLIni::Reload()
{
  SetFileName(FFileName);
}

bool TXMLIni::CheckNodes()
{
  TxmlNode* root = FRoot.Get();
  return root ? root->CheckNodes() : true;
}

void TXMLIni::DeleteValue(const std::string& name)
{
  CheckedKey().SetAttribute(name, "");
}

void TXMLIni::ReparseFile()
{
  LoadXmlFile(FFileName);  // a parse that is not kept: the store does not change
}

TxmlNode* TXMLIni::StartOf(const std::string& path)
{
  // An absolute path resets the walk to the root; a relative one continues from the current key,
  // which may be gone, giving nullptr.
  if (path.empty() || path[0] != '\\')
    FCurrentKey = FRoot;
  return FCurrentKey.Get();
}

bool TXMLIni::KeyExists(const std::string& path)
{
  TxmlNode* node = StartOf(path);
  if (!node)
    return false;
  int count = WordCount(path, KeyDelims);
  for (int i = 1; i <= count; ++i) {
    TxmlNode* child = node->FindChild(ExtractWord(path, i, KeyDelims));
    if (!child)
      return false;  // the current key stays at the deepest key found
    node = child;
    // The key moves on each step, so for "A\\B" where only A exists the result is false with A as
    // the current key.
    FCurrentKey = node->Handle();
  }
  return true;
}

bool TXMLIni::OpenKey(const std::string& path, bool canCreate, int index)
{
  TxmlNode* node = StartOf(path);
  if (!node)
    return false;
  int count = WordCount(path, KeyDelims);
  for (int i = 1; i <= count; ++i) {
    std::string part = ExtractWord(path, i, KeyDelims);
    TxmlNode* child;
    if (i == count) {
      // FindNextChild searches from position + 1: index -1 takes the first match, index 0 skips a
      // match at position 0.
      int position = index;
      child = node->FindNextChild(part, position);
    } else {
      child = node->FindChild(part);
    }
    if (!child) {
      if (!canCreate) {
        FCurrentKey = TxmlNodeHandle();
        return false;
      }
      // A created key is appended after all existing children.
      child = node->AddChild();
      child->Name = part;
    }
    node = child;
  }
  // A path with no parts, such as "" or "\\", leaves node at the start, so OpenKey("") opens the
  // root.
  FCurrentKey = node->Handle();
  return true;
}

bool TXMLIni::OpenKeyByAttribute(const std::string& path, const std::string& values, bool canCreate)
{
  // Saved before StartOf, because StartOf may reset the current key to the root.
  TxmlNodeHandle start = FCurrentKey;
  TxmlNode* node = StartOf(path);
  int count = WordCount(path, KeyDelims);
  bool found = node != nullptr;
  for (int i = 1; found && i <= count; ++i) {
    std::string part = ExtractWord(path, i, KeyDelims);
    // Only the last part is matched against values; earlier parts take the first child with that
    // name.
    TxmlNode* child = i == count ? node->FindChildByAttributes(part, values) : node->FindChild(part);
    if (child)
      node = child;
    else
      found = false;
  }
  if (found) {
    FCurrentKey = node->Handle();
    return true;
  }
  FCurrentKey = TxmlNodeHandle();
  if (!canCreate || count == 0)
    return false;
  // Make the key: its folder is opened (created as needed), then the last name is added with
  // values as its attribute lines.
  std::string lastName = ExtractWord(path, count, KeyDelims);
  std::string folder = path;
  while (!folder.empty() && folder.back() == '\\')
    folder.pop_back();
  // Example: path "A\\B\\" with last name "B" is first trimmed to "A\\B", then cut to the folder
  // "A\\".
  folder.resize(folder.size() - lastName.size());
  FCurrentKey = start;  // a relative folder continues from where the walk began
  if (!OpenKey(folder, true, -1))
    return false;
  TxmlNode* key = FCurrentKey.Get()->AddChild();
  key->Name = lastName;
  key->Attributes.SetText(values);
  FCurrentKey = key->Handle();
  return true;
}

IxXMLNodePtr TXMLIni::MoveKey(const std::string& fromPath, const std::string& toPath)
{
  OpenKey(fromPath, true, -1);
  TxmlNode& source = CurrentOrFail();
  // A handle is kept because clearing the target frees its subtree, which can contain the source
  // and leave the reference source dangling.
  TxmlNodeHandle sourceHandle = source.Handle();
  OpenKey(toPath, true, -1);
  TxmlNode& target = CurrentOrFail();
  // Raises when toPath opened the root, because ClearKey refuses it.
  ClearKey();
  if (!sourceHandle.Alive())
    throw IniException("Open key before writing");  // the source lay inside the cleared target
  target.SetParent(source.Parent());
  std::swap(source.Name, target.Name);
  return WrapNode(&target);
}

void TXMLIni::WriteString(const std::string& name, const std::string& value)
{
  CheckedKey().SetAttribute(name, value);
}

std::string TXMLIni::ReadString(const std::string& name, const std::string& defaultValue)
{
  std::string value = CheckedKey().GetAttribute(name);
  // An absent attribute and an empty one both read as the default.
  return value.empty() ? defaultValue : value;
}

void TXMLIni::WriteInteger(const std::string& name, int32_t value)
{
  WriteString(name, IntToStr(value));
}

int32_t TXMLIni::ReadInteger(const std::string& name, int32_t defaultValue)
{
  // A value that is not a number reads as defaultValue.
  return StrToIntDef(CheckedKey().GetAttribute(name), defaultValue);
}

void TXMLIni::WriteBool(const std::string& name, bool value)
{
  WriteString(name, value ? "True" : "False");
}

bool TXMLIni::ReadBool(const std::string& name, bool defaultValue)
{
  std::string value = CheckedKey().GetAttribute(name);
  return value.empty() ? defaultValue : StrToBool(value);
}

static std::string RectText(const TRect& r)
{
  return Format("[%d,%d,%d,%d]", r.Left, r.Top, r.Right, r.Bottom);
}

TRect TXMLIni::ReadRect(const std::string& name, const TRect& defaultValue)
{
  // The default goes in as text, so an absent value parses back to it, and an unparsable one falls
  // back to defaultValue in StrToRect.
  return StrToRect(ReadString(name, RectText(defaultValue)), defaultValue);
}

void TXMLIni::WriteRect(const std::string& name, const TRect& value)
{
  WriteString(name, RectText(value));
}

TPoint TXMLIni::ReadPoint(const std::string& name, const TPoint& defaultValue)
{
  std::string value = ReadString(name, "");
  TPoint p;
  // For "[10,20]": split at ",]" the second word is "20", so Y = 20; split at ",[" the first word
  // is "10", so X = 10. An empty value gives both defaults.
  p.Y = StrToIntDef(ExtractWord(value, 2, ",]"), defaultValue.Y);
  p.X = StrToIntDef(ExtractWord(value, 1, ",["), defaultValue.X);
  return p;
}

void TXMLIni::WritePoint(const std::string& name, const TPoint& value)
{
  WriteString(name, Format("[%d,%d]", value.X, value.Y));
}

void TXMLIni::WriteStrings(const std::string& name, const std::string& text, int maxIndex)
{
  TxmlNode& key = CurrentOrFail();
  // FindChild("") returns the key itself, so an empty name puts the items directly under the key
  // after its own children are cleared.
  TxmlNode* list = key.FindChild(name);
  if (!list) {
    list = key.AddChild();
    list->Name = name;
  }
  list->Clear();
  TStringList lines;
  lines.SetText(text);
  int count = lines.Count();
  // Example: with maxIndex 2 and five lines, count becomes 3; maxIndex 0 keeps all five.
  if (maxIndex > 0 && maxIndex + 1 < count)
    count = maxIndex + 1;
  for (int i = 0; i < count; ++i) {
    TxmlNode* item = list->AddChild();
    item->Name = "Item";
    item->Text = lines[i];
  }
}

std::string TXMLIni::ReadStrings(const std::string& name)
{
  // Without a current key this returns an empty string rather than raising.
  TxmlNode* key = FCurrentKey.Get();
  TxmlNode* list = key ? key->FindChild(name) : nullptr;
  if (!list)
    return std::string();
  std::string text;
  for (int i = 0; i < list->ChildCount(); ++i) {
    if (i > 0)
      text += "\r\n";
    text += list->Child(i)->Text;
  }
  // Trim also removes leading and trailing blanks of the first and last item.
  return Trim(text);
}

int TXMLIni::ReadChoice(const std::string& name, const std::string& choices, int defaultValue)
{
  // Reading a choice allows the root; writing one (below) requires a key other than the root.
  return CurrentOrFail().ReadChoice(name, choices, defaultValue);
}

void TXMLIni::WriteChoice(const std::string& name, const std::string& choices, int index)
{
  CheckedKey().WriteChoice(name, choices, index);
}

void TXMLIni::SortKey(const std::string& attributeName)
{
  CheckedKey().SortChildren(attributeName, false);
}
