// SQLite row objects: one shared, reference-counted object per key, columns
// read on first use, changed fields written back in one UPDATE at release.
// A write-back that fails keeps its change marks, so nothing a caller set is
// dropped: the next release, or the idle upkeep before an object is freed,
// tries again. Keys and values are bound, never written into statements.
#include "KivraneSqliteInternal.h"

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// An object without references is freed once it has been unused for more than this many seconds;
// objects marked deleted do not wait for it.
const int32_t kIdleSeconds = 300;

const char *columnName(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER_OID oid) {
    return kivContainerOidName(table->schema, oid);
}

// Holds an object's mutex for a scope. The mutex has default attributes, so a thread must not lock
// it twice: helpers called under it, such as kivSqliteObjectWriteBack, take no object lock
// themselves. Where the table's cacheLock is needed too, it is taken first; taking it while
// holding an object could deadlock with the purge.
struct ObjectLock {
    explicit ObjectLock(KIV_SQLITE_OBJECT *o) : object(o) { pthread_mutex_lock(&object->mtx); }
    ~ObjectLock() { pthread_mutex_unlock(&object->mtx); }
    KIV_SQLITE_OBJECT *object;
};

bool loaded(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    return kivContainerIsFlagSet(object->row, oid, KIV_SQLITE_FLAG_LOADED) != 0;
}

// The one parameter is the key, which both loaders bind at position 1.
std::string selectColumn(KIV_SQLITE_CTX_TABLE *table, const char *column) {
    return "SELECT " + kivSqliteQuoteId(column) + " from " + kivSqliteQuoteId(table->name) + " WHERE " +
           kivSqliteQuoteId(table->keyName) + " = ?;";
}

// Under the object's mutex.
const char *loadString(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    KIV_SQLITE_CTX_TABLE *table = object->table;
    // A column already read is answered from the row, also when it was found NULL or empty.
    if (loaded(object, oid)) return KIV_CONTAINER_GET_STR(object->row, oid);
    const char *column = columnName(table, oid);
    // An oid without a name in the schema has no column behind it.
    if (!column) return nullptr;
    kivContainerFlagSet(object->row, oid, KIV_SQLITE_FLAG_LOADED); // one query per column, whatever it finds
    std::string sql = selectColumn(table, column);
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 50);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return nullptr;
    }
    sqlite3_bind_text(statement, 1, object->key, -1, SQLITE_TRANSIENT);
    const char *result = nullptr;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(statement, 0);
        // NULL and empty text are treated alike: the field stays unset and the caller gets
        // nullptr. The answer is read back out of the row because SQLite's own buffer ends with
        // the finalize below.
        if (text && *text) {
            kivContainerSetString(object->row, oid, reinterpret_cast<const char *>(text));
            result = KIV_CONTAINER_GET_STR(object->row, oid);
        }
    }
    sqlite3_finalize(statement);
    return result;
}

// Brings a stored word back to its field's width and sign. The word 0xFFFFFFFF is -1 in an INT
// field but 4294967295 in a UINT field. Doubles lose their fraction (2.9 gives 2), and types
// without a number give 0.
int64_t storedNumber(KIV_CONTAINER *row, KIV_CONTAINER_OID oid) {
    uint64_t word = KIV_CONTAINER_GET(row, oid);
    switch (kivContainerOidType(oid)) {
    case KIV_CONTAINER_TYPE_INT:
        return int32_t(uint32_t(word));
    case KIV_CONTAINER_TYPE_SHORT:
        return int16_t(uint16_t(word));
    case KIV_CONTAINER_TYPE_BYTE:
        return int8_t(uint8_t(word));
    case KIV_CONTAINER_TYPE_UINT:
        return uint32_t(word);
    case KIV_CONTAINER_TYPE_USHORT:
        return uint16_t(word);
    case KIV_CONTAINER_TYPE_UBYTE:
        return uint8_t(word);
    case KIV_CONTAINER_TYPE_POINTER:
        return int64_t(word);
    case KIV_CONTAINER_TYPE_UINT64:
        return int64_t(KIV_CONTAINER_GET_UINT64(row, oid));
    case KIV_CONTAINER_TYPE_DOUBLE:
        return int64_t(kivContainerGetDouble(row, oid));
    default:
        return 0;
    }
}

