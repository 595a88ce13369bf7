// The sync check against the farm test server's sync tree over loopback TLS:
// a folder and a list file in both report forms against golden text (the
// aligned rows checked column by column), a listed folder counted as missing,
// the verdicts joined in their fixed order, the farm's "nothing synced" mark;
// no farm, or no reply to INIT, gives an empty report; the report file never
// outlives the call.
#include "transfer/cloudApiSyncCheck.h"

#include "cloudApi.h"
#include "cloudApiUtil.h"

#include "FarmClientScope.h"
#include "FarmSyncStore.h"
#include "FarmTestServer.h"
#include "KivraneCStore.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kivtest::FarmSyncSettings;
using kivtest::FarmSyncStore;
using kivtest::FarmTestServer;
using kivtest::TempDir;

namespace {

const char *const kProject = "P-CHECK";

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The report with the root written "<root>", the database size and the time
// as "#", and each aligned row as "path|size|statuses" after its columns were
// checked (number 1 up in order, path in 125, size in 20, three blanks); the
// rows sorted, since the hash threads finish files in any order.
std::string normalised(const std::string &report, const std::string &root) {
    std::vector<std::string> out, rows;
    uint32_t number = 0;
    for (std::string line : lines(report)) {
        line = std::regex_replace(line, std::regex("^(Local Database Size: |Execute Time      : )[0-9]+"),
                                  "$1#");
        if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])) && line.size() > 156) {
            char number7[16];
            snprintf(number7, sizeof number7, "%-6u ", ++number);
            EXPECT_EQ(line.substr(0, 7), number7);
            EXPECT_EQ(line.substr(132, 1), " ");
            EXPECT_EQ(line.substr(153, 3), "   ");
            auto field = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
            rows.push_back(field(line.substr(7, 125)) + "|" + field(line.substr(133, 20)) + "|" +
                           line.substr(156));
            continue;
        }
        if (line.find(',') != std::string::npos && line.rfind(root, 0) == 0) {
            rows.push_back(line);
            continue;
        }
        out.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string &row : rows)
        text += row + "\n";
    for (const std::string &line : out)
        text += line + "\n";
    size_t at;
    while ((at = text.find(root)) != std::string::npos)
        text.replace(at, root.size(), "<root>");
    return text;
}

class SyncFolderCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
        krvCloudTempPathSet(temp_.path().c_str());
        root_ = dir_.path() + "/project";
        write("a.txt", "alpha");
        write("sub/b.txt", std::string(1234, 'b'));
        write("sub/c.txt", "charlie");
        write("d.txt", "delta");
        write("e.txt", "echo!");
    }
    void TearDown() override { krvCloudTempPathSet(""); }

    void write(const std::string &relative, const std::string &bytes) {
        const std::string path = root_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        kivtest::writeFile(path, bytes);
    }

    // The farm's copy of the folder, keyed as the check asks: relative paths
    // for a folder, whole paths for a list file.
    void farmCopy(const std::string &prefix) {
        store_.putFile(kProject, prefix + "a.txt", "alpha");
        store_.putFile(kProject, prefix + "sub/b.txt", std::string(1000, 'x'));
        store_.putFile(kProject, prefix + "d.txt", "delta", 12345);
        store_.putFile(kProject, prefix + "e.txt", "ECHO!");
    }

    std::string check(const std::string &path, uint32_t form, uint16_t port = 0) {
        KivraneCStore store;
        const char *text = krvCloudUdmSyncCheck("127.0.0.1", port ? port : server_.port(), kProject,
                                                path.c_str(), &store, form);
        EXPECT_NE(text, nullptr);
        // The report file lives only while the check runs.
        EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
        return text ? text : "";
    }

    FarmTestServer server_;
    FarmSyncStore store_{server_};
    kivtest::FarmClientScope client_{server_.port()};
    TempDir dir_, temp_;
    std::string root_;
};

TEST_F(SyncFolderCheck, FolderReportInBothForms) {
    farmCopy("");
    EXPECT_EQ(normalised(check(root_, KRV_SYNC_CHECK_COMMA), root_),
              "<root>/a.txt,synced\n"
              "<root>/d.txt,modtimeMismatch\n"
              "<root>/e.txt,HashMismatch\n"
              "<root>/sub/b.txt,sizeMismatch,HashMismatch\n"
              "<root>/sub/c.txt,notSynced\n");
    EXPECT_EQ(normalised(check(root_, KRV_SYNC_CHECK_ALIGNED), root_),
              "<root>/a.txt|5|synced\n"
              "<root>/d.txt|5|modtimeMismatch\n"
              "<root>/e.txt|5|HashMismatch\n"
              "<root>/sub/b.txt|1,234|sizeMismatch,HashMismatch\n"
              "<root>/sub/c.txt|7|notSynced\n"
              "Local Database Size: #\n"
              "\n"
              "Number of files   : 5\n"
              "Execute Time      : # secs\n"
              "Synced            : 1\n"
              "Not synced        : 1\n"
              "Size mismatch     : 1\n"
              "Mod Time mismatch : 1\n"
              "Hash mismatch     : 2\n"
              "Missing files     : 0\n"
              "Duplicate files   : 0\n"
              "Total file size   : 1,256\n"
              "\n");
    EXPECT_EQ(store_.count(UDM_SYNC_OP_INIT), 2u);
    EXPECT_EQ(store_.count(UDM_SYNC_OP_COMPLETE), 2u);
    for (const kivtest::FarmSyncRequest &request : store_.requests())
        if (request.operation == UDM_SYNC_OP_COMPLETE) {
            EXPECT_EQ(request.flags & KRV_SYNC_REQUEST_PASSED, KRV_SYNC_REQUEST_PASSED);
        }
}

