/*
 * Checks the cached row objects of the SQLite layer: KIV_SQLITE_OBJECT_GET hands out a counted
 * reference, setters change the object in memory, and kivSqliteObjectRelease writes pending
 * changes to the row. The tests compare three views: the object, the counters from stats(), and
 * the database read by path through sql(). Work done by the table thread, such as removing deleted
 * rows and freeing idle objects, happens later and is polled with eventually(). Every reference
 * taken must be released, since deletion and idle freeing wait for the count to reach zero.
 */
#include "KivraneSqlite.h"

#include "KivraneContainer.h"
#include "SqliteTestSchema.h"
#include "TestSqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace sqltest;
using kivtest::sqlite3Run;

using kivtest::eventually;

namespace {

// A table "Items" holding rows "alpha" and "beta".
class SqliteObject : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("objects.db");
        ctx = kivSqliteCtxOpen("SQLITE_OBJECTS", path.c_str(), KIV_SQLITE_OPEN_FAST);
        ASSERT_NE(ctx, nullptr);
        table = kivSqliteCtxTableOpen(ctx, "Items", schemaV1, 0);
        ASSERT_NE(table, nullptr);
        for (const char *key : {"alpha", "beta"}) {
            // Title "Title", flags 0x0F and delta -5 are the starting values that the tests
            // compare against.
            KIV_CONTAINER *record = item(key, "Title", 0x0F, -5);
            ASSERT_EQ(kivSqliteTableInsert(table, record, 0), KIV_SQLITE_INSERT_OK);
            drop(record);
        }
    }
    // A test that closes the context itself must set ctx to null, or it would be closed twice
    // here.
    void TearDown() override { kivSqliteCtxClose(ctx); }
    // Works on the file by path and not through ctx, so it shows what has been written, not
    // changes still held in a cached object. Columns come back separated by "|".
    std::string sql(const std::string &statement) { return sqlite3Run(path, statement); }
    KIV_SQLITE_TABLE_STATS stats() {
        KIV_SQLITE_TABLE_STATS s{};
        kivSqliteTableStats(table, &s);
        return s;
    }

    kivtest::TempDir dir;
    std::string path;
    KIV_SQLITE_CTX *ctx = nullptr;
    // Has no close of its own in the fixture; it must not be used once ctx has been closed.
    KIV_SQLITE_CTX_TABLE *table = nullptr;
};

} // namespace

TEST_F(SqliteObject, GetSharesOneObjectPerKey) {
    EXPECT_EQ(KIV_SQLITE_OBJECT_GET(table, "nothing"), nullptr);
    // Asking for a missing key must not leave an entry in the cache.
    EXPECT_EQ(stats().cachedObjects, 0u);
    EXPECT_EQ(KIV_SQLITE_OBJECT_GET(nullptr, "alpha"), nullptr);

    KIV_SQLITE_OBJECT *first = KIV_SQLITE_OBJECT_GET(table, "alpha");
    KIV_SQLITE_OBJECT *second = KIV_SQLITE_OBJECT_GET(table, "alpha");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Both calls gave the same pointer but counted separately, so two releases are needed.
    EXPECT_EQ(kivSqliteObjectRefCount(first), 2u);
    EXPECT_EQ(stats().cachedObjects, 1u);
    // Columns load on first read, each with its type.
    EXPECT_STREQ(kivSqliteObjectGetStr(first, kTitle), "Title");
    EXPECT_EQ(kivSqliteObjectGetNum(first, kDelta), -5);
    EXPECT_EQ(kivSqliteObjectGetNum64(first, kFlags), 0x0F);
    // Five thousand million does not fit in 32 bits, so this needs the 64-bit getter.
    EXPECT_EQ(kivSqliteObjectGetNum64(first, kSize), 5000000000ll);
    // Reading a number column as text gives null; the value is not converted.
    EXPECT_EQ(kivSqliteObjectGetStr(first, kFlags), nullptr);
    EXPECT_EQ(kivSqliteObjectRelease(first, 0), 1);
    EXPECT_EQ(kivSqliteObjectRelease(second, 0), 1);
    // The object can still be read at zero references because it stays in the cache until it has
    // been idle for a while.
    EXPECT_EQ(kivSqliteObjectRefCount(first), 0u);
    EXPECT_EQ(stats().writeBacks, 0u); // nothing changed, no UPDATE
}

