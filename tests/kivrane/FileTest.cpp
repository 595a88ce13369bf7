/*
 * Runs the file, folder and replace calls on real files in a temporary folder per FileTest case,
 * then checks both the return value and what is left on disk. Buffers, streams, descriptors and
 * replace handles pass from the calls to the test, which must release them, commit them or cancel
 * them. A replace is followed from open through writes to commit or cancel, with the target read
 * at each stage to see that it changes only at the commit. Saves cut short by a kill are produced
 * by a child process, which runs the FileReplaceChild test against a path taken from its
 * environment.
 */
#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneMemory.h"
#include "ElevationStandIn.h"
#include "KivraneTime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using kivtest::exists;

// The result follows access(): 0 for a file that is there and -1 for one that is not, so it must
// not be used directly as a true or false value. Null and empty paths give -1 as well.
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
    // The string is built from exactly five bytes, so it says nothing about the terminator, which
    // needs its own check at index 5. The ASSERT before it ends the test on null, before either
    // read.
    EXPECT_EQ(std::string(content, 5), "12345");
    EXPECT_EQ(content[5], '\0');
    KIV_FREE(content);
    // Empty and missing files both give null, so a caller cannot tell them apart by this result
    // alone.
    EXPECT_EQ(kivFileReadAll(dir.file("empty").c_str()), nullptr);
    EXPECT_EQ(kivFileReadAll(dir.file("missing").c_str()), nullptr);

    KivraneCStore store;
    EXPECT_STREQ(kivFileReadAllStore(dir.file("five").c_str(), &store), "12345");
    // The count is compared with zero, not with an earlier value, so a stream left open by an
    // earlier test in the same process would also fail here.
    EXPECT_EQ(kivFileOpenCount(), 0u);
}

TEST(FileTest, Utf8FilesReadAsUtf16) {
    kivtest::TempDir dir;
    // The é takes two bytes and the € three, so these 10 bytes must become 7 UTF-16 units. In the
    // bad file, C3 announces a continuation byte in the range 80 to BF, but "(" is 28.
    kivtest::writeFile(dir.file("good.txt"), "Sz\xC3\xA9ne \xE2\x82\xAC");
    kivtest::writeFile(dir.file("bad.txt"), "ab\xC3(");
    kivtest::writeFile(dir.file("empty.txt"), "");
    KivraneCStore store;
    // The std::string from dir.file() dies when the lambda returns, so the converted text has to
    // live in the store, which is declared outside and lasts for the whole test.
    auto wide = [&](const char *name) { return store.utf8ToWide(dir.file(name).c_str()); };
    EXPECT_EQ(kivFileIsUtf8(wide("good.txt")), 1);
    EXPECT_EQ(kivFileIsUtf8(wide("bad.txt")), 0);
    // An empty file counts as valid UTF-8, yet reading it below gives null, the same result as for
    // the malformed file. Null from the reader is therefore no proof of bad encoding.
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
    // 3 << 20 is 3,145,728 bytes, and the whole content is compared after the write, so a part
    // written short or twice would show.
    std::string data(3 << 20, 'q');
    EXPECT_EQ(kivFileWriteBuffer(dir.file("big").c_str(), data.data(), data.size()), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("big")), data);
    EXPECT_EQ(kivFileWriteString(dir.file("text").c_str(), "hello"), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("text")), "hello");
    // Zero bytes from a non-null buffer is a valid write that creates an empty file. The string
    // call differs: given "" it returns 0 and creates nothing, as the end of this test checks.
    EXPECT_EQ(kivFileWriteBuffer(dir.file("zero").c_str(), "", 0), 1);
    EXPECT_TRUE(exists(dir.file("zero")));

    // The device opens but takes no byte: the write is a failure, not a success.
    EXPECT_EQ(kivFileWriteBuffer("/dev/full", "abc", 3), 0);
    // Three bytes fit in a stdio buffer, so a buffered writer would meet this device's error only
    // on flush or close. The result has to take that last step into account.
    EXPECT_EQ(kivFileWriteString("/dev/full", "abc"), 0);
    // Missing parent folders are not created by a write; the call fails instead.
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

    // With a null third argument the copy keeps the source's name, giving out/a.txt. The last
    // check of this test passes "full" there, which makes the destination /dev/full.
    EXPECT_EQ(kivFileCopyToFolder(dir.file("a.txt").c_str(), dir.file("out").c_str(), nullptr), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("out/a.txt")), "payload");
    EXPECT_EQ(kivFileCopy(dir.file("a.txt").c_str(), dir.file("out/b.txt").c_str()), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("out/b.txt")), "payload");

    // An empty source gives 0 although the file exists, so a caller cannot read 0 as meaning that
    // the source is missing.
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

    // The clock is read before both deletes, so the 500 ms limit covers their sum, including the
    // call that is allowed five attempts.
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
    // The fast clock starts only here, after the elapsed-time check above, and stays in force
    // until the test ends.
    kivtest::FastClock fast(100);
    EXPECT_EQ(kivFileDelete(dir.file("folder").c_str()), 0);
    EXPECT_EQ(kivFileDeleteWait(dir.file("folder").c_str(), 3), 0);
    EXPECT_TRUE(exists(dir.file("folder")));
}

