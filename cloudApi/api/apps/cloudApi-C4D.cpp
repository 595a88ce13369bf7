// Cinema 4D jobs (type 17): the options a job accepts, its application part
// "C4D JOB" and the choices of image formats, GPU renderers and CPU renderers.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {54, KRV_OPTION_MODE_REQUIRED, 0x70000}, // imagePrefix
    {55, KRV_OPTION_MODE_VALUE, 0x70001},    // imageFormat
    {60, KRV_OPTION_MODE_SWITCH, 0x70003},   // useGpu -> "useGPU"
    {143, KRV_OPTION_MODE_VALUE, 0x70004},   // gpuRenderer
    {154, KRV_OPTION_MODE_VALUE, 0x70006},   // cpuRenderer
    {144, KRV_OPTION_MODE_VALUE, 0x70007},   // gpuPerSlice
    {56, KRV_OPTION_MODE_VALUE, 0x70008},    // imageWidth
    {57, KRV_OPTION_MODE_VALUE, 0x70009},    // imageHeight
    {85, KRV_OPTION_MODE_VALUE, 0x7000A},    // tileSubmit
    {87, KRV_OPTION_MODE_VALUE, 0x7000B},    // tileRows
    {88, KRV_OPTION_MODE_VALUE, 0x7000C},    // tileCols
    {89, KRV_OPTION_MODE_VALUE, 0x7000D},    // tileAuto
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "multipass", 0, nullptr, "KRV_ZRP_C4D_MULTIPASS_DIR", "Multipass option"}, 0x70002},
    {{1001, "take", 1, "take-name", "KRV_ZRP_C4D_TAKE", "Scene take"}, 0x70005},
    {{1002, "takeList", 1, "take-file", "KRV_ZRP_C4D_TAKE_LIST", "Scene take list"}, 0x7000E},
    {{1003, "ignoreOptions", 1, "options-list", "KRV_ZRP_C4D_IGNORE_OPTIONS", "Ignore render options list"}, 0x7000F},
};

const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS, "TIFF,EXR,TGA,BMP,DPX,DDS,IFF,JPG,HDR,IES,PICT,PNG,PSB,PSD,RLA,RPF,B3D"},
    {143, KRV_OPTION_CHOICES_GPU_RENDERERS, "Redshift,ProRender,Octane,Cycles4d,VRay"},
    {154, KRV_OPTION_CHOICES_CPU_RENDERERS, "VRay,C4D_Physical,C4D_Standard,Arnold,Maxwell,Furryball,Corona,Thea"},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppC4D = {
    17,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerC4dJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloudC4DOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppC4D);
}
KIV_CONTAINER *krvCloudC4DJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppC4D);
}
const KRV_OPTION_CHOICES_ROW *krvCloudC4DOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudAppC4D, index);
}
