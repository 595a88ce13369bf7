/*
 * Checks the option table that krvCloudOptionTableRegister fills, by comparing what the lookup
 * functions return with rows and totals written out by hand. The table tests first run the same
 * registration and then read the table by id or by name, so they share one table within the
 * process and don't depend on the order they run in. The totals, the whole rows and the odd rows
 * back each other up: an option added, dropped or given other flags breaks at least the totals.
 * Two further tests cover what the flags lead to when a command line is built, and the lookup in a
 * choices array, which needs no registration.
 */
#include "api/cloudApiOptionTable.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Called first in each test that reads the table, because gtest can run a single test alone or
// shuffle them, so no test may count on another having filled the table.
void registerTable() {
    kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister); // a second run adds nothing
}

// Turns a C string into a std::string so that EXPECT_EQ compares characters and not pointers. Null
// becomes "(none)", since building a std::string from null is undefined. An empty string stays
// empty, so a row that expects no argument name doesn't match one that holds "".
std::string text(const char *s) {
    return s ? s : "(none)";
}

} // namespace

// Counts the options and sorts them by their flags value. The totals tie together: 66 + 137 + 7 +
// 24 = 234 rows. Adding an option means raising the row total and one of the four kind totals, and
// also the highest id or the list of unused ids.
TEST(OptionTable, RowsAndKinds) {
    registerTable();
    std::map<uint32_t, int> kinds;
    int rows = 0;
    // Runs far beyond the last expected id, so an option registered with a stray id such as 900 is
    // still found and fails the check on 258 below.
    for (uint32_t id = 0; id < 2000; ++id) {
        KIV_OPTION *option = kivOptionFindById(id);
        // Gaps in the numbering are normal; the list at the end of the test names them.
        if (!option) continue;
        ++rows;
        // The whole flags value is the key, so 9 (1 and 8 together) is a kind of its own and isn't
        // counted under 1 or 8. A key seen for the first time starts at zero.
        ++kinds[KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS)];
        EXPECT_LE(id, 258u);
    }
    EXPECT_EQ(rows, 234);
    // Has to come before the lookups below: operator[] on a map inserts a missing key, so a size
    // taken after them could no longer show that a kind was absent.
    EXPECT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[0], 66);
    EXPECT_EQ(kinds[1], 137);
    EXPECT_EQ(kinds[8], 7);
    EXPECT_EQ(kinds[9], 24);
    // The ids from 0 to 258 are 259 numbers, and the 25 listed here are free, which leaves the 234
    // rows counted above. An option that takes one of these ids must also be struck from this
    // list.
    for (uint32_t unused : {17u,  61u,  62u,  63u,  64u,  65u,  69u,  70u,  71u,  75u,  78u,  97u, 125u,
                            126u, 127u, 128u, 129u, 130u, 131u, 132u, 133u, 134u, 175u, 206u, 207u})
        EXPECT_EQ(kivOptionNameById(unused), nullptr) << unused;
}

// Names and ids must each be unique. Each attempt clashes in just one of the two, so each refusal
// has a single cause, and the checks after them show that a refused call leaves nothing behind in
// the table the other tests share.
TEST(OptionTable, SecondNameOrIdRefused) {
    registerTable();
    // Id 900 is free, so only the name can clash. It differs from the registered imagePrefix in
    // case alone, which shows that names are compared without regard to case.
    EXPECT_EQ(kivOptionRegister("IMAGEPREFIX", "Image prefix", 1, "prefix", 900, "X"), 0);
    // Here the name is new and the id is the one in use: 54 belongs to imagePrefix.
    EXPECT_EQ(kivOptionRegister("imagePrefixTwo", "Image prefix", 1, "prefix", 54, "X"), 0);
    EXPECT_EQ(kivOptionFindById(900), nullptr);
    EXPECT_EQ(kivOptionFind("imagePrefixTwo", 0xFFFFFFFF), nullptr);
    // The first owner of id 54 keeps it, with its name in the original spelling; a refused
    // registration doesn't overwrite.
    EXPECT_STREQ(kivOptionNameById(54), "imagePrefix");
}