TEST_F(SqliteObject, ChangesAreWrittenBackAtRelease) {
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "alpha");
    ASSERT_NE(object, nullptr);
    uint64_t stampBefore = std::stoull(sql("SELECT Stamp FROM Items WHERE Name='alpha';"));
    // Setters return 1 for a real change and 0 otherwise. Equal values do not count as changes, so
    // they cause no write.
    EXPECT_EQ(kivSqliteObjectSetStr(object, kTitle, "Title"), 0); // the same text
    EXPECT_EQ(kivSqliteObjectSetNum(object, kDelta, -5), 0);      // the same number
    EXPECT_EQ(kivSqliteObjectSetStr(object, kTitle, "it's \"new\" — ✓"), 1);
    EXPECT_EQ(kivSqliteObjectSetNum(object, kDelta, -7), 1);
    EXPECT_EQ(kivSqliteObjectSetUint(object, kFlags, 0xFFu), 1);
    // 0xFF with the bits of 0x0F cleared leaves 0xF0, the 240 expected below. Flags is changed
    // twice but written once.
    EXPECT_EQ(kivSqliteObjectBitsClear(object, kFlags, 0x0F), 1);
    EXPECT_EQ(kivSqliteObjectSetNum(object, kSize, 1ll << 40), 1);
    // An unknown column is refused with 0 and does not disturb the changes already pending.
    EXPECT_EQ(kivSqliteObjectSetStr(object, 0x7000F, "no such column"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the stamp is in milliseconds
    EXPECT_EQ(kivSqliteObjectRelease(object, 0), 1);
    EXPECT_EQ(sql("SELECT Title, Delta, Flags, Size FROM Items WHERE Name='alpha';"),
              "it's \"new\" — ✓|-7|240|1099511627776");
    // The test never sets the stamp; the write-back renews it together with the changed columns.
    EXPECT_GT(std::stoull(sql("SELECT Stamp FROM Items WHERE Name='alpha';")), stampBefore);
    EXPECT_EQ(sql("SELECT Title FROM Items WHERE Name='beta';"), "Title");
    KIV_SQLITE_TABLE_STATS s = stats();
    EXPECT_EQ(s.writeBacks, 1u);
    EXPECT_EQ(s.fieldsWritten, 5u); // four columns and the stamp

    // Clearing a text stores NULL.
    object = KIV_SQLITE_OBJECT_GET(table, "alpha");
    EXPECT_EQ(kivSqliteObjectSetStr(object, kTitle, nullptr), 1);
    EXPECT_EQ(kivSqliteObjectGetStr(object, kTitle), nullptr);
    kivSqliteObjectRelease(object, 0);
    EXPECT_EQ(sql("SELECT Title IS NULL FROM Items WHERE Name='alpha';"), "1");
}

TEST_F(SqliteObject, LetterCaseCountsExceptInNoCaseColumns) {
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "alpha");
    ASSERT_NE(object, nullptr);
    // The stored text is "Title", so this differs in letter case alone and still has to be
    // written.
    EXPECT_EQ(kivSqliteObjectSetStr(object, kTitle, "TITLE"), 1); // exact column: a real change
    EXPECT_EQ(kivSqliteObjectSetStr(object, kOwner, "ANN"), 0);   // declared without letter case
    EXPECT_EQ(kivSqliteObjectSetStr(object, kOwner, "Bob"), 1);
    kivSqliteObjectRelease(object, 0);
    EXPECT_EQ(sql("SELECT Title, Owner FROM Items WHERE Name='alpha';"), "TITLE|Bob");
}

