// The upload-check controller against a fake farm (one TLS peer on loopback
// playing the transfer controller and the file server): the server choice,
// plain and sync-profile transfers, the hash cache across controllers, the
// sync list's checks and a file server that never says yes.
#include "transfer/cloudApiAsioControl.h"
#include "../FakeTransferController.h"
#include "KivraneContainer.h"
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "KivraneSqlite.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"
#include "TestSqlite.h"
#include "TestSupport.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::string sha1Hex(const std::string &bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::string> splitBar(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find('|', start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

struct StateReport {
    std::string transferId;
    int32_t state = 0;
    std::string text;
    uint64_t first = 0, second = 0;
};

// The farm: answers 560 with `choiceReply` and 561 with the keys of the files
// `wants` names, or with status 0 while `refuse` is set.
class FakeFarm {
  public:
    FakeFarm() : server_(options()) {}

    uint16_t port() const { return server_.port(); }
    void setChoiceReply(const std::string &text) {
        std::lock_guard<std::mutex> guard(lock_);
        choiceReply_ = text;
    }
    void setWants(std::function<bool(const std::string &path)> wants) {
        std::lock_guard<std::mutex> guard(lock_);
        wants_ = std::move(wants);
    }
    void setRefuse(bool refuse) {
        std::lock_guard<std::mutex> guard(lock_);
        refuse_ = refuse;
    }
    // Every item of every check request, and the number of such requests.
    std::vector<std::string> checkItems() {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    size_t checkRequests() {
        std::lock_guard<std::mutex> guard(lock_);
        return checkRequests_;
    }
    nlohmann::json lastCheckDocument() {
        std::lock_guard<std::mutex> guard(lock_);
        return lastCheck_;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(lock_);
        items_.clear();
        checkRequests_ = 0;
    }
    std::vector<StateReport> reports(const std::string &transferId) {
        std::vector<StateReport> out;
        for (ASIO_MSG message : server_.received()) {
            if (message.id != ASIO_CMD_TRANSFER_STATE) continue;
            StateReport report;
            message.popString(report.transferId);
            message.popI32(report.state);
            message.popString(report.text);
            message.popU64(report.first);
            message.popU64(report.second);
            if (report.transferId == transferId) out.push_back(report);
        }
        return out;
    }

  private:
    kivtest::FakeTransferController::Options options() {
        kivtest::FakeTransferController::Options options;
        options.reply = [this](const ASIO_MSG &request) { return answer(request); };
        return options;
    }

    std::vector<uint8_t> answer(const ASIO_MSG &request) {
        ASIO_MSG parsed = request;
        std::string text;
        int32_t type = 0;
        uint64_t waitId = 0;
        parsed.popString(text);
        parsed.popI32(type);
        parsed.popU64(waitId);
        std::string answerText;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (type == KORVALIN_MSG_TYPE_ASIO_CLIENT_TRANSFER_REQUEST) {
                answerText = choiceReply_;
            } else if (type == KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK) {
                ++checkRequests_;
                nlohmann::json document = nlohmann::json::parse(text);
                lastCheck_ = document;
                if (refuse_) {
                    answerText = R"({"status":0})";
                } else {
                    nlohmann::json wanted = nlohmann::json::array();
                    for (const auto &item : document["syncData"]) {
                        std::string line = item.get<std::string>();
                        items_.push_back(line);
                        std::vector<std::string> fields = splitBar(line);
                        if (wants_ && fields.size() >= 3 && wants_(fields[2])) wanted.push_back(fields[0]);
                    }
                    answerText = nlohmann::json({{"status", 1}, {"syncData", wanted}}).dump();
                }
            }
        }
        ASIO_MSG reply(ASIO_CMD_REQUEST);
        reply.pushU64(waitId);
        reply.pushI32(type);
        reply.pushString(answerText);
        return reply.wire();
    }

    std::mutex lock_; // guards every field below
    std::string choiceReply_ = R"({"status":1,"usePrimaryServer":false})";
    std::function<bool(const std::string &)> wants_;
    bool refuse_ = false;
    std::vector<std::string> items_;
    size_t checkRequests_ = 0;
    nlohmann::json lastCheck_;
    kivtest::FakeTransferController server_; // last: stopped before the rest goes
};

std::unique_ptr<cloudAsioControl> makeControl(FakeFarm &farm, const std::string &db,
                                              cloudAsioControl::Options options = {}) {
    options.hashCachePath = db;
    auto control = std::make_unique<cloudAsioControl>(options);
    EXPECT_TRUE(control->hashCacheOpen());
    EXPECT_TRUE(control->connectController("127.0.0.1", farm.port(), 10000));
    EXPECT_TRUE(control->addServerConnection(0, "127.0.0.1", farm.port(), 10000));
    control->setServerReady(0);
    return control;
}

// Waits (real time, bounded) for the transfer's result and takes its semaphore.
bool waitResult(const std::shared_ptr<cloudAsioControl::XferResult> &result, int realSeconds = 60) {
    if (!kivtest::eventually([&] { return result->finished(); }, realSeconds * 1000)) return false;
    result->semaphore.wait();
    return true;
}

// The state reports of a transfer, once `count` of them arrived (real time, bounded): they travel
// after the result is released.
std::vector<StateReport> waitReports(FakeFarm &farm, const std::string &transferId, size_t count) {
    std::vector<StateReport> reports;
    kivtest::eventually([&] {
        reports = farm.reports(transferId);
        return reports.size() >= count;
    });
    return reports;
}

