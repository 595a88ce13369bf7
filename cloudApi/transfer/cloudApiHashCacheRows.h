// New rows of a hash cache table (UDM_SYNC_CLIENT_FILE rows), as the upload
// check and the sync client write them behind their hashing: plain values
// written in one transaction (or the one open on the connection) through the
// table's one kept insert statement, storing what the record insert stores for
// such a row. Takes no lock of its callers; the rows stay the caller's.
#pragma once

#include "KivraneContainer.h"
#include "KivraneSqlite.h"
#include "KorvalinContainers.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Values bound per row.
constexpr uint32_t KRV_HASH_CACHE_COLUMNS = 6;

// One new row. An empty sha1 stores none (NULL); path is the file's UTF-8 path.
struct KRV_HASH_CACHE_ROW {
    std::string key, sha1, path;
    uint32_t modTime = 0;
    uint64_t size = 0;
    uint32_t lastAccess = 0;
};

// The values the record insert stores: the path's UTF-8 bytes with their
// terminator, 32-bit numbers as signed 32-bit integers, the size without its
// top bit. A row whose key is already in the table is left alone. The rows
// are written in the order of their keys, so that each insert finds the key
// index's pages the previous one touched: the rows are sorted by key. The
// number of rows inserted.
inline uint32_t krvCloudHashCacheRowsWrite(KIV_SQLITE_CTX_TABLE *table,
                                           std::vector<KRV_HASH_CACHE_ROW> &rows) {
    static const KIV_CONTAINER_OID oids[] = {
        KRV_UDM_SYNC_CLIENT_FILE_KEY,       KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE,
        KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME,
        KRV_UDM_SYNC_CLIENT_FILE_SIZE,      KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME};
    constexpr uint32_t kColumns = KRV_HASH_CACHE_COLUMNS;
    static_assert(sizeof oids / sizeof oids[0] == kColumns, "one value per column");
    if (!table || rows.empty()) return 0;
    const char *columns[kColumns];
    for (uint32_t c = 0; c < kColumns; ++c)
        columns[c] = kivContainerTemplateOidName(oids[c], krvContainerUdmSyncClientFile);
    // Keys are upper-case hex: their byte order is the key column's case-blind order.
    std::sort(rows.begin(), rows.end(),
              [](const KRV_HASH_CACHE_ROW &a, const KRV_HASH_CACHE_ROW &b) { return a.key < b.key; });
    auto fill = [](uint32_t r, KIV_SQLITE_VALUE *at, void *user) {
        const KRV_HASH_CACHE_ROW &row = (*static_cast<const std::vector<KRV_HASH_CACHE_ROW> *>(user))[r];
        at[0].kind = KIV_SQLITE_VALUE::TEXT;
        at[0].data = row.key.c_str();
        at[0].length = uint32_t(row.key.size());
        if (!row.sha1.empty()) {
            at[1].kind = KIV_SQLITE_VALUE::TEXT;
            at[1].data = row.sha1.c_str();
            at[1].length = uint32_t(row.sha1.size());
        }
        at[2].kind = KIV_SQLITE_VALUE::BYTES;
        at[2].data = row.path.c_str();
        at[2].length = uint32_t(row.path.size() + 1);
        at[3].kind = KIV_SQLITE_VALUE::NUMBER;
        at[3].number = int32_t(row.modTime);
        at[4].kind = KIV_SQLITE_VALUE::NUMBER;
        at[4].number = int64_t(row.size & 0x7FFFFFFFFFFFFFFFull);
        at[5].kind = KIV_SQLITE_VALUE::NUMBER;
        at[5].number = int32_t(row.lastAccess);
    };
    return kivSqliteTableWriteRowsBy(table, columns, kColumns, uint32_t(rows.size()), fill, &rows);
}
