#include "ui/component.h"

#include <algorithm>

namespace tessaly {

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
    if (owner_) owner_->owned_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) std::erase(owner_->owned_, this);
}

void TComponent::DestroyComponents() {
    while (!owned_.empty()) {
        TComponent* Last = owned_.back();
        owned_.pop_back();
        Last->owner_ = nullptr;
        delete Last;
    }
}

}  // namespace tessaly
