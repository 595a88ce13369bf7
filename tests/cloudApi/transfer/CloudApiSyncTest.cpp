// Signature-file project sync: keys pinned from their "relative size mtime"
// text, the folder edge cases as a table (only Thumbs.db, a base sub-folder
// outside the project, links), differences of two real folder states
// (moved, modified, unchanged size and time), the pack list file read back,
// and the size limits on sparse files of whole gigabytes.
#include "transfer/cloudApiSync.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivranePack.h"
#include "KivraneSystem.h"
#include "FarmProjectStore.h"
#include "ProjectFarm.h"
#include "FarmTestServer.h"
#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "KorvalinContainers.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "korvalin.h"
#include "cloudApi.h"
#include "cloudApiPorts.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmEngine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using kivtest::drainNotices;
using kivtest::Record;
using kivtest::TempDir;
using kivtest::textOf;

namespace {

// Every file gets this modification time unless a test passes another. The pinned digests below
// hash the text "1000000000", so a new value here means new expected digests too.
constexpr time_t kTime = 1000000000;

// Puts data in a file and then pins its time. The order matters: writing moves the modification
// time to now, so the time has to be set after the data.
void writeAt(const std::string &path, const std::string &data, time_t when = kTime) {
    kivtest::writeFile(path, data);
    struct utimbuf times = {when, when};
    utime(path.c_str(), &times);
}

// Relative path -> (key, flags) of a signature's files.
std::map<std::string, std::pair<std::string, uint32_t>> filesOf(KIV_CONTAINER *signature) {
    // A map keyed by relative path, so two records with the same path would collapse into one and
    // the size checks below count distinct paths.
    std::map<std::string, std::pair<std::string, uint32_t>> files;
    KIV_LIST *list = kivContainerBinaryTableGet(signature, 0x60002);
    // Popping hands over one file record at a time until the list gives null. Each record is
    // destroyed here, and the emptied list after the loop. The signature itself keeps its files: a
    // later test reads the changes through this helper and then still builds a pack list from
    // them.
    while (auto *file = static_cast<KIV_CONTAINER *>(kivListPop(list))) {
        files[textOf(file, 0x70001)] = {textOf(file, 0x70000), KIV_CONTAINER_GET_UINT(file, 0x10003)};
        kivContainerDestroy(file, __FILE__, __LINE__);
    }
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return files;
}

// Makes a file that reports the given size while holding no data, since ftruncate extends it
// without writing. The ASSERT macros need a void function and return only from this helper, not
// from the test that called it.
void sparseFile(const std::string &path, uint64_t size) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
}

// Shared setup for the tests that run in the main process. The temp path, project limit and
// storage figures are set through calls that take no session or handle, so TearDown puts the two
// limits back to 0 for the tests that follow.
class SignatureSync : public ::testing::Test {
  protected:
    void SetUp() override { krvCloudTempPathSet(temp.path().c_str()); }
    void TearDown() override {
        krvCloudSyncSetMaxProjectSize(0);
        krvCloudSyncSetStorage(0, 0);
    }
    // Two separate folders: pack list files are written to the first, so they never show up among
    // the files of the second, which is the one being signed.
    TempDir temp, project;
};

} // namespace

TEST_F(SignatureSync, KeysAreTheDigestsOfPathSizeAndTime) {
    writeAt(project.file("a.txt"), "abc");
    writeAt(project.file("sub/a.txt"), "abc");
    writeAt(project.file("sub/Thumbs.db"), "x");
    // The folder is passed with a trailing slash, and the signature is expected to report it
    // without one.
    Record signature(krvCloudSyncSignature((project.path() + "/").c_str(), nullptr));
    ASSERT_NE(signature.c, nullptr);
    EXPECT_EQ(textOf(signature.c, 0x70001), project.path());
    // The total size is 3 + 3 bytes for the two a.txt files. The one byte of Thumbs.db is left out
    // of it.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(signature.c, 0xA0003), 6u);
    auto files = filesOf(signature.c);
    ASSERT_EQ(files.size(), 2u);
    // sha1("a.txt 3 1000000000")
    EXPECT_EQ(files["a.txt"].first, "EDC7E8A554D845A60B8C6E791512F1C391D213C7");
    EXPECT_EQ(files["a.txt"].second, KRV_CLOUD_SYNC_FILE_NEW);
    // The key of the whole signature is also a digest written as 40 hex digits, like the keys of
    // the single files.
    EXPECT_EQ(textOf(signature.c, 0x70000).size(), 40u);

    // Below a base sub-folder the farm's "prefix\relative" form is kept.
    Record based(krvCloudSyncSignature(project.path().c_str(), project.file("sub").c_str()));
    ASSERT_NE(based.c, nullptr);
    // With a base, only the files below it are listed, but their paths still start at the project
    // folder. The separator after the base is a backslash and belongs to the hashed text, so the
    // same sub/a.txt gets a different key here than in the signature without a base.
    auto basedFiles = filesOf(based.c);
    ASSERT_EQ(basedFiles.size(), 1u);
    // sha1("sub\a.txt 3 1000000000")
    EXPECT_EQ(basedFiles["sub\\a.txt"].first, "F2498C6CBA36F07D33042EFBC79D47620D196A15");
}

