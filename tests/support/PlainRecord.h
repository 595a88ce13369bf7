// Records of no kind, as the farm sends them in its replies, for the sample
// farm and the benchmarks that feed windows the farm's records. Header-only:
// it stands on the base library alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"

namespace kivtest {

// A record of no kind with the fields given. A stream announces how many
// objects it holds and no index may reach that count, so every index below
// the highest is declared: the rest as unsigned numbers.
inline KIV_CONTAINER *plainRecord(std::initializer_list<KIV_CONTAINER_OID> fields) {
    uint32_t capacity = 0;
    for (KIV_CONTAINER_OID oid : fields)
        capacity = std::max(capacity, (oid & 0xFFFF) + 1);
    KIV_CONTAINER *record = kivContainerCreate(capacity, __FILE__, __LINE__);
    for (uint32_t index = 0; index < capacity; ++index) {
        KIV_CONTAINER_OID oid = (KIV_CONTAINER_TYPE_UINT << 16) | index;
        for (KIV_CONTAINER_OID field : fields)
            if ((field & 0xFFFF) == index) oid = field;
        kivContainerDeclare(record, oid);
    }
    return record;
}

// The unsigned number at `oid` of every record in the list, in its order.
inline std::vector<uint32_t> listedUints(KIV_LIST *list, KIV_CONTAINER_OID oid) {
    std::vector<uint32_t> out;
    if (!kivListLock(list)) return out;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        out.push_back(KIV_CONTAINER_GET_UINT(static_cast<KIV_CONTAINER *>(item), oid));
    kivListUnlock(list);
    return out;
}

} // namespace kivtest
