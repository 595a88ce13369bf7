// The SQLite layer: a database context (one file, one shared connection, a
// request thread for inserts and a table thread for timed and batched work),
// tables that map one record schema onto one SQL table, and row objects that
// read a row's columns lazily and write back only what changed.
//
// Keys and values never become SQL text: every statement of this layer binds
// them as parameters, and table, column, index and trigger names taken from
// schemas are quoted as identifiers. Diagnostics go to standard output as
// "Errmsg: ..." lines. Every wait runs on the process clock (KivraneTime.h).
#pragma once

#include <cstdint>
#include <string>

struct KIV_CONTAINER;
struct KIV_SQLITE_CTX;
struct KIV_SQLITE_CTX_TABLE;
struct KIV_SQLITE_OBJECT;
struct sqlite3_stmt;
class KivraneCStore;
class kivStringSet;

typedef uint32_t KIV_CONTAINER_OID;
// Returns a new record of the table's kind with every object declared, named and flagged.
typedef KIV_CONTAINER *(*KIV_SQLITE_SCHEMA_FN)(void);

// Object flags a schema uses to shape its table.
enum {
    KIV_SQLITE_FLAG_KEY = 0x10,       // the primary key (exactly one object)
    KIV_SQLITE_FLAG_INDEX = 0x40,     // the column gets an index
    KIV_SQLITE_FLAG_TIMESTAMP = 0x80, // milliseconds of the last insert or write-back
    KIV_SQLITE_FLAG_CHANGED = 0x100,  // row object: the field waits for write-back
    KIV_SQLITE_FLAG_LOADED = 0x200,   // row object: the column was read (or tried)
    KIV_SQLITE_FLAG_NOCASE = 0x400,   // the column compares without letter case
};

// Context open flags.
enum {
    KIV_SQLITE_OPEN_VACUUM = 0x1,
    KIV_SQLITE_OPEN_FAST = 0x2, // write-ahead log, memory-mapped I/O, large cache
    // Vacuum only when deletions left at least a quarter of the file's pages
    // free: the space comes back without rewriting a tidy file on every open.
    KIV_SQLITE_OPEN_VACUUM_SPARSE = 0x4,
};

// Insert results.
enum {
    KIV_SQLITE_INSERT_OK = 1,
    KIV_SQLITE_INSERT_FAILED = 2,
    KIV_SQLITE_INSERT_EXISTS = 3,
};

// ---- Context -----------------------------------------------------------------

// The per-user settings folder, made when missing (the install folder may be
// read-only): "<user profile>/appdata/Roaming/Tessmark/Vantorel/settings".
// Null when it cannot be made or without a store.
const char *kivUserSettingsFolder(KivraneCStore *store);
// The folder that holds the databases of this user, made when missing:
// "<settings folder>/sqldb". Null when it cannot be made.
const char *kivSqliteDataFolder(KivraneCStore *store);

// Opens (creates) the database file and starts its two threads; registers the
// context under `name`, replacing an earlier one of that name (which keeps running).
KIV_SQLITE_CTX *kivSqliteCtxOpen(const char *name, const char *path, uint32_t flags);
KIV_SQLITE_CTX *kivSqliteCtxFind(const char *name);
// A new set (the caller deletes it) with the names of all registered contexts.
kivStringSet *kivSqliteCtxNames(void);
// Stops both threads and the scheduler, frees the tables and closes the file.
// Nothing may use the context or its tables and row objects afterwards. The
// product keeps its databases open for the life of the process; tests and
// tools close theirs.
int kivSqliteCtxClose(KIV_SQLITE_CTX *ctx);
// 1 when the whole text runs without error. Errors are reported unless the
// text holds "BEGIN TRANSACTION;".
int kivSqliteCtxExec(KIV_SQLITE_CTX *ctx, const char *sql);
// Opens a transaction on the context's connection for writes that come in
// several calls, which kivSqliteCtxCommit ends: every write on the connection
// meanwhile joins it (the batch writes and single inserts above, on any
// thread), and the context's own batches of queued statements wait for the
// commit. 1 when opened; 0 when another is open.
int kivSqliteCtxBegin(KIV_SQLITE_CTX *ctx);
// Commits the transaction open on the context's connection (retried while
// another thread's statement is still running). 1 when committed, 0 when
// there was none or it could not be.
int kivSqliteCtxCommit(KIV_SQLITE_CTX *ctx);
const char *kivSqliteCtxFile(KIV_SQLITE_CTX *ctx);
// Prepares the whole text on the table's connection while holding the
// process-wide preparation gate at `priority` (lower first). The SQLite result code.
int _kivSqlitePrepare(KIV_SQLITE_CTX_TABLE *table, const char *sql, sqlite3_stmt **out, int32_t priority);
// Inserts the record on the context's request thread and waits for it:
// 1 inserted, 2 failed, 3 the key exists; 0 without table or record.
int kivSqliteTableInsert(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record, int32_t unused);
// Inserts the records on the calling thread in one transaction (joining one
// already open on the connection), each as kivSqliteTableInsert would, through
// statements prepared once per table: for many rows at a time. The records stay
// the caller's. The number inserted; a row whose key exists is left alone.
uint32_t kivSqliteTableInsertMany(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *const *records, uint32_t count);
// One column value of a row for kivSqliteTableWriteRows.
struct KIV_SQLITE_VALUE {
    enum Kind : uint32_t { NONE, NUMBER, TEXT, BYTES };
    Kind kind = NONE;           // NONE stores NULL
    int64_t number = 0;         // NUMBER
    const void *data = nullptr; // TEXT: text of `length` bytes, or terminated when 0; BYTES: `length` bytes
    uint32_t length = 0;
};
// Writes `rows` rows of `count` values each (one row after the other) through
// one statement kept for the table, "INSERT OR IGNORE INTO <table>
// (<columns>) VALUES (?, ...)", in one transaction on the calling thread
// (joining one already open on the connection). Only for a table this layer
// created, whose one unique column is its key: a row whose key exists is then
// left alone, as kivSqliteTableInsert leaves it; no timestamp column is set.
// Texts and bytes are read in place (not copied), so they must stay put until
// the call returns. The number of rows inserted.
uint32_t kivSqliteTableWriteRows(KIV_SQLITE_CTX_TABLE *table, const char *const *columns, uint32_t count,
                                 const KIV_SQLITE_VALUE *values, uint32_t rows);
