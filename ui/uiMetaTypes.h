// The base library's record and list handles as Qt metatypes, so that they
// travel in queued signals between the GUI kit's worker threads and the GUI
// thread. The handles are opaque: Qt carries the pointers and never looks
// inside.
#pragma once

#include <QMetaType>

struct KIV_CONTAINER;
struct KIV_LIST;

Q_DECLARE_OPAQUE_POINTER(KIV_CONTAINER *)
Q_DECLARE_METATYPE(KIV_CONTAINER *)
Q_DECLARE_OPAQUE_POINTER(KIV_LIST *)
Q_DECLARE_METATYPE(KIV_LIST *)

// Registers both handles by name ("KIV_CONTAINER*", "KIV_LIST*"), and the
// owning handles of uiRecordHandle.h ("RecordHandle", "ListHandle"); called once
// on the GUI thread before any table or worker exists. Later calls do nothing.
void uiRegisterMetaTypes();
