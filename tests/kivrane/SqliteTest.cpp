#include "KivraneSqlite.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "SqliteTestSchema.h"
#include "TestSqlite.h"
#include "TestChild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

using namespace sqltest;
using kivtest::sqlite3Run;

using kivtest::eventually;

namespace {

// One database file in a fresh folder, with its context closed at the end.
struct Db {
    explicit Db(uint32_t flags = KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM,
                const char *name = "SQLITE_TEST")
        : path(dir.file("test.db")) {
        ctx = kivSqliteCtxOpen(name, path.c_str(), flags);
    }
    ~Db() { kivSqliteCtxClose(ctx); }
    KIV_SQLITE_CTX_TABLE *open(KIV_SQLITE_SCHEMA_FN schema = schemaV1, const char *table = "Items") {
        return kivSqliteCtxTableOpen(ctx, table, schema, 0);
    }
    void reopen(uint32_t flags = KIV_SQLITE_OPEN_FAST) {
        kivSqliteCtxClose(ctx);
        ctx = kivSqliteCtxOpen("SQLITE_TEST", path.c_str(), flags);
    }
    std::string sql(const std::string &statement) { return sqlite3Run(path, statement); }
    kivtest::TempDir dir;
    std::string path;
    KIV_SQLITE_CTX *ctx = nullptr;
};

int insert(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record) {
    int result = kivSqliteTableInsert(table, record, 0);
    drop(record);
    return result;
}

// Deletes the row of `key` behind its released row object's back; the delete
// trigger must make the object go.
void deleteBehindTheObject(KIV_SQLITE_CTX_TABLE *table, const char *key) {
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, key);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kivSqliteObjectRelease(object, 0), 1);
    const std::string sql = std::string("DELETE FROM Items WHERE Name = '") + key + "';";
    ASSERT_EQ(kivSqliteExec(table, sql.c_str()), 1);
    EXPECT_TRUE(eventually([&] { return KIV_SQLITE_OBJECT_GET(table, key) == nullptr; }));
}

// The context threads of this process running now.
int contextThreads() {
    return kivtest::liveThreadsNamed("SQLITE_CTX_THREAD") +
           kivtest::liveThreadsNamed("SQLITE_CTX_TABLE_THREAD");
}

} // namespace

// A context that is only read, as a pass over a cached project reads it,
// starts none of its threads; the first insert starts them and is answered,
// and the close ends them.
TEST(SqliteContext, ThreadsStartWithTheFirstInsert) {
    const int before = contextThreads();
    {
        Db db;
        KIV_SQLITE_CTX_TABLE *table = db.open();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(kivSqliteTableCount(table), 0u);
        EXPECT_LE(contextThreads(), before);
        EXPECT_EQ(insert(table, item("k", "x")), KIV_SQLITE_INSERT_OK);
        // Each thread names itself once running: the table thread may not have yet.
        EXPECT_TRUE(eventually([&] { return contextThreads() >= before + 2; }));
        EXPECT_EQ(kivSqliteTableCount(table), 1u);
    }
    EXPECT_TRUE(eventually([&] { return contextThreads() <= before; }));
}

