// Private layout of the SQLite layer's context, table and row object, shared
// by its three sources. Nothing outside src/KivraneSqlite*.cpp includes it.
#pragma once

#include "KivraneSqlite.h"
#include "KivraneSemaphore.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct KIV_LIST;
struct KIV_HASH;
class kivTimerScheduler;

// Lets a firing of the trigger task (on its own detached thread) find out,
// safely, whether its context is still there.
struct KivSqliteTaskGuard {
    std::mutex lock; // held by a task run for its whole length (a run finding it held skips); guards ctx
    KIV_SQLITE_CTX *ctx = nullptr;
};

// A delete trigger of this layer's own form found in the file at open. It is
// kept, with its function answering for `table` once a table of its name
// opens (until then a delete on this connection notes nothing, as with no
// trigger), so an unchanged trigger costs no write on every open.
struct KivSqliteKeptTrigger {
    std::string sql; // as sqlite_master holds it; cleared once a table has claimed it
    std::atomic<KIV_SQLITE_CTX_TABLE *> table{nullptr};
};

struct KIV_SQLITE_CTX {
    sqlite3 *db = nullptr;
    std::string file;
    std::string name;

    std::mutex tablesLock; // guards tables
    std::map<std::string, KIV_SQLITE_CTX_TABLE *> tables;
    std::vector<KIV_SQLITE_CTX_TABLE *> replaced; // tables reopened under the same name; freed at close
    // Guarded by tablesLock; by trigger function name. Freed with the context, after the connection.
    std::map<std::string, std::unique_ptr<KivSqliteKeptTrigger>> keptTriggers;
    std::mutex batchLock; // held by the table thread around each transaction batch

    KIV_LIST *requestPool = nullptr;  // finished requests kept for reuse
    KIV_LIST *requestQueue = nullptr; // pending inserts, in order
    kivSemaphore requestReady{0};     // posted once per queued request
    KIV_LIST *deleteQueue = nullptr;  // KivSqliteDeleteItem, filled by row-object deletion
    // Requests ever queued; the request thread watches it for a short while
    // after its queue runs dry, so a caller inserting row after row finds it awake.
    std::atomic<uint64_t> requestsQueued{0};

    std::atomic<int32_t> stop{0};
    std::mutex exitLock; // guards exitCount and threadCount
    std::condition_variable exited;
    int32_t exitCount = 0;
    // The request and table threads are started by the first use that needs
    // them (an insert handed over, a row object, a row deleted); a context
    // that is only read, as a pass over a cached project reads it, starts none.
    int32_t threadCount = 0; // started; each counts itself in exitCount as it ends
    std::atomic<bool> threadsStarted{false};
    std::condition_variable wake; // wakes the table thread's pause early (on stop)
    std::shared_ptr<KivSqliteTaskGuard> taskGuard;
};

struct KIV_SQLITE_REQUEST {
    int32_t kind = 0; // 1: insert one row
    KIV_CONTAINER *record = nullptr;
    KIV_SQLITE_CTX_TABLE *table = nullptr;
    int32_t result = 0;
    pthread_mutex_t mtx;
    pthread_cond_t cond;
    std::atomic<int32_t> done{0}; // set under mtx; also watched without it by the waiting requester
};

struct KivSqliteDeleteItem {
    KIV_SQLITE_CTX_TABLE *table;
    char *key;
};

struct KIV_SQLITE_CTX_TABLE {
    sqlite3 *db = nullptr;
    KIV_SQLITE_CTX *ctx = nullptr;
    std::string name;
    std::string keyName;
    std::mutex deleteLock; // orders row-object deletions of this table
    KIV_CONTAINER_OID keyOid = 0;
    KIV_CONTAINER_OID stampOid = 0;
    KIV_SQLITE_SCHEMA_FN builder = nullptr;
    KIV_CONTAINER *schema = nullptr; // built once at open; names, types and flags of the columns
    uint32_t objectCount = 0;
    int32_t options = 0;

