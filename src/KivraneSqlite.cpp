// SQLite database contexts: open with the process's settings, the registry of
// contexts by name, the preparation gate, and the two threads of a database:
// SQLITE_CTX_THREAD runs inserts for callers one at a time; SQLITE_CTX_TABLE_THREAD
// runs row-object upkeep and the transaction batches every 100 ms and the
// trigger task every second. No statement text here is ever built from a key
// or value; waits run on the process clock, never on SQLite's own sleeps.
#include "KivraneSqliteInternal.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneScheduler.h"
#include "KivraneSync.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "PlatformFolders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>

namespace {

const uint32_t kCyclePauseMs = 100;
const uint64_t kBusyLimitMs = 300000;

std::mutex &registryLock() {
    static std::mutex *lock = new std::mutex; // never destroyed: context threads outlive static teardown
    return *lock;
}
// Guarded by registryLock().
std::map<std::string, KIV_SQLITE_CTX *> &registry() {
    static auto *contexts = new std::map<std::string, KIV_SQLITE_CTX *>;
    return *contexts;
}

kivPriorityGate &prepareGate() {
    static kivPriorityGate *gate = new kivPriorityGate;
    return *gate;
}

void requestFree(void *item) {
    auto *request = static_cast<KIV_SQLITE_REQUEST *>(item);
    pthread_mutex_destroy(&request->mtx);
    pthread_cond_destroy(&request->cond);
    delete request;
}

void deleteItemFree(void *item) {
    auto *entry = static_cast<KivSqliteDeleteItem *>(item);
    KIV_FREE(entry->key);
    delete entry;
}

// Busy handler on the process clock: retries in short pauses for up to five
// minutes of one wait, then lets the statement fail with SQLITE_BUSY.
int busyHandler(void *, int attempt) {
    thread_local uint64_t startMs = 0;
    if (attempt == 0) startMs = kivClockMonoMs();
    if (kivClockMonoMs() - startMs >= kBusyLimitMs) return 0;
    kivSleepMs(attempt < 5 ? 1u << attempt : 20u);
    return 1;
}

// One insert handed to the request thread takes a few microseconds; putting
// a thread to sleep and waking it again costs more than that, and a handed
// insert would pay it twice (the request thread woken, then the caller). So
// each side watches for the other for a bounded number of checks before it
// sleeps: a caller inserting row after row keeps both awake, and a watch that
// ends without an answer costs no more than this many checks.
const int kWatchChecks = 1024;
const int kWatchYieldEvery = 8; // every so many checks the processor is offered to others

inline void relaxProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once `ready` holds, false when the checks ran out first.
template <typename Ready> bool watchFor(Ready ready) {
    for (int check = 1; check <= kWatchChecks; ++check) {
        if (ready()) return true;
        if (check % kWatchYieldEvery == 0)
            sched_yield();
        else
            relaxProcessor();
    }
    return ready();
}

// A checkpoint after every commit would write and sync the database file once
// per commit; the log is folded back once it holds this many pages, and at close.
const int kCheckpointPages = 1000;

bool makeFolders(const std::string &path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Steps a prepared statement through all its rows, collecting each row's columns as texts.
std::vector<std::vector<std::string>> textRows(sqlite3 *db, const char *sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt *statement = nullptr;
    int rc;
    {
        kivPriorityGateLock gate(prepareGate(), 20);
        rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    }
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql, unsigned(rc));
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> &row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char *text = sqlite3_column_text(statement, i);
            row.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    return rows;
}

// True when at least a quarter of the file's pages are on its free list.
bool mostlyFree(sqlite3 *db) {
    const std::vector<std::vector<std::string>> free = textRows(db, "PRAGMA freelist_count;");
    const std::vector<std::vector<std::string>> pages = textRows(db, "PRAGMA page_count;");
    if (free.empty() || free[0].empty() || pages.empty() || pages[0].empty()) return false;
    const uint64_t freePages = strtoull(free[0][0].c_str(), nullptr, 10);
    const uint64_t allPages = strtoull(pages[0][0].c_str(), nullptr, 10);
    return freePages > 0 && freePages * 4 >= allPages;
}

// Triggers left by an earlier run are dropped, except the delete triggers
// this layer creates, which are kept with a function answering for their
// table once it opens: dropped and made again unchanged, they would write the
// schema, and with it the log and its syncs, on every open.
void keepOwnTriggers(KIV_SQLITE_CTX *ctx) {
    for (const std::vector<std::string> &trigger :
         textRows(ctx->db, "select name, tbl_name, sql from sqlite_master where type = 'trigger';")) {
        std::string function;
        if (trigger.size() == 3 && kivSqliteOwnDeleteTrigger(trigger[1], trigger[0], trigger[2], function) &&
            !ctx->keptTriggers.count(function)) {
            auto kept = std::make_unique<KivSqliteKeptTrigger>();
            if (sqlite3_create_function(ctx->db, function.c_str(), 1, SQLITE_UTF8, kept.get(),
                                        kivSqliteKeptTriggerFunction, nullptr, nullptr) == SQLITE_OK) {
                kept->sql = trigger[2];
                ctx->keptTriggers[function] = std::move(kept);
                continue;
            }
        }
        std::string drop = "drop trigger if exists " + kivSqliteQuoteId(trigger[0]) + ";";
        kivSqliteCtxExec(ctx, drop.c_str());
    }
}

int execText(sqlite3 *db, const char *sql, bool quietBegin) {
    if (!db || !sql) return 0;
    char *error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        if (!(quietBegin && strstr(sql, "BEGIN TRANSACTION;")))
            kivSqliteReport(2, "SQL return: %u  error: '%s'   statement: '%s'\n", unsigned(rc),
                            error ? error : "", sql);
        sqlite3_free(error);
        return 0;
    }
    return 1;
}

