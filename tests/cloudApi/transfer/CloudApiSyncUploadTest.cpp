// The sync upload against the farm test server and its sync tree over
// loopback TLS: projects arrive byte-exact by the walk and by a sync list
// (with pack files), a second run sends nothing and a changed file alone
// travels; the sync list's edge cases; chunking; batches of the check; a pass
// that fails on its counters repeats; a farm that cuts, stops answering or
// refuses ends in a retry or in state 19, with the gates back at 0 and no
// pack file left behind.
#include "transfer/cloudApiSyncUpload.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiUdmClient.h"

#include "FarmSyncStore.h"
#include "FarmTestServer.h"
#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneLog.h"
#include "KivraneFileList.h"
#include "KivraneSemaphore.h"
#include "KivraneSqlite.h"
#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"
#include "KivraneUtf8String.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmSyncFailure;
using kivtest::FarmSyncRequest;
using kivtest::FarmSyncSettings;
using kivtest::FarmSyncStore;
using kivtest::FarmTestServer;
using kivtest::kFarmSyncChunk;
using kivtest::Record;
using kivtest::TempDir;

namespace {

const char *const kServerRoot = "/farm/projects/p1";

using Tree = std::map<std::string, std::string>;

// Files of a project: relative path -> bytes.
Tree project(uint32_t files) {
    Tree tree;
    for (uint32_t i = 0; i < files; ++i) {
        const std::string path = "scene" + std::to_string(i % 7) + "/tex" + std::to_string(i % 13) + "/f" +
                                 std::to_string(i) + ".dat";
        // Mostly small and repetitive (packable, compressible); every 97th empty.
        tree[path] =
            i % 97 == 0 ? std::string() : std::string(16 + i % 200, char('a' + i % 26)) + std::to_string(i);
    }
    return tree;
}

void writeTree(const std::string &root, const Tree &tree) {
    for (const auto &file : tree) {
        const std::string path = root + "/" + file.first;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        kivtest::writeFile(path, file.second);
    }
}

std::string base64List(const std::u16string &text) {
    KivraneCStore store;
    return kivBase64EncodeWideStore(text.c_str(), &store);
}

std::string sha1Of(const std::string &bytes) {
    char hex[41];
    return kivEncryptSha1Hex(bytes.data(), bytes.size(), hex, sizeof hex);
}

std::u16string wide(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

// The value after "<label> : " in the last report the farm received.
uint32_t reportValue(const std::string &report, const std::string &label) {
    const size_t at = report.rfind(label);
    if (at == std::string::npos) return UINT32_MAX;
    const size_t colon = report.find(':', at);
    return uint32_t(strtoul(report.c_str() + colon + 1, nullptr, 10));
}

class SyncUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1);
        krvCloudTransferInit();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server_.port());
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
        krvCloudUdmSetWorkFolder(work_.path().c_str());
        root_ = dir_.path() + "/project";
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        krvCloudSyncCheckHookSet(nullptr);
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }

    // A protocol-8 upload of the project; with a list, the list travels with it.
    KIV_CONTAINER *transfer(const std::u16string *list = nullptr) {
        KIV_CONTAINER *record = krvContainerUdmTransfer();
        kivContainerSetString(record, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
        kivContainerSet(record, KRV_UDM_TRANSFER_PORT, server_.port());
        kivContainerSetString(record, KRV_UDM_TRANSFER_ID, "UDMID:SYNCUP-1");
        kivContainerSetString(record, KRV_UDM_TRANSFER_CID, "CID-9");
        kivContainerSetString(record, KRV_UDM_TRANSFER_SOURCE, root_.c_str());
        kivContainerSetString(record, KRV_UDM_TRANSFER_TARGET, kServerRoot);
        kivContainerSetString(record, KRV_UDM_TRANSFER_QUEUE_ID, "Q-UP");
        kivContainerSet(record, KRV_UDM_TRANSFER_PROTOCOL, 8);
        if (list) {
            kivContainerSet(record, KRV_UDM_TRANSFER_CALLER_FLAGS, KRV_UDM_CALL_SYNC);
            kivContainerSetString(record, KRV_UDM_TRANSFER_LIST_FILE, base64List(*list).c_str());
        }
        return record;
    }

    // Runs one upload; the record for checks.
    KIV_CONTAINER *run(const std::u16string *list = nullptr) {
        KIV_CONTAINER *record = transfer(list);
        krvCloudUdmSyncUploadTransfer(record);
        return record;
    }

    // Check entries `first` to `first + count - 1`, each the project's
    // one.txt (written by the test, holding "one") named "copies/<i>", which
    // the farm already has: each is checked and none is sent.
    // Into the check queue unless another queue is given.
    void queueCopies(UDM_SYNC_CLIENT *client, uint32_t first, uint32_t count, KIV_LIST *queue = nullptr) {
        char hex[41];
        const std::string sha1 = kivEncryptSha1Hex("one", 3, hex, sizeof hex);
        for (uint32_t i = first; i < first + count; ++i) {
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            const std::string relative = "copies/" + std::to_string(i);
            kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, (root_ + "/one.txt").c_str());
            kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative.c_str(),
                                  uint32_t(relative.size() + 1));
            kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
            kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, sha1.c_str());
            kivListAppend(queue ? queue : client->checkQueue, entry);
            store_.putFile(kServerRoot, relative, "one");
        }
    }

    std::vector<FarmSyncRequest> since(size_t first, uint32_t operation) const {
        std::vector<FarmSyncRequest> out;
        std::vector<FarmSyncRequest> all = store_.requests();
        for (size_t i = first; i < all.size(); ++i)
            if (all[i].operation == operation) out.push_back(all[i]);
        return out;
    }
    std::string lastReport() const {
        std::vector<FarmSyncRequest> completes = since(0, UDM_SYNC_OP_COMPLETE);
        return completes.empty() ? "" : completes.back().report;
    }
    void expectSettled() {
        for (KRV_SYNC_GATE gate : {KRV_SYNC_GATE_SESSIONS, KRV_SYNC_GATE_UPLOADS, KRV_SYNC_GATE_EXCHANGES})
            EXPECT_EQ(krvCloudSyncGate(gate).count(), 0) << "gate " << gate;
        for (const std::string &name : kivtest::folderNames(work_.path()))
            EXPECT_EQ(name.find(".trvix"), std::string::npos) << name;
    }
    uint32_t state(KIV_CONTAINER *record) { return KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE); }
    std::vector<FarmFrame> events() const {
        std::vector<FarmFrame> out;
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == KORVALIN_MSG_TYPE_CLOUD_JOB_EVENT_MESSAGE) out.push_back(frame);
        return out;
    }
    std::vector<uint32_t> notified() const {
        std::vector<uint32_t> out;
        for (const FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) continue;
            Record sent(kivtest::farmRequestRecord(frame));
            out.push_back(KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION));
        }
        return out;
    }

    FarmTestServer server_;
    FarmSyncStore store_{server_};
    TempDir dir_, work_;
    std::string root_;
};

