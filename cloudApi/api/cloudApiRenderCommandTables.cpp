// The render command tables: the rows every type shares (the job-wide part of
// the line) and each type's own rows after them, its builder and the dispatch
// by TEMPLATE_ID. Constant data only; the one builder is in
// cloudApiRenderCommand.cpp.
#include "api/cloudApiRenderCommand.h"

#include "KorvalinContainers.h"

#include <array>
#include <cstddef>

namespace {

// clang-format off
// The rows every table begins with, in line order.
constexpr KRV_RENDER_TEMPLATE_ROW kSharedRows[] = {
    {KRV_RENDER_ROW_JOB, 0x10006, 0, "--template $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70000, 0, "--cloudQueueId $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70004, 0, "--sceneName $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x7002F, 0, "--appPath \"$APP($(VALUE))\""},
    {KRV_RENDER_ROW_JOB, 0x70005, 0, "--jobId $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70016, 0, "--jobDesc $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70014, 0, "--sceneFile \"$KRV(WIP_PROJECT_DIR)$(VALUE)\""},
    {KRV_RENDER_ROW_JOB, 0x70030, 0, "--frameList $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x0001E, 0, "--startFrame $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x0001F, 0, "--endFrame $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x10020, 0, "--stepFrame $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70015, 0, "--outputDir \"$KRV(WIP_OUTPUT_DIR)\""},
    {KRV_RENDER_ROW_JOB, 0x7002D, 0, "--pools $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x10008, 0, "--priority $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70036, 0, "--videoEnable --videoOutputDir $KRV(WIP_VIDEO_DIR)"},
    {KRV_RENDER_ROW_JOB, 0x70037, 0, "--videoFrameRate $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70038, 0, "--videoResolution $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70064, 0, "--videoOutputFormat $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x7003F, 0, "--videoQuality $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x700B5, 0, "--videoEncoder $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x700C7, 0, "--videoPreset $(VALUE)"},
    {KRV_RENDER_ROW_FLAG, 0x1009B, 0x1000000, "--videoSkipBframe"},
    {KRV_RENDER_ROW_JOB, 0x700C8, 0, "--videoFilter $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x800C9, 0, "--videoSpeed $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x700CA, 0, "--videoTimestamp $(VALUE)"},
    {KRV_RENDER_ROW_FLAG, 0x1009B, 0x2000000, "--videoUseGpu"},
    {KRV_RENDER_ROW_FLAG, 0x1009B, 0x4000000, "--videoSetDetails"},
    {KRV_RENDER_ROW_JOB, 0x70031, 0, "--extraArgs $(VALUE)"},
    {KRV_RENDER_ROW_FLAG, 0x10003, 0x100, "--randomJobslices"},
    {KRV_RENDER_ROW_JOB, 0x7000A, 0, "--username $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x1004D, 0, "--wolMaxNodes $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x10063, 0, "--compAction $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70087, 0, "--renderPluginsUsed $(VALUE)"},
    {KRV_RENDER_ROW_FIXED, 0, 0, "--useAllCores"},
    {KRV_RENDER_ROW_FIXED, 0, 0, "--framePerSlice $KRV(FRAMES-PER-SLICE)"},
    {KRV_RENDER_ROW_JOB, 0x10094, 0, "--maxCpuSlices $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x700A9, 0, "--gpuIncludeList $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x700AA, 0, "--gpuExcludeList $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x100CC, 0, "--dynSliceTime $(VALUE)"},
};

// Maya (1): rows 40 to 58.
constexpr KRV_RENDER_TEMPLATE_ROW kMayaRows[] = {
    {KRV_RENDER_ROW_JOB, 0x70017, 0, "--projectFolder \"$KRV(WIP_PROJECT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--useRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imagePrefix \"$(VALUE)$(REG_MASK)\"  --tileImagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--cameraName $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--renderLayers $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--renderPasses $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--workDir \"$KRV(WIP_PROJECT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--imageFilenameFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--tileRequest  --tileImageFmtIdx 1  --tileMode grid  --tileRegions all --tileRemove  --pixelBound \"$(REG_LEFT) $(REG_RIGHT) $(REG_BOTTOM) $(REG_TOP)\""},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--tileRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--tileRows $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--tileCols $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000E, 0, "--tileAuto $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000F, 0, "--useGpu"},
    {KRV_RENDER_ROW_PART, 0x70010, 0, "--gpuRenderer $(VALUE) --useRenderer $(VALUE_LOWERCASE)"},
    {KRV_RENDER_ROW_PART, 0x70011, 0, "--gpuPerSlice $(VALUE)"},
};

// Blender (2): rows 40 to 54.
constexpr KRV_RENDER_TEMPLATE_ROW kBlenderRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix \"$(VALUE)$(REG_MASK)\"   --tileImagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--renderEngine $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--singleSlice"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--useGpu"},
    {KRV_RENDER_ROW_PART, 0x7000E, 0, "--gpuPerSlice $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--tileRequest --tileImageFmtIdx 1  --tileMode grid  --tileRegions all --tileRemove"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--tileRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--tileRows $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--tileCols $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--tileAuto $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--gpuRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--cpuRenderer $(VALUE)"},
};

// 3ds Max (3): rows 40 to 57.
constexpr KRV_RENDER_TEMPLATE_ROW k3DSMAXRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix $(VALUE) --tileImagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageSize $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--cameraToUse $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--gammaCorrection 1"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--continueOnError"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--workPath \"$KRV(WIP_PROJECT_DIR)$(VALUE)\""},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--verboseLevel $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--tileRequest --tileCols 1  --tileImageFmtIdx 1  --tileMode grid  --tileRegions all --tileRemove"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--tileRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--tileRows $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--tileAuto $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000E, 0, "--preRenderScript $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000F, 0, "--useGpu"},
    {KRV_RENDER_ROW_PART, 0x70010, 0, "--gpuRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70011, 0, "--gpuPerSlice $(VALUE)"},
};

// After Effects (8): rows 40 to 48.
constexpr KRV_RENDER_TEMPLATE_ROW kAERows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--videoFilename $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--videoExport"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--compName $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--renderIndex $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--osxUserAccount $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--renderTemplate $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--outputTemplate $(VALUE)"},
    {KRV_RENDER_ROW_FIXED, 0, 0, "--contMissing"},
    {KRV_RENDER_ROW_FIXED, 0, 0, "--memUsage \"60 100\""},
};

