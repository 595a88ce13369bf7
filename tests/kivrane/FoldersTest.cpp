/*
 * Exercises the folder functions on real trees built in temporary directories: listing, counting
 * by extension, pruning, removing empty folders, copying and creating. A test lays out its tree
 * with std::filesystem, calls the function and compares the returned counts, the paths collected
 * and, where it matters, the captured console text. Project supplies the tree used by the listing
 * and copy tests, so a file added there changes the counts expected in several places. Paths are
 * built in UTF-8 and converted where a call works in UTF-16. Listings are mostly compared without
 * regard to order, because directory iteration promises none.
 */
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using kivtest::TempDir;
using kivtest::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

std::u16string wide(const std::string &utf8) {
    return kivPathWide(utf8);
}

// A project folder: dot files and dot folders, blanks, quotes and non-ASCII
// characters in names, a subfolder two levels deep, and a link to a folder
// outside the tree.
struct Project {
    // dir must stay declared before root: members are initialised in declaration order and root is
    // built from dir.path(). The link's target has a temporary directory of its own, so its file
    // can be reached from the tree only through the link.
    TempDir dir, outside;
    std::string root;
    Project() : root(dir.path() + "/proj") {
        // Also makes proj and s on the way down, which the files below need as parents.
        fs::create_directories(root + "/s/deep");
        fs::create_directories(root + "/.git");
        // The contents differ in length on purpose: 1, 2, 3, 4 and 5 bytes here and 7 behind the
        // link, which the byte total of a recursive listing adds up.
        writeFile(root + "/.env", "1");
        writeFile(root + "/a b.txt", "22");
        writeFile(root + "/it's.exr", "333");
        writeFile(root + "/s/\u00fcber \"q\".exr", "4444");
        writeFile(root + "/s/deep/h.txt", "55555");
        writeFile(root + "/.git/config", "x");
        writeFile(outside.path() + "/secret.txt", "outside");
        fs::create_directory_symlink(outside.path(), root + "/s/link");
    }
    // What a recursive listing must yield. The file in .git is absent because dot folders are not
    // entered, while .env stays because dot files are listed. The file behind the link appears
    // under the link's path, not its real one.
    std::vector<std::string> fullPaths() const {
        return {root + "/.env",         root + "/a b.txt",
                root + "/it's.exr",     root + "/s/\u00fcber \"q\".exr",
                root + "/s/deep/h.txt", root + "/s/link/secret.txt"};
    }
};

} // namespace

TEST(Folders, ListFiles) {
    Project p;
    std::vector<std::string> list{"kept"};
    // The return value is the size of the whole vector, not the number added: a missing folder
    // adds nothing and still gives 1 for "kept". The next call appends three files, which makes 4.
    EXPECT_EQ(kivFolderListFiles(p.dir.path() + "/missing", list, true), 1u);
    EXPECT_EQ(kivFolderListFiles(p.root, list, false), 4u);
    // Bare names exactly as stored, dot files included, no folders.
    EXPECT_THAT(list, UnorderedElementsAre("kept", ".env", "a b.txt", "it's.exr"));

    // Full paths, unquoted, the same for a folder given with separators to spare.
    for (const std::string &folder : {p.root, p.root + "/", p.dir.path() + "//proj//"}) {
        // A fresh vector for each spelling of the folder, since an earlier result would be kept
        // and counted in the 6.
        std::vector<std::string> all;
        EXPECT_EQ(kivFolderListFiles(folder, all, true), 6u) << folder;
        EXPECT_THAT(all, UnorderedElementsAreArray(p.fullPaths())) << folder;
    }

    std::vector<std::u16string> wlist;
    EXPECT_EQ(kivFolderListFilesWideVector(wide(p.root), wlist, true), 6u);
    std::vector<std::u16string> expected;
    for (const std::string &path : p.fullPaths())
        expected.push_back(wide(path));
    EXPECT_THAT(wlist, UnorderedElementsAreArray(expected));

    std::vector<std::string> folders;
    // Folders only, the root itself not among them. The link counts as a folder, and .git is left
    // out as in the file listing.
    EXPECT_EQ(kivFolderListAll(p.root, folders, true), 3u);
    EXPECT_THAT(folders, UnorderedElementsAre(p.root + "/s", p.root + "/s/deep", p.root + "/s/link"));
}

