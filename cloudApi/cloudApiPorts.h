// The fixed ports of the client library, one process-wide setting each: the
// packet-stream port of file servers, the farm's manage port, the render-node
// announcements, and the two tray servers. Each reads its default until it is
// set, so a test can point one at a server of its own. Reading and setting
// never block and may happen from any thread.
#pragma once

#include <cstdint>

enum KRV_CLOUD_PORT {
    KRV_CLOUD_PORT_PACKET_STREAM = 0,  // 17392: packet streams of protocol 1
    KRV_CLOUD_PORT_MANAGE = 1,         // 17393: manage check and farm-side reports
    KRV_CLOUD_PORT_NODE_DISCOVERY = 2, // 17395: UDP render-node announcements
    KRV_CLOUD_PORT_TRAY = 3,           // 17380: the binary tray server
    KRV_CLOUD_PORT_TRAY_JSON = 4,      // 17374: the JSON tray server
    KRV_CLOUD_PORT_COUNT = 5,
};

// The port now in force; 0 for an unknown setting.
uint16_t krvCloudPort(KRV_CLOUD_PORT which);
// Replaces the port; 0 brings back the default. Unknown settings are ignored.
void krvCloudPortSet(KRV_CLOUD_PORT which, uint16_t port);
