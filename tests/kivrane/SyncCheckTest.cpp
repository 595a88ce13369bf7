/*
 * Runs kivSyncFileCheck over real files in a temporary folder and compares statuses, counts and
 * byte totals. One large list is built and checked on first use; the parameterized test then looks
 * up single files in its path-to-status map, while the totals test compares the same run with
 * tallies kept during the setup. Both only read that shared object, so they may run in either
 * order. The remaining tests build small lists of their own or call the extension check directly.
 */
#include "KivraneSyncCheck.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using kivtest::TempDir;
using kivtest::writeFile;

namespace {

// One sync list with a file of every kind, checked once by eight workers; each
// case below looks up its own file's result.
struct CheckedList {
    // Declared before check, so it is destroyed after it: members go in reverse order.
    TempDir dir;
    std::unique_ptr<kivSyncFileCheck> check;
    std::map<std::string, int32_t> statusOf; // path -> status of its one result
    size_t resultCount = 0;
    bool privileged = false; // file permissions do not stop this process from reading
    // Files made by good() only. The other files that end up Ok, the link and perhaps the
    // unreadable file, are added by hand in the totals test, so a new entry in the list must be
    // added to the sums there too.
    int goodFiles = 0;
    uint64_t goodBytes = 0;

    std::string path(const std::string &name) const { return dir.path() + "/" + name; }

    CheckedList() {
        std::string list = "# project files\n\n";
        auto listed = [&](const std::string &line) { list += line + "\n"; };
        // Makes the file and adds it to the tallies but does not list it; the caller writes the
        // line, so that its form can vary from file to file.
        auto good = [&](const std::string &name, size_t size) {
            writeFile(path(name), std::string(size, 'x'));
            ++goodFiles;
            goodBytes += size;
        };
        good("good.exr", 10);
        listed(path("good.exr"));
        listed(path("good.exr")); // listed twice
        good("trimmed.exr", 3);
        // The blanks, tabs and carriage return around the path must be stripped: the result is
        // later looked up under the bare path.
        listed("  \t" + path("trimmed.exr") + " \t\r");
        good("setup.EXE", 4); // the comparison is case-sensitive
        listed(path("setup.EXE"));
        good("with-second.exr", 5);
        // The second field gets a result of its own, under the path with "/../" kept as written;
        // the third gives none.
        listed(path("with-second.exr") + "," + dir.path() + "/../elsewhere.exr,ignored");
        fs::create_directory(path("bulk"));
        // Sizes run from 0 to 199, so f0 is an empty file that still counts as good, and the
        // folder adds 19900 bytes. With the four files above that makes 204 files and 19922 bytes.
        for (int i = 0; i < 200; ++i) {
            good("bulk/f" + std::to_string(i) + ".exr", size_t(i));
            listed(path("bulk/f" + std::to_string(i) + ".exr"));
        }
        listed(path("bulk"));

        listed(path("missing.exr"));
        listed(path("missing%.exr")); // missing comes before the characters
        writeFile(path("100%.exr"), "x");
        listed(path("100%.exr"));
        writeFile(path("it's.exr"), "x");
        listed(path("it's.exr"));
        // The byte 0xFF cannot occur in valid UTF-8.
        writeFile(path("bad\xff.exr"), "x");
        listed(path("bad\xff.exr"));
        writeFile(path("setup.exe"), "x");
        listed(path("setup.exe"));
        writeFile(path("a.tar.gz"), "x");
        listed(path("a.tar.gz"));
        writeFile(path("unreadable.exr"), "secret");
        fs::permissions(path("unreadable.exr"), fs::perms::none);
        listed(path("unreadable.exr"));
        // A plain open of a pipe for reading blocks until a writer comes, and none does here; the
        // expected CantAccess, unlike CantOpen, sets it apart from the unreadable file.
        mkfifo(path("pipe.exr").c_str(), 0600);
        listed(path("pipe.exr"));
        // The result stands under the link's own path, although the size counted is that of
        // good.exr.
        fs::create_symlink(path("good.exr"), path("link.exr"));
        listed(path("link.exr"));
        // The link itself exists but its target does not, and the expected status is NotFound.
        fs::create_symlink(path("nowhere"), path("dangling.exr"));
        listed(path("dangling.exr"));
        fs::create_directory(path("folder"));
        listed(path("folder"));

        // Tries the open itself instead of looking at the user id, since what counts is whether
        // the permissions really stop this process.
        const int fd = ::open(path("unreadable.exr").c_str(), O_RDONLY);
        privileged = fd >= 0;
        if (fd >= 0) ::close(fd);

        writeFile(path("sync.lst"), list);
        check = std::make_unique<kivSyncFileCheck>(path("sync.lst"), 8);
        for (const kivSyncFileCheck::Result &r : check->results()) {
            ++resultCount;
            // emplace returns false for a path already present, so this also shows that the line
            // listed twice leaves one result. A failure here is reported in whichever test calls
            // checked() first.
            EXPECT_TRUE(statusOf.emplace(r.path, r.status).second) << "two results for " << r.path;
        }
    }
};

CheckedList &checked() {
    // Built at the first call, thus inside a running test, and kept until the program ends; the
    // list is checked once however many cases ask for it.
    static CheckedList list;
    return list;
}

struct FileCase {
    const char *name;
    int32_t status;
    // The case holds only where file permissions bind the process; it is skipped when the fixture
    // could open the unreadable file.
    bool needsUnprivileged;
};

class SyncCheckFile : public ::testing::TestWithParam<FileCase> {};

} // namespace