// The stages wait on work, not on their rounds: the check ends while the
// process clock stands still.
TEST_F(SyncFolderCheck, StagesWaitOnWorkNotOnTheClock) {
    farmCopy("");
    std::string report;
    std::atomic<bool> done{false};
    kivtest::ManualClock clock;
    std::thread checker([&] {
        report = check(root_, KRV_SYNC_CHECK_COMMA);
        done = true;
    });
    const bool ended = kivtest::eventually([&] { return done.load(); }, 20000);
    EXPECT_TRUE(ended);
    while (!done)
        clock.advance(1000); // lets a stuck check end, so the test can report it
    checker.join();
    EXPECT_EQ(lines(report).size(), 5u);
}

TEST_F(SyncFolderCheck, ListFileCountsFoldersMissingAndDuplicates) {
    farmCopy(root_ + "/");
    const std::string list = dir_.path() + "/list.txt";
    kivtest::writeFile(list, "# the shots\n" + root_ + "/a.txt,folder\r\n" + root_ + "/sub/b.txt\n\n  " +
                                 root_ + "/a.txt , again\n" + root_ + "/sub\n" + root_ + "/gone.txt\n");
    EXPECT_EQ(normalised(check(list, KRV_SYNC_CHECK_COMMA), root_),
              "<root>/a.txt,synced\n"
              "<root>/sub/b.txt,sizeMismatch,HashMismatch\n");
    EXPECT_EQ(normalised(check(list, KRV_SYNC_CHECK_ALIGNED), root_),
              "<root>/a.txt|5|synced\n"
              "<root>/sub/b.txt|1,234|sizeMismatch,HashMismatch\n"
              "Local Database Size: #\n"
              "\n"
              "Number of files   : 2\n"
              "Execute Time      : # secs\n"
              "Synced            : 1\n"
              "Not synced        : 0\n"
              "Size mismatch     : 1\n"
              "Mod Time mismatch : 0\n"
              "Hash mismatch     : 1\n"
              "Missing files     : 2\n"
              "Duplicate files   : 1\n"
              "Total file size   : 1,239\n"
              "\n");
    // An empty list names nothing.
    kivtest::writeFile(list, "");
    EXPECT_EQ(check(list, KRV_SYNC_CHECK_COMMA), "");
    EXPECT_EQ(store_.count(UDM_SYNC_OP_CHECK_LIST), 2u);
}

TEST_F(SyncFolderCheck, FarmMarkNothingSyncedReportsEveryFileSo) {
    farmCopy("");
    FarmSyncSettings settings;
    settings.checkNotSynced = true;
    store_.setSettings(settings);
    EXPECT_EQ(normalised(check(root_, KRV_SYNC_CHECK_COMMA), root_), "<root>/a.txt,notSynced\n"
                                                                     "<root>/d.txt,notSynced\n"
                                                                     "<root>/e.txt,notSynced\n"
                                                                     "<root>/sub/b.txt,notSynced\n"
                                                                     "<root>/sub/c.txt,notSynced\n");
}

TEST_F(SyncFolderCheck, AFileTheFarmMakesUpIsNeitherReportedNorRead) {
    const std::string secret = dir_.path() + "/secret.txt";
    kivtest::writeFile(secret, "secret");
    FarmSyncSettings settings;
    settings.foreignPath = secret;
    store_.setSettings(settings);
    const std::string report = check(root_, KRV_SYNC_CHECK_ALIGNED);
    EXPECT_EQ(report.find("secret"), std::string::npos);
    EXPECT_NE(report.find("Number of files   : 5\n"), std::string::npos);
    EXPECT_NE(report.find("Total file size   : 1,256\n"), std::string::npos);
}

TEST_F(SyncFolderCheck, NoFarmOrNoInitReplyGivesAnEmptyReport) {
    {
        // The connect's tries a second apart: no handshake happens.
        kivtest::FastClock fast(100);
        EXPECT_EQ(check(root_, KRV_SYNC_CHECK_ALIGNED, uint16_t(kivtest::closedLoopbackPort())), "");
    }
    // A farm that hangs up on INIT; the clock runs fast from then on, over
    // the exchange's tries a second apart.
    std::atomic<int> frames{0};
    std::unique_ptr<kivtest::FastClock> fast;
    server_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, [&](const kivtest::FarmFrame &) {
        if (frames++ == 0) fast.reset(new kivtest::FastClock(100));
        kivtest::FarmReply reply;
        reply.hangUp = true;
        return reply;
    });
    EXPECT_EQ(check(root_, KRV_SYNC_CHECK_ALIGNED), "");
    fast.reset();
    EXPECT_EQ(frames.load(), 1); // INIT alone: no CHECK_LIST, no COMPLETE
}

TEST_F(SyncFolderCheck, NoReportFileGivesNone) {
    krvCloudTempPathSet((dir_.path() + "/no-such-folder").c_str());
    KivraneCStore store;
    EXPECT_EQ(krvCloudUdmSyncCheck("127.0.0.1", server_.port(), kProject, root_.c_str(), &store,
                                   KRV_SYNC_CHECK_COMMA),
              nullptr);
    EXPECT_EQ(store_.count(UDM_SYNC_OP_INIT), 0u);
}

} // namespace
