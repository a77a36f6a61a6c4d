// TComponent: a named object that may own others; an owner deletes what it
// owns when it goes, and an owned component leaves its owner when deleted.
#pragma once

#include <string>
#include <vector>

#include "base/object.h"

namespace tessaly {

class TComponent : public TObject {
  public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& Name) { name_ = Name; }

  protected:
    // Deletes every owned component, last first. A derived class calls it
    // from its own destructor when what it owns needs it still whole.
    void DestroyComponents();

  private:
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> owned_;
};

}  // namespace tessaly
