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
        State.ContentManager = std::make_unique<TContentManager>();
        ContentManager = State.ContentManager.get();
        ContentManager->SetSystemURLMonikers(LookUpSystemURLMonikers(LoadLibraryW(L"urlmon.dll")));
        Installation.emplace(State);
    }
    void TearDown() override {
        Installation.reset();
        ContentManager = nullptr;
        State.ContentManager.reset();
    }

    void SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
        ContentManager->SetGlobalResourceHandler(std::move(Handler));
    }

    TUnitState State;
    TContentManager* ContentManager = nullptr;
    std::optional<TUnitStateInstallation> Installation;
};

}  // namespace tessaly::test
