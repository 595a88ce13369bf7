// Feeds arbitrary text to the record JSON readers. A record that decodes must
// write again, and that text must decode to a record that writes the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneList.h"
#include "KivraneMemory.h"

namespace {

// Every kind of object, and a flag word with named bits.
KIV_CONTAINER *fuzzFactory() {
    KIV_CONTAINER *c = kivContainerCreateNamed("JSON_FUZZ", 10, __FILE__, __LINE__);
    kivContainerDeclareName(c, "i", 0, 0x00000);
    kivContainerDeclareName(c, "u", 0, 0x10001);
    kivContainerDeclareName(c, "s", 0, 0x20002);
    kivContainerDeclareName(c, "b", 0, 0x50003);
    kivContainerDeclareName(c, "bin", 0, 0x60004);
    kivContainerDeclareName(c, "str", 0, 0x70005);
    kivContainerDeclareName(c, "d", 0, 0x80006);
    kivContainerDeclareName(c, "u64", 0, 0xA0007);
    kivContainerDeclareName(c, "flags", 0, 0x10008);
    kivContainerDeclare(c, 0x70009);
    static const bool named = [c] {
        kivContainerDeclareFlagName(c, 0x10008, 0x1, "one", "bit 0");
        kivContainerDeclareFlagName(c, 0x10008, 0x80000000u, "top", "bit 31");
        return true;
    }();
    (void)named;
    return c;
}

// Binaries as Base64, the form the reader takes back.
const char *base64Binary(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KivraneCStore *store) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(c, oid, &length);
    if (!bytes) return nullptr;
    char *encoded = kivBase64Encode(bytes, length);
    const char *kept = store->strDup(encoded);
    KIV_FREE(encoded);
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size); // the readers take C strings

    if (KIV_CONTAINER *c = kivContainerJsonDecode(text.c_str(), fuzzFactory)) {
        KivraneCStore store;
        const char *once = kivContainerJsonEncode(c, fuzzFactory, 0, base64Binary, &store);
        if (!once) abort();
        KIV_CONTAINER *back = kivContainerJsonDecode(once, fuzzFactory);
        if (!back) abort();
        const char *twice = kivContainerJsonEncode(back, fuzzFactory, 0, base64Binary, &store);
        if (!twice || strcmp(once, twice) != 0) abort();
        kivContainerDestroy(back, __FILE__, __LINE__);
        kivContainerDestroy(c, __FILE__, __LINE__);
    }

    KIV_LIST *list = kivContainerJsonListDecode(text.c_str(), fuzzFactory);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return 0;
}
