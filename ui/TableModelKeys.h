// The key of a table row: the value of the model's key field read from the
// record. A text field (type 7) gives a text key compared byte for byte, an
// unsigned (type 1) or signed (type 0) field an integer key; any other field
// gives no key, and such a model never recognises duplicates.
#pragma once

#include <cstdint>
#include <string>

#include "KivraneContainer.h"

template <typename Key> Key tableKeyOf(KIV_CONTAINER *record, uint32_t fieldId);

template <> inline std::string tableKeyOf<std::string>(KIV_CONTAINER *record, uint32_t fieldId) {
    const char *text = KIV_CONTAINER_GET_STR(record, fieldId);
    return std::string(text ? text : "");
}
template <> inline uint32_t tableKeyOf<uint32_t>(KIV_CONTAINER *record, uint32_t fieldId) {
    return KIV_CONTAINER_GET_UINT(record, fieldId);
}
template <> inline int32_t tableKeyOf<int32_t>(KIV_CONTAINER *record, uint32_t fieldId) {
    return int32_t(KIV_CONTAINER_GET(record, fieldId));
}

// Calls `use` with a value of the key type of `fieldId` (std::string, uint32_t
// or int32_t) and gives its answer; false without calling it for a field that
// gives no key.
template <typename Use> bool tableWithKeyType(uint32_t fieldId, Use &&use) {
    switch (kivContainerOidType(fieldId)) {
    case KIV_CONTAINER_TYPE_STRING:
        return use(std::string());
    case KIV_CONTAINER_TYPE_UINT:
        return use(uint32_t());
    case KIV_CONTAINER_TYPE_INT:
        return use(int32_t());
    default:
        return false;
    }
}
