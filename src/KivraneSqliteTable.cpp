// SQLite tables: one record schema as one SQL table. Open creates the table
// or adds the columns a grown schema lacks and rebuilds its indexes; inserts
// bind every value; the delete trigger reports rows deleted behind the row
// objects' back. Names from schemas are quoted as identifiers; keys and
// values are always bound parameters, so no text from the farm or the user
// can change what a statement does or be altered on its way in.
#include "KivraneSqliteInternal.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneHash.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace {

// Gives the declared type of a new column. INT and INTEGER have the same affinity in SQLite. A
// change here reaches only tables and columns made afterwards, since createStep does not alter
// columns that exist. An empty result is valid too: SQLite accepts a column without a type.
const char *sqlType(uint32_t type) {
    switch (type) {
    case KIV_CONTAINER_TYPE_INT:
    case KIV_CONTAINER_TYPE_USHORT:
    case KIV_CONTAINER_TYPE_UBYTE:
        return "INT";
    case KIV_CONTAINER_TYPE_UINT:
    case KIV_CONTAINER_TYPE_SHORT:
    case KIV_CONTAINER_TYPE_BYTE:
    case KIV_CONTAINER_TYPE_POINTER:
    case KIV_CONTAINER_TYPE_UINT64:
        return "INTEGER";
    case KIV_CONTAINER_TYPE_BINARY:
        return "BLOB";
    case KIV_CONTAINER_TYPE_STRING:
        return "TEXT";
    case KIV_CONTAINER_TYPE_DOUBLE:
        return "REAL";
    case KIV_CONTAINER_TYPE_ARRAY:
        return "";
    default:
        printf("Unknown data type\n");
        return "";
    }
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 0x7F become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    return text;
}

// Letters, digits and '_' only: SQL function names are not quoted.
std::string functionName(const std::string &text) {
    // "My-Table_delete_triggerFunct" becomes "my_table_delete_triggerfunct".
    std::string name = lower(text);
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return name;
}

const char *schemaName(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER_OID oid) {
    return kivContainerOidName(table->schema, oid);
}

int32_t schemaFlags(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER_OID oid) {
    return kivContainerOidFlag(table->schema, oid);
}

// Trigger records: 0x10000 kind (2 = row deleted), 0x70005 key, 0x70006 table name.
const KIV_CONTAINER_OID kTriggerKind = 0x10000, kTriggerKey = 0x70005, kTriggerTable = 0x70006;

// Builds the queue entry for one deleted row. Of the declared fields only the kind, the key and
// the table name are filled in. The caller owns the record until the queue accepts it.
KIV_CONTAINER *triggerRecord(const char *key, const char *tableName) {
    KIV_CONTAINER *record = kivContainerCreate(8, __FILE__, __LINE__);
    if (!record) return nullptr;
    for (KIV_CONTAINER_OID oid :
         {0x10000u, 0x70001u, 0x10002u, 0x10003u, 0x70004u, 0x70005u, 0x70006u, 0xA0007u})
        kivContainerDeclare(record, oid);
    kivContainerSet(record, kTriggerKind, 2);
    kivContainerSetString(record, kTriggerKey, key);
    kivContainerSetString(record, kTriggerTable, tableName);
    return record;
}

// Compares without case, as the key column is declared COLLATE NOCASE. A missing key on either
// side never matches.
int triggerCompare(const char *key, void *item) {
    const char *held = KIV_CONTAINER_GET_STR(static_cast<KIV_CONTAINER *>(item), kTriggerKey);
    return key && held && strcasecmp(key, held) == 0;
}

void triggerFree(void *item) {
    kivContainerDestroy(static_cast<KIV_CONTAINER *>(item), __FILE__, __LINE__);
}

// Queues a trigger record for the deleted row's key (argv[0]).
void noteDeleted(KIV_SQLITE_CTX_TABLE *table, int argc, sqlite3_value **argv) {
    // A NULL key gives a null pointer here and is not noted.
    const unsigned char *key = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
    if (table && key) {
        const char *text = reinterpret_cast<const char *>(key);
        KIV_CONTAINER *record = triggerRecord(text, table->name.c_str());
        // A record the queue does not accept is still ours and is freed here. This code runs
        // inside the DELETE statement, so it only takes a note; the lookups wait until
        // kivSqliteTableTriggerProcess.
        if (record && !kivHashInsert(table->triggerQueue, text, record)) triggerFree(record);
        kivSqliteCtxStartThreads(table->ctx); // its scheduler hands the noted deletes on
    }
}

// The function the trigger calls when the table registered it itself; its user data is the table.
// The value selected inside a trigger is discarded, so NULL will do.
void triggerFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    noteDeleted(static_cast<KIV_SQLITE_CTX_TABLE *>(sqlite3_user_data(context)), argc, argv);
    sqlite3_result_null(context);
}

// For "delete" this has to give the same name as deleteTriggerHead builds, or the drop at open
// would miss the trigger. Table "Users" gives "users_delete_trigger".
std::string triggerName(KIV_SQLITE_CTX_TABLE *table, const char *event) {
    return lower(table->name + "_" + event + "_trigger");
}

// The trigger's text, the registration at open and the lookup among the kept triggers all go by
// this name, so it must come from here in each case.
std::string deleteFunctionName(const std::string &table) {
    return functionName(table + "_delete_triggerFunct");
}

// The delete trigger's statement up to its key column, after "CREATE TRIGGER"
// (the key follows, then "); end").
std::string deleteTriggerHead(const std::string &table) {
    // This text is compared character by character with the stored trigger. Changing even its
    // spacing makes existing triggers count as different, so that they are written again.
    return kivSqliteQuoteId(lower(table + "_delete_trigger")) + " after delete on " +
           kivSqliteQuoteId(table) + "  begin select " + deleteFunctionName(table) + "(old.";
}

