// Finds where whole JSON objects end in a byte stream that arrives in pieces
// (a local socket carrying one object after another, with no length prefix).
// The scan knows strings and their escapes, so a brace inside a text never
// counts; it checks nothing else of the grammar (the parser that reads the
// object does). It keeps a few bytes of state and never allocates, so a
// caller that feeds each piece once scans the stream in linear time.
#pragma once

#include <cstddef>
#include <cstdint>

struct KIV_JSON_SCAN {
    uint32_t depth; // open braces outside strings
    uint8_t inString;
    uint8_t escape; // the last string byte was a backslash
    uint8_t started;
};

// Readies the scan for the next object.
void kivJsonScanReset(KIV_JSON_SCAN *scan);

// Scans `length` more bytes of the current object. Blanks (space, tab, line
// ends) before its "{" are skipped; any other first byte is not an object.
// Returns the count of bytes up to and including the object's closing brace
// when it ends within these bytes, 0 when all were taken and the object goes
// on, -1 when the stream does not start an object here. A null scan or null
// bytes with a length give -1. After a result other than 0 reset the scan.
ptrdiff_t kivJsonScanFeed(KIV_JSON_SCAN *scan, const char *data, size_t length);
