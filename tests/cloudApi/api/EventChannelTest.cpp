// The server-sent event channel against the farm test server, which pushes
// 540, 586 and 587 messages on the connection that registered with 539 and
// reads the client's answers: registration, answers in order, one channel per
// session key, the JSON requests (echo, uploads, job re-poll, scene analysis
// with stand-ins for the interpreter and the analyzer script). Tests that need
// process-wide state (a registered poller, the install and temp folders) run
// in a child process.
#include "api/cloudApiEventChannel.h"

#include "cloudApi.h"
#include "api/cloudApiDirectUpload.h"
#include "api/cloudApiSession.h"
#include "cloudApiNet.h"
#include "cloudApiUtil.h"

#include "ContentStoreFarm.h"
#include "FarmClientScope.h"
#include "FarmTestServer.h"
#include "FarmUploadStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneProcess.h"
#include "KivraneRegistry.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmPush;
using kivtest::FarmTestServer;
using kivtest::FarmUploadStore;
using kivtest::Record;
using kivtest::TempDir;
using nlohmann::json;

namespace {

const char *const kHost = "127.0.0.1";

std::string uniqueKey() {
    static std::atomic<int> counter{0};
    return "ZRP-SSE-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::vector<uint8_t> jsonPayload(const std::string &text) {
    Record record(kivContainerJsonCreate(text.c_str()));
    return kivtest::farmRecordPayload(record.c);
}

// The "JsonString" of a frame's record; "<none>" when it carries no record.
std::string jsonTextOf(const FarmFrame &frame) {
    Record record(kivtest::farmRequestRecord(frame));
    if (!record.c) return "<none>";
    const char *text = kivContainerJsonStringGet(record.c);
    return text ? text : "";
}

// One channel of the client, run on a thread of the test's own and ended with the farm's close.
class Channel {
  public:
    Channel(FarmTestServer &server, std::string key = uniqueKey()) : server_(server), key_(std::move(key)) {}
    ~Channel() { end(); }

    void start(KRV_SSE_CALLBACK onContainer = nullptr, void *userData = nullptr) {
        thread_ = std::thread([this, onContainer, userData] {
            krvCloudSseListenerThread(3, key_.c_str(), kHost, server_.port(), onContainer, nullptr, userData);
        });
        EXPECT_TRUE(kivtest::eventually([&] { return server_.openChannels() == 1; }));
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == KORVALIN_MSG_TYPE_SSE_INIT) connection_ = frame.connection;
    }
    void end() {
        server_.closeChannels();
        if (thread_.joinable()) thread_.join();
    }
    const std::string &key() const { return key_; }

    // The client's answers on the channel, oldest first (the 539 left out).
    std::vector<FarmFrame> answers() const {
        std::vector<FarmFrame> found;
        for (const FarmFrame &frame : server_.requests())
            if (frame.connection == connection_ && frame.type != KORVALIN_MSG_TYPE_SSE_INIT)
                found.push_back(frame);
        return found;
    }
    // Pushes the messages and waits for `answered` more answers.
    std::vector<FarmFrame> push(const std::vector<FarmPush> &messages, size_t answered) {
        const size_t before = answers().size();
        for (const FarmPush &message : messages)
            server_.push(message);
        EXPECT_TRUE(kivtest::eventually([&] { return answers().size() >= before + answered; }));
        std::vector<FarmFrame> all = answers();
        return std::vector<FarmFrame>(all.begin() + std::min(before, all.size()), all.end());
    }
    // A JSON request (586); the answer's text.
    std::string ask(const std::string &request) {
        std::vector<FarmFrame> got = push({{KORVALIN_MSG_TYPE_SSE_JSON_MESSAGE, jsonPayload(request)}}, 1);
        if (got.size() != 1) return "<no answer>";
        EXPECT_EQ(got[0].type, KORVALIN_MSG_TYPE_SSE_JSON_MESSAGE);
        EXPECT_EQ(got[0].arg1, 1);
        return jsonTextOf(got[0]);
    }
    json askJson(const json &request) { return json::parse(ask(request.dump()), nullptr, false); }

  private:
    FarmTestServer &server_;
    std::string key_;
    std::thread thread_;
    uint64_t connection_ = 0;
};

class EventChannel : public ::testing::Test {
  protected:
    FarmTestServer server_;
    FarmUploadStore store_{server_};
    kivtest::FarmClientScope client_{server_.port()};
    TempDir dir_;
};