TEST_F(SqliteObject, FailedWriteBackKeepsChangesForTheNextOne) {
    // A TEMP trigger exists only in the connection that made it, so it is created through
    // kivSqliteExec to hit the layer's own UPDATE. RAISE(ABORT) makes that statement fail and
    // leaves the row as it was.
    ASSERT_EQ(kivSqliteExec(table,
                            "CREATE TEMP TRIGGER block BEFORE UPDATE ON Items BEGIN SELECT RAISE(ABORT, "
                            "'blocked'); END;"),
              1);
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "alpha");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kivSqliteObjectSetStr(object, kTitle, "kept"), 1);
    // A failed write-back is reported as 0 and counted in writeFailures, while the row keeps its
    // old text.
    EXPECT_EQ(kivSqliteObjectRelease(object, 0), 0);
    EXPECT_EQ(stats().writeFailures, 1u);
    EXPECT_EQ(sql("SELECT Title FROM Items WHERE Name='alpha';"), "Title");

    ASSERT_EQ(kivSqliteExec(table, "DROP TRIGGER temp.block;"), 1);
    object = KIV_SQLITE_OBJECT_GET(table, "alpha");
    ASSERT_NE(object, nullptr);
    // The file still says "Title" here, so "kept" can only come from the cached object with its
    // unsaved change.
    EXPECT_STREQ(kivSqliteObjectGetStr(object, kTitle), "kept");
    EXPECT_EQ(kivSqliteObjectRelease(object, 0), 1); // retried without a new change
    EXPECT_EQ(sql("SELECT Title FROM Items WHERE Name='alpha';"), "kept");
    // The failed attempt is not included: writeBacks counts successful writes.
    EXPECT_EQ(stats().writeBacks, 1u);
}