// The counterpart of storedNumber. Types up to 5 keep only the low 32 bits, so -1 goes in as
// 0xFFFFFFFF and is not spread over 64 bits; storedNumber restores the sign on the way out. Types
// not named here are left untouched.
void storeNumber(KIV_CONTAINER *row, KIV_CONTAINER_OID oid, int64_t value) {
    uint32_t type = kivContainerOidType(oid);
    if (type == KIV_CONTAINER_TYPE_UINT64)
        kivContainerSetUint64(row, oid, uint64_t(value));
    else if (type == KIV_CONTAINER_TYPE_DOUBLE)
        kivContainerSetDouble(row, oid, double(value));
    else if (type == KIV_CONTAINER_TYPE_POINTER)
        kivContainerSet(row, oid, uint64_t(value));
    else if (type <= 5)
        kivContainerSet(row, oid, uint64_t(uint32_t(value)));
}

// Under the object's mutex.
int64_t loadNumber(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    KIV_SQLITE_CTX_TABLE *table = object->table;
    if (loaded(object, oid)) return storedNumber(object->row, oid);
    const char *column = columnName(table, oid);
    if (!column) return 0;
    // Counted before the prepare, so a query that fails to prepare counts too.
    ++table->columnLoads;
    std::string sql = selectColumn(table, column);
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 50);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return 0;
    }
    sqlite3_bind_text(statement, 1, object->key, -1, SQLITE_TRANSIENT);
    int64_t value = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // Flagged only once a row was found: after a failed prepare or a missing row, the next
        // read queries again. loadString differs here, as it flags the column beforehand.
        kivContainerFlagSet(object->row, oid, KIV_SQLITE_FLAG_LOADED);
        // The row keeps the full double; only the returned number is cut to an integer.
        if (kivContainerOidType(oid) == KIV_CONTAINER_TYPE_DOUBLE) {
            double real = sqlite3_column_double(statement, 0);
            kivContainerSetDouble(object->row, oid, real);
            value = int64_t(real);
        } else {
            storeNumber(object->row, oid, sqlite3_column_int64(statement, 0));
            // Read back through storedNumber so that the first read and later ones from the row
            // agree: 300 in a UBYTE column gives 44 both times.
            value = storedNumber(object->row, oid);
        }
    }
    sqlite3_finalize(statement);
    return value;
}

// Setters call this first, so that they compare the new value with the database's and not with a
// field nobody has read yet.
void ensureLoaded(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    if (loaded(object, oid)) return;
    if (kivContainerOidType(oid) == KIV_CONTAINER_TYPE_STRING)
        loadString(object, oid);
    else
        loadNumber(object, oid);
}

// The flag tells updateRow which columns to write, the counter tells kivSqliteObjectWriteBack
// whether there is anything to do. Setting one column twice counts 2 with one flag, so use the
// counter only as zero or not zero.
void markChanged(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    kivContainerFlagSet(object->row, oid, KIV_SQLITE_FLAG_CHANGED);
    ++object->changed;
}

