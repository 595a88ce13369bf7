// Sync lists: made from a folder (lines per file with the relative folder,
// creations taking turns under the system-wide lock), loaded from JSON
// (inside and outside the project, an empty array, missing inputs), sized,
// checked (plain and verbose) and the packet order.
#include "transfer/cloudApiSyncLists.h"

#include "cloudApiPacket.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneEncrypt.h"
#include "KivraneSync.h"
#include "KivraneUtf8String.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kivtest::TempDir;

namespace {

// Returning a set drops order and repeats, so a list can be compared whatever order the folder was
// walked in. A final newline adds no empty entry, because getline stops there.
std::set<std::string> lines(const std::string &text) {
    std::set<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        found.insert(line);
    return found;
}

std::string created(const std::string &folder) {
    KivraneCStore store;
    const std::u16string wide(folder.begin(), folder.end());
    char16_t *list = krvCloudClientSyncFileCreate(wide.c_str(), &store);
    return list ? kivUtf16ToUtf8(std::u16string(list)) : std::string("<none>");
}

// Lower-cased because the folder keys in a loaded list are compared as lower-case hex. The cast
// matters: tolower is undefined for negative char values.
std::string lowerSha1(const std::string &text) {
    KivraneCStore store;
    std::string hex = kivEncryptSha1HexStore(text.data(), text.size(), &store);
    for (char &c : hex)
        c = char(tolower(static_cast<unsigned char>(c)));
    return hex;
}

TEST(SyncList, CreateListsEveryFileWithItsRelativeFolder) {
    TempDir dir;
    const std::string root = dir.path() + "/scene";
    std::filesystem::create_directories(root + "/tex/deep");
    kivtest::writeFile(root + "/a.ma", "a");
    kivtest::writeFile(root + "/tex/b.png", "b");
    kivtest::writeFile(root + "/tex/deep/c.png", "c");
    // A file directly in the root keeps its comma with nothing after it. Deeper ones get their
    // folder without a leading or trailing slash, unlike the "/sub/" form of the lists loaded from
    // JSON.
    EXPECT_EQ(lines(created(root)), (std::set<std::string>{root + "/a.ma,", root + "/tex/b.png,tex",
                                                           root + "/tex/deep/c.png,tex/deep"}));
    KivraneCStore store;
    EXPECT_EQ(krvCloudClientSyncFileCreate(nullptr, &store), nullptr);
}

// A folder that cannot be listed whole gives no list: a list without the
// name that is not UTF-8 would sync the folder as if it were complete.
TEST(SyncList, CreateOfAFolderNotListedWholeGivesNone) {
    TempDir dir;
    const std::string root = dir.path() + "/scene";
    kivtest::writeFile(root + "/a.ma", "a");
    // The byte 0xff occurs nowhere in valid UTF-8, so this one name is enough to refuse the whole
    // list although a.ma is fine.
    kivtest::writeFile(root + "/bad\xff.png", "b");
    testing::internal::CaptureStderr();
    EXPECT_EQ(created(root), "<none>");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("name is not UTF-8"), std::string::npos);
}

TEST(SyncList, CreationsTakeTurns) {
    TempDir dir;
    kivtest::writeFile(dir.path() + "/a.ma", "a");
    // The name has to equal that of the lock taken by the creation; with another name the thread
    // would not wait and the first check below would fail.
    kivGlobalMutex other("ClientSyncFileCreate");
    // A fatal assertion returns from the test, so it stands before the thread starts: destroying a
    // joinable std::thread ends the program.
    ASSERT_TRUE(other.acquire());
    std::atomic<bool> done{false};
    std::thread creator([&] {
        created(dir.path());
        done = true;
    });
    EXPECT_FALSE(kivtest::eventually([&] { return done.load(); }, 150));
    // The release must precede the join, or the creator would still be waiting for the lock and
    // the join would hang.
    other.release();
    EXPECT_TRUE(kivtest::eventually([&] { return done.load(); }));
    creator.join();
}

