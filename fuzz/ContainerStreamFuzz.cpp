// Feeds arbitrary bytes to the record stream reader and the list stream
// reader. A decoded record must stream again and read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivraneContainer.h"
#include "KivraneList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    KIV_CONTAINER *c = kivContainerFromStream(data, uint32_t(size), "fuzz", __FILE__, __LINE__);
    if (c) {
        uint32_t length = 0;
        uint8_t *again = kivContainerStreamCreate(c, &length, __FILE__, __LINE__);
        if (!again) abort();
        KIV_CONTAINER *back = kivContainerFromStream(again, length, "fuzz", __FILE__, __LINE__);
        if (!back) abort();
        uint32_t length2 = 0;
        uint8_t *third = kivContainerStreamCreate(back, &length2, __FILE__, __LINE__);
        if (!third || length2 != length || memcmp(third, again, length) != 0) abort();
        kivContainerStreamFree(third);
        kivContainerStreamFree(again);
        kivContainerDestroy(back, __FILE__, __LINE__);
        kivContainerDestroy(c, __FILE__, __LINE__);
    }

    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    kivContainerListStreamLoad(list, data, uint32_t(size), 0, 1, __FILE__, __LINE__);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return 0;
}