TEST(FileTest, RemoveTakesAFileOrALinkButNeverAFolderOrALinksTarget) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("read-only"), "x");
    // On POSIX systems, removing a name needs write permission on the folder that holds it, not on
    // the file, so a read-only file can still go.
    ASSERT_EQ(chmod(dir.file("read-only").c_str(), 0444), 0);
    EXPECT_EQ(kivFileRemove(dir.file("read-only").c_str()), 1);
    EXPECT_FALSE(exists(dir.file("read-only")));
    EXPECT_EQ(kivFileRemove(dir.file("read-only").c_str()), 0);

    kivtest::writeFile(dir.file("target"), "keep");
    // The target is made read-only so that a change of rights made through the link would show:
    // chmod() follows links, and the mode check below would then no longer find 0444.
    ASSERT_EQ(chmod(dir.file("target").c_str(), 0444), 0);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(kivFileRemove(dir.file("link").c_str()), 1);
    EXPECT_EQ(kivtest::readFile(dir.file("target")), "keep");
    struct stat status;
    ASSERT_EQ(stat(dir.file("target").c_str(), &status), 0);
    // The mask drops the file-type bits of st_mode and keeps the nine permission bits.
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
    // A folder that already exists counts as success, and doubled or trailing slashes do not
    // matter.
    EXPECT_EQ(kivFolderCreate(dir.file("a//b/c/").c_str()), 1);
    EXPECT_EQ(kivFolderCreate(nullptr), 0);

    // The last part, scene.ma, has a dot and is taken as a file name, so only jobs/shot1 is made.
    // In plain/folder below, the last part has no dot and becomes a folder too.
    EXPECT_EQ(kivFolderCreateTree(dir.file("jobs/shot1/scene.ma").c_str()), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("jobs/shot1").c_str()), 1);
    EXPECT_FALSE(exists(dir.file("jobs/shot1/scene.ma")));
    // A dot in a folder name does not stop the folders below it from being made.
    EXPECT_EQ(kivFolderCreateTree(("\"" + dir.file("jobs/v1.2/shot/scene.ma") + "\"").c_str()), 1);
    // The path was passed in double quotes, and the folder must appear under the name without
    // them.
    EXPECT_EQ(kivIsDirectory(dir.file("jobs/v1.2/shot").c_str()), 1);
    EXPECT_EQ(kivFolderCreateTree(dir.file("plain/folder").c_str()), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("plain/folder").c_str()), 1);
    EXPECT_EQ(kivFolderCreateElevated(dir.file("elevated/x").c_str()), 1);

    // This call makes one level only and reports 0 for a folder that already exists, where
    // kivFolderCreate reports 1. For p/q it fails because p is not there.
    EXPECT_EQ(kivFolderMake(dir.file("m").c_str(), 0), 1);
    EXPECT_EQ(kivFolderMake(dir.file("m").c_str(), 0), 0);
    EXPECT_EQ(kivFolderMake(dir.file("p/q").c_str(), 0), 0);
}

