// Discovery of render nodes on the local network: one thread per process
// listens for the nodes' UDP announcements (port setting
// KRV_CLOUD_PORT_NODE_DISCOVERY, 17395 by default) and tells the application
// once about each (number, name) it has not seen before. A datagram comes from
// anyone on the network: it is read only through the record-stream reader,
// and the table of what was seen is bounded.
#pragma once

#include <cstdint>

// Called on the discovery thread: the announcement's number (2 for a render
// node), its name and the registered user data. The name is only lent.
typedef void (*KRV_CLOUD_NODE_FOUND_CB)(int32_t number, const char *name, void *user);

// The seen table keeps at most this many (number, name) pairs; once full, new
// pairs are neither kept nor reported.
constexpr uint32_t KRV_CLOUD_NODES_SEEN_MAX = 4096;
// Longer names are ignored.
constexpr uint32_t KRV_CLOUD_NODE_NAME_MAX = 255;

// Starts CLOUD_API_DETECT_NODE_THREAD with the callback (may be null) and its
// user data. While a discovery thread runs, a second start does nothing. The
// thread runs until its socket fails; the seen table outlives it.
void krvCloudLocalNodesDetectStart(KRV_CLOUD_NODE_FOUND_CB callback, void *user);