// farm verification (9): rows 40 to 44.
constexpr KRV_RENDER_TEMPLATE_ROW kKorvaVerRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--procTime $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--procMax $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--sampleSize $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--randomExitCode $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--imagePrefix $(VALUE)"},
};

// Terragen (14): rows 40 to 46.
constexpr KRV_RENDER_TEMPLATE_ROW kTerragenRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--renderProfile $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--outFilename $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--outFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--outNumDigits $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--outExFrames $(VALUE)"},
};

// Maxwell Render (16): rows 40 to 48.
constexpr KRV_RENDER_TEMPLATE_ROW kMaxwellRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--cameraName $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--time $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--sampling $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageFilename $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--mxiPath \"$KRV(WIP_OUTPUT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--resolution $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--proxyPath \"$KRV(WIP_OUTPUT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--proxyResolution $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--cooperativeRender"},
};

// Cinema 4D (17): rows 40 to 54.
constexpr KRV_RENDER_TEMPLATE_ROW kC4DRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix $(VALUE)  --tileImagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--outputFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--multiPass $KRV(WIP_MULTIPASS_DIR)"},
    {KRV_RENDER_ROW_PART, 0x7000F, 0, "--ignoreOptions $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--useGpu --gpuRenderer redshift --gpuPerSlice 0"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--gpuRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--cpuRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--take \"$(VALUE)\""},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--gpuPerSlice $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--tileRequest --tileImageFmtIdx 1  --tileMode grid  --tileRegions all --tileRemove --tileRenderer cinema4d"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--tileRows $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--tileCols $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--tileAuto $(VALUE)"},
};

// V-Ray Standalone (18): rows 40 to 55.
constexpr KRV_RENDER_TEMPLATE_ROW kVRayRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--configFile $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--includePath $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--renderEngine $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--rtNoiseThresh $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--rtTimeoutThresh $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--verbose $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--displayRGB $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--displayLUT $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--displayAspect $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--region $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000E, 0, "--regionNone"},
    {KRV_RENDER_ROW_PART, 0x7000F, 0, "--showProgress $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70010, 0, "--imageFormat $(VALUE)"},
};

// Vue (20): rows 40 to 41.
constexpr KRV_RENDER_TEMPLATE_ROW kVueRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageHeight $(VALUE)"},
};

// Softimage (21): rows 40 to 45.
constexpr KRV_RENDER_TEMPLATE_ROW kXSIRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--passToRender $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageSize $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--licProcessing"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--useGpu"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--gpuRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--gpuPerSlice $(VALUE)"},
};

