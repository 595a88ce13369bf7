// The sync client's hash cache. The database opens once per process in the
// per-user folder, so each scenario runs in a child process of its own with its
// home in a temporary folder of the parent's; the child checks digests, report
// lines and counters, and the parent then reads the rows with the sqlite3
// command.
#include "transfer/cloudApiSyncHashCache.h"

#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncSession.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "KivraneSqlite.h"
#include "KorvalinContainers.h"
#include "TestSqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

using kivtest::exists;
using kivtest::Record;
using kivtest::TempDir;

namespace {

const char *const kDbFolder = "/appdata/Roaming/Tessmark/Vantorel/settings/sqldb";
const char *const kEmptySha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
const uint32_t k210Days = 18144000;

std::string sha1Of(const std::string &text) {
    char hex[41];
    return kivEncryptSha1Hex(text.data(), text.size(), hex, sizeof hex);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    return text;
}

// Kilobytes of the file's pages mapped into this process and present in its memory.
uint64_t residentMappedKiB(const std::string &file) {
    char *real = realpath(file.c_str(), nullptr);
    if (!real) return 0;
    const std::string path = real;
    free(real);
    std::istringstream smaps(kivtest::readFile("/proc/self/smaps"));
    uint64_t kib = 0;
    bool inFile = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long value = 0;
        if (line.find(':') == std::string::npos || line.find('-') < line.find(':'))
            inFile =
                line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        else if (inFile && sscanf(line.c_str(), "Rss: %llu kB", &value) == 1)
            kib += value;
    }
    return kib;
}

std::string envOr(const char *name, const char *otherwise) {
    const char *value = getenv(name);
    return value ? value : otherwise;
}

// The child's home is the parent's temporary folder; no other thread runs yet.
std::string childHome() {
    std::string home = envOr("KIV_TEST_HOME", "");
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", home.c_str(), 1);
    return home;
}

// Opens the cache as the child's sync upload does, with the program folder in
// the child's home: the table, null when it did not open.
KIV_SQLITE_CTX_TABLE *openCache(const std::string &home, int startPurge) {
    krvCloudInstallPathSet((home + "/program").c_str());
    krvCloudSyncClientDbOpen(startPurge);
    return krvCloudSyncClientTable();
}

// The child's home with its project folder made, and the cache opened there:
// the table, null when either failed.
KIV_SQLITE_CTX_TABLE *openChildCache(std::string &home, std::string &root) {
    home = childHome();
    root = home + "/project";
    if (kivFolderCreate(root.c_str()) != 1) return nullptr;
    return openCache(home, 0);
}

// A session as the hash stage sees it: a local root and a report.
struct HashSession {
    explicit HashSession(const std::string &root, const std::string &logFolder) {
        c = static_cast<UDM_SYNC_CLIENT *>(KIV_MALLOC(sizeof(UDM_SYNC_CLIENT)));
        memset(c, 0, sizeof *c);
        c->localRoot = KIV_STRDUP(root.c_str());
        c->textLog = kivTextLogCreate(logFolder.c_str());
        pthread_mutex_init(&c->clientMutex, nullptr);
        log = c->textLog;
    }
    ~HashSession() {
        krvCloudSyncClientFree(c);
        kivTextLogDelete(log);
    }
    // The report's lines since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> lines = kivtest::textLogLines(log);
        lines.erase(lines.begin(), lines.begin() + std::min(taken, lines.size()));
        taken += lines.size();
        return lines;
    }
    UDM_SYNC_CLIENT *c;
    KIV_TEXT_LOG *log;
    size_t taken = 0;
};

KIV_CONTAINER *entryOf(const std::string &path, uint32_t flags, uint32_t modTime, uint64_t size) {
    KIV_CONTAINER *entry = krvContainerUdmSyncFile();
    if (flags & KRV_SYNC_FILE_ABSOLUTE)
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, path.c_str());
    else
        kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, path.c_str(),
                              uint32_t(path.size() + 1));
    kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, flags);
    kivContainerSet(entry, KRV_UDM_SYNC_FILE_MOD_TIME, modTime);
    kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, size);
    return entry;
}

std::string line(const char *what, const std::string &path, const std::string &digest, uint64_t size) {
    return std::string("CLIENT HASH (") + what + "): path: :" + path + " : KeySha1: " + sha1Of(path) +
           " : FileSha1: " + digest + " : Size: " + std::to_string(size);
}