std::u16string listOfTree(const std::string &root, const Tree &tree) {
    std::string text = "# the project\n";
    for (const auto &file : tree) {
        const std::string folder = file.first.substr(0, file.first.rfind('/'));
        text += root + "/" + file.first + " , " + folder + "\r\n";
    }
    return wide(text);
}

// The whole text of a report.
std::string reportText(KIV_TEXT_LOG *log) {
    char *text = kivTextLogRead(log);
    EXPECT_NE(text, nullptr);
    const std::string report = text ? text : "";
    if (text) KIV_FREE(text);
    return report;
}

} // namespace

TEST_F(SyncUpload, AProjectArrivesByteExactASecondRunSendsNothingAndAChangedFileAloneTravels) {
    const Tree files = project(5000);
    writeTree(root_, files);
    for (bool byList : {false, true}) {
        SCOPED_TRACE(byList ? "sync list" : "walk");
        const std::string serverRoot = std::string(kServerRoot) + (byList ? "-list" : "-walk");
        const std::u16string list = listOfTree(root_, files);
        auto upload = [&](const std::string &what) {
            SCOPED_TRACE(what);
            const size_t first = store_.requests().size();
            Record record(transfer(byList ? &list : nullptr));
            kivContainerSetString(record.c, KRV_UDM_TRANSFER_TARGET, serverRoot.c_str());
            krvCloudUdmSyncUploadTransfer(record.c);
            EXPECT_EQ(state(record.c), KRV_UDM_STATE_COMPLETE);
            EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_RESULT), 1u);
            EXPECT_EQ(since(first, UDM_SYNC_OP_INIT).size(), 1u);
            std::vector<FarmSyncRequest> completes = since(first, UDM_SYNC_OP_COMPLETE);
            EXPECT_EQ(completes.size(), 1u);
            if (!completes.empty()) {
                EXPECT_NE(completes[0].flags & KRV_SYNC_REQUEST_PASSED, 0u);
                EXPECT_TRUE(completes[0].reportTerminated);
                EXPECT_EQ(reportValue(completes[0].report, "Upload delta"), 0u);
                EXPECT_NE(completes[0].report.find("Sync Protocol Version    : 5.04"), std::string::npos);
            }
            EXPECT_EQ(store_.tree(serverRoot), files);
            expectSettled();
            return first;
        };
        size_t first = upload("first run");
        const size_t packs = since(first, UDM_SYNC_OP_UPLOAD_PACK_FILE).size();
        if (byList) {
            // Empty files cannot be packed; they go as themselves.
            const size_t empty = size_t(
                std::count_if(files.begin(), files.end(), [](const auto &f) { return f.second.empty(); }));
            EXPECT_GE(packs, 1u);
            EXPECT_EQ(since(first, UDM_SYNC_OP_UPLOAD).size(), empty);
        } else {
            EXPECT_EQ(packs, 0u);
            EXPECT_EQ(since(first, UDM_SYNC_OP_UPLOAD).size(), files.size());
        }

        first = upload("second run");
        EXPECT_EQ(since(first, UDM_SYNC_OP_UPLOAD).size() +
                      since(first, UDM_SYNC_OP_UPLOAD_PACK_FILE).size() + since(first, kFarmSyncChunk).size(),
                  0u);

        const std::string changed = "scene3/tex3/f3.dat";
        kivtest::writeFile(root_ + "/" + changed, "changed " + std::string(byList ? "by list" : "by walk"));
        Tree now = files;
        now[changed] = kivtest::readFile(root_ + "/" + changed);
        std::filesystem::last_write_time(root_ + "/" + changed,
                                         std::filesystem::last_write_time(root_ + "/" + changed) +
                                             std::chrono::hours(1));
        const size_t before = store_.requests().size();
        Record record(transfer(byList ? &list : nullptr));
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_TARGET, serverRoot.c_str());
        krvCloudUdmSyncUploadTransfer(record.c);
        EXPECT_EQ(state(record.c), KRV_UDM_STATE_COMPLETE);
        std::vector<FarmSyncRequest> sent =
            since(before, byList ? UDM_SYNC_OP_UPLOAD_PACK_FILE : UDM_SYNC_OP_UPLOAD);
        ASSERT_EQ(sent.size(), 1u);
        if (!byList) {
            EXPECT_EQ(sent[0].path, changed);
        }
        EXPECT_EQ(store_.tree(serverRoot), now);
        EXPECT_EQ(reportValue(lastReport(), byList ? "numFilesPacked" : "Uploaded files"), 1u);
        kivtest::writeFile(root_ + "/" + changed, files.at(changed));
    }
}

