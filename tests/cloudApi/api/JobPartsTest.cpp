/*
 * Checks the option lists and the empty job parts that the cloud library builds for its
 * application types against values written out here. A list row names an option and holds the id
 * of the field its value goes to, in the job or in the application's part, so lists and parts are
 * checked against each other. The rows draw on the program's option table, so the tests that build
 * lists fill it first through registerTable. Rows and Part release what the library hands out when
 * a test leaves early. The later tests cover the choice lists and the cases where one application
 * departs from the rest.
 */
#include "api/cloudApiJobParts.h"

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneOptions.h"
#include "KorvalinContainers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Has to run before a list is built: a copied row whose option id is not in the table is dropped,
// as UnregisteredCopyIsLeftOut shows, so the row counts and positions checked below depend on it.
void registerTable() {
    kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
}

// Lets a null text be compared like any other: building a std::string from null is undefined. Two
// nulls come out equal, while null and "" stay different, which the unnamed LightWave part relies
// on.
std::string text(const char *s) {
    return s ? s : "(none)";
}

// Lets a failed ASSERT leave the test without leaking the part. unique_ptr does not call the
// deleter for null, so a failed create needs no special care.
struct FreePart {
    void operator()(KIV_CONTAINER *part) const { kivContainerFree(part, __FILE__, __LINE__); }
};
using Part = std::unique_ptr<KIV_CONTAINER, FreePart>;

// The rows of a list, released with it.
struct Rows {
    // The body works on the parameter, which hides the member of the same name; both hold the same
    // pointer. The object owns the list, so hand it on by reference as findRow does: a copy would
    // release the same list a second time.
    explicit Rows(KIV_LIST *list) : list(list) { kivContainerListToVector(rows, list, 0); }
    // The vector filled from the list is released first, then the list itself. Rows found through
    // findRow must not be used after this.
    ~Rows() {
        kivContainerVectorFree(rows);
        kivContainerListDestroy(list, __FILE__, __LINE__);
    }
    KIV_LIST *list;
    std::vector<KIV_CONTAINER *> rows;
};

// What one list row must hold. List rows reuse the members of an ordinary option: the mode is read
// from KIV_OPTION_FLAGS, the target from KIV_OPTION_GROUP and the field id from KIV_OPTION_KEY.
struct ListRow {
    const char *name;
    uint32_t mode, target;
    KIV_CONTAINER_OID field;
};

// The name goes into each later message because callers check many rows. A null row ends only this
// helper, as ASSERT returns from the function it stands in; the calling test is marked failed but
// goes on.
void expectRow(KIV_CONTAINER *option, const ListRow &want) {
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME)), want.name);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS), want.mode) << want.name;
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_GROUP), want.target) << want.name;
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_KEY), want.field) << want.name;
}

// Compares the characters, not the pointers, and returns the first match in list order. Null means
// the list has no such row, which some tests expect. The row still belongs to the list.
KIV_CONTAINER *findRow(const Rows &list, const char *name) {
    for (KIV_CONTAINER *option : list.rows) {
        if (text(KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME)) == name) return option;
    }
    return nullptr;
}

// One application's expected list and part. Adding a type means filling in all of it, because the
// walk in EachTypesListAndPart compares the counts exactly.
struct App {
    TEMPLATE_ID type;
    KIV_LIST *(*listCreate)();
    KIV_CONTAINER *(*jobCreate)();
    const KRV_OPTION_CHOICES_ROW *(*choices)(int32_t); // null: none
    // rows counts the whole list, general rows included. Maya's 55 with 38 general ones leave 17
    // of its own, at positions 38 to 54; firstApp is position 38 and lastApp position 54.
    uint32_t rows, generalRows;
    ListRow firstApp, lastApp;
    const char *kind;                         // null: unnamed
    std::vector<const char *> fields;         // declared names; null entries for an unnamed part
    std::vector<uint32_t> flagged2, flagged8; // field indexes with object flags 2 and 8
};