// Each case must give null rather than an empty signature, so callers can tell "nothing to sync"
// by the pointer alone.
TEST_F(SignatureSync, FoldersWithoutASignature) {
    writeAt(project.file("Thumbs.db"), "x");
    // The upper-case name in a deeper folder shows that the skip ignores case and applies below
    // the top level too.
    writeAt(project.file("deep/THUMBS.DB"), "y");
    TempDir outside;
    writeAt(outside.file("o.txt"), "o");
    // Appending "b" to the path makes a sibling folder, not a child: for a project /tmp/x it is
    // /tmp/xb. A plain comparison of leading characters would take it for a part of the project.
    std::filesystem::create_directories(project.path() + "b");
    writeAt(project.path() + "b/sibling.txt", "s");
    // The link points to a regular file with content. If links were followed or counted, the
    // project would have one file and the first case would get a signature.
    ASSERT_EQ(symlink(outside.file("o.txt").c_str(), project.file("link.txt").c_str()), 0);
    struct Case {
        const char *what;
        std::string folder, base;
    } cases[] = {
        {"only Thumbs.db files and a link", project.path(), ""},
        {"missing folder", project.file("none"), ""},
        {"base sub-folder outside", project.path(), outside.path()},
        {"base sharing the project's name as a prefix", project.path(), project.path() + "b"},
        {"base above the project", project.path(), std::filesystem::path(project.path()).parent_path()},
    };
    for (const Case &c : cases) {
        // An empty base in the table stands for no base at all and is passed as null.
        Record signature(krvCloudSyncSignature(c.folder.c_str(), c.base.empty() ? nullptr : c.base.c_str()));
        EXPECT_EQ(signature.c, nullptr) << c.what;
    }
    // The sibling lies next to the temporary project folder and not in it, so it is removed by
    // hand.
    std::filesystem::remove_all(project.path() + "b");
}

