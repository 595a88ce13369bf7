// What the client tells local programs about itself: the record the tray
// servers answer with, filled from the current session snapshot, and the
// node name the local network discovery last announced. Both run on the
// client library's threads: they read snapshots and never touch a widget or
// the session connection.
#pragma once

#include <QString>

#include <cstdint>

struct KIV_CONTAINER;

// Fills the tray request record with the client's state; 1 when a farm
// session is open, else 0 (also for a null record). The user data is unused.
int trayClientState(KIV_CONTAINER *record, void *userData);

// The delivery-method keys of a comma list of method numbers, in method
// order and without repeats; the default list for an empty text.
QString deliveryMethodKeys(const QString &methodNumbers);

// A discovery announcement: the name of node id 2 is kept; others are ignored.
void localNodeFoundCallback(uint32_t nodeId, const char *nodeName);
// The last name kept by localNodeFoundCallback; empty before any.
QString localNodeText();
