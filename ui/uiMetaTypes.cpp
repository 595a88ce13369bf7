/*
 * Registers the handle types under the names by which queued connections look them up.
 */
#include "uiMetaTypes.h"

#include "uiRecordHandle.h"

void uiRegisterMetaTypes() {
    qRegisterMetaType<KIV_CONTAINER *>("KIV_CONTAINER*");
    qRegisterMetaType<KIV_LIST *>("KIV_LIST*");
    qRegisterMetaType<RecordHandle>("RecordHandle");
    qRegisterMetaType<ListHandle>("ListHandle");
}