TEST_P(SyncCheckFile, HasItsStatus) {
    const FileCase &c = GetParam();
    CheckedList &list = checked();
    if (c.needsUnprivileged && list.privileged)
        GTEST_SKIP() << "this process reads files whatever their permissions";
    // Looks the file up under the full path as it was listed, so "../elsewhere.exr" matches the
    // unresolved second field.
    auto it = list.statusOf.find(list.path(c.name));
    ASSERT_NE(it, list.statusOf.end()) << c.name;
    EXPECT_EQ(it->second, c.status) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, SyncCheckFile,
                         ::testing::Values(FileCase{"good.exr", kivSyncFileCheck::Ok, false},
                                           FileCase{"trimmed.exr", kivSyncFileCheck::Ok, false},
                                           FileCase{"setup.EXE", kivSyncFileCheck::Ok, false},
                                           FileCase{"with-second.exr", kivSyncFileCheck::Ok, false},
                                           FileCase{"bulk/f199.exr", kivSyncFileCheck::Ok, false},
                                           FileCase{"link.exr", kivSyncFileCheck::Ok, false},
                                           FileCase{"missing.exr", kivSyncFileCheck::NotFound, false},
                                           FileCase{"missing%.exr", kivSyncFileCheck::NotFound, false},
                                           FileCase{"dangling.exr", kivSyncFileCheck::NotFound, false},
                                           FileCase{"100%.exr", kivSyncFileCheck::InvalidChars, false},
                                           FileCase{"it's.exr", kivSyncFileCheck::InvalidChars, false},
                                           FileCase{"bad\xff.exr", kivSyncFileCheck::InvalidChars, false},
                                           FileCase{"../elsewhere.exr", kivSyncFileCheck::InvalidChars,
                                                    false},
                                           FileCase{"setup.exe", kivSyncFileCheck::InvalidExt, false},
                                           FileCase{"a.tar.gz", kivSyncFileCheck::InvalidExt, false},
                                           FileCase{"pipe.exr", kivSyncFileCheck::CantAccess, false},
                                           FileCase{"unreadable.exr", kivSyncFileCheck::CantOpen, true}),
                         [](const ::testing::TestParamInfo<FileCase> &info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, and must
                             // differ: "missing.exr" becomes missing_exr and "missing%.exr"
                             // missing__exr. The cast matters for the byte 0xFF, as isalnum must
                             // not be given a negative char.
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(SyncCheck, CountsAndTotals) {
    CheckedList &list = checked();
    kivSyncFileCheck &check = *list.check;
    EXPECT_EQ(check.workerCount(), 8u);
    EXPECT_EQ(list.statusOf.count(list.path("folder")), 0u); // a listed folder gives nothing
    EXPECT_EQ(list.statusOf.count(list.path("bulk")), 0u);
    // The repeated line is counted here but is neither a checked file nor a result.
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::Duplicate), 1u);
    // missing.exr, missing%.exr and the dangling link.
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::NotFound), 3u);
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::InvalidChars), 3u); // the second field is not counted
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::InvalidExt), 2u);
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::CantAccess), 1u);
    // 1 when this process can read the file despite its permissions; the file then moves from
    // CantOpen to Ok, and the sum of both stays the same.
    const uint64_t unreadable = list.privileged ? 1 : 0;
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::CantOpen), 1 - unreadable);
    // The link names a file of its own: its size counts again.
    EXPECT_EQ(check.statusCount(kivSyncFileCheck::Ok), uint64_t(list.goodFiles) + 1 + unreadable);
    // The link adds the 10 bytes of good.exr again, and "secret" adds 6 when it can be read: 19932
    // or 19938 in all.
    EXPECT_EQ(check.totalBytes(), list.goodBytes + 10 + (list.privileged ? 6 : 0));
    // Every distinct non-folder path once, plus the one result of the second field.
    EXPECT_EQ(check.checkedCount(), uint64_t(list.goodFiles) + 11);
    // With 204 good files, 215 are checked and 216 results are kept.
    EXPECT_EQ(list.resultCount, check.checkedCount() + 1);
}

