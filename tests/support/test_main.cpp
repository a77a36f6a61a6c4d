// Entry of every Windows test program: OLE on the main thread and the hidden
// window that receives main-thread calls, as the player sets them up.
#include <ole2.h>
#include <gtest/gtest.h>

#include "base/thread.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(OleInitialize(nullptr))) return 2;
    tessaly::InitializeMainThread();
    int Result = RUN_ALL_TESTS();
    tessaly::FinalizeMainThread();
    OleUninitialize();
    return Result;
}