// Modo (22): rows 40 to 55.
constexpr KRV_RENDER_TEMPLATE_ROW kModoRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix \"$(VALUE)$(REG_MASK)\"   --tileImagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageSize $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--camera $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--renderPass $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--renderSelected $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--tileRequest --tileImageFmtIdx 1  --tileMode grid  --tileRegions all --tileRemove"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--tileRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--tileRows $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--tileCols $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--tileAuto $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--turnTableType $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000E, 0, "--turnTableFrames $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000F, 0, "--turnTableFPS $(VALUE)"},
};

// Nuke (23): rows 40 to 40.
constexpr KRV_RENDER_TEMPLATE_ROW kNukeRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--writeNodes $(VALUE)"},
};

// LightWave (28): rows 40 to 46.
constexpr KRV_RENDER_TEMPLATE_ROW kLightwaveRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageSize $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--camera $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--configFolder $(VALUE)"},
    {KRV_RENDER_ROW_JOB, 0x70017, 0, "--contentFolder \"$KRV(WIP_PROJECT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--useGpu"},
};

// Arnold (30): rows 40 to 45.
constexpr KRV_RENDER_TEMPLATE_ROW kArnoldRows[] = {
    {KRV_RENDER_ROW_JOB, 0x70017, 0, "--kickDir \"$KRV(WIP_PROJECT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--pluginDir $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--logVerbosity $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--sceneFile $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--imageFilename $(VALUE)"},
};

// Synchro (31): rows 40 to 43.
constexpr KRV_RENDER_TEMPLATE_ROW kSynchroRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--animationName  $(VALUE)  --useGpu  --gpuPerSlice 0"},
    {KRV_RENDER_ROW_FIXED, 0, 0, "--framePerSlice 5"},
};

// Redshift (32): rows 40 to 44.
constexpr KRV_RENDER_TEMPLATE_ROW kRedshiftRows[] = {
    {KRV_RENDER_ROW_JOB, 0x70014, 0, "--sceneFile \"$KRV(WIP_PROJECT_DIR)\""},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_FIXED, 0, 0, "--framePerSlice 1"},
};

// Houdini (33): rows 40 to 47.
constexpr KRV_RENDER_TEMPLATE_ROW kHoudiniRows[] = {
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--driver $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--useGpu"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--gpuRenderer $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--gpuPerSlice $(VALUE)"},
};

// KeyShot (34): rows 40 to 57.
constexpr KRV_RENDER_TEMPLATE_ROW kKeyShotRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--renderMode $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--pixelBlur $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--rayBounces $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--globalIllum $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--maxSampleRenderng $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--maxTimeRenderingMins $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70008, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70009, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000A, 0, "--useGpu --gpuPerSlice 0"},
    {KRV_RENDER_ROW_PART, 0x7000B, 0, "--antiAliasing $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000C, 0, "--dofQuality $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000D, 0, "--shadowQuality $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000E, 0, "--causticsQuality $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x7000F, 0, "--sharpShadows"},
    {KRV_RENDER_ROW_PART, 0x70010, 0, "--sharperTextureFiltering"},
    {KRV_RENDER_ROW_PART, 0x70011, 0, "--globalIlluminationCache"},
};

// Daz3D (35): rows 40 to 44.
constexpr KRV_RENDER_TEMPLATE_ROW kDaz3DRows[] = {
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--camera $(VALUE)"},
};

// Octane (36): rows 40 to 43.
constexpr KRV_RENDER_TEMPLATE_ROW kOctaneRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--renderTarget $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--imageFormat $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--useGpu --gpuRenderer octane "},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--gpuPerSlice $(VALUE)"},
};

// Unreal Engine (39): rows 40 to 47.
constexpr KRV_RENDER_TEMPLATE_ROW kUnrealEngineRows[] = {
    {KRV_RENDER_ROW_PART, 0x70000, 0, "--useGpu --gpuPerSlice 1 --level $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70001, 0, "--levelSequence $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70002, 0, "--numberOfDigits $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70003, 0, "--frameRate $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70006, 0, "--imageWidth $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70007, 0, "--imageHeight $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70004, 0, "--imagePrefix $(VALUE)"},
    {KRV_RENDER_ROW_PART, 0x70005, 0, "--imageFormat $(VALUE)"},
};

// clang-format on