TEST(SqliteContext, OpenSettingsByFlags) {
    struct Case {
        uint32_t flags;
        const char *journal;
    } cases[] = {
        {0, "delete"}, {KIV_SQLITE_OPEN_FAST, "wal"}, {KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM, "wal"}};
    for (const Case &c : cases) {
        kivtest::TempDir dir;
        std::string path = dir.file("x.db");
        // Triggers of any name, left by an earlier run, are all dropped at open.
        sqlite3Run(path,
                   "CREATE TABLE t(a); CREATE TRIGGER \"odd \"\"name\" AFTER INSERT ON t BEGIN SELECT 1; END;"
                   "CREATE TRIGGER t_delete_trigger AFTER DELETE ON t BEGIN SELECT 1; END;");
        ASSERT_EQ(sqlite3Run(path, "SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "2");
        KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("SQLITE_FLAGS", path.c_str(), c.flags);
        ASSERT_NE(ctx, nullptr) << c.flags;
        EXPECT_EQ(sqlite3Run(path, "SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "0")
            << c.flags;
        EXPECT_EQ(sqlite3Run(path, "PRAGMA journal_mode;"), c.journal) << c.flags;
        EXPECT_STREQ(kivSqliteCtxFile(ctx), path.c_str());
        kivSqliteCtxClose(ctx);
    }
}

TEST(SqliteContext, SparseVacuumOnlyWhenAQuarterOfThePagesAreFree) {
    // Rows of 3000 bytes on 4096-byte pages, so that each row has a page of its own and
    // the free pages follow the deleted rows.
    struct Case {
        uint32_t flags;
        int deleted; // of 100 rows
        bool vacuumed;
    } cases[] = {{KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM_SPARSE, 50, true},
                 {KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM_SPARSE, 30, true},
                 {KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM_SPARSE, 10, false},
                 {KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM_SPARSE, 0, false},
                 {KIV_SQLITE_OPEN_FAST | KIV_SQLITE_OPEN_VACUUM, 10, true},
                 {KIV_SQLITE_OPEN_FAST, 50, false}};
    for (const Case &c : cases) {
        kivtest::TempDir dir;
        const std::string path = dir.file("x.db");
        sqlite3Run(path, "PRAGMA page_size=4096; CREATE TABLE t(a);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) "
                         "INSERT INTO t SELECT zeroblob(3000) FROM n;"
                         "DELETE FROM t WHERE rowid <= " +
                             std::to_string(c.deleted) + ";");
        const bool freeBefore = sqlite3Run(path, "PRAGMA freelist_count;") != "0";
        ASSERT_EQ(freeBefore, c.deleted != 0) << c.flags << " " << c.deleted;
        KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("SQLITE_VACUUM", path.c_str(), c.flags);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(sqlite3Run(path, "PRAGMA freelist_count;") == "0", c.vacuumed || c.deleted == 0)
            << c.flags << " " << c.deleted;
        EXPECT_EQ(sqlite3Run(path, "SELECT count(*) FROM t;"), std::to_string(100 - c.deleted));
        kivSqliteCtxClose(ctx);
    }
}

TEST(SqliteContext, MissingArgumentsAndBadStatements) {
    EXPECT_EQ(kivSqliteCtxOpen(nullptr, "x.db", 3), nullptr);
    EXPECT_EQ(kivSqliteCtxOpen("N", nullptr, 3), nullptr);
    kivtest::TempDir dir;
    EXPECT_EQ(kivSqliteCtxOpen("N", dir.file("no/such/folder/x.db").c_str(), 3), nullptr);
    EXPECT_EQ(kivSqliteCtxExec(nullptr, "SELECT 1;"), 0);
    EXPECT_EQ(kivSqliteTableInsert(nullptr, nullptr, 0), 0);
    Db db;
    EXPECT_EQ(kivSqliteCtxExec(db.ctx, "SELECT 1;"), 1);
    EXPECT_EQ(kivSqliteCtxExec(db.ctx, "SELEKT nothing;"), 0);
}

TEST(SqliteContext, RegistryReplacesByNameAndBothKeepRunning) {
    Db first(KIV_SQLITE_OPEN_FAST, "SQLITE_SAME");
    Db second(KIV_SQLITE_OPEN_FAST, "SQLITE_SAME");
    EXPECT_EQ(kivSqliteCtxFind("SQLITE_SAME"), second.ctx);
    EXPECT_EQ(kivSqliteCtxFind("SQLITE_NONE"), nullptr);
    kivStringSet *names = kivSqliteCtxNames();
    EXPECT_TRUE(names->contains("SQLITE_SAME"));
    delete names;
    KIV_SQLITE_CTX_TABLE *a = first.open();
    KIV_SQLITE_CTX_TABLE *b = second.open();
    EXPECT_EQ(insert(a, item("one", "t")), KIV_SQLITE_INSERT_OK);
    EXPECT_EQ(insert(b, item("two", "t")), KIV_SQLITE_INSERT_OK);
    EXPECT_EQ(first.sql("SELECT Name FROM Items;"), "one");
    EXPECT_EQ(second.sql("SELECT Name FROM Items;"), "two");
}

TEST(SqliteContext, DataFolderUnderTheUserProfile) {
    KivraneCStore store;
    const char *folder = kivSqliteDataFolder(&store);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder),
              std::string(getenv("HOME")) + "/appdata/Roaming/Tessmark/Vantorel/settings/sqldb");
    struct stat info {};
    EXPECT_EQ(stat(folder, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(SqliteContext, ConcurrentInsertsEachGetTheirOwnResult) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_NE(table, nullptr);
    const int kThreads = 3, kRows = 20;
    std::vector<std::thread> threads;
    std::vector<int> ok(kThreads, 0), exists(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                // Every thread inserts the same keys: exactly one insert of each key wins.
                std::string key = "k" + std::to_string(i);
                int r = insert(table, item(key.c_str(), "x"));
                (r == KIV_SQLITE_INSERT_OK ? ok : exists)[t]++;
            }
        });
    for (auto &thread : threads)
        thread.join();
    int inserted = 0, refused = 0;
    for (int t = 0; t < kThreads; ++t) {
        inserted += ok[t];
        refused += exists[t];
    }
    EXPECT_EQ(inserted, kRows);
    EXPECT_EQ(refused, kRows * (kThreads - 1));
    EXPECT_EQ(kivSqliteTableCount(table), uint32_t(kRows));
}

TEST(SqliteTable, CreateInsertAndReadFromOutside) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(kivSqliteTableName(table), "Items");
    EXPECT_STREQ(kivSqliteTableKeyName(table), "Name");
    EXPECT_STREQ(kivSqliteTableName(nullptr), "null");
    EXPECT_EQ(db.sql("SELECT group_concat(name || ':' || type, ' ') FROM pragma_table_info('Items');"),
              "Name:TEXT Title:TEXT Owner:TEXT Flags:INTEGER Delta:INT Size:INTEGER Ratio:REAL Bytes:BLOB "
              "Stamp:INTEGER");
    EXPECT_EQ(
        db.sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='index' AND "
               "name NOT LIKE 'sqlite_%' ORDER BY name);"),
        "items_owner_index items_title_index");

    uint64_t before = kivTimeNowMs64();
    EXPECT_EQ(insert(table, item("alpha", "First", 0xFFFFFFF0u, -5)), KIV_SQLITE_INSERT_OK);
    EXPECT_EQ(
        db.sql("SELECT Name, Title, Owner, Flags & 0xFFFFFFFF, Delta, Size, Ratio, hex(Bytes) FROM Items;"),
        "alpha|First|Ann|4294967280|-5|5000000000|1.5|010002");
    EXPECT_GE(std::stoull(db.sql("SELECT Stamp FROM Items;")), before);
    EXPECT_EQ(kivSqliteTableCount(table), 1u);

    EXPECT_EQ(insert(table, item("alpha", "Again")), KIV_SQLITE_INSERT_EXISTS);
    EXPECT_EQ(insert(table, item("ALPHA", "Again")), KIV_SQLITE_INSERT_EXISTS); // the key ignores letter case
    KIV_CONTAINER *wider = schemaV2();
    kivContainerSetString(wider, kName, "wide");
    EXPECT_EQ(insert(table, wider), KIV_SQLITE_INSERT_FAILED);
    KIV_CONTAINER *keyless = schemaV1();
    EXPECT_EQ(insert(table, keyless), KIV_SQLITE_INSERT_FAILED);
    EXPECT_EQ(kivSqliteTableCount(table), 1u);

    EXPECT_TRUE(kivSqliteKeyExists(table, "alpha", 0));
    EXPECT_FALSE(kivSqliteKeyExists(table, "beta", 0));
    KivraneCStore store;
    EXPECT_STREQ(kivSqliteTableStr(table, "alpha", kTitle, &store, 20), "First");
    EXPECT_EQ(kivSqliteTableStr(table, "alpha", kFlags, &store, 20), nullptr); // not a text column
    EXPECT_EQ(kivSqliteTableStr(table, "beta", kTitle, &store, 20), nullptr);
}

