#pragma once
// Interfaces over the node tree for callers that hold only interfaces: IxXMLNode (one node),
// IxXMLAttributes (its attribute lines) and IxXMLNativeNode (the raw node behind a wrapper).
//
// A wrapper owns nothing of the tree. It refers to its node through the node's handle, so a
// wrapper whose node was freed (deleted through another reference, cleared, or its tree freed)
// raises an Exception on use instead of touching freed memory.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/SysUtils.h"
#include "xml/Interfaced.h"
#include "xml/XmlNode.h"

class IxXMLAttributes {
public:
  virtual ~IxXMLAttributes() = default;
  virtual void SetText(const std::string& text) = 0;         // replaces all lines
  virtual std::string GetText() = 0;                         // each line ended by CR LF
  virtual std::string GetValue(const std::string& name) = 0;  // empty when absent
  virtual void SetValue(const std::string& name, const std::string& value) = 0;  // empty removes
  virtual std::string GetLine(int index) = 0;                 // EListError outside the lines
  virtual std::string GetName(int index) = 0;
  virtual int GetCount() = 0;
};

class IxXMLNode;
using IxXMLNodePtr = std::shared_ptr<IxXMLNode>;
using IxXMLAttributesPtr = std::shared_ptr<IxXMLAttributes>;

class IxXMLNativeNode {
public:
  virtual ~IxXMLNativeNode() = default;
  virtual TxmlNode* GetNativeNode() = 0;
  // Wraps source's node from now on; the attribute list cached before keeps its old node.
  virtual void SetNativeNode(const IxXMLNodePtr& source) = 0;
};

class IxXMLNode {
public:
  virtual ~IxXMLNode() = default;
  virtual std::string GetPath() = 0;
  virtual IxXMLNodePtr GetChild(int index) = 0;  // nullptr when index >= child count
  virtual IxXMLNodePtr FindPath(const std::string& path) = 0;  // nullptr when a part is missing
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual std::string ReadString(const std::string& name) = 0;
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual bool ReadBool(const std::string& name) = 0;  // "1" or "True", any case
  virtual void WriteBool(const std::string& name, bool value) = 0;
  virtual int32_t ReadInteger(const std::string& name) = 0;  // 0 when not a number
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
  virtual std::string GetText() = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual IxXMLAttributesPtr GetAttributes() = 0;  // the same object on every call
  virtual IxXMLNodePtr GetParent() = 0;            // nullptr for a root
  virtual void SetParent(const IxXMLNodePtr& node) = 0;
  virtual TDateTime ReadDateTime(const std::string& name) = 0;
  virtual void WriteDateTime(const std::string& name, TDateTime value) = 0;
  virtual int GetChildCount() = 0;
  virtual void Clear() = 0;
  virtual IxXMLNodePtr InsertChild(int index) = 0;
  virtual void DeleteChild(int index) = 0;
  virtual void DeleteChildNamed(const std::string& name) = 0;
  virtual void Delete() = 0;  // the node leaves its parent and is freed
  virtual void Exchange(const IxXMLNodePtr& other) = 0;
  virtual IxXMLNodePtr FindChild(const std::string& name) = 0;
  virtual IxXMLNodePtr FindNextChild(const std::string& name, int& index) = 0;
  virtual IxXMLNodePtr FindOrAddChild(const std::string& name, const std::string& attrName,
                                      const std::string& value) = 0;
  virtual IxXMLNodePtr FindChildByAttribute(const std::string& name, const std::string& attrName,
                                            const std::string& value) = 0;
  virtual IxXMLNodePtr FindDescendantByValue(const std::string& name, const std::string& attrName,
                                             const std::string& value) = 0;
  virtual void SortChildren(const std::string& attrName, bool descending) = 0;
  virtual uint64_t ReadSet(const std::string& name, const std::string& choices, uint64_t defaultValue) = 0;
  virtual void WriteSet(const std::string& name, const std::string& choices, uint64_t value) = 0;
  virtual int ReadChoice(const std::string& name, const std::string& choices, int defaultValue) = 0;
  virtual void WriteChoice(const std::string& name, const std::string& choices, int index) = 0;
  virtual IxXMLNodePtr AddChild() = 0;
  virtual IxXMLNodePtr AddNamedChild(const std::string& name) = 0;
  virtual void CopyNode(const IxXMLNodePtr& source, bool deep) = 0;
  virtual void MergeFile(const std::string& fileName, const std::string& attrName) = 0;
  virtual void SaveToFile(const std::string& fileName) = 0;
};