// The UPDATE of the changed columns: their number, 0 on failure.
int updateRow(KIV_SQLITE_OBJECT *object) {
    KIV_SQLITE_CTX_TABLE *table = object->table;
    KIV_CONTAINER *row = object->row;
    // The stamp is set before the columns are collected, so it travels in the same UPDATE as the
    // changes. A stampOid of 0 means the schema has no such column.
    if (table->stampOid) {
        kivContainerSetUint64(row, table->stampOid, kivTimeNowMs64());
        // After a failed write-back the stamp is still flagged and must not be counted again.
        if (!kivContainerIsFlagSet(row, table->stampOid, KIV_SQLITE_FLAG_CHANGED))
            markChanged(object, table->stampOid);
        // Marked as loaded so that the next read returns this stamp without a query.
        kivContainerFlagSet(row, table->stampOid, KIV_SQLITE_FLAG_LOADED);
    }
    std::vector<KIV_CONTAINER_OID> columns;
    std::vector<std::string> names;
    uint32_t count = kivContainerNumObjects(row);
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(row, i);
        if (!kivContainerIsFlagSet(row, oid, KIV_SQLITE_FLAG_CHANGED)) continue;
        const char *name = columnName(table, oid);
        if (!name || kivContainerOidType(oid) > 11) continue;
        columns.push_back(oid);
        // A name is added once, while its oid was already added above. Two oids that share a name
        // therefore leave the lists with different lengths, which the check below catches.
        if (std::none_of(names.begin(), names.end(),
                         [name](const std::string &have) { return have == name; }))
            names.push_back(name);
    }
    // Each "?" must get exactly one value. With two oids on one name there would be 2 values for 1
    // mark, so nothing is written and the change flags stay.
    if (columns.empty() || names.size() != columns.size()) {
        kivSqliteReport(
            2, "Table Update (%s): Columns don't match oid list (_kivSqliteObjectUpdateDb( %u %u ))\n",
            table->name.c_str(), unsigned(columns.size()), unsigned(names.size()));
        return 0;
    }
    std::string sql = "UPDATE " + kivSqliteQuoteId(table->name) + " SET ";
    for (const std::string &name : names)
        sql += kivSqliteQuoteId(name) + "=?,";
    sql.pop_back();
    sql += " WHERE " + kivSqliteQuoteId(table->keyName) + " = ?;";
    sqlite3_stmt *statement = nullptr;
    int rc = _kivSqlitePrepare(table, sql.c_str(), &statement, 50);
    if (rc != SQLITE_OK) {
        kivSqliteReport(2, "Error calling _kivSqlitePrepare('%s') res=%u\n", sql.c_str(), unsigned(rc));
        return 0;
    }
    // Values take positions 1 to n in the order of `columns`, and the key takes n + 1: with two
    // columns they are 1 and 2, and the key is 3.
    int at = 1;
    for (KIV_CONTAINER_OID oid : columns) {
        switch (kivContainerOidType(oid)) {
        case KIV_CONTAINER_TYPE_BINARY: {
            uint32_t length = 0;
            const uint8_t *bytes = kivContainerBinaryGet(row, oid, &length);
            sqlite3_bind_blob(statement, at, bytes, int(length), SQLITE_TRANSIENT);
            break;
        }
        case KIV_CONTAINER_TYPE_STRING: {
            const char *text = KIV_CONTAINER_GET_STR(row, oid);
            // An empty string is stored as NULL; loadString gives nullptr for either.
            if (text && *text)
                sqlite3_bind_text(statement, at, text, -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, at);
            break;
        }
        case KIV_CONTAINER_TYPE_DOUBLE:
            sqlite3_bind_double(statement, at, kivContainerGetDouble(row, oid));
            break;
        case KIV_CONTAINER_TYPE_POINTER:
        case KIV_CONTAINER_TYPE_UINT64:
            sqlite3_bind_int64(statement, at, storedNumber(row, oid));
            break;
        case KIV_CONTAINER_TYPE_ARRAY:
            break;
        default:
            // Small types are bound as signed 32-bit integers. A UINT of 4294967295 is stored as
            // -1, and loadNumber turns it into 4294967295 again.
            sqlite3_bind_int(statement, at, int32_t(storedNumber(row, oid)));
            break;
        }
        // Moves on for arrays too. Their parameter stays unbound, which SQLite takes as NULL, and
        // the values after them keep their places.
        ++at;
    }
    sqlite3_bind_text(statement, at, object->key, -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(statement);
    int written = 0;
    // SQLITE_DONE says that the statement ran; SQLite also returns it when no row has the key.
    if (rc == SQLITE_DONE)
        written = int(columns.size());
    else
        kivSqliteReport(2, "Insert Table '%s': Statement: '%s'. Error calling sqlite3_step() res=%u\n",
                        table->name.c_str(), sql.c_str(), unsigned(rc));
    sqlite3_finalize(statement);
    return written;
}

// Makes an object that is not in the cache yet and has no column read. The caller either publishes
// it or destroys it.
KIV_SQLITE_OBJECT *objectCreate(KIV_SQLITE_CTX_TABLE *table, const char *key) {
    auto *object = new (std::nothrow) KIV_SQLITE_OBJECT;
    if (!object) return nullptr;
    // Done before the key and the row are made, so the failure path has only the object itself to
    // delete.
    if (pthread_mutex_init(&object->mtx, nullptr) != 0) {
        kivSqliteReport(2, "Error returned from pthread_mutex_init(&sqlObject->mtx, NULL)\n");
        delete object;
        return nullptr;
    }
    object->table = table;
    object->key = KIV_STRDUP(key);
    object->row = table->builder();
    return object;
}

} // namespace