// A table made elsewhere whose key column is no primary key: an existing
// key is still found before the insert, whatever its letter case.
TEST(SqliteTable, AnExistingKeyIsLeftAloneWhereTheKeyIsNoPrimaryKey) {
    Db db;
    ASSERT_EQ(db.sql("CREATE TABLE Items (Name TEXT COLLATE NOCASE, Title TEXT);"), "");
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(insert(table, item("alpha", "First")), KIV_SQLITE_INSERT_OK);
    EXPECT_EQ(insert(table, item("ALPHA", "Again")), KIV_SQLITE_INSERT_EXISTS);
    std::vector<KIV_CONTAINER *> records = {item("alpha", "Batch"), item("beta", "Batch")};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kivSqliteTableInsertMany(table, records.data(), uint32_t(records.size())), 1u);
    testing::internal::GetCapturedStdout();
    for (KIV_CONTAINER *record : records)
        drop(record);
    EXPECT_EQ(db.sql("SELECT group_concat(Name || ':' || Title, ' ') FROM Items;"), "alpha:First beta:Batch");
}

// Rows of plain values through the table's one kept statement: NULL for no
// value, numbers, texts and bytes as given, and a key that exists (in any
// letter case) left alone.
TEST(SqliteTable, WriteRowsStoresValuesAndLeavesAnExistingKeyAlone) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_EQ(insert(table, item("old", "Kept")), KIV_SQLITE_INSERT_OK);
    const char *columns[] = {"Name", "Title", "Flags", "Bytes"};
    auto text = [](const char *value) {
        KIV_SQLITE_VALUE v;
        v.kind = KIV_SQLITE_VALUE::TEXT;
        v.data = value;
        return v;
    };
    auto number = [](int64_t value) {
        KIV_SQLITE_VALUE v;
        v.kind = KIV_SQLITE_VALUE::NUMBER;
        v.number = value;
        return v;
    };
    auto bytes = [](const char *value, uint32_t length) {
        KIV_SQLITE_VALUE v;
        v.kind = KIV_SQLITE_VALUE::BYTES;
        v.data = value;
        v.length = length;
        return v;
    };
    const KIV_SQLITE_VALUE rows[] = {
        text("OLD"),          text("Changed"),    number(1),
        bytes("x", 1), // exists: left alone
        text("new"),          KIV_SQLITE_VALUE(), number(-5),
        bytes("\x01\x00", 2), // no title: NULL
        text("other"),        text("T"),          number(int64_t(1) << 40),
        KIV_SQLITE_VALUE(),
    };
    EXPECT_EQ(kivSqliteTableWriteRows(table, columns, 4, rows, 3), 2u);
    EXPECT_EQ(db.sql("SELECT Name, quote(Title), Flags, quote(Bytes) FROM Items ORDER BY Name;"),
              "new|NULL|-5|X'0100'\nold|'Kept'|7|X'010002'\nother|'T'|1099511627776|NULL");
    EXPECT_EQ(kivSqliteTableCount(table), 3u);
    EXPECT_EQ(kivSqliteTableWriteRows(nullptr, columns, 4, rows, 3), 0u);
    EXPECT_EQ(kivSqliteTableWriteRows(table, columns, 0, rows, 3), 0u);
    EXPECT_EQ(kivSqliteTableWriteRows(table, columns, 4, nullptr, 3), 0u);
}

