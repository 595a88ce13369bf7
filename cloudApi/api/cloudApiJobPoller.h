// The job-queue poller: one thread per registered session keeps the session's
// job list and its jobs' slice lists in step with the farm. Each pass asks the
// farm for what changed since the last one (message 247), merges the answer
// with a pool of workers, refreshes the slices of jobs in the render queue
// (message 268) and runs the result-download check on them. Jobs the farm no
// longer lists, and jobs cancelled here, leave the lists and go to the
// recent-jobs table.
//
// Checks of one farm host never overlap (a named lock of the host name); a
// refresh holds the client API mutex for its whole length and takes the
// connection's lock only for the request; the display-list mutex is held only
// around appends to and detaches from a display list. Every wait of the farm's
// answer is bounded, so a silent farm never holds the poller (nor the mutex).
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "korvalin.h" // KRV_JOB_STATE_RENDER_QUEUE: jobs in it or later have their slices followed

class KivraneCStrList;
struct CLOUD_JOB_QUEUE_POLLER;
struct KIV_CONTAINER;
struct KIV_LIST;

// The reason the startup check gives the farm for the jobs it cancels.
constexpr const char *KRV_STARTUP_CANCEL_REASON = "Wrong startup state.";

// Body of CLOUD_JOB_QUEUE_THREAD (the poller as argument): a first pass, then
// a pass 5 seconds of the clock after each one that took under 5 seconds, or
// after a random pause under the pass's duration (at most 60 s). Returns once
// krvCloudJobQueueStopAll asked its thread to stop (at once while it pauses,
// after the pass while one runs).
void *krvCloudJobQueueThread(void *poller);

// Starts the poller's thread (CLOUD_JOB_QUEUE_THREAD), listed until it is
// stopped. Nothing when it could not be made.
void krvCloudJobQueueThreadStart(CLOUD_JOB_QUEUE_POLLER *poller);
// Asks every listed poller thread to stop and waits for them at most `boundMs`
// of the clock: each one ended is joined and leaves the list. One still in a
// farm request at the bound is left to end alone (detached) and counted. The
// number of threads left running. For the program's end.
uint32_t krvCloudJobQueueStopAll(uint64_t boundMs);

// One pass: skipped (0) while another check of the poller's host runs;
// otherwise a connection, the refresh, and the merge of its answer by one
// worker per logical processor (1, also when the farm could not be reached).
int krvCloudJobQueueCheck(CLOUD_JOB_QUEUE_POLLER *poller, int firstPass);

// Under the client API mutex: applies the local cancellation list, asks the
// farm (only with known jobs, on a first pass, or with a status marker set)
// and removes the jobs the farm lists as gone. The jobs of the answer, a new
// container list the caller destroys; null without request or answer.
KIV_LIST *krvCloudJobQueueRefresh(KIV_SSL *ssl, CLOUD_JOB_QUEUE_POLLER *poller, int firstPass);

// Adds the queue id of every job of the poller to `ids` and returns the
// greatest SqlLastUpdateTime among them (0 without jobs).
uint64_t krvCloudJobQueueKnownIds(CLOUD_JOB_QUEUE_POLLER *poller, KivraneCStrList *ids);

// Body of each merge worker PTHREAD_CAPI_JOB_QUEUE_CHECK; the argument is the
// pass's KIV_THREAD_WORK (owner: the poller, source: the answer's job list,
// params: the first-pass flag and the answer's count).
void *krvCloudJobQueueCheckThread(void *work);

// Once per poller (startup mark and submitted-job count both 0; the mark is
// set in every case): for client type 0, the jobs of the answer that belong to
// the poller's account and are in state 8 or earlier are cancelled on the farm
// with KRV_STARTUP_CANCEL_REASON. Other client types cancel nothing.
void krvCloudStartupStagingCancel(CLOUD_JOB_QUEUE_POLLER *poller, KIV_LIST *reply);

// The job's slices: 0x8000 set on the job when every one of its slices is
// downloaded, then the farm's changes since the greatest known change time
// (message 268 with every slice's change time) merged into the slice list by
// slice key. Nothing for a job marked not to be downloaded or without slices.
void krvCloudJobSliceRefresh(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job);

// ---- Local copies of a session's lists ------------------------------------------

// Copies of the display jobs of the poller registered for the CID (any letter
// case), each queue id once, without jobs on the local cancellation list; the
// caller destroys the list (kivContainerListDestroy). Null without a poller.
KIV_LIST *krvCloudJobQueueGet(const char *cid);
// Copies of the poller's slices whose job queue id equals the QID (any letter
// case); an empty list when no poller is registered for the CID.
KIV_LIST *krvCloudSliceQueueGet(const char *cid, const char *qid);
