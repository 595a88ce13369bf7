// The farm's record kinds as database tables, the way the client API keeps its
// recent jobs and the sync client its synced files, checked with the sqlite3 command.
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneSqlite.h"
#include "KorvalinContainers.h"
#include "TestSqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using kivtest::sqlite3Run;

using kivtest::eventually;

namespace {

// CLOUD_JOB objects used here.
const KIV_CONTAINER_OID kQid = 0x70000, kJobId = 0x70005, kState = 0x10007, kUserName = 0x7000A,
                        kSceneFile = 0x70014, kStudioName = 0x7002E, kCoreHrs = 0x80050, kStamp = 0xA007A;
// UDM_SYNC_CLIENT_FILE objects.
const KIV_CONTAINER_OID kKey = 0x70000, kSha1 = 0x70001, kPath = 0x60002, kModTime = 0x10003, kSize = 0xA0004;

// A database in the per-user data folder, opened as the product opens it.
struct FarmDb {
    // A file left by an earlier run is removed before opening, so each test starts without old
    // rows. Without a data folder the file goes into the current directory.
    FarmDb(const char *ctxName, const char *file) {
        const char *folder = kivSqliteDataFolder(&store);
        path = std::string(folder ? folder : ".") + "/" + file;
        remove(path.c_str());
        ctx = kivSqliteCtxOpen(ctxName, path.c_str(), KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM);
    }
    // The context is closed before the files are removed. SQLite may keep "-wal" and "-shm" files
    // beside the database; removing one that does not exist just fails, and the result is ignored.
    ~FarmDb() {
        kivSqliteCtxClose(ctx);
        for (const char *suffix : {"", "-wal", "-shm"})
            remove((path + suffix).c_str());
    }
    // Drops the table's "delete" trigger straight after opening, which is why the first test can
    // expect no triggers in the whole database.
    KIV_SQLITE_CTX_TABLE *open(const char *name, KIV_SQLITE_SCHEMA_FN schema) {
        KIV_SQLITE_CTX_TABLE *table = kivSqliteCtxTableOpen(ctx, name, schema, 0);
        kivSqliteTableTriggerDrop(table, "delete");
        return table;
    }
    // Reads through the sqlite3 command instead of the library's own context, so a check sees what
    // has reached the database file and not what the library holds in memory.
    std::string sql(const std::string &statement) { return sqlite3Run(path, statement); }
    // Declared before the context and closed over by the destructor's order: the context is closed
    // in the destructor body, before this member is destroyed.
    KivraneCStore store;
    std::string path;
    KIV_SQLITE_CTX *ctx = nullptr;
};

} // namespace

// Follows one job through insert, refused second insert, lookup by key, change and delete,
// comparing the library's view with the file at each stage.
TEST(SqliteRecords, CloudJobRecentJobsTable) {
    FarmDb db("SQLITE_CLOUD_API", "client_api.db");
    ASSERT_NE(db.ctx, nullptr);
    KIV_SQLITE_CTX_TABLE *table = db.open("CLOUD_API_RECENT_JOBS_TABLE", krvContainerCloudJob);
    ASSERT_NE(table, nullptr);
    KIV_CONTAINER *schema = krvContainerCloudJob();
    uint32_t named = 0;
    // Only objects with a name become columns, so the expected column count is taken from the
    // schema itself and follows it when it grows.
    for (uint32_t i = 0; i < kivContainerNumObjects(schema); ++i)
        if (kivContainerOidName(schema, kivContainerOid(schema, i))) ++named;
    kivContainerDestroy(schema, __FILE__, __LINE__);
    EXPECT_EQ(db.sql("SELECT count(*) FROM pragma_table_info('CLOUD_API_RECENT_JOBS_TABLE');"),
              std::to_string(named));
    EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "0");

    // The apostrophe, double quotes and non-ASCII letters would break or alter a statement that
    // pasted the value in unescaped.
    const char *scene = "C:/Projects/O'Neil's \"shot\"/Szene_Ü_日本.ma";
    KIV_CONTAINER *job = krvContainerCloudJob();
    kivContainerSetString(job, kQid, "Q-1001");
    kivContainerSetString(job, kJobId, "J'1");
    kivContainerSetString(job, kUserName, "ann");
    kivContainerSetString(job, kSceneFile, scene);
    kivContainerSetString(job, kStudioName, "Studio North");
    kivContainerSet(job, kState, 4);
    kivContainerSetDouble(job, kCoreHrs, 2.25);
    ASSERT_EQ(kivSqliteTableInsert(table, job, 0), KIV_SQLITE_INSERT_OK);
    // The key "Q-1001" is already there, so the second insert reports that instead of adding or
    // replacing a row.
    EXPECT_EQ(kivSqliteTableInsert(table, job, 0), KIV_SQLITE_INSERT_EXISTS);
    kivContainerDestroy(job, __FILE__, __LINE__);
    // The test never sets SqlLastUpdateTime, so the closing 1 shows that a time was filled in on
    // the way to the table.
    EXPECT_EQ(db.sql("SELECT QID, JobId, UserName, SceneFile, State, CoreHrs, SqlLastUpdateTime > 0 FROM "
                     "CLOUD_API_RECENT_JOBS_TABLE;"),
              std::string("Q-1001|J'1|ann|") + scene + "|4|2.25|1");

    KIV_SQLITE_OBJECT *row = KIV_SQLITE_OBJECT_GET(table, "Q-1001");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(kivSqliteObjectGetStr(row, kSceneFile), scene);
    EXPECT_STREQ(kivSqliteObjectGetStr(row, kJobId), "J'1");
    EXPECT_EQ(kivSqliteObjectGetNum(row, kState), 4);
    // The setters return 1 when the value changes and 0 when it counts as equal.
    EXPECT_EQ(kivSqliteObjectSetNum(row, kState, 9), 1);
    // Differs from the stored path in letter case alone and still counts as a change, unlike the
    // studio name below, which therefore keeps its old spelling in the file.
    EXPECT_EQ(kivSqliteObjectSetStr(row, kSceneFile, "c:/projects/o'neil's \"shot\"/szene_Ü_日本.ma"), 1);
    EXPECT_EQ(kivSqliteObjectSetStr(row, kStudioName, "STUDIO NORTH"), 0); // declared without letter case
    EXPECT_EQ(kivSqliteObjectRelease(row, 0), 1);
    EXPECT_EQ(db.sql("SELECT State, SceneFile, StudioName FROM CLOUD_API_RECENT_JOBS_TABLE;"),
              "9|c:/projects/o'neil's \"shot\"/szene_Ü_日本.ma|Studio North");

    // The deleted object is still handed to the caller and has to be released, though a lookup by
    // its key already finds nothing.
    KIV_SQLITE_OBJECT *gone = kivSqliteObjectDelete(table, "Q-1001", 0);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(KIV_SQLITE_OBJECT_GET(table, "Q-1001"), nullptr);
    kivSqliteObjectRelease(gone, 0);
    // The row may leave the file later than the delete call returns, so the count is polled.
    EXPECT_TRUE(
        eventually([&] { return db.sql("SELECT count(*) FROM CLOUD_API_RECENT_JOBS_TABLE;") == "0"; }));
    EXPECT_EQ(db.sql("PRAGMA integrity_check;"), "ok");
}

