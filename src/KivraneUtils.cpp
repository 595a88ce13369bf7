// Small free-standing helpers of every layer.
#include "KivraneUtils.h"

#include <cstring>

char *kivHexEncode(const void *bytes, size_t count, char *buffer, size_t size) {
    if (!buffer || (!bytes && count > 0) || count > (SIZE_MAX - 1) / 2 || size <= 2 * count) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    memset(buffer, 0, size);
    const auto *in = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < count; ++i) {
        buffer[2 * i] = digits[in[i] >> 4];
        buffer[2 * i + 1] = digits[in[i] & 0x0F];
    }
    return buffer;
}