TEST_F(SyncUpload, SyncListEdgeCases) {
    writeTree(root_, {{"walked/a.txt", "A"}, {"b.txt", "B"}});
    writeTree(dir_.path() + "/assets", {{"x/one.png", "1"}, {"y/deep/one.png", "2"}, {"top.png", "3"}});
    writeTree(dir_.path() + "/single", {{"s.txt", "S"}});
    const std::string assets = dir_.path() + "/assets", single = dir_.path() + "/single/s.txt";
    struct Case {
        const char *name;
        std::string list;
        Tree arrives;
        uint32_t missing, listDuplicates;
    };
    const Case cases[] = {
        {"only missing files: the root is walked",
         dir_.path() + "/gone.txt\n" + dir_.path() + "/gone2.txt,tex\n",
         {{"walked/a.txt", "A"}, {"b.txt", "B"}},
         2,
         0},
        // Two files of one name in different subfolders end on one server path.
        {"a folder line goes to tex/ and the file's name",
         assets + ", tex\\\n",
         {{"tex/one.png", ""}, {"tex/top.png", "3"}},
         0,
         0},
        {"a repeated line counts one duplicate",
         "#c\n\n" + single + ",/\n" + single + " , \\\n",
         {{"s.txt", "S"}},
         0,
         1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FarmSyncSettings settings;
        settings.packing = n % 2 == 0;
        store_.setSettings(settings);
        const std::string serverRoot = std::string(kServerRoot) + std::to_string(n++);
        const std::u16string list = wide(c.list);
        Record record(transfer(&list));
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_TARGET, serverRoot.c_str());
        krvCloudUdmSyncUploadTransfer(record.c);
        EXPECT_EQ(state(record.c), KRV_UDM_STATE_COMPLETE);
        Tree got = store_.tree(serverRoot);
        ASSERT_EQ(got.size(), c.arrives.size());
        for (const auto &file : c.arrives) {
            ASSERT_EQ(got.count(file.first), 1u) << file.first;
            if (file.first != "tex/one.png") {
                EXPECT_EQ(got[file.first], file.second);
            }
        }
        if (got.count("tex/one.png")) {
            EXPECT_TRUE(got["tex/one.png"] == "1" || got["tex/one.png"] == "2");
        }
        const std::string report = lastReport();
        if (c.missing) {
            EXPECT_EQ(reportValue(report, "Sync list files missing"), c.missing);
        }
        EXPECT_EQ(reportValue(report, "Sync list duplicates"), c.listDuplicates);
        expectSettled();
    }
}

// The walk's records are made by several threads: the report's lines and the
// counts must still come in the walk's order, each file once, whatever the
// size of the project against the groups the threads take.
TEST_F(SyncUpload, TheWalkReportsEveryFileOnceInWalkOrder) {
    krvCloudSyncClientDbOpen(0);
    struct Case {
        uint32_t files;
        const char *exclusions;
    };
    const Case cases[] = {{1, nullptr},   {127, nullptr},  {128, nullptr},
                          {129, "tex1/"}, {3000, nullptr}, {3000, "scene2/,f7"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, excluding " + (c.exclusions ? c.exclusions : "none"));
        const std::string root = dir_.path() + "/walk" + std::to_string(n++);
        const Tree files = project(c.files);
        writeTree(root, files);
        // The order of a walk of the tree, without what is excluded.
        struct Seen {
            std::vector<std::string> lines, files;
            std::vector<std::string> exclusions;
        } walked;
        for (std::string rest = c.exclusions ? c.exclusions : ""; !rest.empty();) {
            const size_t comma = rest.find(',');
            walked.exclusions.push_back(rest.substr(0, comma));
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        kivFileTreeWalk(
            root.c_str(),
            [](KIV_FILE_NODE *node, void *user) {
                auto *seen = static_cast<Seen *>(user);
                const std::string relative = node->relativePath;
                for (const std::string &text : seen->exclusions)
                    if (relative.find(text) != std::string::npos) return 1;
                if (node->kind == 0) {
                    seen->lines.push_back("Detected File: '" + relative + "' " + std::to_string(node->size));
                    seen->files.push_back(relative);
                }
                return 1;
            },
            &walked, 1);
        ASSERT_FALSE(walked.files.empty());

        Record record(transfer());
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_SOURCE, root.c_str());
        UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
        ASSERT_NE(client, nullptr);
        if (c.exclusions) client->exclusionList = KIV_STRDUP(c.exclusions);
        KIV_TEXT_LOG *log = kivTextLogCreate(work_.path().c_str());
        client->textLog = log;
        krvCloudSyncScanThread(client);

        std::vector<std::string> lines;
        const std::string report = reportText(log);
        for (size_t at = report.find(": Detected File: "); at != std::string::npos;
             at = report.find(": Detected File: ", at + 1))
            lines.push_back(report.substr(at + 2, report.find('\n', at) - at - 2));
        EXPECT_EQ(lines, walked.lines);
        EXPECT_EQ(client->detected, walked.files.size());
        EXPECT_EQ(client->unaccessible, 0u);

        // Each file reaches the check stage once, with its own record.
        std::vector<std::string> checked;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue))) {
            Record taken(entry);
            const std::string relative = krvCloudSyncFileRelativePath(entry);
            checked.push_back(relative);
            KivraneCStore store;
            EXPECT_STREQ(KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_USER_PATH_SHA1),
                         kivEncryptPathSignature((root + "/" + relative).c_str(), &store))
                << relative;
            EXPECT_EQ(KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE), files.at(relative).size());
        }
        std::sort(checked.begin(), checked.end());
        std::sort(walked.files.begin(), walked.files.end());
        EXPECT_EQ(checked, walked.files);
        krvCloudSyncClientFree(client);
        kivTextLogDelete(log);
    }
}

