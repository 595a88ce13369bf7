// Names and user texts of the status codes. The texts are fixed formats of
// this file only; nothing from outside ever becomes a format.
#include "korvalinStatus.h"

#include <cstdio>

#include "KivraneCStore.h"

namespace {

const char *statusFormat(KRV_CLOUD_STATUS status) {
    switch (status) {
#define KRV_CLOUD_STATUS_FORMAT_CASE(code, name, text)                                                       \
    case code:                                                                                               \
        return text;
        KRV_CLOUD_STATUS_LIST(KRV_CLOUD_STATUS_FORMAT_CASE)
#undef KRV_CLOUD_STATUS_FORMAT_CASE
    default:
        return nullptr;
    }
}

} // namespace

const char *krvCloudStatusName(KRV_CLOUD_STATUS status) {
    // Code 31 has always been reported under the name of code 29; peers and
    // plug-ins may match on it, so it stays.
    if (status == KRV_CLOUD_STATUS_LOCAL_DECOMPRESSION_ERROR)
        return "KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR";
    switch (status) {
#define KRV_CLOUD_STATUS_NAME_CASE(code, name, text)                                                         \
    case code:                                                                                               \
        return "KRV_CLOUD_STATUS_" #name;
        KRV_CLOUD_STATUS_LIST(KRV_CLOUD_STATUS_NAME_CASE)
#undef KRV_CLOUD_STATUS_NAME_CASE
    default:
        return "?";
    }
}

const char *krvCloudStatusText(KRV_CLOUD_STATUS status, KivraneCStore *store) {
    if (store == nullptr) return nullptr;
    char text[256];
    const char *format = statusFormat(status);
    if (format == nullptr) {
        snprintf(text, sizeof text, "Unknown error code:%u", status);
    } else if (status == KRV_CLOUD_STATUS_MAX_RENDERER_TILES) {
        snprintf(text, sizeof text, format, status, KRV_CLOUD_MAX_RENDER_TILES);
    } else {
        snprintf(text, sizeof text, format, status);
    }
    return store->strDup(text);
}
