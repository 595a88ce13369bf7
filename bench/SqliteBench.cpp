// Inserts and keyed lookups of the SQLite layer beside the sqlite3 command
// inserting the same rows in one transaction. The layer inserts through its
// request thread, one statement each: once committing every row (how callers
// insert) and once inside one transaction (how the table thread batches).
// After the runs it prints rows per second of each and the ratio to sqlite3.
#include "KivraneContainer.h"
#include "KivraneCStore.h"
#include "KivraneSqlite.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const KIV_CONTAINER_OID kKey = 0x70000, kPath = 0x70001, kSha1 = 0x70002, kMod = 0x10003, kSize = 0xA0004;

KIV_CONTAINER *schema() {
    KIV_CONTAINER *c = kivContainerCreateNamed("BENCH_FILE", 5, __FILE__, __LINE__);
    kivContainerDeclareName(c, "Key", KIV_SQLITE_FLAG_KEY, kKey);
    kivContainerDeclareName(c, "Path", 0, kPath);
    kivContainerDeclareName(c, "Sha1", KIV_SQLITE_FLAG_INDEX, kSha1);
    kivContainerDeclareName(c, "ModTime", 0, kMod);
    kivContainerDeclareName(c, "Size", 0, kSize);
    return c;
}

std::string folder() {
    static std::string made = [] {
        const char *base = getenv("TEMP");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sqlitebench.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        return std::string(mkdtemp(buffer.data()) ? buffer.data() : "/tmp");
    }();
    return made;
}

std::string key(size_t i) {
    char text[64];
    snprintf(text, sizeof text, "/projects/shot_%03zu/frame.%05zu.exr", i % 397, i);
    return text;
}

void removeDb(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm"})
        remove((path + suffix).c_str());
}

struct Rates {
    double autocommit = 0, transaction = 0, command = 0, lookup = 0;
} rates;

double perSecond(size_t rows, std::chrono::steady_clock::duration elapsed) {
    return double(rows) / std::chrono::duration<double>(elapsed).count();
}

// Opens a fresh database with the bench table, as the product opens its own.
KIV_SQLITE_CTX_TABLE *freshTable(const std::string &path, KIV_SQLITE_CTX **ctx) {
    removeDb(path);
    *ctx = kivSqliteCtxOpen("SQLITE_BENCH", path.c_str(), KIV_SQLITE_OPEN_FAST);
    KIV_SQLITE_CTX_TABLE *table = kivSqliteCtxTableOpen(*ctx, "FILES", schema, 0);
    kivSqliteTableTriggerDrop(table, "delete");
    return table;
}

void insertRows(KIV_SQLITE_CTX_TABLE *table, size_t rows) {
    for (size_t i = 0; i < rows; ++i) {
        KIV_CONTAINER *record = schema();
        std::string k = key(i);
        kivContainerSetString(record, kKey, k.c_str());
        kivContainerSetString(record, kPath, k.c_str());
        kivContainerSetString(record, kSha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
        kivContainerSet(record, kMod, 1700000000 + i);
        kivContainerSetUint64(record, kSize, 1000 + i);
        benchmark::DoNotOptimize(kivSqliteTableInsert(table, record, 0));
        kivContainerDestroy(record, __FILE__, __LINE__);
    }
}

void LayerInsertEachCommitted(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    std::string path = folder() + "/each.db";
    for (auto _ : state) {
        state.PauseTiming();
        KIV_SQLITE_CTX *ctx = nullptr;
        KIV_SQLITE_CTX_TABLE *table = freshTable(path, &ctx);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        insertRows(table, rows);
        rates.autocommit = perSecond(rows, std::chrono::steady_clock::now() - start);
        state.PauseTiming();
        kivSqliteCtxClose(ctx);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows));
}

void LayerInsertOneTransaction(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    std::string path = folder() + "/batch.db";
    for (auto _ : state) {
        state.PauseTiming();
        KIV_SQLITE_CTX *ctx = nullptr;
        KIV_SQLITE_CTX_TABLE *table = freshTable(path, &ctx);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;");
        insertRows(table, rows);
        kivSqliteCtxExec(ctx, "COMMIT;");
        rates.transaction = perSecond(rows, std::chrono::steady_clock::now() - start);
        state.PauseTiming();
        kivSqliteCtxClose(ctx);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows));
}

// The same rows through `sqlite3 <db> .read <file>` in one transaction, process start included.
void Sqlite3CommandOneTransaction(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    std::string path = folder() + "/command.db";
    std::string script = folder() + "/insert.sql";
    {
        std::ofstream out(script);
        out << "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN TRANSACTION;\n";
        for (size_t i = 0; i < rows; ++i) {
            std::string k = key(i);
            out << "INSERT INTO FILES (Key,Path,Sha1,ModTime,Size) VALUES('" << k << "','" << k
                << "','DA39A3EE5E6B4B0D3255BFEF95601890AFD80709'," << 1700000000 + i << "," << 1000 + i
                << ");\n";
        }
        out << "COMMIT;\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        KIV_SQLITE_CTX *ctx = nullptr;
        freshTable(path, &ctx); // the same table, made by the layer
        kivSqliteCtxClose(ctx);
        std::string read = ".read " + script;
        std::vector<std::string> args{"sqlite3", path, read};
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) == 0)
            waitpid(pid, &status, 0);
        rates.command = perSecond(rows, std::chrono::steady_clock::now() - start);
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows));
}

void LayerKeyedLookup(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    std::string path = folder() + "/lookup.db";
    KIV_SQLITE_CTX *ctx = nullptr;
    KIV_SQLITE_CTX_TABLE *table = freshTable(path, &ctx);
    kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;");
    insertRows(table, rows);
    kivSqliteCtxExec(ctx, "COMMIT;");
    std::vector<std::string> keys;
    for (size_t i = 0; i < rows; ++i)
        keys.push_back(key((i * 7919) % rows));
    for (auto _ : state) {
        KivraneCStore store;
        auto start = std::chrono::steady_clock::now();
        for (const std::string &k : keys)
            benchmark::DoNotOptimize(kivSqliteTableStr(table, k.c_str(), kSha1, &store, 20));
        rates.lookup = perSecond(rows, std::chrono::steady_clock::now() - start);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows));
    kivSqliteCtxClose(ctx);
}

} // namespace

BENCHMARK(LayerInsertEachCommitted)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(LayerInsertOneTransaction)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Sqlite3CommandOneTransaction)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(LayerKeyedLookup)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("\nrows per second (last run of each):\n");
    printf("  layer insert, each committed : %12.0f   ratio to sqlite3 %.4f\n", rates.autocommit,
           ratio(rates.autocommit, rates.command));
    printf("  layer insert, one transaction: %12.0f   ratio to sqlite3 %.4f\n", rates.transaction,
           ratio(rates.transaction, rates.command));
    printf("  sqlite3 command, one transaction: %9.0f\n", rates.command);
    printf("  layer keyed lookups          : %12.0f   ratio to sqlite3 inserts %.4f\n", rates.lookup,
           ratio(rates.lookup, rates.command));
    std::string base = folder();
    for (const char *name : {"/each.db", "/batch.db", "/command.db", "/lookup.db"})
        removeDb(base + name);
    remove((base + "/insert.sql").c_str());
    rmdir(base.c_str());
    return 0;
}
