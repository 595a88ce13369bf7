// The sync download: a job's result (or one slice of it) comes down from the
// farm's copy into a local folder, file by file in chunks on the session's
// connection or in parallel streams.
//
// A path from the farm is never trusted: a file lands only at the local root,
// "/" and its relative path, and a relative path that is absolute, holds an
// empty, "." or ".." component, or whose folders resolve (links included)
// outside the root is refused and counted as failed. A file is written under
// a temporary name and takes its final name only when complete and its CRC-32
// matches, so a broken file never replaces a good one.
#pragma once

#include <cstdint>
#include <string>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "KivraneSync.h"

struct KIV_CONTAINER;
struct KIV_LIST;
struct UDM_SYNC_CLIENT;

// Highest server level answered with the chunked download; the caller flag
// that forces it; the attempts of one download.
constexpr uint32_t KRV_SYNC_DOWNLOAD_CHUNKED_LEVEL = 300;
constexpr uint32_t KRV_SYNC_DOWNLOAD_FORCE_CHUNKED = 0x800;
constexpr uint32_t KRV_SYNC_DOWNLOAD_ATTEMPTS = 10;

// Where a farm file lands: the local root (already normalised), "/" and the
// relative path. Empty when the relative path is refused: empty, absolute,
// with an empty, "." or ".." component, or with an existing folder on the way
// that resolves outside the root (a link pointing out).
std::string krvCloudSyncDownloadLocalPath(const std::string &localRoot, const std::string &relative);

// The stream threads of one download: thread percentage x hardware threads /
// 100, at least 1, and 1 when more than that already run in the process.
uint32_t krvCloudSyncStreamThreadCount(uint32_t threadPercentage, uint32_t hardwareThreads, uint32_t running);

// Downloads the UDM_SYNC_FILE entries of `list` (emptied; entries freed) with
// the operation (UDM_SYNC_OP_DOWNLOAD_FILE or _DIR) on the session's
// connection, one file at a time in chunks. A file whose CRC-32 does not match
// or whose chunks stop early is fetched once more at the head of the list;
// a second failure drops it. The number of files that failed for good
// (refused, unwritable, bad twice).
uint32_t krvCloudSyncDownloadChunked(UDM_SYNC_CLIENT *client, uint32_t operation, KIV_LIST *list);

// For tests: the hardware threads the stream count is computed from; 0 (the
// default) takes the computer's.
void krvCloudSyncHardwareThreadsSet(uint32_t count);
uint32_t krvCloudSyncHardwareThreads(void);

// What the stream threads of one download share.
struct KRV_SYNC_STREAMS {
    UDM_SYNC_CLIENT *client;
    KIV_LIST *list;        // UDM_SYNC_FILE entries still to fetch (the list's own lock)
    nlohmann::json *stats; // the job statistics sent with the progress
    uint64_t expected;     // the bytes of the whole list
    std::mutex progress;   // guards stats, the idle timer's rounds and the session's transfer record
    kivIdleTimer idle;     // touched when progress went to the farm
    std::atomic<uint32_t> skipped{0};
};

// The body of one stream thread: takes entries from the share's list until it
// is empty, each on a connection of its own (message 576), and leaves the
// running count. Progress goes to the farm (job statistics 11, or 8 for a
// slice) when a file's first part carried bytes and more than 15 s passed
// since the last (process clock).
void krvCloudSyncDownloadStreamWorker(KRV_SYNC_STREAMS *share);

// Downloads the entries of `list` (emptied; entries freed) in parallel
// streams, each thread on a connection of its own (message 576). `stats` is
// the job statistics object sent with the progress; `expected` the bytes of
// the whole list. A file that cannot be requested, written or that ends
// early is skipped, not retried. The number of files skipped.
uint32_t krvCloudSyncDownloadStreams(UDM_SYNC_CLIENT *client, KIV_LIST *list, nlohmann::json &stats,
                                     uint64_t expected);
// Stream download threads running in the process now.
uint32_t krvCloudSyncStreamsRunning(void);

// The transfer engine's download body for protocol 8: the farm's list of the
// job's result (or slice) comes down into the record's target folder, in
// chunks below server level 301 or with the caller flag 0x800, else in
// streams; at most ten attempts. Ends the record in state 20
// (UDM_OP_TOOL_DONE) when every listed file arrived, otherwise in state 19
// with a reason (UDM_OP_TOOL_ABORT).
void krvCloudUdmSyncDownload(KIV_CONTAINER *transfer);