// Short names so that a table row fits on a line. P marks a value that goes to the application's
// part; the general rows use KRV_OPTION_TARGET_JOB instead.
const uint32_t S = KRV_OPTION_MODE_SWITCH, V = KRV_OPTION_MODE_VALUE, R = KRV_OPTION_MODE_REQUIRED,
               P = KRV_OPTION_TARGET_PART;

// clang-format off
const App kApps[] = {
    {1, krvCloudMayaOptionListCreate, krvCloudMayaJobCreate, krvCloudMayaOptionChoices, 55, 38,
     {"filenameFormat", V, P, 0x70009}, {"workingDir", V, P, 0x70008}, "MAYA JOB",
     {"renderEngine", "imagePrefix", "imageFormat", "imageWidth", "imageHeight", "cameraName", "renderLayers",
      "renderPasses", "workingDir", "filenameFormat", "tileRequest", "tileRenderer", "tileRows", "tileCols",
      "tileAuto", "useGpu", "gpuRenderer", "gpuPerSlice", "sceneName", "imagePrefixOrig"},
     {1, 2}, {}},
    {2, krvCloudBlenderOptionListCreate, krvCloudBlenderJobCreate, krvCloudBlenderOptionChoices, 53, 38,
     {"renderEngine", V, P, 0x70002}, {"bakeJob", S, P, 0x70003}, "BLENDER JOB",
     {"imagePrefix", "imageFormat", "renderEngine", "isBakeJob", "useGpu", "imageWidth", "imageHeight",
      "tileSubmit", "tileRenderer", "tileRows", "tileCols", "tileAuto", "GPURenderer", "CPURenderer",
      "gpuPerSlice"},
     {0}, {3, 4, 7}},
    {3, krvCloud3DSMAXOptionListCreate, krvCloud3DSMAXJobCreate, krvCloud3DSMAXOptionChoices, 57, 38,
     {"imagePrefix", R, P, 0x70000}, {"takeList", V, P, 0x70012}, "3DSMAX JOB",
     {"imagePrefix", "imageFormat", "imageSize", "camera", "gamaCorrection", "continueOnError", "workingPath",
      "verboseLevel", "imageWidth", "imageHeight", "tileSubmit", "tileRenderer", "tileRows", "tileCols",
      "tileAuto", "useGPU", "gpuRenderer", "gpuPerSlice", "takeList"},
     {0, 1}, {10}},
    {8, krvCloudAEOptionListCreate, krvCloudAEJobCreate, nullptr, 44, 38,
     {"outputFilename", R, P, 0x70000}, {"omTemplate", R, P, 0x70005}, "AE JOB",
     {"outputFilename", "compName", "renderQueueIndex", "osxUsername", "rsTemplate", "omTemplate", "videoFileGen"},
     {0, 1, 4, 5}, {}},
    {9, krvCloudKorvaVerOptionListCreate, krvCloudKorvaVerJobCreate, nullptr, 43, 37,
     {"imagePrefix", V, P, 0x70005}, {"takeList", V, P, 0x70004}, "KRV JOB",
     {"processingTime", "maxProcessingTime", "sampleSize", "randomExitCode", "takeList", "imagePrefix"},
     {}, {}},
    {17, krvCloudC4DOptionListCreate, krvCloudC4DJobCreate, krvCloudC4DOptionChoices, 54, 38,
     {"imagePrefix", R, P, 0x70000}, {"ignoreOptions", V, P, 0x7000F}, "C4D JOB",
     {"imagePrefix", "imageFormat", "multiPass", "useGPU", "gpuRenderer", "take", "cpuRenderer", "gpuPerSlice",
      "imageWidth", "imageHeight", "tileSubmit", "tileRows", "tileCols", "tileAuto", "takeList", "ignoreOptions"},
     {0, 1}, {2, 3, 10}},
    {28, krvCloudLightwaveOptionListCreate, krvCloudLightwaveJobCreate, krvCloudLightwaveOptionChoices, 44, 38,
     {"imagePrefix", R, P, 0x70000}, {"configFolder", V, P, 0x70004}, nullptr,
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     {}, {}},
    {33, krvCloudHoudiniOptionListCreate, krvCloudHoudiniJobCreate, nullptr, 45, 38,
     {"useGpu", S, P, 0x70009}, {"driver", R, P, 0x70008}, "C4D JOB",
     {"compositingNode", "renderingNode", "takeName", "outputSpec", "imageWidth", "imageHeight", "imagePrefix",
      "imageFormat", "driver", "useGPU", "gpuRenderer", "gpuPerSlice"},
     {}, {9}},
    {34, krvCloudKeyShotOptionListCreate, krvCloudKeyShotJobCreate, krvCloudKeyShotOptionChoices, 55, 38,
     {"imagePrefix", R, P, 0x70006}, {"globalIlluminationCache", S, P, 0x70011}, "KEYSHOT JOB",
     {"renderMode", "pixelBlur", "rayBounces", "globalIllumination", "maxSampleRenderng", "maxTimeRenderingMins",
      "imagePrefix", "imageFormat", "imageWidth", "imageHeight", "useGpu", "antiAliasing", "dofQuality",
      "shadowQuality", "causticsQuality", "sharpShadows", "sharperTextureFiltering", "globalIlluminationCache"},
     {}, {}},
    {39, krvCloudUnrealEngineOptionListCreate, krvCloudUnrealEngineJobCreate, krvCloudUnrealEngineOptionChoices, 46, 38,
     {"imagePrefix", R, P, 0x70004}, {"frameRate", R, P, 0x70003}, "UNREAL_ENGINE JOB",
     {"Level", "LevelSequence", "numZeroDigits", "frameRate", "imagePrefix", "imageFormat", "imageWidth",
      "imageHeight", "jsonScanData", "useCustomFrames", "useCustomRange"},
     {}, {}},
};
// clang-format on

} // namespace