bool startsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string &text, const std::string &end) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Column names of an existing table; empty when it does not exist.
std::vector<std::string> existingColumns(KIV_SQLITE_CTX_TABLE *table) {
    std::vector<std::string> names;
    std::string sql = "PRAGMA table_info(" + kivSqliteQuoteId(table->name) + ");";
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 20);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return names;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Column 1 of a table_info row is the column's name.
        const unsigned char *name = sqlite3_column_text(statement, 1);
        if (name) names.emplace_back(reinterpret_cast<const char *>(name));
    }
    sqlite3_finalize(statement);
    return names;
}

bool tableExists(KIV_SQLITE_CTX_TABLE *table) {
    sqlite3_stmt *statement = nullptr;
    const char *sql = "select 1 from sqlite_master where type='table' and name=?;";
    // A failed prepare reads as "no such table". createStep then uses CREATE TABLE IF NOT EXISTS,
    // which leaves an existing table alone.
    if (_kivSqlitePrepare(table, sql, &statement, 20) != SQLITE_OK) return false;
    sqlite3_bind_text(statement, 1, table->name.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

// The indexes of `columns`, named after the table and the column: made with
// the table under the names a later open keeps, a later open finds them and
// writes nothing, and tables with a column of the same name each get theirs.
void createIndexes(KIV_SQLITE_CTX_TABLE *table, const std::vector<std::string> &columns) {
    for (const std::string &column : columns) {
        // Table "Users" with column "Name" gives the index "users_name_index".
        std::string index = "CREATE INDEX IF NOT EXISTS " +
                            kivSqliteQuoteId(lower(table->name) + "_" + lower(column) + "_index") + " ON " +
                            kivSqliteQuoteId(table->name) + " (" + kivSqliteQuoteId(column) + ");";
        kivSqliteExec(table, index.c_str());
    }
}

// 1 created or brought up to date, 2 unusable schema, 0 CREATE TABLE failed.
int createStep(KIV_SQLITE_CTX_TABLE *table) {
    KIV_CONTAINER *schema = table->schema;
    if (!schema) return 2;
    // This pass finds the key and the time stamp column by their flags. Further keys are counted
    // but do not replace the first, so that the check below can reject a schema with more than
    // one; of several stamp columns the first is used.
    uint32_t keys = 0;
    uint32_t count = kivContainerNumObjects(schema);
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(schema, i);
        int32_t flags = schemaFlags(table, oid);
        if (flags & KIV_SQLITE_FLAG_KEY) {
            if (keys++ == 0) table->keyOid = oid;
        }
        if ((flags & KIV_SQLITE_FLAG_TIMESTAMP) && !table->stampOid) table->stampOid = oid;
    }
    // A usable schema has a name and exactly one key field, and that field has a column name.
    // Anything else ends here, before a statement has run.
    if (!kivContainerGetName(schema) || keys != 1 || table->keyOid == 0 || !schemaName(table, table->keyOid))
        return 2;
    table->keyName = schemaName(table, table->keyOid);
    const std::string tableId = kivSqliteQuoteId(table->name);

    if (!tableExists(table)) {
        // Because of NOCASE the database takes "Abc" and "abc" as one key.
        std::string sql = "CREATE TABLE IF NOT EXISTS " + tableId + "(" + kivSqliteQuoteId(table->keyName) +
                          " " + sqlType(kivContainerOidType(table->keyOid)) + " COLLATE NOCASE PRIMARY KEY,";
        std::vector<std::string> indexed;
        for (uint32_t i = 0; i < count; ++i) {
            KIV_CONTAINER_OID oid = kivContainerOid(schema, i);
            const char *name = schemaName(table, oid);
            // The key column is already at the head of the statement.
            if (!name || oid == table->keyOid) continue;
            int32_t flags = schemaFlags(table, oid);
            sql += kivSqliteQuoteId(name) + " " + sqlType(kivContainerOidType(oid)) + " " +
                   ((flags & KIV_SQLITE_FLAG_NOCASE) ? "COLLATE NOCASE" : "") + ",";
            if (flags & KIV_SQLITE_FLAG_INDEX) indexed.push_back(name);
        }
        // Removes the last comma. The key column always leaves one, even when the schema has no
        // other field.
        sql.pop_back();
        sql += ");";
        if (!kivSqliteExec(table, sql.c_str())) return 0;
        createIndexes(table, indexed);
        return 1;
    }

    std::vector<std::string> existing = existingColumns(table);
    std::vector<std::string> indexed;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(schema, i);
        const char *name = schemaName(table, oid);
        if (!name) continue;
        if (schemaFlags(table, oid) & KIV_SQLITE_FLAG_INDEX) indexed.push_back(name);
        // These two names put the column first, column_table_index and column_index, whereas
        // createIndexes puts the table first. They are dropped for each named field, whether it is
        // indexed or not.
        std::string drop = "DROP INDEX IF EXISTS " +
                           kivSqliteQuoteId(std::string(name) + "_" + table->name + "_index") + ";";
        kivSqliteExec(table, drop.c_str());
        drop = "DROP INDEX IF EXISTS " + kivSqliteQuoteId(std::string(name) + "_index") + ";";
        kivSqliteExec(table, drop.c_str());
    }
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(schema, i);
        const char *name = schemaName(table, oid);
        if (!name) continue;
        // Compared without case, as SQLite does with column names: adding "Name" beside an
        // existing "name" would fail.
        bool present = std::any_of(existing.begin(), existing.end(), [name](const std::string &have) {
            return strcasecmp(have.c_str(), name) == 0;
        });
        bool mapped;
        {
            std::lock_guard<std::mutex> guard(table->columnLock);
            mapped = table->columns.count(name) != 0;
        }
        if (present || !mapped) continue;
        // The new column has no default, so rows already there hold NULL in it, which the row
        // objects read as 0 or nullptr.
        std::string alter = "ALTER TABLE " + tableId + " ADD COLUMN " + kivSqliteQuoteId(name) + " " +
                            sqlType(kivContainerOidType(oid)) + ";";
        kivSqliteExec(table, alter.c_str());
    }
    // Comes after the ALTER statements, because an index may be on a column that was only just
    // added.
    createIndexes(table, indexed);
    return 1;
}