// A transaction held across several writes: they join it rather than end it,
// their rows are the connection's at once and another reader's only once it
// is committed. Rows set one at a time keep a text to the length given.
TEST(SqliteContext, ATransactionHeldAcrossWritesReachesOthersAtItsCommit) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(kivSqliteCtxBegin(db.ctx), 1);
    EXPECT_EQ(kivSqliteCtxBegin(db.ctx), 0);
    const char *columns[] = {"Name", "Title"};
    struct Given {
        const char *name, *title;
        uint32_t titleLength; // 0: up to the terminator
    };
    static const Given given[] = {{"a", "first", 0}, {"b", "second row", 6}};
    auto fill = [](uint32_t row, KIV_SQLITE_VALUE *values, void *) {
        values[0].kind = values[1].kind = KIV_SQLITE_VALUE::TEXT;
        values[0].data = given[row].name;
        values[1].data = given[row].title;
        values[1].length = given[row].titleLength;
    };
    EXPECT_EQ(kivSqliteTableWriteRowsBy(table, columns, 2, 2, fill, nullptr), 2u);
    EXPECT_EQ(insert(table, item("c", "Single")), KIV_SQLITE_INSERT_OK);
    EXPECT_EQ(kivSqliteTableCount(table), 3u);
    EXPECT_EQ(db.sql("SELECT count(*) FROM Items;"), "0");
    EXPECT_EQ(kivSqliteCtxCommit(db.ctx), 1);
    EXPECT_EQ(kivSqliteCtxCommit(db.ctx), 0);
    EXPECT_EQ(db.sql("SELECT group_concat(Name || ':' || Title, ' ') FROM Items;"),
              "a:first b:second c:Single");
    EXPECT_EQ(kivSqliteCtxBegin(nullptr), 0);
    EXPECT_EQ(kivSqliteCtxCommit(nullptr), 0);
    EXPECT_EQ(kivSqliteTableWriteRowsBy(table, columns, 2, 2, nullptr, nullptr), 0u);
}

// Many rows in one transaction, each as a single insert stores it; a key
// that exists is left alone; the records stay the caller's.
TEST(SqliteTable, InsertManyInOneTransaction) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_EQ(insert(table, item("old", "Kept")), KIV_SQLITE_INSERT_OK);
    std::vector<KIV_CONTAINER *> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(item(("row " + std::to_string(i)).c_str(), i % 2 ? "odd" : "it's even"));
    records.push_back(item("OLD", "Replaced?")); // the key ignores letter case
    records.push_back(item("row 7", "Twice"));   // a key of this very batch
    records.push_back(nullptr);                  // skipped
    uint64_t before = kivTimeNowMs64();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kivSqliteTableInsertMany(table, records.data(), uint32_t(records.size())), 300u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.sql("SELECT count(*), sum(Title = 'odd'), sum(Title = 'it''s even') FROM Items;"),
              "301|150|150");
    EXPECT_EQ(db.sql("SELECT Title FROM Items WHERE Name IN ('old', 'row 7') ORDER BY Name;"), "Kept\nodd");
    EXPECT_EQ(db.sql("SELECT Owner, Flags, Delta, Size, Ratio, hex(Bytes) FROM Items WHERE Name = 'row 3';"),
              "Ann|7|-5|5000000000|1.5|010002");
    EXPECT_GE(std::stoull(db.sql("SELECT min(Stamp) FROM Items WHERE Name LIKE 'row %';")), before);
    for (KIV_CONTAINER *record : records)
        if (record) drop(record);

    // Inside a transaction opened by hand the rows join it and go with its rollback.
    KIV_CONTAINER *late = item("late", "x");
    ASSERT_TRUE(kivSqliteCtxExec(db.ctx, "BEGIN TRANSACTION;"));
    EXPECT_EQ(kivSqliteTableInsertMany(table, &late, 1), 1u);
    ASSERT_TRUE(kivSqliteCtxExec(db.ctx, "ROLLBACK;"));
    drop(late);
    EXPECT_EQ(db.sql("SELECT count(*) FROM Items WHERE Name = 'late';"), "0");
    EXPECT_EQ(kivSqliteTableInsertMany(nullptr, records.data(), 1), 0u);
    EXPECT_EQ(kivSqliteTableInsertMany(table, nullptr, 1), 0u);
}

KIV_CONTAINER *schemaTwoKeys() {
    KIV_CONTAINER *c = schemaV1();
    kivContainerFlagSet(c, kTitle, KIV_SQLITE_FLAG_KEY);
    return c;
}
KIV_CONTAINER *schemaNoKey() {
    KIV_CONTAINER *c = schemaV1();
    kivContainerFlagClear(c, kName, KIV_SQLITE_FLAG_KEY);
    return c;
}
KIV_CONTAINER *schemaKeyAtZero() {
    KIV_CONTAINER *c = kivContainerCreateNamed("ZERO", 2, __FILE__, __LINE__);
    kivContainerDeclareName(c, "Id", KIV_SQLITE_FLAG_KEY, 0x00000);
    kivContainerDeclareName(c, "Text", 0, 0x70001);
    return c;
}
KIV_CONTAINER *schemaNoKind() {
    KIV_CONTAINER *c = kivContainerCreate(2, __FILE__, __LINE__);
    kivContainerDeclare(c, 0x70000);
    kivContainerDeclare(c, 0x70001);
    kivContainerFlagSet(c, 0x70000, KIV_SQLITE_FLAG_KEY);
    return c;
}

TEST(SqliteTable, UnusableSchemasDoNotOpen) {
    Db db;
    for (KIV_SQLITE_SCHEMA_FN schema : {schemaTwoKeys, schemaNoKey, schemaKeyAtZero, schemaNoKind})
        EXPECT_EQ(db.open(schema, "Bad"), nullptr);
    EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE name='Bad';"), "0");
    EXPECT_EQ(kivSqliteCtxTableOpen(nullptr, "T", schemaV1, 0), nullptr);
    EXPECT_EQ(kivSqliteCtxTableOpen(db.ctx, nullptr, schemaV1, 0), nullptr);
    EXPECT_EQ(kivSqliteCtxTableOpen(db.ctx, "T", nullptr, 0), nullptr);
}

