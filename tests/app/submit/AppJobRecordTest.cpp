// The job record builder: every job field a request fills, the session's
// identities and lists, the render command line of each application with the
// passed-on options (golden, the random queue id put back to "QID"), the
// rules of the edge cases, and the side files: read only as bounded regular
// files (a FIFO does not block), deleted only inside the temp folders.
#include "submit/appJobRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KivraneOptions.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "../SessionFixture.h"
#include "TestSupport.h"
#include "api/cloudApiOptionTable.h"
#include "korvalin.h"

namespace {

using kivtest::Record;

QJsonObject json(const char *text) {
    return QJsonDocument::fromJson(text).object();
}

std::string text(KIV_CONTAINER *job, KIV_CONTAINER_OID oid) {
    return kivContainerText(job, oid);
}

uint32_t number(KIV_CONTAINER *job, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(job, oid);
}

bool bit(KIV_CONTAINER *job, KIV_CONTAINER_OID oid, uint32_t mask) {
    return kivContainerIsFlagSet2(job, oid, mask) != 0;
}

// The sync list the job carries, without its closing NUL.
std::string syncList(KIV_CONTAINER *job) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, &length);
    if (!bytes || length == 0) return std::string();
    EXPECT_EQ(bytes[length - 1], 0);
    return std::string(reinterpret_cast<const char *>(bytes), length - 1);
}

// How often the piece occurs in the text.
int count(const std::string &text, const char *piece) {
    int found = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++found;
    return found;
}

// The render command with the job's random queue id written as "QID".
std::string command(KIV_CONTAINER *job) {
    std::string line = text(job, KRV_CLOUD_JOB_RENDER_COMMAND);
    const std::string qid = text(job, KRV_CLOUD_JOB_QID);
    for (size_t at = qid.empty() ? std::string::npos : line.find(qid); at != std::string::npos;
         at = line.find(qid, at + 3))
        line.replace(at, qid.size(), "QID");
    return line;
}

class JobRecord : public testing::Test {
  protected:
    void SetUp() override {
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
        saved_[0] = tempFolder, saved_[1] = tempCliFolder;
        tempFolder = path("tmp");
        tempCliFolder = path("tmpcli");
        for (const char *folder : {"tmp", "tmpcli", "elsewhere", "proj"})
            QDir().mkpath(path(folder));
        loadPriorityNames(nullptr, 0); // "PRIORITY 00" to "PRIORITY 24"
        kivtest::loadList(KRV_CLOUD_LOGIN_RENDER_PLUGINS,
                          {kivtest::plugin("Redshift", 1, "Maya2024:Autodesk Maya"),
                           kivtest::plugin("MtoA", 1, "Maya2024:Autodesk Maya")});
        session_.change([](SessionValues &s) {
            s.studioName = "Studio One";
            s.cid = "CID1";
            s.zrp = "ZRP1";
            s.lid = "LID1";
            s.username = "artist";
            s.wolMaxNodes = 3;
            s.renderQueuePriorityMask = (1u << 3) | (1u << 7);
        });
    }
    void TearDown() override {
        tempFolder = saved_[0], tempCliFolder = saved_[1];
        setSessionList2(nullptr);
    }

    QString path(const char *name) const { return QString::fromStdString(dir_.file(name)); }
    std::string file(const char *name) const { return dir_.file(name); }

    kivtest::TempDir dir_;
    kivtest::SessionScope session_;
    QString saved_[2];
};

