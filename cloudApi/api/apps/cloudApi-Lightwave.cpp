// LightWave jobs (type 28): the options a job accepts, its application part
// (a record without kind name or field names) and the choices of image
// formats and image sizes. "<default>" heads both choice lists and stands for
// the application's own setting.
#include "api/apps/cloudApiImageSizes.h"
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {54, KRV_OPTION_MODE_REQUIRED, 0x70000}, // imagePrefix
    {55, KRV_OPTION_MODE_VALUE, 0x70001},    // imageFormat
    {58, KRV_OPTION_MODE_VALUE, 0x70002},    // imageSize
    {59, KRV_OPTION_MODE_VALUE, 0x70003},    // cameraName
    {60, KRV_OPTION_MODE_SWITCH, 0x70005},   // useGpu
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "configFolder", 1, "config-path", "KRV_ZRP_LIGHTWAVE_CONFIG_FOLDER", "Configuration folder"}, 0x70004},
};

const char kImageFormats[] =
    "<default>,LW_Alias(.als),LW_BMP24(.bmp),LW_BMP32(.bmp),LW_Cineon(.cin),LW_JPEG(.jpg),DeluxeRLA(.rla),"
    "LW_OpenEXR_RGBAFP(.exr),LW_OpenEXR_RGBAHALF(.exr),LW_OpenEXR_RGBFP(.exr),LW_OpenEXR_RGBHALF(.exr),LW_PCX(.pcx),"
    "LW_PICT24(.pct),LW_PICT32(.pct),LW_PNG24(.png),LW_PNG32(.png),LW_PShop24(.psd),LW_PShop32(.psd),LW_RLA24(.rla),"
    "LW_RLA32(.rla),LW_Radiance(.hdr),LW_SGI24(.rgb),LW_SGI32(.rgb),LW_SGI48(.rgb),LW_SGI64(.rgb),SGI 48-bit(.rgb),"
    "SGI 640bit(.rgb),LW_SUN24(.ras),LW_SUN32(.ras),LW_TGA24(.tga),LW_TGA32(.tga),LW_TIFF24(.tif),LW_TIFF24FP(.tif),"
    "LW_TIFF32(.tif),LW_TIFF32FP(.tif),LW_TiffLogLuv(.tif),LW_VPB(.vpb),LW_YUV(.yuv),Flexible format (.flx),"
    "Flexible format Legacy (.flx),IFF ILBM Format (.iff),IFF32 ILBMFormat (.iff),LW_TGA_SRC (.tga)";

const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS, kImageFormats},
    {58, KRV_OPTION_CHOICES_IMAGE_SIZES, "<default>," KRV_CLOUD_3DSMAX_IMAGE_SIZES},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppLightwave = {
    28,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerLightwaveJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloudLightwaveOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppLightwave);
}
KIV_CONTAINER *krvCloudLightwaveJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppLightwave);
}
const KRV_OPTION_CHOICES_ROW *krvCloudLightwaveOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudAppLightwave, index);
}