TEST(Folders, ListFilesIntoSafeVector) {
    Project p;
    kivSafeVector<std::u16string> missing;
    // Here the result is the number of files queued, so a missing folder gives 0. The done mark is
    // still expected, as it is what tells a reader that no more items will come.
    EXPECT_EQ(kivFolderListFilesWide(wide(p.dir.path() + "/missing"), missing, true), 0u);
    EXPECT_TRUE(missing.isDone());

    kivSafeVector<std::u16string> out;
    EXPECT_EQ(kivFolderListFilesWide(wide(p.root), out, true), 6u);
    EXPECT_TRUE(out.isDone());
    EXPECT_EQ(out.count(), 6u);
    // The sum is 22 bytes: the five files in the tree and the 7 bytes behind the link. The byte in
    // .git/config is not part of it.
    EXPECT_EQ(out.totalBytes(), 1u + 2 + 3 + 4 + 5 + 7);
    std::vector<std::u16string> got, expected;
    // Taking items out empties the queue, so its count has to be checked before this loop. The
    // loop ends when tryPop finds nothing left.
    for (std::u16string item; out.tryPop(item);)
        got.push_back(item);
    for (const std::string &path : p.fullPaths())
        expected.push_back(wide(path));
    EXPECT_THAT(got, UnorderedElementsAreArray(expected));

    // Without sizes: the same files, no bytes counted.
    kivSafeVector<std::u16string> names;
    EXPECT_EQ(kivFolderListFilesWide(wide(p.root), names, true, false), 6u);
    EXPECT_TRUE(names.isDone());
    EXPECT_EQ(names.totalBytes(), 0u);
    std::vector<std::u16string> unsized;
    for (std::u16string item; names.tryPop(item);)
        unsized.push_back(item);
    EXPECT_THAT(unsized, UnorderedElementsAreArray(expected));

    kivSafeVector<std::u16string> flat;
    // Without recursion only the one file directly in s remains: deep and link are folders, and
    // their files are not looked at. The item is then the bare name instead of a path.
    EXPECT_EQ(kivFolderListFilesWide(wide(p.root + "/s"), flat, false), 1u);
    EXPECT_EQ(flat.pop(), u"\u00fcber \"q\".exr");
    // Read after the only item was popped and still 4, so the total covers what was added, not
    // what is waiting.
    EXPECT_EQ(flat.totalBytes(), 4u);
}

// What counts as a file is the entry's target: a link to a file is listed
// under the link's own path, a link to nothing is not a file;
// the folder may be given with separators to spare. The work-queue listing
// and the plain one agree.
TEST(Folders, ListFilesFollowsLinksToFiles) {
    TempDir dir;
    const std::string root = dir.path() + "/p";
    fs::create_directories(root + "/sub");
    writeFile(root + "/sub/real.exr", "12");
    // Both links are absolute. The first gives the same two bytes a second path, the second points
    // at a name that is never created.
    fs::create_symlink(root + "/sub/real.exr", root + "/to file.exr");
    fs::create_symlink(root + "/nothing", root + "/dangling.exr");
    const std::vector<std::string> expected = {root + "/to file.exr", root + "/sub/real.exr"};
    for (const std::string &folder : {root, root + "/", dir.path() + "//p//"}) {
        SCOPED_TRACE(folder);
        std::vector<std::u16string> listed;
        kivFolderListFilesWideVector(wide(folder), listed, true);
        kivSafeVector<std::u16string> queued;
        EXPECT_EQ(kivFolderListFilesWide(wide(folder), queued, true), expected.size());
        // The 2 bytes of real.exr count once under its own path and once under the link, which
        // makes 4.
        EXPECT_EQ(queued.totalBytes(), 4u);
        std::vector<std::string> fromQueue, fromList;
        for (std::u16string item; queued.tryPop(item);)
            fromQueue.push_back(kivPathNarrow(item));
        for (const std::u16string &item : listed)
            fromList.push_back(kivPathNarrow(item));
        EXPECT_THAT(fromQueue, UnorderedElementsAreArray(expected));
        EXPECT_THAT(fromList, UnorderedElementsAreArray(expected));
    }
}

