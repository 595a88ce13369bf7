// The store of the output folders chosen on this computer: kept in the
// per-user settings folder, replaced whole at each change, read back after a
// restart (a change of the file), one entry per queue id, and a damaged file
// counted as an empty store.
#include "api/cloudApiOutputFolders.h"

#include "KivraneCStore.h"
#include "KivraneSqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

TEST(OutputFolders, KeptPerQueueIdAcrossRewritesOfTheFile) {
    KivraneCStore strings;
    const char *settings = kivUserSettingsFolder(&strings);
    ASSERT_NE(settings, nullptr);
    const std::string file = std::string(settings) + "/" + KRV_OUTPUT_FOLDERS_FILE;

    ASSERT_TRUE(krvCloudOutputFoldersAdd("QID-STORE", "/home/u/out", "/home/u/video"));
    ASSERT_TRUE(krvCloudOutputFoldersAdd("QID-STORE", "/home/u/out's", nullptr)); // replaces, case kept
    std::string output, video = "unchanged";
    ASSERT_TRUE(krvCloudOutputFoldersGet("qid-store", &output, &video));
    EXPECT_EQ(output, "/home/u/out's");
    EXPECT_EQ(video, "");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(kivtest::readFile(file).find("QID-STORE"), kivtest::readFile(file).rfind("QID-STORE"));

    // As after a restart with a store written meanwhile: the file is what counts.
    const std::string kept = kivtest::readFile(file);
    kivtest::writeFile(file, R"([{"qid":"QID-OTHER","output":"/elsewhere","video":""}])");
    EXPECT_FALSE(krvCloudOutputFoldersGet("QID-STORE", nullptr, nullptr));
    EXPECT_TRUE(krvCloudOutputFoldersGet("QID-OTHER", &output, nullptr));
    EXPECT_EQ(output, "/elsewhere");
    // A damaged store is an empty one, and the next submission writes it anew.
    kivtest::writeFile(file, std::string(600, '[') + "not json");
    EXPECT_FALSE(krvCloudOutputFoldersGet("QID-OTHER", nullptr, nullptr));
    EXPECT_TRUE(krvCloudOutputFoldersAdd("QID-STORE", "/home/u/out", nullptr));
    EXPECT_TRUE(krvCloudOutputFoldersGet("QID-STORE", &output, nullptr));
    kivtest::writeFile(file, kept);
    EXPECT_FALSE(krvCloudOutputFoldersAdd("", "/x", nullptr));
    EXPECT_FALSE(krvCloudOutputFoldersGet(nullptr, nullptr, nullptr));
}