// A list made in another process waits while this one holds the lock, and
// is made once it lets go.
TEST(SyncList, CreationsInTwoProcessesTakeTurns) {
    // The marker files get a folder of their own; inside the listed one they could turn up in the
    // list, which must hold a.ma alone.
    TempDir dir, marks;
    kivtest::writeFile(dir.path() + "/a.ma", "a");
    const std::string started = marks.path() + "/started", made = marks.path() + "/made";
    kivGlobalMutex held("ClientSyncFileCreate");
    ASSERT_TRUE(held.acquire());
    bool passed = false;
    std::string out;
    // The child's outcome is collected on a second thread so that this one can hold the lock and
    // watch the markers meanwhile. Both passed and out are read only after the join, which keeps
    // them free of a data race.
    std::thread child([&] {
        passed = kivtest::runTestInChild("SyncListChild.CreateOneList",
                                         {"SYNC_LIST_FOLDER=" + dir.path(), "SYNC_LIST_STARTED=" + started,
                                          "SYNC_LIST_MADE=" + made,
                                          // One user's processes share the lock folder.
                                          std::string("SYNC_LIST_RUNTIME=") + getenv("XDG_RUNTIME_DIR")},
                                         &out);
    });
    // Without waiting for this marker, a missing list could just mean that the child had not yet
    // reached the creation.
    EXPECT_TRUE(kivtest::eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_FALSE(kivtest::eventually([&] { return std::filesystem::exists(made); }, 200));
    held.release();
    child.join();
    EXPECT_TRUE(passed) << out;
    EXPECT_EQ(kivtest::readFile(made), dir.path() + "/a.ma,\n");
}

// The child half of the test above: the parent names it by string, so renaming it means changing
// both. Its inputs arrive through the environment, and an ordinary run skips it.
TEST(SyncListChild, CreateOneList) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in the child of CreationsInTwoProcessesTakeTurns";
    const char *folder = getenv("SYNC_LIST_FOLDER");
    ASSERT_NE(folder, nullptr);
    // Has to come before the creation, so that parent and child look for the lock in the same
    // folder.
    setenv("XDG_RUNTIME_DIR", getenv("SYNC_LIST_RUNTIME"), 1);
    kivtest::writeFile(getenv("SYNC_LIST_STARTED"), "");
    const std::string list = created(folder);
    kivtest::writeFile(getenv("SYNC_LIST_MADE"), list);
}

