// The session heartbeat against the farm test server, the farm's order to end
// the program (in a fresh process each, so the program-wide end stays there),
// and the recent-jobs table's upkeep on a real SQLite file, looked at with sqlite3.
#include "api/cloudApiHeartbeat.h"

#include "cloudApi.h"
#include "cloudApiNet.h"
#include "cloudApiUtil.h"

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSqlite.h"
#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "FarmTestServer.h"
#include "SampleFarm.h"
#include "TestSqlite.h"
#include "TestSupport.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using kivtest::FarmTestServer;
using kivtest::SampleFarm;
using kivtest::TempDir;

namespace {

const uint32_t kDay = 86400;

struct ContainerList {
    ContainerList() : list(kivContainerListCreate(__FILE__, __LINE__)) {}
    ~ContainerList() { kivContainerListDestroy(list, __FILE__, __LINE__); }
    KIV_LIST *list;
};

// A registration as the session adds it: host, port and the session's texts.
KIV_CONTAINER *registration(KIV_LIST *list, int port, const char *zrp) {
    KIV_CONTAINER *entry = krvContainerCloudHeartbeat();
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_HOST, "127.0.0.1");
    kivContainerSet(entry, KRV_CLOUD_HEARTBEAT_PORT, uint32_t(port));
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_CID, "CID-1");
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_ZRP, zrp);
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_LID, "LID-1");
    kivContainerSet(entry, KRV_CLOUD_HEARTBEAT_TIME, 5u);
    kivListAppend(list, entry);
    return entry;
}

KIV_CONTAINER *job(const char *qid, const std::string &projectFolder, const char *scene) {
    KIV_CONTAINER *made = krvContainerCloudJob();
    kivContainerSetString(made, KRV_CLOUD_JOB_QID, qid);
    kivContainerSetString(made, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, projectFolder.c_str());
    kivContainerSetString(made, KRV_CLOUD_JOB_SCENE_FILE, scene);
    kivContainerSetString(made, KRV_CLOUD_JOB_SYNC_LOG, "uploaded a.png");
    kivContainerSetString(made, KRV_CLOUD_JOB_SYNC_LOG_CLIENT, "client log");
    return made;
}

// A recent-jobs table in its own database file, as the library opens it.
struct RecentJobsFile {
    explicit RecentJobsFile(const std::string &folder, const char *name) : path(folder + "/client_api.db") {
        db = kivSqliteCtxOpen(name, path.c_str(), 0);
        table = kivSqliteCtxTableOpen(db, "CLOUD_API_RECENT_JOBS_TABLE", krvContainerCloudJob, 0);
        kivSqliteTableTriggerDrop(table, "delete");
    }
    ~RecentJobsFile() { close(); }
    // Writes what is pending and lets the file be read from outside.
    void close() {
        if (db) kivSqliteCtxClose(db);
        db = nullptr;
        table = nullptr;
    }
    std::string query(const std::string &sql) { return kivtest::sqlite3Run(path, sql); }
    std::string path;
    KIV_SQLITE_CTX *db = nullptr;
    KIV_SQLITE_CTX_TABLE *table = nullptr;
};

int save(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record) {
    kivtest::Record owned(record);
    return krvCloudRecentJobSaveTo(table, record);
}

// The folder the exit cases share between the test and its re-run in the child.
std::string exitHome(const TempDir &made) {
    const char *inherited = getenv("KIV_HEARTBEAT_HOME");
    if (inherited) return inherited;
    setenv("KIV_HEARTBEAT_HOME", made.path().c_str(), 1);
    return made.path();
}

// The farm that orders the end, served from the test's own process: the
// child's re-run finds its port and the test CA it trusts in the environment,
// as it finds the home, so the child that ends holds no server thread.
class ExitFarm {
  public:
    ExitFarm() {
        const char *inheritedPort = getenv("KIV_HEARTBEAT_PORT");
        const char *inheritedCa = getenv("KIV_HEARTBEAT_CA");
        if (inheritedPort && inheritedCa) {
            port_ = atoi(inheritedPort);
            caFile_ = inheritedCa;
            return;
        }
        server_ = std::make_unique<FarmTestServer>();
        farm_ = std::make_unique<SampleFarm>(*server_);
        farm_->setHeartbeatFlags(KRV_HEARTBEAT_FLAG_EXIT);
        port_ = server_->port();
        caFile_ = kivtest::testPki().ca.caFile();
        setenv("KIV_HEARTBEAT_PORT", std::to_string(port_).c_str(), 1);
        setenv("KIV_HEARTBEAT_CA", caFile_.c_str(), 1);
    }
    ~ExitFarm() {
        if (!server_) return;
        server_->stop(); // its connection to the child that ended may still be served: before the farm goes
        unsetenv("KIV_HEARTBEAT_PORT");
        unsetenv("KIV_HEARTBEAT_CA");
    }
    int port() const { return port_; }
    const std::string &caFile() const { return caFile_; }

  private:
    std::unique_ptr<FarmTestServer> server_;
    std::unique_ptr<SampleFarm> farm_;
    int port_ = 0;
    std::string caFile_;
};

