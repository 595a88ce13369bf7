// The sync download against the farm test server's sync tree over loopback
// TLS: a result tree arrives byte-exact in chunks; a CRC mismatch fetches a
// file once more and a second one drops it, leaving no broken file under its
// name; a last part without CRC is taken; hostile relative paths write nothing
// outside the local root; the whole download by chunks (server level 300,
// or forced by the caller) or by streams (301) ends in state 20 with the job
// statistics, or in state 19 when a file did not arrive; the stream thread
// count.
#include "transfer/cloudApiSyncDownload.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiUdmClient.h"

#include "FarmSyncStore.h"
#include "FarmClientScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneSemaphore.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <string>
#include <vector>

using kivtest::FarmSyncSettings;
using kivtest::FarmSyncStore;
using kivtest::FarmTestServer;
using kivtest::TempDir;

namespace {

// Both the folder the trees are stored under on the farm and the source of each transfer record,
// so the two must stay the same string for a relative path to find its file.
const char *const kServerRoot = "/farm/results/job7";

using Tree = std::map<std::string, std::string>;

// Every regular file below the folder: relative path -> bytes.
Tree readTree(const std::string &root) {
    // Links to folders are not followed, and empty folders leave no trace in the map. A stray
    // temporary file does show up, so comparing the whole map with an expected tree also proves
    // that nothing extra was left behind.
    Tree tree;
    // The directory iterator throws on a missing folder. Returning an empty tree instead lets a
    // test compare a root that was removed and never made again.
    if (!std::filesystem::exists(root)) return tree;
    for (const auto &item : std::filesystem::recursive_directory_iterator(root))
        if (item.is_regular_file())
            tree[std::filesystem::relative(item.path(), root).string()] =
                kivtest::readFile(item.path().string());
    return tree;
}

// The folders and links are made on disk because the answer depends on where a link leads: "alias"
// ends inside the root and is accepted, "out" ends outside and is refused, even for a folder
// "deeper" that does not exist there.
TEST(SyncDownloadPath, RefusesWhatLeavesTheRoot) {
    TempDir dir;
    const std::string root = dir.path() + "/local";
    std::filesystem::create_directories(root + "/inner");
    std::filesystem::create_directories(dir.path() + "/outside");
    std::filesystem::create_directory_symlink(dir.path() + "/outside", root + "/out");
    std::filesystem::create_directory_symlink(root + "/inner", root + "/alias");
    struct Case {
        const char *relative;
        const char *expected; // below the root; null when refused
    } const cases[] = {
        {"a/b.txt", "a/b.txt"}, {"f.exr", "f.exr"},        {"a\\b.txt", "a/b.txt"}, {"alias/x", "alias/x"},
        {"", nullptr},          {"../x", nullptr},         {"/etc/x", nullptr},     {"a/../../x", nullptr},
        {"a//b", nullptr},      {"./a", nullptr},          {"a/", nullptr},         {"..\\x", nullptr},
        {"out/x", nullptr},     {"out/deeper/x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.relative);
        // The root goes in with a trailing slash while the expected path has just one, so a
        // doubled separator would fail. A backslash counts as a separator: "a\b.txt" comes back as
        // "a/b.txt", and "..\x" is refused just like "../x".
        const std::string path = krvCloudSyncDownloadLocalPath(root + "/", c.relative);
        // An empty string is the refusal. An accepted path comes back as spelled, with "alias/x"
        // still naming the link and not the folder behind it.
        EXPECT_EQ(path, c.expected ? root + "/" + c.expected : std::string());
    }
    // Without a root even a harmless relative path is refused, so it cannot end up relative to the
    // working folder.
    EXPECT_EQ(krvCloudSyncDownloadLocalPath("", "a"), "");
}

// The running count does not shrink the share, it switches it off: 50 % of 8 stays 4 with 4
// running and falls to 1 with 5. The result is never below 1 in these cases, be it for 0 %, for 25
// % of 2 (half a thread) or for an unknown hardware count of 0.
TEST(SyncDownloadStreams, ThreadCountFollowsThePercentageAndTheRunningCount) {
    struct Case {
        uint32_t percentage, hardware, running, expected;
    } const cases[] = {
        {50, 8, 0, 4}, {50, 8, 4, 4},    {50, 8, 5, 1}, {0, 8, 0, 1},
        {25, 2, 0, 1}, {100, 16, 3, 16}, {50, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.percentage << "% of " << c.hardware << " with " << c.running);
        EXPECT_EQ(krvCloudSyncStreamThreadCount(c.percentage, c.hardware, c.running), c.expected);
    }
}

// Gives each test its own farm server, store and local root. download() drives the chunked path
// directly with a given list, while tests of the whole download or of the streams start from
// transfer() and, for streams, entries().
class SyncDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
        krvCloudUdmSetWorkFolder(work_.path().c_str());
        root_ = dir_.path() + "/results";
        std::filesystem::create_directories(root_);
        FarmSyncSettings settings;
        // 4 MiB parts; the part count in ResultTreeArrivesByteExactInChunks is derived from this
        // value.
        settings.downloadChunkBytes = 4u << 20;
        store_.setSettings(settings);
    }