// Sets the `count` values of row `row` (each NONE on entry) for kivSqliteTableWriteRowsBy.
typedef void (*KIV_SQLITE_ROW_FILL)(uint32_t row, KIV_SQLITE_VALUE *values, void *user);
// As kivSqliteTableWriteRows, with each row's values set by `fill` just before
// the row is written, rather than all rows' values held at once; a row's texts
// and bytes must stay put until the call returns.
uint32_t kivSqliteTableWriteRowsBy(KIV_SQLITE_CTX_TABLE *table, const char *const *columns, uint32_t count,
                                   uint32_t rows, KIV_SQLITE_ROW_FILL fill, void *user);
// Level 2 errors, 1 information; prints "Errmsg: <text>\n" (text cut to 16,383 bytes).
void kivSqliteReport(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Tables --------------------------------------------------------------------

// Creates the table or brings it up to the schema (missing columns added,
// indexes rebuilt) and installs its delete trigger. None when a schema is
// unusable (no kind name, not exactly one key, key at object id 0) or the
// table cannot be created. `options`: 0 or KIV_SQLITE_TABLE_NO_DELETE_TRIGGER.
KIV_SQLITE_CTX_TABLE *kivSqliteCtxTableOpen(KIV_SQLITE_CTX *ctx, const char *name,
                                            KIV_SQLITE_SCHEMA_FN schema, int32_t options);
// For a table whose rows are deleted through their row objects only: its
// delete trigger, left by an earlier open, is dropped and none is installed,
// so that an open of a table that has none writes nothing.
const int32_t KIV_SQLITE_TABLE_NO_DELETE_TRIGGER = 1;
// Frees a table that was never registered (the context frees its own).
void kivSqliteCtxTableFree(KIV_SQLITE_CTX_TABLE *table);
// Drops the trigger "<table>_<event>_trigger" (lower case).
int kivSqliteTableTriggerDrop(KIV_SQLITE_CTX_TABLE *table, const char *event);
int kivSqliteExec(KIV_SQLITE_CTX_TABLE *table, const char *sql);
// The table's rows, counted through the small page cache and no memory map
// of KIV_SQLITE_READ_SETTINGS' defaults (the count reads every page once).
uint32_t kivSqliteTableCount(KIV_SQLITE_CTX_TABLE *table);
bool kivSqliteKeyExists(KIV_SQLITE_CTX_TABLE *table, const char *key, int32_t unused);
// Every row's first column of the statement (by default the keys), split at
// commas and trimmed, in a new set the caller deletes; none when empty.
kivStringSet *kivSqliteTableKeyList(KIV_SQLITE_CTX_TABLE *table, const char *sql, int32_t priority);
// One text column of one row, copied into the store; none when absent or empty.
const char *kivSqliteTableStr(KIV_SQLITE_CTX_TABLE *table, const char *key, KIV_CONTAINER_OID oid,
                              KivraneCStore *store, int32_t priority);
// One row of a walk over a table (valid only inside the walk's callback).
struct KIV_SQLITE_ROW;
// Called once per row; returning 0 ends the walk.
typedef int (*KIV_SQLITE_ROW_FN)(KIV_SQLITE_ROW *row, void *user);
// Reads the given columns of every row in one SELECT, bypassing the row
// objects (and their lookup limit), and calls `each` per row in no given
// order. The number of rows visited; -1 without table, columns or callback,
// for an object id the schema does not name, or when the statement fails.
int64_t kivSqliteTableForEach(KIV_SQLITE_CTX_TABLE *table, const KIV_CONTAINER_OID *oids, uint32_t count,
                              KIV_SQLITE_ROW_FN each, void *user);
// The page cache and memory map a bulk read runs with: each as its PRAGMA
// takes it (cache: pages, or KiB when negative; map: bytes, 0 for none).
struct KIV_SQLITE_READ_SETTINGS {
    int64_t cacheSize = -256;
    int64_t mapSize = 0;
};
// As kivSqliteTableForEach, with the connection's page cache and memory map
// set as `settings` says for the walk; whatever the connection had before
// (read from it, not assumed) is put back after it, the walk's result
// whatever it is. A read that passes each page once keeps no more of the
// file in memory than that small cache.
int64_t kivSqliteTableForEachWith(KIV_SQLITE_CTX_TABLE *table, const KIV_CONTAINER_OID *oids, uint32_t count,
                                  const KIV_SQLITE_READ_SETTINGS &settings, KIV_SQLITE_ROW_FN each,
                                  void *user);
// As kivSqliteTableKeyList, with the page cache and memory map set as for
// kivSqliteTableForEachWith: a scan of the whole table keeps no more of it
// in memory than that small cache.
kivStringSet *kivSqliteTableKeyListWith(KIV_SQLITE_CTX_TABLE *table, const char *sql, int32_t priority,
                                        const KIV_SQLITE_READ_SETTINGS &settings);
// The number a reading PRAGMA gives on the context's connection (`name` as
// "cache_size" or "main.mmap_size": letters, digits, '_' and one '.' only).
// 1 with *value set; 0 for another name or when it gives no number.
int kivSqliteCtxPragmaNumber(KIV_SQLITE_CTX *ctx, const char *name, int64_t *value);
// Column `index` of the walk's list in the current row: its text (none for
// NULL or an index past the list; valid until the callback returns) or number.
const char *kivSqliteRowStr(KIV_SQLITE_ROW *row, uint32_t index);
int64_t kivSqliteRowNum64(KIV_SQLITE_ROW *row, uint32_t index);
// Its bytes as stored, text or blob, without the copy that reading a blob as
// text makes; *length set (0 with none). Valid until the callback returns.
const void *kivSqliteRowBytes(KIV_SQLITE_ROW *row, uint32_t index, uint32_t *length);
const char *kivSqliteTableName(KIV_SQLITE_CTX_TABLE *table);
const char *kivSqliteTableKeyName(KIV_SQLITE_CTX_TABLE *table);
// The text with every "'" doubled (for SQL written by hand; this layer binds instead).
std::string kivSqliteEscape(const char *text);
// Cleans every non-empty string of the record: control bytes other than TAB
// and LF dropped, "'" made U+2019, stray bytes read as Windows-1252. True.
bool kivSqliteContainerEscape(KIV_CONTAINER *record);

// Counters of one table (a snapshot).
struct KIV_SQLITE_TABLE_STATS {
    uint64_t inserts;    // rows inserted
    uint64_t writeBacks; // UPDATEs that wrote
    uint64_t fieldsWritten;
    uint64_t writeFailures;
    uint64_t deletions;   // row deletions queued
    uint64_t columnLoads; // numeric columns read
    uint64_t cachedObjects;
};
int kivSqliteTableStats(KIV_SQLITE_CTX_TABLE *table, KIV_SQLITE_TABLE_STATS *out);

// ---- Row objects ---------------------------------------------------------------

// The shared object of the key's row with one more reference; none when no
// such row exists or it is being deleted. At most 1000 lookups per second per
// table: an excess lookup waits.
KIV_SQLITE_OBJECT *kivSqliteObjectGet(KIV_SQLITE_CTX_TABLE *table, const char *key, int32_t unused,
                                      const char *file, int line);
#define KIV_SQLITE_OBJECT_GET(table, key) kivSqliteObjectGet((table), (key), 0, __FILE__, __LINE__)
// Writes the changed fields back and drops one reference. 1 when nothing had
// to be written or the write succeeded; 0 when the write failed: the changes
// stay marked and the next release (or the idle upkeep) tries again.
int kivSqliteObjectRelease(KIV_SQLITE_OBJECT *object, int32_t unused);
// Marks the key's row deleted and returns its object (one reference for the
// caller to release; the last release queues the DELETE); none when there is no row.
KIV_SQLITE_OBJECT *kivSqliteObjectDelete(KIV_SQLITE_CTX_TABLE *table, const char *key, int32_t unused);
int kivSqliteObjectMarkDeleted(KIV_SQLITE_OBJECT *object);
uint32_t kivSqliteObjectRefCount(KIV_SQLITE_OBJECT *object);
// Text of a string column, owned by the object and valid while referenced; none when empty.
const char *kivSqliteObjectGetStr(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid);
int64_t kivSqliteObjectGetNum64(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid);
int32_t kivSqliteObjectGetNum(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid);
// 1 when the field changed. Texts compare exactly, except in columns flagged
// KIV_SQLITE_FLAG_NOCASE, where a change of letter case alone is no change.
int kivSqliteObjectSetStr(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, const char *text);
int kivSqliteObjectSetNum(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, int64_t value);
int kivSqliteObjectSetUint(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, uint32_t value);
// Clears bits in an unsigned 32-bit column. Always 1.
int kivSqliteObjectBitsClear(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, uint32_t bits);
