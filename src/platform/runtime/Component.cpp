/*
 * Owners hold raw pointers to the components they own and delete them; a component destroyed on
 * its own unlinks itself from its owner's list.
 */
#include "platform/runtime/Component.h"

#include <algorithm>
#include <strings.h>

TComponent::TComponent(TComponent* owner) : FOwner(owner)
{
  if (FOwner)
    FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    // Clearing the child's owner first keeps its destructor from searching this list while the
    // list is being emptied.
    last->FOwner = nullptr;
    delete last;
  }
  if (FOwner) {
    auto& siblings = FOwner->FComponents;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
  for (TComponent* c : FComponents)
    if (strcasecmp(c->Name().c_str(), name.c_str()) == 0)
      return c;
  return nullptr;
}
