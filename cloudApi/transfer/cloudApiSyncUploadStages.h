// What the stages of the sync upload share, and nothing outside them uses:
// their pauses, the hash cache's run of commits, the session's counters read
// and raised without a lock, an entry's flags and local file, and the
// joinable stage threads. Only the cloudApiSyncUpload*.cpp sources include it.
//
// A stage never sleeps with work waiting: its pauses (1 s per check round,
// 10 ms per hash and send round) are upper bounds of waits on the session's
// wake count, which every hand-over and every stage end raises.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSync.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncSession.h"

namespace syncUpload {

constexpr uint32_t kCheckPauseMs = 1000;
constexpr uint32_t kStagePauseMs = 10;
// Heap room for a thread that makes or hashes entries: a project's entries,
// the hash cache's new rows and the writer's page cache come to about 2 KiB a file.
constexpr uint64_t kHashHeapRoom = uint64_t(30) << 20;

// The hash cache's rows of a stage that hashes many files go in few commits,
// the last when the stage is done.
struct HashRun {
    HashRun() { krvCloudSyncClientDbRunBegin(); }
    ~HashRun() { krvCloudSyncClientDbRunEnd(); }
    HashRun(const HashRun &) = delete;
    HashRun &operator=(const HashRun &) = delete;
};

inline void bump(uint32_t &counter, uint32_t by = 1) {
    __atomic_add_fetch(&counter, by, __ATOMIC_RELAXED);
}

inline uint32_t load(const uint32_t &counter) {
    return __atomic_load_n(&counter, __ATOMIC_ACQUIRE);
}

inline void setDone(UDM_SYNC_CLIENT *client, uint32_t &flag) {
    __atomic_store_n(&flag, 1u, __ATOMIC_RELEASE);
    krvCloudSyncClientWake(client);
}

inline void setRelative(KIV_CONTAINER *entry, const std::string &relative) {
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative.c_str(),
                          uint32_t(relative.size() + 1));
}

inline uint32_t flagsOf(KIV_CONTAINER *entry) {
    return KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS);
}

// The local file of an entry: the parent key of an absolute entry, else the
// local root and the relative path.
inline std::string fullPath(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry) {
    if (flagsOf(entry) & KRV_SYNC_FILE_ABSOLUTE) {
        const char *path = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY);
        return path ? path : "";
    }
    return std::string(client->localRoot ? client->localRoot : "") + "/" +
           krvCloudSyncFileRelativePath(entry);
}

inline bool readable(const std::string &path) {
    return kivFileExists(path.c_str(), 4) == 0;
}

inline bool queuesEmpty(UDM_SYNC_CLIENT *client) {
    return kivListCount(client->hashQueue) == 0 && kivListCount(client->checkQueue) == 0 &&
           kivListCount(client->transferQueue) == 0 && kivListCount(client->removalQueue) == 0 &&
           kivListCount(client->renameQueue) == 0;
}

inline void stampActivity(UDM_SYNC_CLIENT *client) {
    if (client->transfer)
        kivContainerSet(client->transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, uint32_t(kivTimeNowSecs()));
}

inline pthread_t startJoinable(const char *label, KIV_THREAD_ENTRY entry, void *argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    pthread_t thread = 0;
    kivThreadStartJoinable(label, &thread, &attributes, entry, argument);
    pthread_attr_destroy(&attributes);
    return thread;
}

inline void joinAll(const std::vector<pthread_t> &threads) {
    for (pthread_t thread : threads)
        if (thread) pthread_join(thread, nullptr);
}

// The cores this process may run on: one pinned to a few gets no more helpers
// and workers than it has cores (each more only adds a heap and switches).
inline uint32_t hardwareThreads() {
    return uint32_t(std::max<int32_t>(1, kivCpuCountAllowed()));
}

} // namespace syncUpload
