// The scan of whole JSON objects in a byte stream; see KivraneJsonScan.h.
#include "KivraneJsonScan.h"

#include <cstring>

void kivJsonScanReset(KIV_JSON_SCAN *scan) {
    if (scan) memset(scan, 0, sizeof *scan);
}

ptrdiff_t kivJsonScanFeed(KIV_JSON_SCAN *scan, const char *data, size_t length) {
    if (!scan || (!data && length)) return -1;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (!scan->started) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            if (c != '{') return -1;
            scan->started = 1;
            scan->depth = 1;
            continue;
        }
        if (scan->inString) {
            if (scan->escape)
                scan->escape = 0;
            else if (c == '\\')
                scan->escape = 1;
            else if (c == '"')
                scan->inString = 0;
            continue;
        }
        if (c == '"') {
            scan->inString = 1;
        } else if (c == '{') {
            // Deeper than any parser reads: refuse rather than wrap the count.
            if (scan->depth == UINT32_MAX) return -1;
            ++scan->depth;
        } else if (c == '}') {
            if (--scan->depth == 0) return ptrdiff_t(i + 1);
        }
    }
    return 0;
}