// The key of a record as text: its string, or its number as "%u".
bool keyText(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record, std::string *out) {
    // Text keys are used as they are, and a record without one is turned down.
    if (kivContainerOidType(table->keyOid) == KIV_CONTAINER_TYPE_STRING) {
        const char *key = KIV_CONTAINER_GET_STR(record, table->keyOid);
        if (!key) return false;
        *out = key;
        return true;
    }
    char number[24];
    // The low 32 bits are printed unsigned, so a key of -1 becomes "4294967295".
    snprintf(number, sizeof number, "%u", unsigned(KIV_CONTAINER_GET(record, table->keyOid)));
    *out = number;
    return true;
}

// The table's kept statement for `sql`, prepared on its first use, in *out;
// the preparation's result code. Call with the table's statementLock held.
int keptStatement(KIV_SQLITE_CTX_TABLE *table, const std::string &sql, sqlite3_stmt **out) {
    // The full SQL text is the lookup key, so inserts with different sets of columns each keep a
    // statement of their own.
    auto found = table->statements.find(sql);
    if (found != table->statements.end()) {
        *out = found->second;
        return SQLITE_OK;
    }
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 20);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        *out = nullptr;
        return rc;
    }
    // The table owns the statement from here on, and kivSqliteCtxTableFree finalizes it. Users
    // rewind it after use and must not finalize it, or the map would be left with a dead pointer.
    table->statements.emplace(sql, statement);
    *out = statement;
    return SQLITE_OK;
}

// Puts a kept statement back to its start without bindings, so that it holds
// no read position open on the connection between uses.
void rewind(sqlite3_stmt *statement) {
    // Both calls are needed: sqlite3_reset leaves the bindings in place, and the next user could
    // otherwise run with values it did not set.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// kivSqliteKeyExists through the kept statement; call with statementLock held.
bool keyExistsKept(KIV_SQLITE_CTX_TABLE *table, const char *key) {
    {
        // Only keys that were found are remembered, so a missing key is asked for each time.
        // kivSqliteObjectQueueDelete and kivSqliteTableTriggerProcess take a key out again once
        // its row is going or gone.
        std::lock_guard<std::mutex> guard(table->knownLock);
        if (table->knownKeys.count(key)) return true;
    }
    std::string keyId = kivSqliteQuoteId(table->keyName);
    std::string sql =
        "select " + keyId + " from " + kivSqliteQuoteId(table->name) + " WHERE " + keyId + " = ?;";
    sqlite3_stmt *statement = nullptr;
    int rc = keptStatement(table, sql, &statement);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return false;
    }
    sqlite3_bind_text(statement, 1, key, -1, SQLITE_TRANSIENT);
    bool found = false;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        found = true;
        std::lock_guard<std::mutex> guard(table->knownLock);
        table->knownKeys.insert(key);
    }
    rewind(statement);
    return found;
}

} // namespace

// As with keptStatement, the caller holds the table's statementLock, and keeps it until
// kivSqliteRewind: the statement is shared, and a second thread would bind over the first one's
// values.
int kivSqliteKeptStatement(KIV_SQLITE_CTX_TABLE *table, const std::string &sql, sqlite3_stmt **out) {
    return keptStatement(table, sql, out);
}

void kivSqliteRewind(sqlite3_stmt *statement) {
    rewind(statement);
}

// Tells whether a stored trigger is exactly the one kivSqliteCtxTableOpen writes for this table,
// whatever its key column is. `function` is set only when the answer is true.
bool kivSqliteOwnDeleteTrigger(const std::string &table, const std::string &name, const std::string &sql,
                               std::string &function) {
    const std::string head = "CREATE TRIGGER " + deleteTriggerHead(table);
    // The 6 is the length of "); end". The size is tested first, so that head and ending cannot
    // overlap and the substr below has a valid length.
    if (name != lower(table + "_delete_trigger") || sql.size() < head.size() + 6 || !startsWith(sql, head) ||
        !endsWith(sql, "); end"))
        return false;
    // The key between them is one quoted name.
    const std::string key = sql.substr(head.size(), sql.size() - head.size() - 6);
    // Only the outer quotes are looked at: "id" in double quotes passes, a bare id does not.
    if (key.size() < 2 || key.front() != '"' || key.back() != '"') return false;
    function = deleteFunctionName(table);
    return true;
}

// Serves triggers that were kept at open. Until a table is opened under the name its pointer may
// be null, and noteDeleted then ignores the deletion.
void kivSqliteKeptTriggerFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    auto *kept = static_cast<KivSqliteKeptTrigger *>(sqlite3_user_data(context));
    noteDeleted(kept ? kept->table.load() : nullptr, argc, argv);
    sqlite3_result_null(context);
}

