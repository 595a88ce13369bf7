// Feeds arbitrary text to the JSON-backed record map: as the object that
// fixes a schema, as a later object, and as an array. A record the map made
// must write and read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KivraneContainer.h"
#include "KivraneContainerMap.h"
#include "KivraneList.h"

namespace {

void checkRoundTrip(KivraneContainerMap &map, KIV_CONTAINER *record) {
    if (!record) return;
    std::string once = map.toJson(record, false);
    KIV_CONTAINER *back = map.fromJson(once);
    if (!back) abort();
    if (map.toJson(back, true) != map.toJson(record, true) || map.toJson(back, false) != once) abort();
    kivContainerDestroy(back, __FILE__, __LINE__);
    kivContainerDestroy(record, __FILE__, __LINE__);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);

    KivraneContainerMap fresh;
    checkRoundTrip(fresh, fresh.fromJson(text));

    KivraneContainerMap fixed;
    KIV_CONTAINER *first = fixed.fromJson(R"({"a":1,"b":-1,"c":1.5,"d":"x","e":5000000000,"f":true})");
    checkRoundTrip(fixed, fixed.fromJson(text));
    kivContainerDestroy(first, __FILE__, __LINE__);

    KivraneContainerMap listed;
    KIV_LIST *list = listed.listFromJsonArray(text);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return 0;
}