// Walks the table once per application, first through the list, then through a new part, and last
// checks that the list's field ids point into that part.
TEST(JobParts, EachTypesListAndPart) {
    registerTable();
    for (const App &app : kApps) {
        SCOPED_TRACE(app.type);
        // The null test comes first so that the type is read only from an entry that was found.
        EXPECT_EQ(krvCloudApp(app.type) != nullptr && krvCloudApp(app.type)->type == app.type, true);
        Rows list(app.listCreate());
        ASSERT_NE(list.list, nullptr);
        // Has to be an ASSERT: the loops below index the vector up to app.rows and would run past
        // the end of a shorter list.
        ASSERT_EQ(list.rows.size(), app.rows);
        for (uint32_t i = 0; i < app.rows; ++i) {
            uint32_t target = KIV_CONTAINER_GET_UINT(list.rows[i], KIV_OPTION_GROUP);
            // General rows stand first, without mixing. For type 9, with 43 rows and 37 general
            // ones, positions 0 to 36 go to the job and 37 to 42 to the part.
            EXPECT_EQ(target, i < app.generalRows ? KRV_OPTION_TARGET_JOB : KRV_OPTION_TARGET_PART) << i;
            // A list row never carries the passed-on bit.
            EXPECT_EQ(KIV_CONTAINER_GET_UINT(list.rows[i], KIV_OPTION_FLAGS) & KIV_OPTION_COMMAND_LINE, 0u)
                << i;
        }
        expectRow(list.rows[app.generalRows], app.firstApp);
        expectRow(list.rows.back(), app.lastApp);

        Part part(app.jobCreate());
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(text(kivContainerGetName(part.get())), text(app.kind));
        // An unnamed part is counted too: LightWave's six null entries stand for six fields. The
        // exact match keeps the index into app.fields valid in the loop.
        ASSERT_EQ(kivContainerNumObjects(part.get()), app.fields.size());
        for (uint32_t i = 0; i < app.fields.size(); ++i) {
            KIV_CONTAINER_OID oid = kivContainerOid(part.get(), i);
            // A field id holds the type in its upper 16 bits and the position in the lower 16.
            // Part fields are all texts, type 7, so position 9 of Maya's part, "filenameFormat",
            // is 0x70009.
            EXPECT_EQ(oid, 0x70000u + i);
            EXPECT_EQ(text(kivContainerOidName(part.get(), oid)), text(app.fields[i])) << i;
            int32_t flags = 0;
            // Puts the expected flags together from the two index lists; a field in neither has 0.
            // In Blender's part field 0 gets 2, field 3 gets 8 and field 1 gets 0.
            for (uint32_t f : app.flagged2)
                flags |= f == i ? 2 : 0;
            for (uint32_t f : app.flagged8)
                flags |= f == i ? 8 : 0;
            EXPECT_EQ(kivContainerOidFlag(part.get(), oid), flags) << i;
            EXPECT_FALSE(kivContainerIsSet(part.get(), oid)) << i; // a new part is empty
        }
        // Every application row fills a text field of the part.
        for (uint32_t i = app.generalRows; i < app.rows; ++i) {
            // The id is taken apart again to see that it fits the part. 3ds Max's "takeList" has
            // 0x70012: type 7, position 18, the last of its 19 fields.
            KIV_CONTAINER_OID field = KIV_CONTAINER_GET_UINT(list.rows[i], KIV_OPTION_KEY);
            EXPECT_EQ(field >> 16, uint32_t(KIV_CONTAINER_TYPE_STRING)) << i;
            EXPECT_LT(field & 0xFFFF, app.fields.size()) << i;
        }
        // Only whether there are choices is compared here, not which function gives them;
        // ChoiceLookups looks at the contents.
        EXPECT_EQ(app.choices == nullptr, krvCloudApp(app.type)->choices == nullptr);
    }
    // Type numbers have gaps: 0 lies below the first type in kApps, 14 between 9 and 17, and 40
    // just above the last.
    EXPECT_EQ(krvCloudApp(0), nullptr);
    EXPECT_EQ(krvCloudApp(14), nullptr);
    EXPECT_EQ(krvCloudApp(40), nullptr);
}