std::vector<KIV_SQLITE_CTX_TABLE *> tableSnapshot(KIV_SQLITE_CTX *ctx) {
    std::vector<KIV_SQLITE_CTX_TABLE *> tables;
    std::lock_guard<std::mutex> guard(ctx->tablesLock);
    for (auto &entry : ctx->tables)
        if (entry.second) tables.push_back(entry.second);
    return tables;
}

// COMMIT fails while another thread's statement on the shared connection is
// still running; left open, the transaction would swallow every later write
// uncommitted, so it is retried for a while.
void commitBatch(KIV_SQLITE_CTX *ctx) {
    for (int attempt = 0;
         !kivSqliteCtxExec(ctx, "COMMIT;") && !sqlite3_get_autocommit(ctx->db) && attempt < 100; ++attempt)
        kivSleepMs(10);
}

// Runs `work` inside one transaction under the batch mutex; skipped this cycle
// (queues untouched) when the transaction cannot begin.
template <typename Work> void inBatch(KIV_SQLITE_CTX *ctx, Work work) {
    std::lock_guard<std::mutex> guard(ctx->batchLock);
    if (!kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;")) return;
    work();
    commitBatch(ctx);
}

void statementBatch(KIV_SQLITE_CTX *ctx, KIV_SQLITE_CTX_TABLE *table) {
    inBatch(ctx, [&] {
        while (char *sql = static_cast<char *>(kivListPop(table->statementQueue))) {
            kivSqliteExec(table, sql);
            KIV_FREE(sql);
        }
    });
}

void insertBatch(KIV_SQLITE_CTX *ctx, KIV_SQLITE_CTX_TABLE *table) {
    if (kivListCount(table->insertQueue) == 0) return;
    inBatch(ctx, [&] {
        while (auto *record = static_cast<KIV_CONTAINER *>(kivListPop(table->insertQueue))) {
            kivSqliteTableInsert(table, record, 40);
            kivContainerFree(record, __FILE__, __LINE__);
        }
    });
}

void deleteBatch(KIV_SQLITE_CTX *ctx) {
    if (kivListCount(ctx->deleteQueue) == 0) return;
    inBatch(ctx, [&] {
        while (auto *item = static_cast<KivSqliteDeleteItem *>(kivListPop(ctx->deleteQueue))) {
            KIV_SQLITE_CTX_TABLE *table = item->table;
            std::string sql = "DELETE FROM " + kivSqliteQuoteId(table->name) + " WHERE " +
                              kivSqliteQuoteId(table->keyName) + " = ?;";
            kivSqliteExecBound(table->db, sql, {item->key});
            {
                std::lock_guard<std::mutex> guard(table->deletedLock);
                table->deletedKeys.erase(item->key);
            }
            kivSqliteTablePurgeIdle(table);
            deleteItemFree(item);
        }
    });
}

void threadExited(KIV_SQLITE_CTX *ctx) {
    std::lock_guard<std::mutex> guard(ctx->exitLock);
    ++ctx->exitCount;
    ctx->exited.notify_all();
}

void *requestThread(void *argument) {
    auto *ctx = static_cast<KIV_SQLITE_CTX *>(argument);
    uint64_t handled = 0; // requests this thread has taken from the queue
    while (!ctx->stop.load()) {
        // Before sleeping on the semaphore, a short watch for the next request
        // of a caller inserting row after row (none when posts are waiting,
        // and none before the first request: a context that is only read,
        // as a pass over a cached project reads it, never posts one).
        if (handled != 0 && ctx->requestReady.count() == 0)
            watchFor([ctx, handled] { return ctx->requestsQueued.load() != handled || ctx->stop.load(); });
        if (ctx->requestReady.wait() != 0) continue;
        while (auto *request = static_cast<KIV_SQLITE_REQUEST *>(kivListPop(ctx->requestQueue))) {
            ++handled;
            pthread_mutex_lock(&request->mtx);
            if (request->kind == 1) request->result = _kivSqliteTableInsert(request->table, request->record);
            request->done = 1;
            pthread_cond_signal(&request->cond);
            pthread_mutex_unlock(&request->mtx);
        }
    }
    threadExited(ctx);
    return nullptr;
}

void *tableThread(void *argument) {
    auto *ctx = static_cast<KIV_SQLITE_CTX *>(argument);
    auto *scheduler = new kivTimerScheduler;
    std::shared_ptr<KivSqliteTaskGuard> guard = ctx->taskGuard;
    scheduler->schedule("_kivSqliteCtxTableTriggerProcess", 1.0, [guard] {
        // The scheduler starts a run every second whatever the last one does;
        // while one still runs (a long transaction holds its statements), the
        // next skips its turn instead of waiting on a thread of its own.
        std::unique_lock<std::mutex> hold(guard->lock, std::try_to_lock);
        if (!hold.owns_lock() || !guard->ctx) return;
        for (KIV_SQLITE_CTX_TABLE *table : tableSnapshot(guard->ctx))
            kivSqliteTableTriggerProcess(table);
    });
    while (!ctx->stop.load()) {
        for (KIV_SQLITE_CTX_TABLE *table : tableSnapshot(ctx))
            kivSqliteTablePurgeIdle(table);
        for (KIV_SQLITE_CTX_TABLE *table : tableSnapshot(ctx))
            statementBatch(ctx, table);
        for (KIV_SQLITE_CTX_TABLE *table : tableSnapshot(ctx))
            insertBatch(ctx, table);
        deleteBatch(ctx);
        std::unique_lock<std::mutex> pause(ctx->exitLock);
        kivClockWaitFor(ctx->wake, pause, kCyclePauseMs, [ctx] { return ctx->stop.load() != 0; });
    }
    scheduler->stop();
    delete scheduler;
    threadExited(ctx);
    return nullptr;
}

void ctxFree(KIV_SQLITE_CTX *ctx) {
    kivListFree(ctx->requestPool);
    kivListFree(ctx->requestQueue);
    kivListFree(ctx->deleteQueue);
    if (ctx->db) sqlite3_close_v2(ctx->db);
    delete ctx;
}

} // namespace