    // Builds the record for a download from kServerRoot into root_ on this fixture's server. The
    // caller owns it and must free it with kivContainerFree, after any client created from it.
    KIV_CONTAINER *transfer() {
        KIV_CONTAINER *record = krvContainerUdmTransfer();
        kivContainerSetString(record, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
        kivContainerSet(record, KRV_UDM_TRANSFER_PORT, server_.port());
        kivContainerSetString(record, KRV_UDM_TRANSFER_ID, "UDMID:SYNCDOWN-1");
        kivContainerSetString(record, KRV_UDM_TRANSFER_CID, "CID-7");
        kivContainerSetString(record, KRV_UDM_TRANSFER_SOURCE, kServerRoot);
        kivContainerSetString(record, KRV_UDM_TRANSFER_TARGET, root_.c_str());
        kivContainerSetString(record, KRV_UDM_TRANSFER_QUEUE_ID, "Q-DOWN");
        kivContainerSet(record, KRV_UDM_TRANSFER_PROTOCOL, 8);
        kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_DOWNLOAD);
        return record;
    }

    // Puts the tree on the farm and downloads the listed paths in chunks; the
    // number of files that failed for good.
    uint32_t download(const Tree &farm, const std::vector<std::string> &listed) {
        // What is stored and what is asked for are separate, so a test can list a file the farm
        // does not have.
        for (const auto &file : farm)
            store_.putFile(kServerRoot, file.first, file.second);
        KIV_CONTAINER *record = transfer();
        UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record, nullptr);
        EXPECT_NE(client, nullptr);
        // If no client can be made, this value goes back and matches no expected count, so the
        // test fails there as well. The check above it is an EXPECT because an ASSERT cannot be
        // used in a function that returns a value, and the record still has to be freed.
        uint32_t failed = UINT32_MAX;
        if (client) {
            KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
            for (const std::string &path : listed) {
                KIV_CONTAINER *entry = krvContainerUdmSyncFile();
                // The size includes the terminating NUL, so "a.txt" is stored as 6 bytes.
                kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, path.c_str(),
                                      uint32_t(path.size() + 1));
                kivListAppend(list, entry);
            }
            failed = krvCloudSyncDownloadChunked(client, UDM_SYNC_OP_DOWNLOAD_FILE, list);
            // The download takes every entry off the list, including those that failed; the empty
            // list itself remains the caller's to destroy.
            EXPECT_EQ(kivListCount(list), 0u);
            kivContainerListDestroy(list, __FILE__, __LINE__);
            krvCloudSyncClientFree(client);
        }
        kivContainerFree(record, __FILE__, __LINE__);
        // Whatever entered the download gate must have left it, on the failing paths too. A place
        // kept here would count against later downloads in the process.
        EXPECT_EQ(krvCloudSyncGate(KRV_SYNC_GATE_DOWNLOADS).count(), 0);
        return failed;
    }

    // A list of UDM_SYNC_FILE entries of the relative paths.
    static KIV_LIST *entries(const std::vector<std::string> &paths) {
        // The caller owns the list. The download empties it but does not destroy it, so each use
        // ends with kivContainerListDestroy.
        KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
        for (const std::string &path : paths) {
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, path.c_str(),
                                  uint32_t(path.size() + 1));
            kivListAppend(list, entry);
        }
        return list;
    }

    std::vector<std::string> keys(const Tree &tree) {
        std::vector<std::string> names;
        for (const auto &file : tree)
            names.push_back(file.first);
        return names;
    }

    // The order of these members matters: the store and the client scope are built from the
    // server, and members are initialised in declaration order and destroyed in reverse, so the
    // server outlives both.
    FarmTestServer server_;
    FarmSyncStore store_{server_};
    kivtest::FarmClientScope client_{server_.port()};
    TempDir dir_, work_;
    std::string root_;
};

