// Feeds arbitrary bytes to the scan that frames the plug-in requests of the
// local request server, whole and in two pieces cut where the first byte
// says: both must find the same end, within the bytes given, on a closing
// brace.
#include <cstdint>
#include <cstdlib>

#include "KivraneJsonScan.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0] % size;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;

    KIV_JSON_SCAN whole;
    kivJsonScanReset(&whole);
    const ptrdiff_t end = kivJsonScanFeed(&whole, bytes, length);
    if (end < -1 || end > ptrdiff_t(length)) abort();
    if (end > 0 && bytes[end - 1] != '}') abort();

    const size_t at = cut < length ? cut : length;
    KIV_JSON_SCAN pieces;
    kivJsonScanReset(&pieces);
    ptrdiff_t split = kivJsonScanFeed(&pieces, bytes, at);
    if (split == 0) {
        split = kivJsonScanFeed(&pieces, bytes + at, length - at);
        if (split > 0) split += ptrdiff_t(at);
    }
    if (split != end) abort();
    return 0;
}