TEST(SyncList, LoadFromJson) {
    TempDir dir;
    const std::string project = dir.path() + "/proj";
    std::filesystem::create_directories(project + "/sub");
    const std::string outside = "/elsewhere/x/y.exr";
    // The key for a file outside the project is the SHA-1 of its folder with the slashes taken
    // out: /elsewhere/x/y.exr gives "elsewherex".
    const std::string outsideKey = lowerSha1("elsewherex");
    // A sibling whose name begins with the project's is outside it.
    std::string siblingKey = dir.path() + "/proj2";
    siblingKey.erase(std::remove(siblingKey.begin(), siblingKey.end(), '/'), siblingKey.end());
    siblingKey = lowerSha1(siblingKey);
    // None of the listed files is created, so loading does not depend on their existence. Single
    // quotes around a path are stripped, and a file in the project root gets "/". An empty array
    // succeeds without writing a list, while a non-string item fails the load and leaves no list
    // even though the path before it was good.
    struct Case {
        std::string json;
        int result;
        bool written;
        std::string list;
    } const cases[] = {
        {"[\"" + project + "/sub/b.png\"]", 0, true, project + "/sub/b.png, /sub/\n"},
        {"[\"'" + project + "/a.ma'\"]", 0, true, project + "/a.ma, /\n"},
        {"[\"" + outside + "\"]", 0, true, outside + ", " + outsideKey + "/\n"},
        {"[\"" + project + "2/a.ma\"]", 0, true, project + "2/a.ma, " + siblingKey + "/\n"},
        {"[\"" + project + "/data/a\"]", 0, true, project + "/data/a, /data/\n"},
        {"[]", 0, false, ""},
        {"[\"" + project + "/a.ma\", 7]", 1, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const std::string json = dir.file("paths.json"), out = dir.file("list.txt");
        // A list left by the previous case would make the check for an unwritten one fail.
        std::filesystem::remove(out);
        kivtest::writeFile(json, c.json);
        KRV_SYNC_FOLDER_MAP folders;
        EXPECT_EQ(krvCloudSyncListLoad(project.c_str(), json.c_str(), out.c_str(), &folders, nullptr),
                  c.result);
        EXPECT_EQ(std::filesystem::exists(out), c.written);
        if (c.written) {
            EXPECT_EQ(kivtest::readFile(out), c.list);
        }
        if (c.json.find(outside) != std::string::npos) {
            EXPECT_EQ(folders, (KRV_SYNC_FOLDER_MAP{{outsideKey, {outside}}}));
        }
    }
    // A missing input: 1, or the message counted.
    const std::string missing = dir.file("none.json"), out = dir.file("list.txt");
    EXPECT_EQ(krvCloudSyncListLoad(project.c_str(), missing.c_str(), out.c_str(), nullptr, nullptr), 1);
    // With a message set the result is the size of the set, so "earlier" plus the new message
    // gives 2.
    kivStringSet messages;
    messages.add("earlier");
    EXPECT_EQ(krvCloudSyncListLoad("/no/project", missing.c_str(), out.c_str(), nullptr, &messages), 2);
    EXPECT_TRUE(messages.contains("Project or file list path do not exust !!"));
}

TEST(SyncList, TotalSizeCountsExistingRegularFiles) {
    TempDir dir;
    kivtest::writeFile(dir.file("a.exr"), std::string(1000, 'a'));
    kivtest::writeFile(dir.file("b.exr"), std::string(24, 'b'));
    // The path ends at the comma, if there is one. Only 1000 + 24 = 1024 bytes count: the missing
    // file, the directory and the blank line add nothing, and the CRLF ending does no harm.
    const std::string list = dir.file("a.exr") + ",tex\n" + dir.file("b.exr") + ", /sub/\r\n" +
                             dir.file("gone.exr") + "\n" + dir.path() + ",\n\n";
    kivtest::writeFile(dir.file("list.txt"), list);
    EXPECT_EQ(krvCloudSyncListTotalSize(dir.file("list.txt").c_str()), 1024u);
    EXPECT_EQ(krvCloudSyncListTotalSize(dir.file("none.txt").c_str()), 0u);
    EXPECT_EQ(krvCloudSyncListTotalSize(nullptr), 0u);
}

TEST(SyncList, CheckReportsProblemsAndInVerboseModeTheGoodFiles) {
    TempDir dir;
    kivtest::writeFile(dir.file("a.exr"), std::string(100, 'a'));
    const std::string good = dir.file("a.exr") + "\n";
    const std::string bad = good + dir.file("gone.exr") + "\n";
    // A missing file gives status 134 in plain mode, but verbose mode returns 1 and leaves the
    // problem to the messages.
    struct Case {
        std::string list;
        int verbose;
        KRV_CLOUD_STATUS status;
        std::set<std::string> messages;
    } const cases[] = {
        {good, 0, 1, {}},
        {bad, 0, 134, {"NOT_FOUND: " + dir.file("gone.exr")}},
        {bad, 1, 1, {"NOT_FOUND: " + dir.file("gone.exr"), "OK: " + dir.file("a.exr")}},
        {good + good, 1, 1, {"OK: " + dir.file("a.exr")}}, // the duplicate is never reported
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        kivtest::writeFile(dir.file("list.txt"), c.list);
        KivraneCStrList messages;
        // Starting at 99 shows that the total is overwritten: adding to it would give 199. The
        // repeated file also counts once, 100 and not 200.
        uint64_t total = 99;
        EXPECT_EQ(krvCloudSyncListCheck(dir.file("list.txt").c_str(), &messages, &total, c.verbose),
                  c.status);
        std::set<std::string> got;
        for (uint32_t i = 0; i < messages.count(); ++i)
            got.insert(messages.item(i));
        EXPECT_EQ(got, c.messages);
        // The set above would hide a message reported twice, so the raw count is compared too.
        EXPECT_EQ(messages.count(), c.messages.size());
        EXPECT_EQ(total, 100u);
    }
}

TEST(SyncList, PacketsOrderByUnsignedNumber) {
    // Compared as signed numbers, 4294967295 would be -1 and sort before 0; a plain 32-bit
    // subtraction, 0 - 4294967295, would wrap to 1 and also give the wrong sign.
    struct Case {
        uint32_t first, second;
        int expected;
    } const cases[] = {{5, 5, 0}, {0, 4294967295u, -1}, {4294967295u, 0, 1}, {2, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " vs " << c.second);
        KRV_CLOUD_PACKET *a = krvCloudPacketCreate(338, "U", 0), *b = krvCloudPacketCreate(338, "U", 0);
        krvCloudPacketSetNumber(a, c.first);
        krvCloudPacketSetNumber(b, c.second);
        // The comparison takes the addresses of the packet pointers, as qsort passes pointers to
        // the array's elements.
        EXPECT_EQ(krvCloudPacketCompare(&a, &b), c.expected);
        krvCloudPacketFree(a);
        krvCloudPacketFree(b);
    }
    std::vector<KRV_CLOUD_PACKET *> packets;
    for (uint32_t number : {4294967295u, 7u, 0u, 7u})
        packets.push_back(krvCloudPacketCreate(338, "U", 0)), krvCloudPacketSetNumber(packets.back(), number);
    // Sorting moves only the pointers, so each packet is still freed exactly once below, after its
    // number has been read.
    qsort(packets.data(), packets.size(), sizeof(packets[0]), krvCloudPacketCompare);
    std::vector<uint32_t> order;
    for (KRV_CLOUD_PACKET *packet : packets) {
        order.push_back(krvCloudPacketNumber(packet));
        krvCloudPacketFree(packet);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 7, 7, 4294967295u}));
}

} // namespace