void kivSqliteReport(int level, const char *format, ...) {
    (void)level;
    if (!format) return;
    char text[16384];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("Errmsg: %s\n", text);
    fflush(stdout);
}

std::string kivSqliteQuoteId(const std::string &name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

int kivSqliteExecBound(sqlite3 *db, const std::string &sql, const std::vector<const char *> &params) {
    if (!db) return 0;
    sqlite3_stmt *statement = nullptr;
    int rc;
    {
        kivPriorityGateLock gate(prepareGate(), 20);
        rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    }
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return 0;
    }
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(statement, int(i + 1), params[i], -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(statement);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE)
        kivSqliteReport(2, "SQL return: %u  error: '%s'   statement: '%s'\n", unsigned(rc),
                        sqlite3_errmsg(db), sql.c_str());
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? 1 : 0;
}

const char *kivUserSettingsFolder(KivraneCStore *store) {
    if (!store) return nullptr;
    std::string profile = platform::userProfileDir();
    if (profile.empty()) return nullptr;
    std::string folder = profile + "/appdata/Roaming/Tessmark/Vantorel/settings";
    if (!makeFolders(folder)) return nullptr;
    return store->strDup(folder.c_str());
}

const char *kivSqliteDataFolder(KivraneCStore *store) {
    const char *settings = kivUserSettingsFolder(store);
    if (!settings) return nullptr;
    std::string folder = std::string(settings) + "/sqldb";
    if (!makeFolders(folder)) return nullptr;
    return store->strDup(folder.c_str());
}