std::string runChild(const std::string &scenario, const std::string &home) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SyncHashCacheChild." + scenario, {"KIV_TEST_HOME=" + home}, &out))
        << out;
    return out;
}

std::string dbOf(const std::string &home) {
    return home + kDbFolder + "/korvalin_sync_client.db";
}

} // namespace

// ---- Child halves --------------------------------------------------------------------

TEST(SyncHashCacheChild, Checks) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    ASSERT_NE(openChildCache(home, root), nullptr);

    // One step of a scan: the file's contents are written first (unless null),
    // then a session's hash check of the entry; one session per pass.
    struct Step {
        const char *name;
        int pass;
        const char *path; // relative, or absolute with flag 0x2
        uint32_t flags;
        const char *contents;
        uint32_t modTime;
        uint64_t size;
        bool inserted;
        const char *line;     // NEW, MATCH, UPDATING, or null for none
        const char *digestOf; // contents whose digest the entry gets; null: no digest
    };
    const std::string absolute = root + "//a.txt"; // the same spelling as "a.txt" once normalised
    const Step steps[] = {
        {"new file", 1, "a.txt", 0, "alpha", 100, 5, true, "NEW", "alpha"},
        {"empty file", 1, "empty.txt", 0, "", 100, 0, true, "NEW", ""},
        {"folder", 1, "sub", KRV_SYNC_FILE_NOTHING_TO_DO, nullptr, 100, 0, false, nullptr, nullptr},
        {"missing file", 1, "gone.txt", 0, nullptr, 100, 5, false, nullptr, nullptr},
        {"unchanged file, next check", 2, "a.txt", 0, nullptr, 100, 5, false, "MATCH", "alpha"},
        {"absolute spelling of the same path", 2, absolute.c_str(), KRV_SYNC_FILE_ABSOLUTE, nullptr, 100, 5,
         false, "MATCH", "alpha"},
        {"second spelling", 2, "./a.txt", 0, nullptr, 100, 5, true, "NEW", "alpha"},
        {"changed contents, same size and time", 3, "a.txt", 0, "ALPHA", 100, 5, false, "MATCH", "alpha"},
        {"changed time", 3, "a.txt", 0, nullptr, 200, 5, false, "UPDATING", "ALPHA"},
        {"changed again within the same check", 3, "./a.txt", 0, "omega!", 300, 6, false, "UPDATING",
         "omega!"},
        {"updated row, next check", 4, "a.txt", 0, nullptr, 200, 5, false, "MATCH", "ALPHA"},
    };
    std::unique_ptr<HashSession> session;
    int pass = 0;
    uint32_t expectedChecked = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.pass != pass) {
            session = std::make_unique<HashSession>(root, home);
            pass = step.pass;
            expectedChecked = 0;
        }
        const bool isAbsolute = step.flags & KRV_SYNC_FILE_ABSOLUTE;
        const std::string full = isAbsolute ? root + "/a.txt" : root + "/" + step.path;
        if (step.contents) kivtest::writeFile(full, step.contents);
        if (step.flags & KRV_SYNC_FILE_NOTHING_TO_DO) kivFolderCreate(full.c_str());
        Record entry(entryOf(step.path, step.flags, step.modTime, step.size));
        EXPECT_EQ(krvCloudSyncClientHashCheck(session->c, entry.c), step.inserted);
        const char *digest = KIV_CONTAINER_GET_STR(entry.c, KRV_UDM_SYNC_FILE_SHA1);
        if (step.digestOf)
            EXPECT_STREQ(digest, sha1Of(step.digestOf).c_str());
        else
            EXPECT_EQ(digest, nullptr);
        std::vector<std::string> lines = session->take();
        if (step.line) {
            const std::string shown = isAbsolute ? root + "/a.txt" : full;
            EXPECT_EQ(lines,
                      std::vector<std::string>{line(step.line, shown, sha1Of(step.digestOf), step.size)});
            expectedChecked += 1;
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(session->c->hashChecked, expectedChecked);
    }
    EXPECT_EQ(sha1Of(""), kEmptySha1);
    EXPECT_EQ(session->c->hashMatched, 1u);
    session.reset();

    // Workers racing on one new file: one row, one NEW line, the same digest for all.
    kivtest::writeFile(root + "/raced.txt", "race");
    HashSession raced(root, home);
    std::vector<std::thread> workers;
    std::atomic<int> inserted{0};
    std::atomic<int> digests{0};
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            Record entry(entryOf("raced.txt", 0, 7, 4));
            inserted += krvCloudSyncClientHashCheck(raced.c, entry.c);
            const char *digest = KIV_CONTAINER_GET_STR(entry.c, KRV_UDM_SYNC_FILE_SHA1);
            digests += digest && sha1Of("race") == digest;
        });
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(inserted.load(), 1);
    EXPECT_EQ(digests.load(), 8);
    EXPECT_EQ(raced.c->hashNew, 1u);
    EXPECT_EQ(raced.c->hashChecked, 8u);
    EXPECT_EQ(raced.c->hashNew + raced.c->hashMatched + raced.c->hashUpdated, 8u);

    // The content-addressed path: keyed by the path alone, read only when new or changed.
    const std::string file = root + "/cas.bin";
    kivtest::writeFile(file, "content");
    KivraneCStore store;
    int changed = 0;
    EXPECT_STREQ(krvCloudSyncClientFileHash(file.c_str(), &changed, &store), sha1Of("content").c_str());
    EXPECT_EQ(changed, 1);
    changed = 0;
    EXPECT_STREQ(krvCloudSyncClientFileHash(file.c_str(), &changed, &store), sha1Of("content").c_str());
    EXPECT_EQ(changed, 0);
    kivtest::writeFile(file, "new content");
    EXPECT_STREQ(krvCloudSyncClientFileHash(file.c_str(), &changed, &store), sha1Of("new content").c_str());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(krvCloudSyncClientFileHash("", &changed, &store), nullptr);
    EXPECT_EQ(krvCloudSyncClientFileHash((root + "/none").c_str(), &changed, &store), nullptr);
    krvCloudSyncClientDbFlush();
}