// Takes Maya's list because it has all 38 general rows, while the farm verification list has one
// less. Each row is held against three sources: the values here, the registered option and the
// job's schema.
TEST(JobParts, GeneralRows) {
    registerTable();
    // The order matters, since entry i is compared with row i. Option and job field may be named
    // differently: "sceneName" fills "ShotName" and "renderQueue" fills "Priority".
    struct General {
        const char *name;
        uint32_t mode;
        KIV_CONTAINER_OID field;
        const char *jobField;
    } general[] = {
        {"gpuIncludeList", V, 0x700a9, "GpuIncludeList"},
        {"gpuExcludeList", V, 0x700aa, "GpuExcludeList"},
        {"renderPluginsUsed", V, 0x70087, "RenderPluginsUsed"},
        {"maxCpuSlices", V, 0x10094, "MaxCpuSlices"},
        {"maxGpuSlices", V, 0x10095, "MaxGpuSlices"},
        {"vmProfileName", V, 0x7008f, "VmProfileName"},
        {"vmInstancePrefix", V, 0x70090, "VmInstancePrefix"},
        {"vmCreationCount", V, 0x10099, "VmCreationCount"},
        {"videoOutputDir", V, 0x70036, "VideoOutputDir"},
        {"videoFrameRate", V, 0x70037, "VideoFrameRate"},
        {"videoResolution", V, 0x70038, "VideoFrameResolution"},
        {"videoFormat", V, 0x70064, "VideoFileFormat"},
        {"videoQuality", V, 0x7003f, "VideoQuality"},
        {"videoEncoder", V, 0x700b5, "VideoEncoder"},
        {"videoPreset", V, 0x700c7, "VideoPreset"},
        {"videoFilter", V, 0x700c8, "VideoFilter"},
        {"videoSpeed", V, 0x800c9, "VideoSpeed"},
        {"dynSliceTime", V, 0x100cc, "dynSliceTime"},
        {"videoTimestamp", V, 0x700ca, "VideoTimestamp"},
        {"template", R, 0x10006, "TemplateId"},
        {"appProfile", R, 0x7002f, "ApplicationProfile"},
        {"sceneName", R, 0x70004, "ShotName"},
        {"jobId", R, 0x70005, "JobId"},
        {"jobDescription", V, 0x70016, "JobDescription"},
        {"batchId", V, 0x7007d, "BatchId"},
        {"projectFolder", R, 0x70017, "UserProjectFolder"},
        {"sceneFile", R, 0x70014, "SceneFile"},
        {"frameList", V, 0x70030, "FrameList"},
        {"startFrame", R, 0x1e, "StartFrame"},
        {"endFrame", R, 0x1f, "EndFrame"},
        {"stepFrame", V, 0x10020, "StepFrame"},
        {"outputFolder", R, 0x70015, "UserOutputDir"},
        {"pool", R, 0x7002d, "Pool"},
        {"renderQueue", R, 0x10008, "Priority"},
        {"extraAppOptions", V, 0x70031, "extraOptions"},
        {"deliveryMethod", V, 0x10021, "DeliveryMethod"},
        {"framePerSlice", V, 0x1000d, "FramesPerSlice"},
        {"rootProjectFolder", V, 0x70039, "RootUserProjectFolder"},
    };
    const KRV_SCHEMA_DEF *job = krvSchemaDef("CLOUD_JOB");
    ASSERT_NE(job, nullptr);
    Rows maya(krvCloudMayaOptionListCreate());
    ASSERT_GE(maya.rows.size(), std::size(general));
    for (size_t i = 0; i < std::size(general); ++i) {
        SCOPED_TRACE(general[i].name);
        expectRow(maya.rows[i], {general[i].name, general[i].mode, KRV_OPTION_TARGET_JOB, general[i].field});
        // The help text and argument come from the table.
        KIV_OPTION *registered = kivOptionFind(general[i].name, 0xFFFFFFFF);
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(maya.rows[i], KIV_OPTION_HELP)),
                  text(KIV_CONTAINER_GET_STR(registered, KIV_OPTION_HELP)));
        EXPECT_EQ(text(KIV_CONTAINER_GET_STR(maya.rows[i], KIV_OPTION_ARGUMENT)),
                  text(KIV_CONTAINER_GET_STR(registered, KIV_OPTION_ARGUMENT)));
        // The lower 16 bits are the position in the schema: 0x700a9 gives 169, and 0x1e gives 30
        // with type 0. The bound is checked before the array is read, and comparing the whole id
        // afterwards covers the type as well.
        uint32_t index = general[i].field & 0xFFFF;
        ASSERT_LT(index, job->count);
        EXPECT_EQ(job->fields[index].oid, general[i].field);
        EXPECT_EQ(text(job->fields[index].name), general[i].jobField);
    }
}

