#include "uiMetaTypes.h"

void uiRegisterMetaTypes() {
    qRegisterMetaType<KIV_CONTAINER *>("KIV_CONTAINER*");
    qRegisterMetaType<KIV_LIST *>("KIV_LIST*");
}