TEST_F(SyncDownload, ResultTreeArrivesByteExactInChunks) {
    // One byte more than five full parts of 4 MiB, so the sixth part carries a single byte and the
    // end of the file is tested off a part boundary.
    std::string big(20u * 1024 * 1024 + 1, '\0');
    // The value rises by about one per byte, so data shifted by a few bytes would not compare
    // equal.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) >> 7);
    const Tree farm = {
        {"frame0001.exr", "pixels-1"},
        {"empty.txt", ""},
        {"passes/beauty/frame0001.exr", big},
        {"passes/beauty/deep/notes.txt", "deep file"},
    };
    EXPECT_EQ(download(farm, keys(farm)), 0u);
    // Comparing the maps covers names, bytes and the absence of other files at once; the empty
    // file must exist with no bytes.
    EXPECT_EQ(readTree(root_), farm);
    // The big file came in 4 MiB parts, the others in one each.
    EXPECT_EQ(store_.count(kivtest::kFarmSyncChunk), 6u + 3u);
}

// With one wrong CRC the second request brings good bytes. With two, both requests are used up,
// the file counts as failed and the earlier local file stays untouched. In the last case the two
// wrong answers have no effect, since no CRC is sent.
TEST_F(SyncDownload, CrcMismatchFetchesOnceMoreThenDrops) {
    struct Case {
        uint32_t wrongTimes;
        bool zeroCrc;
        uint32_t failed;
        size_t requests;   // DOWNLOAD_FILE requests made
        const char *local; // what the local file holds afterwards
    } const cases[] = {
        {0, false, 0, 1, "new bytes"},
        {1, false, 0, 2, "new bytes"},
        {2, false, 1, 2, "old bytes"},
        {2, true, 0, 1, "new bytes"}, // no CRC given: nothing to compare
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.wrongTimes << " wrong, zero " << c.zeroCrc);
        // The store counts over the whole test, so each case measures the difference from its own
        // start.
        const size_t before = store_.count(UDM_SYNC_OP_DOWNLOAD_FILE);
        // The file exists beforehand, which makes a replaced file and a kept one distinguishable.
        kivtest::writeFile(root_ + "/shot/out.exr", "old bytes");
        FarmSyncSettings settings;
        settings.zeroCrc = c.zeroCrc;
        settings.wrongCrc["shot/out.exr"] = c.wrongTimes;
        store_.setSettings(settings);
        EXPECT_EQ(download({{"shot/out.exr", "new bytes"}}, {"shot/out.exr"}), c.failed);
        EXPECT_EQ(store_.count(UDM_SYNC_OP_DOWNLOAD_FILE) - before, c.requests);
        EXPECT_EQ(readTree(root_), (Tree{{"shot/out.exr", c.local}})); // no temporary file left
    }
}