// A table's indexes get their lasting names when the table is made, so the
// next open finds them and writes nothing (before, it dropped and built them
// again: the whole table read and its index written once more); a second
// table with an indexed column of the same name gets an index of its own.
TEST(SqliteTable, IndexesMadeWithTheTableAreKeptByTheNextOpen) {
    Db db;
    ASSERT_NE(db.open(), nullptr);
    ASSERT_NE(db.open(schemaV1, "Others"), nullptr);
    const std::string indexes =
        "SELECT group_concat(name || ':' || tbl_name, ' ') FROM (SELECT name, tbl_name FROM sqlite_master "
        "WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name);";
    const std::string made = "items_owner_index:Items items_title_index:Items others_owner_index:Others "
                             "others_title_index:Others";
    EXPECT_EQ(db.sql(indexes), made);

    db.reopen(); // folds the log back and empties it
    const std::string version = db.sql("PRAGMA schema_version;");
    ASSERT_NE(db.open(), nullptr);
    ASSERT_NE(db.open(schemaV1, "Others"), nullptr);
    EXPECT_EQ(db.sql("PRAGMA schema_version;"), version);
    struct stat logFile {};
    ASSERT_EQ(stat((db.path + "-wal").c_str(), &logFile), 0);
    EXPECT_EQ(logFile.st_size, 0);
    EXPECT_EQ(db.sql(indexes), made);
}

TEST(SqliteTable, GrownSchemaAddsColumnsAndKeepsRows) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open(schemaV1);
    ASSERT_EQ(insert(table, item("old", "Kept")), KIV_SQLITE_INSERT_OK);
    db.reopen();
    table = db.open(schemaV2);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(db.sql("SELECT group_concat(name, ' ') FROM pragma_table_info('Items');"),
              "Name Title Owner Flags Delta Size Ratio Bytes Stamp Comment");
    EXPECT_EQ(db.sql("SELECT Name, Title, Comment IS NULL FROM Items;"), "old|Kept|1");
    EXPECT_EQ(
        db.sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='index' AND "
               "name NOT LIKE 'sqlite_%' ORDER BY name);"),
        "items_owner_index items_title_index");
    KIV_CONTAINER *fresh = schemaV2();
    kivContainerSetString(fresh, kName, "new");
    kivContainerSetString(fresh, kComment, "added");
    EXPECT_EQ(insert(table, fresh), KIV_SQLITE_INSERT_OK);
    EXPECT_EQ(db.sql("SELECT Name || '=' || ifnull(Comment, '-') FROM Items ORDER BY Name;"),
              "new=added\nold=-");

    // A column that left the schema stays in the table.
    db.reopen();
    ASSERT_NE(db.open(schemaV1), nullptr);
    EXPECT_EQ(db.sql("SELECT Comment FROM Items WHERE Name='new';"), "added");
}

TEST(SqliteTable, QuotesAndNonAsciiStoredUnchanged) {
    const char *texts[] = {
        "it's",
        "O'Brien said \"''\" twice",
        "'; DROP TABLE Items; --",
        "Ünïcødé ✓ 日本語 😀",
        "back\\slash and %s %n",
    };
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    int n = 0;
    for (const char *text : texts) {
        // The text serves as a key as well as a value.
        ASSERT_EQ(insert(table, item(text, text)), KIV_SQLITE_INSERT_OK) << text;
        ++n;
        KivraneCStore store;
        EXPECT_STREQ(kivSqliteTableStr(table, text, kTitle, &store, 20), text);
        EXPECT_TRUE(kivSqliteKeyExists(table, text, 0));
    }
    EXPECT_EQ(kivSqliteTableCount(table), uint32_t(n));
    std::string all = db.sql("SELECT Title FROM Items ORDER BY rowid;");
    std::string expected;
    for (const char *text : texts)
        expected += std::string(expected.empty() ? "" : "\n") + text;
    EXPECT_EQ(all, expected);
    EXPECT_EQ(db.sql("SELECT count(*) FROM Items WHERE Name = Title;"), std::to_string(n));
    EXPECT_EQ(kivSqliteEscape("a'b''c"), "a''b''''c");
    EXPECT_EQ(kivSqliteEscape(nullptr), "");
}

TEST(SqliteTable, KeyListSplitsAtCommas) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    EXPECT_EQ(kivSqliteTableKeyList(table, nullptr, 30), nullptr); // empty table
    insert(table, item("one", "red, green"));
    insert(table, item("two", "blue"));
    kivStringSet *keys = kivSqliteTableKeyList(table, nullptr, 30);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->join(), "one,two");
    delete keys;
    kivStringSet *titles = kivSqliteTableKeyList(table, "SELECT Title FROM Items ORDER BY Name;", 30);
    ASSERT_NE(titles, nullptr);
    EXPECT_EQ(titles->join(), "red,green,blue");
    delete titles;
    EXPECT_EQ(kivSqliteTableKeyList(table, "SELECT nothing FROM nowhere;", 30), nullptr);
}

