// Packing of text whose lines are much like the line before them, as a
// report's line per file is (the same time stamp and folder, the same words
// in the same columns, a hex digest where the line before had another): each
// line is kept as what it does not share with the line before, and long runs
// of hex digits as the bytes they spell. On such text it is several times
// faster than deflate at its fastest level and about as small; any bytes pack
// and come back as they were, text unlike its line before in at most twice
// its size and 20 bytes a line. The unpacker trusts nothing in what it is
// given: it never writes or reads past the text's size or the packed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Packs text after text; its block is kept for the next one. One thread at a time.
class kivLinePacker {
  public:
    // The packed form of the `size` bytes at `text` in `out` (replaced),
    // holding no more room than its bytes.
    void pack(const char *text, size_t size, std::vector<uint8_t> &out);

  private:
    std::vector<uint8_t> block_; // where a text is packed before its bytes are copied out
};

// The text of `size` packed bytes into `out` (replaced), which must come to
// `textSize` bytes; false when the bytes are not such a packing of that many
// (`out` then holds `textSize` bytes, those not made left zero).
bool kivLineUnpack(const uint8_t *packed, size_t size, size_t textSize, std::string &out);