int64_t countOf(const std::string &text, const std::string &needle) {
    int64_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

const char *kProfileJson = R"({"syncProfile":"p1","studioName":"s","username":"u","cid":"c","jobId":"j"})";

// One hashing pass over `paths` by a control of `options`: the files' hashes
// and sizes by path, how many files it read (the others taken from the
// cache) and its report.
struct HashPass {
    std::map<std::string, std::pair<std::string, uint64_t>> files;
    uint64_t contentHashes = 0;
    std::string report;
    // The hashes alone, by path.
    std::map<std::string, std::string> hashes() const {
        std::map<std::string, std::string> byPath;
        for (const auto &file : files)
            byPath[file.first] = file.second.first;
        return byPath;
    }
};
HashPass hashPass(const cloudAsioControl::Options &options, const std::vector<std::string> &paths) {
    cloudAsioControl control(options);
    EXPECT_TRUE(control.hashCacheOpen());
    auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
    kivSafeVector<std::u16string> work;
    for (const std::string &path : paths)
        work.push(kivPathWide(path), 0);
    work.setDone();
    HashPass pass;
    for (const auto &data : control.hashFiles(entry, work))
        pass.files[kivWideToUtf8(data->path)] = {data->hash, data->size};
    pass.contentHashes = control.contentHashes();
    pass.report = entry->report.text("Hash");
    return pass;
}

} // namespace

TEST(AsioControl, ServerChoiceRewritesTheTransferOrLeavesIt) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    auto control = makeControl(farm, dir.file("cache.db"));
    struct Case {
        const char *name;
        const char *reply;
        uint64_t index;
        const char *host; // null: the JSON stays as it was
        bool hasFileServer;
    };
    const Case cases[] = {
        {"three fields", R"({"status":1,"usePrimaryServer":false,"fileServer":"fs1|x|y"})", 0, "FS1", true},
        {"two fields", R"({"status":1,"usePrimaryServer":false,"fileServer":"fs1|x"})", 0, "CONTROLLER",
         true},
        {"primary server", R"({"status":1,"usePrimaryServer":true,"serverIndex":3})", 3, "CONTROLLER", false},
        {"index outside the table", R"({"status":1,"usePrimaryServer":true,"serverIndex":99})", 0,
         "CONTROLLER", false},
        {"status 2", R"({"status":2,"usePrimaryServer":true,"serverIndex":3,"fileServer":"a|b|c"})", 0,
         nullptr, false},
        {"no status", R"({"usePrimaryServer":true})", 0, nullptr, false},
        {"no usePrimaryServer", R"({"status":1})", 0, nullptr, false},
        {"primary without index", R"({"status":1,"usePrimaryServer":true})", 0, nullptr, false},
        {"not JSON", "not json", 0, nullptr, false},
        {"empty", "", 0, nullptr, false},
    };
    for (const Case &c : cases) {
        farm.setChoiceReply(c.reply);
        auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
        entry->kind = 4;
        entry->transferId = "T-1";
        entry->json = R"({"a":1})";
        EXPECT_EQ(control->chooseTransferServer(entry), c.index) << c.name;
        if (!c.host) {
            EXPECT_EQ(entry->json, R"({"a":1})") << c.name;
            continue;
        }
        nlohmann::json document = nlohmann::json::parse(entry->json);
        EXPECT_EQ(document["fileServerHost"], c.host) << c.name;
        EXPECT_EQ(document.contains("directoryUid"), c.hasFileServer) << c.name;
        if (c.hasFileServer) {
            EXPECT_EQ(document["directoryUid"], "T-1") << c.name;
        }
        EXPECT_EQ(entry->json, document.dump(0)) << c.name;
        EXPECT_NE(entry->report.text("FileServer").find(std::string("File Server host: '") + c.host + "'"),
                  std::string::npos)
            << c.name;
    }
}

TEST(AsioControl, PlainTransferQueuesEveryFileBySize) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    auto control = makeControl(farm, dir.file("cache.db"));
    std::string project = dir.file("project");
    mkdir(project.c_str(), 0755);
    kivtest::writeFile(project + "/five", "55555");
    kivtest::writeFile(project + "/one", "1");
    kivtest::writeFile(project + "/three", "333");

    testing::internal::CaptureStdout();
    auto result = control->startTransfer(kivPathWide(project), u"/srv/p", 3, R"({"jobId":"j"})");
    ASSERT_TRUE(waitResult(result));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result->status.load(), 1);
    EXPECT_LT(printed.find(project + "/one : 1\n"), printed.find(project + "/three : 3\n"));
    EXPECT_LT(printed.find(project + "/three : 3\n"), printed.find(project + "/five : 5\n"));

    auto entry = control->lastEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->callerValue, 3);
    std::vector<StateReport> reports = waitReports(farm, entry->transferId, 4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].state, 0);
    EXPECT_EQ(reports[0].text, entry->json);
    EXPECT_EQ(reports[1].state, 2);
    EXPECT_EQ(reports[2].state, 6);
    EXPECT_EQ(reports[2].first, 6u);
    EXPECT_EQ(reports[2].second, 9u);
    EXPECT_EQ(reports[3].state, 4);
    EXPECT_EQ(entry->uploadQueue.size(), 3u);
    kivAsioUploadContextPtr first;
    ASSERT_TRUE(entry->uploadQueue.tryPop(first));
    EXPECT_EQ(first->serverPath, u"/srv/p/one");
    EXPECT_EQ(first->relativePath, u"one");
    EXPECT_EQ(control->finished.count(), 1u);
}