// One walk reads the asked columns of every row; the callback can stop it.
TEST(SqliteTable, ForEachWalksEveryRowOnce) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    const KIV_CONTAINER_OID columns[] = {kName, kSize, kOwner};
    auto count = [](KIV_SQLITE_ROW *, void *) -> int { return 1; };
    EXPECT_EQ(kivSqliteTableForEach(table, columns, 3, count, nullptr), 0); // empty table
    insert(table, item("one", "t1", 1));
    insert(table, item("it's", "t2", 2));
    KIV_CONTAINER *bare = schemaV1(); // no owner: NULL in that column
    kivContainerSetString(bare, kName, "bare");
    insert(table, bare);

    std::map<std::string, std::pair<int64_t, std::string>> seen;
    auto keep = [](KIV_SQLITE_ROW *row, void *user) -> int {
        auto &out = *static_cast<std::map<std::string, std::pair<int64_t, std::string>> *>(user);
        const char *owner = kivSqliteRowStr(row, 2);
        EXPECT_EQ(kivSqliteRowStr(row, 3), nullptr); // past the list
        out[kivSqliteRowStr(row, 0)] = {kivSqliteRowNum64(row, 1), owner ? owner : "(null)"};
        return 1;
    };
    EXPECT_EQ(kivSqliteTableForEach(table, columns, 3, keep, &seen), 3);
    std::map<std::string, std::pair<int64_t, std::string>> expected = {
        {"one", {5000000000, "Ann"}}, {"it's", {5000000000, "Ann"}}, {"bare", {0, "(null)"}}};
    EXPECT_EQ(seen, expected);

    auto first = [](KIV_SQLITE_ROW *, void *) -> int { return 0; };
    EXPECT_EQ(kivSqliteTableForEach(table, columns, 3, first, nullptr), 1);
    const KIV_CONTAINER_OID unknown[] = {kName, kComment}; // not in version 1
    EXPECT_EQ(kivSqliteTableForEach(table, unknown, 2, count, nullptr), -1);
    EXPECT_EQ(kivSqliteTableForEach(nullptr, columns, 3, count, nullptr), -1);
    EXPECT_EQ(kivSqliteTableForEach(table, columns, 0, count, nullptr), -1);
    EXPECT_EQ(kivSqliteTableForEach(table, columns, 3, nullptr, nullptr), -1);
    EXPECT_EQ(kivSqliteRowStr(nullptr, 0), nullptr);
    EXPECT_EQ(kivSqliteRowNum64(nullptr, 0), 0);
}

// A bulk read runs with its own page cache and memory map and gives the
// connection back whatever it had, not what some open would have set.
TEST(SqliteTable, ForEachWithPutsBackWhatTheConnectionHad) {
    struct Case {
        const char *name;
        uint32_t flags;
        const char *before; // set by hand after the open (none: as the open left it)
        KIV_SQLITE_READ_SETTINGS during;
    };
    const Case cases[] = {
        {"as the fast open set it", KIV_SQLITE_OPEN_FAST, nullptr, {-256, 0}},
        {"a plain open", 0, nullptr, {-256, 0}},
        {"set by hand",
         KIV_SQLITE_OPEN_FAST,
         "PRAGMA main.cache_size=-3000; PRAGMA main.mmap_size=65536;",
         {-256, 0}},
        {"pages, and a map during the read", 0, "PRAGMA main.cache_size=77;", {40, 1 << 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Db db(c.flags);
        KIV_SQLITE_CTX_TABLE *table = db.open();
        insert(table, item("one", "t1", 1));
        insert(table, item("two", "t2", 2));
        if (c.before) {
            ASSERT_EQ(kivSqliteCtxExec(db.ctx, c.before), 1);
        }
        int64_t cache = 0, map = 0;
        ASSERT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "main.cache_size", &cache), 1);
        ASSERT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "mmap_size", &map), 1);

        struct Seen {
            KIV_SQLITE_CTX *ctx;
            int64_t cache = 0, map = -1;
            int rows = 0;
        } seen{db.ctx};
        auto look = [](KIV_SQLITE_ROW *, void *user) -> int {
            auto &out = *static_cast<Seen *>(user);
            if (out.rows++ == 0) {
                EXPECT_EQ(kivSqliteCtxPragmaNumber(out.ctx, "main.cache_size", &out.cache), 1);
                EXPECT_EQ(kivSqliteCtxPragmaNumber(out.ctx, "main.mmap_size", &out.map), 1);
            }
            return 1;
        };
        const KIV_CONTAINER_OID columns[] = {kName, kSize};
        EXPECT_EQ(kivSqliteTableForEachWith(table, columns, 2, c.during, look, &seen), 2);
        EXPECT_EQ(seen.cache, c.during.cacheSize);
        EXPECT_EQ(seen.map, c.during.mapSize);
        int64_t cacheAfter = 0, mapAfter = 0;
        EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "main.cache_size", &cacheAfter), 1);
        EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "main.mmap_size", &mapAfter), 1);
        EXPECT_EQ(cacheAfter, cache);
        EXPECT_EQ(mapAfter, map);

        // A failing walk puts them back too.
        const KIV_CONTAINER_OID unknown[] = {kName, kComment}; // not in version 1
        EXPECT_EQ(kivSqliteTableForEachWith(table, unknown, 2, c.during, look, &seen), -1);
        EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "main.cache_size", &cacheAfter), 1);
        EXPECT_EQ(cacheAfter, cache);

        // So do the row count and a key list read the same way.
        EXPECT_EQ(kivSqliteTableCount(table), 2u);
        kivStringSet *keys = kivSqliteTableKeyListWith(table, nullptr, 0, c.during);
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->size(), 2u);
        delete keys;
        EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "main.cache_size", &cacheAfter), 1);
        EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "main.mmap_size", &mapAfter), 1);
        EXPECT_EQ(cacheAfter, cache);
        EXPECT_EQ(mapAfter, map);
    }
}