// Writes nothing back: pending changes go with the object. Nobody else may be able to reach it any
// more, and its mutex must be unlocked.
void kivSqliteObjectDestroy(KIV_SQLITE_OBJECT *object) {
    if (!object) return;
    kivContainerDestroy(object->row, __FILE__, __LINE__);
    pthread_mutex_destroy(&object->mtx);
    KIV_FREE(object->key);
    delete object;
}

// Call with the object's mutex held. Returns 1 when nothing is left to write, which includes
// having had nothing to do, and 0 when the changes are still pending.
int kivSqliteObjectWriteBack(KIV_SQLITE_OBJECT *object) {
    if (object->changed == 0) return 1;
    KIV_SQLITE_CTX_TABLE *table = object->table;
    int written = updateRow(object);
    // Flags and counter stay as they are here, so the next attempt writes the same columns again.
    if (written == 0) {
        ++table->writeFailures;
        kivSqliteReport(2, "Table '%s': changes of key '%s' not written; kept for the next write-back\n",
                        table->name.c_str(), object->key);
        return 0;
    }
    table->fieldsWritten += uint64_t(written);
    ++table->writeBacks;
    // The flags and the counter must be cleared together: a counter left above 0 without flags
    // would make the next updateRow refuse for lack of columns.
    kivContainerClearAllFlags(object->row, KIV_SQLITE_FLAG_CHANGED);
    kivContainerClearModifiedFlags(object->row);
    object->changed = 0;
    return 1;
}

// Returns the shared object of a key with one reference added, which the caller gives back through
// kivSqliteObjectRelease. The result is nullptr when the key does not exist, is being deleted, or
// its object could not be made.
KIV_SQLITE_OBJECT *kivSqliteObjectGet(KIV_SQLITE_CTX_TABLE *table, const char *key, int32_t unused,
                                      const char *file, int line) {
    (void)unused;
    (void)file;
    (void)line;
    if (!table || !key) return nullptr;
    {
        // Asked before the cache, because an object whose row is queued for deletion can still be
        // cached until the purge takes it.
        std::lock_guard<std::mutex> guard(table->deletedLock);
        if (table->deletedKeys.count(key)) return nullptr;
    }
    table->limiter.tick();
    KIV_SQLITE_OBJECT *object = nullptr;
    {
        std::lock_guard<std::mutex> guard(table->cacheLock);
        auto found = table->cache.find(key);
        if (found != table->cache.end()) object = found->second;
    }
    if (!object) {
        // The existence query and the construction run without the cache lock, so a slow database
        // does not hold up callers who want other keys.
        if (!kivSqliteKeyExists(table, key, 0)) return nullptr;
        KIV_SQLITE_OBJECT *made = objectCreate(table, key);
        if (!made) return nullptr;
        std::lock_guard<std::mutex> guard(table->cacheLock);
        auto placed = table->cache.emplace(key, made);
        if (!placed.second) kivSqliteObjectDestroy(made); // another thread made it first
        object = placed.first->second;
    }
    kivSqliteCtxStartThreads(table->ctx); // the table thread writes idle objects back and frees them
    // The reference is taken under the cache lock, so the idle purge cannot
    // free the object between the lookup and here.
    std::lock_guard<std::mutex> guard(table->cacheLock);
    // The pointer is only compared, not followed, until the cache confirms that it still holds it;
    // the purge may have freed the object since the first lookup.
    auto found = table->cache.find(key);
    if (found == table->cache.end() || found->second != object) return nullptr;
    ObjectLock hold(object);
    if (object->deleted) return nullptr;
    ++object->refs;
    object->lastUse = kivTimeNowSecs();
    return object;
}

// Returns the result of the write-back, not the references left: 0 means that changes are still
// pending, or that there was no object. Each release writes, even while others still hold the
// object.
int kivSqliteObjectRelease(KIV_SQLITE_OBJECT *object, int32_t unused) {
    (void)unused;
    if (!object) return 0;
    // Once the lock is dropped with no reference left, the table thread's purge
    // may free the object: everything that reads it happens under the lock.
    ObjectLock hold(object);
    int written = kivSqliteObjectWriteBack(object);
    if (object->refs > 0) --object->refs;
    object->lastUse = kivTimeNowSecs();
    // The row is deleted only when the last holder of a marked object lets go. The object itself
    // stays cached until the purge.
    if (object->refs == 0 && object->deleted) {
        kivSqliteObjectQueueDelete(object->table, object->key);
        ++object->table->deletions;
    }
    return written;
}

