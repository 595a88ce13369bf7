/*
 * Binds the owning handles to the container library's free calls, passing the source position
 * along.
 */
#include "uiRecordHandle.h"

#include "KivraneContainer.h"

void RecordHandle::destroy(KIV_CONTAINER *record) {
    kivContainerDestroy(record, __FILE__, __LINE__);
}

void RecordHandle::freeLater(KIV_CONTAINER *record) {
    kivContainerFree(record, __FILE__, __LINE__);
}

void ListHandle::destroy(KIV_LIST *list) {
    kivContainerListDestroy(list, __FILE__, __LINE__);
}