// Only a plain pragma name is read: anything else never reaches SQL.
TEST(SqliteContext, PragmaNumberReadsOnlyPlainNames) {
    Db db;
    int64_t value = 42;
    for (const char *name : {"", "cache_size;", "cache_size; DROP TABLE x", "main..cache_size", ".cache_size",
                             "main.", "a.b.cache_size", "cache size", "table_info(Items)"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, name, &value), 0);
    }
    EXPECT_EQ(value, 42);
    EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "journal_mode", &value), 0); // a text, not a number
    EXPECT_EQ(kivSqliteCtxPragmaNumber(nullptr, "cache_size", &value), 0);
    EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "cache_size", nullptr), 0);
    EXPECT_EQ(kivSqliteCtxPragmaNumber(db.ctx, "cache_size", &value), 1);
    EXPECT_EQ(value, -524288); // as the fast open sets it
}

TEST(SqliteTable, DeleteTriggerMarksCachedObjectsDeleted) {
    kivtest::FastClock fast(5); // the trigger task runs every clock second
    Db db;
    KIV_SQLITE_CTX_TABLE *table = db.open();
    EXPECT_EQ(db.sql("SELECT name FROM sqlite_master WHERE type='trigger';"), "items_delete_trigger");
    insert(table, item("gone", "x"));
    insert(table, item("kept", "y"));
    deleteBehindTheObject(table, "gone");
    EXPECT_FALSE(kivSqliteKeyExists(table, "gone", 0));
    KIV_SQLITE_OBJECT *kept = KIV_SQLITE_OBJECT_GET(table, "kept");
    EXPECT_NE(kept, nullptr);
    kivSqliteObjectRelease(kept, 0);

    EXPECT_EQ(kivSqliteTableTriggerDrop(table, "delete"), 1);
    EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "0");
}

// The trigger task is started every clock second whether or not its last run
// has ended. A run held up by a long write (the table's rows statement busy
// in a transaction) makes the runs due meanwhile skip their turns instead of
// each waiting on a thread of its own; once the write ends the held run goes on.
TEST(SqliteTable, TriggerTaskSkipsItsTurnWhileItsLastRunIsInProgress) {
    Db db;
    KIV_SQLITE_CTX_TABLE *table = nullptr;
    struct Write {
        std::atomic<bool> inside{false}, release{false};
    } write;
    std::thread writer;
    table = db.open();
    insert(table, item("gone", "x"));
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "gone");
    ASSERT_NE(object, nullptr);
    kivSqliteObjectRelease(object, 0);
    {
        kivtest::ManualClock still; // no run before the write holds the statement
        ASSERT_EQ(kivSqliteExec(table, "DELETE FROM Items WHERE Name = 'gone';"),
                  1); // the next run handles it
        writer = std::thread([&] {
            const char *const columns[] = {"Name"};
            auto fill = [](uint32_t, KIV_SQLITE_VALUE *values, void *user) {
                auto *w = static_cast<Write *>(user);
                w->inside = true;
                kivtest::eventually([w] { return w->release.load(); }, 60000);
                values[0].kind = KIV_SQLITE_VALUE::TEXT;
                values[0].data = "written";
            };
            kivSqliteTableWriteRowsBy(table, columns, 1, 1, fill, &write);
        });
        ASSERT_TRUE(eventually([&] { return write.inside.load(); }));
    }
    const size_t threads = kivtest::folderNames("/proc/self/task").size();
    {
        kivtest::FastClock fast(100);
        const uint64_t start = kivClockMonoMs();
        ASSERT_TRUE(eventually([&] { return kivClockMonoMs() - start > 60000; }));
    }
    // Sixty runs were due. The held one waits; a run that skipped its turn has
    // ended (or is about to), so no more than one other is seen.
    EXPECT_TRUE(
        eventually([&] { return kivtest::folderNames("/proc/self/task").size() <= threads + 2; }, 5000))
        << kivtest::folderNames("/proc/self/task").size() - threads << " more threads";
    write.release = true;
    writer.join();
    {
        kivtest::FastClock fast(5);
        EXPECT_TRUE(eventually([&] {
            KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(table, "gone");
            if (object) kivSqliteObjectRelease(object, 0);
            return object == nullptr;
        }));
    }
    EXPECT_EQ(db.sql("SELECT Name FROM Items;"), "written");
}

// A reopened table whose delete trigger is already right leaves the schema
// unwritten, and the trigger still reaches the new table's objects; one
// left with another key column is made again for this table's key.
TEST(SqliteTable, StandingDeleteTriggerIsKeptAcrossOpens) {
    kivtest::FastClock fast(5); // the trigger task runs every clock second
    Db db;
    ASSERT_NE(db.open(), nullptr);
    db.reopen();
    const std::string version = db.sql("PRAGMA schema_version;");
    KIV_SQLITE_CTX_TABLE *table = db.open();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(db.sql("PRAGMA schema_version;"), version);
    EXPECT_EQ(db.sql("SELECT name FROM sqlite_master WHERE type='trigger';"), "items_delete_trigger");
    insert(table, item("gone", "x"));
    deleteBehindTheObject(table, "gone");

    kivSqliteCtxClose(db.ctx);
    db.ctx = nullptr;
    sqlite3Run(db.path,
               "DROP TRIGGER items_delete_trigger; CREATE TRIGGER \"items_delete_trigger\" after delete "
               "on \"Items\"  begin select items_delete_triggerfunct(old.\"Title\"); end;");
    db.reopen();
    ASSERT_NE(db.open(), nullptr);
    EXPECT_NE(db.sql("SELECT sql FROM sqlite_master WHERE type='trigger';").find("(old.\"Name\")"),
              std::string::npos);
}