// Every generic option, every option a per-application list copies and every
// passed-on option, as a whole row.
TEST(OptionTable, GoldenRows) {
    registerTable();
    // One expected option, with the fields in the order the rows below are written. A null
    // argument stands for an option that has no argument name.
    struct Row {
        uint32_t id;
        const char *name;
        // Compared with the complete flags value. Bit 1 marks an option that takes a value and bit
        // 8 one that is passed on to a command line, so 9 is a passed-on option with a value and 0
        // a plain switch.
        uint32_t kind;
        // The id name is written out for each row because it can't be derived from the option
        // name: pool goes with KRV_ZRP_OPTION_RENDER_POOL, and extraAppOptions with
        // KRV_ZRP_OPTION_APP_EXTRA_OPTIONS.
        const char *argument, *idName, *help;
    } rows[] = {
        {0, "help", 0, nullptr, "KIV_CMDLINE_OPTION_HELP", "Display available options"},
        {1, "find", 1, "string", "KIV_CMDLINE_OPTION_FIND", "Search for specific option"},
        {2, "columnList", 1, "column-list", "KIV_CMDLINE_OPTION_COLUMN_LIST", "List of columns to display"},
        {3, "csv", 0, nullptr, "KIV_CMDLINE_OPTION_CSV", "Display in CSV format"},
        {4, "columnShow", 0, nullptr, "KIV_CMDLINE_OPTION_COLUMN_SHOW", "Show columns for specified command"},
        {5, "noHeader", 0, nullptr, "KIV_CMDLINE_OPTION_NO_HEADER", "Don't display header"},
        {6, "optionsScript", 1, "script=file", "KIV_CMDLINE_OPTION_OPTIONS_SCRIPT",
         "Use script to create options"},
        {8, "projectFolder", 1, "folder-path", "KRV_ZRP_OPTION_PROJECT_FOLDER", "Project folder path"},
        {18, "jobId", 1, "job-id", "KRV_ZRP_OPTION_JOB_IDENTIFIER", "Job identifier."},
        {19, "startFrame", 1, "frame-number", "KRV_ZRP_OPTION_JOB_START_FRAME", "Job start frame"},
        {20, "endFrame", 1, "frame-number", "KRV_ZRP_OPTION_JOB_END_FRAME", "Job end frame"},
        {21, "stepFrame", 1, "frame-step", "KRV_ZRP_OPTION_JOB_STEP_FRAME", "Job step frame"},
        {24, "deliveryMethod", 1, "method", "KRV_ZRP_OPTION_DELIVERY_METHOD", "Delivery method"},
        {27, "template", 1, "template-name", "KRV_ZRP_OPTION_TEMPLATE", "Use supported template"},
        {29, "sceneFile", 1, "scene-filename", "KRV_ZRP_OPTION_SCENE_FILE", "Relative scene file name"},
        {33, "appProfile", 1, "profile-name", "KRV_ZRP_OPTION_APPLICATION_PROFILE",
         "Application profile selection"},
        {35, "sceneName", 1, "scene-name", "KRV_ZRP_OPTION_SCENE_NAME", "Name of scene or shot"},
        {36, "jobDescription", 1, "description", "KRV_ZRP_OPTION_JOB_DESCRIPTION", "Job description"},
        {37, "frameList", 1, "frame-list", "KRV_ZRP_OPTION_FRAME_LIST", "Frame list"},
        {39, "outputFolder", 1, "output-path", "KRV_ZRP_OPTION_OUTPUT_FOLDER", "Output folder"},
        {41, "pool", 1, "profile-name", "KRV_ZRP_OPTION_RENDER_POOL", "Render pool"},
        {43, "renderQueue", 1, "render-queue", "KRV_ZRP_OPTION_RENDER_QUEUE", "Render queue"},
        {45, "videoOutputDir", 1, "output-path", "KRV_ZRP_OPTION_VIDEO_OUTPUT_DIR", "Video output dir"},
        {46, "videoFrameRate", 1, "frame-rate", "KRV_ZRP_OPTION_VIDEO_FRAME_RATE", "Video frame rate"},
        {47, "videoResolution", 1, "resolution", "KRV_ZRP_OPTION_VIDEO_RESOLUTION", "Video resolution"},
        {48, "videoFormat", 1, "format", "KRV_ZRP_OPTION_VIDEO_FILE_FORMAT", "Video file format"},
        {49, "extraAppOptions", 1, "application-options", "KRV_ZRP_OPTION_APP_EXTRA_OPTIONS",
         "Extra application options"},
        {51, "framePerSlice", 1, "frames-per-slice", "KRV_ZRP_OPTION_FRAMES_PER_SLICE", "Frames per slice"},
        {53, "renderEngine", 1, "render-engine", "KRV_ZRP_OPTION_RENDER_ENGINE", "Rendering engine"},
        {54, "imagePrefix", 1, "prefix", "KRV_ZRP_OPTION_IMAGE_PREFIX", "Image prefix"},
        {55, "imageFormat", 1, "format", "KRV_ZRP_OPTION_IMAGE_FORMAT", "Image format"},
        {56, "imageWidth", 1, "width", "KRV_ZRP_OPTION_IMAGE_WIDTH", "Image width"},
        {57, "imageHeight", 1, "height", "KRV_ZRP_OPTION_IMAGE_HEIGHT", "Image height"},
        {58, "imageSize", 1, "dimensions (wxh)", "KRV_ZRP_OPTION_IMAGE_SIZE", "Image size"},
        {59, "cameraName", 1, "cam-name", "KRV_ZRP_OPTION_CAMERA_NAME", "Camera to use"},
        {60, "useGpu", 8, nullptr, "KRV_ZRP_OPTION_USE_GPU", "Use GPU for rendering"},
        {72, "envList", 9, "env-var-list", "KRV_ZRP_OPTION_ENVIRONMENT_VARIABLES",
         "Environment variable list. Format: var=xxx,var2=xxx,etc...."},
        {73, "expectedExitCode", 9, "expected-exit-code", "KRV_ZRP_OPTION_EXPECTED_EXIT_CODE",
         "Application's expected exit code"},
        {74, "dependentJobList", 9, "jobid-list", "KRV_ZRP_OPTION_DEPENDENT_JOBS", "List of dependent jobs"},
        {82, "filenameFormat", 1, "filename-format", "KRV_ZRP_OPTION_FILENAME_FORMAT", "File name format"},
        {85, "tileSubmit", 1, "true", "KRV_ZRP_OPTION_TILE_SUBMIT", "Submit tile render jobs"},
        {86, "tileRenderer", 1, "renderer-name", "KRV_ZRP_OPTION_TILE_RENDERER", "Tile render engine to use"},
        {87, "tileRows", 1, "num-of-rows", "KRV_ZRP_OPTION_TILE_ROWS", "Tile render rows"},
        {88, "tileCols", 1, "num-of-cols", "KRV_ZRP_OPTION_TILE_COLS", "Tile render cols"},
        {89, "tileAuto", 1, "mode", "KRV_ZRP_OPTION_TILE_AUTO", "Tile render auto-mode"},
        {90, "preRenderScript", 1, "script", "KRV_ZRP_OPTION_PRE_RENDER_SCRIPT", "Pre-render script"},
        {91, "noOutputCheck", 8, nullptr, "KRV_ZRP_OPTION_NO_OUTPUT_CHECK", "Don't check output folder"},
        {95, "rootProjectFolder", 1, "root-project-path", "KRV_ZRP_OPTION_ROOT_PROJECT_FOLDER",
         "Root Project Folder"},
        {99, "miscOptions", 9, "key-value-pairs", "KRV_ZRP_OPTION_MISC_OPTIONS", "Misc. options"},
        {136, "imageFilename", 8, "image-filename", "KRV_ZRP_OPTION_IMAGE_FILENAME", "Image file name"},
        {139, "batchId", 1, "batch-id", "KRV_ZRP_OPTION_BATCH_ID", "Batch Id"},
        {141, "scriptProfile", 9, "value", "KRV_ZRP_OPTION_SCRIPT_PROFILE", "Script profile to execute"},
        {142, "cooperativeRender", 8, nullptr, "KRV_ZRP_OPTION_COOPERATIVE_RENDERING",
         "Cooperative Rendering Enabled"},
        {143, "gpuRenderer", 9, "gpu-renderer", "KRV_ZRP_OPTION_GPU_RENDERER", "GPU Renderer"},
        {144, "gpuPerSlice", 9, "num-gpus", "KRV_ZRP_OPTION_GPU_PER_SLICE", "Num GPUs per slice"},
        {154, "cpuRenderer", 9, "cpu-renderer", "KRV_ZRP_OPTION_CPU_RENDERER", "CPU Renderer"},
        {157, "renderPluginsUsed", 9, "plugin-list", "KRV_ZRP_OPTION_RENDER_PLUGINS_USED",
         "Application render plugins used"},
        {165, "maxCpuSlices", 9, "max-cpu-slices", "KRV_ZRP_OPTION_MAX_CPU_SLICES", "Maximum CPU slices"},
        {166, "maxGpuSlices", 9, "max-gpu-slices", "KRV_ZRP_OPTION_MAX_GPU_SLICES", "Maximum GPU slices"},
        {180, "vmProfileName", 1, "profile-name", "KRV_ZRP_OPTION_VM_PROFILE_NAME", "VM profile to use"},
        {181, "vmInstancePrefix", 1, "prefix", "KRV_ZRP_OPTION_VM_INSTANCE_PREFIX",
         "VM prefix for instances (max 10 chars)"},
        {182, "vmCreationCount", 1, "vm-count", "KRV_ZRP_OPTION_VM_CREATION_COUNT", "VM creation count"},
        {183, "customScript", 9, "arg-list", "KRV_ZRP_OPTION_CUSTOM_SCRIPT", "Custom Script Spec"},
        {185, "videoQuality", 1, "quality", "KRV_ZRP_OPTION_VIDEO_QUALITY",
         "Video quality (0-51: 0:lossless 51:worst)"},
        {191, "startSuspended", 8, nullptr, "KRV_ZRP_OPTION_START_SUSPENDED", "Start job in suspended state"},
        {193, "gpuIncludeList", 9, "gpu-model-list", "KRV_ZRP_OPTION_GPU_INCLUDE_LIST", "GPU inclusion list"},
        {194, "gpuExcludeList", 9, "gpu-model-list", "KRV_ZRP_OPTION_GPU_EXCLUDE_LIST", "GPU exclusion list"},
        {196, "sliceTimeoutError", 8, nullptr, "KRV_ZRP_OPTION_SLICE_TIMEOUT_ERROR",
         "Error out job if job slice times out"},
        {197, "sliceTimeoutMux", 9, "job-slice-multiplier", "KRV_ZRP_OPTION_SLICE_TIMEOUT_MUX",
         "Job slice timeout multiplier"},
        {198, "sliceTimeoutMins", 9, "job-slice-minutes", "KRV_ZRP_OPTION_SLICE_TIMEOUT_MINS",
         "Job slice timeout in minutes"},
        {200, "videoEncoder", 1, "encoder", "KRV_ZRP_OPTION_VIDEO_ENCODER",
         "Video encoder (h.264, h.265, vpx-vp9 etc...)"},
        {204, "emailCompletionReport", 8, nullptr, "KRV_ZRP_OPTION_EMAIL_COMPLETION_REPORT",
         "Email user job completion report"},
        {220, "videoPreset", 1, "preset", "KRV_ZRP_OPTION_VIDEO_PRESET", "Video preset"},
        {222, "videoFilter", 0, "filter", "KRV_ZRP_OPTION_VIDEO_FILTER", "Video filter"},
        {223, "videoSpeed", 1, "speed", "KRV_ZRP_OPTION_VIDEO_SPEED", "Video speed"},
        {224, "videoTimestamp", 1, "timestamp", "KRV_ZRP_OPTION_VIDEO_TIMESTAMP", "Video timestamp"},
        {228, "dynSliceTime", 1, "slice-time", "KRV_ZRP_OPTION_DYN_SLICE_TIME", "Dynamic slicing time"},
        {229, "transId", 9, "trans-id", "KRV_ZRP_OPTION_TRANSACTION_ID", "Transaction id"},
        {230, "transJobCount", 9, "job-count", "KRV_ZRP_OPTION_TRANSACTION_JOB_COUNT",
         "Transaction job count"},
        {231, "renderTool", 9, "tool-name", "KRV_ZRP_OPTION_RENDER_TOOL", "Render tool"},
        {232, "sliceOutputPath", 9, "server-path", "KRV_ZRP_OPTION_SLICE_OUTPUT_PATH",
         "Override slice output path"},
        {235, "renderArgs", 9, "arguments", "KRV_ZRP_OPTION_RENDER_ARGS", "Render tool args"},
        {236, "extraArgs", 9, "arguments", "KRV_ZRP_OPTION_EXTRA_ARGS", "Command line extra arguments"},
        {250, "groupId", 9, "id", "KRV_ZRP_OPTION_GROUP_ID", "Group identifier"},
        {251, "groupCount", 9, "count", "KRV_ZRP_OPTION_GROUP_COUNT", "Number of jobs in group"},
        // Beside the rows above: a value option without argument name.
        {221, "videoSkipBframe", 1, nullptr, "KRV_ZRP_OPTION_VIDEO_SKIP_BFRAME", "Video skip B-frames"},
    };
    // Counts the rows of the expected table, not of the registered one; the check after the loop
    // uses it to prove that the list above is complete for passed-on options.
    int passedOn = 0;
    for (const Row &row : rows) {
        // Adds the id to each failure message in this pass, since the expectations below read the
        // same for all rows.
        SCOPED_TRACE(row.id);
        KIV_OPTION *option = kivOptionFindById(row.id);
        // An assertion and not an expectation: the lines below read fields out of the option, so a
        // missing one ends the whole test here.
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME)), text(row.name));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS), row.kind);
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_ARGUMENT)), text(row.argument));
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_ID_SYMBOL)), text(row.idName));
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_HELP)), text(row.help));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_GROUP), 0u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_KEY), 0u);
        // These two fields are asked whether they are set at all, not what they hold.
        EXPECT_FALSE(kivContainerIsSet(option, KIV_OPTION_UNUSED5));
        EXPECT_FALSE(kivContainerIsSet(option, KIV_OPTION_UNUSED7));
        // The comparison gives 0 or 1, so each passed-on row adds one. Adding the masked bit
        // itself would add 8 a row.
        passedOn += (row.kind & KIV_OPTION_COMMAND_LINE) != 0;
    }
    // The 31 are the 7 options of kind 8 and the 24 of kind 9 that RowsAndKinds counts in the
    // registered table. A new passed-on option therefore needs a row above as well as new totals.
    EXPECT_EQ(passedOn, 31); // every passed-on option is in the table above
}

