// Maya jobs (type 1): the options a job accepts, its application part
// "MAYA JOB" and the choices of image formats, render engines and file-name
// formats.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_COPY kCopies[] = {
    {82, KRV_OPTION_MODE_VALUE, 0x70009},    // filenameFormat
    {53, KRV_OPTION_MODE_VALUE, 0x70000},    // renderEngine
    {54, KRV_OPTION_MODE_REQUIRED, 0x70001}, // imagePrefix
    {55, KRV_OPTION_MODE_VALUE, 0x70002},    // imageFormat
    {56, KRV_OPTION_MODE_VALUE, 0x70003},    // imageWidth
    {57, KRV_OPTION_MODE_VALUE, 0x70004},    // imageHeight
    {59, KRV_OPTION_MODE_VALUE, 0x70005},    // cameraName
    {85, KRV_OPTION_MODE_VALUE, 0x7000A},    // tileSubmit -> "tileRequest"
    {86, KRV_OPTION_MODE_VALUE, 0x7000B},    // tileRenderer
    {87, KRV_OPTION_MODE_VALUE, 0x7000C},    // tileRows
    {88, KRV_OPTION_MODE_VALUE, 0x7000D},    // tileCols
    {89, KRV_OPTION_MODE_VALUE, 0x7000E},    // tileAuto
    {60, KRV_OPTION_MODE_SWITCH, 0x7000F},   // useGpu
    {143, KRV_OPTION_MODE_VALUE, 0x70010},   // gpuRenderer
    {144, KRV_OPTION_MODE_VALUE, 0x70011},   // gpuPerSlice
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "renderLayers", 1, "layers", "KRV_ZRP_MAYA_LAYERS", "Render layers"}, 0x70006},
    {{1002, "workingDir", 1, "workdir-path", "KRV_ZRP_MAYA_WORK_DIR", "Working directory"}, 0x70008},
};

const KRV_OPTION_CHOICES_ROW kChoices[] = {
    {55, KRV_OPTION_CHOICES_IMAGE_FORMATS, "sgi,alias,avi,bmp,cin,dds,exr,eps,gif,iff,iff16,jpeg,png,qlt,rla,si,tga,tif,tig,tim"},
    {53, KRV_OPTION_CHOICES_RENDER_ENGINES,
     "3delightOSL,3delight,Software,MentalRay,Hardware,Renderman,Vector,V-Ray,interBatch,Iray,Arnold,Octane,Redshift,"
     "Maxwell,Turtle,Turtlebake,Prorender,3delight,Lightmap"},
    {82, KRV_OPTION_CHOICES_FILENAME_FORMATS, "name,name.ext,name.#.ext,name.ext.#,name.#,name#.ext,,name_#.ext"},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppMaya = {
    1,
    nullptr, 0,
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerMayaJob,
    kChoices, std::size(kChoices),
};
// clang-format on

KIV_LIST *krvCloudMayaOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppMaya);
}
KIV_CONTAINER *krvCloudMayaJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppMaya);
}
const KRV_OPTION_CHOICES_ROW *krvCloudMayaOptionChoices(int32_t index) {
    return krvCloudAppOptionChoices(&krvCloudAppMaya, index);
}