// The list scan's workers hash each group of lines they scanned straight away:
// every listed file still reaches the check stage once with its digest and
// gets one row, and the report still holds every scan line before the first
// hash line, each file's lines once, whatever the size of the list against
// the groups the workers take.
TEST_F(SyncUpload, TheListScanHashesEveryFileOnceAndReportsTheHashesAfterTheScan) {
    krvCloudSyncClientDbOpen(0);
    int n = 0;
    for (uint32_t files : {1u, 65u, 3000u}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        const std::string root = dir_.path() + "/list" + std::to_string(n++);
        const Tree tree = project(files);
        writeTree(root, tree);
        const std::u16string list = listOfTree(root, tree);
        Record record(transfer(&list));
        UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(client->syncListText, nullptr);
        KIV_TEXT_LOG *log = kivTextLogCreate(work_.path().c_str());
        client->textLog = log;
        const uint32_t rowsBefore = kivSqliteTableCount(krvCloudSyncClientTable());
        EXPECT_EQ(krvCloudSyncListScan(client), files);
        krvCloudSyncClientDbFlush();
        EXPECT_EQ(kivSqliteTableCount(krvCloudSyncClientTable()), rowsBefore + files);
        EXPECT_EQ(client->hashNew, files);

        const std::string report = reportText(log);
        std::map<std::string, int> listed, hashed;
        size_t lastListed = 0, firstHashed = std::string::npos;
        for (size_t at = report.find(": Synclist File: '"); at != std::string::npos;
             at = report.find(": Synclist File: '", at + 1)) {
            const size_t start = at + strlen(": Synclist File: '");
            listed[report.substr(start, report.find('\'', start) - start)] += 1;
            lastListed = at;
        }
        for (size_t at = report.find(": CLIENT HASH (NEW): path: :"); at != std::string::npos;
             at = report.find(": CLIENT HASH (NEW): path: :", at + 1)) {
            const size_t start = at + strlen(": CLIENT HASH (NEW): path: :");
            const size_t end = report.find(" : KeySha1: ", start);
            const std::string path = report.substr(start, end - start);
            const size_t digest = report.find(" : FileSha1: ", end) + strlen(" : FileSha1: ");
            const std::string relative = path.substr(root.size() + 1);
            ASSERT_EQ(tree.count(relative), 1u) << path;
            EXPECT_EQ(report.substr(digest, 40), sha1Of(tree.at(relative))) << path;
            hashed[path] += 1;
            firstHashed = std::min(firstHashed, at);
        }
        EXPECT_EQ(listed.size(), size_t(files));
        EXPECT_EQ(hashed.size(), size_t(files));
        for (const auto &file : tree) {
            EXPECT_EQ(listed[root + "/" + file.first], 1) << file.first;
            EXPECT_EQ(hashed[root + "/" + file.first], 1) << file.first;
        }
        EXPECT_LT(lastListed, firstHashed);

        // Each file reaches the check stage once, with its digest.
        std::map<std::string, int> checked;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue))) {
            Record taken(entry);
            const std::string relative = krvCloudSyncFileRelativePath(entry);
            checked[relative] += 1;
            ASSERT_EQ(tree.count(relative), 1u) << relative;
            const char *sha1 = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_SHA1);
            EXPECT_EQ(sha1 ? sha1 : "", sha1Of(tree.at(relative))) << relative;
        }
        EXPECT_EQ(checked.size(), size_t(files));
        for (const auto &file : checked)
            EXPECT_EQ(file.second, 1) << file.first;
        krvCloudSyncClientFree(client);
        kivTextLogDelete(log);
    }
}

// The scan's workers read each line out of the wide list text themselves:
// comments, blank and "\r"-only lines are passed over, "\r\n" ends lines,
// names beyond ASCII (a pair of surrogates among them) keep their form, every
// file a folder line brings in is taken, and a text that is not valid UTF-16
// anywhere has no line read at all.
TEST_F(SyncUpload, TheListScanReadsEachLineOfTheWideText) {
    krvCloudSyncClientDbOpen(0);
    const std::string cafe = "caf\xC3\xA9.txt", smile = "\xF0\x9F\x98\x80";
    Tree tree = {{"plain.txt", "p"}, {cafe, "c"}, {smile + "/star.txt", "s"}};
    for (int i = 0; i < 150; ++i)
        tree["many/f" + std::to_string(i)] = std::to_string(i);
    writeTree(root_, tree);
    const std::string text = "# the project\r\n\r\n\n\r\n" + root_ + "/plain.txt,\r\n  # not a file\n" +
                             root_ + "/" + cafe + ", docs\r\n" + root_ + "/" + smile + "/star.txt," + smile +
                             "\n" + root_ + "/many , many\r\n" + root_ + "/gone.txt\n" + root_ + "/plain.txt";
    const std::u16string list = kivUtf8String(text.c_str()).wide();
    std::map<std::string, std::string> listed = {{root_ + "/plain.txt", "plain.txt"},
                                                 {root_ + "/" + cafe, "docs/" + cafe},
                                                 {root_ + "/" + smile + "/star.txt", smile + "/star.txt"}};
    for (int i = 0; i < 150; ++i)
        listed[root_ + "/many/f" + std::to_string(i)] = "many/f" + std::to_string(i);
    struct Case {
        const char *name;
        std::u16string list;
        std::map<std::string, std::string> entries; // parent key -> relative path
        uint32_t missing, listDuplicates;
    };
    const Case cases[] = {
        {"every kind of line", list, listed, 1, 1},
        {"a lead surrogate alone on the last line", list + u"\n\xD800.txt", {}, 0, 0},
        {"a trail surrogate alone on the first line", u"\xDC00\n" + list, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record record(transfer(&c.list));
        UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(client->syncListText, nullptr);
        EXPECT_EQ(krvCloudSyncListScan(client), uint32_t(c.entries.size()));
        std::map<std::string, std::string> entries;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue))) {
            Record taken(entry);
            entries[KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY)] =
                krvCloudSyncFileRelativePath(entry);
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(client->detected, uint32_t(c.entries.size()));
        EXPECT_EQ(client->missing, c.missing);
        EXPECT_EQ(client->listDuplicates, c.listDuplicates);
        krvCloudSyncClientFree(client);
    }
}

TEST_F(SyncUpload, FilesTravelInChunksOfTwentyMebibytes) {
    struct Case {
        const char *name;
        uint64_t size;
        std::vector<uint32_t> chunks; // the last is marked last
        uint32_t uploaded, empty;
    };
    const Case cases[] = {
        {"exactly 20 MiB: one chunk", KRV_SYNC_CHUNK_BYTES, {KRV_SYNC_CHUNK_BYTES}, 1, 0},
        {"one byte more: two chunks", KRV_SYNC_CHUNK_BYTES + 1ull, {KRV_SYNC_CHUNK_BYTES, 1}, 1, 0},
        {"0 bytes: one empty chunk", 0, {0}, 0, 1},
    };
    FarmSyncSettings settings;
    settings.packing = false;
    store_.setSettings(settings);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_);
        std::string bytes(c.size, '\0');
        for (uint64_t i = 0; i < c.size; i += 4093)
            bytes[i] = char(i / 4093);
        writeTree(root_, {{"file.bin", bytes}});
        const size_t first = store_.requests().size();
        Record record(run());
        EXPECT_EQ(state(record.c), KRV_UDM_STATE_COMPLETE);
        std::vector<FarmSyncRequest> chunks = since(first, kFarmSyncChunk);
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].chunkBytes, c.chunks[i]);
            EXPECT_EQ(chunks[i].lastChunk, i + 1 == chunks.size());
        }
        EXPECT_EQ(reportValue(lastReport(), "Uploaded files"), c.uploaded);
        EXPECT_EQ(reportValue(lastReport(), "Files empty"), c.empty);
        EXPECT_EQ(store_.tree(kServerRoot).at("file.bin"), bytes);
    }
}