// The returned object carries a reference, and releasing it is what sets the row's deletion going.
// The lock makes lookup and mark one step among deleters: of two threads deleting the same key,
// the second finds the mark and gets nullptr.
KIV_SQLITE_OBJECT *kivSqliteObjectDelete(KIV_SQLITE_CTX_TABLE *table, const char *key, int32_t unused) {
    (void)unused;
    if (!table || !key) return nullptr;
    std::lock_guard<std::mutex> guard(table->deleteLock);
    KIV_SQLITE_OBJECT *object = kivSqliteObjectGet(table, key, 0, __FILE__, __LINE__);
    if (object) kivSqliteObjectMarkDeleted(object);
    return object;
}

// Only marks the object. From here on kivSqliteObjectGet refuses it, while present holders can go
// on using it.
int kivSqliteObjectMarkDeleted(KIV_SQLITE_OBJECT *object) {
    if (!object) return 0;
    ObjectLock hold(object);
    object->deleted = 1;
    return 1;
}

uint32_t kivSqliteObjectRefCount(KIV_SQLITE_OBJECT *object) {
    if (!object) return 0;
    ObjectLock hold(object);
    return object->refs;
}

void kivSqliteObjectQueueDelete(KIV_SQLITE_CTX_TABLE *table, const char *key) {
    // The item gets its own copy of the key, as the object that holds the original may be freed
    // before the queue is worked off.
    auto *item = new (std::nothrow) KivSqliteDeleteItem{table, KIV_STRDUP(key)};
    if (!item) return;
    {
        // Otherwise the existence check would go on answering yes from memory without asking the
        // database.
        std::lock_guard<std::mutex> guard(table->knownLock);
        table->knownKeys.erase(key);
    }
    {
        // Set before the item is queued, so that the key is already refused when the deletion
        // runs.
        std::lock_guard<std::mutex> guard(table->deletedLock);
        table->deletedKeys.insert(key);
    }
    kivSqliteCtxStartThreads(table->ctx);
    kivListAppend(table->ctx->deleteQueue, item);
}

void kivSqliteTablePurgeIdle(KIV_SQLITE_CTX_TABLE *table) {
    if (!table) return;
    // If the cache is busy, this round is skipped and callers are not made to wait. Once taken,
    // the lock is held for the whole walk, so no reference can be handed out to an object about to
    // be freed.
    std::unique_lock<std::mutex> guard(table->cacheLock, std::try_to_lock);
    if (!guard.owns_lock() || table->cache.empty()) return;
    int32_t now = kivTimeNowSecs();
    for (auto entry = table->cache.begin(); entry != table->cache.end();) {
        KIV_SQLITE_OBJECT *object = entry->second;
        bool purge;
        {
            // This scope has to end before the object is destroyed, because a locked mutex must
            // not be destroyed.
            ObjectLock hold(object);
            // With now = 1000, an object last used at 699 is 301 seconds old and goes, while one
            // last used at 700 stays.
            purge = object->refs == 0 &&
                    (object->deleted || (object->lastUse != 0 && now - object->lastUse > kIdleSeconds));
            // Changes whose write-back failed are not dropped with the object.
            if (purge && !object->deleted && object->changed && !kivSqliteObjectWriteBack(object))
                purge = false;
        }
        if (purge) {
            kivSqliteObjectDestroy(object);
            entry = table->cache.erase(entry);
        } else {
            ++entry;
        }
    }
}

// Writes the pending changes of cached objects, including those in use. Unlike the purge it waits
// for the cache lock. Marked objects are left out since their row is to go, and a failed write
// keeps its flags for later.
void kivSqliteTableFlush(KIV_SQLITE_CTX_TABLE *table) {
    if (!table) return;
    std::lock_guard<std::mutex> guard(table->cacheLock);
    for (auto &entry : table->cache) {
        ObjectLock hold(entry.second);
        if (!entry.second->deleted) kivSqliteObjectWriteBack(entry.second);
    }
}