TEST(SyncHashCacheChild, NoToolFolder) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const std::string home = childHome();
    kivtest::writeFile(home + "/a.txt", "alpha");
    krvCloudSyncClientDbOpen(1);
    EXPECT_EQ(krvCloudSyncClientDb(), nullptr);
    HashSession session(home, home);
    Record entry(entryOf("a.txt", 0, 1, 5));
    EXPECT_FALSE(krvCloudSyncClientHashCheck(session.c, entry.c));
    EXPECT_EQ(KIV_CONTAINER_GET_STR(entry.c, KRV_UDM_SYNC_FILE_SHA1), nullptr);
    KivraneCStore store;
    EXPECT_EQ(krvCloudSyncClientFileHash((home + "/a.txt").c_str(), nullptr, &store), nullptr);
    EXPECT_TRUE(session.take().empty());
}

// New rows written behind by the hash stage beside the same rows put in by the
// record insert under keys of their own, for the parent to compare: a digest,
// none (a pipe cannot be read whole), a time past 2^31 and a size with its top bit.
TEST(SyncHashCacheChild, WrittenRows) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    KIV_SQLITE_CTX_TABLE *table = openChildCache(home, root);
    ASSERT_NE(table, nullptr);
    kivtest::writeFile(root + "/one.txt", "one");
    kivtest::writeFile(root + "/two.txt", "two");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    const struct {
        const char *name;
        uint32_t modTime;
        uint64_t size;
        const char *contents; // null: no digest
    } files[] = {{"one.txt", 0xF0000000u, 3, "one"},
                 {"two.txt", 5, 0x8000000000000003ull, "two"},
                 {"pipe", 6, 0, nullptr}};
    HashSession session(root, home);
    std::vector<KIV_CONTAINER *> records;
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        Record entry(entryOf(file.name, 0, file.modTime, file.size));
        EXPECT_TRUE(krvCloudSyncClientHashCheck(session.c, entry.c));
        const std::string path = root + "/" + file.name;
        KIV_CONTAINER *record = krvContainerUdmSyncClientFile();
        kivContainerSetString(record, KRV_UDM_SYNC_CLIENT_FILE_KEY, ("RECORD:" + path).c_str());
        if (file.contents)
            kivContainerSetString(record, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, sha1Of(file.contents).c_str());
        kivContainerBinarySet(record, KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, path.c_str(),
                              uint32_t(path.size() + 1));
        kivContainerSet(record, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, file.modTime);
        kivContainerSetUint64(record, KRV_UDM_SYNC_CLIENT_FILE_SIZE, file.size);
        kivContainerSet(record, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
        records.push_back(record);
    }
    krvCloudSyncClientDbFlush();
    EXPECT_EQ(kivSqliteTableInsertMany(table, records.data(), uint32_t(records.size())), 3u);
    for (KIV_CONTAINER *record : records)
        kivContainerFree(record, __FILE__, __LINE__);
}

