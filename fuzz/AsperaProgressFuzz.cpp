// Feeds arbitrary bytes to the ascp progress parser as the tool's output would
// come: lines of any length and content, amounts of any text. The parser must
// read only within the text and never wrap its sum.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/cloudApiUdmTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size); // a NUL inside ends the output early
    uint64_t once = krvCloudUdmAsperaBytes(text.c_str());
    // The output only grows: the same text read again gives the same sum.
    if (krvCloudUdmAsperaBytes(text.c_str()) != once) abort();
    return 0;
}