// The mode belongs to the application's list, not to the option: "imageWidth" is required for
// Unreal Engine and KeyShot but a plain value for Maya.
TEST(JobParts, ModesThatDifferByType) {
    registerTable();
    Rows unreal(krvCloudUnrealEngineOptionListCreate());
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(unreal, "sceneName"), KIV_OPTION_FLAGS), V);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(unreal, "imageWidth"), KIV_OPTION_FLAGS), R);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(unreal, "imageHeight"), KIV_OPTION_FLAGS), R);
    // "(none)" is what text() returns for null, so this row has no argument text.
    EXPECT_EQ(text(KIV_CONTAINER_GET_STR(findRow(unreal, "level"), KIV_OPTION_ARGUMENT)), "(none)");

    Rows keyShot(krvCloudKeyShotOptionListCreate());
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(keyShot, "sceneName"), KIV_OPTION_FLAGS), R);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(keyShot, "imageWidth"), KIV_OPTION_FLAGS), R);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(keyShot, "imageHeight"), KIV_OPTION_FLAGS), R);

    Rows maya(krvCloudMayaOptionListCreate());
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(maya, "imageWidth"), KIV_OPTION_FLAGS), V);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(maya, "useGpu"), KIV_OPTION_FLAGS), S); // registered as 8
    // The mode given to the list row does not reach the registered option, which keeps its own
    // flags after the list is built.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(kivOptionFindById(60), KIV_OPTION_FLAGS), 8u);

    // The farm verification list asks for the delivery method and has no root project folder.
    Rows verification(krvCloudKorvaVerOptionListCreate());
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(findRow(verification, "deliveryMethod"), KIV_OPTION_FLAGS), R);
    EXPECT_EQ(findRow(verification, "rootProjectFolder"), nullptr);
    // Position 36 is the last of this list's 37 general rows. With "rootProjectFolder" absent,
    // "framePerSlice" closes the general block.
    expectRow(verification.rows[36], {"framePerSlice", V, KRV_OPTION_TARGET_JOB, 0x1000d});
    // An own row carries its whole description.
    KIV_CONTAINER *random = findRow(verification, "randomExitCode");
    ASSERT_NE(random, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(random, KIV_OPTION_ID), 1003u);
    EXPECT_EQ(text(KIV_CONTAINER_GET_STR(random, KIV_OPTION_ARGUMENT)), "value");
    EXPECT_EQ(text(KIV_CONTAINER_GET_STR(random, KIV_OPTION_ID_SYMBOL)), "KRV_ZRP_KORVAVER_RANDOM_EXIT");
    EXPECT_EQ(text(KIV_CONTAINER_GET_STR(random, KIV_OPTION_HELP)),
              "Random exit code ((rand() mod value) == 0)");
    EXPECT_EQ(kivOptionFindById(1003), nullptr); // own options stay out of the table
}

