#include "KivraneJsonScan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The scan of all bytes at once.
ptrdiff_t scanWhole(const std::string &text) {
    KIV_JSON_SCAN scan;
    kivJsonScanReset(&scan);
    return kivJsonScanFeed(&scan, text.data(), text.size());
}

// The same bytes fed in two pieces split at `at`, the result counted from the start.
ptrdiff_t scanSplit(const std::string &text, size_t at) {
    KIV_JSON_SCAN scan;
    kivJsonScanReset(&scan);
    ptrdiff_t first = kivJsonScanFeed(&scan, text.data(), at);
    if (first != 0) return first;
    ptrdiff_t second = kivJsonScanFeed(&scan, text.data() + at, text.size() - at);
    return second > 0 ? ptrdiff_t(at) + second : second;
}

struct ScanCase {
    const char *text;
    ptrdiff_t end; // bytes up to the closing brace, 0 unfinished, -1 no object
};

const ScanCase kCases[] = {
    {"{}", 2},
    {" \r\n\t{\"request\":1}", 17},
    {"{\"a\":{\"b\":{}}}{\"c\":1}", 14}, // the first of two objects back to back
    {"{\"t\":\"}\"}", 9},                // a brace inside a text does not close
    {"{\"t\":\"\\\"}\"}", 11},           // an escaped quote keeps the text open
    {"{\"t\":\"\\\\\"}", 10},            // an escaped backslash does not
    {"{\"t\":\"{{{\"}", 11},
    {"{\"request\":1", 0}, // half sent
    {"{\"t\":\"}", 0},     // inside a text
    {"", 0},
    {"   ", 0},
    {"POST / HTTP/1.1\r\n\r\n{\"request\":7}", -1}, // a browser's request
    {"GET /socket HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", -1},
    {"[{}]", -1},
    {"}", -1},
};

TEST(JsonScan, FindsTheEndOfTheFirstObject) {
    for (const ScanCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanWhole(c.text), c.end);
    }
}

// However TCP cuts the bytes, the object ends at the same byte.
TEST(JsonScan, EverySplitGivesTheSameEnd) {
    for (const ScanCase &c : kCases) {
        const std::string text = c.text;
        for (size_t at = 0; at <= text.size(); ++at) {
            SCOPED_TRACE(text + " split at " + std::to_string(at));
            EXPECT_EQ(scanSplit(text, at), c.end);
        }
    }
}

TEST(JsonScan, NullScanOrBytesAreRefused) {
    KIV_JSON_SCAN scan;
    kivJsonScanReset(&scan);
    kivJsonScanReset(nullptr);
    EXPECT_EQ(kivJsonScanFeed(nullptr, "{}", 2), -1);
    EXPECT_EQ(kivJsonScanFeed(&scan, nullptr, 2), -1);
    EXPECT_EQ(kivJsonScanFeed(&scan, nullptr, 0), 0);
}

} // namespace