TEST_F(JobRecord, FieldsOfTheRequestAndTheSession) {
    const QJsonObject request = json(R"({
        "projectFolder": "/p", "sceneFile": "/scenes/a.mb", "outputFolder": "/out", "startFrame": -5,
        "endFrame": 10, "stepFrame": 2, "extraAppOptions": "-x 1", "appProfile": "Maya2024",
        "sceneName": "shot", "jobId": "J1", "jobDescription": "first", "renderQueue": "PRIORITY 07",
        "deliveryMethod": "FTPUPLOAD", "pool": "cpu", "framePerSlice": 4, "removeProject": true,
        "jobEmailReport": true, "useNetworkProjectFolder": true, "useNetworkOutputFolder": true,
        "dynamicSliceTime": 30, "preflightFrames": "1,5", "modifierLog": "changed",
        "videoEnable": true, "videoOutputDir": "/v", "videoQuality": "high", "videoFrameRate": "24 fps",
        "videoResolution": "1920x1080", "videoFormat": "mp4", "scannerJson": {"k": 1}, "frameList": "1-3"})");
    Record job(buildCloudJobFromRequest(request, 1));
    ASSERT_NE(job.c, nullptr);
    const struct {
        KIV_CONTAINER_OID oid;
        const char *text;
    } texts[] = {
        {KRV_CLOUD_JOB_USER_PROJECT_FOLDER, "/p"},
        {KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER, "/p"},
        {KRV_CLOUD_JOB_SCENE_FILE, "/scenes/a.mb"},
        {KRV_CLOUD_JOB_USER_OUTPUT_DIR, "/out"},
        {KRV_CLOUD_JOB_FRAME_LIST, ""},
        {KRV_CLOUD_JOB_EXTRA_OPTIONS, "-x 1"},
        {KRV_CLOUD_JOB_APPLICATION_PROFILE, "Maya2024"},
        {KRV_CLOUD_JOB_RENDER_PLUGINS_USED, "Redshift,MtoA"},
        {KRV_CLOUD_JOB_STUDIO_NAME, "Studio One"},
        {KRV_CLOUD_JOB_CID, "CID1"},
        {KRV_CLOUD_JOB_UID, "ZRP1"},
        {KRV_CLOUD_JOB_LID, "LID1"},
        {KRV_CLOUD_JOB_USER_PROFILE_PROJECT_NAME, ""},
        {KRV_CLOUD_JOB_SHOT_NAME, "shot"},
        {KRV_CLOUD_JOB_JOB_ID, "J1"},
        {KRV_CLOUD_JOB_JOB_DESCRIPTION, "first"},
        {KRV_CLOUD_JOB_USER_NAME, "artist"},
        {KRV_CLOUD_JOB_POOL, "cpu"},
        {KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR, "/out"},
        {KRV_CLOUD_JOB_PREFLIGHT_FRAMES, "1,5"},
        {KRV_CLOUD_JOB_MODIFIED_LOG, "changed"},
        {KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG, ""},
        {KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, "/v"},
        {KRV_CLOUD_JOB_VIDEO_QUALITY, "high"},
        {KRV_CLOUD_JOB_VIDEO_FRAME_RATE, "24 fps"},
        {KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION, "1920x1080"},
        {KRV_CLOUD_JOB_VIDEO_FILE_FORMAT, "mp4"},
        {KRV_CLOUD_JOB_MODIFIED_JSON_OBJECT, "{\n    \"k\": 1\n}\n"},
        {KRV_CLOUD_JOB_FRAMES, "4294967291-10 (step=2)"},
    };
    for (const auto &t : texts)
        EXPECT_EQ(text(job.c, t.oid), t.text) << std::hex << t.oid;
    const struct {
        KIV_CONTAINER_OID oid;
        uint32_t value;
    } numbers[] = {
        {KRV_CLOUD_JOB_START_FRAME, uint32_t(-5)},
        {KRV_CLOUD_JOB_END_FRAME, 10},
        {KRV_CLOUD_JOB_STEP_FRAME, 2},
        {KRV_CLOUD_JOB_TEMPLATE_ID, 1},
        {KRV_CLOUD_JOB_NUM_WOL_NODES, 3},
        {KRV_CLOUD_JOB_PRIORITY, 7},
        {KRV_CLOUD_JOB_DELIVERY_METHOD, uint32_t(krvDeliveryMethodFromKey("ftpUpload"))},
        {KRV_CLOUD_JOB_FRAMES_PER_SLICE, 4},
        {KRV_CLOUD_JOB_DYN_SLICE_TIME, 30},
        {KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_PREFLIGHT | KRV_JOB_FLAG_VIDEO_A},
        {KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_CLIENT_TYPE_3},
        {KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_REMOVE_PROJECT | KRV_JOB_FLAG3_EMAIL_REPORT |
                                   KRV_JOB_FLAG3_NETWORK_PROJECT | KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3},
        {KRV_CLOUD_JOB_FLAGS4, KRV_JOB_FLAG4_SCANNER_DATA},
        {KRV_CLOUD_JOB_COLOR_ID, 0},
        {KRV_CLOUD_JOB_REMOVAL_METHOD, 0},
    };
    for (const auto &n : numbers)
        EXPECT_EQ(number(job.c, n.oid), n.value) << std::hex << n.oid;
    EXPECT_EQ(text(job.c, KRV_CLOUD_JOB_QID).rfind("QID:", 0), 0u) << text(job.c, KRV_CLOUD_JOB_QID);
    // The whole request travels as JSON text, keys no step reads included.
    EXPECT_EQ(QJsonDocument::fromJson(text(job.c, KRV_CLOUD_JOB_VANTOREL_JSON_JOB_OBJECT).c_str()).object(),
              request);
    EXPECT_EQ(QByteArray::fromStdString(text(job.c, KRV_CLOUD_JOB_VANTOREL_JSON_JOB_OBJECT)),
              QJsonDocument(request).toJson(QJsonDocument::Indented));
    // Two records never share a queue id.
    Record second(buildCloudJobFromRequest(request, 1));
    EXPECT_NE(text(job.c, KRV_CLOUD_JOB_QID), text(second.c, KRV_CLOUD_JOB_QID));
}