constexpr size_t kSharedCount = std::size(kSharedRows);
// This count fixes where every type's own rows start: the shared rows fill indexes 0 to 38, so an
// own row begins at index 39, which the comments above the tables count as row 40. Adding or
// removing a shared row moves all of those ranges and breaks every size check below, so they have
// to be changed together.
static_assert(kSharedCount == 39);

// A type's whole table: the shared rows, then its own.
template <size_t N>
constexpr std::array<KRV_RENDER_TEMPLATE_ROW, kSharedCount + N>
table(const KRV_RENDER_TEMPLATE_ROW (&own)[N]) {
    // The braces give every element a value at once, which a constexpr function needs before
    // C++20; the two loops then overwrite all N + 39 of them, so no zeroed row is left in the
    // result.
    std::array<KRV_RENDER_TEMPLATE_ROW, kSharedCount + N> rows{};
    // The shared rows go first because the builder appends pieces in row order, so index order is
    // the order of the arguments on the line. An own row that names an option a shared row has
    // already written does not replace it: both stay on the line, the shared one in front.
    for (size_t i = 0; i < kSharedCount; ++i)
        rows[i] = kSharedRows[i];
    // Row i of the type lands at index 39 + i. For Maya the first own row, the one with
    // "--projectFolder", goes to index 39, and the last of its 19 rows, "--gpuPerSlice", goes to
    // index 57.
    for (size_t i = 0; i < N; ++i)
        rows[kSharedCount + i] = own[i];
    // Rows are copied whole, but templateText is copied as a pointer. It points at a string
    // literal, which lives as long as the program, so the joined table stays valid without owning
    // any text.
    return rows;
}

