// The client library's process-wide state. krvCloudInit runs once per
// process, so each start-up case runs in a child process of its own, with its
// home folder in a temporary folder of the parent's; the parent then looks at
// the database file with the sqlite3 command.
#include "cloudApi.h"

#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "TestSqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using kivtest::exists;
using kivtest::TempDir;

namespace {

// Relative to the home folder. Child and parent each append it to the same temporary home, so both
// look at the same database file.
const char *const kDbFolder = "/appdata/Roaming/Tessmark/Vantorel/settings/sqldb";

// One start-up: the client type, whether the install folder is set before
// krvCloudInit, and what follows.
struct StartCase {
    const char *name;
    int32_t type;
    bool installFirst;
    // Whether the recent-jobs database is expected. In the table it goes with type 0 or 3 and an
    // install folder set before krvCloudInit; either condition alone is not enough.
    bool database;
    int loginFlag;
};
// The parent hands a child its case as an index into this table, so both halves read the same
// expectations.
const StartCase kStarts[] = {
    {"type 3, install folder after", 3, false, false, 0},
    {"type 3, install folder first", 3, true, true, 0},
    {"type 0, install folder first", 0, true, true, 0},
    {"type 1", 1, true, false, 1},
    {"type 2", 2, true, false, 0},
    {"type 4", 4, true, false, 1},
    {"type 5", 5, true, false, 0},
};

// Falls back only when the variable is unset; one that is set but empty comes back as an empty
// string.
std::string envOr(const char *name, const char *otherwise) {
    const char *value = getenv(name);
    return value ? value : otherwise;
}

} // namespace

// ---- Child halves --------------------------------------------------------------

TEST(ClientStateChild, StartUp) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const StartCase &c = kStarts[std::stoi(envOr("KIV_TEST_CASE", "0"))];
    // The parent's folder, so that it can look at what is left there; no other thread runs yet.
    std::string home = envOr("KIV_TEST_HOME", "");
    // Stops before an empty HOME is set, which would send the database path outside the temporary
    // folder.
    ASSERT_FALSE(home.empty());
    // Both variables are replaced before the first library call, so whatever the library derives
    // from the home folder lands under the parent's folder.
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", home.c_str(), 1);
    EXPECT_EQ(krvCloudClientType(), 0);
    EXPECT_EQ(krvCloudUploadQueue(), nullptr);
    if (c.installFirst) krvCloudInstallPathSet((home + "/program").c_str());
    krvCloudInit(c.type, "ignored");
    if (!c.installFirst) krvCloudInstallPathSet((home + "/program").c_str());
    // The second call names a type that could open the database. In the first case the install
    // folder is set by now and type 0 is asked for, so a second start-up that took effect would
    // change the client type and create the file; the checks below expect neither.
    krvCloudInit(c.type == 3 ? 0 : 3, "ignored"); // once per process

    EXPECT_EQ(krvCloudClientType(), c.type);
    EXPECT_EQ(krvCloudUdmClientType(), c.type);
    EXPECT_EQ(krvCloudLoginFlag(), c.loginFlag);
    EXPECT_NE(krvCloudUploadQueue(), nullptr);
    EXPECT_NE(krvCloudHeartbeatList(), nullptr);
    EXPECT_NE(krvCloudNotificationQueue(), nullptr);
    EXPECT_NE(krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE), nullptr);
    EXPECT_EQ(krvCloudRecentJobsDb() != nullptr, c.database);
    EXPECT_EQ(krvCloudRecentJobsTable() != nullptr, c.database);
    EXPECT_EQ(exists(home + kDbFolder + "/client_api.db"), c.database);
    // A null locale argument only reads the current setting, here the one krvCloudInit left.
    std::string locale = setlocale(LC_ALL, nullptr);
    EXPECT_TRUE(locale == "en_US.UTF-8" || locale == "C.UTF-8") << locale;
}