    KIV_LIST *statementQueue = nullptr; // heap texts, run by the table thread's statement batch
    KIV_LIST *insertQueue = nullptr;    // records, inserted by the insert batch

    std::mutex deletedLock; // guards deletedKeys; may be taken under an object's mutex, never the other way
    std::unordered_set<std::string> deletedKeys;
    std::mutex knownLock; // guards knownKeys; may be taken under an object's mutex, never the other way
    std::unordered_set<std::string> knownKeys;
    std::mutex cacheLock; // guards cache; taken before an object's mutex, never after
    std::unordered_map<std::string, KIV_SQLITE_OBJECT *> cache;
    std::mutex columnLock; // guards columns
    std::unordered_map<std::string, KIV_CONTAINER_OID> columns;

    // Guards statements and every use of one (bind, step, reset): a prepared
    // statement holds its bindings and position, so one user at a time.
    std::mutex statementLock;
    std::unordered_map<std::string, sqlite3_stmt *> statements; // prepared once per SQL text, kept reset

    KIV_HASH *triggerQueue = nullptr;
    kivRateLimiter limiter{1000};

    std::atomic<uint64_t> inserts{0}, writeBacks{0}, fieldsWritten{0}, writeFailures{0}, deletions{0},
        columnLoads{0};
};

struct KIV_SQLITE_OBJECT {
    KIV_SQLITE_CTX_TABLE *table = nullptr;
    char *key = nullptr;
    uint32_t refs = 0;
    KIV_CONTAINER *row = nullptr;
    pthread_mutex_t mtx;
    int32_t changed = 0;
    int32_t lastUse = 0; // seconds
    int32_t deleted = 0;
};

// ---- Shared helpers ------------------------------------------------------------

// "name" with every '"' doubled.
std::string kivSqliteQuoteId(const std::string &name);
// Runs one statement with text parameters bound in order; reports errors like kivSqliteExec.
int kivSqliteExecBound(sqlite3 *db, const std::string &sql, const std::vector<const char *> &params);
// Starts the context's request and table threads unless they run or the
// context is closing; cheap once they run.
void kivSqliteCtxStartThreads(KIV_SQLITE_CTX *ctx);
// The context's batches and upkeep, run by its table thread.
void kivSqliteTableTriggerProcess(KIV_SQLITE_CTX_TABLE *table);
void kivSqliteTablePurgeIdle(KIV_SQLITE_CTX_TABLE *table);
// True when a trigger of the file (its name and its text as sqlite_master
// holds them) is the delete trigger this layer creates on `table`, for any
// key column; `function` is then the name of the function it calls.
bool kivSqliteOwnDeleteTrigger(const std::string &table, const std::string &name, const std::string &sql,
                               std::string &function);
// The function of a kept trigger (user data: its KivSqliteKeptTrigger).
void kivSqliteKeptTriggerFunction(sqlite3_context *context, int argc, sqlite3_value **argv);
// Last write-back of every cached object with changes (at close).
void kivSqliteTableFlush(KIV_SQLITE_CTX_TABLE *table);
// Inserts one record through the table's kept statements; takes statementLock.
int _kivSqliteTableInsert(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record);
// The table's kept statement for `sql`, prepared on its first use, in *out;
// the preparation's result code. Call with the table's statementLock held.
int kivSqliteKeptStatement(KIV_SQLITE_CTX_TABLE *table, const std::string &sql, sqlite3_stmt **out);
// Puts a kept statement back to its start without bindings.
void kivSqliteRewind(sqlite3_stmt *statement);
// Row deletion queued on the context (known set → deleted set → delete queue).
void kivSqliteObjectQueueDelete(KIV_SQLITE_CTX_TABLE *table, const char *key);
// Writes back the object's changed fields; call with its mutex held. 1 written
// or nothing to write, 0 failed (changes kept).
int kivSqliteObjectWriteBack(KIV_SQLITE_OBJECT *object);
void kivSqliteObjectDestroy(KIV_SQLITE_OBJECT *object);