TEST_F(SyncDownload, HostilePathsWriteNothingOutsideTheRoot) {
    // A sibling of the root, reached from inside it only through the link made below. Both "../x"
    // and "a/../../x" would land beside it, which is why the parent folder is checked for "x" as
    // well.
    const std::string outside = dir_.path() + "/outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, root_ + "/link");
    const Tree farm = {
        {"../x", "a"}, {"/etc/x", "b"}, {"a/../../x", "c"}, {"link/x", "d"}, {"fine.txt", "e"}};
    // Four of the five paths are refused and counted as failed; a refusal does not stop the
    // download of "fine.txt".
    EXPECT_EQ(download(farm, keys(farm)), 4u);
    EXPECT_EQ(readTree(outside), Tree());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/x"));
    EXPECT_EQ(kivtest::readFile(root_ + "/fine.txt"), "e");
    // Refused before any request reached the farm.
    EXPECT_EQ(store_.count(UDM_SYNC_OP_DOWNLOAD_FILE), 1u);
}

// A refusal by the farm is final: one request and no second try, unlike a CRC mismatch.
TEST_F(SyncDownload, FileTheFarmRefusesIsDroppedAtOnce) {
    EXPECT_EQ(download({}, {"missing.exr"}), 1u);
    EXPECT_EQ(store_.count(UDM_SYNC_OP_DOWNLOAD_FILE), 1u);
    EXPECT_EQ(readTree(root_), Tree());
}

TEST_F(SyncDownload, WholeDownloadTakesTheWayTheFarmAllows) {
    const Tree farm = {
        {"frame0001.exr", "pixels-1"},
        {"empty.txt", ""},
        {"passes/beauty/frame0001.exr", std::string(20u << 20, 'p') + "t"},
    };
    for (const auto &file : farm)
        store_.putFile(kServerRoot, file.first, file.second);
    // Level 301 allows streams, but the caller's flag wins over it; at level 300 chunks are used
    // without any flag.
    struct Case {
        uint32_t level, callerFlags;
        bool streamed;
    } const cases[] = {{300, 0, false}, {301, 0, true}, {301, KRV_SYNC_DOWNLOAD_FORCE_CHUNKED, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " flags " << c.callerFlags);
        // Removes the root itself too, so each case has to create it again and cannot pass on
        // files left by the case before.
        std::filesystem::remove_all(root_);
        const size_t chunkedBefore = store_.count(UDM_SYNC_OP_DOWNLOAD_FILE);
        const size_t streamedBefore = store_.count(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE);
        const size_t statsBefore = store_.jobStats().size();
        FarmSyncSettings settings;
        settings.serverLevel = c.level;
        settings.downloadChunkBytes = 1u << 20;
        store_.setSettings(settings);
        KIV_CONTAINER *record = transfer();
        kivContainerSet(record, KRV_UDM_TRANSFER_CALLER_FLAGS, c.callerFlags);
        // The state at entry must be kept in the start state while the state itself moves on to
        // complete.
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_DOWNLOADING);
        krvCloudUdmSyncDownload(record);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_START_STATE), KRV_UDM_STATE_DOWNLOADING);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_RESULT), 1u);
        kivContainerFree(record, __FILE__, __LINE__);
        EXPECT_EQ(readTree(root_), farm);
        // This count goes up once per file, not per part: at 1 MiB the big file needs 21 parts,
        // yet three files make three requests.
        EXPECT_EQ(store_.count(UDM_SYNC_OP_DOWNLOAD_FILE) - chunkedBefore, c.streamed ? 0u : 3u);
        EXPECT_EQ(store_.count(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE) - streamedBefore,
                  c.streamed ? 3u : 0u);
        const std::vector<nlohmann::json> stats = store_.jobStats();
        // Ends the test before the indexing below can run past the end; a download sends at least
        // a first and a last report.
        ASSERT_GE(stats.size() - statsBefore, 2u);
        EXPECT_EQ(stats[statsBefore]["state"], 10);
        EXPECT_EQ(stats[statsBefore]["numFiles"], 3);
        // 20,971,521 bytes of the big file, 8 of "pixels-1" and none of the empty file:
        // 20,971,529.
        EXPECT_EQ(stats[statsBefore]["totalBytes"], (20u << 20) + 1 + 8);
        EXPECT_EQ(stats[statsBefore]["qid"], "Q-DOWN");
        // Streams that take longer than fifteen seconds (a loaded machine)
        // report their progress in between, and nothing else.
        for (size_t i = statsBefore + 1; i + 1 < stats.size(); ++i)
            EXPECT_TRUE(c.streamed && stats[i]["state"] == 11) << stats[i].dump();
        EXPECT_EQ(stats.back()["state"], 12);
        EXPECT_EQ(stats.back()["pctComplete"], 100);
    }
    EXPECT_EQ(krvCloudSyncStreamsRunning(), 0u);
}