TEST_F(EventChannel, RegistersThenAnswersInOrder) {
    struct Seen {
        std::mutex lock;
        std::vector<std::string> texts;
    } seen;
    auto onContainer = [](KIV_CONTAINER *message, void *user) {
        auto *s = static_cast<Seen *>(user);
        std::lock_guard<std::mutex> guard(s->lock);
        s->texts.push_back(kivtest::textOf(message, KIV_CONTAINER_JSON_STRING));
    };
    Channel channel(server_);
    channel.start(onContainer, &seen);

    // 539: the session key, the caller's integer, 0.
    std::vector<FarmFrame> inits;
    for (const FarmFrame &frame : server_.requests())
        if (frame.type == KORVALIN_MSG_TYPE_SSE_INIT) inits.push_back(frame);
    ASSERT_EQ(inits.size(), 1u);
    Record init(kivtest::farmRequestRecord(inits[0]));
    EXPECT_EQ(kivtest::textOf(init.c, KRV_CLOUD_SSE_INIT_KEY), channel.key());
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(init.c, KRV_CLOUD_SSE_INIT_TYPE), 3u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(init.c, KRV_CLOUD_SSE_INIT_FLAGS), 0u);

    // A type the channel does not answer, then 540, 587 and 586: three answers, in order.
    const std::vector<uint8_t> containerBytes = jsonPayload("scene state");
    const std::string echo = R"({"request":"echo","n":[1,2]})";
    std::vector<FarmFrame> got = channel.push({{KORVALIN_MSG_TYPE_OPEN_RENDER_SSE_TASK, {}, false},
                                               {KORVALIN_MSG_TYPE_SSE_INIT_ACK, {}},
                                               {KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE, containerBytes},
                                               {KORVALIN_MSG_TYPE_SSE_JSON_MESSAGE, jsonPayload(echo)}},
                                              3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, KORVALIN_MSG_TYPE_SSE_INIT_ACK);
    EXPECT_EQ(got[0].arg1, 1);
    EXPECT_EQ(got[0].arg2, 0);
    EXPECT_TRUE(got[0].payload.empty());
    EXPECT_EQ(got[1].type, KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE);
    EXPECT_EQ(got[1].arg1, 1);
    Record back(kivtest::farmRequestRecord(got[1]));
    EXPECT_EQ(kivtest::textOf(back.c, KIV_CONTAINER_JSON_STRING), "scene state");
    EXPECT_EQ(got[2].type, KORVALIN_MSG_TYPE_SSE_JSON_MESSAGE);
    EXPECT_EQ(jsonTextOf(got[2]), json::parse(echo).dump(4));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.texts, std::vector<std::string>{"scene state"});
    }

    // A container that cannot be rebuilt is answered without payload.
    got = channel.push({{KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE, {1, 2, 3}}}, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].payload.empty());

    // The farm's close ends the channel and frees its key.
    channel.end();
    EXPECT_STREQ(kivNamedLockOwner(kivNamedLockGet(channel.key().c_str())), "");
}

TEST_F(EventChannel, OneChannelPerSessionKey) {
    Channel first(server_);
    first.start();
    const int connections = server_.connections();
    const size_t requests = server_.requestCount();
    // A second start for the key while the first runs: back at once, the farm never contacted.
    krvCloudSseListenerThread(3, first.key().c_str(), kHost, server_.port(), nullptr, nullptr, nullptr);
    EXPECT_EQ(server_.connections(), connections);
    EXPECT_EQ(server_.requestCount(), requests);
    first.end();
    // Once it has ended, the key may have a channel again.
    Channel again(server_, first.key());
    again.start();
    EXPECT_EQ(server_.openChannels(), 1);
}

TEST_F(EventChannel, RequestsItCannotCarryOutComeBackUnchanged) {
    Channel channel(server_);
    channel.start();
    const std::string cases[] = {
        "not json",
        "[1, 2]",
        R"({"request": 5})",
        R"({ "request" : "somethingNew", "x": 1 })",
        R"({"request":"analysisTransferAssets","syncList":"/tmp/a.txt"})",
        R"({"request":"analysisTransferAssets","syncPath":"/farm/x"})",
    };
    for (const std::string &text : cases)
        EXPECT_EQ(channel.ask(text), text);
}

// A farm request nested past the JSON limit is never parsed nor dumped (an
// indented dump of n levels takes about 4n² bytes): it comes back as it came,
// at once. At the limit it is still answered, indented.
TEST_F(EventChannel, NestedRequestPastTheLimitComesBackUnchanged) {
    Channel channel(server_);
    channel.start();
    auto nested = [](size_t levels) { // the request object is the first level
        return R"({"request":"echo","n":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
               "}";
    };
    const std::string atLimit = nested(512);
    EXPECT_EQ(channel.ask(atLimit), json::parse(atLimit).dump(4));
    for (const size_t levels : {size_t(513), size_t(100000)}) {
        const std::string text = nested(levels);
        EXPECT_EQ(channel.ask(text), text) << levels << " levels";
    }
}

