// Test programs run on a fresh simulated board of their own.
#include <gtest/gtest.h>

#include "tests/support/test_board.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::MakeFreshBoard();
    return RUN_ALL_TESTS();
}
