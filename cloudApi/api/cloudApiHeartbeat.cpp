// The session heartbeat and the recent-jobs table's upkeep. The farm's order
// to end the program goes through one shutdown: the recent-jobs database is
// written and closed before the application's hook runs or the process exits.
#include "api/cloudApiHeartbeat.h"

#include "cloudApi.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSqlite.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A heartbeat answer longer in coming than this counts as none.
const uint64_t kReplyMs = 60000;

// Set by the application's thread and read on the heartbeat thread, hence atomic. Null means no
// hook is set.
std::atomic<KRV_CLOUD_EXIT_HOOK> exitHook{nullptr};
// Goes from 0 to 1 once and is never reset; the heartbeat loop, each round and the shutdown all
// test it.
std::atomic<int> ended{0};

// The farm ended the program: the pending database writes first, then the
// application leaves on its own way, or the process goes with code 0.
void farmEndsProgram(void) {
    // The exchange lets one caller through, so the database is closed and the hook called once
    // even if two rounds receive the order. The flag is up before the close starts, so no new
    // round begins meanwhile.
    if (ended.exchange(1)) return;
    krvCloudRecentJobsClose();
    // Read once into a local: a hook taken away between the test and the call cannot turn the call
    // into one through null.
    KRV_CLOUD_EXIT_HOOK hook = exitHook;
    if (hook) {
        hook();
        return;
    }
    // _exit skips the flush of stdio buffers and the atexit handlers, so buffered output has to be
    // written out first.
    fflush(nullptr);
    _exit(0);
}

// Sends one heartbeat; true when the farm answered. Sets *endOrder when the answer ends the program.
bool beat(KIV_CONTAINER *registration, bool *endOrder) {
    const char *host = KIV_CONTAINER_GET_STR(registration, KRV_CLOUD_HEARTBEAT_HOST);
    uint32_t port = KIV_CONTAINER_GET_UINT(registration, KRV_CLOUD_HEARTBEAT_PORT);
    // The port is checked before it is narrowed to 16 bits; 65616 would otherwise become port 80.
    if (!host || !*host || port == 0 || port > 65535) return false;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, uint16_t(port));
    if (!conn) return false;
    // The time limit is armed once the connection is open, so it covers the exchange and not the
    // opening.
    uint64_t guard = krvCloudReplyGuardArm(conn->ssl, kReplyMs);
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT, nullptr, nullptr, registration);
    // The guard was armed on this connection's ssl, so it is disarmed before the close, whether or
    // not a reply came.
    krvCloudReplyGuardDisarm(guard);
    krvCloudTransferClose(conn);
    if (!reply) return false;
    // The record just sent is itself updated, so the next heartbeat carries this time and the
    // raised count: after a first answer to a count of 0 it sends 1.
    kivContainerSet(registration, KRV_CLOUD_HEARTBEAT_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerSet(registration, KRV_CLOUD_HEARTBEAT_COUNT,
                    KIV_CONTAINER_GET_UINT(registration, KRV_CLOUD_HEARTBEAT_COUNT) + 1);
    *endOrder = (KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_HEARTBEAT_FLAGS) & KRV_HEARTBEAT_FLAG_EXIT) != 0;
    kivContainerFree(reply, __FILE__, __LINE__);
    return true;
}

// The table's column name of a CLOUD_JOB field.
const char *columnOf(KIV_CONTAINER_OID oid) {
    return kivContainerTemplateOidName(oid, krvContainerCloudJob);
}

// The keys the statement lists; empty when none or without table.
std::vector<std::string> keysOf(KIV_SQLITE_CTX_TABLE *table, const std::string &sql) {
    // The keys are copied out before the callers touch a row, so changing or deleting rows does
    // not disturb the list being walked.
    std::unique_ptr<kivStringSet> keys(kivSqliteTableKeyList(table, sql.c_str(), 0));
    return keys ? keys->entries() : std::vector<std::string>();
}

std::string tableStatement(KIV_SQLITE_CTX_TABLE *table, const char *condition) {
    const char *key = kivSqliteTableKeyName(table);
    const char *name = kivSqliteTableName(table);
    if (!key || !name) return std::string();
    return std::string("select ") + key + " from " + name + " where " + condition + ";";
}

} // namespace

void krvCloudExitHookSet(KRV_CLOUD_EXIT_HOOK hook) {
    exitHook = hook;
}

int krvCloudHeartbeatEnded(void) {
    return ended;
}

uint32_t krvCloudHeartbeatPass(KIV_LIST *registrations) {
    if (!registrations || ended) return 0;
    // Registrations added meanwhile wait for the next round; the list owns every container for good.
    KIV_LIST *copy = kivContainerListShallowCopy(registrations, __FILE__, __LINE__);
    if (!copy) return 0;
    uint32_t answered = 0;
    bool endOrder = false;
    while (auto *registration = static_cast<KIV_CONTAINER *>(kivListPop(copy))) {
        // After the order the remaining entries are still popped, but nothing is sent for them.
        if (endOrder) continue;
        if (beat(registration, &endOrder)) ++answered;
    }
    kivListFree(copy);
    // Comes after the copy is freed and the connections are closed, because without a hook this
    // call does not return.
    if (endOrder) farmEndsProgram();
    return answered;
}