TEST_F(SignatureSync, DifferencesOfTwoFolderStates) {
    writeAt(project.file("keep.txt"), "keep");
    writeAt(project.file("move.txt"), "move");
    writeAt(project.file("grow.txt"), "grow");
    writeAt(project.file("same.txt"), "same");
    writeAt(project.file("gone.txt"), "gone");
    Record before(krvCloudSyncSignature(project.path().c_str(), nullptr));
    ASSERT_NE(before.c, nullptr);

    // A second walk over an untouched folder must give the same key, which is what lets an update
    // recognise that there is nothing to send.
    Record unchanged(krvCloudSyncSignature(project.path().c_str(), nullptr));
    EXPECT_EQ(textOf(unchanged.c, 0x70000), textOf(before.c, 0x70000));
    // The newer state goes first and the older one second. Equal states give null, not an empty
    // difference.
    Record none(krvCloudSyncDifferences(unchanged.c, before.c));
    EXPECT_EQ(none.c, nullptr);

    // A rename keeps size and time, but the path is part of the hashed text. The move therefore
    // shows up as one removed and one new file.
    std::filesystem::rename(project.file("move.txt"), project.file("moved.txt"));
    // Grows from 4 to 5 bytes with the time unchanged, so the size alone has to mark it as
    // modified.
    writeAt(project.file("grow.txt"), "grown");
    writeAt(project.file("same.txt"), "SAME"); // same size and time: not seen
    std::filesystem::remove(project.file("gone.txt"));
    writeAt(project.file("new/n.txt"), "n");
    Record after(krvCloudSyncSignature(project.path().c_str(), nullptr));
    ASSERT_NE(after.c, nullptr);
    EXPECT_NE(textOf(after.c, 0x70000), textOf(before.c, 0x70000));

    Record changes(krvCloudSyncDifferences(after.c, before.c));
    ASSERT_NE(changes.c, nullptr);
    // The difference carries the key of the newer state, not a key of its own, so whoever stores
    // the changes can store the resulting key with them.
    EXPECT_EQ(textOf(changes.c, 0x70000), textOf(after.c, 0x70000));
    std::map<std::string, uint32_t> flags;
    for (auto &[path, file] : filesOf(changes.c))
        flags[path] = file.second;
    // Five entries for the five visible changes. keep.txt is missing because it did not change,
    // and same.txt because its path, size and time are all as before.
    std::map<std::string, uint32_t> expected = {
        {"move.txt", KRV_CLOUD_SYNC_FILE_REMOVED},  {"moved.txt", KRV_CLOUD_SYNC_FILE_NEW},
        {"grow.txt", KRV_CLOUD_SYNC_FILE_MODIFIED}, {"gone.txt", KRV_CLOUD_SYNC_FILE_REMOVED},
        {"new/n.txt", KRV_CLOUD_SYNC_FILE_NEW},
    };
    EXPECT_EQ(flags, expected);

    // Only new and modified files are packed.
    KivraneCStore store;
    const char *packList = krvCloudSyncPackListFile(changes.c, &store);
    ASSERT_NE(packList, nullptr);
    EXPECT_EQ(std::filesystem::path(packList).parent_path(), temp.path());
    EXPECT_EQ(std::filesystem::path(packList).filename().string().size(), 16u);
    // Loads the file back through the list reader, so the check covers what is on disk and not
    // just what was meant to be written.
    KIV_LIST *entries = kivContainerListFileLoad(packList);
    ASSERT_NE(entries, nullptr);
    std::map<std::string, uint64_t> packed;
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(entries))) {
        // The name inside the pack equals the path relative to the project, which keeps
        // sub-folders such as new/ when it is unpacked.
        EXPECT_EQ(textOf(entry, KIV_PACK_ENTRY_NAME), textOf(entry, KIV_PACK_ENTRY_PATH));
        packed[textOf(entry, KIV_PACK_ENTRY_PATH)] = KIV_CONTAINER_GET_UINT64(entry, KIV_PACK_ENTRY_SIZE);
        kivContainerDestroy(entry, __FILE__, __LINE__);
    }
    kivContainerListDestroy(entries, __FILE__, __LINE__);
    // Sizes are those of the newer state: "grown" has 5 bytes, the renamed "move" 4 and "n" 1. The
    // two removed files are absent.
    EXPECT_EQ(packed, (std::map<std::string, uint64_t>{{"grow.txt", 5}, {"moved.txt", 4}, {"new/n.txt", 1}}));

    // Only removed files: a difference with nothing to pack.
    for (const char *name : {"grow.txt", "same.txt", "moved.txt", "new/n.txt"})
        std::filesystem::remove(project.file(name));
    // Only keep.txt is left now. Against the first state, which had five files, that makes four
    // removals: move, grow, same and gone. moved.txt and new/n.txt were never in that state, so
    // they do not count.
    Record kept(krvCloudSyncSignature(project.path().c_str(), nullptr));
    Record removedOnly(krvCloudSyncDifferences(kept.c, before.c));
    ASSERT_NE(removedOnly.c, nullptr);
    EXPECT_EQ(filesOf(removedOnly.c).size(), 4u);
    // Null here means nothing to pack. It is not a sign that nothing changed, since the difference
    // itself exists and still has to reach the farm.
    EXPECT_EQ(krvCloudSyncPackListFile(removedOnly.c, &store), nullptr);
}