TEST(Folders, CountExt) {
    TempDir dir;
    const std::string t = dir.path();
    // The comparison is on the exact text after the last dot, dot included, and is case-sensitive.
    // For ".json" that leaves x.json, z.json and the file named just ".json", which
    // std::filesystem would regard as having no extension. The name "json" has no dot, and
    // a.json.bak counts for ".bak".
    for (const char *name : {"x.json", "x.JSON", ".json", "a.json.bak", "z.json", "json"})
        writeFile(t + "/" + name, "");
    // A folder with a matching name must not raise the count to 4.
    fs::create_directory(t + "/y.json");
    EXPECT_EQ(kivFolderCountExt(t, ".json"), 3u);
    EXPECT_EQ(kivFolderCountExt(t, ".JSON"), 1u);
    EXPECT_EQ(kivFolderCountExt(t, ".bak"), 1u);
    // A missing folder is reported by an exception, so it cannot be mistaken for a folder without
    // matches.
    EXPECT_THROW(kivFolderCountExt(t + "/missing", ".json"), fs::filesystem_error);
}

TEST(Folders, PruneOldest) {
    TempDir dir;
    const std::string t = dir.path();
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 5; ++i) {
        const std::string path = t + "/f" + std::to_string(i);
        writeFile(path, "x");
        // Times are set explicitly because files written in quick succession can share a
        // timestamp, which would leave the order open. The ages run from 10 hours for f0 down to 6
        // for f4.
        fs::last_write_time(path, now - std::chrono::hours(10 - i)); // f0 is the oldest
    }
    fs::create_directory(t + "/sub");

    ::testing::internal::CaptureStdout();
    // The second argument is how many files to keep. With exactly that many present nothing is
    // removed and nothing is printed.
    EXPECT_EQ(kivFolderPruneOldest(t, 5), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(kivFolderPruneOldest(t, 3), 2u);
    // Once something has to go, the output names all five files, oldest first, and not just the
    // two removed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              t + "/f0\n" + t + "/f1\n" + t + "/f2\n" + t + "/f3\n" + t + "/f4\n");
    EXPECT_FALSE(fs::exists(t + "/f0"));
    EXPECT_FALSE(fs::exists(t + "/f1"));
    EXPECT_TRUE(fs::exists(t + "/f2"));
    // The subfolder is neither counted towards the limit nor removed.
    EXPECT_TRUE(fs::exists(t + "/sub"));
}

TEST(Folders, CleanEmpty) {
    TempDir dir, outside;
    const std::string t = dir.path() + "/root";
    fs::create_directories(t + "/a/b/c");
    // The file written next makes keep survive, while its empty subfolder has to go.
    fs::create_directories(t + "/keep/empty");
    writeFile(t + "/keep/file", "x");
    fs::create_directory(outside.path() + "/empty-outside");
    fs::create_directory_symlink(outside.path(), t + "/keep/link");

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(kivFolderCleanEmpty(wide(t), true));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // A parent becomes empty only after its child is gone, so the messages must run from the
    // deepest folder upwards. The line break closing each pattern stops the search for /a/b from
    // matching within /a/b/c.
    EXPECT_LT(out.find("Removed empty subfolder: " + t + "/a/b/c\n"),
              out.find("Removed empty subfolder: " + t + "/a/b\n"));
    EXPECT_LT(out.find("Removed empty subfolder: " + t + "/a/b\n"),
              out.find("Removed empty subfolder: " + t + "/a\n"));
    EXPECT_THAT(out, HasSubstr("Removed empty subfolder: " + t + "/keep/empty\n"));
    // Removing the root was asked for, but keep/file is still below it.
    EXPECT_THAT(out, ::testing::Not(HasSubstr("Removed root folder")));
    EXPECT_FALSE(fs::exists(t + "/a"));
    EXPECT_TRUE(fs::exists(t + "/keep/file"));
    EXPECT_TRUE(fs::is_symlink(t + "/keep/link"));
    EXPECT_TRUE(fs::exists(outside.path() + "/empty-outside")); // not reached through the link

    // A tree of empty folders only goes entirely, the root with it when asked.
    const std::string emptyRoot = dir.path() + "/empty-root";
    fs::create_directories(emptyRoot + "/a/b/c");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(kivFolderCleanEmpty(wide(emptyRoot), true));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Removed empty subfolder: " + emptyRoot + "/a/b/c\nRemoved empty subfolder: " + emptyRoot +
                  "/a/b\nRemoved empty subfolder: " + emptyRoot +
                  "/a\nRemoved root folder (was empty after cleanup): " + emptyRoot + "\n");
    EXPECT_FALSE(fs::exists(emptyRoot));

    ::testing::internal::CaptureStderr();
    // Both refusals return false and write to stderr, each with its own wording, so a missing path
    // can be told from a path that is a file.
    EXPECT_FALSE(kivFolderCleanEmpty(wide(dir.path() + "/missing"), true));
    EXPECT_FALSE(kivFolderCleanEmpty(wide(t + "/keep/file"), true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Path does not exist: " + dir.path() +
                                                            "/missing\nPath is not a directory: " + t +
                                                            "/keep/file\n");
}