// The first case spoils the CRC of one file twice, the second has the farm refuse the streams. As
// that refusal is not tied to one file, nothing is asserted about "good.exr".
TEST_F(SyncDownload, FileThatDoesNotArriveEndsInStateNineteen) {
    struct Case {
        uint32_t level;
        bool refuseStreams;
        uint32_t wrongCrc;
    } const cases[] = {{300, false, 2}, {301, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        std::filesystem::remove_all(root_);
        store_.putFile(kServerRoot, "good.exr", "good");
        store_.putFile(kServerRoot, "bad.exr", "bad");
        FarmSyncSettings settings;
        settings.serverLevel = c.level;
        settings.refuseStreams = c.refuseStreams;
        settings.wrongCrc["bad.exr"] = c.wrongCrc;
        store_.setSettings(settings);
        KIV_CONTAINER *record = transfer();
        krvCloudUdmSyncDownload(record);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_ERROR);
        EXPECT_NE(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_RESULT), 1u);
        kivContainerFree(record, __FILE__, __LINE__);
        EXPECT_FALSE(std::filesystem::exists(root_ + "/bad.exr"));
    }
}

// Stream progress reaches the farm only when more than 15 s of the process
// clock passed since the last (and a file's first part carried bytes): state
// 11, or 8 for a slice, with the share of the expected bytes done.
TEST_F(SyncDownload, StreamProgressGoesToTheFarmAfterFifteenSeconds) {
    // Four files of 10 bytes against 40 expected, so each finished file adds 25 %.
    for (const char *name : {"f1", "f2", "f3", "f4"})
        store_.putFile(kServerRoot, name, "0123456789");
    KIV_CONTAINER *record = transfer();
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record, nullptr);
    ASSERT_NE(client, nullptr);
    nlohmann::json stats = nlohmann::json::object();
    // One share serves all steps: the bytes done and the time of the last report carry over from
    // worker to worker, which is what the steps rely on.
    KRV_SYNC_STREAMS share;
    share.client = client;
    share.stats = &stats;
    share.expected = 40;
    // Must exist before the idle timer is touched, so that the timer starts on the hand-driven
    // clock.
    kivtest::ManualClock clock;
    share.idle.touch();
    // Nothing is sent at f2, so the timer keeps running and one more millisecond at f3 makes
    // 15,001. By then 30 of 40 bytes are done, hence 75 %. That report restarts the timer, and f4
    // needs a full 15,001 again.
    struct Step {
        const char *file;
        uint64_t advanceMs;
        bool slice;
        int state; // of the statistics sent, 0 for none
        double pct;
    } const steps[] = {
        {"f1", 0, false, 0, 0},
        {"f2", 15000, false, 0, 0}, // not more than 15 s yet
        {"f3", 1, false, 11, 75.0},
        {"f4", 15001, true, 8, 100.0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.file);
        clock.advance(step.advanceMs);
        if (step.slice) stats["sliceIndex"] = 2;
        const size_t before = store_.jobStats().size();
        share.list = entries({step.file});
        // Runs on this thread and returns once the list is empty, so the reports can be counted
        // right after it.
        krvCloudSyncDownloadStreamWorker(&share);
        EXPECT_EQ(kivListCount(share.list), 0u);
        kivContainerListDestroy(share.list, __FILE__, __LINE__);
        const std::vector<nlohmann::json> sent = store_.jobStats();
        ASSERT_EQ(sent.size() - before, step.state ? 1u : 0u);
        if (step.state) {
            EXPECT_EQ(sent.back()["state"], step.state);
            EXPECT_DOUBLE_EQ(sent.back()["pctComplete"].get<double>(), step.pct);
        }
    }
    EXPECT_EQ(share.skipped.load(), 0u);
    EXPECT_EQ(kivtest::readFile(root_ + "/f4"), "0123456789");
    EXPECT_EQ(krvCloudSyncStreamsRunning(), 0u);
    krvCloudSyncClientFree(client);
    kivContainerFree(record, __FILE__, __LINE__);
}