// The general rows every line begins with, for the request below.
std::string lineHead(const char *templateName) {
    return std::string("krv --submit --template ") + templateName +
           " --cloudQueueId QID --sceneName shot --appPath \"$APP(P)\" --jobId J1"
           " --sceneFile \"$KRV(WIP_PROJECT_DIR)/s.scene\" --startFrame 1 --endFrame 10 --stepFrame 1"
           " --outputDir \"$KRV(WIP_OUTPUT_DIR)\" --pools cpu --priority 3 --username artist --wolMaxNodes 3"
           " --compAction remove --useAllCores --framePerSlice $KRV(FRAMES-PER-SLICE) --maxCpuSlices 0"
           " --dynSliceTime 0";
}

TEST_F(JobRecord, GoldenCommandLinePerApplication) {
    // Every request passes on the same client options: two values (one with
    // a blank, one with a "+", both quoted), two switches that read as yes,
    // one that reads as no, an empty value, a switch sent as a text, and a
    // key that is no passed-on option. They follow the application's rows in
    // key order.
    const char *const passedOn = R"("gpuPerSlice": "2", "extraArgs": "-v 3", "noOutputCheck": "yes",
        "startSuspended": "TRUE", "cooperativeRender": "no", "renderTool": "", "useGpu": "true",
        "frameList": "1-3", "scriptProfile": "a+b")";
    const std::string passedOnTail = " --extraArgs \"-v 3\" --gpuPerSlice 2 --noOutputCheck  --scriptProfile "
                                     "\"a+b\" --startSuspended  --useGpu ";
    const struct {
        TEMPLATE_ID type;
        const char *request;
        const char *templateName; // null: no line at all
        const char *applicationRows;
    } cases[] = {
        {1, R"("renderEngine": "Arnold", "imagePrefix": "img", "imageFormat": "exr", "cameraName": "cam")",
         "\"Autodesk Maya\"",
         " --projectFolder \"$KRV(WIP_PROJECT_DIR)\" --useRenderer Arnold --imagePrefix \"img\"  "
         "--tileImagePrefix img"
         " --imageFormat exr --cameraName cam --gpuRenderer ARNOLD --useRenderer arnold"},
        {2, R"("renderEngine": "CYCLES", "imagePrefix": "img", "imageFormat": "PNG")", "Blender",
         " --imagePrefix \"img\"   --tileImagePrefix img --imageFormat PNG --renderEngine CYCLES "
         "--tileRenderer blender"
         " --cpuRenderer CYCLES"},
        {3, R"("imagePrefix": "img", "imageFormat": "exr", "camera": "cam", "maxwell": true)",
         "\"3D Studio Max\"",
         " --imagePrefix img --tileImagePrefix img --imageFormat exr --cameraToUse cam --tileRenderer 3dsmax"
         " --preRenderScript maxwell"},
        {9, R"("processingTime": "10", "maxProcessingTime": "20")", "\"Korvalin Verification\"",
         " --procTime 10 --procMax 20"},
        {17, R"("imagePrefix": "img", "imageFormat": "PNG", "take": "Main")", "\"Cinema 4D\"",
         " --imagePrefix img  --tileImagePrefix img --outputFormat PNG --take \"Main\""},
        {28, R"("imagePrefix": "img", "imageFormat": "PNG", "camera": "cam")", "LightWave",
         " --imagePrefix img --imageFormat PNG --camera cam --contentFolder \"$KRV(WIP_PROJECT_DIR)\""},
        {33, R"("renderingNode": "/out/mantra", "outputSpec": "$HIP/r.exr")", "Houdini", ""},
        // No application part here, so no line and no passed-on options.
        {8, R"("imagePrefix": "img")", nullptr, ""},
        {34, R"("imagePrefix": "img")", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string body = std::string(R"({"projectFolder": "/p", "sceneFile": "/s.scene",
            "outputFolder": "/out", "startFrame": 1, "endFrame": 10, "sceneName": "shot", "jobId": "J1",
            "appProfile": "P", "pool": "cpu", "renderQueue": "PRIORITY 03", "deliveryMethod": "job", )") +
                                 c.request + ", " + passedOn + "}";
        Record job(buildCloudJobFromRequest(json(body.c_str()), c.type));
        ASSERT_NE(job.c, nullptr);
        EXPECT_EQ(number(job.c, KRV_CLOUD_JOB_TEMPLATE_ID), c.type);
        EXPECT_EQ(command(job.c), c.templateName ? lineHead(c.templateName) + c.applicationRows + passedOnTail
                                                 : std::string());
    }
}

