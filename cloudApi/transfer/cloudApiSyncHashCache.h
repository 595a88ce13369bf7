// The sync client's hash cache: "korvalin_sync_client.db" in the per-user
// database folder, table SYNC_CLIENT_TABLE of UDM_SYNC_CLIENT_FILE rows keyed by
// the SHA-1 of a file's path text, so that a file whose size and modification
// time are unchanged is never read again. Opened once per process (only once
// a tool folder is set) and kept open; rows not (re)hashed for 210 days are
// purged by the first sync upload of a process.
//
// A check never reads a file under a process-wide lock, and never looks an
// unchanged file up through its row object: each session reads the cache once
// in bulk, new rows are written behind in batches by one writer thread, and
// only rows that change go through their row objects. A key's lock (one of
// several, by the key) covers only the existence test of the key and the
// hand-over of its new row, so two workers racing on one key leave one row.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/cloudApiHashCacheSnapshot.h"

class KivraneCStore;
struct stat;
struct KIV_CONTAINER;
struct KIV_SQLITE_CTX;
struct KIV_SQLITE_CTX_TABLE;
struct UDM_SYNC_CLIENT;
struct KRV_SYNC_HASH_SNAPSHOT;

// Opens the database and its table once per process; returns at once without
// a tool folder (krvCloudInstallPathSet) or when already opened. With
// startPurge, the call that opens starts CLOUD_SYNC_PURGE_THREAD.
void krvCloudSyncClientDbOpen(int startPurge);
// The open database and table; null until opened.
KIV_SQLITE_CTX *krvCloudSyncClientDb(void);
KIV_SQLITE_CTX_TABLE *krvCloudSyncClientTable(void);
// Deletes every row whose LastAccessTime lies more than 210 days back (the
// deletions are queued in the SQLite layer). The number of rows marked.
uint32_t krvCloudSyncClientDbPurge(void);
// Waits until every new row handed to the writer is in the table, committed.
void krvCloudSyncClientDbFlush(void);
// A hash run: a stage that hashes many files at once (a session's scan and
// its hash threads). While any runs, the writer takes new rows 1,024 at a
// time into one open transaction, committed when it holds 65,536 rows, once
// it is a second old (clock), or when a run ends, which flushes. Outside
// runs, each take of 8,192 rows is a transaction of its own.
void krvCloudSyncClientDbRunBegin(void);
void krvCloudSyncClientDbRunEnd(void);

// Looks up or computes the SHA-1 of one scanned UDM_SYNC_FILE of the session
// and stores it in the entry's Sha1 (none for a folder, a missing file, a file
// that cannot be read or without the table). A file whose size and time match
// the session's bulk read is neither opened nor looked for: the scan that made
// the entry found it, and the upload's check stage looks again. Writes one
// report line per file to the session's text log (with `report`, appends it
// there for the caller to print, when the session has a log) and raises the
// session's hash counters. True only when a new row was made. `status`, when
// given, is the file's status as the scan that made the entry read it through
// its path a moment ago: a file read for its digest then costs one status
// read, not two (see kivEncryptSha1FdKnown). `fd`, when not -1, is the file
// as the scan opened it for reading, at its start (it stays the caller's): the
// file is read through it and its path is not looked up again. `made`, when
// given with a key, is the entry's path, key and values from krvCloudSyncClientHashKeyAhead.
struct KRV_SYNC_HASH_KEY {
    std::string path, key;
    // With a key only: the entry's values as read with it (one turn at the
    // entry's lock, not one a value), and the key as the bulk read finds it.
    uint32_t flags = 0, modTime = 0;
    uint64_t size = 0;
    KRV_HASH_CACHE_SNAPSHOT::Probe probe;
};
bool krvCloudSyncClientHashCheck(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry,
                                 const struct stat *status = nullptr, std::string *report = nullptr,
                                 int fd = -1, const KRV_SYNC_HASH_KEY *made = nullptr);
// The path and cache key krvCloudSyncClientHashCheck makes for the entry, into
// `made` (no key for a folder, or without the table), and starts fetching what
// its look-up in the session's bulk read reads first: a caller with many
// entries makes their keys first, then checks each with its own.
void krvCloudSyncClientHashKeyAhead(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, KRV_SYNC_HASH_KEY &made);
// Starts fetching the cached row a key made ahead names, once its first
// fetch has had time to arrive: a caller makes every key of its entries,
// then fetches their rows, then checks them.
void krvCloudSyncClientHashRowAhead(UDM_SYNC_CLIENT *client, const KRV_SYNC_HASH_KEY &made);
// The SHA-1 of the file at the path through the same cache, keyed by the path
// alone, in the store; null when none. *changed (when given) becomes 1 when
// the file was read.
char *krvCloudSyncClientFileHash(const char *path, int *changed, KivraneCStore *store);

// Tells the session's read of the cache how many rows are coming (the cache's
// count, when the caller has it), before its first hash check reads them: its
// table of rows is then made once at that size.
void krvCloudSyncHashSnapshotReserve(UDM_SYNC_CLIENT *client, uint32_t rows);
// Frees what a session read of the cache; null does nothing.
void krvCloudSyncHashSnapshotFree(KRV_SYNC_HASH_SNAPSHOT *snapshot);