// A folder inside one closed to writing (the superuser's here) is made by
// "/bin/mkdir -p" through the elevation program, by argument vector; a
// declined prompt makes nothing. A folder the user may write needs no prompt.
TEST(FileTest, AFolderInAClosedFolderIsMadeElevated) {
    if (geteuid() != 0) GTEST_SKIP() << "the closed folder must belong to the superuser";
    kivtest::TempDir dir;
    kivtest::ElevationStandIn pkexec;
    // The space shows that the path travels as one argument; a shell would split it in two.
    const std::string closed = dir.file("closed"), wanted = dir.file("closed/a b/-c");
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    // Neither "a b" nor "-c" exists yet, so the answer must come from an existing folder above
    // them. Mode 0555 does not normally stop the superuser running this test, so simply trying a
    // write would not give 0.
    EXPECT_EQ(kivFolderUserWritable(wanted.c_str()), 0);
    EXPECT_EQ(kivFolderUserWritable(dir.path().c_str()), 1);

    pkexec.decline(true);
    EXPECT_EQ(kivFolderCreateElevated(wanted.c_str()), 0);
    EXPECT_EQ(kivIsDirectory(wanted.c_str()), 0);
    pkexec.decline(false);
    // The declined attempt came first, so the log is emptied to leave only the accepted run for
    // the exact comparison below.
    pkexec.clearLog();
    EXPECT_EQ(kivFolderCreateElevated(wanted.c_str()), 1);
    EXPECT_EQ(kivIsDirectory(wanted.c_str()), 1);
    // Comparing the whole log proves a single run with these arguments. The "--" ends the options,
    // so what follows is read as a path.
    EXPECT_EQ(pkexec.log(), "/bin/mkdir -p -- " + wanted + "\n");

    pkexec.clearLog();
    EXPECT_EQ(kivFolderCreateElevated(dir.file("open/x").c_str()), 1);
    // An empty log shows that the elevation program was not run at all, which the return value
    // alone could not tell.
    EXPECT_EQ(pkexec.log(), "");
    chmod(closed.c_str(), 0755);
}

TEST(FileTest, WritabilityTestLeavesNothingBehind) {
    kivtest::TempDir dir;
    EXPECT_EQ(kivFolderWritable(dir.path().c_str()), 1);
    // A probe file made to test the folder must be gone again when the call returns.
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 0u);
    EXPECT_EQ(kivFolderWritable("/proc"), 0); // no file can be made there, whoever we are
    EXPECT_EQ(kivFolderWritable(dir.file("missing").c_str()), 0);
    kivtest::writeFile(dir.file("file"), "x");
    // A regular file is refused even though it can be written, because nothing can be created
    // inside it.
    EXPECT_EQ(kivFolderWritable(dir.file("file").c_str()), 0);
    EXPECT_EQ(kivFileOpenCount(), 0u);
}

TEST(FileTest, OpenCountFollowsOpenAndClose) {
    kivtest::TempDir dir;
    // The count is taken first and compared by difference, so this test does not depend on what
    // else is open.
    uint32_t before = kivFileOpenCount();
    FILE *file = kivFileOpen(dir.file("f").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kivFileOpenCount(), before + 1);
    EXPECT_EQ(fputs("abc", file) >= 0, true);
    // Seek reports success as 0, like fseek(), while close reports it as 1. The seek adds no data,
    // so the size found after the close is still 3.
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
    // The descriptor belongs to the caller and is released with plain close(), not with
    // kivFileClose, which takes a stream.
    if (fd >= 0) close(fd);
}