// Kept as they are: in 3ds Max the tile auto-mode and the pre-render script go
// to the fields labelled "tileCols" and "tileAuto"; Houdini's part carries
// Cinema 4D's kind name; LightWave's part has no names at all.
TEST(JobParts, OddPartsKept) {
    registerTable();
    Rows max(krvCloud3DSMAXOptionListCreate());
    Part maxPart(krvCloud3DSMAXJobCreate());
    KIV_CONTAINER *tileAuto = findRow(max, "tileAuto");
    KIV_CONTAINER *preRender = findRow(max, "preRenderScript");
    ASSERT_NE(tileAuto, nullptr);
    ASSERT_NE(preRender, nullptr);
    // The row's field id is turned into a label by asking the part. The label "tileCols" is
    // position 13 of the 3ds Max part and "tileAuto" position 14, so the two options land on
    // 0x7000D and 0x7000E.
    EXPECT_EQ(text(kivContainerOidName(maxPart.get(), KIV_CONTAINER_GET_UINT(tileAuto, KIV_OPTION_KEY))),
              "tileCols");
    EXPECT_EQ(text(kivContainerOidName(maxPart.get(), KIV_CONTAINER_GET_UINT(preRender, KIV_OPTION_KEY))),
              "tileAuto");
    // No option of that name exists here, so the field labelled "tileCols" has no second row
    // competing for it by name.
    EXPECT_EQ(findRow(max, "tileCols"), nullptr);

    Part houdini(krvCloudHoudiniJobCreate());
    Part c4d(krvCloudC4DJobCreate());
    EXPECT_STREQ(kivContainerGetName(houdini.get()), "C4D JOB");
    EXPECT_STREQ(kivContainerGetName(c4d.get()), "C4D JOB");
    // The shared kind name does not make the parts alike: field 0 is "compositingNode" in
    // Houdini's and "imagePrefix" in Cinema 4D's. Code must not tell parts apart by this name.
    EXPECT_NE(text(kivContainerOidName(houdini.get(), 0x70000)),
              text(kivContainerOidName(c4d.get(), 0x70000)));

    Part lightwave(krvCloudLightwaveJobCreate());
    EXPECT_EQ(kivContainerGetName(lightwave.get()), nullptr);
    EXPECT_EQ(kivContainerNumObjects(lightwave.get()), 6u);
}