// Opens a table in three steps: build the table object from the schema, bring the SQL table up to
// date, then enter it in the context and set up its delete trigger. It returns nullptr when an
// argument is missing or createStep does not succeed.
KIV_SQLITE_CTX_TABLE *kivSqliteCtxTableOpen(KIV_SQLITE_CTX *ctx, const char *name,
                                            KIV_SQLITE_SCHEMA_FN schema, int32_t options) {
    if (!ctx || !name || !schema) return nullptr;
    auto *table = new (std::nothrow) KIV_SQLITE_CTX_TABLE;
    if (!table) return nullptr;
    table->db = ctx->db;
    table->ctx = ctx;
    table->name = name;
    table->builder = schema;
    // This one instance serves as the table's description, for names, flags and types. Row objects
    // get containers of their own from `builder`.
    table->schema = schema();
    table->objectCount = kivContainerNumObjects(table->schema);
    table->options = options;
    table->statementQueue = kivListCreate([](void *text) { KIV_FREE(text); });
    table->insertQueue = kivListCreate(
        [](void *record) { kivContainerFree(static_cast<KIV_CONTAINER *>(record), __FILE__, __LINE__); });
    for (uint32_t i = 0; i < table->objectCount; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(table->schema, i);
        // Only fields with a name become columns, and createStep adds just those that are in this
        // map.
        if (const char *column = schemaName(table, oid)) table->columns[column] = oid;
    }
    std::string hashName = "SQLITE_TABLE_TRIGGER_QUEUE_" + lower(name);
    table->triggerQueue = kivHashCreate(hashName.c_str(), 65536, nullptr, triggerCompare, triggerFree);

    if (createStep(table) != 1) {
        // The table is not in the context yet, so nobody else can hold it and it can be freed at
        // once.
        kivSqliteCtxTableFree(table);
        return nullptr;
    }
    {
        // A replaced table stays valid for its holders until the context closes.
        std::lock_guard<std::mutex> guard(ctx->tablesLock);
        KIV_SQLITE_CTX_TABLE *&slot = ctx->tables[table->name];
        if (slot) ctx->replaced.push_back(slot);
        slot = table;
    }

    std::string trigger = triggerName(table, "delete");
    std::string function = deleteFunctionName(table->name);
    // Without "CREATE TRIGGER" in front, so that the same text serves both the comparison with the
    // stored trigger and the statement that creates it.
    const std::string body = deleteTriggerHead(table->name) + kivSqliteQuoteId(table->keyName) + "); end";
    bool registered = false, standing = false;
    {
        // A trigger kept at open answers through its kept function; it is
        // written again only when it differs from this table's.
        std::lock_guard<std::mutex> guard(ctx->tablesLock);
        auto kept = ctx->keptTriggers.find(function);
        if (kept != ctx->keptTriggers.end()) {
            // From this moment deletions noted by the kept function go to this table.
            kept->second->table = table;
            standing = kept->second->sql == "CREATE TRIGGER " + body;
            kept->second->sql.clear(); // a table reopened under the name writes it again
            registered = true;
        }
    }
    // The function has to exist before the trigger can fire, as a DELETE would fail on an unknown
    // function. Its user data is this table.
    if (!registered)
        sqlite3_create_function(table->db, function.c_str(), 1, SQLITE_UTF8, table, triggerFunction, nullptr,
                                nullptr);
    std::string sql;
    if (options & KIV_SQLITE_TABLE_NO_DELETE_TRIGGER) {
        // Dropping what is not there writes nothing: the schema, and the log
        // the next open folds back with its syncs, stay as they are.
        sql = "drop trigger if exists " + kivSqliteQuoteId(trigger) + ";";
        kivSqliteCtxExec(ctx, sql.c_str());
    } else if (!standing) {
        // The drop is needed because "create trigger if not exists" would leave a differing
        // trigger of that name in place.
        sql = "drop trigger if exists " + kivSqliteQuoteId(trigger) + ";";
        kivSqliteCtxExec(ctx, sql.c_str());
        sql = "create trigger if not exists " + body + ";";
        kivSqliteCtxExec(ctx, sql.c_str());
    }

    // Rows whose stamp is still 0 are given one now; others keep theirs.
    if (table->stampOid) {
        std::string column = kivSqliteQuoteId(schemaName(table, table->stampOid));
        char stamp[160];
        snprintf(stamp, sizeof stamp, " = %u where ", unsigned(kivTimeNowSecs()));
        sql = "update " + kivSqliteQuoteId(table->name) + " set " + column + stamp + column + " = 0;";
        kivSqliteExec(table, sql.c_str());
    }
    return table;
}

// Cached objects are destroyed without a write-back, so kivSqliteTableFlush has to run before this
// if changes may be pending, and nobody may still hold an object. The kept statements must be
// finalized while the connection is still open.
void kivSqliteCtxTableFree(KIV_SQLITE_CTX_TABLE *table) {
    if (!table) return;
    kivListFree(table->statementQueue);
    kivListFree(table->insertQueue);
    kivHashFree(table->triggerQueue);
    for (auto &entry : table->statements)
        sqlite3_finalize(entry.second);
    for (auto &entry : table->cache)
        kivSqliteObjectDestroy(entry.second);
    kivContainerDestroy(table->schema, __FILE__, __LINE__);
    delete table;
}

int kivSqliteTableTriggerDrop(KIV_SQLITE_CTX_TABLE *table, const char *event) {
    if (!table || !event) return 0;
    std::string sql = "drop trigger if exists " + kivSqliteQuoteId(triggerName(table, event)) + ";";
    return kivSqliteCtxExec(table->ctx, sql.c_str());
}

namespace {

// Bulk reads on one connection may overlap (the purge's scan beside the
// snapshot's read, on two threads): the first to begin reads what the
// connection had and the last to end puts it back, so that no read takes
// another's settings for the connection's own. The lock guards `openReads`.
std::mutex readSettingsLock;
// What a connection had before its first bulk read began. `depth` counts the reads now open, and
// the two flags tell which settings could be read and therefore may be restored.
struct ReadSettingsSaved {
    uint32_t depth = 0;
    bool cacheRead = false, mapRead = false;
    int64_t cacheBefore = 0, mapBefore = 0;
};
std::map<KIV_SQLITE_CTX *, ReadSettingsSaved> openReads;

void pragmaSet(KIV_SQLITE_CTX *ctx, const char *name, int64_t value) {
    char sql[96];
    snprintf(sql, sizeof sql, "PRAGMA %s=%" PRId64 ";", name, value);
    kivSqliteCtxExec(ctx, sql);
}

// Applies read settings to a connection for the length of a scope. They belong to the connection
// and not to one statement, so overlapping reads share whatever was set last.
class ReadSettingsScope {
  public:
    ReadSettingsScope(KIV_SQLITE_CTX *ctx, const KIV_SQLITE_READ_SETTINGS &settings) : ctx_(ctx) {
        std::lock_guard<std::mutex> guard(readSettingsLock);
        ReadSettingsSaved &saved = openReads[ctx];
        // Only the first scope saves. If a second one starts while the first is open, depth goes
        // from 1 to 2 and the values of the first are not mistaken for the connection's own.
        if (saved.depth++ == 0) {
            saved.cacheRead = kivSqliteCtxPragmaNumber(ctx, "main.cache_size", &saved.cacheBefore) != 0;
            saved.mapRead = kivSqliteCtxPragmaNumber(ctx, "main.mmap_size", &saved.mapBefore) != 0;
        }
        // Only what could be read is changed, so that all of it can be put back.
        if (saved.mapRead) pragmaSet(ctx, "main.mmap_size", settings.mapSize);
        if (saved.cacheRead) pragmaSet(ctx, "main.cache_size", settings.cacheSize);
    }
    ~ReadSettingsScope() {
        std::lock_guard<std::mutex> guard(readSettingsLock);
        auto found = openReads.find(ctx_);
        // With two scopes open, the first to end takes depth from 2 to 1 and leaves the settings
        // alone; the second takes it to 0 and restores them.
        if (found == openReads.end() || --found->second.depth > 0) return;
        // Copied because the erase below destroys the entry.
        const ReadSettingsSaved saved = found->second;
        openReads.erase(found);
        if (saved.cacheRead) pragmaSet(ctx_, "main.cache_size", saved.cacheBefore);
        if (saved.mapRead) pragmaSet(ctx_, "main.mmap_size", saved.mapBefore);
    }
    // A copy would lower the depth a second time when it ends and restore the settings too early.
    ReadSettingsScope(const ReadSettingsScope &) = delete;
    ReadSettingsScope &operator=(const ReadSettingsScope &) = delete;