// 1,000 files hashed, checked and queued; a second controller on the same
// cache hashes nothing; one changed file is the only one hashed again.
TEST(AsioControl, SyncProfileTreeAndTheHashCache) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    std::string project = dir.file("project");
    mkdir(project.c_str(), 0755);
    const int kFiles = 1000;
    uint64_t total = 0;
    std::map<std::string, std::string> hashes; // path -> content SHA-1
    for (int i = 0; i < kFiles; ++i) {
        std::string folder = project + "/d" + std::to_string(i % 10);
        mkdir(folder.c_str(), 0755);
        std::string path = folder + "/f" + std::to_string(i) + ".bin";
        std::string content(size_t(1 + (i * 7919) % 4000), char('a' + i % 26));
        content += std::to_string(i);
        kivtest::writeFile(path, content);
        hashes[path] = sha1Hex(content);
        total += content.size();
    }
    auto wantsEveryFourth = [](const std::string &path) {
        size_t at = path.rfind("/f");
        return std::stoi(path.substr(at + 2)) % 4 == 0;
    };
    farm.setWants(wantsEveryFourth);
    const std::string db = dir.file("cache.db");
    // One whole transfer of the project by a new controller on the same cache file.
    auto transferOnce = [&] {
        farm.reset();
        auto control = makeControl(farm, db);
        testing::internal::CaptureStdout();
        auto result = control->startTransfer(kivPathWide(project), u"/srv/p", 3, kProfileJson);
        bool ended = waitResult(result);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended);
        if (ended) {
            EXPECT_EQ(result->status.load(), 1) << result->resultText();
        }
        return control;
    };

    {
        auto control = transferOnce();
        auto entry = control->lastEntry();
        ASSERT_TRUE(entry);
        std::string summary = entry->report.text("Summary");
        EXPECT_NE(summary.find("Num synced files    : 1000\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("Total size          : " + kivThousandsText(total) + "\n"), std::string::npos);
        EXPECT_NE(summary.find("Num errors          : 0\n"), std::string::npos);
        EXPECT_NE(summary.find("Num hash creates    : 1000\n"), std::string::npos);
        EXPECT_NE(summary.find("Num hash updates    : 0\n"), std::string::npos);
        EXPECT_NE(summary.find("Num upload checks   : 1000\n"), std::string::npos);
        EXPECT_NE(summary.find("Num upload attempts : 250\n"), std::string::npos);
        EXPECT_NE(summary.find("Num server copies   : 750\n"), std::string::npos);
        EXPECT_EQ(control->contentHashes(), 1000u);

        // Every file offered once, with its path key, its content hash and its path.
        std::vector<std::string> items = farm.checkItems();
        ASSERT_EQ(items.size(), size_t(kFiles));
        std::set<std::string> paths;
        for (const std::string &item : items) {
            std::vector<std::string> fields = splitBar(item);
            ASSERT_EQ(fields.size(), 3u) << item;
            EXPECT_EQ(fields[0], cloudAsioControl::pathKey(kivPathWide(fields[2])));
            EXPECT_EQ(fields[1], hashes[fields[2]]);
            paths.insert(fields[2]);
        }
        EXPECT_EQ(paths.size(), size_t(kFiles));
        EXPECT_EQ(farm.lastCheckDocument()["directoryUid"], entry->transferId);

        // The asked-for files only, smallest first; the queue counts each twice.
        EXPECT_EQ(entry->uploadQueue.size(), 250u);
        EXPECT_EQ(entry->uploadQueue.count(), 500u);
        uint64_t last = 0;
        kivAsioUploadContextPtr context;
        while (entry->uploadQueue.tryPop(context)) {
            EXPECT_GE(context->size, last);
            last = context->size;
            EXPECT_TRUE(wantsEveryFourth(kivWideToUtf8(context->localPath)));
            EXPECT_EQ(context->hash(), hashes[kivWideToUtf8(context->localPath)]);
            EXPECT_EQ(context->serverPath, u"/srv/p/" + context->relativePath);
        }
        std::vector<StateReport> reports = waitReports(farm, entry->transferId, 4);
        ASSERT_EQ(reports.size(), 4u);
        EXPECT_EQ(reports[2].state, 6);
        EXPECT_EQ(reports[2].first, 500u);
    }

    // A new controller on the same cache file: nothing is read again.
    {
        auto control = transferOnce();
        auto entry = control->lastEntry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(control->contentHashes(), 0u);
        EXPECT_EQ(entry->hashCreates.load(), 0u);
        EXPECT_EQ(entry->hashUpdates.load(), 0u);
        EXPECT_EQ(countOf(entry->report.text("Hash"), "Creating"), 0);
        EXPECT_EQ(countOf(entry->report.text("Hash"), "Something changed"), 0);
        EXPECT_EQ(farm.checkItems().size(), size_t(kFiles));
    }

    // One file touched (same size, new time, new contents): it alone is hashed again.
    const std::string changed = project + "/d7/f7.bin";
    std::string content = kivtest::readFile(changed);
    content[0] = content[0] == 'x' ? 'y' : 'x';
    kivtest::writeFile(changed, content);
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
    {
        auto control = transferOnce();
        auto entry = control->lastEntry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(control->contentHashes(), 1u);
        EXPECT_EQ(entry->hashCreates.load(), 0u);
        EXPECT_EQ(entry->hashUpdates.load(), 1u);
        EXPECT_EQ(countOf(entry->report.text("Hash"), "Something changed. Updating '" + changed + "' ....\n"),
                  1);
        bool found = false;
        for (const std::string &item : farm.checkItems()) {
            std::vector<std::string> fields = splitBar(item);
            if (fields[2] == changed) {
                found = true;
                EXPECT_EQ(fields[1], sha1Hex(content));
            }
        }
        EXPECT_TRUE(found);
        EXPECT_NE(entry->report.text("Summary").find("Num hash updates    : 1\n"), std::string::npos);
    }
}

TEST(AsioControl, SyncListChecksEveryLine) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    farm.setWants([](const std::string &) { return true; });
    auto control = makeControl(farm, dir.file("cache.db"));
    std::string project = dir.file("project");
    std::string outside = dir.file("outside");
    mkdir(project.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    kivtest::writeFile(project + "/a.txt", "aaaa");
    kivtest::writeFile(project + "/empty.txt", "");
    kivtest::writeFile(outside + "/b.txt", "bb");
    kivtest::writeFile(outside + "/c.txt", "ccc");
    std::string list = "# a comment\n"
                       "\n"
                       "   \t \n" +
                       project + "/a.txt\r\n" + project + "/a.txt\n" + project + "/empty.txt\n" + outside +
                       "/b.txt\n" + outside + "/c.txt , assets/tex//\n" + project + "/a.txt, x, y\n" +
                       project + "/missing.txt\n";
    nlohmann::json request = nlohmann::json::parse(kProfileJson);
    request["syncList"] = list;
    testing::internal::CaptureStdout();
    auto result = control->startTransfer(kivPathWide(project), u"/srv/p", 3, request.dump());
    ASSERT_TRUE(waitResult(result));
    testing::internal::GetCapturedStdout();
    auto entry = control->lastEntry();
    std::string errors = entry->report.text("Error");
    EXPECT_EQ(countOf(errors, "'" + project + "/a.txt' is a duplicate path\n"), 1) << errors;
    EXPECT_EQ(countOf(errors, "'" + project + "/empty.txt' file size = zero bytes\n"), 1);
    EXPECT_EQ(
        countOf(errors, "'" + outside + "/b.txt' not in project folder and no server ref path specified\n"),
        1);
    EXPECT_EQ(countOf(errors, "'" + project + "/missing.txt' cannot be found\n"), 1);
    EXPECT_EQ(entry->report.lineCount("Error"), 4);
    EXPECT_FALSE(nlohmann::json::parse(entry->json).contains("syncList"));

    // a.txt once (three fields plus its relative path), c.txt under its reference folder.
    std::vector<std::string> items = farm.checkItems();
    ASSERT_EQ(items.size(), 2u);
    std::map<std::string, std::vector<std::string>> byPath;
    for (const std::string &item : items)
        byPath[splitBar(item)[2]] = splitBar(item);
    ASSERT_EQ(byPath.count(project + "/a.txt"), 1u);
    EXPECT_EQ(byPath[project + "/a.txt"].size(), 4u);
    EXPECT_EQ(byPath[project + "/a.txt"][3], "a.txt");
    EXPECT_EQ(byPath[outside + "/c.txt"].size(), 4u);
    EXPECT_EQ(byPath[outside + "/c.txt"][3], "assets/tex/c.txt");

    // Files of the list get their hash in their own context, not on the queue.
    auto listed = entry->syncListContexts.get(kivPathWide(outside + "/c.txt"));
    ASSERT_TRUE(listed && *listed);
    EXPECT_EQ((*listed)->serverPath, u"/srv/p/assets/tex/c.txt");
    EXPECT_EQ((*listed)->hash(), sha1Hex("ccc"));
    EXPECT_EQ(entry->uploadQueue.size(), 0u);
    std::string summary = entry->report.text("Summary");
    // b.txt passed the file checks before it was found outside the project.
    EXPECT_NE(summary.find("Num synced files    : 3\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Num errors          : 4\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Num server copies   : 0\n"), std::string::npos) << summary;
    nlohmann::json resultText = nlohmann::json::parse(result->resultText());
    EXPECT_NE(resultText["syncListLog"].get<std::string>().find("is a duplicate path"), std::string::npos);
}

TEST(AsioControl, SyncListOfNoneOrEmptyIsNotUsed) {
    kivtest::TempDir dir;
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    cloudAsioControl control(options);
    for (const char *list : {"none", "", "  "}) {
        auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
        entry->json = "unchanged";
        nlohmann::json document = {{"syncProfile", "p"}, {"syncList", list}};
        kivSafeVector<std::u16string> work;
        bool used = control.readSyncList(entry, document, work);
        if (std::string(list) == "  ") {
            // Blanks only: a list with nothing usable in it, read to its end.
            EXPECT_TRUE(used);
            continue;
        }
        EXPECT_FALSE(used) << list;
        EXPECT_EQ(entry->json, "unchanged");
        EXPECT_TRUE(document.contains("syncList"));
    }
    auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
    nlohmann::json document = {{"syncProfile", "p"}};
    kivSafeVector<std::u16string> work;
    EXPECT_FALSE(control.readSyncList(entry, document, work));
}

// A file server that keeps refusing: the transfer ends with an error after the
// configured tries, with the pauses between them on the clock, and its caller is released.
TEST(AsioControl, RefusingFileServerFailsTheTransferWithinTheRetryBudget) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    farm.setRefuse(true);
    cloudAsioControl::Options options;
    options.checkTries = 5;
    options.retryBaseMs = 1000;
    options.retryMaxMs = 4000;
    // The pauses are under test, not the replies: a reply on a busy machine must
    // not run out of its time on the fast clock.
    options.replyTimeoutMs = 24u * 3600 * 1000;
    auto control = makeControl(farm, dir.file("cache.db"), options);
    std::string project = dir.file("project");
    mkdir(project.c_str(), 0755);
    for (int i = 0; i < 20; ++i)
        kivtest::writeFile(project + "/f" + std::to_string(i), std::string(10 + i, 'z'));

    kivtest::FastClock fast(1000);
    uint64_t started = kivClockMonoMs();
    testing::internal::CaptureStdout();
    auto result = control->startTransfer(kivPathWide(project), u"/srv/p", 3, kProfileJson);
    ASSERT_TRUE(waitResult(result, 30));
    std::string printed = testing::internal::GetCapturedStdout();
    uint64_t elapsed = kivClockMonoMs() - started;
    EXPECT_EQ(result->status.load(), 0);
    nlohmann::json text = nlohmann::json::parse(result->resultText());
    EXPECT_EQ(text["status"], 0);
    EXPECT_NE(text["error"].get<std::string>().find("after 5 tries"), std::string::npos) << text.dump();
    EXPECT_EQ(farm.checkRequests(), 5u);
    EXPECT_EQ(countOf(printed, "something wrong\n"), 5);
    // Pauses of 1, 2, 4 and 4 seconds of clock time lie between the five tries.
    EXPECT_GE(elapsed, 11000u);
    auto entry = control->lastEntry();
    EXPECT_TRUE(entry->checkFailed.load());
    EXPECT_NE(entry->report.text("Summary").find("Num upload checks   : 0\n"), std::string::npos);
    // States 0 and 2 only: a failed transfer reports no counts and no end.
    std::vector<StateReport> reports = waitReports(farm, entry->transferId, 2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, 2);
}

