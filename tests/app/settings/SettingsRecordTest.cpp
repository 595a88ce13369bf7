// The settings record: a fresh record without a file, settings.dat written
// and read back, a file that is not a version-5 stream, and the scratch
// folder's free-space boundary to the byte.
#include "session/settingsRecord.h"

#include <QDialog>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "KivraneContainer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "session/appSession.h"
#include "common/appMessageBox.h"

namespace {

// Each test points the global settingsFolder at its own temporary directory, so loadSettingsFile
// and saveSettingsFile work on a settings.dat that does not exist at first. The record they fill,
// settingsContainer, is global as well and outlives the test, which is why TearDown has more to
// undo than the folder.
class SettingsRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        previousFolder_ = settingsFolder;
        settingsFolder = QString::fromStdString(dir_.path());
    }
    void TearDown() override {
        // The folder goes back before the reload below. In the other order the reload would read
        // this test's settings.dat, since dir_ is destroyed only after TearDown.
        settingsFolder = previousFolder_;
        // Drops the lambda of the free-space test, whose captured references point to locals that
        // are gone by now.
        setScratchFreeBytesReader(nullptr);
        loadSettingsFile(); // a fresh record for the tests after this one
    }
    std::string path() const { return dir_.file("settings.dat"); }

    kivtest::TempDir dir_;
    QString previousFolder_;
};

// An unset text reads as null but an unset number as 0, so a missing number cannot be told from a
// stored 0.
TEST_F(SettingsRecord, WithoutAFileEveryValueStartsUnset) {
    loadSettingsFile();
    ASSERT_NE(settingsContainer, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER), nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_TEMP_FOLDER), nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS), 0u);
}

TEST_F(SettingsRecord, SavedValuesComeBackAndTheFileIsTheOwnersAlone) {
    loadSettingsFile();
    kivContainerSetString(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, "/renders/out");
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x9);
    kivContainerSetString(settingsContainer, KRV_SETTINGS_TEMP_FOLDER, "");
    saveSettingsFile();

    struct stat info {};
    ASSERT_EQ(stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string bytes = kivtest::readFile(path());
    ASSERT_GE(bytes.size(), 4u);
    // The explicit length 4 is needed: built from the bare literal, the string would end at its
    // first zero byte.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x05\x00\x00\x00", 4)); // the stream's version word

    // Changed in memory without a save, so the "/renders/out" expected below can come from the
    // file alone.
    kivContainerSetString(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, "/elsewhere");
    loadSettingsFile();
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER), "/renders/out");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS), 0x9u);
    // Set to an empty text is not the same as never set.
    ASSERT_NE(KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_TEMP_FOLDER), nullptr);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_TEMP_FOLDER), "");
}

TEST_F(SettingsRecord, AFileThatIsNoVersionFiveStreamGivesAFreshRecord) {
    loadSettingsFile();
    kivContainerSetString(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, "/renders/out");
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x1);
    saveSettingsFile();
    std::string bytes = kivtest::readFile(path());
    // The three contents are a full stream with version byte 4, a file one byte short of the
    // version word, and an empty file. At the first load the record in memory still holds
    // "/renders/out" and 0x1, so null and 0 show that a failed load replaces the record.
    for (const std::string &broken :
         {std::string("\x04", 1) + bytes.substr(1), bytes.substr(0, 3), std::string()}) {
        kivtest::writeFile(path(), broken);
        loadSettingsFile();
        EXPECT_EQ(KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER), nullptr);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS), 0u);
    }
}

TEST_F(SettingsRecord, ScratchSpaceOfFiftyGibibytesToTheByte) {
    // The limit itself passes and one byte less is refused, so the comparison is "at least".
    // UINT64_MAX would turn into -1 in a signed 64-bit number and fail.
    const struct {
        uint64_t freeBytes;
        bool passes;
    } cases[] = {
        {53687091200ull, true}, // 50 x 2^30
        {53687091199ull, false},
        {0, false}, // what a failed query gives
        {UINT64_MAX, true},
    };
    QDialog parent;
    parent.setWindowTitle(QStringLiteral("Render Farm"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.freeBytes);
        QString asked;
        setScratchFreeBytesReader([&](const QString &folder) {
            asked = folder;
            return c.freeBytes;
        });
        QString title;
        // Set up before the check runs, because a refusal opens a modal box that holds the call
        // until done(0) closes it. The title has to be read while the box still exists.
        kivtest::ModalDialogRecorder recorder([&](QWidget *box) {
            title = box->windowTitle();
            static_cast<QDialog *>(box)->done(0);
        });
        EXPECT_EQ(checkScratchFreeSpace(QStringLiteral("/scratch"), &parent), c.passes);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(asked, QStringLiteral("/scratch"));
        if (c.passes) {
            EXPECT_EQ(recorder.count(), 0);
            continue;
        }
        ASSERT_EQ(recorder.count(), 1);
        EXPECT_EQ(title, QStringLiteral("Render Farm"));
        EXPECT_EQ(
            recorder.texts().value(0),
            QStringLiteral("Scratch folder:\n\n '/scratch'\n\n has less free diskspace than the required "
                           "minimum size of 50 GBs !!\n\nPlease change scratch path in settings\n"));
    }
}

} // namespace