  private:
    KIV_SQLITE_CTX *ctx_;
};

} // namespace

// Returns 0 for an empty table and also when the query cannot be prepared; only the report tells
// the two apart.
uint32_t kivSqliteTableCount(KIV_SQLITE_CTX_TABLE *table) {
    if (!table) return 0;
    std::string sql = "SELECT count(*) from " + kivSqliteQuoteId(table->name) + ";";
    // The count passes every page of the table once: through the memory map
    // they would all stay in the process's memory.
    std::unique_ptr<ReadSettingsScope> scope;
    // Held through a pointer because a table without a context has no connection settings to
    // change. It is released on return, after the statement has been finalized.
    if (table->ctx) scope.reset(new ReadSettingsScope(table->ctx, KIV_SQLITE_READ_SETTINGS{}));
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 20);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqliteTableCount('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return 0;
    }
    uint32_t count = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) count = uint32_t(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    return count;
}

// Takes statementLock and then knownLock, so it must not be called with either held. The insert
// already holds the first and calls keyExistsKept directly.
bool kivSqliteKeyExists(KIV_SQLITE_CTX_TABLE *table, const char *key, int32_t unused) {
    (void)unused;
    if (!table || !key) return false;
    std::lock_guard<std::mutex> guard(table->statementLock);
    return keyExistsKept(table, key);
}

// Collects the first column of the query, which is the table's key unless the caller brings its
// own SQL. The caller owns the set and deletes it.
kivStringSet *kivSqliteTableKeyList(KIV_SQLITE_CTX_TABLE *table, const char *sql, int32_t priority) {
    if (!table) return nullptr;
    std::string text =
        sql ? std::string(sql)
            : "select " + kivSqliteQuoteId(table->keyName) + " from " + kivSqliteQuoteId(table->name) + ";";
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, text.c_str(), &statement, priority);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", text.c_str(), unsigned(rc));
        return nullptr;
    }
    auto *keys = new kivStringSet;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char *value = sqlite3_column_text(statement, 0);
        // NULL values are left out.
        if (value) keys->add(reinterpret_cast<const char *>(value));
    }
    sqlite3_finalize(statement);
    // An empty result is given as nullptr, just like a failure, so callers have to expect nullptr
    // from an empty table.
    if (keys->size() == 0) {
        delete keys;
        return nullptr;
    }
    return keys;
}

// Reads one text column straight from the database, past the row objects: a change that an object
// has not written back yet is not seen here.
const char *kivSqliteTableStr(KIV_SQLITE_CTX_TABLE *table, const char *key, KIV_CONTAINER_OID oid,
                              KivraneCStore *store, int32_t priority) {
    if (!table || !key || !store || kivContainerOidType(oid) != KIV_CONTAINER_TYPE_STRING) return nullptr;
    const char *column = schemaName(table, oid);
    if (!column) return nullptr;
    std::string keyId = kivSqliteQuoteId(table->keyName);
    std::string sql = "select " + kivSqliteQuoteId(column) + " from " + kivSqliteQuoteId(table->name) +
                      " where " + keyId + "=?;";
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, priority);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling kivSqliteTableStr('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return nullptr;
    }
    sqlite3_bind_text(statement, 1, key, -1, SQLITE_TRANSIENT);
    const char *result = nullptr;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char *value = sqlite3_column_text(statement, 0);
        // Copied into the caller's store, because SQLite's buffer ends with the finalize below.
        // NULL and empty text both give nullptr.
        if (value && *value) result = store->strDup(reinterpret_cast<const char *>(value));
    }
    sqlite3_finalize(statement);
    return result;
}

// The view of the current row that a visitor gets. It lives in the loop of kivSqliteTableForEach
// and must not be kept after the callback returns.
struct KIV_SQLITE_ROW {
    sqlite3_stmt *statement;
    uint32_t count;
};

// Visits the rows with the wanted columns in the order of `oids`, so index i in the kivSqliteRow
// functions is oids[i]. Returns the number of rows visited, or -1 for bad arguments, an oid
// without a column, or an SQL error.
int64_t kivSqliteTableForEach(KIV_SQLITE_CTX_TABLE *table, const KIV_CONTAINER_OID *oids, uint32_t count,
                              KIV_SQLITE_ROW_FN each, void *user) {
    if (!table || !oids || count == 0 || !each) return -1;
    std::string sql = "SELECT ";
    for (uint32_t i = 0; i < count; ++i) {
        const char *column = schemaName(table, oids[i]);
        if (!column) return -1;
        sql += kivSqliteQuoteId(column) + (i + 1 < count ? "," : "");
    }
    sql += " FROM " + kivSqliteQuoteId(table->name) + ";";
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 20);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        sqlite3_finalize(statement);
        return -1;
    }
    KIV_SQLITE_ROW row{statement, count};
    int64_t visited = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++visited;
        // The visitor ends the walk by returning false. The row it stopped at is counted, so
        // stopping at the third row gives 3, and rc is set to SQLITE_DONE so that the check below
        // does not take the early end for an error.
        if (!each(&row, user)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
        kivSqliteReport(2, "SQL return: %u   statement: '%s'\n", unsigned(rc), sql.c_str());
        return -1;
    }
    return visited;
}

