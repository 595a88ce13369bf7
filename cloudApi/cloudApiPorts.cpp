// The process-wide port settings: one atomic word per port, no lock.
#include "cloudApiPorts.h"

#include <atomic>

namespace {

const uint16_t kDefaults[KRV_CLOUD_PORT_COUNT] = {17392, 17393, 17395, 17380, 17374};
std::atomic<uint16_t> ports[KRV_CLOUD_PORT_COUNT] = {}; // 0: the default

bool known(KRV_CLOUD_PORT which) {
    return which >= 0 && which < KRV_CLOUD_PORT_COUNT;
}

} // namespace

uint16_t krvCloudPort(KRV_CLOUD_PORT which) {
    if (!known(which)) return 0;
    uint16_t port = ports[which].load();
    return port ? port : kDefaults[which];
}

void krvCloudPortSet(KRV_CLOUD_PORT which, uint16_t port) {
    if (known(which)) ports[which] = port;
}
