// Direct and content-addressed uploads against the farm test server's upload
// store over loopback TLS: a file arrives byte-exact in 20 MiB chunks, a
// 0-byte file as one empty last chunk; what is not a regular file (a FIFO, a
// device) is never read; list lines go to "<root>/<folder>/<name>"; the
// content-addressed form sends only what the store lacks. The hash cache opens
// once per process, so the content-addressed case runs in a child.
#include "api/cloudApiDirectUpload.h"

#include "cloudApiUtil.h"

#include "ContentStoreFarm.h"
#include "FarmClientScope.h"
#include "FarmTestServer.h"
#include "FarmUploadStore.h"
#include "KivraneSync.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using kivtest::FarmTestServer;
using kivtest::FarmUploadChunk;
using kivtest::FarmUploadStore;
using kivtest::TempDir;

namespace {

const char *const kHost = "127.0.0.1";
const char *const kRoot = "/farm/assets";

using Files = std::map<std::string, std::string>;

class SyncDirectUpload : public ::testing::Test {
  protected:
    int send(const std::string &local, const std::string &server) {
        return krvCloudUdmSyncUploadFiles(kHost, server_.port(), local.c_str(), server.c_str(), nullptr,
                                          nullptr);
    }

    FarmTestServer server_;
    FarmUploadStore store_{server_};
    kivtest::FarmClientScope client_{server_.port()};
    TempDir dir_;
};

TEST_F(SyncDirectUpload, FileArrivesByteExactInChunks) {
    // Two chunks: a full one and the 5-byte rest, the bytes at the seam kept apart.
    std::string bytes(KRV_DIRECT_UPLOAD_CHUNK + 5, '\0');
    bytes[0] = 'A';
    bytes[KRV_DIRECT_UPLOAD_CHUNK - 1] = 'B';
    bytes.replace(KRV_DIRECT_UPLOAD_CHUNK, 5, "tail!");
    const std::string local = dir_.file("scene.mb");
    kivtest::writeFile(local, bytes);
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    auto record = [](uint64_t sent, uint64_t total, void *user) {
        static_cast<std::vector<std::pair<uint64_t, uint64_t>> *>(user)->emplace_back(sent, total);
    };
    EXPECT_EQ(krvCloudUdmSyncUploadFiles(kHost, server_.port(), local.c_str(), "/farm/scene/scene.mb", record,
                                         &progress),
              1);
    const Files files = store_.files();
    ASSERT_EQ(files.count("/farm/scene/scene.mb"), 1u);
    EXPECT_TRUE(files.at("/farm/scene/scene.mb") == bytes);
    const std::vector<FarmUploadChunk> chunks = store_.chunks("/farm/scene/scene.mb");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes, KRV_DIRECT_UPLOAD_CHUNK);
    EXPECT_EQ(chunks[0].sentSoFar, KRV_DIRECT_UPLOAD_CHUNK);
    EXPECT_FALSE(chunks[0].last);
    EXPECT_EQ(chunks[1].bytes, 5u);
    EXPECT_EQ(chunks[1].sentSoFar, bytes.size());
    EXPECT_TRUE(chunks[1].last);
    const uint64_t size = bytes.size();
    EXPECT_EQ(progress,
              (std::vector<std::pair<uint64_t, uint64_t>>{{KRV_DIRECT_UPLOAD_CHUNK, size}, {size, size}}));
}

TEST_F(SyncDirectUpload, EmptyFileIsOneEmptyLastChunk) {
    const std::string local = dir_.file("empty.txt");
    kivtest::writeFile(local, "");
    EXPECT_EQ(send(local, "/farm/empty.txt"), 1);
    EXPECT_EQ(store_.files(), (Files{{"/farm/empty.txt", ""}}));
    const std::vector<FarmUploadChunk> chunks = store_.chunks("/farm/empty.txt");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].bytes, 0u);
    EXPECT_EQ(chunks[0].sentSoFar, 0u);
    EXPECT_TRUE(chunks[0].last);
}