// Rows put in by others than the hash stage: a digest of another length and a
// key of another length sit in the session's bulk read beside the usual rows,
// and a check matches each row as stored.
TEST(SyncHashCacheChild, RowsOfOtherShapes) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    KIV_SQLITE_CTX_TABLE *table = openChildCache(home, root);
    ASSERT_NE(table, nullptr);
    const uint32_t kLate = 0xF0000000u; // stored as a negative number
    const struct {
        std::string key, sha1;
        uint32_t modTime;
    } rows[] = {{sha1Of(root + "/short.txt"), "SHORT", 100},
                {sha1Of(root + "/usual.txt"), sha1Of("usual"), 100},
                {sha1Of(root + "/lower.txt"), lowerCase(sha1Of("lower")), 100},
                {sha1Of(root + "/late.txt"), sha1Of("late"), kLate},
                {"KEY-OF-ANOTHER-LENGTH", sha1Of("other"), 100},
                {sha1Of(root + "/none.txt"), "", 100}};
    for (const auto &row : rows) {
        Record record(krvContainerUdmSyncClientFile());
        kivContainerSetString(record.c, KRV_UDM_SYNC_CLIENT_FILE_KEY, row.key.c_str());
        if (!row.sha1.empty())
            kivContainerSetString(record.c, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, row.sha1.c_str());
        kivContainerSet(record.c, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, row.modTime);
        kivContainerSetUint64(record.c, KRV_UDM_SYNC_CLIENT_FILE_SIZE, 5);
        kivContainerSet(record.c, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
        ASSERT_EQ(kivSqliteTableInsert(table, record.c, 0), KIV_SQLITE_INSERT_OK) << row.key;
    }
    const struct {
        const char *name;
        uint32_t modTime;
        const char *line;
        std::string digest;
    } checks[] = {{"short.txt", 100, "MATCH", "SHORT"},
                  {"usual.txt", 100, "MATCH", sha1Of("usual")},
                  {"lower.txt", 100, "MATCH", lowerCase(sha1Of("lower"))},
                  {"late.txt", kLate, "MATCH", sha1Of("late")},
                  {"none.txt", 100, "UPDATING", sha1Of("fresh")}};
    HashSession session(root, home);
    for (const auto &check : checks) {
        SCOPED_TRACE(check.name);
        kivtest::writeFile(root + "/" + check.name, "fresh");
        Record entry(entryOf(check.name, 0, check.modTime, 5));
        EXPECT_FALSE(krvCloudSyncClientHashCheck(session.c, entry.c));
        EXPECT_STREQ(KIV_CONTAINER_GET_STR(entry.c, KRV_UDM_SYNC_FILE_SHA1), check.digest.c_str());
        const std::vector<std::string> lines = session.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(line(check.line, root + "/" + check.name, check.digest, 5)),
                  std::string::npos)
            << lines[0];
    }
}