TEST(FileTest, ReadAllRefusesAFileTooLargeForItsSize) {
    kivtest::TempDir dir;
    // A sparse file of 4 GiB + 5 bytes: its size does not fit the 32-bit count.
    int fd = open(dir.file("huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The size is 4,294,967,301 bytes. Cut to 32 bits it would be 5, and a reader that lost the
    // upper half would return a plausible five-byte buffer instead of null. The size call below
    // must return the full 64-bit value.
    ASSERT_EQ(ftruncate(fd, (int64_t(1) << 32) + 5), 0);
    close(fd);
    EXPECT_EQ(kivFileReadAll(dir.file("huge").c_str()), nullptr);
    EXPECT_EQ(kivFileGetSize(dir.file("huge").c_str()), (int64_t(1) << 32) + 5);
}

// The child of kivtest::killedReplace: starts a replace of the file
// KIV_KILLED_REPLACE names, writes to it and is killed half-way.
TEST(FileReplaceChild, IsKilledHalfWay) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(getenv("KIV_KILLED_REPLACE"), 0600);
    // SIGKILL cannot be caught, so no destructor or exit handler runs and the temporary file stays
    // behind, which is what the parent test needs. The FAIL below is reached only if the open or
    // the write failed.
    if (replace && kivFileReplaceWrite(replace, "half", 4)) raise(SIGKILL);
    FAIL() << "the replace could not start";
}

TEST(FileTest, ReplaceLeavesTheOldFileWholeOrTheNewOne) {
    kivtest::TempDir dir;
    const std::string path = dir.file("target");
    ASSERT_EQ(kivFileReplace(path.c_str(), "first", 5, 0600), 1);
    EXPECT_EQ(kivtest::readFile(path), "first");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Null data is accepted when the length is 0 and leaves an empty file; the last case in the
    // table shows that null with length 3 is refused.
    ASSERT_EQ(kivFileReplace(path.c_str(), nullptr, 0, 0644), 1);
    EXPECT_EQ(kivtest::readFile(path), "");
    kivtest::writeFile(path, "old");

    // Writes that fail half-way (a file-size limit stands for a full disk), a
    // cancelled replace and bad arguments all leave the old file as it was.
    const std::string big(1 << 16, 'b');
    // Each case runs one replace that must not take effect and returns its result, which the loop
    // expects to be 0.
    struct Case {
        const char *what;
        std::function<int()> replace;
    };
    const Case cases[] = {
        {"whole buffer past the limit",
         [&] {
             // The limit is destroyed only after the return value has been computed, so it covers
             // the whole replace but not the checks in the loop.
             kivtest::FileSizeLimit limit(4096);
             return kivFileReplace(path.c_str(), big.data(), big.size(), 0600);
         }},
        {"stream past the limit",
         [&] {
             KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path.c_str(), 0600);
             {
                 // The inner block ends the limit before the next write. The single byte "x" would
                 // then fit, so its failure shows that the handle remembers the earlier error.
                 kivtest::FileSizeLimit limit(4096);
                 EXPECT_EQ(kivFileReplaceWrite(replace, big.data(), big.size()), 0);
             }
             EXPECT_EQ(kivFileReplaceWrite(replace, "x", 1), 0) << "a failed replace stays failed";
             // No cancel follows, so a commit that returns 0 must also remove the temporary file;
             // the loop's folder listing checks this.
             return kivFileReplaceCommit(replace);
         }},
        {"stream past the limit, committed unflushed",
         [&] {
             KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path.c_str(), 0600);
             {
                 kivtest::FileSizeLimit limit(4096);
                 EXPECT_EQ(kivFileReplaceWrite(replace, big.data(), big.size()), 0);
             }
             return kivFileReplaceCommitUnflushed(replace);
         }},
        {"cancelled",
         [&] {
             KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path.c_str(), 0600);
             EXPECT_EQ(kivFileReplaceWrite(replace, "new", 3), 1);
             kivFileReplaceCancel(replace);
             // Cancel gives no result, so the case supplies the 0 that the loop expects.
             return 0;
         }},
        {"written through the descriptor, then cancelled",
         [&] {
             KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path.c_str(), 0600);
             EXPECT_EQ(write(kivFileReplaceFd(replace), "new", 3), 3);
             kivFileReplaceCancel(replace);
             return 0;
         }},
        {"null data with a length", [&] { return kivFileReplace(path.c_str(), nullptr, 3, 0600); }},
    };
    // The cases share one folder and one target, so each must leave exactly "target" with "old" in
    // it, or the later cases fail as well.
    for (const Case &c : cases) {
        EXPECT_EQ(c.replace(), 0) << c.what;
        EXPECT_EQ(kivtest::readFile(path), "old") << c.what;
        EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{"target"})
            << c.what << ": no temporary file left";
    }

    // Streamed through the descriptor and the write call alike.
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path.c_str(), 0600);
    ASSERT_NE(replace, nullptr);
    // Both ways of writing must continue from one file position: "ne" fills bytes 0 and 1, then
    // "w" goes to byte 2, giving "new".
    EXPECT_EQ(write(kivFileReplaceFd(replace), "ne", 2), 2);
    EXPECT_EQ(kivFileReplaceWrite(replace, "w", 1), 1);
    EXPECT_EQ(kivtest::readFile(path), "old") << "not before the commit";
    EXPECT_EQ(kivFileReplaceCommit(replace), 1);
    EXPECT_EQ(kivtest::readFile(path), "new");
    EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{"target"});

    // A scratch file's commit, without the flushes, replaces the same way.
    replace = kivFileReplaceOpen(path.c_str(), 0600);
    EXPECT_EQ(kivFileReplaceWrite(replace, "scratch", 7), 1);
    EXPECT_EQ(kivtest::readFile(path), "new") << "not before the commit";
    EXPECT_EQ(kivFileReplaceCommitUnflushed(replace), 1);
    EXPECT_EQ(kivtest::readFile(path), "scratch");
    EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{"target"});

    // The calls accept a null handle, so the result of a failed open can be passed on without a
    // crash. The descriptor call answers -1 because 0 is a valid descriptor.
    EXPECT_EQ(kivFileReplaceCommit(nullptr), 0);
    EXPECT_EQ(kivFileReplaceCommitUnflushed(nullptr), 0);
    kivFileReplaceCancel(nullptr);
    EXPECT_EQ(kivFileReplaceWrite(nullptr, "x", 1), 0);
    EXPECT_EQ(kivFileReplaceFd(nullptr), -1);
}