// The index is not the field's position in the part: Blender's field 1 is "imageFormat", while its
// choices 1 begin with BLENDER_EEVEE. Indexes may have gaps, as 3ds Max has 0 and 2 but no 1, and
// one option id, such as 55, has different values in different applications.
TEST(JobParts, ChoiceLookups) {
    struct Case {
        const KRV_OPTION_CHOICES_ROW *(*lookup)(int32_t);
        int32_t index;
        int32_t option; // 0: none
        const char *valuesStart;
    } cases[] = {
        {krvCloud3DSMAXOptionChoices, 2, 58, "CGA (320 x 200),VGA (640 x 480),"},
        {krvCloud3DSMAXOptionChoices, 1, 0, nullptr},
        {krvCloud3DSMAXOptionChoices, 0, 55, "PNG Image File,BMP Image File,"},
        {krvCloudBlenderOptionChoices, 1, 53, "BLENDER_EEVEE,CYCLES,PRORENDER"},
        {krvCloudBlenderOptionChoices, 7, 143, "Redshift,ProRender,CYCLES,octane,eevee"},
        {krvCloudBlenderOptionChoices, 8, 0, nullptr},
        {krvCloudC4DOptionChoices, 8, 154,
         "VRay,C4D_Physical,C4D_Standard,Arnold,Maxwell,Furryball,Corona,Thea"},
        {krvCloudMayaOptionChoices, 6, 82,
         "name,name.ext,name.#.ext,name.ext.#,name.#,name#.ext,,name_#.ext"},
        {krvCloudKeyShotOptionChoices, 0, 55, "png,bmp,exr,jpg,tga,tif"},
        {krvCloudKeyShotOptionChoices, 2, 0, nullptr},
        {krvCloudUnrealEngineOptionChoices, 0, 55, "exr,png,bmp,jpg"},
        {krvCloudLightwaveOptionChoices, 0, 55, "<default>,LW_Alias(.als),"},
        {krvCloudLightwaveOptionChoices, 2, 58, "<default>,CGA (320 x 200),"},
        {krvCloudLightwaveOptionChoices, -1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const KRV_OPTION_CHOICES_ROW *row = c.lookup(c.index);
        // Cases without a row stop here, before the row and the null valuesStart are used.
        if (!c.option) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->optionId, c.option);
        EXPECT_EQ(row->index, c.index);
        // rfind from position 0 can match only at the very start, so this is a "begins with" test;
        // a longer list still passes. Where the expected text ends in a comma, its last entry is
        // compared whole.
        EXPECT_EQ(std::string(row->values).rfind(c.valuesStart, 0), 0u) << row->values;
    }
    // LightWave's sizes are 3ds Max's with "<default>" in front; both end on the same size.
    EXPECT_EQ(std::string(krvCloudLightwaveOptionChoices(2)->values),
              std::string("<default>,") + krvCloud3DSMAXOptionChoices(2)->values);
    std::string sizes = krvCloud3DSMAXOptionChoices(2)->values;
    // The leading comma makes the match begin at an entry's start, so a longer name with the same
    // ending would not pass.
    const std::string last = ",65mm 15 PERF 4K (4096 x 3060)";
    EXPECT_EQ(sizes.substr(sizes.size() - last.size()), last);
    EXPECT_EQ(krvCloudAppOptionChoices(krvCloudApp(8), 0), nullptr); // After Effects has none
}

// Uses a made-up application with two copied options and none of its own, so that the one dropped
// row shows in the count.
TEST(JobParts, UnregisteredCopyIsLeftOut) {
    registerTable();
    const KRV_OPTION_COPY copies[] = {{17, KRV_OPTION_MODE_VALUE, 0x70000},
                                      {54, KRV_OPTION_MODE_REQUIRED, 0x70001}};
    // A copy, so that the library's own LightWave entry stays as it is for the other tests. It
    // only points to the copies array, which must live as long as the entry is used.
    KRV_CLOUD_APP app = krvCloudAppLightwave;
    app.copies = copies;
    app.copyCount = 2;
    app.own = nullptr;
    app.ownCount = 0;
    Rows list(krvCloudAppOptionListCreate(&app));
    // 38 general rows and one of the two copies: id 17 is not registered and adds no row, not even
    // an empty one.
    ASSERT_EQ(list.rows.size(), 39u);
    // The name comes from the registered option 54, the mode and field from the copy entry, so the
    // dropped first entry does not shift them.
    expectRow(list.rows.back(), {"imagePrefix", R, P, 0x70001});
    // Without an application there is neither a list nor a part, so nothing has to be released
    // here.
    EXPECT_EQ(krvCloudAppOptionListCreate(nullptr), nullptr);
    EXPECT_EQ(krvCloudAppJobCreate(nullptr), nullptr);
}