TEST_F(SyncUpload, TwentyFiveThousandCheckedFilesGoOutInThreeBatches) {
    // One real file named by 25,000 entries: the batches are what is counted.
    writeTree(root_, {{"one.txt", "one"}});
    Record record(transfer());
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
    ASSERT_NE(client, nullptr);
    queueCopies(client, 0, 25000);
    client->scanDone = client->hashDone = 1;
    krvCloudSyncCheckThread(client);
    std::vector<FarmSyncRequest> batches = since(0, UDM_SYNC_OP_UPLOAD_LIST);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].entries, 10000u);
    EXPECT_EQ(batches[1].entries, 10000u);
    EXPECT_EQ(batches[2].entries, 5000u);
    EXPECT_EQ(client->ignored, 25000u);
    EXPECT_EQ(client->statistics[KRV_SYNC_STAT_CHECKED], 25000u);
    EXPECT_EQ(client->checkDone, 1u);
    krvCloudSyncClientFree(client);
}

// A large project's walk holds back while two check rounds' entries wait,
// for the check stage or still for the hash threads, so the entries held at
// once stay a few rounds' worth, not the whole project; it walks on once the
// check stage takes enough of them.
TEST_F(SyncUpload, TheWalkHoldsBackWhileTwoCheckRoundsOfEntriesWait) {
    kivtest::FastClock fast(20);
    krvCloudSyncClientDbOpen(0);
    writeTree(root_, project(10));
    const uint32_t kBacklog = 2 * KRV_SYNC_CHECK_BATCH;
    // Entries a hash thread holds between the queues do not count: the hash
    // queue is given more than all of them hold at once.
    const uint32_t kInHand = 1000;
    for (const bool hashing : {false, true}) {
        SCOPED_TRACE(hashing ? "waiting for the hash threads" : "waiting for the check stage");
        Record record(transfer());
        UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
        ASSERT_NE(client, nullptr);
        const uint32_t queued = hashing ? kBacklog + kInHand : kBacklog;
        queueCopies(client, 0, queued, hashing ? client->hashQueue : client->checkQueue);
        std::thread scan([client] { krvCloudSyncScanThread(client); });
        // Two check pauses: the walk stays at its first file.
        const uint64_t until = kivClockMonoMs() + 2000;
        while (kivClockMonoMs() < until && __atomic_load_n(&client->scanDone, __ATOMIC_ACQUIRE) == 0)
            krvCloudSyncClientWaitWorkUntil(client, krvCloudSyncClientWakeCount(client), until);
        EXPECT_EQ(__atomic_load_n(&client->detected, __ATOMIC_ACQUIRE), 0u);
        EXPECT_EQ(__atomic_load_n(&client->scanDone, __ATOMIC_ACQUIRE), 0u);
        // Every entry hashed and waiting for the check stage, which takes
        // enough of them: the walk goes on to the end.
        EXPECT_TRUE(kivtest::eventually([&] { return kivListCount(client->checkQueue) == queued; }));
        for (uint32_t taken = 0; taken <= queued - kBacklog; ++taken)
            kivContainerFree(static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue)), __FILE__,
                             __LINE__);
        krvCloudSyncClientWake(client);
        scan.join();
        EXPECT_EQ(client->detected, 10u);
        EXPECT_EQ(kivListCount(client->checkQueue), kBacklog - 1 + 10);
        krvCloudSyncClientFree(client);
    }
}

// With the clock standing still, a stage left unwoken waits forever: the
// still-clock tests' real-time bounds only end a failing run, and are far
// above what their work takes on a loaded machine.
const int kHangMs = 60000;

// With the clock standing still, no stage waits out a pause: each one's work
// must wake it. While the walk holds back (the check stage's backlog fills
// after its first groups), the hash threads still take the groups it handed
// on; once room is made, the walk and the hash threads go to the end.
TEST_F(SyncUpload, WithTheClockStillTheHashThreadsTakeEveryGroupTheWalkHandsOn) {
    krvCloudSyncClientDbOpen(0);
    // Files only, in one folder: every entry stays in the queues. Far more of
    // them than the groups the walk can have handed out before it holds back
    // (those its record workers are still making, and the entries the hash
    // threads hold between the queues, are in neither queue).
    const uint32_t files = 4000;
    Tree tree;
    for (uint32_t i = 0; i < files; ++i)
        tree["f" + std::to_string(i) + ".dat"] = std::to_string(i);
    writeTree(root_, tree);
    const uint32_t kBacklog = 2 * KRV_SYNC_CHECK_BATCH;
    // Room for the walk's first group only.
    const uint32_t queued = kBacklog - 100;
    Record record(transfer());
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
    ASSERT_NE(client, nullptr);
    queueCopies(client, 0, queued);
    kivtest::ManualClock still;
    std::thread scan([client] { krvCloudSyncScanThread(client); });
    EXPECT_TRUE(kivtest::eventually(
        [&] {
            return __atomic_load_n(&client->hashChecked, __ATOMIC_ACQUIRE) > 0 &&
                   kivListCount(client->hashQueue) == 0;
        },
        kHangMs))
        << "the walk's first group was left in the hash queue";
    EXPECT_EQ(__atomic_load_n(&client->scanDone, __ATOMIC_ACQUIRE), 0u) << "the walk holds back";
    while (kivListCount(client->checkQueue) > 0)
        kivContainerFree(static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue)), __FILE__, __LINE__);
    krvCloudSyncClientWake(client);
    if (!kivtest::eventually([&] { return __atomic_load_n(&client->hashDone, __ATOMIC_ACQUIRE) != 0; },
                             kHangMs)) {
        ADD_FAILURE() << "the pass waited on the clock";
        kivClockReset(); // lets the pauses run out, so that the pass ends
    }
    scan.join();
    EXPECT_EQ(client->detected, files);
    EXPECT_EQ(client->hashChecked, files);
    krvCloudSyncClientFree(client);
}

