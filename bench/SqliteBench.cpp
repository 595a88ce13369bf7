// Rows inserted in one transaction by the SQLite layer beside the sqlite3
// command inserting the same rows, as whole processes taking turns: our side
// is this program re-run as a child (process start, context and table open,
// records built, close included), the peer is `sqlite3 DB .read SCRIPT` with
// the same pragmas the layer's fast open sets, BEGIN, the INSERTs and COMMIT.
// Both start from the same empty table (made by the layer, untimed, before
// every run); the page cache is warm for both (each side runs once untimed
// before the pairs).
// Two ways for our side: kivSqliteTableInsertMany (one call for all rows) and
// kivSqliteTableInsert per row inside BEGIN/COMMIT.
//
//   SqliteBench [--rows=2000,20000,100000] [--pairs=3]
#include "BenchPairs.h"
#include "KivraneContainer.h"
#include "KivraneSqlite.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace {

const KIV_CONTAINER_OID kKey = 0x70000, kPath = 0x70001, kSha1 = 0x70002, kMod = 0x10003, kSize = 0xA0004;
const char *const kFastPragmas =
    "PRAGMA mmap_size=268435456; PRAGMA journal_size_limit=1048576; PRAGMA main.page_size = 4096;PRAGMA "
    "main.cache_size=-524288;PRAGMA main.locking_mode=NORMAL;PRAGMA main.synchronous=NORMAL;PRAGMA "
    "main.journal_mode=WAL;PRAGMA temp_store=MEMORY;";

KIV_CONTAINER *schema() {
    KIV_CONTAINER *c = kivContainerCreateNamed("BENCH_FILE", 5, __FILE__, __LINE__);
    kivContainerDeclareName(c, "Key", KIV_SQLITE_FLAG_KEY, kKey);
    kivContainerDeclareName(c, "Path", 0, kPath);
    kivContainerDeclareName(c, "Sha1", KIV_SQLITE_FLAG_INDEX, kSha1);
    kivContainerDeclareName(c, "ModTime", 0, kMod);
    kivContainerDeclareName(c, "Size", 0, kSize);
    return c;
}

std::string key(size_t i) {
    char text[64];
    snprintf(text, sizeof text, "/projects/shot_%03zu/frame.%05zu.exr", i % 397, i);
    return text;
}

// A fresh database holding the empty bench table, made by the layer.
bool freshTable(const std::string &path) {
    kivbench::removeDatabase(path);
    KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("SQLITE_BENCH", path.c_str(), KIV_SQLITE_OPEN_FAST);
    KIV_SQLITE_CTX_TABLE *table = ctx ? kivSqliteCtxTableOpen(ctx, "FILES", schema, 0) : nullptr;
    kivSqliteCtxClose(ctx);
    return table != nullptr;
}

// The child: opens the database as the product does and inserts the rows.
int child(const std::string &mode, const std::string &db, size_t rows) {
    KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("SQLITE_BENCH", db.c_str(), KIV_SQLITE_OPEN_FAST);
    KIV_SQLITE_CTX_TABLE *table = ctx ? kivSqliteCtxTableOpen(ctx, "FILES", schema, 0) : nullptr;
    if (!table) return 2;
    std::vector<KIV_CONTAINER *> records;
    records.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        KIV_CONTAINER *record = schema();
        std::string k = key(i);
        kivContainerSetString(record, kKey, k.c_str());
        kivContainerSetString(record, kPath, k.c_str());
        kivContainerSetString(record, kSha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
        kivContainerSet(record, kMod, uint32_t(1700000000 + i));
        kivContainerSetUint64(record, kSize, 1000 + i);
        records.push_back(record);
    }
    size_t inserted = 0;
    if (mode == "many") {
        inserted = kivSqliteTableInsertMany(table, records.data(), uint32_t(records.size()));
    } else {
        kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;");
        for (KIV_CONTAINER *record : records)
            inserted += kivSqliteTableInsert(table, record, 0) == KIV_SQLITE_INSERT_OK;
        kivSqliteCtxExec(ctx, "COMMIT;");
    }
    for (KIV_CONTAINER *record : records)
        kivContainerDestroy(record, __FILE__, __LINE__);
    kivSqliteCtxClose(ctx);
    return inserted == rows ? 0 : 3;
}

bool runSize(const kivbench::Setup &setup, uint32_t rows) {
    const std::string db = setup.work + "/bench.db";
    const std::string script = setup.work + "/insert.sql";
    {
        std::ofstream out(script);
        out << kFastPragmas << "\nBEGIN TRANSACTION;\n";
        for (size_t i = 0; i < rows; ++i) {
            std::string k = key(i);
            out << "INSERT INTO FILES (Key,Path,Sha1,ModTime,Size) VALUES('" << k << "','" << k
                << "','DA39A3EE5E6B4B0D3255BFEF95601890AFD80709'," << 1700000000 + i << "," << 1000 + i
                << ");\n";
        }
        out << "COMMIT;\n";
        if (!out) return false;
    }
    const std::string count = "--count=" + std::to_string(rows);
    const kivbench::Side peer{{{"sqlite3", db, ".read " + script}}};
    bool ok = true;
    for (const char *mode : {"many", "each"}) {
        const kivbench::Side ours{{{setup.self, std::string("--child=") + mode, "--db=" + db, count}}};
        const kivbench::Pairs times = kivbench::runPairs(ours, peer, setup.pairs, true, [&](bool) {
            if (!freshTable(db)) fprintf(stderr, "cannot make the table\n");
        });
        char label[64];
        snprintf(label, sizeof label, "%u rows, %s", rows,
                 strcmp(mode, "many") == 0 ? "insert-many" : "insert per row");
        kivbench::printPairs(label, "sqlite3", times, rows, "row", kivbench::SPEED, 0.5);
        ok = ok && times.ok;
    }
    kivbench::removeDatabase(db);
    remove(script.c_str());
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (const char *mode = kivbench::argValue(argc, argv, "--child=")) {
        const char *db = kivbench::argValue(argc, argv, "--db="),
                   *count = kivbench::argValue(argc, argv, "--count=");
        if (!db || !count) return 1;
        return child(mode, db, size_t(strtoull(count, nullptr, 10)));
    }
    kivbench::Setup setup;
    setup.counts = {2000, 20000, 100000};
    if (!kivbench::start(setup, argc, argv, "--rows=", "sqlitebench",
                         "SQLite layer rows in one transaction beside the sqlite3 command (same schema and "
                         "pragmas)"))
        return 1;
    bool ok = true;
    for (uint32_t rows : setup.counts)
        ok = runSize(setup, rows) && ok;
    printf("%s\n", kivbench::loadText().c_str());
    return ok ? 0 : 1;
}