// A file server that takes the check and never answers: its connection is
// given up after the reply time-out and the transfer fails within the retry budget.
TEST(AsioControl, SilentFileServerFailsTheTransfer) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    kivtest::FakeTransferController::Options mute;
    mute.batch = 1000; // holds every request unanswered
    kivtest::FakeTransferController silent(mute);
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    cloudAsioControl control(options);
    ASSERT_TRUE(control.connectController("127.0.0.1", farm.port(), 10000));
    ASSERT_TRUE(control.addServerConnection(0, "127.0.0.1", silent.port(), 10000));
    control.setServerReady(0);
    std::string project = dir.file("project");
    mkdir(project.c_str(), 0755);
    kivtest::writeFile(project + "/only", "x");

    kivtest::FastClock fast(1000);
    testing::internal::CaptureStdout();
    auto result = control.startTransfer(kivPathWide(project), u"/srv/p", 3, kProfileJson);
    ASSERT_TRUE(waitResult(result, 30));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result->status.load(), 0);
    nlohmann::json text = nlohmann::json::parse(result->resultText());
    EXPECT_NE(text["error"].get<std::string>().find("after 8 tries"), std::string::npos) << text.dump();
    // One check reached the silent peer; the later tries found its connection closed.
    size_t checks = 0;
    for (const ASIO_MSG &message : silent.received())
        checks += message.id == ASIO_CMD_REQUEST;
    EXPECT_EQ(checks, 1u);
}