TEST(Folders, Copy) {
    Project p;
    const std::string target = p.dir.path() + "/copy";
    // The pair holds files copied, then files failed. These are not the six of fullPaths():
    // .git/config is copied, and the file behind the link is not.
    const std::pair<uint64_t, uint64_t> first = kivFolderCopy(wide(p.root), wide(target));
    EXPECT_EQ(first, (std::pair<uint64_t, uint64_t>{6, 0})); // dot folders are copied too
    EXPECT_EQ(kivtest::readFile(target + "/s/\u00fcber \"q\".exr"), "4444");
    EXPECT_EQ(kivtest::readFile(target + "/.git/config"), "x");
    EXPECT_EQ(kivtest::readFile(target + "/it's.exr"), "333");
    EXPECT_FALSE(fs::exists(target + "/s/link")); // a link to a folder is not followed

    // Sizes match and no target is older than its source, so a repeated run has nothing to copy or
    // to fail on.
    EXPECT_EQ(kivFolderCopy(wide(p.root), wide(target)), (std::pair<uint64_t, uint64_t>{0, 0}));

    // A newer target of another size is copied again; an older one of the same size too.
    writeFile(target + "/a b.txt", "changed");
    // The contents still agree at 3 bytes, so only the time, set an hour before the source, can
    // cause this copy. The other file differs in size instead, 7 bytes against 2.
    fs::last_write_time(target + "/it's.exr",
                        fs::last_write_time(p.root + "/it's.exr") - std::chrono::hours(1));
    EXPECT_EQ(kivFolderCopy(wide(p.root), wide(target)), (std::pair<uint64_t, uint64_t>{2, 0}));
    EXPECT_EQ(kivtest::readFile(target + "/a b.txt"), "22");

    // A target whose parent is missing is not made.
    EXPECT_EQ(kivFolderCopy(wide(p.root), wide(p.dir.path() + "/no/such")),
              (std::pair<uint64_t, uint64_t>{0, 0}));
    // The refusal shows only as the pair of zeros above, the same as when there is nothing to do,
    // and it must leave no partial path behind.
    EXPECT_FALSE(fs::exists(p.dir.path() + "/no"));

    // A file that cannot be written counts as failed.
    const std::string blocked = p.dir.path() + "/blocked";
    // The remaining five files must still be copied, giving 5 and 1: one failure does not end the
    // run.
    fs::create_directories(blocked + "/a b.txt"); // a folder where the file should go
    ::testing::internal::CaptureStderr();
    const std::pair<uint64_t, uint64_t> mixed = kivFolderCopy(wide(p.root), wide(blocked));
    EXPECT_EQ(mixed, (std::pair<uint64_t, uint64_t>{5, 1}));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Error copying file a b.txt: "));
}

