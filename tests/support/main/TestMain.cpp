// The entry of the test programs below the GUI: every test runs with its
// per-user folders in the run's temporary root.
#include <gtest/gtest.h>

#include "KivraneEncrypt.h"
#include "TestSupport.h"

int main(int argc, char **argv) {
    // First of all, as in the client: OpenSSL's state then lasts to the
    // process's end, under library threads still running while it exits.
    kivEncryptInit();
    ::testing::InitGoogleTest(&argc, argv);
    if (!kivtest::makeTestRunRoot()) return 2;
    const int rc = RUN_ALL_TESTS();
    kivtest::removeTestRunRoot();
    return rc;
}
