#pragma once
// A registry-like key/value store over an XML tree. A key is an element reached by a path of
// element names separated by "\", its values are the element's attributes.
//
// Paths: split at "\", runs of "\" counting as one. A path that begins with "\" continues from
// the current key; any other path starts at the root. Values can never be read or written on
// the root itself: operations marked "key" below raise IniException "Open key before writing"
// when there is no current key or it is the root.
//
// The store refers to its root and current key through node handles: a key freed behind the
// store's back (through a node interface) reads as "no key", never as freed memory.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "xml/Helpers.h"
#include "xml/Interfaced.h"
#include "xml/XMLImpl.h"
#include "xml/XmlNode.h"

class IniException : public Exception {
public:
  using Exception::Exception;
};

class IXMLIni {
public:
  virtual ~IXMLIni() = default;
  virtual void SetFileName(const std::string& name) = 0;
  virtual std::string GetFileName() = 0;
  virtual bool GetReadOnly() = 0;
  virtual void SetCurrentKeyNode(const IxXMLNodePtr& node) = 0;
  virtual IxXMLNodePtr GetCurrentKeyNode() = 0;
  virtual IxXMLNodePtr CurrentNode() = 0;
  virtual IxXMLNodePtr RootNode() = 0;
  virtual void SetRootNode(const IxXMLNodePtr& node) = 0;
  virtual void SetReadOnly(bool value) = 0;
  virtual TxmlNode* GetNativeKey() = 0;
  virtual void SetNativeKey(TxmlNode* node) = 0;
  virtual void ClearKey() = 0;   // key; removes the key's attributes and children
  virtual void DeleteKey() = 0;  // key; frees the key; afterwards there is no current key
  virtual int ValueCount() = 0;  // 0 without a key
  // Writes the tree back to the stream (after what it holds) or the file. False when read-only
  // or when the write failed; never raises.
  virtual bool UpdateFile() = 0;
  virtual void Reload() = 0;
  virtual bool CheckNodes() = 0;
  virtual void DeleteValue(const std::string& name) = 0;  // key; removes the attribute
  virtual void ReparseFile() = 0;
  // Walks path without creating; the current key is left at the deepest key found.
  virtual bool KeyExists(const std::string& path) = 0;
  // Walks path, creating missing keys when canCreate; the last part takes the first child so
  // named after position index (-1 = the first). On failure there is no current key.
  virtual bool OpenKey(const std::string& path, bool canCreate, int index = -1) = 0;
  // As OpenKey, but the last part must have every "name=value" line of values.
  virtual bool OpenKeyByAttribute(const std::string& path, const std::string& values, bool canCreate) = 0;
  virtual IxXMLNodePtr MoveKey(const std::string& fromPath, const std::string& toPath) = 0;
  virtual void WriteString(const std::string& name, const std::string& value) = 0;  // key; empty removes
  virtual std::string ReadString(const std::string& name, const std::string& defaultValue) = 0;  // key
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;  // key
  virtual int32_t ReadInteger(const std::string& name, int32_t defaultValue) = 0;  // key
  virtual void WriteBool(const std::string& name, bool value) = 0;  // key
  virtual bool ReadBool(const std::string& name, bool defaultValue) = 0;  // key
  virtual TRect ReadRect(const std::string& name, const TRect& defaultValue) = 0;  // key
  virtual void WriteRect(const std::string& name, const TRect& value) = 0;  // key
  virtual TPoint ReadPoint(const std::string& name, const TPoint& defaultValue) = 0;  // key
  virtual void WritePoint(const std::string& name, const TPoint& value) = 0;  // key
  // The child named name of the current key (the key itself for an empty name) gets one "Item"
  // child per line of text: the first maxIndex + 1 lines, all of them when maxIndex <= 0.
  virtual void WriteStrings(const std::string& name, const std::string& text, int maxIndex) = 0;
  // The texts of all children of the child named name, joined by CR LF and trimmed.
  virtual std::string ReadStrings(const std::string& name) = 0;
  virtual int ReadChoice(const std::string& name, const std::string& choices, int defaultValue) = 0;
  virtual void WriteChoice(const std::string& name, const std::string& choices, int index) = 0;
  virtual void SortKey(const std::string& attributeName) = 0;  // key
};