void *krvCloudHeartbeatThread(void *) {
    while (!ended) {
        krvCloudHeartbeatPass(krvCloudHeartbeatList());
        // The round may have ended the program through a hook that returned; this leaves without a
        // last pause of up to 59 seconds.
        if (ended) break;
        kivSleepSecs(kivEncryptRandomUint() % 60);
    }
    return nullptr;
}

// The flag is set without looking at the disk; krvCloudRecentJobsCheck corrects it later. The
// changes stay on the caller's record even when the insert fails.
int krvCloudRecentJobSaveTo(KIV_SQLITE_CTX_TABLE *table, KIV_CONTAINER *job) {
    if (!table || !job) return 0;
    kivContainerSet(job, KRV_CLOUD_JOB_DELETION_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerSet(job, KRV_CLOUD_JOB_FLAGS3,
                    KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS3) | KRV_JOB_FLAG3_PROJECT_PRESENT);
    kivContainerClear(job, KRV_CLOUD_JOB_EVENT_LIST);
    kivContainerClear(job, KRV_CLOUD_JOB_SYNC_LOG);
    kivContainerClear(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST);
    kivContainerClear(job, KRV_CLOUD_JOB_SYNC_LOG_CLIENT);
    return kivSqliteTableInsert(table, job, 0);
}

int krvCloudRecentJobSave(KIV_CONTAINER *job) {
    return krvCloudRecentJobSaveTo(krvCloudRecentJobsTable(), job);
}

uint32_t krvCloudRecentJobsCheck(KIV_SQLITE_CTX_TABLE *table) {
    const char *flags = columnOf(KRV_CLOUD_JOB_FLAGS3);
    if (!table || !flags) return 0;
    // Selects only rows still marked, so a row cleared once is not tested again.
    std::string condition =
        std::string("(") + flags + " & " + std::to_string(KRV_JOB_FLAG3_PROJECT_PRESENT) + ")";
    uint32_t cleared = 0;
    for (const std::string &key : keysOf(table, tableStatement(table, condition.c_str()))) {
        KIV_SQLITE_OBJECT *row = KIV_SQLITE_OBJECT_GET(table, key.c_str());
        if (!row) continue;
        KivraneCStore store;
        const char *folder = kivSqliteObjectGetStr(row, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
        const char *scene = kivSqliteObjectGetStr(row, KRV_CLOUD_JOB_SCENE_FILE);
        // kivFileExists answers 0 for a path that is there.
        bool present = folder && kivFileExists(folder, 0) == 0;
        if (present) {
            // Without a scene name the path is the folder itself, so such a row stays marked as
            // long as its folder exists.
            const char *path = kivPathNormalize(store.format("%s/%s", folder, scene ? scene : ""), &store);
            present = path && kivFileExists(path, 0) == 0;
        }
        if (!present) {
            kivSqliteObjectBitsClear(row, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_PROJECT_PRESENT);
            ++cleared;
        }
        kivSqliteObjectRelease(row, 0);
    }
    return cleared;
}

uint32_t krvCloudRecentJobsPurge(KIV_SQLITE_CTX_TABLE *table, int64_t nowSecs) {
    const char *deletion = columnOf(KRV_CLOUD_JOB_DELETION_TIME);
    if (!table || !deletion) return 0;
    // Signed arithmetic, so a small clock value gives a negative bound instead of wrapping. With
    // nowSecs 1800000000 the bound is 1797408000; a row stamped exactly then stays, one second
    // older goes.
    int64_t before = nowSecs - KRV_RECENT_JOBS_KEEP_SECS;
    std::string condition = std::string(deletion) + " < " + std::to_string(before);
    uint32_t deleted = 0;
    for (const std::string &key : keysOf(table, tableStatement(table, condition.c_str()))) {
        // The delete hands back the removed row's object, which still has to be released. A key
        // that yields none is not counted.
        KIV_SQLITE_OBJECT *row = kivSqliteObjectDelete(table, key.c_str(), 0);
        if (!row) continue;
        kivSqliteObjectRelease(row, 0);
        ++deleted;
    }
    return deleted;
}

void *krvCloudCheckThread(void *) {
    krvCloudRecentJobsCheck(krvCloudRecentJobsTable());
    return nullptr;
}

void *krvCloudPurgeThread(void *) {
    // The clock is read once, so one bound holds for the whole pass.
    krvCloudRecentJobsPurge(krvCloudRecentJobsTable(), kivTimeNowSecs());
    return nullptr;
}