// At most the last part of the path is created. An existing folder counts as success, while a
// missing parent or an empty path gives false and leaves nothing behind.
TEST(Folders, Ensure) {
    TempDir dir;
    EXPECT_TRUE(kivFolderEnsure(dir.path()));
    EXPECT_TRUE(kivFolderEnsure(dir.path() + "/one"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/one"));
    EXPECT_FALSE(kivFolderEnsure(dir.path() + "/two/three"));
    EXPECT_FALSE(fs::exists(dir.path() + "/two"));
    EXPECT_FALSE(kivFolderEnsure(""));
}

TEST(Folders, ListFilesGoesOnPastUnreadableSubfolder) {
    TempDir dir;
    const std::string t = dir.path();
    fs::create_directories(t + "/a");
    fs::create_directories(t + "/b");
    writeFile(t + "/a/1.txt", "");
    writeFile(t + "/b/2.txt", "");
    fs::permissions(t + "/a", fs::perms::none);
    std::error_code ec;
    // A process with enough rights still sees the file after the permissions are taken away. The
    // unreadable case cannot be produced then, so the test is skipped instead of failing.
    const bool privileged = fs::exists(t + "/a/1.txt", ec);
    if (privileged) {
        // GTEST_SKIP returns from the test, so the permissions have to be given back first for the
        // folder to be removable.
        fs::permissions(t + "/a", fs::perms::owner_all);
        GTEST_SKIP() << "this process reads folders whatever their permissions";
    }
    std::vector<std::string> list;
    ::testing::internal::CaptureStderr();
    kivFolderListFiles(t, list, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Restored before the checks, so the tree can be deleted whatever they find.
    fs::permissions(t + "/a", fs::perms::owner_all);
    EXPECT_EQ(list, std::vector<std::string>{t + "/b/2.txt"});
    EXPECT_THAT(err, HasSubstr("Error: "));
}

// A folder that cannot be opened and names that are not UTF-8 are left out
// and named; every other file below them is still listed, and the end is marked.
TEST(Folders, ListingGoesOnPastWhatItCannotList) {
    TempDir dir;
    const std::string root = dir.path() + "/p";
    fs::create_directories(root + "/a/z");
    // The byte 0xFE cannot occur in UTF-8, so no valid path can be formed for this folder or for
    // anything below it. The file name with 0xFF further down covers the same case for a file.
    fs::create_directories(root + "/bad\xfe");
    writeFile(root + "/bad\xfe/hidden.txt", "1");
    writeFile(root + "/one.txt", "1");
    writeFile(root + "/bad\xff.txt", "1");
    // Puts a folder that cannot be opened below a, next to z, whose file must still be found.
    kivtest::UnopenableFolder deep(root + "/a");
    writeFile(root + "/a/z/two.txt", "1");
    writeFile(root + "/zz.txt", "1");

    kivSafeVector<std::u16string> out;
    std::vector<kivFolderSkip> skipped;
    testing::internal::CaptureStderr();
    const uint64_t listed = kivFolderListFilesWide(wide(root), out, true, true, &skipped);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The three files with usable paths. hidden.txt is neither listed nor reported by itself, as
    // its folder is skipped whole.
    EXPECT_EQ(listed, 3u);
    EXPECT_TRUE(out.isDone());
    std::vector<std::string> got;
    for (std::u16string item; out.tryPop(item);)
        got.push_back(kivPathNarrow(item));
    EXPECT_THAT(got, UnorderedElementsAre(root + "/one.txt", root + "/a/z/two.txt", root + "/zz.txt"));

    std::vector<std::string> skips;
    for (const kivFolderSkip &skip : skipped)
        skips.push_back(skip.path + " | " + skip.reason);
    // The invalid byte is shown as U+FFFD, which keeps the reported path valid UTF-8. The reason
    // for the folder that cannot be opened ends with the system's error text.
    EXPECT_THAT(skips, UnorderedElementsAre(root + "/bad\ufffd.txt | name is not UTF-8",
                                            root + "/bad\ufffd | name is not UTF-8",
                                            deep.path() + " | cannot be opened: File name too long"));
    EXPECT_THAT(errors, HasSubstr("Error: " + root + "/bad\ufffd.txt: name is not UTF-8\n"));
}
