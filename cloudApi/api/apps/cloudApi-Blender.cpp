// Blender jobs (type 2): the options a job accepts, its application part
// "BLENDER JOB" and the choices of image formats, render engines and GPU renderers.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {53, KRV_OPTION_MODE_VALUE, 0x70002},    // renderEngine
    {54, KRV_OPTION_MODE_REQUIRED, 0x70000}, // imagePrefix
    {55, KRV_OPTION_MODE_REQUIRED, 0x70001}, // imageFormat
    {60, KRV_OPTION_MODE_SWITCH, 0x70004},   // useGpu
    {143, KRV_OPTION_MODE_VALUE, 0x7000C},   // gpuRenderer -> "GPURenderer"
    {154, KRV_OPTION_MODE_VALUE, 0x7000D},   // cpuRenderer -> "CPURenderer"
    {144, KRV_OPTION_MODE_VALUE, 0x7000E},   // gpuPerSlice
    {56, KRV_OPTION_MODE_VALUE, 0x70005},    // imageWidth
    {57, KRV_OPTION_MODE_VALUE, 0x70006},    // imageHeight
    {85, KRV_OPTION_MODE_VALUE, 0x70007},    // tileSubmit
    {86, KRV_OPTION_MODE_VALUE, 0x70008},    // tileRenderer
    {87, KRV_OPTION_MODE_VALUE, 0x70009},    // tileRows
    {88, KRV_OPTION_MODE_VALUE, 0x7000A},    // tileCols
    {89, KRV_OPTION_MODE_VALUE, 0x7000B},    // tileAuto
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "bakeJob", 0, nullptr, "KRV_ZRP_BLENDER_BAKE_JOB", "Bake job"}, 0x70003},
};

const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS,
     "BMP,IRIS,IRIZ,PNG,JPEG,JPEG2000,JP2,TGA,RAWTGA,CINEON,DPX,OPEN_EXR_MULTILAYER,OPEN_EXR,HDR,TIFF"},
    {53, KRV_OPTION_CHOICES_RENDER_ENGINES, "BLENDER_EEVEE,CYCLES,PRORENDER"},
    {143, KRV_OPTION_CHOICES_GPU_RENDERERS, "Redshift,ProRender,CYCLES,octane,eevee"},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppBlender = {
    2,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerBlenderJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloudBlenderOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppBlender);
}
KIV_CONTAINER *krvCloudBlenderJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppBlender);
}
const KRV_OPTION_CHOICES_ROW *krvCloudBlenderOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudAppBlender, index);
}
