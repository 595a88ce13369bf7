// 3ds Max jobs (type 3): the options a job accepts, its application part
// "3DSMAX JOB" and the choices of image formats and image sizes. The options
// "tileAuto" and "preRenderScript" fill the part's fields labelled "tileCols"
// and "tileAuto"; the render command line reads those fields in that sense.
#include "api/apps/cloudApiImageSizes.h"
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {54, KRV_OPTION_MODE_REQUIRED, 0x70000}, // imagePrefix
    {55, KRV_OPTION_MODE_REQUIRED, 0x70001}, // imageFormat
    {58, KRV_OPTION_MODE_VALUE, 0x70002},    // imageSize
    {59, KRV_OPTION_MODE_VALUE, 0x70003},    // cameraName    -> "camera"
    {56, KRV_OPTION_MODE_VALUE, 0x70008},    // imageWidth
    {57, KRV_OPTION_MODE_VALUE, 0x70009},    // imageHeight
    {85, KRV_OPTION_MODE_VALUE, 0x7000A},    // tileSubmit
    {86, KRV_OPTION_MODE_VALUE, 0x7000B},    // tileRenderer
    {87, KRV_OPTION_MODE_VALUE, 0x7000C},    // tileRows
    {89, KRV_OPTION_MODE_VALUE, 0x7000D},    // tileAuto        -> "tileCols"
    {90, KRV_OPTION_MODE_VALUE, 0x7000E},    // preRenderScript -> "tileAuto"
    {60, KRV_OPTION_MODE_SWITCH, 0x7000F},   // useGpu        -> "useGPU"
    {143, KRV_OPTION_MODE_VALUE, 0x70010},   // gpuRenderer
    {144, KRV_OPTION_MODE_VALUE, 0x70011},   // gpuPerSlice
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "gammaCorrection", 0, nullptr, "KRV_ZRP_3DSMAX_GAMMA_CORRECTION", "Gamma correction"}, 0x70004},
    {{1001, "continueOnError", 0, nullptr, "KRV_ZRP_3DSMAX_CONTINUE_ON_ERROR", "Continue on error"}, 0x70005},
    {{1002, "workPath", 1, "path", "KRV_ZRP_3DSMAX_WORKING_PATH", "Working path"}, 0x70006},
    {{1003, "verboseLevel", 1, "level", "KRV_ZRP_3DSMAX_VERBOSE_LEVEL", "Verbose level (0-5)"}, 0x70007},
    {{1004, "takeList", 1, "take-file", "KRV_ZRP_3DSMAX_TAKE_LIST", "Scene take list"}, 0x70012},
};

const char kImageFormats[] =
    "PNG Image File,BMP Image File,Kodak Cineon,Radiance Image File (HDR),Radiance Image File (PIC),JPEG File,"
    "OpenEXR Image File,SGI's Image File Format (RGB),SGI's Image File Format (SGI),RLA Image File,RPF Image File,"
    "Targa Image File,TIFF Image File,DDS Image File,V-Ray Image File,Corona EXR File,Corona JPEG File";

const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS, kImageFormats},
    {58, KRV_OPTION_CHOICES_IMAGE_SIZES, KRV_CLOUD_3DSMAX_IMAGE_SIZES},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudApp3DSMAX = {
    3,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainer3dsmaxJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloud3DSMAXOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudApp3DSMAX);
}
KIV_CONTAINER *krvCloud3DSMAXJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudApp3DSMAX);
}
const KRV_OPTION_CHOICES_ROW *krvCloud3DSMAXOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudApp3DSMAX, index);
}