// The cache holds rows of other folders beside the project's: a session
// walking its root keeps only the rows stored under it, and still finds a
// row of one of its keys stored under another path (or none) through its
// row object, with the lines and digests a read of every row gives.
TEST(SyncHashCacheChild, RowsOfOtherFolders) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    KIV_SQLITE_CTX_TABLE *table = openChildCache(home, root);
    ASSERT_NE(table, nullptr);
    const std::string outside = home + "/outside/abs.txt";
    const struct {
        std::string key, path, sha1;
        uint32_t modTime;
    } rows[] = {{sha1Of(root + "/kept.txt"), root + "/kept.txt", sha1Of("kept"), 100},
                {sha1Of(root + "/moved.txt"), "/elsewhere/moved.txt", sha1Of("moved"), 100},
                {sha1Of(root + "/nopath.txt"), "", sha1Of("nopath"), 100},
                {sha1Of(root + "/stale.txt"), "/elsewhere/stale.txt", sha1Of("old"), 50},
                {sha1Of(root + "/sibling.txt"), root + "x/sibling.txt", sha1Of("sibling"), 100},
                {sha1Of(outside), outside, sha1Of("abs"), 100},
                {sha1Of("/other/a.txt"), "/other/a.txt", sha1Of("a"), 100}};
    for (const auto &row : rows) {
        Record record(krvContainerUdmSyncClientFile());
        kivContainerSetString(record.c, KRV_UDM_SYNC_CLIENT_FILE_KEY, row.key.c_str());
        kivContainerSetString(record.c, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, row.sha1.c_str());
        if (!row.path.empty())
            kivContainerBinarySet(record.c, KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, row.path.c_str(),
                                  uint32_t(row.path.size() + 1));
        kivContainerSet(record.c, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, row.modTime);
        kivContainerSetUint64(record.c, KRV_UDM_SYNC_CLIENT_FILE_SIZE, 5);
        kivContainerSet(record.c, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
        ASSERT_EQ(kivSqliteTableInsert(table, record.c, 0), KIV_SQLITE_INSERT_OK) << row.key;
    }
    const struct {
        std::string path; // under the root, or absolute
        uint32_t flags;
        const char *line;
        std::string digest;
        bool made;
    } checks[] = {{"kept.txt", 0, "MATCH", sha1Of("kept"), false},
                  {"moved.txt", 0, "MATCH", sha1Of("moved"), false},
                  {"nopath.txt", 0, "MATCH", sha1Of("nopath"), false},
                  {"stale.txt", 0, "UPDATING", sha1Of("fresh"), false},
                  {"sibling.txt", 0, "MATCH", sha1Of("sibling"), false},
                  {outside, KRV_SYNC_FILE_ABSOLUTE, "MATCH", sha1Of("abs"), false},
                  {"new.txt", 0, "NEW", sha1Of("fresh"), true},
                  // Again, once the session's read row went back (every row it read was looked up).
                  {"kept.txt", 0, "MATCH", sha1Of("kept"), false}};
    HashSession session(root, home);
    kivFolderCreate((home + "/outside").c_str());
    for (const auto &check : checks) {
        SCOPED_TRACE(check.path);
        const bool absolute = check.flags & KRV_SYNC_FILE_ABSOLUTE;
        const std::string full = absolute ? check.path : root + "/" + check.path;
        kivtest::writeFile(full, "fresh");
        Record entry(entryOf(check.path, check.flags, 100, 5));
        EXPECT_EQ(krvCloudSyncClientHashCheck(session.c, entry.c), check.made);
        EXPECT_STREQ(KIV_CONTAINER_GET_STR(entry.c, KRV_UDM_SYNC_FILE_SHA1), check.digest.c_str());
        const std::vector<std::string> lines = session.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(line(check.line, full, check.digest, 5)), std::string::npos) << lines[0];
    }
}

// Workers checking more files than several write batches hold, each batch
// written while the workers go on handing rows over: inside a hash run (takes
// of 1,024 rows in one transaction), then outside one (a transaction per take
// of 8,192 rows) in a second session that matches them all.
const int kManyFiles = 18000; // two whole takes outside a run and part of a third

std::string manyName(int i) {
    return "f" + std::to_string(i) + ".txt";
}

TEST(SyncHashCacheChild, ManyRows) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const std::string home = childHome();
    const std::string root = home + "/project";
    ASSERT_EQ(kivFolderCreate(root.c_str()), 1);
    krvCloudInstallPathSet((home + "/program").c_str());
    krvCloudSyncClientDbOpen(0);
    ASSERT_NE(krvCloudSyncClientTable(), nullptr);
    for (int i = 0; i < kManyFiles; ++i)
        kivtest::writeFile(root + "/" + manyName(i), std::to_string(i));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        HashSession session(root, home);
        if (pass == 0) krvCloudSyncClientDbRunBegin();
        std::atomic<int> next{0}, right{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&] {
                for (int i; (i = next++) < kManyFiles;) {
                    const std::string contents = std::to_string(i);
                    Record entry(entryOf(manyName(i), 0, 9, contents.size()));
                    krvCloudSyncClientHashCheck(session.c, entry.c);
                    const char *digest = KIV_CONTAINER_GET_STR(entry.c, KRV_UDM_SYNC_FILE_SHA1);
                    right += digest && sha1Of(contents) == digest;
                }
            });
        for (std::thread &worker : workers)
            worker.join();
        if (pass == 0)
            krvCloudSyncClientDbRunEnd();
        else
            krvCloudSyncClientDbFlush();
        EXPECT_EQ(right.load(), kManyFiles);
        EXPECT_EQ(pass == 0 ? session.c->hashNew : session.c->hashMatched, uint32_t(kManyFiles));
    }
}

