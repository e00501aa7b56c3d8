#pragma once
// The assignable base of objects that carry published properties. Each class that publishes
// properties overrides ClassInfo() and returns its own table (see TypInfo.h).
#include <string>

class TClassInfo;

class TPersistent {
public:
  virtual ~TPersistent() = default;
  // The published-property table of the object's most derived class.
  virtual const TClassInfo& ClassInfo() const;
  std::string ClassName() const;
  // Copies this object into dest; the base knows no way and raises EConvertError.
  virtual void AssignTo(TPersistent& dest) const;
  virtual void Assign(const TPersistent& source);
};