TEST(SyncCheck, EmptyOrMissingListStartsNoWorker) {
    TempDir dir;
    writeFile(dir.file("empty.lst"), "");
    // The second name is never created, so a list that cannot be opened must behave like an empty
    // one.
    for (const std::string &listFile : {dir.file("empty.lst"), dir.file("missing.lst")}) {
        kivSyncFileCheck check(listFile, 4);
        EXPECT_EQ(check.workerCount(), 0u) << listFile;
        EXPECT_TRUE(check.results().empty());
        EXPECT_EQ(check.checkedCount(), 0u);
        EXPECT_EQ(check.totalBytes(), 0u);
        for (int32_t status = 1; status <= 7; ++status)
            EXPECT_EQ(check.statusCount(status), 0u);
    }
}

TEST(SyncCheck, ThreadCountZeroRunsThree) {
    TempDir dir;
    writeFile(dir.file("a.exr"), "abc");
    writeFile(dir.file("sync.lst"), "# only comments and blanks\n\n   \n" + dir.file("a.exr") + "\n");
    kivSyncFileCheck check(dir.file("sync.lst"), 0);
    // Three workers start although the list holds a single file: the number is not cut down to the
    // work at hand.
    EXPECT_EQ(check.workerCount(), 3u);
    ASSERT_EQ(check.results().size(), 1u);
    EXPECT_EQ(check.results()[0].status, kivSyncFileCheck::Ok);
    EXPECT_EQ(check.totalBytes(), 3u);
}

TEST(SyncCheck, BlockedExtensions) {
    struct Case {
        const char16_t *name;
        bool blocked;
    };
    // Only the end of the name decides, so "x.tar.gz.txt" passes while "a.tar.gz" does not. A name
    // that is nothing but a dot and an extension, as ".exe", is not blocked.
    const Case cases[] = {
        {u"setup.exe", true},     {u"setup.EXE", false}, {u"notes.txt", false},
        {u"README", false},       {u".bashrc", false},   {u"file.", false},
        {u"a.tar.gz", true},      {u"a.7z", true},       {u"", false},
        {u".exe", false},         {u"x.xlm", true},      {u"x.msh1", true},
        {u"x.tar.gz.txt", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(kivSyncFileCheck::isBlockedExtension(cases[i].name), cases[i].blocked) << "case " << i;
    // 99 items, 95 distinct extensions, each with its dot.
    const std::u16string list(kivBlockedExtensionList);
    // Pins the exact length, so any edit that adds or drops characters must change these numbers
    // too.
    EXPECT_EQ(list.size(), 530u);
    // Commas stand between items only, so 99 items have 98.
    EXPECT_EQ(std::count(list.begin(), list.end(), u','), 98);
    EXPECT_EQ(std::count(list.begin(), list.end(), u'.'), 99 + 1); // ".tar.gz" has two
}