// In the child: the library with its recent-jobs database under `home`, a job
// saved and another one deleted but not yet written, then a heartbeat that
// the farm answers with the order to end the program.
void heartbeatEndsProgram(const std::string &home, const ExitFarm &farm) {
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", home.c_str(), 1);
    krvCloudInstallPathSet((home + "/program").c_str());
    krvCloudInit(0, nullptr);
    KIV_SQLITE_CTX_TABLE *table = krvCloudRecentJobsTable();
    if (!table) _exit(10);
    kivtest::Record kept(job("JOB-KEPT", home, "a.scene"));
    kivtest::Record gone(job("JOB-GONE", home, "b.scene"));
    if (krvCloudRecentJobSave(kept.c) != 1 || krvCloudRecentJobSave(gone.c) != 1) _exit(11);
    KIV_SQLITE_OBJECT *row = kivSqliteObjectDelete(table, "JOB-GONE", 0);
    if (!row) _exit(12);
    kivSqliteObjectRelease(row, 0);

    kivTlsSetCaFile(farm.caFile().c_str());
    ContainerList registrations;
    registration(registrations.list, farm.port(), "ZRP-1");
    krvCloudHeartbeatPass(registrations.list);
}

const char *const kDbFolder = "/appdata/Roaming/Tessmark/Vantorel/settings/sqldb";

} // namespace

// Each answer stamps the time and counts; rounds may follow at once; a
// registration nobody answers keeps both.
TEST(Heartbeat, AnswersStampTimeAndCount) {
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    ContainerList registrations;
    KIV_CONTAINER *live = registration(registrations.list, server.port(), "ZRP-LIVE");

    int32_t before = kivTimeNowSecs();
    EXPECT_EQ(krvCloudHeartbeatPass(registrations.list), 1u);
    EXPECT_EQ(krvCloudHeartbeatPass(registrations.list), 1u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(live, KRV_CLOUD_HEARTBEAT_COUNT), 2u);
    EXPECT_GE(int32_t(KIV_CONTAINER_GET_UINT(live, KRV_CLOUD_HEARTBEAT_TIME)), before);
    EXPECT_EQ(krvCloudHeartbeatEnded(), 0);

    // The farm saw the registration itself, twice.
    size_t beats = 0;
    for (const kivtest::FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT) continue;
        ++beats;
        kivtest::Record sent(kivtest::farmRequestRecord(frame));
        EXPECT_EQ(kivtest::textOf(sent.c, KRV_CLOUD_HEARTBEAT_ZRP), "ZRP-LIVE");
        EXPECT_EQ(kivtest::textOf(sent.c, KRV_CLOUD_HEARTBEAT_LID), "LID-1");
    }
    EXPECT_EQ(beats, 2u);

    ContainerList unreached;
    KIV_CONTAINER *nowhere = registration(unreached.list, kivtest::closedLoopbackPort(), "ZRP-GONE");
    {
        kivtest::FastClock fast(100); // three connection tries a second apart
        EXPECT_EQ(krvCloudHeartbeatPass(unreached.list), 0u);
    }
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(nowhere, KRV_CLOUD_HEARTBEAT_COUNT), 0u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(nowhere, KRV_CLOUD_HEARTBEAT_TIME), 5u);
}

// A farm that opens the connection, reads the heartbeat and never answers it
// counts as no answer once the reply time is over: time and count stay.
TEST(Heartbeat, SilentFarmIsNoAnswer) {
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    server.on(KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT, [](const kivtest::FarmFrame &) {
        kivtest::FarmReply none;
        none.silent = true;
        return none;
    });
    krvCloudSetConnectTimeout(1); // non-blocking, as the client library runs
    ContainerList registrations;
    KIV_CONTAINER *silent = registration(registrations.list, server.port(), "ZRP-SILENT");
    std::atomic<uint32_t> answered{99};
    std::thread round([&] { answered = krvCloudHeartbeatPass(registrations.list); });
    // The connection in real time; only the minute of the reply time runs fast.
    ASSERT_TRUE(server.waitForRequests(2, 10000));
    {
        kivtest::FastClock fast(1000);
        round.join();
    }
    krvCloudSetConnectTimeout(0);
    EXPECT_EQ(answered, 0u);
    EXPECT_EQ(server.requests().back().type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(silent, KRV_CLOUD_HEARTBEAT_COUNT), 0u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(silent, KRV_CLOUD_HEARTBEAT_TIME), 5u);
    EXPECT_EQ(krvCloudHeartbeatEnded(), 0);
}

// The farm's order ends the process with 0, and only after the pending
// writes of the recent-jobs table are on disk.
TEST(HeartbeatDeathTest, ExitOrderEndsWithZeroAfterTheDatabaseIsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir made;
    std::string home = exitHome(made);
    ExitFarm farm;
    EXPECT_EXIT(heartbeatEndsProgram(home, farm), ::testing::ExitedWithCode(0), "");
    unsetenv("KIV_HEARTBEAT_HOME");
    std::string db = home + kDbFolder + "/client_api.db";
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT QID FROM CLOUD_API_RECENT_JOBS_TABLE ORDER BY QID;"),
              "JOB-KEPT");
}