// The joined tables are worked out at compile time and have static storage, so the pointer handed
// to the builder needs no lifetime care and several threads can read the same table. Maya's prefix
// row ends in "$(REG_MASK)", which survives only when the line also holds "--tileRequest", and
// that comes from the row of field 0x7000A. With prefix img and no tile request the row ends up as
// --imagePrefix "img" followed by --tileImagePrefix img.
constexpr auto kMaya = table(kMayaRows);
// 39 shared rows plus 19 own rows. The check stops a row from being added or lost unnoticed; a
// deliberate change has to adjust this number and the row range in the comment above the type's
// rows.
static_assert(kMaya.size() == 58);
// Row order is chosen by the table, not by field number: 0x7000E, the GPUs per slice, stands right
// after 0x70004 so that it follows "--useGpu" on the line. Sorting the rows by field would change
// the command.
constexpr auto kBlender = table(kBlenderRows);
static_assert(kBlender.size() == 54);
// The tile row here writes "--tileCols 1" itself, so there is no row that reads a column count as
// the Maya, Blender, Cinema 4D and Modo tables have. The prefix row carries no "$(REG_MASK)", so
// the builder's removal of that mark finds nothing in this table's templates.
constexpr auto k3DSMAX = table(k3DSMAXRows);
static_assert(k3DSMAX.size() == 57);
// The last two rows are fixed ones. They read no field, so "--contMissing" and the memory setting
// are on the line of every job that has an application part, even one whose fields are all empty.
constexpr auto kAE = table(kAERows);
static_assert(kAE.size() == 48);
// Field 0x70004 has no row, so a value stored under that number never reaches the line. The gap is
// harmless to the lookup, because each row names its field in full and nothing is derived from the
// row's position.
constexpr auto kKorvaVer = table(kKorvaVerRows);
static_assert(kKorvaVer.size() == 44);
// Each of the seven rows stands alone: a field without a value drops its own option and leaves the
// others in place, with no empty argument or extra blank where it would have been.
constexpr auto kTerragen = table(kTerragenRows);
static_assert(kTerragen.size() == 46);
// In the rows for 0x70003 and 0x70007 the template holds no "$(VALUE)". The stored path only
// decides whether the option appears; what is written is the placeholder for the output folder,
// which is filled in on the node.
constexpr auto kMaxwell = table(kMaxwellRows);
static_assert(kMaxwell.size() == 48);
// The take row has quotes of its own around "$(VALUE)". For Main Take, which holds a blank, the
// value is wrapped as well, giving --take ""Main Take"" at first; each pair is one template quote
// beside one wrap quote, so the final joining leaves --take "Main Take". For Main no wrap is added
// and the template's quotes stand alone.
constexpr auto kC4D = table(kC4DRows);
static_assert(kC4D.size() == 54);
// "--region" and "--regionNone" come from separate fields, 0x7000D and 0x7000E. The table does not
// make one exclude the other, so it is up to the stored part which of them appears.
constexpr auto kVRay = table(kVRayRows);
static_assert(kVRay.size() == 55);
// With only two own rows, this line is nearly all shared part; 39 + 2 gives 41.
constexpr auto kVue = table(kVueRows);
static_assert(kVue.size() == 41);
// "--useGpu", the renderer and the GPUs per slice hang on three different fields, so a part that
// sets only 0x70004 gets "--gpuRenderer" without "--useGpu".
constexpr auto kXSI = table(kXSIRows);
static_assert(kXSI.size() == 45);
// The prefix row shows why "$(REG_MASK)" is removed before the quotes are joined. For the prefix
// my img without a tile request, the mark first stands between the wrap quote and the template's
// closing quote. Once it is gone the two are adjacent and become one, leaving --imagePrefix "my
// img". Joining first would leave the doubled quote at the end.
constexpr auto kModo = table(kModoRows);
static_assert(kModo.size() == 55);
// The single own row makes this the shortest table. A part without write nodes still gives a full
// line from the shared rows, not a null result.
constexpr auto kNuke = table(kNukeRows);
static_assert(kNuke.size() == 40);
// Own rows may read the job record too: the content folder row is a job row among part rows. The
// kind of the row, not the table it stands in, says which record the field number belongs to, and
// the same number can mean different fields in the two.
constexpr auto kLightwave = table(kLightwaveRows);
static_assert(kLightwave.size() == 46);
// The scene file row here reads the part, so its value is treated like any other: no slash is put
// in front and a path with a blank is wrapped. It comes after the shared "--sceneFile" row, which
// reads the job, and when both have a value both options are written.
constexpr auto kArnold = table(kArnoldRows);
static_assert(kArnold.size() == 45);
// "--useGpu" and "--gpuPerSlice 0" share a row with the animation name, so they vanish together
// when field 0x70002 has no value. The fixed "--framePerSlice 5" follows the shared
// "--framePerSlice" with its placeholder, and the line carries both.
constexpr auto kSynchro = table(kSynchroRows);
static_assert(kSynchro.size() == 43);
// This table also repeats shared options: a second "--sceneFile", whose template has only the
// project folder and no "$(VALUE)", and a fixed "--framePerSlice 1" after the shared one.
constexpr auto kRedshift = table(kRedshiftRows);
static_assert(kRedshift.size() == 44);
// The rows start with 0x70006 and 0x70007 and go back to 0x70004 and 0x70005. No row reads 0x70000
// to 0x70003, so values under those numbers do not show on the line.
constexpr auto kHoudini = table(kHoudiniRows);
static_assert(kHoudini.size() == 47);
// Rows such as "--sharpShadows" are bare switches: the field's value is never printed, only its
// presence counts. An empty string or "<default>" in any letter case leaves the switch out, but an
// unsigned field holding 0 has the text "0", which is a value, and adds it.
constexpr auto kKeyShot = table(kKeyShotRows);
static_assert(kKeyShot.size() == 57);
// Width and height come first although their fields are 0x70002 and 0x70003; the table's order is
// kept on the line.
constexpr auto kDaz3D = table(kDaz3DRows);
static_assert(kDaz3D.size() == 44);
// The GPU row's template ends in a blank and the builder puts one more before the next piece, so
// two blanks separate "octane" from "--gpuPerSlice".
constexpr auto kOctane = table(kOctaneRows);
static_assert(kOctane.size() == 43);
// The GPU options are part of the level row, so a part with no level loses "--useGpu --gpuPerSlice
// 1" along with "--level".
constexpr auto kUnrealEngine = table(kUnrealEngineRows);
static_assert(kUnrealEngine.size() == 47);

// All per-type builders share this signature, so the dispatch can call any of them without knowing
// which table it uses.
typedef char *(*Builder)(KIV_CONTAINER *job, KivraneCStore *store);
// One entry of the dispatch list, tying a type id to its builder. A new type needs its rows, its
// joined table, a builder declared in the header and an entry here; without the entry the builder
// still works when called directly, but the dispatch returns null for that id.
struct Dispatch {
    // Compared for equality with the job's id. Ids in the list must be unique, since the search
    // stops at the first match.
    TEMPLATE_ID type;
    // Called without a null check, so every entry must name a function.
    Builder build;
};