// The node behind an interface: nullptr for nullptr; raises for an interface without a native node.
TxmlNode* NodeFromInterface(const IxXMLNodePtr& source);
// A new wrapper over node; nullptr for nullptr.
IxXMLNodePtr WrapNode(TxmlNode* node);

class TAttributeList : public TxInterfacedObject, public IxXMLAttributes {
public:
  explicit TAttributeList(TxmlNode* node) : FNode(node->Handle()) {}
  void SetText(const std::string& text) override;
  std::string GetText() override;
  std::string GetValue(const std::string& name) override;
  void SetValue(const std::string& name, const std::string& value) override;
  std::string GetLine(int index) override;
  std::string GetName(int index) override;
  int GetCount() override;

private:
  TStringList& Lines();
  TxmlNodeHandle FNode;
};

class TXMLNodeWrap : public TxInterfacedObject, public IxXMLNode, public IxXMLNativeNode {
public:
  explicit TXMLNodeWrap(TxmlNode* node) : FNode(node->Handle()) {}

  // IxXMLNativeNode
  TxmlNode* GetNativeNode() override { return &Node(); }
  void SetNativeNode(const IxXMLNodePtr& source) override;

  // IxXMLNode
  std::string GetPath() override;
  IxXMLNodePtr GetChild(int index) override;
  IxXMLNodePtr FindPath(const std::string& path) override;
  std::string GetName() override;
  void SetName(const std::string& name) override;
  std::string ReadString(const std::string& name) override;
  void WriteString(const std::string& name, const std::string& value) override;
  bool ReadBool(const std::string& name) override;
  void WriteBool(const std::string& name, bool value) override;
  int32_t ReadInteger(const std::string& name) override;
  void WriteInteger(const std::string& name, int32_t value) override;
  std::string GetText() override;
  void SetText(const std::string& text) override;
  IxXMLAttributesPtr GetAttributes() override;
  IxXMLNodePtr GetParent() override;
  void SetParent(const IxXMLNodePtr& node) override;
  TDateTime ReadDateTime(const std::string& name) override;
  void WriteDateTime(const std::string& name, TDateTime value) override;
  int GetChildCount() override;
  void Clear() override;
  IxXMLNodePtr InsertChild(int index) override;
  void DeleteChild(int index) override;
  void DeleteChildNamed(const std::string& name) override;
  void Delete() override;
  void Exchange(const IxXMLNodePtr& other) override;
  IxXMLNodePtr FindChild(const std::string& name) override;
  IxXMLNodePtr FindNextChild(const std::string& name, int& index) override;
  IxXMLNodePtr FindOrAddChild(const std::string& name, const std::string& attrName,
                              const std::string& value) override;
  IxXMLNodePtr FindChildByAttribute(const std::string& name, const std::string& attrName,
                                    const std::string& value) override;
  IxXMLNodePtr FindDescendantByValue(const std::string& name, const std::string& attrName,
                                     const std::string& value) override;
  void SortChildren(const std::string& attrName, bool descending) override;
  uint64_t ReadSet(const std::string& name, const std::string& choices, uint64_t defaultValue) override;
  void WriteSet(const std::string& name, const std::string& choices, uint64_t value) override;
  int ReadChoice(const std::string& name, const std::string& choices, int defaultValue) override;
  void WriteChoice(const std::string& name, const std::string& choices, int index) override;
  IxXMLNodePtr AddChild() override;
  IxXMLNodePtr AddNamedChild(const std::string& name) override;
  void CopyNode(const IxXMLNodePtr& source, bool deep) override;
  void MergeFile(const std::string& fileName, const std::string& attrName) override;
  void SaveToFile(const std::string& fileName) override;

private:
  TxmlNode& Node();
  TxmlNodeHandle FNode;
  IxXMLAttributesPtr FAttributeCache;
};
