// The fixture of the isolation tests: a unit state with every object the
// replacements share, installed for each test and gone after it.
#pragma once

#include <optional>

#include <gtest/gtest.h>

#include "isolation/unit_state.h"

namespace tessaly::test {

// State is TUnitState or a test's own extension of it, which the test's fakes
// reach through InstalledUnitState() as the replacements do.
template <typename State = TUnitState>
class IsolationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_.ClassNameMap = std::make_unique<TMapString2String>();
        state_.SoundLock = std::make_unique<TCriticalSection>();
        state_.WaveSampleSizes = std::make_unique<TMapCardinal2Cardinal>();
        state_.SavedCursors = std::make_unique<TSavedCursors>();
        installation_.emplace(state_);
    }
    void TearDown() override { installation_.reset(); }

    State state_;
    std::optional<TUnitStateInstallation> installation_;
};

}  // namespace tessaly::test