// Sizes are cut down to whole gigabytes before the comparison, and only a value above the limit
// fails. 1 GiB + 1 byte counts as 1 and passes a limit of 1, while 2 GiB counts as 2 and fails.
// Storage compares used gigabytes with allowed terabytes times 1024: 1025 is above 1 TB, 1024 is
// not.
TEST_F(SignatureSync, SizeLimitsCompareWholeGigabytesAfterFreeSpace) {
    constexpr uint64_t GiB = uint64_t(1) << 30;
    uint64_t total = 0, free = 0;
    // Measured once, before the table is built, because the last case needs a size larger than the
    // free space. The extra 1 GiB there leaves room for the free space to grow while the test
    // runs. That case breaks all the limits at once, so its answer shows that free space is
    // checked first; the 2 GiB cases therefore need more than 2 GiB free.
    ASSERT_EQ(kivDiskSpace(temp.path().c_str(), &total, &free, nullptr), 1);
    struct Case {
        const char *what;
        uint64_t size;
        uint32_t limitGb, usedGb, allowedTb;
        KRV_CLOUD_STATUS status;
    } cases[] = {
        {"empty folder", 0, 1, 0, 0, KRV_CLOUD_STATUS_OK},
        {"1 GiB + 1 byte under a 1 GB limit", GiB + 1, 1, 0, 0, KRV_CLOUD_STATUS_OK},
        {"2 GiB over a 1 GB limit", 2 * GiB, 1, 0, 0, KRV_CLOUD_STATUS_PROJECT_UPLOAD_SIZE_EXCEEDED},
        {"no limit", 2 * GiB, 0, 0, 0, KRV_CLOUD_STATUS_OK},
        {"storage used above allowed", 1, 0, 1025, 1, KRV_CLOUD_STATUS_SYNC_STORAGE_SIZE_EXCEEDED},
        {"storage used at allowed", 1, 0, 1024, 1, KRV_CLOUD_STATUS_OK},
        {"larger than the free space, over both limits", free + GiB, 1, 1025, 1,
         KRV_CLOUD_STATUS_LOW_DISK_SPACE},
    };
    for (const Case &c : cases) {
        TempDir folder;
        // Size 0 leaves the folder empty, which passes the size check even though such a folder
        // has no signature.
        if (c.size) sparseFile(folder.file("scene.bin"), c.size);
        krvCloudSyncSetMaxProjectSize(c.limitGb);
        krvCloudSyncSetStorage(c.usedGb, c.allowedTb);
        EXPECT_EQ(krvCloudSyncSizeCheck(folder.path().c_str()), c.status) << c.what;
    }
    // The limits of the last case are still set here, so this also shows that a missing folder is
    // reported before any of them.
    EXPECT_EQ(krvCloudSyncSizeCheck(project.file("none").c_str()), KRV_CLOUD_STATUS_PATH_NOT_FOUND);
}