// No file server comes up: the transfer ends at once with an error text
// instead of leaving its caller waiting.
TEST(AsioControl, TransferWithoutFileServerReleasesItsResult) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    options.readyTimeoutMs = 5000;
    struct Case {
        const char *name;
        bool ready;
    };
    for (const Case c : {Case{"never ready", false}, Case{"ready without connections", true}}) {
        cloudAsioControl control(options);
        ASSERT_TRUE(
            control.connectController("127.0.0.1", farm.port(), 10000)); // a real handshake: real time
        if (c.ready) control.setServerReady(0);
        kivtest::FastClock fast(100); // the readiness wait
        auto result = control.startTransfer(u"/nowhere", u"/srv", 3, kProfileJson);
        ASSERT_TRUE(waitResult(result, 30)) << c.name;
        EXPECT_EQ(result->status.load(), 0) << c.name;
        nlohmann::json text = nlohmann::json::parse(result->resultText());
        EXPECT_EQ(text["error"], "No connected file server") << c.name;
        EXPECT_EQ(control.finished.count(), 0u) << c.name;
    }
}

TEST(AsioControl, UploadContextsAndPathKeys) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("seven"), "1234567");
    kivAsioUploadContext measured(kivPathWide(dir.file("seven")), u"/s", u"r", "", 0);
    EXPECT_EQ(measured.size, 7u);
    kivAsioUploadContext missing(kivPathWide(dir.file("none")), u"/s", u"r", "", 0);
    EXPECT_EQ(missing.size, UINT64_MAX);
    kivAsioUploadContext given(kivPathWide(dir.file("seven")), u"/s", u"r", "H", 3);
    EXPECT_EQ(given.size, 3u);
    EXPECT_EQ(given.hash(), "H");
    EXPECT_EQ(cloudAsioControl::pathKey(u"/a/b"), sha1Hex("/a/b"));
    EXPECT_EQ(cloudAsioControl::pathKey(std::u16string(1, char16_t(0xD800))), "");
}