struct EdgeCase {
    const char *what;
    TEMPLATE_ID type;
    const char *request;
    std::function<void(KIV_CONTAINER *job)> check;
};

TEST_F(JobRecord, EdgeCases) {
    const EdgeCase cases[] = {
        {"no stepFrame", 1, R"({"startFrame": 1, "endFrame": 10})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_STEP_FRAME), 1u);
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_FRAMES), "1-10 (step=1)");
         }},
        {"the network output folder", 1, R"({"outputFolder": "/out", "useNetworkOutputFolder": true,
            "deliveryMethod": "frame"})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR), "/out");
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_DELIVERY_METHOD),
                       uint32_t(krvDeliveryMethodFromKey("frame")));
         }},
        {"a tile job delivers nothing per frame", 1,
         R"({"outputFolder": "/out", "useNetworkOutputFolder": true,
            "deliveryMethod": "frame", "tileSubmit": true, "renderEngine": "Arnold"})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR), "");
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_DELIVERY_METHOD), 0u);
             EXPECT_TRUE(bit(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_TILE));
         }},
        {"useGpu as a text adds the switch once", 33, R"({"useGpu": "true"})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(count(text(job, KRV_CLOUD_JOB_RENDER_COMMAND), "--useGpu"), 1);
         }},
        {"useGpu as JSON true passes on nothing", 33, R"({"useGpu": true})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(count(text(job, KRV_CLOUD_JOB_RENDER_COMMAND), "--useGpu"), 0);
         }},
        {"useGpu as JSON true reaches the line through the Maya part", 1, R"({"useGpu": true})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(count(text(job, KRV_CLOUD_JOB_RENDER_COMMAND), "--useGpu"), 1);
         }},
        {"gpuPerSlice as a text", 1, R"({"gpuPerSlice": "2"})",
         [](KIV_CONTAINER *job) {
             EXPECT_NE(text(job, KRV_CLOUD_JOB_RENDER_COMMAND).find(" --gpuPerSlice 2"), std::string::npos);
         }},
        {"gpuPerSlice empty", 1, R"({"gpuPerSlice": ""})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_RENDER_COMMAND).find("--gpuPerSlice"), std::string::npos);
         }},
        {"video keys without videoEnable", 1,
         R"({"videoEnable": false, "videoOutputDir": "/v", "videoFormat": "mp4"})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR), "");
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_VIDEO_FILE_FORMAT), "");
             EXPECT_FALSE(bit(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_VIDEO_A));
         }},
        {"an unknown queue and delivery method", 1,
         R"({"renderQueue": "Nowhere", "deliveryMethod": "pigeon"})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_PRIORITY), 0u);
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_DELIVERY_METHOD), 10u);
         }},
        {"an empty scanner object and empty preflight frames", 1,
         R"({"scannerJson": {}, "preflightFrames": ""})",
         [](KIV_CONTAINER *job) {
             EXPECT_EQ(text(job, KRV_CLOUD_JOB_MODIFIED_JSON_OBJECT), "");
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_FLAGS4), 0u);
             EXPECT_EQ(number(job, KRV_CLOUD_JOB_FLAGS), 0u);
         }},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Record job(buildCloudJobFromRequest(json(c.request), c.type));
        ASSERT_NE(job.c, nullptr);
        c.check(job.c);
    }
}

