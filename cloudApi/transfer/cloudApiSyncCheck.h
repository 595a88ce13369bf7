// The sync check: a local folder, or the files a list file names, compared
// with the farm's copy in one sync session without a transfer record. The
// upload pipeline's scan and hash threads feed a move thread and a report
// thread, which asks the farm (CHECK_LIST) in batches and writes one report
// line per file; the report is a scratch file in the client's temp folder,
// read back and removed before the check returns.
//
// Only the session's own entries are reported: a path the farm names that the
// check did not ask about is never opened or written to the report. The
// check of a list file's entries (krvCloudSyncListCheck) is in
// cloudApiSyncLists.h.
#pragma once

#include <cstdint>

class KivraneCStore;
struct UDM_SYNC_CLIENT;

// Report forms of the check.
enum : uint32_t {
    KRV_SYNC_CHECK_ALIGNED = 0, // numbered columns and a summary
    KRV_SYNC_CHECK_COMMA = 1,   // "path,statuses" lines
};

// Checks `path` (a folder, or a list file whose lines name the files) against
// the farm at host:port for the project `identifier`. Returns the report text
// in the store: empty when the farm or the sync client database cannot be
// reached or INIT gets no reply; none when the report file cannot be made.
char *krvCloudUdmSyncCheck(const char *host, uint16_t port, const char *identifier, const char *path,
                           KivraneCStore *store, uint32_t reportForm);

// Queues the files the session's list text names for hashing (absolute
// entries): empty lines and "#" lines skipped, a path seen before counted as a
// list duplicate, a missing path or a folder as missing, an unreadable one as
// unaccessible. The number of files queued; 0 without a list text.
uint32_t krvCloudSyncTextListScan(UDM_SYNC_CLIENT *client);

// The check's move and report threads; each takes the session.
void *krvCloudSyncCheckMoveThread(void *client);
void *krvCloudSyncCheckReportThread(void *client);
