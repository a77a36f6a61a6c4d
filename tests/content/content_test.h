// The content tests' fixture: a fresh content manager per test in an installed
// unit state (so the replacements reach it), with the real urlmon functions
// looked up and no global resource handler.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "content/content_manager.h"
#include "isolation/unit_state.h"

namespace tessaly::test {

class ContentTest : public testing::Test {
  protected:
    void SetUp() override {
        state_.ContentManager = std::make_unique<TContentManager>();
        contentManager_ = state_.ContentManager.get();
        contentManager_->SetSystemURLMonikers(LookUpSystemURLMonikers(LoadLibraryW(L"urlmon.dll")));
        installation_.emplace(state_);
    }
    void TearDown() override {
        installation_.reset();
        contentManager_ = nullptr;
        state_.ContentManager.reset();
    }

    void SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
        contentManager_->SetGlobalResourceHandler(std::move(Handler));
    }

    TUnitState state_;
    TContentManager* contentManager_ = nullptr;
    std::optional<TUnitStateInstallation> installation_;
};

}  // namespace tessaly::test
