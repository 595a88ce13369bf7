// Unreal Engine jobs (type 39): the options a job accepts, its application
// part "UNREAL_ENGINE JOB" and the choice of image formats. Its list does not
// ask for a scene name but asks for width and height.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_GENERAL_CHANGE kChanges[] = {
    {35, KRV_OPTION_MODE_VALUE}, // sceneName
};

const KRV_OPTION_COPY kCopies[] = {
    {54, KRV_OPTION_MODE_REQUIRED, 0x70004}, // imagePrefix
    {55, KRV_OPTION_MODE_REQUIRED, 0x70005}, // imageFormat
    {56, KRV_OPTION_MODE_REQUIRED, 0x70006}, // imageWidth
    {57, KRV_OPTION_MODE_REQUIRED, 0x70007}, // imageHeight
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "level", 5, nullptr, "KRV_ZRP_UNREAL_ENGINE_LEVEL", "Map/Level"}, 0x70000},
    {{1001, "levelSequence", 5, nullptr, "KRV_ZRP_UNREAL_ENGINE_SEQUENCE", "Image Sequence"}, 0x70001},
    {{1002, "numberOfDigits", 5, nullptr, "KRV_ZRP_UNREAL_ENGINE_NUM_ZERO_DIGITS", "Num zero padding digits"}, 0x70002},
    {{1003, "frameRate", 5, nullptr, "KRV_ZRP_UNREAL_ENGINE_FRAME_RATE", "Frame rate"}, 0x70003},
};

const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS, "exr,png,bmp,jpg"},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppUnrealEngine = {
    39,
    kChanges, std::size(kChanges),
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerUnrealEngineJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloudUnrealEngineOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppUnrealEngine);
}
KIV_CONTAINER *krvCloudUnrealEngineJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppUnrealEngine);
}
const KRV_OPTION_CHOICES_ROW *krvCloudUnrealEngineOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudAppUnrealEngine, index);
}
