// Text fields of records as Qt strings, for the windows that show and fill them.
#pragma once

#include <QString>

#include "KivraneContainer.h"

// The field's text; "" when the record or the field is missing.
inline QString recordText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    const char *value = record ? KIV_CONTAINER_GET_STR(record, oid) : nullptr;
    return QString::fromUtf8(value ? value : "");
}

inline void setRecordText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, const QString &value) {
    kivContainerSetString(record, oid, value.toUtf8().constData());
}