// The folder itself counts as inside, with or without a trailing slash. /p/shots shares the
// leading characters but is another folder. A path with ".." is refused even when it leads back,
// as /p/shot/a/.. does, and null or empty input on either side of the table gives 0.
TEST_F(SignatureSync, FarmNamedFolderMustLieInsideTheProject) {
    struct Case {
        const char *requested, *named;
        int inside;
    } cases[] = {
        {"/p/shot", "/p/shot", 1},      {"/p/shot", "/p/shot/", 1},     {"/p/shot/", "/p/shot/sub", 1},
        {"/p/shot", "/p/shots", 0},     {"/p/shot", "/p", 0},           {"/p/shot", "/etc", 0},
        {"/p/shot", "/p/shot/../x", 0}, {"/p/shot", "/p/shot/a/..", 0}, {"/p/shot", "", 0},
        {"/p/shot", nullptr, 0},        {nullptr, "/p/shot", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(krvCloudSyncFolderInside(c.requested, c.named), c.inside)
            << (c.requested ? c.requested : "null") << " " << (c.named ? c.named : "null");
}

// The tray's project sync: the farm's answer decides; a refusal or a folder
// outside the project posts the failure notice and sends nothing.
TEST(SignatureSyncChild, TrayProjectSync) {
    // Started directly, the test skips. The SignatureSync test of the same name starts it in a
    // child process, where the settings made by krvCloudInit cannot reach other tests.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    kivtest::FarmTestServer server;
    kivtest::SampleFarm farm(server);
    kivtest::FarmProjectStore store(server);
    krvCloudInit(3, "ignored");
    TempDir project;
    struct Case {
        uint32_t status;
        std::string named;
        KRV_CLOUD_STATUS reported;
    } cases[] = {
        {KRV_CLOUD_STATUS_ERROR, project.path(), KRV_CLOUD_STATUS_ERROR},
        {KRV_CLOUD_STATUS_OK, "/etc", KRV_CLOUD_STATUS_SYNC_PARENT_FOLDER_ERROR},
        {KRV_CLOUD_STATUS_OK, project.path() + "/../x", KRV_CLOUD_STATUS_SYNC_PARENT_FOLDER_ERROR},
    };
    for (const Case &c : cases) {
        // One scripted answer per round, queued before the start so that it is there when the
        // request arrives.
        store.queueSmartSync({{c.status, c.named}});
        // A field is declared before it is set. Two of the six, 0x70002 and 0x70003, are declared
        // but left without a value.
        Record request(kivContainerCreate(0x21, __FILE__, __LINE__));
        for (KIV_CONTAINER_OID oid : {0x70014u, 0x10015u, 0x70001u, 0x70002u, 0x70003u, 0x70020u})
            kivContainerDeclare(request.c, oid);
        kivContainerSetString(request.c, 0x70020, project.path().c_str());
        kivContainerSetString(request.c, 0x70014, "127.0.0.1");
        kivContainerSet(request.c, 0x10015, server.port());
        kivContainerSetString(request.c, 0x70001, kivtest::SampleFarmData::cid);
        KIV_CONTAINER *notice = nullptr;
        // The return value says only that the sync was started, so it is 1 even for these failing
        // cases. The outcome comes later through the notification queue.
        ASSERT_EQ(krvCloudSyncProjectStart(request.c), 1);
        // Popping removes the notice from the queue, so the condition has to keep the pointer in
        // the same step; a second pop would not find it again.
        ASSERT_TRUE(kivtest::eventually([&] {
            return (notice = static_cast<KIV_CONTAINER *>(kivListPop(krvCloudNotificationQueue()))) !=
                   nullptr;
        }));
        Record held(notice);
        EXPECT_EQ(textOf(notice, KRV_NOTIFY_SUBJECT), "Sync Failure ");
        // The text names the folder the user asked for, not the one the farm answered with, even
        // when the farm's folder is the reason for the failure.
        EXPECT_EQ(textOf(notice, KRV_NOTIFY_TEXT),
                  "Project '" + project.path() + "' Error: " + krvCloudStatusName(c.reported));
    }
    // Looks at the requests of all three rounds together: none of them may have got as far as
    // asking for a transfer.
    for (const kivtest::FarmFrame &frame : server.requests())
        EXPECT_NE(frame.type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST));
}

TEST_F(SignatureSync, TrayProjectSync) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SignatureSyncChild.TrayProjectSync", {}, &out)) << out;
}

namespace {

using SyncFarm = kivtest::ProjectFarm;

// Runs one update against the test farm and waits for its result. The name defaults to SYNC-1,
// which is what the farm calls the first profile created. The fast clock lives only as long as the
// call, so the checks after it run at normal speed.
KRV_CLOUD_STATUS update(SyncFarm &f, const std::string &project, const char *name = "SYNC-1") {
    kivtest::FastClock fast(10); // the engine's rounds and the 1 s waits for the uploads
    return krvCloudSyncUpdateByHost("127.0.0.1", f.server.port(), kivtest::SampleFarmData::cid,
                                    kivtest::SampleFarmData::zrp, kivtest::SampleFarmData::lease, "QID-SYNC",
                                    name, project.c_str(), 0, nullptr);
}

} // namespace

