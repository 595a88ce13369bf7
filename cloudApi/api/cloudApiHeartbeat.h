// The heartbeat that keeps every registered farm session alive, the farm's
// order to end the program, and the upkeep of the recent-jobs table (a job
// stored when it leaves the queue, the start's check for its project files
// and the purge of rows past 30 days). The heartbeat walks a private copy of
// the registrations, never holds a lock across a farm exchange, and never
// ends the program before the library's pending database writes are on disk.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;
struct KIV_LIST;
struct KIV_SQLITE_CTX_TABLE;

// Recent-jobs rows written longer ago than this (seconds) go at the next start.
constexpr uint32_t KRV_RECENT_JOBS_KEEP_SECS = 2592000;

// What the application does when the farm ends the program (it leaves its
// event loop); called once, on the heartbeat thread.
typedef void (*KRV_CLOUD_EXIT_HOOK)(void);
// Sets the hook; null takes it away. Without a hook the farm's order exits
// the process with code 0 once the database writes are done.
void krvCloudExitHookSet(KRV_CLOUD_EXIT_HOOK hook);

// One heartbeat round over the registrations (CLOUD_HEARTBEAT containers):
// message 346 with the registration to its host and port; each answer stamps
// the registration's time and adds one to its count. A registration that
// cannot be reached or gets no answer keeps both. An answer with
// KRV_HEARTBEAT_FLAG_EXIT ends the program: the recent-jobs database is
// written and closed, then the exit hook runs (or the process exits with 0);
// the round stops there and every later round does nothing. The number of
// registrations answered.
uint32_t krvCloudHeartbeatPass(KIV_LIST *registrations);
// 1 once the farm has ended the program.
int krvCloudHeartbeatEnded(void);
// Body of CLOUD_HEARTBEAT_THREAD: a round over krvCloudHeartbeatList(), a
// pause of 0 to 59 seconds of the clock, again, until the farm ends the program.
void *krvCloudHeartbeatThread(void *unused);

// Stores a job that left the queue in the table: its deletion time is now,
// Flags3 KRV_JOB_FLAG3_PROJECT_PRESENT is set, and the event list and sync
// logs are emptied first (on the caller's record). The insert's result (1
// stored, 2 failed, 3 the queue id is there already); 0 without table or job.
int krvCloudRecentJobSaveTo(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *job);
// The same in the library's table (krvCloudRecentJobsTable); 0 while it is closed.
int krvCloudRecentJobSave(KIV_CONTAINER *job);

// Clears KRV_JOB_FLAG3_PROJECT_PRESENT of every marked row whose project
// folder, or whose scene file in it, is gone. The number of rows cleared.
uint32_t krvCloudRecentJobsCheck(KIV_SQLITE_CTX_TABLE *table);
// Deletes the rows that left the queue more than KRV_RECENT_JOBS_KEEP_SECS
// before `nowSecs` (the start's time). The number of rows deleted.
uint32_t krvCloudRecentJobsPurge(KIV_SQLITE_CTX_TABLE *table, int64_t nowSecs);
// Bodies of CLOUD_API_CHECK_THREAD and CLOUD_API_PURGE_THREAD: one pass over
// the library's table (nothing while it is closed), then the thread ends.
void *krvCloudCheckThread(void *unused);
void *krvCloudPurgeThread(void *unused);
