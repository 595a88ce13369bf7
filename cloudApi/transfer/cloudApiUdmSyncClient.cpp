// The running-sync-transfer table of the sync client.
#include "transfer/cloudApiUdmSyncClient.h"

#include "KivraneCStore.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps a process-wide map from queue id to UDM id that register fills, remove empties and lookup
// reads, each under the same mutex. The first register creates the map, so the other two calls
// take a null map for an empty one.
std::mutex runningLock;                                // guards running
std::map<std::string, std::string> *running = nullptr; // queue id -> UDM id, kept for the process

} // namespace

int krvCloudSyncQidRegister(const char *queueId, const char *udmId) {
    if (!queueId || !udmId) return 0;
    std::lock_guard<std::mutex> guard(runningLock);
    if (!running) running = new std::map<std::string, std::string>;
    // emplace keeps an existing pair, so a second register of the same queue id returns 0.
    return running->emplace(queueId, udmId).second ? 1 : 0;
}

int krvCloudSyncQidRemove(const char *queueId) {
    if (!queueId) return 0;
    std::lock_guard<std::mutex> guard(runningLock);
    return running && running->erase(queueId) != 0 ? 1 : 0;
}

char *krvCloudSyncQidUdmId(const char *queueId, KivraneCStore *store) {
    if (!queueId || !store) return nullptr;
    std::lock_guard<std::mutex> guard(runningLock);
    if (!running) return nullptr;
    auto found = running->find(queueId);
    return found == running->end() ? nullptr : store->strDup(found->second.c_str());
}