int64_t kivSqliteTableForEachWith(KIV_SQLITE_CTX_TABLE *table, const KIV_CONTAINER_OID *oids, uint32_t count,
                                  const KIV_SQLITE_READ_SETTINGS &settings, KIV_SQLITE_ROW_FN each,
                                  void *user) {
    // Without a table or context there are no settings to change; the plain function then also
    // deals with the null table.
    if (!table || !table->ctx) return kivSqliteTableForEach(table, oids, count, each, user);
    // Must live until the walk is over, because its destructor puts the old settings back.
    ReadSettingsScope scope(table->ctx, settings);
    return kivSqliteTableForEach(table, oids, count, each, user);
}

kivStringSet *kivSqliteTableKeyListWith(KIV_SQLITE_CTX_TABLE *table, const char *sql, int32_t priority,
                                        const KIV_SQLITE_READ_SETTINGS &settings) {
    if (!table || !table->ctx) return kivSqliteTableKeyList(table, sql, priority);
    ReadSettingsScope scope(table->ctx, settings);
    return kivSqliteTableKeyList(table, sql, priority);
}

// The text belongs to SQLite and is valid only until the next row. NULL columns give nullptr. The
// index is checked because SQLite leaves a column outside the result undefined.
const char *kivSqliteRowStr(KIV_SQLITE_ROW *row, uint32_t index) {
    if (!row || index >= row->count) return nullptr;
    return reinterpret_cast<const char *>(sqlite3_column_text(row->statement, int(index)));
}

const void *kivSqliteRowBytes(KIV_SQLITE_ROW *row, uint32_t index, uint32_t *length) {
    // Set first, so that the length is 0 on each path that returns no bytes.
    if (length) *length = 0;
    if (!row || index >= row->count) return nullptr;
    const void *bytes = sqlite3_column_blob(row->statement, int(index));
    // Asked after the blob was fetched, so that the size belongs to the form just returned. A blob
    // of length zero comes back from SQLite as a null pointer.
    if (length && bytes) *length = uint32_t(sqlite3_column_bytes(row->statement, int(index)));
    return bytes;
}

// SQLite converts the value: NULL gives 0, and so does an index out of range.
int64_t kivSqliteRowNum64(KIV_SQLITE_ROW *row, uint32_t index) {
    if (!row || index >= row->count) return 0;
    return sqlite3_column_int64(row->statement, int(index));
}

// Gives the word "null" and not a null pointer, so the result can go straight into a format
// string. It stays valid only as long as the table.
const char *kivSqliteTableName(KIV_SQLITE_CTX_TABLE *table) {
    return table ? table->name.c_str() : "null";
}
const char *kivSqliteTableKeyName(KIV_SQLITE_CTX_TABLE *table) {
    return table ? table->keyName.c_str() : "null";
}

// Doubles single quotes for text placed inside an SQL literal: O'Neil becomes O''Neil. The
// surrounding quotes are left to the caller, and a null text gives an empty string.
std::string kivSqliteEscape(const char *text) {
    std::string escaped;
    if (!text) return escaped;
    for (const char *c = text; *c; ++c) {
        escaped += *c;
        if (*c == '\'') escaped += '\'';
    }
    return escaped;
}

int kivSqliteTableStats(KIV_SQLITE_CTX_TABLE *table, KIV_SQLITE_TABLE_STATS *out) {
    if (!table || !out) return 0;
    out->inserts = table->inserts;
    out->writeBacks = table->writeBacks;
    out->fieldsWritten = table->fieldsWritten;
    out->writeFailures = table->writeFailures;
    out->deletions = table->deletions;
    out->columnLoads = table->columnLoads;
    // The lock is for the size of the map, which other threads may be changing.
    std::lock_guard<std::mutex> guard(table->cacheLock);
    out->cachedObjects = table->cache.size();
    return 1;
}

