// The entry of the test programs below the GUI: every test runs with its
// per-user folders in the run's temporary root.
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!kivtest::makeTestRunRoot()) return 2;
    const int rc = RUN_ALL_TESTS();
    kivtest::removeTestRunRoot();
    return rc;
}
