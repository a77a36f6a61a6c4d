// TObject: the root of the player's objects that raise events; an event
// handler receives the object that raised it as its sender.
#pragma once

namespace tessaly {

class TObject {
  public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

}  // namespace tessaly