const char *kivSqliteObjectGetStr(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    if (!object || kivContainerOidType(oid) != KIV_CONTAINER_TYPE_STRING) return nullptr;
    ObjectLock hold(object);
    const char *text = loadString(object, oid);
    // The row itself may hold an empty string after a setter, so it is turned into nullptr here as
    // well.
    return text && *text ? text : nullptr;
}

int64_t kivSqliteObjectGetNum64(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    if (!object) return 0;
    uint32_t type = kivContainerOidType(oid);
    if (type == KIV_CONTAINER_TYPE_STRING || type == KIV_CONTAINER_TYPE_BINARY ||
        type == KIV_CONTAINER_TYPE_ARRAY)
        return 0;
    ObjectLock hold(object);
    return loadNumber(object, oid);
}

int32_t kivSqliteObjectGetNum(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid) {
    // Keeps the low 32 bits: a UINT of 4294967295 comes back as -1.
    return int32_t(kivSqliteObjectGetNum64(object, oid));
}

// Returns 1 only when the field was changed; 0 covers an equal value as well as a refused call.
int kivSqliteObjectSetStr(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, const char *text) {
    if (!object || kivContainerOidType(oid) != KIV_CONTAINER_TYPE_STRING) return 0;
    ObjectLock hold(object);
    KIV_SQLITE_CTX_TABLE *table = object->table;
    if (!columnName(table, oid)) return 0;
    const char *current = loadString(object, oid);
    // An unset column counts as empty, so setting "" on it changes nothing.
    if (!current) current = "";
    // A null text skips the comparison and is recorded as a change whatever the field held.
    if (text) {
        // In a NOCASE column "ABC" equals "abc": the call returns 0 and the old spelling stays.
        bool noCase = (kivContainerOidFlag(table->schema, oid) & KIV_SQLITE_FLAG_NOCASE) != 0;
        if (noCase ? strcasecmp(text, current) == 0 : strcmp(text, current) == 0) return 0;
    }
    kivContainerSetString(object->row, oid, text);
    markChanged(object, oid);
    return 1;
}

int kivSqliteObjectSetNum(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, int64_t value) {
    if (!object) return 0;
    uint32_t type = kivContainerOidType(oid);
    // Doubles are refused along with text and binary, as the value arrives as an integer.
    if (type == KIV_CONTAINER_TYPE_BINARY || type == KIV_CONTAINER_TYPE_STRING ||
        type == KIV_CONTAINER_TYPE_DOUBLE || type > KIV_CONTAINER_TYPE_UINT64)
        return 0;
    ObjectLock hold(object);
    if (!columnName(object->table, oid)) return 0;
    ensureLoaded(object, oid);
    bool same;
    // Compared in the width that storeNumber keeps, so 0x100000001 equals a stored 1 in these
    // types and is not written.
    if (type <= 5)
        same = uint32_t(KIV_CONTAINER_GET(object->row, oid)) == uint32_t(value);
    else if (type == KIV_CONTAINER_TYPE_POINTER)
        same = KIV_CONTAINER_GET(object->row, oid) == uint64_t(value);
    else
        same = KIV_CONTAINER_GET_UINT64(object->row, oid) == uint64_t(value);
    if (same) return 0;
    storeNumber(object->row, oid, value);
    markChanged(object, oid);
    return 1;
}

int kivSqliteObjectSetUint(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, uint32_t value) {
    return kivSqliteObjectSetNum(object, oid, int64_t(value));
}

// Returns 1 in every case, so it does not tell whether a bit was cleared. Only UINT fields are
// touched.
int kivSqliteObjectBitsClear(KIV_SQLITE_OBJECT *object, KIV_CONTAINER_OID oid, uint32_t bits) {
    if (!object || kivContainerOidType(oid) != KIV_CONTAINER_TYPE_UINT) return 1;
    ObjectLock hold(object);
    if (!columnName(object->table, oid)) return 1;
    ensureLoaded(object, oid);
    uint32_t value = uint32_t(KIV_CONTAINER_GET(object->row, oid));
    // With value 7 and bits 5, 2 is stored; with none of the bits set, no write is caused. Reading
    // and storing happen under one lock, so no other setter can come in between.
    if (value & bits) {
        kivContainerSet(object->row, oid, value & ~bits);
        markChanged(object, oid);
    }
    return 1;
}