TEST_F(JobRecord, DefaultLowPriorityTakesTheHighestQueue) {
    session_.change([](SessionValues &s) { s.defaultLowPriority = true; });
    Record job(buildCloudJobFromRequest(json(R"({"renderQueue": "PRIORITY 03"})"), 1));
    EXPECT_EQ(number(job.c, KRV_CLOUD_JOB_PRIORITY), 7u);
}

// ---- Side files ------------------------------------------------------------

TEST_F(JobRecord, PluginLogsAreReadAndRemovedOnlyInTheTempFolders) {
    ASSERT_EQ(::symlink(file("elsewhere/linked.log").c_str(), file("tmp/link.log").c_str()), 0);
    const struct {
        const char *what;
        const char *path; // below the test folder; written with the log first unless null content
        const char *content;
        const char *stored;
        bool left;
    } cases[] = {
        {"in the temp folder", "tmp/plugin.log", "line 1\r\nline 2\n", "line 1\nline 2\n", false},
        {"in the command-line temp folder", "tmpcli/sub/plugin.log", "cli", "cli", false},
        {"elsewhere", "elsewhere/plugin.log", "kept", "kept", true},
        {"a folder named like the temp folder", "tmp2/plugin.log", "kept", "kept", true},
        {"in the temp folder through a link", "tmp/link.log", "linked", "linked", true},
        {"missing", "tmp/none.log", nullptr, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target =
            std::string(c.path) == "tmp/link.log" ? file("elsewhere/linked.log") : file(c.path);
        if (c.content) kivtest::writeFile(target, c.content);
        kivtest::QtMessageCapture messages;
        Record job(buildCloudJobFromRequest(QJsonObject{{"pluginLogPath", path(c.path)}}, 1));
        EXPECT_EQ(text(job.c, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG), c.stored);
        EXPECT_EQ(kivtest::exists(target), c.left);
        EXPECT_EQ(!messages.texts(QtWarningMsg).filter("left in place").isEmpty(), c.left);
    }
}

TEST_F(JobRecord, SideFilesNamingAFifoDoNotBlock) {
    const std::string fifo = file("tmp/plugin.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that only a read (never the open) could wait.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QString named = QString::fromStdString(fifo);
    const QJsonObject request{{"projectFolder", path("proj")},
                              {"pluginLogPath", named},
                              {"assetFilePath", named},
                              {"syncListPath", named}};
    auto building = std::async(std::launch::async, [&] { return buildCloudJobFromRequest(request, 1); });
    if (building.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the build waits on the FIFO";
        ::close(writer); // the reader then sees the end
    }
    Record job(building.get());
    ::close(writer);
    EXPECT_EQ(text(job.c, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG), "");
    EXPECT_EQ(syncList(job.c), "");
    EXPECT_EQ(kivtest::folderNames(file("tmp")), std::vector<std::string>{"plugin.fifo"});
}

TEST_F(JobRecord, DevicesAndOversizedFilesAreNotRead) {
    const std::string big = file("tmp/big.log");
    kivtest::writeFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), kSideFileLimit + 1), 0); // sparse: no disk is used
    const std::string limit = file("tmp/limit.log");
    kivtest::writeFile(limit, "");
    ASSERT_EQ(::truncate(limit.c_str(), kSideFileLimit), 0);
    QByteArray bytes;
    EXPECT_FALSE(readSideFile(QString::fromStdString(big), &bytes));
    EXPECT_FALSE(readSideFile("/dev/zero", &bytes));
    EXPECT_FALSE(readSideFile(path("tmp"), &bytes));
    EXPECT_FALSE(readSideFile(QString(), &bytes));
    ASSERT_TRUE(readSideFile(QString::fromStdString(limit), &bytes));
    EXPECT_EQ(bytes.size(), kSideFileLimit);
    Record job(buildCloudJobFromRequest(QJsonObject{{"pluginLogPath", QString::fromStdString(big)}}, 1));
    EXPECT_EQ(text(job.c, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG), "");
    EXPECT_TRUE(kivtest::exists(big));
}