TEST_F(EventChannel, TransferRequestsUploadWhatTheFarmNames) {
    Channel channel(server_);
    channel.start();
    kivtest::writeFile(dir_.file("scene.mb"), "SCENE");
    kivtest::writeFile(dir_.file("tex/a.png"), "A");
    kivtest::writeFile(dir_.file("tex/b.png"), "BB");

    json scene = {{"request", "analysisTransferScene"},
                  {"userPath", dir_.file("scene.mb")},
                  {"serverPath", "/farm/scene/scene.mb"}};
    json answer = channel.askJson(scene);
    EXPECT_EQ(answer.value("status", false), true);
    EXPECT_EQ(answer.value("serverPath", ""), "/farm/scene/scene.mb");

    json assets = {{"request", "analysisTransferAssets"},
                   {"syncList", dir_.file("tex") + ",textures\n" + dir_.file("missing.png") + "\n"},
                   {"syncPath", "/farm/job"}};
    answer = channel.askJson(assets);
    EXPECT_EQ(answer.value("status", false), true);
    EXPECT_EQ(answer.value("numTransferred", 0u), 2u);
    EXPECT_EQ(answer.value("msgLogger", "<none>"), "");
    EXPECT_FALSE(answer.contains("syncList"));
    EXPECT_EQ(answer.value("syncPath", ""), "/farm/job");
    EXPECT_EQ(store_.files(), (std::map<std::string, std::string>{{"/farm/scene/scene.mb", "SCENE"},
                                                                  {"/farm/job/textures/a.png", "A"},
                                                                  {"/farm/job/textures/b.png", "BB"}}));
}

// A FIFO the farm names is never opened for reading: without a writer the
// channel would wait for ever.
TEST_F(EventChannel, FifoNamedByTheFarmIsNotRead) {
    Channel channel(server_);
    channel.start();
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string scene =
        json{{"request", "analysisTransferScene"}, {"userPath", fifo}, {"serverPath", "/farm/pipe"}}.dump();
    EXPECT_EQ(channel.ask(scene), scene); // failed: no "status", the request as it came
    json answer =
        channel.askJson({{"request", "analysisTransferAssets"}, {"syncList", fifo}, {"syncPath", "/farm"}});
    EXPECT_EQ(answer.value("numTransferred", 99u), 0u);
    EXPECT_EQ(store_.requestCount(), 0u);
}

// ---- Content-addressed assets (the hash cache opens once per process: in a child) ----

TEST(EventChannelChild, ContentAddressedAssets) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ContentStoreFarm farm;
    Channel channel(farm.server);
    channel.start();
    json answer = channel.askJson({{"request", "analysisTransferAssets"},
                                   {"useCas", true},
                                   {"cid", "CID-CAS"},
                                   {"syncList", farm.held() + "\n" + farm.fresh() + "\n"},
                                   {"syncPath", "/farm/cas"}});
    EXPECT_EQ(answer.value("status", false), true);
    EXPECT_EQ(answer.value("numTransferred", 0u), 2u);
    const std::string lines = answer.value("msgLogger", "");
    EXPECT_NE(lines.find("[Info] File already uploaded: /farm/cas//held.png"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[Info] Uploaded file: /farm/cas//new.png"), std::string::npos) << lines;
    EXPECT_EQ(farm.store.files(), (std::map<std::string, std::string>{{"/farm/cas//new.png", "NEW"}}));
}

TEST_F(EventChannel, ContentAddressedAssetsReportWhatTheStoreHolds) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("EventChannelChild.ContentAddressedAssets", {}, &out)) << out;
}

// ---- Job re-poll (pollers live for the process: in a child) ----------------

