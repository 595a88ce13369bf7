// The sync client's table of running sync transfers: the transfer engine hands
// it (queue id, UDM id) when the farm accepts a sync transfer, and the sync
// session that owns the queue id frees the entry when it ends. The table is
// guarded by its own mutex; its calls never block on anything else.
#pragma once

class KivraneCStore;

// Stores the pair: 1 when stored, 0 when the queue id is already present or
// either text is missing.
int krvCloudSyncQidRegister(const char *queueId, const char *udmId);
// Forgets the queue id's pair (the session that owned it has ended). 1 when it was there.
int krvCloudSyncQidRemove(const char *queueId);
// The UDM id stored for the queue id, copied into the store; null when none.
char *krvCloudSyncQidUdmId(const char *queueId, KivraneCStore *store);
