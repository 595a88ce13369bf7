// The render-node discovery thread. Datagrams (at most 1024 bytes; longer
// ones are dropped whole) are decoded only by kivContainerFromStream; the
// seen table and its names are capped, so a flood of made-up announcements
// costs bounded memory and no callback storm.
#include "api/cloudApiNodeDiscovery.h"

#include "cloudApiPorts.h"

#include "KivraneContainer.h"
#include "KivraneMemory.h"
#include "KivraneNet.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>

namespace {

constexpr uint32_t kDatagramMax = 1024;
constexpr KIV_CONTAINER_OID kNumber = 0x10009;
constexpr KIV_CONTAINER_OID kName = 0x70000;
const char *const kLockName = "krvCloudLocalNodesDetectThread";

struct DetectArgument {
    KRV_CLOUD_NODE_FOUND_CB callback;
    void *user;
};

// Touched only by the discovery thread (one at a time, under the named lock).
// Never destroyed: the thread runs until the process ends, also while its
// static objects are being destroyed at exit.
std::map<int32_t, std::set<std::string>> &seenTable = *new std::map<int32_t, std::set<std::string>>;
uint32_t seenCount = 0;

// 1 when the pair is new and now kept; 0 when already seen or the table is full.
int rememberNode(int32_t number, const std::string &name) {
    auto found = seenTable.find(number);
    if (found != seenTable.end() && found->second.count(name)) return 0;
    if (seenCount >= KRV_CLOUD_NODES_SEEN_MAX) return 0;
    seenTable[number].insert(name);
    ++seenCount;
    return 1;
}

void handleDatagram(const uint8_t *data, uint32_t length, const DetectArgument *argument) {
    KIV_CONTAINER *announcement = kivContainerFromStream(data, length, "node discovery", __FILE__, __LINE__);
    if (!announcement) return;
    int32_t number = int32_t(KIV_CONTAINER_GET_UINT(announcement, kNumber));
    const char *name = KIV_CONTAINER_GET_STR(announcement, kName);
    std::string text = name ? name : "";
    if (text.size() <= KRV_CLOUD_NODE_NAME_MAX && rememberNode(number, text) && argument->callback)
        argument->callback(number, text.c_str(), argument->user);
    kivContainerDestroy(announcement, __FILE__, __LINE__);
}

void *detectNodeThread(void *raw) {
    auto *argument = static_cast<DetectArgument *>(raw);
    KIV_NAMED_LOCK *lock = kivNamedLockTry(kLockName, "CLOUD_API_DETECT_NODE_THREAD");
    int sock = lock ? kivNetUdpOpen(nullptr, krvCloudPort(KRV_CLOUD_PORT_NODE_DISCOVERY)) : -1;
    uint8_t buffer[kDatagramMax];
    while (sock > 0) {
        // Nodes may stay silent for hours: wait in long clock slices.
        int ready = kivNetWaitMs(sock, POLLIN, 60 * 1000, nullptr);
        if (ready == 7) continue;
        if (ready != 1) break;
        // MSG_TRUNC gives the datagram's whole length, so an oversized one is seen and dropped.
        ssize_t got = recvfrom(sock, buffer, sizeof buffer, MSG_TRUNC, nullptr, nullptr);
        if (got < 0 && errno != EINTR) break;
        // An empty datagram is anyone's to send: it is ignored, never the end of the listener.
        if (got > 0 && size_t(got) <= sizeof buffer) handleDatagram(buffer, uint32_t(got), argument);
        // One announcement a second at most; the rest wait in the socket's buffer.
        kivSleepMs(1000);
    }
    kivNetClose(sock);
    if (lock) kivNamedLockRelease(lock);
    KIV_FREE(argument);
    return nullptr;
}

} // namespace

void krvCloudLocalNodesDetectStart(KRV_CLOUD_NODE_FOUND_CB callback, void *user) {
    auto *argument = static_cast<DetectArgument *>(KIV_MALLOC(sizeof(DetectArgument)));
    if (!argument) return;
    argument->callback = callback;
    argument->user = user;
    kivThreadStart("CLOUD_API_DETECT_NODE_THREAD", detectNodeThread, argument);
}