// A session's bulk read of a cache that a later process finds whole in its
// database file (the log folded back at its open) keeps none of the file's
// pages in the process's memory once it is read; nor do the row count and the
// purge's scan, which pass every page too.
TEST(SyncHashCacheChild, BulkReadKeepsNoPages) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    ASSERT_NE(openChildCache(home, root), nullptr);
    const int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i)
        kivtest::writeFile(root + "/" + manyName(i), std::to_string(i));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        HashSession session(root, home);
        for (int i = 0; i < kFiles; ++i) {
            Record entry(entryOf(manyName(i), 0, 9, std::to_string(i).size()));
            krvCloudSyncClientHashCheck(session.c, entry.c);
        }
        krvCloudSyncClientDbFlush();
        EXPECT_EQ(pass == 0 ? session.c->hashNew : session.c->hashMatched, uint32_t(kFiles));
        if (pass == 0) {
            ASSERT_EQ(kivSqliteCtxExec(krvCloudSyncClientDb(), "PRAGMA wal_checkpoint(TRUNCATE);"), 1);
        }
    }
    EXPECT_EQ(residentMappedKiB(dbOf(home)), 0u);
    EXPECT_EQ(kivSqliteTableCount(krvCloudSyncClientTable()), uint32_t(kFiles));
    EXPECT_EQ(residentMappedKiB(dbOf(home)), 0u) << "after the count";
    EXPECT_EQ(krvCloudSyncClientDbPurge(), 0u);
    EXPECT_EQ(residentMappedKiB(dbOf(home)), 0u) << "after the purge's scan";
}

// A session's bulk read gives the connection back the page cache and memory
// map it had, whatever they were, not the values the open sets.
TEST(SyncHashCacheChild, BulkReadPutsBackTheConnectionsSettings) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    ASSERT_NE(openChildCache(home, root), nullptr);
    KIV_SQLITE_CTX *ctx = krvCloudSyncClientDb();
    ASSERT_EQ(kivSqliteCtxExec(ctx, "PRAGMA main.cache_size=-3000; PRAGMA main.mmap_size=65536;"), 1);
    kivtest::writeFile(root + "/" + manyName(0), "0");
    HashSession session(root, home);
    Record entry(entryOf(manyName(0), 0, 9, 1));
    krvCloudSyncClientHashCheck(session.c, entry.c); // the session's first check reads the cache
    EXPECT_EQ(session.c->hashNew, 1u);
    int64_t cache = 0, map = 0;
    ASSERT_EQ(kivSqliteCtxPragmaNumber(ctx, "main.cache_size", &cache), 1);
    ASSERT_EQ(kivSqliteCtxPragmaNumber(ctx, "main.mmap_size", &map), 1);
    EXPECT_EQ(cache, -3000);
    EXPECT_EQ(map, 65536);
}

// A hash run's rows are in the table for the process at once and committed
// for other readers when the transaction is a second old (clock) or the run
// ends; rows short of a take wait for the end.
TEST(SyncHashCacheChild, RunTransaction) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::string home, root;
    kivtest::ManualClock clock;
    KIV_SQLITE_CTX_TABLE *table = openChildCache(home, root);
    ASSERT_NE(table, nullptr);
    const int kTake = 1024, kAfterASecond = 16, kShort = 10;
    for (int i = 0; i < kTake + kAfterASecond + kShort; ++i)
        kivtest::writeFile(root + "/" + manyName(i), std::to_string(i));
    HashSession session(root, home);
    auto check = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            Record entry(entryOf(manyName(i), 0, 9, std::to_string(i).size()));
            EXPECT_TRUE(krvCloudSyncClientHashCheck(session.c, entry.c));
        }
    };
    auto committed = [&] {
        return kivtest::sqlite3Run(dbOf(home), "SELECT count(*) FROM SYNC_CLIENT_TABLE;");
    };
    krvCloudSyncClientDbRunBegin();
    check(0, kTake);
    EXPECT_EQ(kivSqliteTableCount(table), uint32_t(kTake));
    EXPECT_EQ(committed(), "0");
    clock.advance(1000);
    check(kTake, kTake + kAfterASecond);
    EXPECT_EQ(committed(), std::to_string(kTake + kAfterASecond));
    check(kTake + kAfterASecond, kTake + kAfterASecond + kShort);
    EXPECT_EQ(committed(), std::to_string(kTake + kAfterASecond));
    krvCloudSyncClientDbRunEnd();
    EXPECT_EQ(committed(), std::to_string(kTake + kAfterASecond + kShort));
}