// A table whose rows go only through their row objects keeps no delete
// trigger: one left by an earlier open goes, and an open of the table that
// has none writes nothing, neither to the schema nor to the log.
TEST(SqliteTable, ATableWithoutDeleteTriggerDropsAStandingOneAndWritesNothingAtOpen) {
    Db db;
    auto openWithout = [&db] {
        return kivSqliteCtxTableOpen(db.ctx, "Items", schemaV1, KIV_SQLITE_TABLE_NO_DELETE_TRIGGER);
    };
    ASSERT_NE(db.open(), nullptr);
    db.reopen();
    ASSERT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "1");
    ASSERT_NE(openWithout(), nullptr);
    EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "0");

    db.reopen(); // folds the log back and empties it
    const std::string version = db.sql("PRAGMA schema_version;");
    struct stat logFile {};
    ASSERT_EQ(stat((db.path + "-wal").c_str(), &logFile), 0);
    ASSERT_EQ(logFile.st_size, 0);
    KIV_SQLITE_CTX_TABLE *table = openWithout();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(db.sql("PRAGMA schema_version;"), version);
    ASSERT_EQ(stat((db.path + "-wal").c_str(), &logFile), 0);
    EXPECT_EQ(logFile.st_size, 0);
    EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "0");
    EXPECT_EQ(insert(table, item("kept", "y")), KIV_SQLITE_INSERT_OK);
}

TEST(SqliteTable, ContainerEscapeCleansTexts) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"cr\r\x01gone", "crgone"},
        {"it's", "it\xE2\x80\x99s"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                                     // valid UTF-8 stays
        {"caf\xE9", "caf\xC3\xA9"},                                         // Latin-1 byte
        {"\x80uro \x93q\x94", "\xE2\x82\xACuro \xE2\x80\x9Cq\xE2\x80\x9D"}, // Windows-1252 range
        {"x\x81y", "x\xC2\x81y"}, // undefined in Windows-1252: kept as its own code point
    };
    for (const Case &c : cases) {
        KIV_CONTAINER *record = schemaV1();
        kivContainerSetString(record, kTitle, c.in);
        EXPECT_TRUE(kivSqliteContainerEscape(record));
        EXPECT_STREQ(KIV_CONTAINER_GET_STR(record, kTitle), c.out) << c.in;
        drop(record);
    }
}

// The writer of the crash test, run as a separate process (see below); it
// skips when started as part of the ordinary run.
TEST(SqliteCrashChild, Writer) {
    const char *path = getenv("KIV_SQLITE_CRASH_DB");
    if (!path) GTEST_SKIP() << "runs only as the crash test's child";
    KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("SQLITE_CRASH", path, KIV_SQLITE_OPEN_FAST);
    ASSERT_NE(ctx, nullptr);
    KIV_SQLITE_CTX_TABLE *table = kivSqliteCtxTableOpen(ctx, "Items", schemaV1, 0);
    ASSERT_NE(table, nullptr);
    for (int batch = 0;; ++batch) {
        kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;");
        for (int i = 0; i < 200; ++i) {
            std::string key = std::to_string(batch) + "-" + std::to_string(i);
            insert(table, item(key.c_str(), "a title long enough to fill pages quickly, again and again"));
        }
        kivSqliteCtxExec(ctx, "COMMIT;");
        if (batch == 0) std::ofstream(std::string(path) + ".ready") << "1";
    }
}

TEST(SqliteCrash, KilledDuringBatchLeavesSoundDatabase) {
    kivtest::TempDir dir;
    std::string path = dir.file("crash.db");
    // The writer runs as a test child: a sharded or repeated run of this
    // program must not keep it from running its test.
    const pid_t pid = kivtest::startTestInChild("SqliteCrashChild.Writer", {"KIV_SQLITE_CRASH_DB=" + path});
    ASSERT_GT(pid, 0);
    bool ready = eventually([&] { return access((path + ".ready").c_str(), F_OK) == 0; }, 20000);
    // Let it get well into later batches, then kill it mid-write.
    if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ready) << "the writer never committed its first batch";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(sqlite3Run(path, "PRAGMA integrity_check;"), "ok");
    int rows = std::stoi(sqlite3Run(path, "SELECT count(*) FROM Items;"));
    EXPECT_GE(rows, 200);
    KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("SQLITE_AFTER_CRASH", path.c_str(), KIV_SQLITE_OPEN_FAST);
    ASSERT_NE(ctx, nullptr);
    KIV_SQLITE_CTX_TABLE *table = kivSqliteCtxTableOpen(ctx, "Items", schemaV1, 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(kivSqliteTableCount(table), uint32_t(rows));
    EXPECT_EQ(insert(table, item("after", "crash")), KIV_SQLITE_INSERT_OK);
    kivSqliteCtxClose(ctx);
}