TEST(SqliteRecords, SyncClientFileTableGrowsOverOlderFile) {
    FarmDb db("SQLITE_SYNC_CLIENT", "sync_client.db");
    ASSERT_NE(db.ctx, nullptr);
    // A file from an older client: fewer columns, one row.
    db.sql("CREATE TABLE SYNC_CLIENT_TABLE(Key TEXT COLLATE NOCASE PRIMARY KEY, Sha1File TEXT);"
           "INSERT INTO SYNC_CLIENT_TABLE VALUES('/home/ann/old.tif', 'AB12');");
    KIV_SQLITE_CTX_TABLE *table = db.open("SYNC_CLIENT_TABLE", krvContainerUdmSyncClientFile);
    ASSERT_NE(table, nullptr);
    // The two old columns keep their places and the four new ones follow.
    EXPECT_EQ(db.sql("SELECT group_concat(name, ' ') FROM pragma_table_info('SYNC_CLIENT_TABLE');"),
              "Key Sha1File PathUtf8 ModTime Size LastAccessTime");
    // A row from before the change has NULL in an added column; read through the library further
    // down, the same Size gives 0.
    EXPECT_EQ(db.sql("SELECT Key, Sha1File, Size IS NULL FROM SYNC_CLIENT_TABLE;"),
              "/home/ann/old.tif|AB12|1");

    const char *path = "/home/ann/Projekt 'Ä'/frame.0001.exr";
    KIV_CONTAINER *file = krvContainerUdmSyncClientFile();
    kivContainerSetString(file, kKey, path);
    kivContainerSetString(file, kSha1, "CD34");
    // Stored as bytes without the terminating zero, hence the CAST to text in the query below.
    kivContainerBinarySet(file, kPath, path, uint32_t(strlen(path)));
    kivContainerSet(file, kModTime, 1700000000);
    // 7000000000 is above 4294967295, the 32-bit limit, so the size needs the 64-bit setter and
    // column.
    kivContainerSetUint64(file, kSize, 7000000000ull);
    ASSERT_EQ(kivSqliteTableInsert(table, file, 0), KIV_SQLITE_INSERT_OK);
    kivContainerDestroy(file, __FILE__, __LINE__);
    EXPECT_EQ(kivSqliteTableCount(table), 2u);
    EXPECT_EQ(db.sql("SELECT Sha1File, CAST(PathUtf8 AS TEXT), ModTime, Size FROM SYNC_CLIENT_TABLE WHERE "
                     "Sha1File='CD34';"),
              std::string("CD34|") + path + "|1700000000|7000000000");

    KIV_SQLITE_OBJECT *old = KIV_SQLITE_OBJECT_GET(table, "/home/ann/old.tif");
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(kivSqliteObjectGetStr(old, kSha1), "AB12");
    EXPECT_EQ(kivSqliteObjectGetNum64(old, kSize), 0);
    EXPECT_EQ(kivSqliteObjectSetStr(old, kSha1, "ab12"), 1); // a digest's letter case is a change
    EXPECT_EQ(kivSqliteObjectSetNum(old, kSize, 42), 1);
    EXPECT_EQ(kivSqliteObjectRelease(old, 0), 1);
    EXPECT_EQ(db.sql("SELECT Sha1File, Size FROM SYNC_CLIENT_TABLE WHERE Key='/home/ann/old.tif';"),
              "ab12|42");

    KIV_SQLITE_OBJECT *gone = kivSqliteObjectDelete(table, path, 0);
    ASSERT_NE(gone, nullptr);
    kivSqliteObjectRelease(gone, 0);
    // The older row must survive the delete, so the count settles at 1.
    EXPECT_TRUE(eventually([&] { return db.sql("SELECT count(*) FROM SYNC_CLIENT_TABLE;") == "1"; }));
    EXPECT_EQ(db.sql("PRAGMA integrity_check;"), "ok");
}