// The stream threads a download actually runs, held at the farm while they
// are counted: 8 hardware threads at 50 % give 4; with 5 running elsewhere
// (10 at 50 %), a download gets 1.
TEST_F(SyncDownload, StreamThreadsFollowTheHardwareThreadsAndTheRunningCount) {
    std::mutex lock;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
    // Holds each stream request open, so the number held shows how many streams a download has
    // going at once.
    server_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE, [&](const kivtest::FarmFrame &) {
        std::unique_lock<std::mutex> guard(lock);
        held += 1;
        changed.notify_all();
        // Waiting gives up the lock, so further requests can come in and be counted. The 20 second
        // limit keeps a failed test from hanging.
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
        kivtest::Record refused(krvContainerUdmSyncRequest());
        kivContainerSet(refused.c, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        return kivtest::farmRecordReply(refused.c);
    });
    auto heldCount = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return held;
    };
    // Kept behind a unique_ptr because the running thread holds a plain pointer to it, which must
    // stay valid when the vector grows.
    struct Download {
        KIV_CONTAINER *record;
        UDM_SYNC_CLIENT *client;
        KIV_LIST *list;
        nlohmann::json stats = nlohmann::json::object();
        std::thread thread;
    };
    std::vector<std::unique_ptr<Download>> downloads;
    // The hardware count is set before the thread starts, as the download picks its thread count
    // from it. Ten files are more than any thread count used here, so the threads and not the
    // files limit the streams.
    auto start = [&](uint32_t hardware) {
        krvCloudSyncHardwareThreadsSet(hardware);
        auto download = std::make_unique<Download>();
        download->record = transfer();
        download->client = krvCloudSyncClientCreate(download->record, nullptr);
        ASSERT_NE(download->client, nullptr);
        download->client->threadPercentage = 50;
        download->list = entries({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
        Download *d = download.get();
        d->thread = std::thread([d] { krvCloudSyncDownloadStreams(d->client, d->list, d->stats, 100); });
        downloads.push_back(std::move(download));
    };
    // The release flag stays up until all threads are joined, since workers then go on to the
    // files still listed and those requests must pass at once. Only after the join may the list,
    // client and record be freed and the count be reset.
    auto releaseAll = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        changed.notify_all();
        for (auto &download : downloads) {
            download->thread.join();
            EXPECT_EQ(kivListCount(download->list), 0u);
            kivContainerListDestroy(download->list, __FILE__, __LINE__);
            krvCloudSyncClientFree(download->client);
            kivContainerFree(download->record, __FILE__, __LINE__);
        }
        downloads.clear();
        std::lock_guard<std::mutex> guard(lock);
        held = 0;
        released = false;
    };

    start(8);
    EXPECT_TRUE(kivtest::eventually([&] { return heldCount() == 4; }));
    // The held count only rises until the release, so it could pass through 4 on its way up; the
    // running count confirms that no fifth stream was started.
    EXPECT_EQ(krvCloudSyncStreamsRunning(), 4u);
    releaseAll();
    EXPECT_EQ(krvCloudSyncStreamsRunning(), 0u);

    start(10);
    // The second download may start only when all five streams are running. Started sooner it
    // could see 4 or fewer and take 4 threads instead of 1.
    EXPECT_TRUE(kivtest::eventually([&] { return heldCount() == 5; }));
    start(8);
    EXPECT_TRUE(kivtest::eventually([&] { return heldCount() == 6; }));
    EXPECT_EQ(krvCloudSyncStreamsRunning(), 6u);
    releaseAll();
    EXPECT_EQ(krvCloudSyncStreamsRunning(), 0u);
    // The setting is process-wide, so the forced count must not stay in place for tests that run
    // afterwards.
    krvCloudSyncHardwareThreadsSet(0);
}

} // namespace