KIV_SQLITE_CTX *kivSqliteCtxOpen(const char *name, const char *path, uint32_t flags) {
    if (!name || !path) return nullptr;
    // Before the library's first use: its count of the memory it holds takes
    // one lock of the whole process at every allocation, and nothing here reads it.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    const int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, openFlags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    auto *ctx = new (std::nothrow) KIV_SQLITE_CTX;
    if (!ctx) {
        sqlite3_close(db);
        return nullptr;
    }
    ctx->db = db;
    ctx->name = name;
    ctx->file = path;
    // The sorter's helper threads, one per processor online: counted without
    // reading and parsing the processor report, a few tenths of a millisecond
    // at every start of a process.
    const uint32_t cpus = uint32_t(std::max<int32_t>(1, kivCpuCountStd()));
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, int(cpus));
    ctx->requestPool = kivListCreate(requestFree);
    ctx->requestQueue = kivListCreate(nullptr);
    ctx->deleteQueue = kivListCreate(deleteItemFree);
    ctx->taskGuard = std::make_shared<KivSqliteTaskGuard>();
    ctx->taskGuard->ctx = ctx;

    if (flags & KIV_SQLITE_OPEN_FAST)
        kivSqliteCtxExec(
            ctx, "PRAGMA mmap_size=268435456; PRAGMA journal_size_limit=1048576; PRAGMA main.page_size = "
                 "4096;PRAGMA main.cache_size=-524288;PRAGMA main.locking_mode=NORMAL;PRAGMA "
                 "main.synchronous=NORMAL;PRAGMA main.journal_mode=WAL;PRAGMA temp_store=MEMORY;");
    char pragmas[128];
    snprintf(pragmas, sizeof pragmas, "PRAGMA threads = %u; PRAGMA busy_timeout = %u;", cpus, 60000u);
    kivSqliteCtxExec(ctx, pragmas);
    // A log left by an earlier run is folded back before anything is written:
    // folded after the trigger drops below, it would cost two more syncs of
    // the log and one of the database on every open.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    keepOwnTriggers(ctx);
    if ((flags & KIV_SQLITE_OPEN_VACUUM) || ((flags & KIV_SQLITE_OPEN_VACUUM_SPARSE) && mostlyFree(db)))
        kivSqliteCtxExec(ctx, "vacuum;");
    sqlite3_wal_autocheckpoint(db, kCheckpointPages);
    sqlite3_busy_handler(db, busyHandler, ctx);

    std::lock_guard<std::mutex> guard(registryLock());
    registry()[ctx->name] = ctx;
    return ctx;
}