// Inserts a record as a new row. It tidies the record in place first, so the caller's container
// may come back with fields cleared or changed. An existing key is reported as
// KIV_SQLITE_INSERT_EXISTS, and its row is left as it is.
int _kivSqliteTableInsert(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *record) {
    if (!table || !record) return KIV_SQLITE_INSERT_FAILED;
    if (!table->keyOid) {
        kivSqliteReport(2, "No Primary key defined in context. Table: '%s'\n", table->name.c_str());
        return KIV_SQLITE_INSERT_FAILED;
    }
    uint32_t count = kivContainerNumObjects(record);
    // The record must have as many fields as the schema, even if some of them are unset.
    if (count != table->objectCount) {
        kivSqliteReport(2, "Number of objects mismatch. Table: '%s'  ConObjects: %u  TableObjects: %u\n",
                        table->name.c_str(), count, table->objectCount);
        return KIV_SQLITE_INSERT_FAILED;
    }
    // Column names and flags always come from the schema, so a record made
    // without names needs none applied.
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(record, i);
        uint32_t type = kivContainerOidType(oid);
        if (!schemaName(table, oid)) {
            kivContainerClear(record, oid);
        } else if (type == KIV_CONTAINER_TYPE_STRING) {
            const char *text = KIV_CONTAINER_GET_STR(record, oid);
            // Empty strings are cleared so that their column is left out of the statement and ends
            // up NULL.
            if (text && !*text) kivContainerClear(record, oid);
        } else if (type == KIV_CONTAINER_TYPE_UINT64) {
            // SQLite integers are signed 64-bit, so the top bit is taken off to keep the number
            // from turning negative: 0x8000000000000001 is stored as 1.
            kivContainerSetUint64(record, oid, KIV_CONTAINER_GET_UINT64(record, oid) & 0x7FFFFFFFFFFFFFFFull);
        }
    }
    std::string key;
    if (!keyText(table, record, &key)) {
        kivSqliteReport(2, "Can't detect primary key. Table: '%s'\n", table->name.c_str());
        return KIV_SQLITE_INSERT_FAILED;
    }
    // Held from the existence check to the end, so that two inserts of one key through this
    // function cannot both find it missing. It also guards the kept statements used below.
    std::lock_guard<std::mutex> guard(table->statementLock);
    if (keyExistsKept(table, key.c_str())) {
        kivSqliteReport(1, "Container already exists. Table: '%s'  Key='%s'\n", table->name.c_str(),
                        key.c_str());
        return KIV_SQLITE_INSERT_EXISTS;
    }
    // Done only after the existence check, so a record that is turned down keeps its stamp.
    if (table->stampOid) kivContainerSetUint64(record, table->stampOid, kivTimeNowMs64());

    std::vector<KIV_CONTAINER_OID> columns;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(record, i);
        const char *name = schemaName(table, oid);
        if (!name) continue;
        uint32_t type = kivContainerOidType(oid);
        bool take;
        // Numbers are always written, an unset one too, while text needs content and the remaining
        // types have to be set. The column list can therefore differ from record to record.
        if (type <= 5 || type == KIV_CONTAINER_TYPE_DOUBLE || type == KIV_CONTAINER_TYPE_UINT64) {
            take = true;
        } else if (type == KIV_CONTAINER_TYPE_STRING) {
            const char *text = KIV_CONTAINER_GET_STR(record, oid);
            take = text && *text;
        } else {
            take = kivContainerIsSet(record, oid) != 0;
        }
        if (!take) continue;
        columns.push_back(oid);
        // Without case, as SQLite would reject a statement that names a column twice in different
        // spellings.
        bool duplicate = std::any_of(names.begin(), names.end(), [name](const std::string &have) {
            return strcasecmp(have.c_str(), name) == 0;
        });
        if (!duplicate) names.push_back(name);
    }
    // Fewer names than values means that two fields share a column. The values could then not be
    // matched to the marks, so the record is refused.
    if (names.empty() || names.size() < columns.size()) {
        kivSqliteReport(2,
                        "Table insert (%s): Columns don't match oid list (_kivSqliteTableInsert( %u %u ))\n",
                        table->name.c_str(), unsigned(columns.size()), unsigned(names.size()));
        return KIV_SQLITE_INSERT_FAILED;
    }
    std::string sql = "INSERT INTO " + kivSqliteQuoteId(table->name) + " (";
    std::string marks;
    for (const std::string &name : names) {
        sql += kivSqliteQuoteId(name) + ",";
        marks += "?,";
    }
    sql.pop_back();
    marks.pop_back();
    // Two columns give VALUES(?,?).
    sql += ") VALUES(" + marks + ");";
    sqlite3_stmt *statement = nullptr;
    int rc = keptStatement(table, sql, &statement);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Update Table: Error calling Errmsg: %s _kivSqlitePrepare(%s) res=%u\n",
                        sqlite3_errmsg(table->db), sql.c_str(), unsigned(rc));
        return KIV_SQLITE_INSERT_FAILED;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        KIV_CONTAINER_OID oid = columns[i];
        // SQLite counts parameters from 1, the vector from 0.
        int at = int(i + 1);
        switch (kivContainerOidType(oid)) {
        case KIV_CONTAINER_TYPE_INT:
            sqlite3_bind_int(statement, at, int32_t(KIV_CONTAINER_GET(record, oid)));
            break;
        case KIV_CONTAINER_TYPE_SHORT:
            // The cast brings back the sign: a stored 0xFFFF is bound as -1, not as 65535. The INT
            // and BYTE cases do the same in their widths.
            sqlite3_bind_int(statement, at, int16_t(KIV_CONTAINER_GET(record, oid)));
            break;
        case KIV_CONTAINER_TYPE_BYTE:
            sqlite3_bind_int(statement, at, int8_t(KIV_CONTAINER_GET(record, oid)));
            break;
        case KIV_CONTAINER_TYPE_UINT:
        case KIV_CONTAINER_TYPE_USHORT:
        case KIV_CONTAINER_TYPE_UBYTE:
            // Bound as 32-bit integers, as the stored rows have always held them.
            sqlite3_bind_int(statement, at, int32_t(uint32_t(KIV_CONTAINER_GET(record, oid))));
            break;
        case KIV_CONTAINER_TYPE_BINARY: {
            uint32_t length = 0;
            const uint8_t *bytes = kivContainerBinaryGet(record, oid, &length);
            sqlite3_bind_blob(statement, at, bytes, int(length), SQLITE_TRANSIENT);
            break;
        }
        case KIV_CONTAINER_TYPE_STRING:
            sqlite3_bind_text(statement, at, KIV_CONTAINER_GET_STR(record, oid), -1, SQLITE_TRANSIENT);
            break;
        case KIV_CONTAINER_TYPE_DOUBLE:
            sqlite3_bind_double(statement, at, kivContainerGetDouble(record, oid));
            break;
        case KIV_CONTAINER_TYPE_POINTER:
            sqlite3_bind_int64(statement, at, sqlite3_int64(KIV_CONTAINER_GET(record, oid)));
            break;
        case KIV_CONTAINER_TYPE_UINT64:
            sqlite3_bind_int64(statement, at, sqlite3_int64(KIV_CONTAINER_GET_UINT64(record, oid)));
            break;
        // The parameter stays unbound, and SQLite inserts NULL for it.
        default:
            break;
        }
    }
    rc = sqlite3_step(statement);
    int result = KIV_SQLITE_INSERT_OK;
    if (rc == SQLITE_DONE) {
        ++table->inserts;
    } else {
        kivSqliteReport(2, "Update Table: Error calling sqlite3_step() res=%u\n", unsigned(rc));
        result = KIV_SQLITE_INSERT_FAILED;
    }
    // Needed after a failure as well, since the next insert with the same columns uses this
    // statement again.
    rewind(statement);
    // Sets the stamp once more, to a time taken after the insert has finished. The row is already
    // there, so a failure here is reported but does not change the result.
    if (table->stampOid && result == KIV_SQLITE_INSERT_OK) {
        std::string update = "update " + kivSqliteQuoteId(table->name) + " set " +
                             kivSqliteQuoteId(schemaName(table, table->stampOid)) + " = ? where " +
                             kivSqliteQuoteId(table->keyName) + " = ?;";
        sqlite3_stmt *stamp = nullptr;
        if ((rc = keptStatement(table, update, &stamp)) != SQLITE_OK) {
            kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", update.c_str(),
                            unsigned(rc));
        } else {
            sqlite3_bind_int64(stamp, 1, sqlite3_int64(kivTimeNowMs64()));
            sqlite3_bind_text(stamp, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(stamp);
            if (rc != SQLITE_DONE)
                kivSqliteReport(2, "SQL return: %u  error: '%s'   statement: '%s'\n", unsigned(rc),
                                sqlite3_errmsg(table->db), update.c_str());
            rewind(stamp);
        }
    }
    return result;
}

