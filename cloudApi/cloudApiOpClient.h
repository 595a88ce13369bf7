// The operation client: farm-side work that outlives one request (a job being
// added with its project, a sync profile being made) is registered as a server
// operation with message 319, kept registered by OP_CLIENT_THREAD polling it
// every 10 s, and ended with a cancel when the client's side is done; a poll
// reply tells the client when the server's side is done.
//
// The operation list owns its CLOUD_OPERATION records. Network exchanges run
// without the list's lock, so a slow or unreachable server never holds up
// the threads that create, find or cancel operations; records are freed only
// by the poll pass.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;

// Bits of an operation's flag word (KRV_CLOUD_OPERATION_FLAGS).
enum : uint32_t {
    KRV_OP_DONE_CLIENT = 0x1, // the client's side is over: dropped by the next pass
    KRV_OP_DONE_SERVER = 0x2, // set by the server in a poll reply
};

// Creates the list and starts OP_CLIENT_THREAD the first time; later calls do nothing.
void krvCloudOpClientInit(void);
// Registers an operation on the server: the server's reply record, now in the
// list (the caller may read and name it but never frees it), or null (also
// before krvCloudOpClientInit).
KIV_CONTAINER *krvCloudOpCreate(const char *host, uint16_t port);
// Sets the operation's name; nothing when either is missing.
void krvCloudOpSetName(KIV_CONTAINER *operation, const char *name);
// The listed operation with that id (any letter case), or null.
KIV_CONTAINER *krvCloudOpFind(const char *operationId);
// The number of listed operations at the start of the last poll pass.
uint32_t krvCloudOpCount(void);
// Sends the cancel (message 319, kind 3) for a listed operation and marks it
// done, also when the server cannot be reached. A record that is not listed is left alone.
void krvCloudOpCancel(KIV_CONTAINER *operation);
void krvCloudOpCancelByName(const char *name);
// One pass of OP_CLIENT_THREAD: drops the operations marked done and polls the others.
void krvCloudOpClientPass(void);
