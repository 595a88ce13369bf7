#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

size_t entryCount(const std::string &folder) {
    size_t n = 0;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent *e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(dir);
    return n;
}

} // namespace

TEST(FileTest, ExistsFollowsTheAccessPolarity) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("a.txt"), "x");
    EXPECT_EQ(kivFileExists(dir.file("a.txt").c_str(), 0), 0);
    EXPECT_EQ(kivFileExists(dir.file("a.txt").c_str(), 6), 0);
    EXPECT_EQ(kivFileExists(dir.file("missing").c_str(), 0), -1);
    EXPECT_EQ(kivFileExists(nullptr, 0), -1);
    EXPECT_EQ(kivFileExists("", 0), -1);
    EXPECT_EQ(kivFileExistsWide(u"/", 0), 0);
    EXPECT_EQ(kivFileExistsWide(nullptr, 0), -1);
}

TEST(FileTest, ReadAllGivesATerminatedCopyAndNothingForEmptyFiles) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("five"), "12345");
    kivtest::writeFile(dir.file("empty"), "");
    char *content = kivFileReadAll(dir.file("five").c_str());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(content, 5), "12345");
    EXPECT_EQ(content[5], '\0');
    KIV_FREE(content);
    EXPECT_EQ(kivFileReadAll(dir.file("empty").c_str()), nullptr);
    EXPECT_EQ(kivFileReadAll(dir.file("missing").c_str()), nullptr);

    KivraneCStore store;
    EXPECT_STREQ(kivFileReadAllStore(dir.file("five").c_str(), &store), "12345");
    EXPECT_EQ(kivFileOpenCount(), 0u);
}

TEST(FileTest, Utf8FilesReadAsUtf16) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("good.txt"), "Sz\xC3\xA9ne \xE2\x82\xAC");
    kivtest::writeFile(dir.file("bad.txt"), "ab\xC3(");
    kivtest::writeFile(dir.file("empty.txt"), "");
    KivraneCStore store;
    auto wide = [&](const char *name) { return store.utf8ToWide(dir.file(name).c_str()); };
    EXPECT_EQ(kivFileIsUtf8(wide("good.txt")), 1);
    EXPECT_EQ(kivFileIsUtf8(wide("bad.txt")), 0);
    EXPECT_EQ(kivFileIsUtf8(wide("empty.txt")), 1);
    EXPECT_EQ(kivFileIsUtf8(wide("missing.txt")), 0);
    char16_t *text = kivFileReadUtf8Wide(wide("good.txt"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Sz\u00e9ne \u20ac");
    KIV_FREE(text);
    EXPECT_EQ(kivFileReadUtf8Wide(wide("bad.txt")), nullptr);
    EXPECT_EQ(kivFileReadUtf8Wide(wide("empty.txt")), nullptr);
}

TEST(FileTest, WritesSucceedOnlyWhenEveryByteIsWritten) {
    kivtest::TempDir dir;
    std::string data(3 << 20, 'q');
    EXPECT_EQ(kivFileWriteBuffer(dir.file("big").c_str(), data.data(), data.size()), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("big")), data);
    EXPECT_EQ(kivFileWriteString(dir.file("text").c_str(), "hello"), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("text")), "hello");
    EXPECT_EQ(kivFileWriteBuffer(dir.file("zero").c_str(), "", 0), 1);
    EXPECT_TRUE(exists(dir.file("zero")));

    // The device opens but takes no byte: the write is a failure, not a success.
    EXPECT_EQ(kivFileWriteBuffer("/dev/full", "abc", 3), 0);
    EXPECT_EQ(kivFileWriteString("/dev/full", "abc"), 0);
    EXPECT_EQ(kivFileWriteBuffer(dir.file("no/such/folder/x").c_str(), "abc", 3), 0);
    EXPECT_EQ(kivFileWriteBuffer(dir.file("nobuf").c_str(), nullptr, 3), 0);
    EXPECT_EQ(kivFileWriteString(dir.file("empty").c_str(), ""), 0);
    EXPECT_FALSE(exists(dir.file("empty")));
}

TEST(FileTest, CopiesCheckEveryByteAndCreateNothingOnBadInput) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("a.txt"), "payload");
    kivtest::writeFile(dir.file("empty.txt"), "");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);

    EXPECT_EQ(kivFileCopyToFolder(dir.file("a.txt").c_str(), dir.file("out").c_str(), nullptr), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("out/a.txt")), "payload");
    EXPECT_EQ(kivFileCopy(dir.file("a.txt").c_str(), dir.file("out/b.txt").c_str()), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("out/b.txt")), "payload");

    EXPECT_EQ(kivFileCopyToFolder(dir.file("empty.txt").c_str(), dir.file("out").c_str(), nullptr), 0);
    EXPECT_EQ(kivFileCopyToFolder(dir.file("a.txt").c_str(), dir.file("nowhere").c_str(), nullptr), 0);
    EXPECT_FALSE(exists(dir.file("nowhere")));
    EXPECT_EQ(kivFileCopyToFolder(dir.file("missing").c_str(), dir.file("out").c_str(), nullptr), 0);
    // A destination that takes no byte.
    EXPECT_EQ(kivFileCopyToFolder(dir.file("a.txt").c_str(), "/dev", "full"), 0);
}