TEST_F(SqliteObject, DeleteHidesTheKeyAndTheLastReleaseRemovesTheRow) {
    EXPECT_EQ(kivSqliteObjectDelete(table, "nothing", 0), nullptr);
    KIV_SQLITE_OBJECT *held = KIV_SQLITE_OBJECT_GET(table, "alpha");
    // Returns the shared object with a further reference for the caller, so both held and deleted
    // have to be released.
    KIV_SQLITE_OBJECT *deleted = kivSqliteObjectDelete(table, "alpha", 0);
    ASSERT_EQ(deleted, held);
    EXPECT_EQ(kivSqliteObjectRefCount(deleted), 2u);
    EXPECT_EQ(KIV_SQLITE_OBJECT_GET(table, "alpha"), nullptr); // hidden while still referenced
    // One reference is left, so the row must survive this release.
    kivSqliteObjectRelease(deleted, 0);
    EXPECT_EQ(stats().deletions, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // two table-thread cycles
    EXPECT_EQ(sql("SELECT count(*) FROM Items WHERE Name='alpha';"), "1");

    kivSqliteObjectRelease(held, 0);
    // The deletion is counted by the last release itself, but the row goes later on the table
    // thread, which is why the checks on the file and the cache are polled.
    EXPECT_EQ(stats().deletions, 1u);
    EXPECT_EQ(KIV_SQLITE_OBJECT_GET(table, "alpha"), nullptr);
    EXPECT_TRUE(eventually([&] { return sql("SELECT count(*) FROM Items WHERE Name='alpha';") == "0"; }));
    EXPECT_TRUE(eventually([&] { return stats().cachedObjects == 0; }));
    EXPECT_EQ(sql("SELECT Name FROM Items;"), "beta");

    // Gone: the key may be inserted again.
    KIV_CONTAINER *record = item("alpha", "Reborn");
    // The insert is repeated until it is accepted, and the poll ends at that first success, so the
    // row goes in once.
    EXPECT_TRUE(eventually([&] { return kivSqliteTableInsert(table, record, 0) == KIV_SQLITE_INSERT_OK; }));
    drop(record);
    // The key leaves the deleted set just after its DELETE ran.
    KIV_SQLITE_OBJECT *reborn = nullptr;
    // A null result takes no reference, and the first object found ends the poll, so the single
    // release below is enough.
    ASSERT_TRUE(eventually([&] { return (reborn = KIV_SQLITE_OBJECT_GET(table, "alpha")) != nullptr; }));
    EXPECT_STREQ(kivSqliteObjectGetStr(reborn, kTitle), "Reborn");
    kivSqliteObjectRelease(reborn, 0);
}

TEST_F(SqliteObject, LastReleaseOfADeletedObjectRacesThePurgeSafely) {
    // The table thread frees a deleted object as soon as its last reference is
    // gone; with the clock sped up it purges continuously, so a release that
    // touched the object after dropping its lock would read freed memory
    // (reported by AddressSanitizer).
    const int kRows = 100;
    // The recursive query counts i from 0 up to 99, giving kRows rows named row0 to row99.
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(kRows - 1) +
                             ") INSERT INTO Items (Name, Title) SELECT 'row' || i, 'Gone' FROM n;";
    ASSERT_EQ(kivSqliteExec(table, rows.c_str()), 1);
    kivtest::FastClock fast(1000);
    for (int i = 0; i < kRows; ++i) {
        // No reference was taken before, so the one returned here is the only one and the release
        // below is the last.
        KIV_SQLITE_OBJECT *object = kivSqliteObjectDelete(table, ("row" + std::to_string(i)).c_str(), 0);
        ASSERT_NE(object, nullptr);
        // The write-back holds the lock long enough for the purge to queue on it.
        kivSqliteObjectSetNum(object, kDelta, i);
        EXPECT_EQ(kivSqliteObjectRelease(object, 0), 1);
    }
    // Exact without polling, since each last release counts its deletion before it returns.
    EXPECT_EQ(stats().deletions, uint64_t(kRows));
    // The two rows left are alpha and beta from SetUp.
    EXPECT_TRUE(eventually([&] { return sql("SELECT count(*) FROM Items;") == "2"; }));
    EXPECT_TRUE(eventually([&] { return stats().cachedObjects == 0; }));
}

TEST_F(SqliteObject, IdleObjectsAreFreedAfterFiveMinutes) {
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "beta");
    ASSERT_NE(object, nullptr);
    kivSqliteObjectRelease(object, 0);
    // Releasing the last reference does not free the object; it stays cached for a later get.
    EXPECT_EQ(stats().cachedObjects, 1u);
    kivtest::FastClock fast(1000); // 300 clock seconds pass in 0.3 s
    EXPECT_TRUE(eventually([&] { return stats().cachedObjects == 0; }));
}

TEST_F(SqliteObject, CloseWritesChangesThatFailedEarlier) {
    ASSERT_EQ(kivSqliteExec(table,
                            "CREATE TEMP TRIGGER block BEFORE UPDATE ON Items BEGIN SELECT RAISE(ABORT, "
                            "'blocked'); END;"),
              1);
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "beta");
    ASSERT_NE(object, nullptr);
    kivSqliteObjectSetNum(object, kDelta, 99);
    EXPECT_EQ(kivSqliteObjectRelease(object, 0), 0);
    // The trigger is dropped but the object is not fetched again, so the pending 99 has no release
    // left to write it and depends on the close.
    ASSERT_EQ(kivSqliteExec(table, "DROP TRIGGER temp.block;"), 1);
    // A second open of the table under the same name keeps the first valid until close.
    KIV_SQLITE_CTX_TABLE *again = kivSqliteCtxTableOpen(ctx, "Items", schemaV1, 0);
    ASSERT_NE(again, nullptr);
    // Both opens are counted, yet the single close of the context below ends them together.
    EXPECT_EQ(kivSqliteTableCount(table), 2u);
    kivSqliteCtxClose(ctx);
    ctx = nullptr;
    // Read without polling: the change must be in the file by the time the close has returned.
    EXPECT_EQ(sql("SELECT Delta FROM Items WHERE Name='beta';"), "99");
}