// Covers rows whose flags and argument name don't go together as one would expect, and id names
// that GoldenRows doesn't hold. The argument name is thus no sign of whether an option takes a
// value; only the flags tell. The first three rows are in GoldenRows too, the other six only here,
// without their names and help texts.
TEST(OptionTable, OddRowsAndIdNames) {
    registerTable();
    struct Row {
        uint32_t id;
        uint32_t kind;
        const char *argument, *idName;
    } rows[] = {
        {222, 0, "filter", "KRV_ZRP_OPTION_VIDEO_FILTER"},           // a switch with an argument name
        {221, 1, nullptr, "KRV_ZRP_OPTION_VIDEO_SKIP_BFRAME"},       // a value without one
        {136, 8, "image-filename", "KRV_ZRP_OPTION_IMAGE_FILENAME"}, // a passed-on switch with one
        {9, 0, nullptr, "KRV_ZRP_OPTION_QUEUE_SHOW"},
        {103, 1, "pack-file", "KRV_ZRP_OPTION_UNPACK"},
        {138, 0, nullptr, "KRV_ZRP_OPTION_MD5_HASH"},
        {257, 1, "install-path", "KRV_ZRP_OPTION_INSTALL_LOCATATOR"},
        {7, 1, "folder-path", "KRV_ZRP_OPTION_SYNC"},
        {258, 1, "list-file", "KRV_ZRP_OPTION_SYNC_LIST_CREATE"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        KIV_OPTION *option = kivOptionFindById(row.id);
        // Ends the test when the id isn't registered, because the field reads below need an
        // option.
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS), row.kind);
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_ARGUMENT)), text(row.argument));
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_ID_SYMBOL)), text(row.idName));
    }
}

