#include "xml/Options.h"

#include <typeinfo>

#include "xml/Helpers.h"
#include "xml/XmlParser.h"

static const char* const EmptySetText = "<empty>";
static const char* const EmptyStringText = "<#0>";

const TClassInfo& TPropertySaver::StaticClassInfo()
{
  static const TClassInfo info("TPropertySaver", &TPersistent().ClassInfo());
  return info;
}

const TClassInfo& TPropertySaverList::StaticClassInfo()
{
  static const TClassInfo info("TPropertySaverList", &TPersistent().ClassInfo());
  return info;
}

void TPropertySaver::NormalizePath()
{
  std::string path = Path();
  size_t slash = path.find('\\');
  std::string first = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (LowerCase(first) != "options")
    path = "Options\\" + path;
  FPath = path;
}

TStringList TPropertySaver::PropNames() const
{
  TStringList names;
  const TClassInfo& info = ClassInfo();
  for (int i = 0; i < info.PropCount(); ++i)
    names.Add(info.Prop(i).Name());
  return names;
}

// A string list property is one whose object is exactly a string list.
static TStringList* AsStringList(TPersistent* object)
{
  return object && typeid(*object) == typeid(TStringList) ? static_cast<TStringList*>(object) : nullptr;
}

// The object of a class property takes one of three roads: a string list (read or written with
// the saver's key open), a nested saver (under its own key) or a saver list (under
// "<key>.<property>"); any other object is passed over.
template <class OnList, class OnSaver, class OnSavers>
static void ForObjectProperty(const TPropInfo& prop, const TPersistent& owner, IXMLIni& ini, const std::string& path,
                              OnList onList, OnSaver onSaver, OnSavers onSavers)
{
  TPersistent* object = prop.GetObject(owner);
  if (TStringList* list = AsStringList(object)) {
    ini.OpenKey(path, true, -1);
    onList(*list);
  } else if (auto* saver = dynamic_cast<TPropertySaver*>(object)) {
    onSaver(*saver);
  } else if (auto* savers = dynamic_cast<TPropertySaverList*>(object)) {
    onSavers(*savers, path + "." + prop.Name());
  }
}

bool TPropertySaver::LoadFromIni(IXMLIni& ini)
{
  NormalizePath();
  const std::string path = Path();
  if (!ini.OpenKey(path, false, -1)) {
    SetDefaults();
    return true;
  }
  const TClassInfo& info = ClassInfo();
  bool allFit = true;
  try {
    for (int i = 0; i < info.PropCount(); ++i) {
      const TPropInfo& prop = info.Prop(i);
      if (prop.Kind() == TTypeKind::tkClass) {
        ForObjectProperty(
            prop, *this, ini, path, [&](TStringList& list) { list.SetText(ini.ReadStrings(prop.Name())); },
            [&](TPropertySaver& saver) { saver.LoadFromIni(ini); },
            [&](TPropertySaverList& savers, const std::string& listPath) { LoadList(savers, ini, listPath); });
        continue;
      }
      if (!ini.KeyExists(path))
        continue;
      ini.OpenKey(path, true, -1);  // a nested saver may have moved the key
      std::string text = ini.ReadString(prop.Name(), "");
      if (text.empty())
        continue;
      if ((prop.Kind() == TTypeKind::tkSet && SameText(text, EmptySetText)) ||
          (prop.Kind() == TTypeKind::tkString && SameText(text, EmptyStringText)))
        text.clear();
      try {
        prop.SetAsText(*this, text);
      } catch (const EPropertyRangeError& e) {
        // A number the property cannot hold: that property keeps its value, the others load.
        allFit = false;
        FLastError = e.Message();
      }
    }
  } catch (const Exception& e) {
    if (ini.OpenKey(path, false, -1)) {
      ini.DeleteKey();
      // A store over a stream (an option text in memory) takes the repaired tree; a file on disk
      // is not rewritten by a load.
      if (ini.GetFileName().empty())
        ini.UpdateFile();
    }
    SetDefaults();
    FLastError = e.Message();
    return false;
  }
  return allFit;
}