// What is not a regular file is never opened for reading: the farm hears
// nothing, and a FIFO without writer or an endless device cannot hold the call.
TEST_F(SyncDirectUpload, OnlyRegularFilesAreRead) {
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kivtest::writeFile(dir_.file("real.txt"), "real");
    struct Case {
        std::string local, server;
    } cases[] = {
        {fifo, "/farm/pipe"},          {"/dev/zero", "/farm/zero"},
        {dir_.path(), "/farm/folder"}, {dir_.file("missing.txt"), "/farm/missing.txt"},
        {dir_.file("real.txt"), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(send(c.local, c.server), 0) << c.local;
    EXPECT_EQ(server_.requestCount(), 0u);
    // A regular file goes, also one whose name has no extension.
    kivtest::writeFile(dir_.file("README"), "read me");
    EXPECT_EQ(send(dir_.file("README"), "/farm/README"), 1);
    EXPECT_EQ(store_.files(), (Files{{"/farm/README", "read me"}}));
}

// A file that says it is empty and is not (as under /proc) sends no bytes:
// an upload never reads past the size found at its start.
TEST_F(SyncDirectUpload, NoBytesPastTheSizeFoundAtTheStart) {
    EXPECT_EQ(send("/proc/self/status", "/farm/status"), 1);
    EXPECT_EQ(store_.files(), (Files{{"/farm/status", ""}}));
}

TEST_F(SyncDirectUpload, RefusedOrUnreachableSendsNoBytes) {
    kivtest::writeFile(dir_.file("a.txt"), "alpha");
    store_.setResult(3);
    EXPECT_EQ(send(dir_.file("a.txt"), "/farm/a.txt"), 0);
    EXPECT_EQ(store_.requestCount(), 1u);
    EXPECT_TRUE(store_.chunks("/farm/a.txt").empty());
    {
        kivtest::FastClock fast(100); // the connection's three tries, a second of the clock apart
        EXPECT_EQ(krvCloudUdmSyncUploadFiles(kHost, kivtest::closedLoopbackPort(), dir_.file("a.txt").c_str(),
                                             "/farm/a.txt", nullptr, nullptr),
                  0);
    }
    EXPECT_TRUE(store_.files().empty());
}

// A chunk the farm does not take fails the upload, also when it is the last.
TEST_F(SyncDirectUpload, ChunkAnsweredWithAFailureFailsTheUpload) {
    std::string bytes(KRV_DIRECT_UPLOAD_CHUNK + 5, 'c');
    kivtest::writeFile(dir_.file("two.bin"), bytes);
    kivtest::writeFile(dir_.file("one.txt"), "one");
    store_.setChunkResult(3);
    EXPECT_EQ(send(dir_.file("two.bin"), "/farm/two.bin"), 0);
    EXPECT_EQ(send(dir_.file("one.txt"), "/farm/one.txt"), 0);
    EXPECT_EQ(
        krvCloudUdmSyncUpload(kHost, server_.port(), dir_.file("one.txt").c_str(), kRoot, nullptr, nullptr),
        0u);
    store_.setChunkResult(1);
    EXPECT_EQ(send(dir_.file("one.txt"), "/farm/one.txt"), 1);
}

// Files of one name in two listed folders map to one server path: the first
// the list reaches goes, the other is named as not sent and not counted.
TEST_F(SyncDirectUpload, FilesMappingToOneServerPathSendTheFirstOnly) {
    kivtest::writeFile(dir_.file("a/tex.png"), "A");
    kivtest::writeFile(dir_.file("b/tex.png"), "B");
    kivtest::writeFile(dir_.file("b/other.png"), "O");
    const std::string list = dir_.file("a/tex.png") + ",t\n" + dir_.file("b") + ",t\n";
    kivLineLog log;
    EXPECT_EQ(krvCloudUdmSyncUpload(kHost, server_.port(), list.c_str(), kRoot, nullptr, nullptr, &log), 2u);
    EXPECT_EQ(store_.files(), (Files{{"/farm/assets/t/tex.png", "A"}, {"/farm/assets/t/other.png", "O"}}));
    EXPECT_EQ(store_.requestCount(), 2u);
    const std::string lines = log.text();
    EXPECT_NE(lines.find("[Warning] Not sent: " + dir_.file("b/tex.png") +
                         " (another file of the list goes to /farm/assets/t/tex.png)"),
              std::string::npos)
        << lines;
    EXPECT_EQ(log.lineCount(), 1u);
}

TEST_F(SyncDirectUpload, ListLinesGoUnderRootFolderAndName) {
    kivtest::writeFile(dir_.file("assets/t1.png"), "T1");
    kivtest::writeFile(dir_.file("assets/sub/t2.png"), "T2");
    kivtest::writeFile(dir_.file("assets/x,y.png"), "XY"); // a comma in a listed file's own name
    kivtest::writeFile(dir_.file("assets/none.png"), "");
    kivtest::writeFile(dir_.file("scene.mb"), "SCENE");
    kivtest::writeFile(dir_.file("zero.bin"), "");
    ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);
    const std::string list = "\n"
                             "# " +
                             dir_.file("scene.mb") +
                             ",skipped\n"
                             "  " +
                             dir_.file("assets") + " , a \r\n" + dir_.file("scene.mb") + "\n" +
                             dir_.file("zero.bin") + ",b\n" + dir_.file("pipe") + ",b\n" +
                             dir_.file("missing.txt") +
                             ",c\n"
                             "   \r\n";
    EXPECT_EQ(krvCloudUdmSyncUpload(kHost, server_.port(), list.c_str(), kRoot, nullptr, nullptr), 4u);
    EXPECT_EQ(store_.files(), (Files{{"/farm/assets/a/t1.png", "T1"},
                                     {"/farm/assets/a/t2.png", "T2"},
                                     {"/farm/assets/a/x,y.png", "XY"},
                                     {"/farm/assets//scene.mb", "SCENE"}}));
    EXPECT_EQ(store_.requestCount(), 4u);

    // Nothing without a server root; nothing from a list of comments.
    EXPECT_EQ(krvCloudUdmSyncUpload(kHost, server_.port(), list.c_str(), "", nullptr, nullptr), 0u);
    EXPECT_EQ(krvCloudUdmSyncUpload(kHost, server_.port(), "# only\n\n", kRoot, nullptr, nullptr), 0u);
    EXPECT_EQ(store_.requestCount(), 4u);
}

TEST_F(SyncDirectUpload, ListProgressCountsBytesSent) {
    kivtest::writeFile(dir_.file("one.txt"), "1");
    kivtest::writeFile(dir_.file("four.txt"), "4444");
    std::vector<uint64_t> sent;
    std::mutex lock;
    struct Seen {
        std::vector<uint64_t> *sent;
        std::mutex *lock;
    } seen{&sent, &lock};
    auto record = [](uint64_t bytes, uint64_t, void *user) {
        auto *s = static_cast<Seen *>(user);
        std::lock_guard<std::mutex> guard(*s->lock);
        s->sent->push_back(bytes);
    };
    const std::string list = dir_.file("one.txt") + "\n" + dir_.file("four.txt") + "\n";
    EXPECT_EQ(krvCloudUdmSyncUpload(kHost, server_.port(), list.c_str(), kRoot, record, &seen), 2u);
    std::sort(sent.begin(), sent.end());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back(), 5u);
}