// Rows of every age around the purge's limit, made by a hand-driven clock's now.
TEST(SyncHashCacheChild, Purge) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const std::string home = childHome();
    kivtest::ManualClock clock;
    KIV_SQLITE_CTX_TABLE *table = openCache(home, 0);
    ASSERT_NE(table, nullptr);
    const uint32_t now = uint32_t(kivTimeNowSecs());
    const struct {
        const char *key;
        uint32_t age;
    } rows[] = {
        {"NOW", 0}, {"EXACTLY-210-DAYS", k210Days}, {"ONE-SECOND-OLDER", k210Days + 1}, {"A-YEAR", 31536000}};
    std::vector<KIV_CONTAINER *> records;
    for (const auto &row : rows) {
        records.push_back(krvContainerUdmSyncClientFile());
        kivContainerSetString(records.back(), KRV_UDM_SYNC_CLIENT_FILE_KEY, row.key);
        kivContainerSet(records.back(), KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, now - row.age);
    }
    // On this thread: no wait for the request thread while the clock stands still.
    EXPECT_EQ(kivSqliteTableInsertMany(table, records.data(), uint32_t(records.size())), 4u);
    for (KIV_CONTAINER *record : records)
        kivContainerFree(record, __FILE__, __LINE__);
    EXPECT_EQ(krvCloudSyncClientDbPurge(), 2u);
    // The deletions run on the table's timed task.
    EXPECT_TRUE(kivtest::eventually([&] {
        clock.advance(1000);
        return kivSqliteTableCount(table) == 2;
    }));
}

// A first sync upload of the process purges at open: rows left by an earlier process.
TEST(SyncHashCacheChild, PurgeAtOpen) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const std::string home = childHome();
    kivtest::FastClock fast(20);
    KIV_SQLITE_CTX_TABLE *table = openCache(home, 1);
    krvCloudSyncClientDbOpen(1); // once per process
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(kivtest::eventually([&] { return kivSqliteTableCount(table) == 1; }));
}

// ---- Parent halves ---------------------------------------------------------------------

TEST(SyncHashCache, ChecksLeaveOneRowPerPathSpellingWithTheDigestsSeen) {
    TempDir home;
    runChild("Checks", home.path());
    const std::string db = dbOf(home.path());
    ASSERT_TRUE(exists(db));
    const std::string root = home.path() + "/project";
    // PathUtf8 holds the path with its NUL; the key is the digest of the path text.
    const std::string columns =
        "CAST(substr(PathUtf8, 1, length(PathUtf8) - 1) AS TEXT), Key, Sha1File, ModTime, "
        "Size, length(PathUtf8) FROM SYNC_CLIENT_TABLE";
    auto row = [](const std::string &path, const std::string &digest, uint64_t time, uint64_t size) {
        return path + "|" + sha1Of(path) + "|" + digest + "|" + std::to_string(time) + "|" +
               std::to_string(size) + "|" + std::to_string(path.size() + 1);
    };
    const std::vector<std::string> expected = {
        row(root + "/./a.txt", sha1Of("omega!"), 300, 6),
        row(root + "/a.txt", sha1Of("ALPHA"), 200, 5),
        row(root + "/empty.txt", kEmptySha1, 100, 0),
        row(root + "/raced.txt", sha1Of("race"), 7, 4),
    };
    std::string joined;
    for (const std::string &line : expected)
        joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT " + columns + " WHERE Key != '" + sha1Of(root + "/cas.bin") +
                                          "' ORDER BY 1;"),
              joined);
    // The content-addressed row holds the time and size of the file as it was read.
    struct stat status;
    ASSERT_EQ(stat((root + "/cas.bin").c_str(), &status), 0);
    EXPECT_EQ(
        kivtest::sqlite3Run(db, "SELECT " + columns + " WHERE Key = '" + sha1Of(root + "/cas.bin") + "';"),
        row(root + "/cas.bin", sha1Of("new content"), uint64_t(status.st_mtim.tv_sec), 11));
    // Every row was written when (re)hashed; the delete trigger is gone.
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT count(*) FROM SYNC_CLIENT_TABLE WHERE LastAccessTime = 0;"),
              "0");
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), "0");
}