// The cache's connection keeps a page cache of a few megabytes and reads no
// pages through a mapping: a check reads the rows once in one pass and writes
// them in key order, so neither may grow with the table (both held all of a
// cache of many files before).
TEST(AsioControl, HashCacheConnectionKeepsItsPagesBounded) {
    kivtest::TempDir dir;
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    cloudAsioControl control(options);
    ASSERT_TRUE(control.hashCacheOpen());
    auto pragma = [&](const char *sql) {
        sqlite3_stmt *statement = nullptr;
        int64_t value = INT64_MIN;
        if (_kivSqlitePrepare(control.hashCacheTable(), sql, &statement, 0) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    };
    const int64_t cacheKiB = -pragma("PRAGMA main.cache_size"); // negative: a size in KiB
    EXPECT_GT(cacheKiB, 0);
    EXPECT_LE(cacheKiB, 16 * 1024);
    EXPECT_EQ(pragma("PRAGMA main.mmap_size"), 0);
}

// Without a usable cache every file is still read and hashed.
TEST(AsioControl, HashingWithoutACacheStillHashes) {
    kivtest::TempDir dir;
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("no such folder/cache.db");
    options.hashThreads = 2;
    cloudAsioControl control(options);
    EXPECT_FALSE(control.hashCacheOpen());
    kivtest::writeFile(dir.file("a"), "alpha");
    auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
    kivSafeVector<std::u16string> work;
    work.push(kivPathWide(dir.file("a")), 5);
    work.push(kivPathWide(dir.file("missing")), 0);
    work.setDone();
    std::vector<cloudAsioControl::hashDataPtr> hashed = control.hashFiles(entry, work);
    ASSERT_EQ(hashed.size(), 2u);
    std::map<std::string, std::string> byPath;
    for (const auto &data : hashed)
        byPath[kivWideToUtf8(data->path)] = data->hash;
    EXPECT_EQ(byPath[dir.file("a")], sha1Hex("alpha"));
    EXPECT_EQ(byPath[dir.file("missing")], "");
    EXPECT_EQ(entry->report.lineCount("Error"), 1);
}

// A listing far ahead of the hashing waits while the work list is full
// instead of holding a path for nearly every file of the project, and goes on
// as the workers take paths: every path listed is handed on.
TEST(AsioControl, ListingWaitsWhileTheWorkListIsFull) {
    kivtest::TempDir dir;
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    options.hashThreads = 2;
    cloudAsioControl control(options);
    ASSERT_TRUE(control.hashCacheOpen());
    auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
    kivSafeVector<std::u16string> work;
    const size_t listed = 20000; // files that are not there: each is tried, reported and handed on
    std::thread list([&] {
        for (size_t i = 0; i < listed; ++i)
            work.push(kivPathWide(dir.file("gone " + std::to_string(i))), 0);
        work.setDone();
    });
    size_t taken = 0;
    const size_t handed = control.hashFiles(
        entry, work, [&](std::vector<cloudAsioControl::hashDataPtr> &batch) { taken += batch.size(); });
    list.join();
    EXPECT_EQ(handed, listed);
    EXPECT_EQ(taken, listed);
    EXPECT_EQ(size_t(entry->report.lineCount("Error")), listed);
    EXPECT_LE(work.mostWaiting(), 4096u);
}

// A cold pass (empty cache: every file read) and a warm pass (every file in the
// cache, nothing read) give the same hashes, sizes and report lines per file;
// the cold pass alone reports what it created. A pass that hands its results
// on in batches gives what one that keeps them all gives.
TEST(AsioControl, WarmAndColdPassesGiveTheSameHashesAndReport) {
    kivtest::TempDir dir;
    const std::string project = dir.file("project");
    mkdir(project.c_str(), 0755);
    std::map<std::string, std::string> expected; // report line per file, stamp left out
    for (int i = 0; i < 700; ++i) {
        std::string folder = project + "/d" + std::to_string(i % 7);
        mkdir(folder.c_str(), 0755);
        std::string path = folder + "/f " + std::to_string(i) + (i % 50 ? ".bin" : " \u00e9t\u00e9.exr");
        std::string content(size_t((i * 7919) % 3000), char('a' + i % 26));
        content += std::to_string(i);
        kivtest::writeFile(path, content);
        expected[path] = "Hash : '" + path + "' Hash: '" + sha1Hex(content) +
                         "' Size: " + std::to_string(content.size()) + "\n";
    }
    const std::string missing = project + "/gone.bin";
    expected[missing] = "Hash : '" + missing + "' Hash: '' Size: " + std::to_string(size_t(-1)) + "\n";
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    options.hashThreads = 4;

    struct Pass {
        std::map<std::string, std::pair<std::string, uint64_t>> hashes;
        std::vector<std::string> hashLines, creates;
        std::string errors;
        uint64_t contentHashes = 0, bytes = 0;
    };
    auto unstamped = [](const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(std::min<size_t>(22, line.size())) + "\n");
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    auto pass = [&](bool batched) {
        cloudAsioControl control(options);
        EXPECT_TRUE(control.hashCacheOpen());
        auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
        kivSafeVector<std::u16string> work;
        work.push(kivPathWide(missing), 0);
        Pass out;
        auto keep = [&](const cloudAsioControl::hashDataPtr &data) {
            EXPECT_TRUE(
                out.hashes.emplace(kivWideToUtf8(data->path), std::make_pair(data->hash, data->size)).second);
        };
        if (batched) {
            size_t batches = 0;
            // Listed while the pass runs, as a transfer lists its folder.
            std::thread list([&] { kivFolderListFilesWide(kivPathWide(project), work, true, false); });
            const size_t handed =
                control.hashFiles(entry, work, [&](std::vector<cloudAsioControl::hashDataPtr> &batch) {
                    ++batches;
                    for (const auto &data : batch)
                        keep(data);
                });
            list.join();
            EXPECT_EQ(handed, out.hashes.size());
            EXPECT_GE(batches, 1u);
        } else {
            kivFolderListFilesWide(kivPathWide(project), work, true, false);
            for (const auto &data : control.hashFiles(entry, work))
                keep(data);
        }
        for (const std::string &line : unstamped(entry->report.text("Hash")))
            (line.rfind("Hash : Creating '", 0) == 0 ? out.creates : out.hashLines).push_back(line);
        for (const std::string &line : unstamped(entry->report.text("Error")))
            out.errors += line;
        out.contentHashes = control.contentHashes();
        out.bytes = entry->hashedBytes.load();
        return out;
    };

    Pass cold = pass(false);
    Pass warm = pass(false);
    Pass warmBatched = pass(true);
    EXPECT_EQ(warmBatched.hashes, warm.hashes);
    EXPECT_EQ(warmBatched.hashLines, warm.hashLines);
    EXPECT_EQ(warmBatched.errors, warm.errors);
    options.hashCachePath = dir.file("batched.db");
    Pass coldBatched = pass(true);
    EXPECT_EQ(coldBatched.hashes, cold.hashes);
    EXPECT_EQ(coldBatched.hashLines, cold.hashLines);
    EXPECT_EQ(coldBatched.creates, cold.creates);
    EXPECT_EQ(coldBatched.contentHashes, cold.contentHashes);
    EXPECT_EQ(coldBatched.bytes, cold.bytes);
    std::vector<std::string> lines;
    for (const auto &line : expected)
        lines.push_back(line.second);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(cold.hashLines, lines);
    EXPECT_EQ(warm.hashLines, cold.hashLines);
    EXPECT_EQ(warm.hashes, cold.hashes);
    EXPECT_EQ(cold.hashes.size(), 701u);
    EXPECT_EQ(cold.errors, "Error : '" + missing + "' cannot be hashed\n");
    EXPECT_EQ(warm.errors, cold.errors);
    EXPECT_EQ(cold.creates.size(), 700u);
    EXPECT_TRUE(warm.creates.empty());
    EXPECT_EQ(cold.contentHashes, 701u); // the missing file is tried each time
    EXPECT_EQ(warm.contentHashes, 1u);
    EXPECT_EQ(warm.bytes, cold.bytes);
}

// The rows a cold pass writes are those the record insert stores for the same
// files: the path as UTF-8 bytes with their terminator, a time past 2038 as a
// signed 32-bit number, an empty file's size.
TEST(AsioControl, ColdPassStoresTheRowsTheRecordInsertStores) {
    kivtest::TempDir dir;
    struct Case {
        std::string name, content;
        int64_t modTime;
    };
    const std::vector<Case> cases = {
        {"plain.bin", "plain content", 1700000000},
        {"\u00e9t\u00e9 sc\u00e8ne.exr", "accented name", 1700000001},
        {"empty.bin", "", 1700000002},
        {"late.bin", "after 2038", (int64_t(1) << 31) + 5},
    };
    for (const Case &c : cases) {
        kivtest::writeFile(dir.file(c.name), c.content);
        struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(c.modTime), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(c.name).c_str(), times, 0), 0);
    }

    const std::string coldDb = dir.file("cold.db");
    {
        cloudAsioControl::Options options;
        options.hashCachePath = coldDb;
        options.hashThreads = 2;
        cloudAsioControl control(options);
        ASSERT_TRUE(control.hashCacheOpen());
        auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
        kivSafeVector<std::u16string> work;
        for (const Case &c : cases)
            work.push(kivPathWide(dir.file(c.name)), 0);
        work.setDone();
        ASSERT_EQ(control.hashFiles(entry, work).size(), cases.size());
        EXPECT_EQ(control.contentHashes(), cases.size());
    }

    const std::string recordDb = dir.file("records.db");
    {
        KIV_SQLITE_CTX *ctx = kivSqliteCtxOpen("cold_pass_records", recordDb.c_str(), KIV_SQLITE_OPEN_FAST);
        KIV_SQLITE_CTX_TABLE *table =
            kivSqliteCtxTableOpen(ctx, "UDM_SYNC_CLIENT_FILE", krvContainerUdmSyncClientFile, 0);
        ASSERT_TRUE(table);
        for (const Case &c : cases) {
            const std::u16string path = kivPathWide(dir.file(c.name));
            KIV_CONTAINER *record = krvContainerUdmSyncClientFile();
            kivContainerSetString(record, KRV_UDM_SYNC_CLIENT_FILE_KEY,
                                  cloudAsioControl::pathKey(path).c_str());
            kivContainerSetString(record, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, sha1Hex(c.content).c_str());
            kivContainerBinarySetW(record, KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, path.c_str());
            kivContainerSet(record, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, uint32_t(c.modTime));
            kivContainerSetUint64(record, KRV_UDM_SYNC_CLIENT_FILE_SIZE, c.content.size());
            kivContainerSet(record, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
            EXPECT_EQ(kivSqliteTableInsert(table, record, 0), KIV_SQLITE_INSERT_OK) << c.name;
            kivContainerDestroy(record, __FILE__, __LINE__);
        }
        kivSqliteCtxClose(ctx);
    }

    const std::string query = "SELECT Key, quote(Sha1File), quote(PathUtf8), quote(ModTime), quote(Size), "
                              "typeof(LastAccessTime) FROM UDM_SYNC_CLIENT_FILE ORDER BY Key;";
    const std::string cold = kivtest::sqlite3Run(coldDb, query);
    EXPECT_EQ(cold, kivtest::sqlite3Run(recordDb, query));
    EXPECT_EQ(countOf(cold, "|integer"), int64_t(cases.size())) << cold;
    EXPECT_EQ(countOf(cold, "|-2147483643|"), 1) << cold;
}