// With the clock standing still, the hash threads' hand-on that fills a batch
// wakes the check stage, which sends the batch at once: nothing is hashed to
// the end yet, so no other wake-up would come. The entries are folders, which
// the hash threads pass on without the hash cache.
TEST_F(SyncUpload, WithTheClockStillABatchTheHashThreadsFillGoesOutAtOnce) {
    Record record(transfer());
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
    ASSERT_NE(client, nullptr);
    // The farm holds each of them, so that none waits for the send stage.
    char hex[41];
    const std::string sha1 = kivEncryptSha1Hex("one", 3, hex, sizeof hex);
    for (uint32_t i = 0; i < KRV_SYNC_CHECK_BATCH; ++i) {
        KIV_CONTAINER *entry = krvContainerUdmSyncFile();
        const std::string relative = "folders/" + std::to_string(i);
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, root_.c_str());
        kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative.c_str(),
                              uint32_t(relative.size() + 1));
        kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE | KRV_SYNC_FILE_NOTHING_TO_DO);
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, sha1.c_str());
        kivListAppend(client->hashQueue, entry);
        store_.putFile(kServerRoot, relative, "one");
    }
    const size_t first = store_.requests().size();
    kivtest::ManualClock still;
    std::atomic<bool> ended{false};
    std::thread check([&] {
        krvCloudSyncCheckThread(client);
        ended = true;
    });
    std::vector<std::thread> hashers;
    for (uint32_t i = 0; i < KRV_SYNC_HASH_THREADS; ++i)
        hashers.emplace_back([client] { krvCloudSyncHashThread(client); });
    EXPECT_TRUE(kivtest::eventually([&] { return !since(first, UDM_SYNC_OP_UPLOAD_LIST).empty(); }, kHangMs))
        << "the full batch waited for the check stage's pause";
    __atomic_store_n(&client->scanDone, 1u, __ATOMIC_RELEASE);
    krvCloudSyncClientWake(client);
    for (std::thread &hasher : hashers)
        hasher.join();
    __atomic_store_n(&client->hashDone, 1u, __ATOMIC_RELEASE);
    krvCloudSyncClientWake(client);
    EXPECT_TRUE(kivtest::eventually([&] { return ended.load(); }, kHangMs));
    if (!ended) kivContainerFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    while (!ended)
        kivClockAdvanceMs(1000);
    check.join();
    const std::vector<FarmSyncRequest> batches = since(first, UDM_SYNC_OP_UPLOAD_LIST);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].entries, KRV_SYNC_CHECK_BATCH);
    krvCloudSyncClientFree(client);
}

// A check round looks at its entries on several threads: its report lines
// must keep the queue's order, and a batch still holds the first 10,000
// entries whose files are there, whatever is missing before them.
TEST_F(SyncUpload, ACheckRoundReportsInQueueOrderAndFillsItsBatchPastMissingFiles) {
    writeTree(root_, {{"one.txt", "one"}});
    char hex[41];
    const std::string sha1 = kivEncryptSha1Hex("one", 3, hex, sizeof hex);
    struct Case {
        uint32_t entries, missingEvery;
    };
    const Case cases[] = {{3, 2}, {13000, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries");
        const size_t first = store_.requests().size();
        Record record(transfer());
        UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
        ASSERT_NE(client, nullptr);
        KIV_TEXT_LOG *log = kivTextLogCreate(work_.path().c_str());
        client->textLog = log;
        std::vector<std::string> queued;
        uint32_t present = 0;
        for (uint32_t i = 0; i < c.entries; ++i) {
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            const bool missing = i % c.missingEvery == 0;
            // Every tenth present entry is named relative to the root.
            const bool relative = !missing && i % 10 == 1;
            const std::string name = relative ? "rel/" + std::to_string(i) : "copies/" + std::to_string(i);
            if (relative) writeTree(root_, {{name, "one"}});
            if (!relative) {
                kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY,
                                      (root_ + (missing ? "/gone.txt" : "/one.txt")).c_str());
                kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
            }
            kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, name.c_str(),
                                  uint32_t(name.size() + 1));
            kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, sha1.c_str());
            kivListAppend(client->checkQueue, entry);
            store_.putFile(kServerRoot, name, "one");
            queued.push_back("Upload check: '" + name + "'");
            present += missing ? 0 : 1;
        }
        client->scanDone = client->hashDone = 1;
        krvCloudSyncCheckThread(client);

        std::vector<FarmSyncRequest> batches = since(first, UDM_SYNC_OP_UPLOAD_LIST);
        std::vector<uint32_t> sizes;
        for (const FarmSyncRequest &batch : batches)
            sizes.push_back(batch.entries);
        const std::vector<uint32_t> expected =
            present <= 10000 ? std::vector<uint32_t>{present} : std::vector<uint32_t>{10000, present - 10000};
        EXPECT_EQ(sizes, expected);
        EXPECT_EQ(client->ignored, present);
        EXPECT_EQ(client->statistics[KRV_SYNC_STAT_CHECKED], c.entries);
        const std::string report = reportText(log);
        std::vector<std::string> lines;
        for (size_t at = report.find(": Upload check: '"); at != std::string::npos;
             at = report.find(": Upload check: '", at + 1))
            lines.push_back(report.substr(at + 2, report.find('\n', at) - at - 2));
        EXPECT_EQ(lines, queued);
        krvCloudSyncClientFree(client);
        kivTextLogDelete(log);
    }
}

