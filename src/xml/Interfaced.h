#pragma once
// The base of the XML store's interface objects (the store and the node wrappers).
//
// Reference counting is std::shared_ptr: an object handed out as an interface lives as long as
// its last reference, and an object that nobody references (a store its owner made directly)
// is freed by that owner. Errors are plain C++ exceptions: an Exception raised inside a store
// or wrapper call reaches the caller as it is, with its message.
#include <atomic>

class TxInterfacedObject {
public:
  TxInterfacedObject() { ++FLiveCount; }
  TxInterfacedObject(const TxInterfacedObject&) = delete;
  TxInterfacedObject& operator=(const TxInterfacedObject&) = delete;
  virtual ~TxInterfacedObject() { --FLiveCount; }

  // Objects of this family alive now (for leak checks in tests).
  static int LiveCount() { return FLiveCount.load(); }

private:
  static inline std::atomic<int> FLiveCount{0};
};