// Follows the flags through to their effect. An option without bit 8 leaves the line as it was, as
// imagePrefix (kind 1) and videoFilter (kind 0) show. With kind 9 the name and the value are
// added; with kind 8 only the name is, and only for a value that switches it on.
TEST(OptionTable, PassedOnOptionsReachTheCommandLine) {
    registerTable();
    // Declared outside the loop and used for all calls, so it is still alive when the last check
    // passes an earlier result back in as the line.
    KivraneCStore store;
    struct Case {
        // The result is the whole line expected, not just the added part. A switch leaves a space
        // after its name, as in "render --useGpu ", while an option with a value ends right after
        // the value. For imageFilename the value "yes" is dropped although the option has an
        // argument name, because its kind is 8.
        const char *line, *name, *value, *result;
    } cases[] = {
        {"render", "useGpu", "true", "render --useGpu "},
        {"render", "useGpu", "false", "render"},
        {"render", "useGpu", "", "render"}, // a JSON true reaches the line as an empty text
        {"render", "gpuRenderer", "redshift", "render --gpuRenderer redshift"},
        {"render --gpuRenderer redshift", "gpuRenderer", "redshift", "render --gpuRenderer redshift"},
        {"render", "imagePrefix", "shot", "render"}, // not passed on
        {"render", "videoFilter", "true", "render"},
        {"render", "imageFilename", "yes", "render --imageFilename "},
        {"render", "groupCount", "3", "render --groupCount 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Compares character by character, so the trailing space after a switch counts.
        EXPECT_STREQ(kivOptionCmdLineAppend(c.line, c.name, c.value, &store), c.result);
    }
    // A second offer of the same member changes nothing.
    const char *once = kivOptionCmdLineAppend("render", "gpuRenderer", "redshift", &store);
    // The line given in already holds the option with this value, so it must come back unchanged
    // and not with a second --gpuRenderer. This feeds back a line the function built itself, where
    // the case above uses one written by hand.
    EXPECT_STREQ(kivOptionCmdLineAppend(once, "gpuRenderer", "redshift", &store),
                 "render --gpuRenderer redshift");
}

// The lookup goes by the second member of a row, not by the option id in the first, and gives back
// a pointer into the caller's array. The checks therefore compare addresses, which also tells
// apart two rows with the same index.
TEST(OptionTable, ChoiceLookup) {
    // Index 2 appears twice and index 1 not at all, so one array serves for the hit, the duplicate
    // and the miss.
    const KRV_OPTION_CHOICES_ROW rows[] = {{55, 0, "a,b"}, {58, 2, "c"}, {59, 2, "second"}};
    EXPECT_EQ(krvCloudOptionChoicesFind(rows, 3, 0), &rows[0]);
    EXPECT_EQ(krvCloudOptionChoicesFind(rows, 3, 2), &rows[1]); // the first with that index
    EXPECT_EQ(krvCloudOptionChoicesFind(rows, 3, 1), nullptr);
    EXPECT_EQ(krvCloudOptionChoicesFind(rows, 1, 2), nullptr); // only `count` rows are read
    // A null array gives null even with a count of 3, so the count alone must not lead to a read.
    EXPECT_EQ(krvCloudOptionChoicesFind(nullptr, 3, 0), nullptr);
}