// The next round's entries are looked at while a batch is with the farm. A
// batch the farm does not take goes back behind them, as it would have gone
// behind them in the queue: every entry is looked at and reported in queue
// order, the refused ones again at the end, and none is lost or doubled.
TEST_F(SyncUpload, ABatchTheFarmDidNotTakeGoesBehindTheEntriesLookedAtAhead) {
    writeTree(root_, {{"one.txt", "one"}});
    store_.fail(UDM_SYNC_OP_UPLOAD_LIST, FarmSyncFailure::Refuse, 0, 1);
    Record record(transfer());
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
    ASSERT_NE(client, nullptr);
    KIV_TEXT_LOG *log = kivTextLogCreate(work_.path().c_str());
    client->textLog = log;
    queueCopies(client, 0, 25000);
    client->scanDone = client->hashDone = 1;
    {
        // The pause after the refused round.
        kivtest::FastClock fast(20);
        krvCloudSyncCheckThread(client);
    }
    std::vector<uint32_t> sizes;
    for (const FarmSyncRequest &batch : since(0, UDM_SYNC_OP_UPLOAD_LIST))
        sizes.push_back(batch.entries);
    // The refused batch is logged without its entries.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{0, 10000, 10000, 5000}));
    EXPECT_EQ(client->ignored, 25000u);
    EXPECT_EQ(client->statistics[KRV_SYNC_STAT_CHECKED], 35000u);
    EXPECT_EQ(client->statistics[KRV_SYNC_STAT_REQUEUED], 10000u);
    EXPECT_EQ(kivListCount(client->checkQueue), 0u);
    std::vector<std::string> expected;
    for (uint32_t i : {0u, 10000u, 20000u, 0u})
        for (uint32_t k = i; k < (i == 20000 ? 25000u : i + 10000); ++k)
            expected.push_back("copies/" + std::to_string(k));
    const std::string report = reportText(log);
    std::vector<std::string> lines;
    for (size_t at = report.find(": Upload check: '"); at != std::string::npos;
         at = report.find(": Upload check: '", at + 1)) {
        const size_t begin = at + strlen(": Upload check: '");
        lines.push_back(report.substr(begin, report.find('\'', begin) - begin));
    }
    EXPECT_EQ(lines, expected);
    krvCloudSyncClientFree(client);
    kivTextLogDelete(log);
}

// Entries that come while a round is with the farm go in the next round at
// once: the check stage never pauses with a batch waiting. The clock stands
// still, so a pause would never end.
TEST_F(SyncUpload, ABatchThatCameDuringARoundGoesWithoutAPause) {
    writeTree(root_, {{"one.txt", "one"}});
    Record record(transfer());
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
    ASSERT_NE(client, nullptr);
    queueCopies(client, 0, 10000);
    kivClockSetManual(1);
    // Held, the session's lock keeps the first round from the farm once it took its batch.
    pthread_mutex_lock(&client->clientMutex);
    std::atomic<bool> ended{false};
    std::thread check([&] {
        krvCloudSyncCheckThread(client);
        ended = true;
    });
    EXPECT_TRUE(kivtest::eventually([&] { return kivListCount(client->checkQueue) == 0; }, 10000));
    queueCopies(client, 10000, 10000);
    client->scanDone = client->hashDone = 1;
    krvCloudSyncClientWake(client);
    pthread_mutex_unlock(&client->clientMutex);
    EXPECT_TRUE(kivtest::eventually([&] { return ended.load(); }, 10000));
    if (!ended) kivContainerFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    while (!ended)
        kivClockAdvanceMs(1000);
    check.join();
    kivClockReset();
    EXPECT_EQ(since(0, UDM_SYNC_OP_UPLOAD_LIST).size(), 2u);
    EXPECT_EQ(client->statistics[KRV_SYNC_STAT_CHECKED], 20000u);
    krvCloudSyncClientFree(client);
}

TEST_F(SyncUpload, AFarmAskingForAFileItWasNotOfferedGetsNothing) {
    writeTree(root_, {{"a.txt", "A"}});
    kivtest::writeFile(dir_.path() + "/secret.txt", "secret");
    FarmSyncSettings settings;
    settings.foreignPath = dir_.path() + "/secret.txt";
    store_.setSettings(settings);
    const std::u16string list = wide(root_ + "/a.txt\n");
    for (bool byList : {false, true}) {
        SCOPED_TRACE(byList ? "sync list, packed" : "walk");
        const std::string serverRoot = std::string(kServerRoot) + (byList ? "-list" : "-walk");
        Record record(transfer(byList ? &list : nullptr));
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_TARGET, serverRoot.c_str());
        krvCloudUdmSyncUploadTransfer(record.c);
        EXPECT_EQ(state(record.c), KRV_UDM_STATE_COMPLETE);
        EXPECT_EQ(store_.tree(serverRoot), (Tree{{"a.txt", "A"}}));
    }
    for (const FarmSyncRequest &request : store_.requests())
        EXPECT_NE(request.path, "stolen.txt");
}

TEST_F(SyncUpload, AFileGoneBeforeItsTurnIsCountedSoTheSendStageEnds) {
    Record record(transfer());
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(record.c, nullptr);
    ASSERT_NE(client, nullptr);
    KIV_CONTAINER *entry = krvContainerUdmSyncFile();
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, "gone.txt", 9);
    kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, 5);
    kivListAppend(client->transferQueue, entry);
    client->filesToUpload = client->detected = 1;
    client->scanDone = client->hashDone = client->checkDone = 1;
    std::atomic<bool> ended{false};
    std::thread send([&] {
        krvCloudSyncSendThread(client);
        ended = true;
    });
    EXPECT_TRUE(kivtest::eventually([&] { return ended.load(); }, 10000));
    if (!ended) kivContainerFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    send.join();
    EXPECT_EQ(client->filesDequeued, 1u);
    EXPECT_EQ(client->errors, 1u);
    EXPECT_EQ(client->uploadedFiles, 0u);
    EXPECT_EQ(store_.count(UDM_SYNC_OP_UPLOAD), 0u);
    krvCloudSyncClientFree(client);
}

namespace {
std::atomic<bool> doomedRemoved{false};
std::string doomed;
// Removes the doomed file on the first check round that has it waiting in the
// check queue, hashed: an earlier round (one that went on its pause while the
// hashing lagged) would remove it before it was ever hashed.
void deleteOnFirstCheck(UDM_SYNC_CLIENT *client) {
    if (doomedRemoved) return;
    bool waiting = false;
    if (kivListLock(client->checkQueue)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(client->checkQueue, &cursor)) {
            uint32_t length = 0;
            const uint8_t *bytes = kivContainerBinaryGet(static_cast<KIV_CONTAINER *>(item),
                                                         KRV_UDM_SYNC_FILE_REF_PATH_UTF8, &length);
            if (bytes &&
                std::string(reinterpret_cast<const char *>(bytes),
                            strnlen(reinterpret_cast<const char *>(bytes), length)) == "b/doomed.txt")
                waiting = true;
        }
        kivListUnlock(client->checkQueue);
    }
    if (waiting) doomedRemoved = remove(doomed.c_str()) == 0;
}
} // namespace

