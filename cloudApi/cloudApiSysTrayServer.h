// The tray servers: two TCP servers through which other programs of the same
// user on this computer use the running session. The binary server takes
// message 313 carrying a KRV_TRAY_REQUEST and answers with the same record
// and its status; the JSON server reads one request and closes. Both listen
// on 127.0.0.1 only and close, unanswered, every connection whose socket
// belongs to another user: a request runs with the logged-in session.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;
struct KIV_LIST;

// Fills the request with the session's values (farm host and port, account
// values); non-zero only while a connection to the farm exists.
typedef int (*KRV_CLOUD_TRAY_REQUEST_CB)(KIV_CONTAINER *request, void *user);
// A list of records for kind 8 (or null); the list and its records belong to
// the caller from then on.
typedef KIV_LIST *(*KRV_CLOUD_TRAY_LIST_PROVIDER)(void *user);

// Seconds after the process's first request before any request is served.
constexpr uint32_t KRV_CLOUD_TRAY_HOLD_SECS = 5;
// The JSON server reads at most this many bytes, for at most this long.
constexpr uint32_t KRV_CLOUD_TRAY_JSON_MAX = 64 * 1024;
constexpr uint32_t KRV_CLOUD_TRAY_JSON_WAIT_MS = 10 * 1000;

// The first call starts CLOUD_SYS_TRAY_SERVER_THREAD on `port` and, by mode,
// CLOUDJSON_TRAY_SERVER_THREAD: mode 3 on the KRV_CLOUD_PORT_TRAY_JSON setting
// (17374), mode 5 on 17376, mode 0 on 17375, no JSON server otherwise. Later
// calls start nothing.
void krvCloudTrayServerStart(int mode, uint16_t port);
void krvCloudTraySetRequestCallback(KRV_CLOUD_TRAY_REQUEST_CB callback, void *user);
void krvCloudTraySetListProvider(KRV_CLOUD_TRAY_LIST_PROVIDER provider, void *user);

// A new KRV_TRAY_REQUEST with every field declared (caller frees).
KIV_CONTAINER *krvCloudTrayRequestCreate(void);
// Serves one request: its kind's action with the session's values, the
// status in KRV_TRAY_REQUEST_STATUS. Gives the reply stream (free with
// kivContainerStreamFree) and its length; null for no request.
uint8_t *krvCloudTrayDispatch(KIV_CONTAINER *request, uint32_t *length);
