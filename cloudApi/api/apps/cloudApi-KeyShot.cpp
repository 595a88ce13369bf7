// KeyShot jobs (type 34): the options a job accepts, its application part
// "KEYSHOT JOB" and the choice of image formats. Width and height are required.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {54, KRV_OPTION_MODE_REQUIRED, 0x70006}, // imagePrefix
    {55, KRV_OPTION_MODE_REQUIRED, 0x70007}, // imageFormat
    {56, KRV_OPTION_MODE_REQUIRED, 0x70008}, // imageWidth
    {57, KRV_OPTION_MODE_REQUIRED, 0x70009}, // imageHeight
};

// Ids run from 1000 to 1012 without a repeat. The field numbers fit around those in kCopies: that
// table takes 0x70006 to 0x70009, so these rows take 0x70000 to 0x70005 and go on from 0x7000B to
// 0x70011. A new row needs an id and a field number that neither table holds yet. The three rows
// with 0 in third place carry nullptr where the others name their value.
const KRV_OPTION_OWN kOwn[] = {
    {{1000, "renderMode", 1, "value", "KRV_ZRP_KEYSHOT_RENDER_MODE", "Render Mode"}, 0x70000},
    {{1001, "pixelBlur", 1, "value", "KRV_ZRP_KEYSHOT_PIXEL_BLUR", "Pixel Blur"}, 0x70001},
    {{1002, "rayBounces", 1, "value", "KRV_ZRP_KEYSHOT_RAY_BOUNCES", "Ray Bounces"}, 0x70002},
    {{1003, "globalIllum", 1, "value", "KRV_ZRP_KEYSHOT_GLOBAL_ILLUM", "Global Illumination"}, 0x70003},
    {{1004, "maxSampleRenderng", 1, "value", "KRV_ZRP_KEYSHOT_MAX_SAMPLES_RENDERING", "Max Samples Rendering"}, 0x70004},
    {{1005, "maxTimeRenderingMins", 1, "value", "KRV_ZRP_KEYSHOT_MAX_RENDERING_TIME", "Max time Rendering (secs)"}, 0x70005},
    {{1006, "antiAliasing", 1, "value", "KRV_ZRP_KEYSHOT_ANTI_ALIASING", "Anti Aliasing"}, 0x7000B},
    {{1007, "dofQuality", 1, "value", "KRV_ZRP_KEYSHOT_DOF_QUALITY", "DOF Quality"}, 0x7000C},
    {{1008, "shadowQuality", 1, "value", "KRV_ZRP_KEYSHOT_SHADOW_QUALITY", "Shadow Quality"}, 0x7000D},
    {{1009, "causticsQuality", 1, "value", "KRV_ZRP_KEYSHOT_CAUSTIC_QUALITY", "Caustic Quality"}, 0x7000E},
    {{1010, "sharpShadows", 0, nullptr, "KRV_ZRP_KEYSHOT_SHARP_SHADOWS", "Sharp Shadows"}, 0x7000F},
    {{1011, "sharperTextureFiltering", 0, nullptr, "KRV_ZRP_KEYSHOT_HARPER_TEXTURING", "Sharper Texture Filtering"}, 0x70010},
    {{1012, "globalIlluminationCache", 0, nullptr, "KRV_ZRP_KEYSHOT_GLOBAL_ILLUM_CACHE", "Global Illumination Cache"}, 0x70011},
};

// The row is tied to its option by id alone: 55 is the imageFormat row of kCopies, so the two must
// change together. Commas separate the names, and none stands at either end of the text.
const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS, "png,bmp,exr,jpg,tga,tif"},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppKeyShot = {
    34,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerKeyShotJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloudKeyShotOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppKeyShot);
}
KIV_CONTAINER *krvCloudKeyShotJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppKeyShot);
}
// The index goes on as it came, so krvCloudAppOptionChoices decides what a value outside the table
// gives. Here std::size(kChoices) is 1, which leaves index 0 as the single row.
const KRV_OPTION_CHOICES_ROW *krvCloudKeyShotOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudAppKeyShot, index);
}
