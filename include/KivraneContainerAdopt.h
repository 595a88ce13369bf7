// Handing a block to a container instead of a copy of it: for bytes made only
// to be sent, where a copy of many megabytes costs as much as making them.
#pragma once

#include "KivraneContainer.h"

// As kivContainerBinarySet, but the object takes the block itself (from
// KIV_MALLOC, `length` bytes) instead of a copy. The block is the container's
// from then on; it is freed here when the object cannot take it. No block or
// length 0 clears the object and gives 1.
int kivContainerBinaryAdopt(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, void *bytes, uint32_t length);
