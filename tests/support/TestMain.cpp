// The main of every test program. Each runs with its per-user folders in a
// temporary root, so no test reads or writes the real user's settings, data
// or registry store.
#include "TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::RunRoot root;
    if (!root.made()) return 2;
    return RUN_ALL_TESTS();
}
