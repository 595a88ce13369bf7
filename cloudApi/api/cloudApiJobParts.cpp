// The family builder and lookup of the per-application job parts. The
// applications themselves are data, one KRV_CLOUD_APP per file in apps/.
#include "api/cloudApiJobParts.h"

#include "KivraneOptions.h"

#include <iterator>

namespace {

// clang-format off
// The general rows: option, mode, field of CLOUD_JOB.
const KRV_OPTION_COPY kGeneralRows[] = {
    {193, KRV_OPTION_MODE_VALUE, 0x700A9},    // gpuIncludeList      GpuIncludeList
    {194, KRV_OPTION_MODE_VALUE, 0x700AA},    // gpuExcludeList      GpuExcludeList
    {157, KRV_OPTION_MODE_VALUE, 0x70087},    // renderPluginsUsed   RenderPluginsUsed
    {165, KRV_OPTION_MODE_VALUE, 0x10094},    // maxCpuSlices        MaxCpuSlices
    {166, KRV_OPTION_MODE_VALUE, 0x10095},    // maxGpuSlices        MaxGpuSlices
    {180, KRV_OPTION_MODE_VALUE, 0x7008F},    // vmProfileName       VmProfileName
    {181, KRV_OPTION_MODE_VALUE, 0x70090},    // vmInstancePrefix    VmInstancePrefix
    {182, KRV_OPTION_MODE_VALUE, 0x10099},    // vmCreationCount     VmCreationCount
    {45, KRV_OPTION_MODE_VALUE, 0x70036},     // videoOutputDir      VideoOutputDir
    {46, KRV_OPTION_MODE_VALUE, 0x70037},     // videoFrameRate      VideoFrameRate
    {47, KRV_OPTION_MODE_VALUE, 0x70038},     // videoResolution     VideoFrameResolution
    {48, KRV_OPTION_MODE_VALUE, 0x70064},     // videoFormat         VideoFileFormat
    {185, KRV_OPTION_MODE_VALUE, 0x7003F},    // videoQuality        VideoQuality
    {200, KRV_OPTION_MODE_VALUE, 0x700B5},    // videoEncoder        VideoEncoder
    {220, KRV_OPTION_MODE_VALUE, 0x700C7},    // videoPreset         VideoPreset
    {222, KRV_OPTION_MODE_VALUE, 0x700C8},    // videoFilter         VideoFilter
    {223, KRV_OPTION_MODE_VALUE, 0x800C9},    // videoSpeed          VideoSpeed
    {228, KRV_OPTION_MODE_VALUE, 0x100CC},    // dynSliceTime        dynSliceTime
    {224, KRV_OPTION_MODE_VALUE, 0x700CA},    // videoTimestamp      VideoTimestamp
    {27, KRV_OPTION_MODE_REQUIRED, 0x10006},  // template            TemplateId
    {33, KRV_OPTION_MODE_REQUIRED, 0x7002F},  // appProfile          ApplicationProfile
    {35, KRV_OPTION_MODE_REQUIRED, 0x70004},  // sceneName           ShotName
    {18, KRV_OPTION_MODE_REQUIRED, 0x70005},  // jobId               JobId
    {36, KRV_OPTION_MODE_VALUE, 0x70016},     // jobDescription      JobDescription
    {139, KRV_OPTION_MODE_VALUE, 0x7007D},    // batchId             BatchId
    {8, KRV_OPTION_MODE_REQUIRED, 0x70017},   // projectFolder       UserProjectFolder
    {29, KRV_OPTION_MODE_REQUIRED, 0x70014},  // sceneFile           SceneFile
    {37, KRV_OPTION_MODE_VALUE, 0x70030},     // frameList           FrameList
    {19, KRV_OPTION_MODE_REQUIRED, 0x0001E},  // startFrame          StartFrame
    {20, KRV_OPTION_MODE_REQUIRED, 0x0001F},  // endFrame            EndFrame
    {21, KRV_OPTION_MODE_VALUE, 0x10020},     // stepFrame           StepFrame
    {39, KRV_OPTION_MODE_REQUIRED, 0x70015},  // outputFolder        UserOutputDir
    {41, KRV_OPTION_MODE_REQUIRED, 0x7002D},  // pool                Pool
    {43, KRV_OPTION_MODE_REQUIRED, 0x10008},  // renderQueue         Priority
    {49, KRV_OPTION_MODE_VALUE, 0x70031},     // extraAppOptions     extraOptions
    {24, KRV_OPTION_MODE_VALUE, 0x10021},     // deliveryMethod      DeliveryMethod
    {51, KRV_OPTION_MODE_VALUE, 0x1000D},     // framePerSlice       FramesPerSlice
    {95, KRV_OPTION_MODE_VALUE, 0x70039},     // rootProjectFolder   RootUserProjectFolder
};

const KRV_CLOUD_APP *const kApps[] = {
    &krvCloudAppMaya,      &krvCloudAppBlender,   &krvCloudApp3DSMAX,  &krvCloudAppAE,
    &krvCloudAppKorvaVer,  &krvCloudAppC4D,       &krvCloudAppLightwave, &krvCloudAppHoudini,
    &krvCloudAppKeyShot,   &krvCloudAppUnrealEngine,
};
// clang-format on

uint32_t generalMode(const KRV_CLOUD_APP &app, const KRV_OPTION_COPY &row) {
    for (uint32_t i = 0; i < app.changeCount; ++i) {
        if (app.changes[i].id == row.id) return app.changes[i].mode;
    }
    return row.mode;
}

} // namespace

const KRV_OPTION_COPY *krvCloudGeneralOptionRows(uint32_t *count) {
    if (count) *count = uint32_t(std::size(kGeneralRows));
    return kGeneralRows;
}

const KRV_CLOUD_APP *krvCloudApp(TEMPLATE_ID type) {
    for (const KRV_CLOUD_APP *app : kApps) {
        if (app->type == type) return app;
    }
    return nullptr;
}

KIV_LIST *krvCloudAppOptionListCreate(const KRV_CLOUD_APP *app) {
    if (!app) return nullptr;
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    if (!list) return nullptr;
    // A row that cannot be added (an id not registered) is left out; the rest go on.
    for (const KRV_OPTION_COPY &row : kGeneralRows) {
        uint32_t mode = generalMode(*app, row);
        if (mode != KRV_OPTION_MODE_ABSENT)
            kivOptionListAddCopy(list, row.id, mode, KRV_OPTION_TARGET_JOB, row.field);
    }
    for (uint32_t i = 0; i < app->copyCount; ++i) {
        const KRV_OPTION_COPY &row = app->copies[i];
        kivOptionListAddCopy(list, row.id, row.mode, KRV_OPTION_TARGET_PART, row.field);
    }
    for (uint32_t i = 0; i < app->ownCount; ++i) {
        const KRV_OPTION_ROW &row = app->own[i].option;
        kivOptionListAdd(list, row.name, row.help, row.kind, row.argument, row.id, row.idName,
                         KRV_OPTION_TARGET_PART, app->own[i].field);
    }
    return list;
}

KIV_CONTAINER *krvCloudAppJobCreate(const KRV_CLOUD_APP *app) {
    return app && app->partCreate ? app->partCreate() : nullptr;
}

const KRV_OPTION_CHOICES_ROW *krvCloudAppOptionChoices(const KRV_CLOUD_APP *app, int32_t index) {
    return app ? krvCloudOptionChoicesFind(app->choices, app->choiceCount, index) : nullptr;
}