TEST(FileTest, ReplaceRefusesWhatIsNoFileAndReplacesLinksThemselves) {
    kivtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A device of its own (made only as root), so a fault here cannot replace a real one.
    const bool device = mknod(dir.file("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    EXPECT_EQ(kivFileReplace(nullptr, "x", 1, 0600), 0);
    EXPECT_EQ(kivFileReplace("", "x", 1, 0600), 0);
    for (const char *name : {"folder", "fifo", "device", "folder/", "missing/file"})
        EXPECT_EQ(kivFileReplace(dir.file(name).c_str(), "x", 1, 0600), 0) << name;
    struct stat st;
    if (device) {
        EXPECT_TRUE(lstat(dir.file("device").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    }
    // The refused replaces must not leave a temporary file inside the folder either.
    EXPECT_EQ(kivtest::folderNames(dir.file("folder")), std::vector<std::string>{});

    kivtest::writeFile(dir.file("real"), "real");
    // The link text is relative, so it resolves to "real" in the link's own folder.
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(kivFileReplace(dir.file("link").c_str(), "new", 3, 0600), 1);
    // lstat() does not follow links. stat() would report a regular file whether the link had been
    // replaced or written through, and so would prove nothing.
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(kivtest::readFile(dir.file("link")), "new");
    EXPECT_EQ(kivtest::readFile(dir.file("real")), "real") << "never written through";
}

TEST(FileTest, ReplaceTakesTheLongestNames) {
    kivtest::TempDir dir;
    // 255 bytes is the usual limit for one name on Linux file systems. A temporary name made by
    // adding a suffix to the full target name would be too long, so it has to be formed another
    // way.
    const std::string path = dir.file(std::string(255, 'n'));
    ASSERT_EQ(kivFileReplace(path.c_str(), "one", 3, 0600), 1);
    ASSERT_EQ(kivFileReplace(path.c_str(), "two", 3, 0600), 1);
    EXPECT_EQ(kivtest::readFile(path), "two");
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 1u);
    EXPECT_EQ(kivFileReplace(dir.file(std::string(256, 'n')).c_str(), "x", 1, 0600), 0)
        << "longer than any name";
}

// A caller that ended the process writing an archive removes what it left, at once.
TEST(FileTest, DroppingAbandonedReplacesKeepsLiveOnesAndOtherTargets) {
    kivtest::TempDir dir;
    const std::string path = dir.file("archive.tar.gz");
    KIV_FILE_REPLACE *live = kivFileReplaceOpen(path.c_str(), 0600);
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(kivtest::killedReplace(path));
    ASSERT_TRUE(kivtest::killedReplace(dir.file("other")));
    // The three entries are the live temporary file and one abandoned file for each of the two
    // targets. Neither target exists yet, because nothing has been committed.
    ASSERT_EQ(kivtest::folderNames(dir.path()).size(), 3u);
    kivFileReplaceDropAbandoned(path.c_str());
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 2u) << "the live one and the other target's stay";
    kivFileReplaceCancel(live);
    // What remains is the abandoned file of "other", which dropping by path must not touch.
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 1u);
    kivFileReplaceDropAbandoned(nullptr);
    kivFileReplaceDropAbandoned("");
}

TEST(FileTest, ReplaceRemovesTheTemporaryFileOfAKilledSaveButNotOfALiveOne) {
    kivtest::TempDir dir;
    // A 250-byte name leaves five bytes below the 255 limit, so abandoned files must be found for
    // a target whose name leaves little room for additions.
    const std::string path = dir.file(std::string(250, 'k'));
    kivtest::writeFile(path, "old");
    ASSERT_TRUE(kivtest::killedReplace(path));
    ASSERT_TRUE(kivtest::killedReplace(path));
    // Two entries are the target and the second save's temporary file; without the clean-up there
    // would be three.
    ASSERT_EQ(kivtest::folderNames(dir.path()).size(), 2u)
        << "the second killed save removed the first's file";
    EXPECT_EQ(kivtest::readFile(path), "old");

    // A replace still being written is held under its lock: a second replace
    // of the same target removes the abandoned file but leaves the live one.
    KIV_FILE_REPLACE *live = kivFileReplaceOpen(path.c_str(), 0600);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(kivFileReplaceWrite(live, "live", 4), 1);
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 2u) << "the abandoned one is gone, the live one there";
    ASSERT_EQ(kivFileReplace(path.c_str(), "second", 6, 0600), 1);
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 2u) << "the live one stays";
    // The last commit wins: "second" is already in place, and the older handle now replaces it
    // with "live".
    EXPECT_EQ(kivFileReplaceCommit(live), 1);
    EXPECT_EQ(kivtest::readFile(path), "live");
    EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{std::string(250, 'k')});

    // Temporary files of other targets in the folder are left alone.
    const std::string other = dir.file("other");
    ASSERT_TRUE(kivtest::killedReplace(other));
    ASSERT_EQ(kivFileReplace(path.c_str(), "third", 5, 0600), 1);
    // The entries are the long-named target and the abandoned file of "other", which itself does
    // not exist yet.
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 2u);
    ASSERT_EQ(kivFileReplace(other.c_str(), "x", 1, 0600), 1);
    // The count is again two, but the entries differ: replacing "other" removed its abandoned file
    // and created the target in its place.
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 2u) << "the target and `other`";
}