// Each row the hash stage wrote holds, column for column and type for type,
// what the record insert stores for the same values.
TEST(SyncHashCache, WrittenRowsHoldWhatTheRecordInsertStores) {
    TempDir home;
    runChild("WrittenRows", home.path());
    const std::string db = dbOf(home.path());
    const std::string root = home.path() + "/project";
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT count(*) FROM SYNC_CLIENT_TABLE;"), "6");
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT count(*) FROM (SELECT 1 FROM SYNC_CLIENT_TABLE GROUP BY "
                                      "quote(Sha1File), quote(PathUtf8), quote(ModTime), quote(Size), "
                                      "typeof(LastAccessTime) HAVING count(*) = 2);"),
              "3");
    EXPECT_EQ(kivtest::sqlite3Run(
                  db, "SELECT quote(Sha1File), ModTime, Size FROM SYNC_CLIENT_TABLE WHERE Key IN ('" +
                          sha1Of(root + "/one.txt") + "', '" + sha1Of(root + "/two.txt") + "', '" +
                          sha1Of(root + "/pipe") + "') ORDER BY ModTime;"),
              "'" + sha1Of("one") + "'|-268435456|3\n'" + sha1Of("two") + "'|5|3\nNULL|6|0");
}

TEST(SyncHashCache, RowsOfOtherFoldersAreLeftOutYetTheirKeysStillMatch) {
    TempDir home;
    runChild("RowsOfOtherFolders", home.path());
}

TEST(SyncHashCache, RowsOfOtherShapesMatchAsStored) {
    TempDir home;
    runChild("RowsOfOtherShapes", home.path());
}

// Every file of a check spanning several write batches has its one row, with
// its own digest; a second session matches them all without reading a file.
TEST(SyncHashCache, ChecksOfManyFilesLeaveEveryRowOnce) {
    TempDir home;
    runChild("ManyRows", home.path());
    const std::string root = home.path() + "/project";
    std::string expected;
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < kManyFiles; ++i)
        rows.emplace_back(sha1Of(root + "/" + manyName(i)), sha1Of(std::to_string(i)));
    std::sort(rows.begin(), rows.end());
    for (const auto &row : rows)
        expected += (expected.empty() ? "" : "\n") + row.first + "|" + row.second;
    EXPECT_EQ(
        kivtest::sqlite3Run(dbOf(home.path()), "SELECT Key, Sha1File FROM SYNC_CLIENT_TABLE ORDER BY Key;"),
        expected);
}

TEST(SyncHashCache, ABulkReadKeepsNoPagesOfTheCache) {
    TempDir home;
    runChild("BulkReadKeepsNoPages", home.path());
}

TEST(SyncHashCache, ABulkReadPutsBackTheConnectionsSettings) {
    TempDir home;
    runChild("BulkReadPutsBackTheConnectionsSettings", home.path());
}

TEST(SyncHashCache, AHashRunCommitsItsRowsAfterASecondAndAtItsEnd) {
    TempDir home;
    runChild("RunTransaction", home.path());
}

TEST(SyncHashCache, NoToolFolderCreatesNothing) {
    TempDir home;
    runChild("NoToolFolder", home.path());
    EXPECT_EQ(kivtest::folderNames(home.path()), std::vector<std::string>{"a.txt"});
}

TEST(SyncHashCache, PurgeKeepsRowsExactly210DaysOldAndDeletesOlderOnes) {
    TempDir home;
    runChild("Purge", home.path());
    EXPECT_EQ(kivtest::sqlite3Run(dbOf(home.path()), "SELECT Key FROM SYNC_CLIENT_TABLE ORDER BY Key;"),
              "EXACTLY-210-DAYS\nNOW");
}

TEST(SyncHashCache, TheFirstUploadOfAProcessPurgesAtOpen) {
    TempDir home;
    ASSERT_EQ(kivFolderCreate((home.path() + kDbFolder).c_str()), 1);
    const std::string db = dbOf(home.path());
    // The table as an earlier process left it: one recent row, one a year old.
    kivtest::sqlite3Run(db,
                        "CREATE TABLE SYNC_CLIENT_TABLE (Key TEXT PRIMARY KEY COLLATE NOCASE, Sha1File TEXT, "
                        "PathUtf8 BLOB, ModTime INTEGER, Size INTEGER, LastAccessTime INTEGER);"
                        "INSERT INTO SYNC_CLIENT_TABLE (Key, LastAccessTime) VALUES "
                        "('RECENT', strftime('%s','now')), ('OLD', strftime('%s','now') - 31536000);");
    runChild("PurgeAtOpen", home.path());
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT Key FROM SYNC_CLIENT_TABLE;"), "RECENT");
}
