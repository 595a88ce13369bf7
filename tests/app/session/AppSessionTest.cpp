#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "session/appSession.h"

namespace {

// The program's settings store lives to the process's end and is made once,
// in the configuration folder of that moment. Made before any test, it lies
// in the run's own folder rather than in a test's temporary one, and what the
// tests wrote is saved while that folder still exists: a store saved at exit
// would make the folder again after the run removed it.
class ProgramSettingsInTheRunFolder : public testing::Environment {
  public:
    void SetUp() override { programSettings(); }
    void TearDown() override { programSettings().sync(); }
};

const testing::Environment *const programSettingsEnvironment =
    testing::AddGlobalTestEnvironment(new ProgramSettingsInTheRunFolder);

} // namespace

// Run alone in a child process: the store is made once per process, where the
// per-user configuration folder is at that moment.
TEST(AppSessionChild, ProgramSettingsFile) {
    if (!kivtest::inTestChild()) {
        GTEST_SKIP() << "runs from AppSession.ProgramSettingsLiveInTheUserConfigFolder";
    }
    programSettings().setValue("DialogEvents.x", 12);
    programSettings().sync();
    EXPECT_EQ(programSettings().status(), QSettings::NoError);
    const char *home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(kivtest::readFile(std::string(home) + "/Tessmark/Vantorel.conf"),
              "[General]\nDialogEvents.x=12\n");
}

TEST(AppSession, ProgramSettingsLiveInTheUserConfigFolder) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("AppSessionChild.ProgramSettingsFile", {}, &out)) << out;
}