// ---- Content-addressed (the hash cache opens once per process: in a child) ----

TEST(SyncDirectUploadChild, ContentAddressed) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ContentStoreFarm farm;
    FarmTestServer &server = farm.server;
    FarmUploadStore &store = farm.store;
    const std::string list = farm.held() + ",c\n" + farm.fresh() + ",c\n";

    kivLineLog log;
    EXPECT_EQ(krvCloudUdmSyncUploadCas(kHost, server.port(), "CID-CAS", list.c_str(), kRoot, &log), 2u);
    // Only what the store lacked travelled, and the store holds it afterwards.
    EXPECT_EQ(store.files(), (Files{{"/farm/assets/c/new.png", "NEW"}}));
    EXPECT_TRUE(store.holds("CID-CAS", kivtest::contentSha1("NEW")));
    std::multiset<std::string> asked;
    for (const nlohmann::json &request : store.casRequests()) {
        EXPECT_EQ(request.value("cid", ""), "CID-CAS");
        asked.insert(request.value("operation", "") + " " + request.value("path", "") + " " +
                     request.value("hash", ""));
    }
    EXPECT_EQ(asked,
              (std::multiset<std::string>{"hydrate /farm/assets/c/held.png " + kivtest::contentSha1("HELD"),
                                          "hydrate /farm/assets/c/new.png " + kivtest::contentSha1("NEW"),
                                          "ingest /farm/assets/c/new.png " + kivtest::contentSha1("NEW")}));
    const std::string lines = log.text();
    EXPECT_NE(lines.find("[Info] File already uploaded: /farm/assets/c/held.png"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[Info] Uploaded file: /farm/assets/c/new.png"), std::string::npos) << lines;
    EXPECT_EQ(log.lineCount(), 2u);

    // A reply that does not parse, or one without "status": nothing sent, nothing counted.
    for (const char *reply : {"not json", "{\"other\": true}"}) {
        store.setCasReplyText(reply);
        const size_t before = store.casRequests().size();
        kivLineLog quiet;
        EXPECT_EQ(
            krvCloudUdmSyncUploadCas(kHost, server.port(), "CID-CAS", list.c_str(), "/farm/again", &quiet),
            0u)
            << reply;
        EXPECT_EQ(store.casRequests().size(), before + 2) << reply;
        EXPECT_EQ(quiet.lineCount(), 0u);
    }
    EXPECT_EQ(store.requestCount(), 1u);
}

TEST_F(SyncDirectUpload, ContentAddressedSendsOnlyWhatTheStoreLacks) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SyncDirectUploadChild.ContentAddressed", {}, &out)) << out;
}

} // namespace