TEST_F(JobRecord, AnAssetListBecomesTheSyncList) {
    kivtest::writeFile(file("proj/scenes/a.mb"), "12345");
    kivtest::writeFile(file("proj/tex/b.png"), "123");
    const struct {
        const char *what;
        const char *assets;
        bool left;
    } cases[] = {{"in the temp folder", "tmp/assets.json", false},
                 {"elsewhere", "elsewhere/assets.json", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonArray assets{path("proj/scenes/a.mb"), path("proj/tex/b.png")};
        kivtest::writeFile(file(c.assets), QJsonDocument(assets).toJson().toStdString());
        Record job(buildCloudJobFromRequest(
            QJsonObject{{"projectFolder", path("proj")}, {"assetFilePath", path(c.assets)}}, 1));
        const std::string list = syncList(job.c);
        EXPECT_NE(list.find(file("proj/scenes/a.mb")), std::string::npos) << list;
        EXPECT_NE(list.find(file("proj/tex/b.png")), std::string::npos) << list;
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(job.c, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE), 8u);
        EXPECT_EQ(kivtest::exists(file(c.assets)), c.left);
        // The list made on the way is gone.
        EXPECT_EQ(kivtest::folderNames(file("tmp")), std::vector<std::string>());
    }
}

TEST_F(JobRecord, AnAssetListThatGivesNoSyncList) {
    const struct {
        const char *what;
        const char *project;
        std::vector<std::string> left; // in the temp folder afterwards
    } cases[] = {
        // The check refuses the list: both files go.
        {"a listed file is missing", "proj", {}},
        // The list is never made: the asset list stays for the user.
        {"the project folder is missing", "none", {"assets.json"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::writeFile(file("tmp/assets.json"),
                           QJsonDocument(QJsonArray{path("proj/none.mb")}).toJson().toStdString());
        Record job(buildCloudJobFromRequest(
            QJsonObject{{"projectFolder", path(c.project)}, {"assetFilePath", path("tmp/assets.json")}}, 1));
        EXPECT_EQ(syncList(job.c), "");
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(job.c, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE), 0u);
        EXPECT_EQ(kivtest::folderNames(file("tmp")), c.left);
    }
}

TEST_F(JobRecord, ASyncListWinsOverTheAssetList) {
    kivtest::writeFile(file("proj/a.mb"), "12345");
    kivtest::writeFile(file("elsewhere/b.png"), "1234567");
    const struct {
        const char *what;
        const char *list;
        bool left;
    } cases[] = {{"in the temp folder", "tmp/sync.txt", false}, {"elsewhere", "elsewhere/sync.txt", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::writeFile(file("tmp/assets.json"),
                           QJsonDocument(QJsonArray{path("proj/a.mb")}).toJson().toStdString());
        const std::string lines = file("elsewhere/b.png") + ",\n";
        kivtest::writeFile(file(c.list), lines);
        Record job(buildCloudJobFromRequest(QJsonObject{{"projectFolder", path("proj")},
                                                        {"assetFilePath", path("tmp/assets.json")},
                                                        {"syncListPath", path(c.list)}},
                                            1));
        EXPECT_EQ(syncList(job.c), lines);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(job.c, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE), 7u);
        EXPECT_EQ(kivtest::exists(file(c.list)), c.left);
    }
}

} // namespace
