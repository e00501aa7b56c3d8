#pragma once
// Property savers: objects whose published properties (platform/runtime/TypInfo.h) are loaded
// from and saved to the attributes of one key of an IXMLIni store. Every property is one
// attribute named like the property, with its value as text:
//
//   kind                 saved as                                   loaded from
//   Boolean/enumeration  the value's name                           the name (any case); unknown is an error
//   integer              decimal                                    decimal or "$" hexadecimal; else an error
//   set                  members' names joined by ","; empty set    the same; "<empty>" (any case) is the
//                        as "<empty>"                               empty set
//   string               the text; the empty string as "<#0>"       the text; "<#0>" (any case) is empty
//   string list          child element named like the property,     the texts of all children of it
//                        one "Item" child per line
//   nested saver         under its own key                          the same
//   saver list           its items under "<key>.<name>\Item<i>"     the same
//
// An absent or empty attribute leaves the property unchanged when loading (the markers exist
// because the store removes an attribute set to the empty string).
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/StringList.h"
#include "platform/runtime/TypInfo.h"
#include "xml/XMLIni.h"

class TPropertySaverList;

class TPropertySaver : public TPersistent {
public:
  PUBLISHED_CLASS(TPropertySaver)
  TPropertySaver() = default;

  // The key: the class name unless the class sets its own, with "Options\" put in front by the
  // first load or save.
  std::string Path() const { return FPath.empty() ? ClassName() : FPath; }
  void SetPath(const std::string& path) { FPath = path; }
  // Puts "Options\" in front of the path unless its first element already is "options".
  void NormalizePath();
  // The names of the published properties, in declaration order (ancestors' first).
  TStringList PropNames() const;
  // The message of the last failed load.
  const std::string& LastError() const { return FLastError; }

  // Loads the properties from the key. A missing key is no error: SetDefaults runs and the result
  // is true. When a value fails to convert (or the store raises), the properties read before it
  // keep their new values, the damaged element is deleted from the tree (and written back when
  // the store is over a stream; a store over a file is left unchanged on disk), SetDefaults
  // runs, LastError takes the message and the result is false. A number that does not fit its
  // integer property is refused for that property alone: it keeps its value, the rest loads, the
  // element stays, LastError takes the message and the result is false. Other exceptions pass.
  virtual bool LoadFromIni(IXMLIni& ini);
  // Saves every property; the caller writes the store back with UpdateFile.
  virtual void SaveToIni(IXMLIni& ini);
  // Loads from the file when it exists, else SetDefaults. Always true, and never raises for the
  // file: a damaged text loads what it holds before the damage (the rest at its defaults) and a
  // file that cannot be read loads the defaults, LastError taking the reason. The file is never
  // written.
  virtual bool LoadFromFile(const std::string& fileName);
  // Runs when the key is missing or a load failed; nothing here.
  virtual void SetDefaults() {}

  // Copies every published property of dest that this saver has too, by text; a property that
  // does not fit is passed over.
  void AssignTo(TPersistent& dest) const override;

private:
  std::string FPath;
  std::string FLastError;
};

// A list of savers that owns its items. A class with items of its own kind overrides NewItem.
class TPropertySaverList : public TPersistent {
public:
  PUBLISHED_CLASS(TPropertySaverList)
  TPropertySaverList() = default;

  virtual std::unique_ptr<TPropertySaver> NewItem() const { return std::make_unique<TPropertySaver>(); }
  TPropertySaver* Add(std::unique_ptr<TPropertySaver> saver);
  TPropertySaver* AddNew() { return Add(NewItem()); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TPropertySaver* Items(int index) const;
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TPropertySaver>> FItems;
};

// Loads the items under path: one item per value of the key, each from "<path>\Item<i>".
void LoadList(TPropertySaverList& list, IXMLIni& ini, const std::string& path);
// Saves the items under path: the key's values count the items ("Item<i>=1"), each item's
// properties go to "<path>\Item<i>".
void SaveList(TPropertySaverList& list, IXMLIni& ini, const std::string& path);