class TXMLIni : public TxInterfacedObject, public IXMLIni {
public:
  // A store over a file: the file is read now (a missing file gives an empty tree) and written
  // back by UpdateFile, and when another file name is set.
  explicit TXMLIni(const std::string& fileName);
  // A store over a stream: the stream is read once from its position to its end; UpdateFile
  // writes the whole tree after what it holds. The stream is not owned and must outlive the store.
  static std::unique_ptr<TXMLIni> CreateFromStream(TStream& stream);
  // A store over a tree read elsewhere (the store owns it); it has no file or stream, and
  // UpdateFile writes nothing.
  static std::unique_ptr<TXMLIni> CreateFromTree(std::unique_ptr<TxmlNode> root);
  ~TXMLIni() override;

  void SetFileName(const std::string& name) override;
  std::string GetFileName() override { return FFileName; }
  bool GetReadOnly() override { return FReadOnly; }
  void SetCurrentKeyNode(const IxXMLNodePtr& node) override;
  IxXMLNodePtr GetCurrentKeyNode() override;
  IxXMLNodePtr CurrentNode() override { return GetCurrentKeyNode(); }
  IxXMLNodePtr RootNode() override;
  void SetRootNode(const IxXMLNodePtr& node) override;
  void SetReadOnly(bool value) override { FReadOnly = value; }
  TxmlNode* GetNativeKey() override { return FCurrentKey.Get(); }
  void SetNativeKey(TxmlNode* node) override;
  void ClearKey() override;
  void DeleteKey() override;
  int ValueCount() override;
  bool UpdateFile() override;
  void Reload() override;
  bool CheckNodes() override;
  void DeleteValue(const std::string& name) override;
  void ReparseFile() override;
  bool KeyExists(const std::string& path) override;
  bool OpenKey(const std::string& path, bool canCreate, int index = -1) override;
  bool OpenKeyByAttribute(const std::string& path, const std::string& values, bool canCreate) override;
  IxXMLNodePtr MoveKey(const std::string& fromPath, const std::string& toPath) override;
  void WriteString(const std::string& name, const std::string& value) override;
  std::string ReadString(const std::string& name, const std::string& defaultValue) override;
  void WriteInteger(const std::string& name, int32_t value) override;
  int32_t ReadInteger(const std::string& name, int32_t defaultValue) override;
  void WriteBool(const std::string& name, bool value) override;
  bool ReadBool(const std::string& name, bool defaultValue) override;
  TRect ReadRect(const std::string& name, const TRect& defaultValue) override;
  void WriteRect(const std::string& name, const TRect& value) override;
  TPoint ReadPoint(const std::string& name, const TPoint& defaultValue) override;
  void WritePoint(const std::string& name, const TPoint& value) override;
  void WriteStrings(const std::string& name, const std::string& text, int maxIndex) override;
  std::string ReadStrings(const std::string& name) override;
  int ReadChoice(const std::string& name, const std::string& choices, int defaultValue) override;
  void WriteChoice(const std::string& name, const std::string& choices, int index) override;
  void SortKey(const std::string& attributeName) override;

  // The tree's root (the parser's node "Root", or the node set with SetRootNode).
  TxmlNode* Root() const { return FRoot.Get(); }

private:
  TXMLIni() = default;
  void TakeTree(std::unique_ptr<TxmlNode> tree);
  TxmlNode& CheckedKey();      // the key check: a current key that is not the root
  TxmlNode& CurrentOrFail();   // a current key (the root allowed)
  TxmlNode* StartOf(const std::string& path);

  std::string FFileName;
  bool FReadOnly = false;
  TStream* FStream = nullptr;
  std::unique_ptr<TxmlNode> FOwnedRoot;  // the tree the store read; freed with the store
  TxmlNodeHandle FRoot;
  TxmlNodeHandle FCurrentKey;
};
