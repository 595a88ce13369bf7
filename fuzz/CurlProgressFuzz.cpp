// Feeds arbitrary bytes to curl's progress parser as the tool's output would
// come. A percentage handed out is always within 0 to 100.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/cloudApiUdmTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    double percent = -1;
    if (krvCloudUdmCurlPercent(text.c_str(), &percent) && !(percent >= 0 && percent <= 100)) abort();
    return 0;
}
