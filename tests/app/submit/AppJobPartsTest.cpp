// The application parts as one table: per application a request, every
// non-empty field its part must carry (all others empty), and the
// job fields the application sets (folders a sync skips, options dropped on
// the nodes, the tile and take-list bits). The chosen render layers have a
// table of their own.
#include "submit/appJobParts.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

namespace {

using Fields = std::map<KIV_CONTAINER_OID, std::string>;

// The non-empty text fields of the job's application part; false when the job carries none.
bool partFields(KIV_CONTAINER *job, Fields *fields) {
    kivtest::Record part(kivContainerBinaryGetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
    if (!part.c) return false;
    for (uint32_t i = 0; i < kivContainerNumObjects(part.c); ++i) {
        const KIV_CONTAINER_OID oid = kivContainerOid(part.c, i);
        const std::string text = kivContainerText(part.c, oid);
        if (!text.empty()) (*fields)[oid] = text;
    }
    return true;
}

QJsonObject json(const char *text) {
    return QJsonDocument::fromJson(text).object();
}

struct Case {
    const char *what;
    TEMPLATE_ID type;
    const char *request;
    bool hasPart;
    Fields part;
    const char *syncIgnoreDirs;
    const char *removeOptions;
    bool tileJob;
    bool takeList;
};

const char *const kMaxIgnore =
    "images,Archives,AutoBackup,Downloads,Export,Fluid Simulations,Import,Previews.RenderOutput,VideoPost";

TEST(AppJobParts, PartsOfEveryApplication) {
    const Case cases[] = {
        {"Maya with Redshift on the GPU",
         1,
         R"({"renderEngine": "Redshift", "gpuPerSlice": "2", "imagePrefix": "<Scene>/<RenderLayer>",
             "imageFormat": "exr", "filenameFormat": "name.#.ext", "sceneName": "shot", "imageWidth": "1920",
             "imageHeight": "1080", "cameraName": "cam1", "workingDir": "/w", "tileRenderer": "x",
             "tileRows": "2", "tileCols": "3", "tileAuto": true, "useGpu": true,
             "scannerJson": {"web_ui_render_layer": {"render_layers": {
                 "b": {"current_value": 1}, "a": {"current_value": true}, "c": {"current_value": 0},
                 "d": {"current_value": 2}}}}})",
         true,
         {{0x70000, "Redshift"},
          {0x70001, "<Scene>/<RenderLayer>"},
          {0x70002, "exr"},
          {0x70003, "1920"},
          {0x70004, "1080"},
          {0x70005, "cam1"},
          {0x70006, "b,d"},
          {0x70008, "/w"},
          {0x70009, "name.#.ext"},
          {0x7000B, "x"},
          {0x7000C, "2"},
          {0x7000D, "3"},
          {0x7000E, "pool"},
          {0x7000F, "true"},
          {0x70010, "REDSHIFT"},
          {0x70011, "2"},
          {0x70012, "shot"},
          {0x70013, "<Scene>/<RenderLayer>"}},
         "images,data,clips,movies",
         "im",
         false,
         false},
        {"Maya with the engine in lower case",
         1,
         R"({"renderEngine": "redshift", "gpuPerSlice": "2",
             "imagePrefix": "img", "useGpu": "true"})",
         true,
         {{0x70000, "redshift"}, {0x70001, "img"}, {0x70013, "img"}},
         "images,data,clips,movies",
         "",
         false,
         false},
        {"Maya with IRay drops the GPUs per slice",
         1,
         R"({"renderEngine": "IRay", "gpuPerSlice": "2"})",
         true,
         {{0x70000, "IRay"}, {0x70010, "IRAY"}},
         "images,data,clips,movies",
         "",
         false,
         false},
        {"Maya tiles with Arnold",
         1,
         R"({"renderEngine": "Arnold", "tileSubmit": true, "tileRenderer": "vray", "gpuPerSlice": "4"})",
         true,
         {{0x70000, "Arnold"}, {0x7000A, "true"}, {0x7000B, "Arnold"}, {0x70010, "ARNOLD"}},
         "images,data,clips,movies",
         "",
         true,
         false},
        {"Blender with Eevee on the GPU",
         2,
         R"({"imagePrefix": "img", "imageFormat": "PNG", "renderEngine": "CYCLES", "useGpu": true,
             "gpuRenderer": "eevee", "imageWidth": "1920", "imageHeight": "1080", "tileRows": "2",
             "gpuPerSlice": "2", "bakeJob": true})",
         true,
         {{0x70000, "img"},
          {0x70001, "PNG"},
          {0x70002, "BLENDER_EEVEE"},
          {0x70003, "true"},
          {0x70004, "true"},
          {0x70008, "blender"},
          {0x70009, "2"},
          {0x7000C, "eevee"},
          {0x7000D, "CYCLES"}},
         nullptr,
         "",
         false,
         false},
        {"Blender with ProRender",
         2,
         R"({"renderEngine": "CYCLES", "useGpu": true, "gpuRenderer": "ProRender"})",
         true,
         {{0x70002, "RPR"},
          {0x70004, "true"},
          {0x70008, "blender"},
          {0x7000C, "ProRender"},
          {0x7000D, "CYCLES"}},
         nullptr,
         "",
         false,
         false},
        {"Blender tiles",
         2,
         R"({"renderEngine": "CYCLES", "gpuRenderer": "eevee", "tileSubmit": true, "tileAuto": true,
             "imageWidth": "1920", "imageHeight": "1080", "tileCols": "4"})",
         true,
         {{0x70002, "CYCLES"},
          {0x70005, "1920"},
          {0x70006, "1080"},
          {0x70007, "true"},
          {0x70008, "blender"},
          {0x7000A, "4"},
          {0x7000B, "pool"},
          {0x7000D, "CYCLES"}},
         nullptr,
         "",
         true,
         false},
        {"3ds Max with everything on",
         3,
         R"({"workingPath": "/w", "imagePrefix": "img", "imageFormat": "exr", "imageSize": "HD",
             "camera": "cam", "verboseLevel": "3", "imageWidth": "1920", "imageHeight": "1080",
             "tileRows": "2", "tileCols": "9", "gpuRenderer": "REDSHIFT", "gamaCorrection": true,
             "continueOnError": true, "tileSubmit": true, "tileAuto": true, "maxwell": true,
             "useGpu": true, "gpuPerSlice": "2"})",
         true,
         {{0x70000, "img"},
          {0x70001, "exr"},
          {0x70002, "HD"},
          {0x70003, "cam"},
          {0x70004, "true"},
          {0x70005, "true"},
          {0x70006, "/w"},
          {0x70007, "3"},
          {0x70008, "1920"},
          {0x70009, "1080"},
          {0x7000A, "true"},
          {0x7000B, "3dsmax"},
          {0x7000C, "2"},
          {0x7000D, "pool"},
          {0x7000E, "maxwell"},
          {0x7000F, "true"},
          {0x70010, "REDSHIFT"},
          {0x70011, "2"}},
         kMaxIgnore,
         "",
         true,
         false},
        {"3ds Max with switches sent as texts",
         3,
         R"({"gamaCorrection": "true", "useGpu": "true", "gpuPerSlice": "2", "tileSubmit": 1})",
         true,
         {{0x7000B, "3dsmax"}},
         kMaxIgnore,
         "",
         false,
         false},
        {"the verification job",
         9,
         R"({"processingTime": "10", "maxProcessingTime": "20", "sampleSize": "5", "randomExitCode": "1",
             "imagePrefix": "img", "takeList": "a"})",
         true,
         {{0x70000, "10"}, {0x70001, "20"}, {0x70002, "5"}, {0x70003, "1"}},
         nullptr,
         "",
         false,
         false},
        {"Cinema 4D with everything on",
         17,
         R"({"imagePrefix": "img", "take": "Main", "imageWidth": "1920", "imageHeight": "1080",
             "imageFormat": "PNG", "multipass": true, "outputFolder": "/renders/out", "cpuRenderer": "Standard",
             "useGpu": true, "gpuRenderer": "REDSHIFT", "gpuPerSlice": "2", "tileRows": "2", "tileCols": "3",
             "tileSubmit": true, "tileAuto": true, "takeList": "Main,Alt"})",
         true,
         {{0x70000, "img"},
          {0x70001, "PNG"},
          {0x70002, "/renders/out"},
          {0x70003, "true"},
          {0x70004, "REDSHIFT"},
          {0x70005, "Main"},
          {0x70006, "Standard"},
          {0x70007, "2"},
          {0x70008, "1920"},
          {0x70009, "1080"},
          {0x7000A, "true"},
          {0x7000B, "2"},
          {0x7000C, "3"},
          {0x7000D, "pool"},
          {0x7000E, "Main,Alt"}},
         nullptr,
         "",
         true,
         true},
        {"Cinema 4D without GPU, tiles or takes",
         17,
         R"({"imagePrefix": "img", "gpuRenderer": "REDSHIFT", "gpuPerSlice": "2", "outputFolder": "/o"})",
         true,
         {{0x70000, "img"}},
         nullptr,
         "",
         false,
         false},
        {"LightWave",
         28,
         R"({"imagePrefix": "img", "imageFormat": "PNG", "imageSize": "HD", "camera": "cam", "useGpu": true})",
         true,
         {{0x70000, "img"}, {0x70001, "PNG"}, {0x70002, "HD"}, {0x70003, "cam"}, {0x70005, "true"}},
         nullptr,
         "",
         false,
         false},
        {"Houdini",
         33,
         R"({"compositingNode": "/img/comp", "renderingNode": "/out/mantra", "takeName": "main",
             "outputSpec": "$HIP/render/$F4.exr", "imageWidth": "1920", "imageHeight": "1080",
             "imagePrefix": "img", "imageFormat": "exr", "driver": "/out/mantra", "useGpu": true})",
         true,
         {{0x70000, "/img/comp"},
          {0x70001, "/out/mantra"},
          {0x70002, "main"},
          {0x70003, "$HIP/render/$F4.exr"},
          {0x70004, "1920"},
          {0x70005, "1080"}},
         nullptr,
         "",
         false,
         false},
        {"After Effects",
         8,
         R"({"imagePrefix": "img", "tileSubmit": true})",
         false,
         {},
         nullptr,
         "",
         false,
         false},
        {"KeyShot", 34, R"({"imagePrefix": "img"})", false, {}, nullptr, "", false, false},
        {"Unreal Engine", 39, R"({"imagePrefix": "img"})", false, {}, nullptr, "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::Record job(krvContainerCloudJob());
        buildApplicationJobPart(c.type, json(c.request), job.c);
        Fields part;
        EXPECT_EQ(partFields(job.c, &part), c.hasPart);
        EXPECT_EQ(part, c.part);
        EXPECT_EQ(kivContainerText(job.c, KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST),
                  c.syncIgnoreDirs ? c.syncIgnoreDirs : "");
        EXPECT_EQ(kivContainerText(job.c, KRV_CLOUD_JOB_REMOVE_OPTION_LIST), c.removeOptions);
        EXPECT_EQ(kivContainerIsFlagSet2(job.c, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_TILE) != 0, c.tileJob);
        EXPECT_EQ(kivContainerIsFlagSet2(job.c, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_TAKE_LIST) != 0,
                  c.takeList);
    }
}

TEST(AppJobParts, NoJobNoPart) {
    buildApplicationJobPart(1, json(R"({"imagePrefix": "img"})"), nullptr);
}

TEST(AppJobParts, ChosenRenderLayers) {
    const struct {
        const char *scanner; // the value of "scannerJson"
        QStringList layers;
    } cases[] = {
        {R"({"web_ui_render_layer": {"render_layers": {"z": {"current_value": 1}, "a": {"current_value": -3},
             "m": {"current_value": 0}, "t": {"current_value": true}, "h": {"current_value": 0.5},
             "s": {"current_value": "1"}, "n": 7}}})",
         {"a", "z"}},
        {R"({"web_ui_render_layer": {"render_layers": []}})", {}},
        {R"({"web_ui_render_layer": []})", {}},
        {R"({"render_layers": {"a": {"current_value": 1}}})", {}},
        {R"("text")", {}},
    };
    for (const auto &c : cases) {
        const QByteArray request = QByteArray(R"({"scannerJson": )") + c.scanner + "}";
        EXPECT_EQ(selectedRenderLayers(QJsonDocument::fromJson(request).object()), c.layers) << c.scanner;
    }
    EXPECT_EQ(selectedRenderLayers(QJsonObject()), QStringList());
}

} // namespace
