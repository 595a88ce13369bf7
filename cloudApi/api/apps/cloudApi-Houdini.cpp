// Houdini jobs (type 33): the options a job accepts and its application part,
// which carries the kind name "C4D JOB" like Cinema 4D's but fields of its
// own. No choices.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {60, KRV_OPTION_MODE_SWITCH, 0x70009},   // useGpu -> "useGPU"
    {143, KRV_OPTION_MODE_VALUE, 0x7000A},   // gpuRenderer
    {54, KRV_OPTION_MODE_REQUIRED, 0x70006}, // imagePrefix
    {55, KRV_OPTION_MODE_REQUIRED, 0x70007}, // imageFormat
    {56, KRV_OPTION_MODE_VALUE, 0x70004},    // imageWidth
    {57, KRV_OPTION_MODE_VALUE, 0x70005},    // imageHeight
};

const KRV_OPTION_OWN kOwn[] = {
    {{1004, "driver", 5, nullptr, "KRV_ZRP_HOUDINI_DRIVER", "Render driver"}, 0x70008},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppHoudini = {
    33,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerHoudiniJob,
    nullptr, 0,
};
// clang-format on

KIV_LIST *krvCloudHoudiniOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppHoudini);
}
KIV_CONTAINER *krvCloudHoudiniJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppHoudini);
}
