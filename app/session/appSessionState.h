// The current farm session as one immutable snapshot. The GUI thread builds a
// new snapshot and replaces the current one whole; any thread (the tray
// answers, the submit and switch workers) takes the current snapshot and reads
// it without a lock, never seeing a value half replaced. A snapshot is never
// changed after it is published.
#pragma once

#include <cstdint>
#include <memory>

#include "session/appSession.h"

// The current snapshot; never null (the start values before any login).
std::shared_ptr<const SessionValues> sessionState();

// Publishes `values` as the current snapshot. GUI thread only, so that two
// changes never race on the copy they start from.
void setSessionState(SessionValues values);

// A copy of the current values to change and publish.
inline SessionValues sessionCopy() {
    return *sessionState();
}

// What the last snapshot pair held, for the server queue window. Written and
// read on the GUI thread; all 0 before the first snapshot.
struct TransferCounts {
    uint32_t serverUploads = 0;   // running uploads over all file servers (the engine's count)
    uint32_t uploads = 0;         // uploads listed
    uint32_t serverDownloads = 0; // running downloads over all file servers
    uint32_t downloads = 0;       // downloads listed
};
TransferCounts transferCounts();
// The transfer window keeps the counts of its latest snapshot.
void publishTransferCounts(const TransferCounts &counts);