void TPropertySaver::SaveToIni(IXMLIni& ini)
{
  NormalizePath();
  const std::string path = Path();
  ini.OpenKey(path, true, -1);
  const TClassInfo& info = ClassInfo();
  for (int i = 0; i < info.PropCount(); ++i) {
    const TPropInfo& prop = info.Prop(i);
    if (prop.Kind() == TTypeKind::tkClass) {
      ForObjectProperty(
          prop, *this, ini, path, [&](TStringList& list) { ini.WriteStrings(prop.Name(), list.Text(), -1); },
          [&](TPropertySaver& saver) { saver.SaveToIni(ini); },
          [&](TPropertySaverList& savers, const std::string& listPath) { SaveList(savers, ini, listPath); });
      continue;
    }
    ini.OpenKey(path, true, -1);
    std::string text = prop.GetAsText(*this);
    if (text.empty() && prop.Kind() == TTypeKind::tkSet)
      text = EmptySetText;
    else if (text.empty() && prop.Kind() == TTypeKind::tkString)
      text = EmptyStringText;
    ini.WriteString(prop.Name(), text);
  }
}

bool TPropertySaver::LoadFromFile(const std::string& fileName)
{
  if (!FileExists(fileName)) {
    SetDefaults();
    return true;
  }
  std::string damage;
  std::unique_ptr<TxmlNode> tree;
  try {
    tree = LoadXmlFileUpToDamage(fileName, damage);
  } catch (const Exception& e) {
    SetDefaults();  // a file that cannot be read: nothing to load
    FLastError = e.Message();
    return true;
  }
  // A damaged text (a save cut off by an earlier version): what it holds loads, everything else
  // keeps its default.
  if (!damage.empty())
    SetDefaults();
  auto ini = TXMLIni::CreateFromTree(std::move(tree));
  LoadFromIni(*ini);
  if (!damage.empty())
    FLastError = damage;
  return true;
}

void TPropertySaver::AssignTo(TPersistent& dest) const
{
  const TClassInfo& destInfo = dest.ClassInfo();
  const TClassInfo& info = ClassInfo();
  for (int i = 0; i < destInfo.PropCount(); ++i) {
    const TPropInfo& to = destInfo.Prop(i);
    const TPropInfo* from = info.FindProp(to.Name());
    if (!from)
      continue;
    try {
      if (to.Kind() == TTypeKind::tkClass || from->Kind() == TTypeKind::tkClass) {
        TPersistent* target = to.GetObject(dest);
        TPersistent* source = from->GetObject(*this);
        if (target && source && target != source)
          target->Assign(*source);
      } else {
        to.SetAsText(dest, from->GetAsText(*this));
      }
    } catch (const Exception&) {
      // a value that does not fit is passed over
    }
  }
}

TPropertySaver* TPropertySaverList::Add(std::unique_ptr<TPropertySaver> saver)
{
  FItems.push_back(std::move(saver));
  return FItems.back().get();
}

TPropertySaver* TPropertySaverList::Items(int index) const
{
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)].get();
}

static std::string ItemName(int index)
{
  return "Item" + std::to_string(index);
}

void LoadList(TPropertySaverList& list, IXMLIni& ini, const std::string& path)
{
  ini.OpenKey(path, true, -1);
  int count = ini.ValueCount();
  for (int i = 0; i < count; ++i) {
    TPropertySaver* item = list.AddNew();
    item->SetPath(path + "\\" + ItemName(i));
    item->LoadFromIni(ini);
  }
}

void SaveList(TPropertySaverList& list, IXMLIni& ini, const std::string& path)
{
  ini.OpenKey(path, true, -1);
  ini.ClearKey();
  for (int i = 0; i < list.Count(); ++i) {
    ini.OpenKey(path, true, -1);
    ini.WriteString(ItemName(i), "1");
    TPropertySaver* item = list.Items(i);
    item->SetPath(path + "\\" + ItemName(i));
    item->SaveToIni(ini);
  }
}