void kivSqliteCtxStartThreads(KIV_SQLITE_CTX *ctx) {
    if (!ctx || ctx->threadsStarted.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(ctx->exitLock);
    if (ctx->threadsStarted.load() || ctx->stop.load()) return;
    kivThreadStart("SQLITE_CTX_THREAD", requestThread, ctx);
    kivThreadStart("SQLITE_CTX_TABLE_THREAD", tableThread, ctx);
    ctx->threadCount = 2;
    ctx->threadsStarted.store(true, std::memory_order_release);
}

KIV_SQLITE_CTX *kivSqliteCtxFind(const char *name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> guard(registryLock());
    auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second;
}

kivStringSet *kivSqliteCtxNames(void) {
    auto *names = new kivStringSet;
    std::lock_guard<std::mutex> guard(registryLock());
    for (auto &entry : registry())
        names->add(entry.first);
    return names;
}

const char *kivSqliteCtxFile(KIV_SQLITE_CTX *ctx) {
    return ctx ? ctx->file.c_str() : nullptr;
}

int kivSqliteCtxExec(KIV_SQLITE_CTX *ctx, const char *sql) {
    return ctx ? execText(ctx->db, sql, true) : 0;
}

int kivSqliteCtxPragmaNumber(KIV_SQLITE_CTX *ctx, const char *name, int64_t *value) {
    if (!ctx || !name || !*name || !value) return 0;
    // The name becomes SQL text: only a plain (schema-qualified) pragma name passes.
    size_t dots = 0;
    for (const char *at = name; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == '.' && ++dots == 1 && at != name && at[1]) continue;
        if (!isalnum(c) && c != '_') return 0;
    }
    const std::vector<std::vector<std::string>> rows =
        textRows(ctx->db, ("PRAGMA " + std::string(name) + ";").c_str());
    if (rows.empty() || rows[0].empty() || rows[0][0].empty()) return 0;
    char *end = nullptr;
    const long long number = strtoll(rows[0][0].c_str(), &end, 10);
    if (!end || *end) return 0;
    *value = number;
    return 1;
}

int kivSqliteCtxBegin(KIV_SQLITE_CTX *ctx) {
    if (!ctx) return 0;
    std::lock_guard<std::mutex> guard(ctx->batchLock);
    return kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;");
}

int kivSqliteCtxCommit(KIV_SQLITE_CTX *ctx) {
    if (!ctx) return 0;
    std::lock_guard<std::mutex> guard(ctx->batchLock);
    if (sqlite3_get_autocommit(ctx->db)) return 0;
    commitBatch(ctx);
    return sqlite3_get_autocommit(ctx->db) ? 1 : 0;
}