TEST(FileTest, DeleteRetriesOnlyWhatIsThere) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("a"), "x");
    EXPECT_EQ(kivFileDelete(dir.file("a").c_str()), 1);
    EXPECT_FALSE(exists(dir.file("a")));

    uint64_t start = kivClockMonoMs();
    EXPECT_EQ(kivFileDelete(dir.file("a").c_str()), 0);
    EXPECT_EQ(kivFileDeleteWait(dir.file("a").c_str(), 5), 0);
    EXPECT_LT(kivClockMonoMs() - start, 500u); // no waiting for a missing file
    EXPECT_EQ(kivFileDelete(nullptr), 0);

    // A link is removed itself; its target stays.
    kivtest::writeFile(dir.file("target"), "keep");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(kivFileDeleteWait(dir.file("link").c_str(), 5), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("target")), "keep");

    // A folder cannot be deleted as a file: three attempts, then 0 (fast clock).
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    kivtest::FastClock fast(100);
    EXPECT_EQ(kivFileDelete(dir.file("folder").c_str()), 0);
    EXPECT_EQ(kivFileDeleteWait(dir.file("folder").c_str(), 3), 0);
    EXPECT_TRUE(exists(dir.file("folder")));
}

TEST(FileTest, RemoveTakesAFileOrALinkButNeverAFolderOrALinksTarget) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("read-only"), "x");
    ASSERT_EQ(chmod(dir.file("read-only").c_str(), 0444), 0);
    EXPECT_EQ(kivFileRemove(dir.file("read-only").c_str()), 1);
    EXPECT_FALSE(exists(dir.file("read-only")));
    EXPECT_EQ(kivFileRemove(dir.file("read-only").c_str()), 0);

    kivtest::writeFile(dir.file("target"), "keep");
    ASSERT_EQ(chmod(dir.file("target").c_str(), 0444), 0);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(kivFileRemove(dir.file("link").c_str()), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("target")), "keep");
    struct stat status;
    ASSERT_EQ(stat(dir.file("target").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u); // the target's rights untouched

    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    EXPECT_EQ(kivFileRemove(dir.file("folder").c_str()), 0);
    EXPECT_TRUE(exists(dir.file("folder")));
    EXPECT_EQ(kivFileRemove(nullptr), 0);
    EXPECT_EQ(kivFileRemove(""), 0);
}

TEST(FileTest, FolderCreationMakesEveryLevelButNoFileName) {
    kivtest::TempDir dir;
    EXPECT_EQ(kivFolderCreate(dir.file("a/b/c").c_str()), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("a/b/c").c_str()), 1);
    EXPECT_EQ(kivFolderCreate(dir.file("a//b/c/").c_str()), 1);
    EXPECT_EQ(kivFolderCreate(nullptr), 0);

    EXPECT_EQ(kivFolderCreateTree(dir.file("jobs/shot1/scene.ma").c_str()), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("jobs/shot1").c_str()), 1);
    EXPECT_FALSE(exists(dir.file("jobs/shot1/scene.ma")));
    // A dot in a folder name does not stop the folders below it from being made.
    EXPECT_EQ(kivFolderCreateTree(("\"" + dir.file("jobs/v1.2/shot/scene.ma") + "\"").c_str()), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("jobs/v1.2/shot").c_str()), 1);
    EXPECT_EQ(kivFolderCreateTree(dir.file("plain/folder").c_str()), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("plain/folder").c_str()), 1);
    EXPECT_EQ(kivFolderCreateElevated(dir.file("elevated/x").c_str()), 1);

    EXPECT_EQ(kivFolderMake(dir.file("m").c_str(), 0), 1);
    EXPECT_EQ(kivFolderMake(dir.file("m").c_str(), 0), 0);
    EXPECT_EQ(kivFolderMake(dir.file("p/q").c_str(), 0), 0);
}

TEST(FileTest, WritabilityTestLeavesNothingBehind) {
    kivtest::TempDir dir;
    EXPECT_EQ(kivFolderWritable(dir.path().c_str()), 1);
    EXPECT_EQ(entryCount(dir.path()), 0u);
    EXPECT_EQ(kivFolderWritable("/proc"), 0); // no file can be made there, whoever we are
    EXPECT_EQ(kivFolderWritable(dir.file("missing").c_str()), 0);
    kivtest::writeFile(dir.file("file"), "x");
    EXPECT_EQ(kivFolderWritable(dir.file("file").c_str()), 0);
    EXPECT_EQ(kivFileOpenCount(), 0u);
}

TEST(FileTest, OpenCountFollowsOpenAndClose) {
    kivtest::TempDir dir;
    uint32_t before = kivFileOpenCount();
    FILE *file = kivFileOpen(dir.file("f").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kivFileOpenCount(), before + 1);
    EXPECT_EQ(fputs("abc", file) >= 0, true);
    EXPECT_EQ(kivFileSeek(file, 1), 0);
    EXPECT_EQ(kivFileClose(file), 1);
    EXPECT_EQ(kivFileOpenCount(), before);
    EXPECT_EQ(kivFileClose(nullptr), 0);
    EXPECT_EQ(kivFileOpen("", "rb"), nullptr);

    struct stat st;
    EXPECT_EQ(kivFileStat(dir.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(kivFileStat(dir.file("none").c_str(), &st), -1);
    int fd = kivFileOpenFd(dir.file("f").c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST(FileTest, ReadAllRefusesAFileTooLargeForItsSize) {
    kivtest::TempDir dir;
    // A sparse file of 4 GiB + 5 bytes: its size does not fit the 32-bit count.
    int fd = open(dir.file("huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (int64_t(1) << 32) + 5), 0);
    close(fd);
    EXPECT_EQ(kivFileReadAll(dir.file("huge").c_str()), nullptr);
    EXPECT_EQ(kivFileGetSize(dir.file("huge").c_str()), (int64_t(1) << 32) + 5);
}
