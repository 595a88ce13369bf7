// The current farm session as one immutable snapshot. The GUI thread builds a
// new snapshot and replaces the current one whole; any thread (the tray
// answers, the submit and switch workers) takes the current snapshot and reads
// it without a lock, never seeing a value half replaced. A snapshot is never
// changed after it is published.
#pragma once

#include <memory>

#include "appSession.h"

// The current snapshot; never null (the start values before any login).
std::shared_ptr<const SessionValues> sessionState();

// Publishes `values` as the current snapshot. GUI thread only, so that two
// changes never race on the copy they start from.
void setSessionState(SessionValues values);

// A copy of the current values to change and publish.
inline SessionValues sessionCopy() {
    return *sessionState();
}