TEST(EventChannelChild, JobUpdated) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    FarmTestServer server;
    kivtest::SampleJobQueue queue(server);
    kivtest::FarmClientScope client(server.port());
    krvCloudStatusMarkersSet(1, 0); // every check asks the farm
    auto jobLists = [&server] {
        size_t count = 0;
        for (const FarmFrame &frame : server.requests())
            count += frame.type == KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER;
        return count;
    };
    KIV_SSL *ssl = krvCloudConnect(kHost, server.port(), 0);
    ASSERT_NE(ssl, nullptr);
    kivtest::ManualClock clock; // the poller's own thread makes its first pass, then sleeps
    krvCloudJobQueueStart(ssl, "CID-SSE", "ZRP-SSE", "LID-SSE");
    ASSERT_NE(krvCloudJobQueueFind("CID-SSE", "ZRP-SSE"), nullptr);
    ASSERT_TRUE(
        kivtest::eventually([&] { return jobLists() == 1 && kivClockWaitOfNamed("CLOUD_JOB_QUEUE") != 0; }));

    Channel channel(server, "ZRP-SSE");
    channel.start();
    // Another session's poller (by CID or ZRP id): answered unchanged, nothing checked.
    for (const char *request : {R"({"request":"jobUpdated","cid":"CID-SSE","zrp":"ZRP-OTHER"})",
                                R"({"request":"jobUpdated","cid":"CID-OTHER","zrp":"ZRP-SSE"})",
                                R"({"request":"jobUpdated","cid":"CID-SSE"})"})
        EXPECT_EQ(channel.ask(request), request);
    // The session's poller (any letter case): one check on a thread of its own.
    const std::string mine = R"({"request":"jobUpdated","cid":"cid-sse","zrp":"zrp-sse"})";
    EXPECT_EQ(channel.ask(mine), mine);
    EXPECT_TRUE(kivtest::eventually([&] { return jobLists() == 2; }));
    channel.ask(R"({"request":"echo"})");
    EXPECT_EQ(jobLists(), 2u);
    channel.end();
    krvCloudDisconnect(ssl);
}

TEST_F(EventChannel, JobUpdatedChecksTheSessionsPollerOnce) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("EventChannelChild.JobUpdated", {}, &out)) << out;
}

// ---- Scene analysis (the install and temp folders are the process's: in a child) ----

TEST(EventChannelChild, AnalyseScene) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    namespace fs = std::filesystem;
    FarmTestServer server;
    kivtest::FarmClientScope client(server.port());
    TempDir install, maya, otherMaya, temp, dir;
    // The analyzer script and the interpreter of a Maya folder this user listed, both stand-ins.
    kivtest::writeFile(install.file("plugins/maya/maya_analyzer.py"), "analyzer-v1\nprint('analyse')\n");
    for (const TempDir *folder : {&maya, &otherMaya}) {
        fs::create_directories(folder->file("bin"));
        fs::copy_file(KIV_TOOLSTANDIN, folder->file("bin/mayapy"));
    }
    ASSERT_TRUE(kivRegistrySetString(KRV_MAYA_FOLDERS_KEY, KRV_MAYA_FOLDERS_VALUE,
                                     ("/opt/none\n" + maya.path() + "/\n").c_str()));
    krvCloudInstallPathSet(install.path().c_str());
    krvCloudTempPathSet(temp.path().c_str());
    const std::string runs = dir.file("runs.log");
    setenv("STANDIN_LOG", runs.c_str(), 1);
    // A scene whose name a shell would take for commands.
    const std::string scene = dir.file("shot $(touch pwned1); `touch pwned2` 'a' \"b\" & ;.mb");
    kivtest::writeFile(scene, "maya scene");

    Channel channel(server);
    channel.start();
    json request = {
        {"request", "analyseScene"}, {"templateId", 1}, {"appInstallPath", maya.path()}, {"userPath", scene}};
    json answer = channel.askJson(request);
    EXPECT_EQ(answer.value("status", false), true);
    const std::string command = answer.value("execCommand", "");
    // The command as the farm reads paths: the interpreter from the listed folder first.
    EXPECT_EQ(command.rfind(kivQuotePath(maya.path() + "/bin/mayapy") + " ", 0), 0u) << command;
    EXPECT_NE(answer.value("executionLog", "").find("Analyzing " + scene), std::string::npos)
        << answer.value("executionLog", "");
    EXPECT_EQ(answer.value("create_log.txt", ""), "analyzed by analyzer-v1\n");
    EXPECT_EQ(answer.value("maya_file_list.txt", ""), scene + "\n");
    EXPECT_EQ(answer.value("web_ui_data.json", ""), "{\"frames\": 24}\n");
    // The interpreter got each value as one argument; no shell ran the scene's name.
    const std::string log = kivtest::readFile(runs);
    const std::string expected = "run mayapy\narg " + install.path() +
                                 "/plugins/maya/maya_analyzer.py\narg " + scene + "\narg " + temp.path() +
                                 "/";
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    EXPECT_EQ(log.size(), expected.size() + 9) << log; // the work folder: 8 hex digits and the line end
    EXPECT_FALSE(kivtest::exists(dir.file("pwned1")) || kivtest::exists("pwned1") ||
                 kivtest::exists("pwned2"));
    // The work folder is gone.
    EXPECT_TRUE(kivtest::folderNames(temp.path()).empty());

    // What is refused runs nothing: no "status", the reason in "executionLog".
    struct Case {
        const char *what;
        json change;
    } cases[] = {
        {"a folder not listed", {{"appInstallPath", otherMaya.path()}}},
        {"a listed folder's subfolder", {{"appInstallPath", maya.path() + "/bin"}}},
        {"another application", {{"templateId", 2}}},
        {"no template id", {{"templateId", nullptr}}},
        {"a scene that is not there", {{"userPath", dir.file("none.mb")}}},
        {"a scene that is a folder", {{"userPath", dir.path()}}},
    };
    for (const Case &c : cases) {
        json refused = request;
        refused.update(c.change);
        if (refused["templateId"].is_null()) refused.erase("templateId");
        answer = channel.askJson(refused);
        EXPECT_FALSE(answer.contains("status")) << c.what;
        EXPECT_FALSE(answer.contains("execCommand")) << c.what;
        EXPECT_FALSE(answer.value("executionLog", "").empty()) << c.what;
    }
    EXPECT_EQ(kivtest::readFile(runs).find("run mayapy", 1), std::string::npos);
    EXPECT_TRUE(kivtest::folderNames(temp.path()).empty());
    unsetenv("STANDIN_LOG");
}