// A sync profile made from a folder and then kept up to date: creation sends
// the whole folder as one pack and stores its signature; an update sends only
// the new and modified files, byte for byte, and stores the changes; equal
// keys send only the sync time; a file the file server refuses stays out of
// the stored signature and fails the update, and goes up with the next one.
TEST(SignatureSyncChild, CreateThenUpdate) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    SyncFarm f;
    using D = kivtest::SampleFarmData;
    TempDir project;
    writeAt(project.file("a.txt"), "alpha");
    writeAt(project.file("sub/b.txt"), "bravo");
    writeAt(project.file("keep.txt"), "keep");
    KRV_CLOUD_STATUS created;
    {
        kivtest::FastClock fast(10);
        created = krvCloudSyncCreate("127.0.0.1", f.server.port(), D::cid, D::zrp, D::lease, "QID-SYNC",
                                     project.path().c_str(), 0, nullptr, 0);
    }
    ASSERT_EQ(created, KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(drainNotices(), std::vector<std::string>{"Sync Creation Succeeded"});
    ASSERT_EQ(f.store.created(), std::vector<std::string>{"SYNC-1"});
    // Signed again from the untouched folder, so it must match what creation stored on the farm.
    Record signature(krvCloudSyncSignature(project.path().c_str(), nullptr));
    kivtest::FarmProfile held = f.store.profile("SYNC-1");
    EXPECT_EQ(held.userShaq, textOf(signature.c, 0x70000));
    // 5 bytes of "alpha", 5 of "bravo" and 4 of "keep".
    EXPECT_EQ(held.size, 14u);
    EXPECT_EQ(held.keySource, project.path());
    EXPECT_EQ(held.files.size(), 3u);
    // Uploads are counted from a registration index, and 0 means from the beginning. The single
    // pack is registered under the project folder's path instead of a file's path.
    std::map<std::string, std::string> packs = f.uploads(0);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs.begin()->first, project.path());
    EXPECT_FALSE(packs.begin()->second.empty()); // the pack's bytes reached the file server
    EXPECT_EQ(f.count(0, KORVALIN_MSG_TYPE_CLOUD_SYNC_CLONE_COMPLETE), 1u);

    // Modified, new and removed files: only the first two travel.
    writeAt(project.file("sub/b.txt"), "bravo-2");
    writeAt(project.file("c.txt"), "charlie");
    std::filesystem::remove(project.file("keep.txt"));
    // Remembers how many transfers are registered so far. Passing this as the start index keeps
    // the pack from creation out of the next comparison.
    size_t registered = f.server.registered().size();
    ASSERT_EQ(update(f, project.path()), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(f.uploads(registered),
              (std::map<std::string, std::string>{{project.file("c.txt"), "charlie"},
                                                  {project.file("sub/b.txt"), "bravo-2"}}));
    Record after(krvCloudSyncSignature(project.path().c_str(), nullptr));
    held = f.store.profile("SYNC-1");
    EXPECT_EQ(held.userShaq, textOf(after.c, 0x70000));
    // Comparing the whole set of keys also proves the removal: keep.txt was not sent in any form,
    // yet it has to be gone from the farm's list.
    EXPECT_EQ(held.files, kivtest::signatureKeys(after.c));
    std::vector<std::string> notices = drainNotices();
    EXPECT_EQ(notices.back(), "Sync Update Success");

    // Nothing changed: only the sync time.
    size_t from = f.server.farm().requestCount();
    ASSERT_EQ(update(f, project.path()), KRV_CLOUD_STATUS_OK);
    std::vector<kivtest::FarmFrame> log = f.server.farm().requests();
    std::vector<uint32_t> types;
    // Online checks are not part of the update's own exchange, so they are filtered out before the
    // exact order of messages is compared.
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].type != KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK) types.push_back(log[i].type);
    EXPECT_EQ(types, (std::vector<uint32_t>{KORVALIN_MSG_TYPE_CLOUD_SYNC_PROFILE_FETCH,
                                            KORVALIN_MSG_TYPE_CLOUD_UPDATE_SYNC_TIME}));

    // A refused file: the update fails and the farm's signature lacks it.
    writeAt(project.file("d.txt"), "delta");
    f.server.setSlot(kivtest::FileServer::Slot::RefuseForGood);
    f.forgetAll = true;
    // Clears the success notice of the earlier updates, which would otherwise fail the loop below.
    drainNotices();
    EXPECT_NE(update(f, project.path()), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(f.store.profile("SYNC-1").files.count("d.txt"), 0u);
    // d.txt was the only change, so the stored key stays at the last good state. This is what
    // makes the next update see a difference and send the file again.
    EXPECT_EQ(f.store.profile("SYNC-1").userShaq, textOf(after.c, 0x70000));
    for (const std::string &subject : drainNotices())
        EXPECT_NE(subject, "Sync Update Success");
    f.server.setSlot(kivtest::FileServer::Slot::Grant);
    f.forgetAll = false;
    // Taken again after the refused attempt, so that only transfers of the retry are compared.
    registered = f.server.registered().size();
    ASSERT_EQ(update(f, project.path()), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(f.uploads(registered), (std::map<std::string, std::string>{{project.file("d.txt"), "delta"}}));
    EXPECT_EQ(f.store.profile("SYNC-1").files.count("d.txt"), 1u);
}

// What creation and update answer before anything is sent, and for a farm
// that refuses: a table of folders and scripted replies.
TEST(SignatureSyncChild, CreateAndUpdateRefusals) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    SyncFarm f;
    using D = kivtest::SampleFarmData;
    TempDir thumbs, project, elsewhere;
    writeAt(thumbs.file("Thumbs.db"), "x");
    drainNotices();
    writeAt(project.file("a.txt"), "alpha");
    const uint16_t port = f.server.port();
    kivtest::FastClock fast(10);
    // The folder exists but holds only Thumbs.db, which does not count as a file to sync.
    EXPECT_EQ(krvCloudSyncCreate("127.0.0.1", port, D::cid, D::zrp, D::lease, "Q", thumbs.path().c_str(), 0,
                                 nullptr, 0),
              KRV_CLOUD_STATUS_NO_FILES_FOUND);
    EXPECT_EQ(krvCloudSyncCreate(nullptr, port, D::cid, D::zrp, D::lease, "Q", project.path().c_str(), 0,
                                 nullptr, 0),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(krvCloudSyncCreate("127.0.0.1", port, D::cid, D::zrp, D::lease, "Q",
                                 project.file("none").c_str(), 0, nullptr, 0),
              KRV_CLOUD_STATUS_PATH_NOT_FOUND);
    // The earlier creations failed on their own input, so this is the one whose answer comes from
    // the farm. Its status is passed through unchanged.
    f.store.setStatus(KORVALIN_MSG_TYPE_CLOUD_SYNC_CREATE, KRV_CLOUD_STATUS_SYNC_PROFILE_EXISTS);
    EXPECT_EQ(krvCloudSyncCreate("127.0.0.1", port, D::cid, D::zrp, D::lease, "Q", project.path().c_str(), 0,
                                 nullptr, 0),
              KRV_CLOUD_STATUS_SYNC_PROFILE_EXISTS);
    EXPECT_TRUE(drainNotices().empty());

    // Stores a profile on the test farm. Each call below departs from a usable profile in one
    // respect, so the status of each case can be traced to a single cause.
    auto profile = [&](const char *name, uint32_t status, const char *shaq, const std::string &base,
                       uint32_t renderRefs, bool signature) {
        kivtest::FarmProfile p;
        p.name = name;
        p.cid = D::cid;
        p.status = status;
        p.userShaq = shaq;
        p.baseSubFolder = base;
        p.renderRefCount = renderRefs;
        p.serverPath = std::string("/farm/sync/") + name;
        p.hasSignature = signature;
        f.store.put(p);
    };
    profile("BUSY", 1, "K", "", 0, true);
    // Status 0 but no key. An update treats this like a profile that is still being synced.
    profile("EMPTY", 0, "", "", 0, true);
    profile("GONE-BASE", 0, "K", project.file("none"), 0, true);
    profile("RENDERING", 0, "K", "", 2, true);
    profile("NO-SIGNATURE", 0, "K", "", 0, false);
    struct Case {
        const char *name;
        std::string folder;
        KRV_CLOUD_STATUS status;
    } cases[] = {
        {"MISSING", project.path(), KRV_CLOUD_STATUS_SYNC_PROFILE_NOT_FOUND},
        {"BUSY", project.path(), KRV_CLOUD_STATUS_FOLDER_ALREADY_SYNCING},
        {"EMPTY", project.path(), KRV_CLOUD_STATUS_FOLDER_ALREADY_SYNCING},
        {"GONE-BASE", project.path(), KRV_CLOUD_STATUS_SYNC_BASE_PATH_NOT_FOUND},
        {"RENDERING", project.path(), KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED},
        {"NO-SIGNATURE", project.path(), KRV_CLOUD_STATUS_SYNC_REQUIRED},
        {"BUSY", project.file("none"), KRV_CLOUD_STATUS_PATH_NOT_FOUND},
    };
    // The last case pairs the busy profile with a missing folder: the local path is checked before
    // the state of the profile, so the answer is the missing path.
    for (const Case &c : cases)
        EXPECT_EQ(update(f, c.folder, c.name), c.status) << c.name;
    // A missing credential gives no connection, and the busy state of the profile is never
    // reported.
    EXPECT_EQ(krvCloudSyncUpdateByHost("127.0.0.1", port, D::cid, nullptr, D::lease, "Q", "BUSY",
                                       project.path().c_str(), 0, nullptr),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    for (const std::string &subject : drainNotices())
        EXPECT_NE(subject, "Sync Update Success");
}

// A file whose registration the file server refuses is dropped by the
// engine without a call back: the update notices, ends within its bound and
// fails naming the file, while the other file goes up.
TEST(SignatureSyncChild, RefusedRegistrationFailsTheFileInTime) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    SyncFarm f;
    using D = kivtest::SampleFarmData;
    TempDir project;
    writeAt(project.file("a.txt"), "alpha");
    {
        kivtest::FastClock fast(10);
        ASSERT_EQ(krvCloudSyncCreate("127.0.0.1", f.server.port(), D::cid, D::zrp, D::lease, "QID-SYNC",
                                     project.path().c_str(), 0, nullptr, 0),
                  KRV_CLOUD_STATUS_OK);
    }
    writeAt(project.file("b.txt"), "bravo");
    writeAt(project.file("c.txt"), "charlie");
    f.server.refuseRegistrationOf(project.file("c.txt"));
    drainNotices();
    const size_t registered = f.server.registered().size();
    // The status itself needs no atomic, as it is read only after the join. This flag is what the
    // waiting thread polls meanwhile.
    std::atomic<bool> ended{false};
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NONE;
    // The update runs in its own thread so that the test can put a limit on the wait. Called
    // directly, an update that never returned would hang the child.
    std::thread updating([&] {
        status = update(f, project.path());
        ended = true;
    });
    if (!kivtest::eventually([&] { return ended.load(); }, 60000)) {
        ADD_FAILURE() << "the update still waits for the refused file";
        // Joining would block for good, and leaving the function with a joinable thread would call
        // std::terminate. _Exit ends the process without running destructors.
        std::_Exit(1); // the update cannot be stopped; the child ends with it
    }
    updating.join();
    EXPECT_EQ(status, KRV_CLOUD_STATUS_ERROR);
    EXPECT_EQ(f.uploads(registered), (std::map<std::string, std::string>{{project.file("b.txt"), "bravo"}}));
    // A failed update still stores what did arrive: b.txt is in the farm's signature and c.txt is
    // not, so the next update has only c.txt left to send.
    EXPECT_EQ(f.store.profile("SYNC-1").files.count("c.txt"), 0u);
    EXPECT_EQ(f.store.profile("SYNC-1").files.count("b.txt"), 1u);
    std::vector<std::string> failures;
    // Empties the queue and keeps only the texts of single-file failures, so other notices of the
    // same update do not disturb the comparison. Exactly one is expected, which also rules out a
    // repeated report.
    while (auto *notice = static_cast<KIV_CONTAINER *>(kivListPop(krvCloudNotificationQueue()))) {
        Record held(notice);
        if (textOf(notice, KRV_NOTIFY_SUBJECT) == "Sync File Update Failure")
            failures.push_back(textOf(notice, KRV_NOTIFY_TEXT));
    }
    EXPECT_EQ(failures, std::vector<std::string>{"Uploading '" + project.file("c.txt") +
                                                 "' Error: the file server did not take the transfer...."});
}

TEST_F(SignatureSync, RefusedRegistrationFailsTheFileInTime) {
    std::string out;
    // The child test is found by its full name as a string, so renaming it means changing this
    // line too. The child's output is shown only when it fails.
    EXPECT_TRUE(kivtest::runTestInChild("SignatureSyncChild.RefusedRegistrationFailsTheFileInTime", {}, &out))
        << out;
}

TEST_F(SignatureSync, CreateThenUpdate) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SignatureSyncChild.CreateThenUpdate", {}, &out)) << out;
}

TEST_F(SignatureSync, CreateAndUpdateRefusals) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SignatureSyncChild.CreateAndUpdateRefusals", {}, &out)) << out;
}