// Cache rows a warm pass cannot take as they are, or takes as they stand: a
// stored hash is the file's hash, as stored (also one longer than a SHA-1's
// text, or not in upper-case hex), while the row's size and time are the
// file's; an empty or missing hash, or a size or time of another file, has
// the file read again and its row updated.
TEST(AsioControl, WarmPassTakesStoredHashesOnlyWhileTheirStampStands) {
    kivtest::TempDir dir;
    const std::string db = dir.file("cache.db");
    struct Case {
        std::string name;
        std::string set;    // the row's columns changed after the cold pass; empty: none
        std::string stored; // the hash the warm pass gives; empty: the content's
        bool read;          // whether the warm pass reads the file again
    };
    const std::string longHash(50, 'L');
    const std::string lowerHash = "0123456789abcdef0123456789abcdef01234567";
    // Upper-case hex but for one digit just past the ranges of hex digits.
    const std::string pastF = "0123456789ABCDEF0123456789ABCDEF0123456G";
    const std::string pastNine = "0123456789ABCDEF0123456789ABCDEF0123456:";
    const std::vector<Case> cases = {
        {"kept", "", "", false},
        {"long", "Sha1File = '" + longHash + "'", longHash, false},
        {"lower case", "Sha1File = '" + lowerHash + "'", lowerHash, false},
        {"past F", "Sha1File = '" + pastF + "'", pastF, false},
        {"past nine", "Sha1File = '" + pastNine + "'", pastNine, false},
        {"empty", "Sha1File = ''", "", true},
        {"none", "Sha1File = NULL", "", true},
        {"other size", "Size = Size + 1", "", true},
        {"other time", "ModTime = ModTime - 1", "", true},
    };
    for (const Case &c : cases)
        kivtest::writeFile(dir.file(c.name), c.name + " content");
    cloudAsioControl::Options options;
    options.hashCachePath = db;
    options.hashThreads = 2;
    std::vector<std::string> paths;
    for (const Case &c : cases)
        paths.push_back(dir.file(c.name));
    auto pass = [&](uint64_t &contentHashes, std::string &report) {
        HashPass done = hashPass(options, paths);
        contentHashes = done.contentHashes;
        report = done.report;
        return done.hashes();
    };
    uint64_t contentHashes = 0;
    std::string report;
    pass(contentHashes, report);
    ASSERT_EQ(contentHashes, cases.size());
    auto keyOf = [&](const std::string &name) {
        return cloudAsioControl::pathKey(kivPathWide(dir.file(name)));
    };
    uint64_t reads = 0;
    for (const Case &c : cases) {
        reads += c.read ? 1 : 0;
        if (!c.set.empty())
            kivtest::sqlite3Run(db, "UPDATE UDM_SYNC_CLIENT_FILE SET " + c.set + " WHERE Key = '" +
                                        keyOf(c.name) + "';");
    }

    std::map<std::string, std::string> warm = pass(contentHashes, report);
    EXPECT_EQ(contentHashes, reads);
    for (const Case &c : cases) {
        const std::string hash = c.stored.empty() ? sha1Hex(c.name + " content") : c.stored;
        EXPECT_EQ(warm[dir.file(c.name)], hash) << c.name;
        EXPECT_EQ(countOf(report, "Something changed. Updating '" + dir.file(c.name) + "'"), c.read ? 1 : 0)
            << c.name;
        // The row holds the hash given: the one read again, or the one that stood.
        EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT Sha1File FROM UDM_SYNC_CLIENT_FILE WHERE Key = '" +
                                              keyOf(c.name) + "';"),
                  hash)
            << c.name;
    }
}

