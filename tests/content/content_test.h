// The content tests' fixture: a fresh content manager per test, with the real
// urlmon functions looked up and no global resource handler.
#pragma once

#include <gtest/gtest.h>

#include "content/content_manager.h"

namespace tessaly::test {

class ContentTest : public testing::Test {
  protected:
    void SetUp() override {
        CreateContentManager();
        SetGlobalResourceHandler({});
        LoadURLMonikerFunctions();
    }
    void TearDown() override {
        SetGlobalResourceHandler({});
        FreeContentManager();
    }
};

}  // namespace tessaly::test