TEST(ClientStateChild, Notifications) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    krvCloudNotifyPost(6, "before init", 1, "%s", "dropped"); // no queue yet: nothing, no failure
    krvCloudInit(2, nullptr);
    KIV_LIST *queue = krvCloudNotificationQueue();
    ASSERT_NE(queue, nullptr);
    // A missing subject or a missing format drops the whole message, so the queue stays empty.
    krvCloudNotifyPost(6, nullptr, 1, "%s", "no subject");
    krvCloudNotifyPost(6, "no format", 1, nullptr);
    EXPECT_EQ(kivListCount(queue), 0u);

    // The formatted text would be 20011 characters: 10 before the x's, 20000 of them and the
    // closing quote. It is cut to 16383, which with the terminator fills 16384 bytes.
    std::string longText(20000, 'x');
    krvCloudNotifyPost(6, "Compressing Failure", 3, "Compress '%s'", longText.c_str());
    auto *first = static_cast<KIV_CONTAINER *>(kivListFirst(queue));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first, KRV_NOTIFY_TYPE), 6u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first, KRV_NOTIFY_LEVEL), 3u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(first, KRV_NOTIFY_SUBJECT), "Compressing Failure");
    EXPECT_EQ(std::string(KIV_CONTAINER_GET_STR(first, KRV_NOTIFY_TEXT)).size(), 16383u);

    // Whatever these two add is older than the loop's messages. The loop posts exactly the cap, so
    // text "0" at the front shows that everything earlier was dropped and nothing from the loop
    // was. The pointer in first is not read again, because its entry leaves the queue here.
    krvCloudNotifyJobSubmitted("JOB-5");
    krvCloudNotifyType4();
    for (uint32_t i = 0; i < KRV_NOTIFY_KEEP; ++i)
        krvCloudNotifyPost(7, "n", 0, "%u", i);
    // The newest are kept up to the cap.
    EXPECT_EQ(kivListCount(queue), KRV_NOTIFY_KEEP);
    auto *oldest = static_cast<KIV_CONTAINER *>(kivListFirst(queue));
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(oldest, KRV_NOTIFY_TEXT), "0");
}

// ---- Parent halves ----------------------------------------------------------------

TEST(ClientState, StartUpByClientTypeAndInstallFolder) {
    for (size_t i = 0; i < sizeof kStarts / sizeof kStarts[0]; ++i) {
        const StartCase &c = kStarts[i];
        SCOPED_TRACE(c.name);
        // A new home for each case, so a database made by one case can't satisfy or spoil the
        // check of the next.
        TempDir home;
        std::string out;
        EXPECT_TRUE(kivtest::runTestInChild(
            "ClientStateChild.StartUp",
            {"KIV_TEST_CASE=" + std::to_string(i), "KIV_TEST_HOME=" + home.path()}, &out))
            << out;
        std::string db = home.path() + kDbFolder + "/client_api.db";
        EXPECT_EQ(exists(db), c.database);
        if (!c.database) continue;
        // The output has to equal this one name, so an extra table would fail the check as well as
        // a missing one.
        EXPECT_EQ(
            kivtest::sqlite3Run(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
            "CLOUD_API_RECENT_JOBS_TABLE");
        EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), "0");
    }
}

TEST(ClientState, NotificationsKeepTheNewestAndNeverFail) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("ClientStateChild.Notifications", {}, &out)) << out;
}

// Runs in the test process itself, without krvCloudInit. The folder is process-wide state, and the
// last one set here stays in force afterwards.
TEST(ClientState, TempFolderGoesToTheEngineAndANullKeepsIt) {
    KivraneCStore store;
    EXPECT_EQ(krvCloudTempPathSet("/tmp/vantorel-a"), 1);
    EXPECT_STREQ(krvCloudTempPathGet(&store), "/tmp/vantorel-a");
    EXPECT_STREQ(krvCloudUdmWorkFolder(), "/tmp/vantorel-a");
    const char *handedOut = krvCloudUdmWorkFolder();
    // Null is accepted with the same result, 1, but leaves the folder as it was.
    EXPECT_EQ(krvCloudTempPathSet(nullptr), 1);
    EXPECT_STREQ(krvCloudTempPathGet(&store), "/tmp/vantorel-a");
    EXPECT_EQ(krvCloudTempPathSet("/tmp/vantorel-b"), 1);
    EXPECT_STREQ(krvCloudUdmWorkFolder(), "/tmp/vantorel-b");
    EXPECT_STREQ(handedOut, "/tmp/vantorel-a"); // a folder handed out stays readable
    EXPECT_EQ(krvCloudTempPathGet(nullptr), nullptr);
}

// A pair counts only when both texts are present and not empty. With either one null or empty, the
// getter returns 0 and hands out neither.
TEST(ClientState, DownloadClientKeepsBothTextsOrNeither) {
    struct Case {
        const char *node, *folder;
        bool kept;
    };
    const Case cases[] = {
        {"NODE-1", "/frames", true}, {"NODE-1", "", false},      {"", "/frames", false},
        {nullptr, "/frames", false}, {"NODE-2", nullptr, false}, {"NODE-2", "/out", true},
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.node ? c.node : "(null)") + " / " + (c.folder ? c.folder : "(null)"));
        // A valid pair goes in first, so a refused pair has something to clear. If the setter
        // merely ignored bad input, the getter would still return OLD and /old and the case would
        // fail.
        krvCloudDownloadClientSet("OLD", "/old");
        krvCloudDownloadClientSet(c.node, c.folder);
        char *node = nullptr, *folder = nullptr;
        EXPECT_EQ(krvCloudDownloadClientGet(&store, &node, &folder), c.kept ? 1 : 0);
        EXPECT_STREQ(node, c.kept ? c.node : nullptr);
        EXPECT_STREQ(folder, c.kept ? c.folder : nullptr);
    }
}