// Works off the deletions that the trigger noted, outside the DELETE statement that caused them.
// It takes statementLock through the existence check, so the caller must not hold it.
void kivSqliteTableTriggerProcess(KIV_SQLITE_CTX_TABLE *table) {
    if (!table) return;
    while (auto *record = static_cast<KIV_CONTAINER *>(kivHashPopAny(table->triggerQueue))) {
        const char *key = KIV_CONTAINER_GET_STR(record, kTriggerKey);
        // Records of another kind, or without a key, are just freed.
        if (KIV_CONTAINER_GET(record, kTriggerKind) == 2 && key) {
            {
                // This must come before the existence check: a remembered key would be answered
                // with yes without asking the database, and the deletion would be skipped.
                std::lock_guard<std::mutex> guard(table->knownLock);
                table->knownKeys.erase(key);
            }
            // A row that is back (inserted again since the DELETE) is live and
            // must not be deleted a second time.
            if (kivSqliteKeyExists(table, key, 0)) {
                triggerFree(record);
                continue;
            }
            // The row is gone, so this finds an object only if one is still cached. Mark and
            // release then follow the usual path: once no holder is left, the key is queued for
            // deletion and kivSqliteObjectGet refuses it.
            if (KIV_SQLITE_OBJECT *object = kivSqliteObjectGet(table, key, 0, __FILE__, __LINE__)) {
                kivSqliteObjectMarkDeleted(object);
                kivSqliteObjectRelease(object, 0);
            }
        }
        triggerFree(record);
    }
}

// Rewrites the text fields of a record in place so that they are valid in structure as UTF-8 and
// hold no single quotes and no control characters except tab and line feed. Other field types are
// not touched, and the result is always true.
bool kivSqliteContainerEscape(KIV_CONTAINER *record) {
    // The Windows-1252 meaning of the bytes 0x80 to 0x9F, indexed by the byte minus 0x80.
    static const uint16_t cp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                        0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Returns the length of the UTF-8 sequence at p, lead byte included, or 0 if there is none. It
    // looks only at the form: a lead byte followed by the right number of bytes from 0x80 to 0xBF.
    auto sequenceLength = [](const unsigned char *p) -> int {
        int need = (p[0] >= 0xC0 && p[0] <= 0xDF)   ? 1
                   : (p[0] >= 0xE0 && p[0] <= 0xEF) ? 2
                   : (p[0] >= 0xF0 && p[0] <= 0xF7) ? 3
                                                    : -1;
        if (need < 0) return 0;
        // The terminating zero is below 0x80 and ends the check, so a sequence cut off at the end
        // of the string is not read past.
        for (int i = 1; i <= need; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return 0;
        return need + 1;
    };
    // Tells whether a text can stay as it is. It has to apply the same rules as the rewriting loop
    // below, or fields would be skipped that the loop would have changed.
    auto clean = [&](const unsigned char *p) {
        for (; *p; ++p) {
            if (*p <= 0x08 || (*p >= 0x0B && *p <= 0x1F) || *p == 0x27) return false;
            if (*p >= 0x80) {
                int length = sequenceLength(p);
                if (!length) return false;
                // One less than the length, because the loop itself adds the last step.
                p += length - 1;
            }
        }
        return true;
    };
    uint32_t count = kivContainerNumObjects(record);
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(record, i);
        if (kivContainerOidType(oid) != KIV_CONTAINER_TYPE_STRING) continue;
        const char *text = KIV_CONTAINER_GET_STR(record, oid);
        if (!text || !*text) continue;
        auto *p = reinterpret_cast<const unsigned char *>(text);
        // Fields that need no change are not set again.
        if (clean(p)) continue;
        std::string out;
        while (*p) {
            unsigned char c = *p;
            // Dropped without a replacement. This includes the carriage return, 0x0D, so CR LF
            // line ends become LF.
            if (c <= 0x08 || (c >= 0x0B && c <= 0x1F)) {
                ++p;
            } else if (c == 0x27) {
                // The UTF-8 form of U+2019, the right single quotation mark, which looks like an
                // apostrophe but does not end an SQL literal.
                out += "\xE2\x80\x99";
                ++p;
            } else if (c < 0x80) {
                out += char(c);
                ++p;
            } else if (int length = sequenceLength(p)) {
                out.append(reinterpret_cast<const char *>(p), size_t(length));
                p += length;
            } else {
                // A byte that starts no valid sequence is read as Windows-1252. From 0xA0 upwards
                // that agrees with Latin-1, where the byte is the code point itself.
                uint32_t code = c < 0xA0 ? cp1252[c - 0x80] : c;
                // Codes below 0x800 take two bytes: a lone 0xE9 becomes C3 A9. The others take
                // three: 0x80 stands for 0x20AC and becomes E2 82 AC. No code here is above
                // 0xFFFF, so a four-byte form is not needed.
                if (code < 0x800) {
                    out += char(0xC0 | (code >> 6));
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | (code >> 12));
                    out += char(0x80 | ((code >> 6) & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                ++p;
            }
        }
        // Set only after the loop, because p reads from the record's own text until then.
        kivContainerSetString(record, oid, out.c_str());
    }
    return true;
}