int kivSqliteCtxClose(KIV_SQLITE_CTX *ctx) {
    if (!ctx) return 0;
    {
        std::lock_guard<std::mutex> guard(registryLock());
        auto found = registry().find(ctx->name);
        if (found != registry().end() && found->second == ctx) registry().erase(found);
    }
    {
        std::lock_guard<std::mutex> hold(ctx->taskGuard->lock); // waits for a running trigger task
        ctx->taskGuard->ctx = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(ctx->exitLock);
        ctx->stop = 1;
        ctx->wake.notify_all();
    }
    ctx->requestReady.signal();
    {
        std::unique_lock<std::mutex> wait(ctx->exitLock);
        while (ctx->exitCount < ctx->threadCount)
            kivClockWaitFor(ctx->exited, wait, 1000, [ctx] { return ctx->exitCount >= ctx->threadCount; });
    }
    // Requests queued after the request thread left are answered as failed.
    while (auto *request = static_cast<KIV_SQLITE_REQUEST *>(kivListPop(ctx->requestQueue))) {
        pthread_mutex_lock(&request->mtx);
        request->result = 0;
        request->done = 1;
        pthread_cond_signal(&request->cond);
        pthread_mutex_unlock(&request->mtx);
    }
    deleteBatch(ctx); // deletions queued since the last cycle
    for (auto &entry : ctx->tables)
        if (entry.second) {
            // Pending changes of idle row objects get their last chance to be written.
            kivSqliteTableFlush(entry.second);
            kivSqliteCtxTableFree(entry.second);
        }
    ctx->tables.clear();
    for (KIV_SQLITE_CTX_TABLE *table : ctx->replaced) {
        kivSqliteTableFlush(table);
        kivSqliteCtxTableFree(table);
    }
    ctx->replaced.clear();
    ctxFree(ctx);
    return 1;
}

int _kivSqlitePrepare(KIV_SQLITE_CTX_TABLE *table, const char *sql, sqlite3_stmt **out, int32_t priority) {
    if (!table || !sql || !out) return SQLITE_MISUSE;
    kivPriorityGateLock gate(prepareGate(), priority);
    return sqlite3_prepare_v2(table->db, sql, -1, out, nullptr);
}

int kivSqliteTableInsert(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record, int32_t unused) {
    (void)unused;
    if (!table || !record) return 0;
    KIV_SQLITE_CTX *ctx = table->ctx;
    auto *request = static_cast<KIV_SQLITE_REQUEST *>(kivListPop(ctx->requestPool));
    if (!request) {
        request = new (std::nothrow) KIV_SQLITE_REQUEST;
        if (!request) return 0;
        pthread_mutex_init(&request->mtx, nullptr);
        pthread_cond_init(&request->cond, nullptr);
    }
    request->kind = 1;
    request->table = table;
    request->record = record;
    request->result = 0;
    request->done = 0;
    kivSqliteCtxStartThreads(ctx);
    kivListAppend(ctx->requestQueue, request);
    ctx->requestsQueued.fetch_add(1);
    ctx->requestReady.signal();
    // Watched without the mutex (the request thread takes it to answer), then
    // waited for under it: done is set under the mutex, so an answer given
    // before the wait is seen and none is missed. Taking the mutex also waits
    // for the request thread to let go of the request before it is reused.
    watchFor([request] { return request->done.load() != 0; });
    pthread_mutex_lock(&request->mtx);
    while (!request->done)
        kivClockCondWaitMs(&request->cond, &request->mtx, 1000);
    pthread_mutex_unlock(&request->mtx);
    int result = request->result;
    request->record = nullptr;
    kivListAppend(ctx->requestPool, request);
    return result;
}

uint32_t kivSqliteTableInsertMany(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *const *records,
                                  uint32_t count) {
    if (!table || !records) return 0;
    KIV_SQLITE_CTX *ctx = table->ctx;
    std::lock_guard<std::mutex> guard(ctx->batchLock);
    // BEGIN fails only inside a transaction someone opened by hand: the rows join it.
    const bool began = kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;") != 0;
    uint32_t inserted = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (records[i] && _kivSqliteTableInsert(table, records[i]) == KIV_SQLITE_INSERT_OK) ++inserted;
    if (began) commitBatch(ctx);
    return inserted;
}