namespace {
void hookLeaves(void) {
    // The database is closed before the application is told.
    _exit(krvCloudRecentJobsTable() == nullptr && krvCloudHeartbeatEnded() ? 3 : 4);
}
} // namespace

// With a hook the application leaves its own way, after the database is closed.
TEST(HeartbeatDeathTest, ExitOrderRunsTheHookAfterTheDatabaseIsClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir made;
    std::string home = exitHome(made);
    ExitFarm farm;
    EXPECT_EXIT(
        {
            krvCloudExitHookSet(hookLeaves);
            heartbeatEndsProgram(home, farm);
        },
        ::testing::ExitedWithCode(3), "");
    unsetenv("KIV_HEARTBEAT_HOME");
}

// A stored job carries its deletion time and the project mark, without its event list and sync logs.
TEST(Heartbeat, RecentJobSaveMarksAndEmpties) {
    TempDir dir;
    RecentJobsFile file(dir.path(), "TEST_RECENT_SAVE");
    int32_t before = kivTimeNowSecs();
    EXPECT_EQ(save(file.table, job("JOB-1", dir.path(), "a.scene")), 1);
    EXPECT_EQ(save(file.table, job("JOB-1", dir.path(), "a.scene")), 3);
    EXPECT_EQ(krvCloudRecentJobSaveTo(nullptr, nullptr), 0);
    file.close();
    EXPECT_EQ(file.query("SELECT QID, Flags3 & 2048, DeletionTime >= " + std::to_string(before) +
                         ", coalesce(SyncLog, ''), coalesce(SyncLogClient, '') FROM "
                         "CLOUD_API_RECENT_JOBS_TABLE;"),
              "JOB-1|2048|1||");
}

// Rows whose project folder or scene file is gone lose the mark; the others keep it.
TEST(Heartbeat, RecentJobsCheckClearsMissingProjects) {
    TempDir dir;
    std::string project = dir.path() + "/project";
    ASSERT_EQ(kivFolderCreate((project + "/scenes").c_str()), 1);
    kivtest::writeFile(project + "/scenes/shot.scene", "scene");
    kivtest::writeFile(project + "/scenes/gone.scene", "scene");
    RecentJobsFile file(dir.path(), "TEST_RECENT_CHECK");
    struct Case {
        const char *qid;
        std::string folder;
        const char *scene;
        int mark;
    } cases[] = {
        {"JOB-PRESENT", project, "scenes/shot.scene", 2048},
        {"JOB-SCENE-GONE", project, "scenes/gone.scene", 0},
        {"JOB-FOLDER-GONE", dir.path() + "/elsewhere", "scenes/shot.scene", 0},
    };
    for (const Case &c : cases)
        ASSERT_EQ(save(file.table, job(c.qid, c.folder, c.scene)), 1) << c.qid;
    ASSERT_EQ(unlink((project + "/scenes/gone.scene").c_str()), 0);

    EXPECT_EQ(krvCloudRecentJobsCheck(file.table), 2u);
    EXPECT_EQ(krvCloudRecentJobsCheck(file.table), 0u); // cleared rows are not looked at again
    file.close();
    for (const Case &c : cases)
        EXPECT_EQ(
            file.query(std::string("SELECT Flags3 & 2048 FROM CLOUD_API_RECENT_JOBS_TABLE WHERE QID = '") +
                       c.qid + "';"),
            std::to_string(c.mark))
            << c.qid;
}

// Rows written 30 days and one second ago or longer go; younger rows stay.
TEST(Heartbeat, RecentJobsPurgeKeepsThirtyDays) {
    TempDir dir;
    RecentJobsFile file(dir.path(), "TEST_RECENT_PURGE");
    struct Case {
        const char *qid;
        uint32_t ageSecs; // at the purge
        bool kept;
    } cases[] = {
        {"JOB-40-DAYS", 40 * kDay, false},
        {"JOB-30-DAYS-1S", KRV_RECENT_JOBS_KEEP_SECS + 1, false},
        {"JOB-30-DAYS", KRV_RECENT_JOBS_KEEP_SECS, true},
        {"JOB-29-DAYS", 29 * kDay, true},
        {"JOB-NEW", 0, true},
    };
    const int64_t now = kivTimeNowSecs();
    for (const Case &c : cases) {
        kivtest::Record row(job(c.qid, dir.path(), "a.scene"));
        kivContainerSet(row.c, KRV_CLOUD_JOB_DELETION_TIME, uint32_t(now - c.ageSecs));
        ASSERT_EQ(kivSqliteTableInsert(file.table, row.c, 0), 1) << c.qid;
    }
    EXPECT_EQ(krvCloudRecentJobsPurge(file.table, now), 2u);
    file.close();
    for (const Case &c : cases)
        EXPECT_EQ(file.query(std::string("SELECT count(*) FROM CLOUD_API_RECENT_JOBS_TABLE WHERE QID = '") +
                             c.qid + "';"),
                  c.kept ? "1" : "0")
            << c.qid;
}