// The file of that name in another folder, looked at in the same round, stays.
TEST_F(SyncUpload, AFileDeletedBeforeTheCheckFailsThePassWhichRepeats) {
    writeTree(root_, {{"keep.txt", "keep"}, {"a/doomed.txt", "twin"}, {"b/doomed.txt", "doomed"}});
    doomed = root_ + "/b/doomed.txt";
    doomedRemoved = false;
    krvCloudSyncCheckHookSet(deleteOnFirstCheck);
    Record record(run());
    EXPECT_TRUE(doomedRemoved.load()) << "the doomed file never waited for a check";
    EXPECT_EQ(state(record.c), KRV_UDM_STATE_COMPLETE);
    std::vector<FarmSyncRequest> inits = since(0, UDM_SYNC_OP_INIT),
                                 completes = since(0, UDM_SYNC_OP_COMPLETE);
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[0].pass, 0u);
    EXPECT_EQ(inits[1].pass, 1u);
    ASSERT_EQ(completes.size(), 2u);
    EXPECT_EQ(completes[0].flags & KRV_SYNC_REQUEST_PASSED, 0u);
    EXPECT_EQ(reportValue(completes[0].report, "Upload delta"), 1u);
    EXPECT_NE(completes[1].flags & KRV_SYNC_REQUEST_PASSED, 0u);
    EXPECT_EQ(store_.tree(kServerRoot), (Tree{{"a/doomed.txt", "twin"}, {"keep.txt", "keep"}}));
    expectSettled();
}

// The entries of a round whose files the farm holds end with the round, not
// on the deferred free, whose thread may sleep through many rounds: a large
// project's entries are then never all alive at once.
TEST_F(SyncUpload, EntriesTheFarmHoldsEndWithTheirRound) {
    const uint32_t files = 300;
    Tree tree;
    for (uint32_t i = 0; i < files; ++i) {
        const std::string name = "held/" + std::to_string(i) + ".txt";
        tree[name] = "one";
        store_.putFile(kServerRoot, name, "one");
    }
    writeTree(root_, tree);
    Record first(run()); // fills the hash cache
    ASSERT_EQ(state(first.c), KRV_UDM_STATE_COMPLETE);
    struct Hold {
        Hold() { kivContainerFreeHold(1); }
        ~Hold() { kivContainerFreeHold(0); }
    } hold;
    const uint64_t before = kivContainerFreePending();
    Record second(run());
    EXPECT_EQ(state(second.c), KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(reportValue(lastReport(), "Ignored files"), files) << "the farm held every file";
    EXPECT_LT(kivContainerFreePending() - before, uint64_t(files)) << "the entries wait on the deferred free";
}

TEST_F(SyncUpload, FarmFaultsEndInARetryOrInStateNineteen) {
    struct Case {
        const char *name;
        uint32_t operation;
        FarmSyncFailure how;
        uint32_t skip, count;
        uint32_t endState, attempts, inits;
        bool event;
    };
    const Case cases[] = {
        {"the connection cut at the third chunk: the next pass completes", kFarmSyncChunk,
         FarmSyncFailure::HangUp, 2, 1, KRV_UDM_STATE_COMPLETE, 0, 2, false},
        {"no answer to the check: three tries, 0x200000, the next pass completes", UDM_SYNC_OP_UPLOAD_LIST,
         FarmSyncFailure::HangUp, 0, 1, KRV_UDM_STATE_COMPLETE, 0, 2, false},
        {"every UPLOAD refused: four passes, then state 19", UDM_SYNC_OP_UPLOAD, FarmSyncFailure::Refuse, 0,
         UINT32_MAX, KRV_UDM_STATE_ERROR, 1, 4, false},
        {"INIT never answered: ten attempts, the event, state 19", UDM_SYNC_OP_INIT, FarmSyncFailure::HangUp,
         0, UINT32_MAX, KRV_UDM_STATE_ERROR, 10, 40, true},
    };
    writeTree(root_, project(40));
    const std::u16string list = listOfTree(root_, project(40));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FarmTestServer server;
        FarmSyncStore store(server);
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server.port());
        FarmSyncSettings settings;
        settings.packingSizeMiB = 1;
        store.setSettings(settings);
        store.fail(c.operation, c.how, c.skip, c.count);
        Record record(transfer(n++ % 2 ? &list : nullptr));
        kivContainerSet(record.c, KRV_UDM_TRANSFER_PORT, server.port());
        {
            // The exchange's pauses between tries; handshakes keep most of their time.
            kivtest::FastClock fast(20);
            krvCloudUdmSyncUploadTransfer(record.c);
        }
        EXPECT_EQ(state(record.c), c.endState);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), c.attempts);
        EXPECT_EQ(store.count(UDM_SYNC_OP_INIT), c.inits);
        size_t eventCount = 0, aborts = 0, dones = 0;
        for (const FarmFrame &frame : server.requests()) {
            if (frame.type == KORVALIN_MSG_TYPE_CLOUD_JOB_EVENT_MESSAGE) {
                ++eventCount;
                const std::string payload(frame.payload.begin(), frame.payload.end());
                EXPECT_NE(payload.find("Maximuim transfer attempts '10' reached"), std::string::npos);
            }
            if (frame.type == KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) {
                Record sent(kivtest::farmRequestRecord(frame));
                const uint32_t op = KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION);
                aborts += op == UDM_OP_TOOL_ABORT;
                dones += op == UDM_OP_TOOL_DONE;
            }
        }
        EXPECT_EQ(eventCount, c.event ? 1u : 0u);
        if (c.endState == KRV_UDM_STATE_ERROR) {
            EXPECT_EQ(aborts, 1u);
            EXPECT_EQ(dones, 0u);
            EXPECT_NE(KIV_CONTAINER_GET_STR(record.c, KRV_UDM_TRANSFER_REASON), nullptr);
        } else {
            EXPECT_EQ(dones, 1u);
            EXPECT_EQ(store.tree(kServerRoot), project(40));
        }
        expectSettled();
    }
}