uint32_t kivSqliteTableWriteRows(KIV_SQLITE_CTX_TABLE *table, const char *const *columns, uint32_t count,
                                 const KIV_SQLITE_VALUE *values, uint32_t rows) {
    if (!values) return 0;
    struct Given {
        const KIV_SQLITE_VALUE *values;
        uint32_t count;
    } given{values, count};
    auto fill = [](uint32_t row, KIV_SQLITE_VALUE *out, void *user) {
        const auto *from = static_cast<const Given *>(user);
        std::copy_n(from->values + size_t(row) * from->count, from->count, out);
    };
    return kivSqliteTableWriteRowsBy(table, columns, count, rows, fill, &given);
}

uint32_t kivSqliteTableWriteRowsBy(KIV_SQLITE_CTX_TABLE *table, const char *const *columns, uint32_t count,
                                   uint32_t rows, KIV_SQLITE_ROW_FILL fill, void *user) {
    if (!table || !columns || count == 0 || !fill || rows == 0) return 0;
    std::string sql = "INSERT OR IGNORE INTO " + kivSqliteQuoteId(table->name) + " (";
    std::string marks;
    for (uint32_t c = 0; c < count; ++c) {
        if (!columns[c]) return 0;
        sql += kivSqliteQuoteId(columns[c]) + ",";
        marks += "?,";
    }
    sql.pop_back();
    marks.pop_back();
    sql += ") VALUES(" + marks + ");";
    KIV_SQLITE_CTX *ctx = table->ctx;
    std::lock_guard<std::mutex> guard(ctx->batchLock);
    // BEGIN fails only inside a transaction someone opened by hand: the rows join it.
    const bool began = kivSqliteCtxExec(ctx, "BEGIN TRANSACTION;") != 0;
    uint32_t inserted = 0;
    {
        std::lock_guard<std::mutex> statements(table->statementLock);
        sqlite3_stmt *statement = nullptr;
        const int rc = kivSqliteKeptStatement(table, sql, &statement);
        if (rc != SQLITE_OK) {
            kivSqliteReport(2, "Write rows: Error calling Errmsg: %s _kivSqlitePrepare(%s) res=%u\n",
                            sqlite3_errmsg(table->db), sql.c_str(), unsigned(rc));
        } else {
            // The values outlive each row's step and the rewind that drops its
            // bindings: SQLite reads texts and bytes in place rather than copying each.
            std::vector<KIV_SQLITE_VALUE> row(count);
            for (uint32_t r = 0; r < rows; ++r) {
                std::fill(row.begin(), row.end(), KIV_SQLITE_VALUE());
                fill(r, row.data(), user);
                for (uint32_t c = 0; c < count; ++c) {
                    const int at = int(c + 1);
                    switch (row[c].kind) {
                    case KIV_SQLITE_VALUE::NUMBER:
                        sqlite3_bind_int64(statement, at, sqlite3_int64(row[c].number));
                        break;
                    case KIV_SQLITE_VALUE::TEXT:
                        sqlite3_bind_text(statement, at, static_cast<const char *>(row[c].data),
                                          row[c].length ? int(row[c].length) : -1, SQLITE_STATIC);
                        break;
                    case KIV_SQLITE_VALUE::BYTES:
                        sqlite3_bind_blob(statement, at, row[c].data, int(row[c].length), SQLITE_STATIC);
                        break;
                    default:
                        sqlite3_bind_null(statement, at);
                        break;
                    }
                }
                const int stepped = sqlite3_step(statement);
                if (stepped == SQLITE_DONE) {
                    if (sqlite3_changes(table->db) > 0) {
                        ++inserted;
                        ++table->inserts;
                    }
                } else {
                    kivSqliteReport(2, "Write rows: Error calling sqlite3_step() res=%u\n",
                                    unsigned(stepped));
                }
                kivSqliteRewind(statement);
            }
        }
    }
    if (began) commitBatch(ctx);
    return inserted;
}

// Kept here beside the context's own statement runner.
int kivSqliteExec(KIV_SQLITE_CTX_TABLE *table, const char *sql) {
    return table ? execText(table->db, sql, false) : 0;
}