// A cache of many rows (more than one block of the pass's bulk read, its
// table of row numbers grown several times): the rows of the project's files,
// written after thousands of others, are all found and no file is read.
TEST(AsioControl, WarmPassFindsEveryRowOfALargeCache) {
    kivtest::TempDir dir;
    const std::string db = dir.file("cache.db");
    {
        cloudAsioControl::Options options;
        options.hashCachePath = db;
        cloudAsioControl control(options); // makes the table
        ASSERT_TRUE(control.hashCacheOpen());
    }
    // Rows of files not in this project, under keys a path could have.
    kivtest::sqlite3Run(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000) "
                            "INSERT INTO UDM_SYNC_CLIENT_FILE (Key, Sha1File, ModTime, Size) "
                            "SELECT printf('%040X', i * 2654435761), printf('%040X', i), i, i FROM n;");
    std::vector<std::string> paths;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(dir.file("file " + std::to_string(i)));
        const std::string content = std::string(size_t(i), 'x') + std::to_string(i);
        kivtest::writeFile(paths.back(), content);
        expected[paths.back()] = sha1Hex(content);
    }
    cloudAsioControl::Options options;
    options.hashCachePath = db;
    options.hashThreads = 2;
    auto pass = [&](uint64_t &contentHashes) {
        HashPass done = hashPass(options, paths);
        contentHashes = done.contentHashes;
        return done.hashes();
    };
    uint64_t contentHashes = 0;
    EXPECT_EQ(pass(contentHashes), expected);
    ASSERT_EQ(contentHashes, paths.size());
    ASSERT_EQ(kivtest::sqlite3Run(db, "SELECT count(*) FROM UDM_SYNC_CLIENT_FILE;"),
              std::to_string(9000 + paths.size()));
    EXPECT_EQ(pass(contentHashes), expected);
    EXPECT_EQ(contentHashes, 0u);
}

// A warm pass reads each file's status in its own folder, also when files of
// one name follow each other from folders whose names start alike: only the
// file changed in one of them is read again, and every size is its own.
TEST(AsioControl, WarmPassReadsEachFileInItsOwnFolder) {
    kivtest::TempDir dir;
    const std::vector<std::string> paths = {dir.file("d1/same.bin"),   dir.file("d10/same.bin"),
                                            dir.file("d1/other.bin"),  dir.file("d1x/same.bin"),
                                            dir.file("d10/same2.bin"), dir.file("d1/same.bin2")};
    for (const char *folder : {"d1", "d10", "d1x"})
        mkdir(dir.file(folder).c_str(), 0755);
    std::map<std::string, std::string> contents;
    for (size_t i = 0; i < paths.size(); ++i) {
        contents[paths[i]] = std::string(10 + 7 * i, char('a' + i));
        kivtest::writeFile(paths[i], contents[paths[i]]);
    }
    cloudAsioControl::Options options;
    options.hashCachePath = dir.file("cache.db");
    options.hashThreads = 1; // one worker meets the paths one after the other
    auto pass = [&](uint64_t &contentHashes) {
        HashPass done = hashPass(options, paths);
        contentHashes = done.contentHashes;
        return done.files;
    };
    uint64_t contentHashes = 0;
    pass(contentHashes);
    ASSERT_EQ(contentHashes, paths.size());

    const std::string changed = dir.file("d10/same.bin");
    contents[changed] = "changed to another size";
    kivtest::writeFile(changed, contents[changed]);
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
    const auto warm = pass(contentHashes);
    EXPECT_EQ(contentHashes, 1u);
    ASSERT_EQ(warm.size(), paths.size());
    for (const std::string &path : paths) {
        EXPECT_EQ(warm.at(path).first, sha1Hex(contents[path])) << path;
        EXPECT_EQ(warm.at(path).second, contents[path].size()) << path;
    }
}

// A project holding a folder that cannot be opened and a name that is not
// UTF-8: every other file is still checked, and the transfer fails naming both.
TEST(AsioControl, ProjectNotListedWholeFailsTheCheckNamingWhatWasLeftOut) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FakeFarm farm;
    farm.setWants([](const std::string &) { return false; });
    auto control = makeControl(farm, dir.file("cache.db"));
    const std::string project = dir.file("project");
    mkdir(project.c_str(), 0755);
    mkdir((project + "/deep").c_str(), 0755);
    kivtest::UnopenableFolder unopenable(project + "/deep");
    mkdir((project + "/tex").c_str(), 0755);
    kivtest::writeFile(project + "/scene.ma", "scene");
    kivtest::writeFile(project + "/tex/wood.png", "wood");
    kivtest::writeFile(project + "/tex/bad\xff.png", "bad");
    kivtest::writeFile(project + "/z.txt", "z");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = control->startTransfer(kivPathWide(project), u"/srv/p", 3, kProfileJson);
    const bool ended = waitResult(result);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);

    std::set<std::string> checked;
    for (const std::string &item : farm.checkItems())
        checked.insert(splitBar(item)[2]);
    EXPECT_EQ(checked,
              (std::set<std::string>{project + "/scene.ma", project + "/tex/wood.png", project + "/z.txt"}));

    EXPECT_EQ(result->status.load(), 0);
    const nlohmann::json answer = nlohmann::json::parse(result->resultText());
    EXPECT_EQ(answer["error"], "The project listing is incomplete: 2 entries could not be listed");
    const std::string log = answer["syncListLog"].get<std::string>();
    EXPECT_NE(log.find("Not listed: '" + project + "/tex/bad\ufffd.png' (name is not UTF-8)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Not listed: '" + unopenable.path() + "' (cannot be opened: File name too long)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(answer["summary"].get<std::string>().find("Num errors          : 2\n"), std::string::npos);
}