// An analysis that does not end is stopped at its bound with everything it
// started, and the farm is answered with the reason (no "status").
TEST(EventChannelChild, AnalysisPastItsBound) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    namespace fs = std::filesystem;
    FarmTestServer server;
    kivtest::FarmClientScope client(server.port());
    TempDir install, maya, temp, dir;
    kivtest::writeFile(install.file("plugins/maya/maya_analyzer.py"), "analyzer-v1\n");
    fs::create_directories(maya.file("bin"));
    fs::copy_file(KIV_TOOLSTANDIN, maya.file("bin/mayapy"));
    ASSERT_TRUE(kivRegistrySetString(KRV_MAYA_FOLDERS_KEY, KRV_MAYA_FOLDERS_VALUE, maya.path().c_str()));
    krvCloudInstallPathSet(install.path().c_str());
    krvCloudTempPathSet(temp.path().c_str());
    const std::string runs = dir.file("runs.log");
    setenv("STANDIN_LOG", runs.c_str(), 1);
    setenv("STANDIN_SLOW", "1", 1); // starts a sleeping child and waits to be killed
    kivtest::writeFile(dir.file("shot.mb"), "maya scene");

    Channel channel(server);
    channel.start();
    json answer;
    std::thread asking([&] {
        answer = channel.askJson({{"request", "analyseScene"},
                                  {"templateId", 1},
                                  {"appInstallPath", maya.path()},
                                  {"userPath", dir.file("shot.mb")}});
    });
    // The interpreter runs and has started its own child: only now the clock runs fast.
    uint32_t grandchild = 0;
    EXPECT_TRUE(kivtest::eventually([&] {
        const std::string log = kivtest::readFile(runs);
        const size_t at = log.find("child ");
        if (at != std::string::npos) grandchild = uint32_t(std::stoul(log.substr(at + 6)));
        return grandchild != 0;
    }));
    {
        kivtest::FastClock fast(4000); // half an hour of the clock in under a second
        asking.join();
    }
    EXPECT_FALSE(answer.contains("status")) << answer.dump();
    EXPECT_EQ(answer.value("executionLog", "")
                  .rfind("The scene analysis did not end within 30 minutes and was stopped.\n", 0),
              0u)
        << answer.dump();
    EXPECT_FALSE(answer.contains("create_log.txt"));
    EXPECT_TRUE(kivtest::eventually([&] { return kivProcessIdExists(grandchild) == 0; }));
    EXPECT_TRUE(kivtest::folderNames(temp.path()).empty());
    unsetenv("STANDIN_SLOW");
    unsetenv("STANDIN_LOG");
}

TEST_F(EventChannel, AnalysisPastItsBoundIsStoppedAndAnswered) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("EventChannelChild.AnalysisPastItsBound", {}, &out)) << out;
}

TEST_F(EventChannel, AnalyseSceneRunsOnlyAListedMayaInterpreter) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("EventChannelChild.AnalyseScene", {}, &out)) << out;
}

} // namespace