// clang-format off
const Dispatch kDispatch[] = {
    {1, krvCloudMayaRenderCommand},
    {2, krvCloudBlenderRenderCommand},
    {3, krvCloud3DSMAXRenderCommand},
    {8, krvCloudAERenderCommand},
    {9, krvCloudKorvaVerRenderCommand},
    {14, krvCloudTerragenRenderCommand},
    {16, krvCloudMaxwellRenderCommand},
    {17, krvCloudC4DRenderCommand},
    {18, krvCloudVRayRenderCommand},
    {20, krvCloudVueRenderCommand},
    {21, krvCloudXSIRenderCommand},
    {22, krvCloudModoRenderCommand},
    {23, krvCloudNukeRenderCommand},
    {28, krvCloudLightwaveRenderCommand},
    {30, krvCloudArnoldRenderCommand},
    {31, krvCloudSynchroRenderCommand},
    {32, krvCloudRedshiftRenderCommand},
    {33, krvCloudHoudiniRenderCommand},
    {34, krvCloudKeyShotRenderCommand},
    {35, krvCloudDaz3DRenderCommand},
    {36, krvCloudOctaneRenderCommand},
    {39, krvCloudUnrealEngineRenderCommand},
};
// clang-format on

template <size_t N>
char *build(KIV_CONTAINER *job, const std::array<KRV_RENDER_TEMPLATE_ROW, N> &rows, KivraneCStore *store) {
    // N is deduced from the array, so the row count cannot disagree with the table passed in. The
    // cast to 32 bits loses nothing: the longest table, Maya's, has 58 rows.
    return krvCloudRenderCommandBuild(job, rows.data(), uint32_t(N), store);
}

} // namespace

// Picks the builder by the job's own type id and hands back its result unchanged. A null therefore
// has several causes that the caller cannot tell apart: a missing argument, an id without an
// entry, or a job without an application part.
char *krvCloudRenderCommandCreate(KIV_CONTAINER *job, KivraneCStore *store) {
    // Must come before the id is read, since that read needs a job. The shared builder repeats
    // both checks because the per-type builders can also be called without going through here.
    if (!job || !store) return nullptr;
    TEMPLATE_ID type = KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_TEMPLATE_ID);
    // The ids have gaps, for instance 4 to 7 and 10 to 13, so the id is searched for and not used
    // as an index. With unique ids the order of the entries does not affect the result.
    for (const Dispatch &entry : kDispatch) {
        if (entry.type == type) return entry.build(job, store);
    }
    // Reached for an id with no entry, such as 4 or 40. Nothing has been put in the store by then.
    return nullptr;
}

// The per-type builders do not check that the job is of their type. "--template" is written from
// the job's own id while the other rows come from the table named here, and field numbers such as
// 0x70000 mean something different in each application's part. A caller that skips the dispatch
// has to match job and builder itself. Maya's GPU renderer row uses its value twice: Redshift
// becomes --gpuRenderer Redshift --useRenderer redshift.
char *krvCloudMayaRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kMaya, store);
}
// As with every type, a part that declares fewer fields than the table reads is accepted: rows
// whose field number lies beyond its end are passed over, so only the options it can supply are
// written.
char *krvCloudBlenderRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kBlender, store);
}
char *krvCloud3DSMAXRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, k3DSMAX, store);
}
char *krvCloudAERenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kAE, store);
}
char *krvCloudKorvaVerRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kKorvaVer, store);
}
char *krvCloudTerragenRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kTerragen, store);
}
char *krvCloudMaxwellRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kMaxwell, store);
}
char *krvCloudC4DRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kC4D, store);
}
char *krvCloudVRayRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kVRay, store);
}
char *krvCloudVueRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kVue, store);
}
char *krvCloudXSIRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kXSI, store);
}
char *krvCloudModoRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kModo, store);
}
char *krvCloudNukeRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kNuke, store);
}
char *krvCloudLightwaveRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kLightwave, store);
}
char *krvCloudArnoldRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kArnold, store);
}
char *krvCloudSynchroRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kSynchro, store);
}
char *krvCloudRedshiftRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kRedshift, store);
}
char *krvCloudHoudiniRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kHoudini, store);
}
char *krvCloudKeyShotRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kKeyShot, store);
}
char *krvCloudDaz3DRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kDaz3D, store);
}
char *krvCloudOctaneRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kOctane, store);
}
char *krvCloudUnrealEngineRenderCommand(KIV_CONTAINER *job, KivraneCStore *store) {
    return build(job, kUnrealEngine, store);
}
