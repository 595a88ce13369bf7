/*
 * Checks path conversion and path arithmetic, folder listing, file reading, writing and removal,
 * and a base64 decoder. Tables of inputs and expected results are walked by a loop, and where a
 * call has a wide and a narrow form the same row is often put through both. Tests that touch the
 * disk build their own temporary folder and check the state left there as well as the returned
 * value. They need a POSIX system, since they use symbolic links, a named pipe and folder
 * permissions.
 */
#include "KivranePaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using kivtest::TempDir;
using kivtest::writeFile;

namespace {

// Uses the conversion under test, so the other wide checks mean something only while
// WideNarrowConversion passes. Text that is not valid UTF-8 throws here.
std::u16string wide(const std::string &utf8) {
    return kivPathWide(utf8);
}

// Sets the last write relative to the present; a negative span puts it in the future, so -60 gives
// a time one minute ahead.
void ageFile(const std::string &path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

} // namespace

TEST(Paths, WideNarrowConversion) {
    // U+1F600 does not fit in 16 bits and becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
    // whose upper ten bits 0x3D give D83D and whose lower ten 0x200 give DE00. The way back has to
    // join the two into one character.
    EXPECT_EQ(kivPathWide("/a/\u00fcber/\U0001F600"), u"/a/\u00fcber/\xD83D\xDE00");
    EXPECT_EQ(kivPathNarrow(u"/a/\u00fcber/\xD83D\xDE00"), "/a/\u00fcber/\U0001F600");
    struct Bad {
        std::function<void()> call;
        const char *message;
    };
    // The bad texts are a lead byte without its continuation byte, a sequence cut short, and
    // surrogates without a partner. The last row shows that an existence check throws for such a
    // name too and does not just answer false.
    const Bad bad[] = {
        {[] { kivPathWide("\xc3\x28"); }, "invalid char filename argument"},
        {[] { kivPathWide("\xe2"); }, "invalid char filename argument"},
        {[] { kivPathNarrow(std::u16string(1, char16_t(0xD800))); }, "invalid wchar_t filename argument"},
        {[] { kivPathNarrow(u"a\xDC00"); }, "invalid wchar_t filename argument"},
        {[] { kivFsExistsWide(std::u16string(1, char16_t(0xDC00))); }, "invalid wchar_t filename argument"},
    };
    for (const Bad &b : bad) {
        try {
            b.call();
            // Reached only when nothing was thrown. The message is compared as well, because the
            // two directions of conversion report different texts.
            ADD_FAILURE() << b.message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(Paths, RelativePath) {
    struct Case {
        const char *path, *base, *expected;
    };
    // The shared leading elements are dropped, each base element left over becomes "..", and the
    // rest of the path follows. From /jobs/shot1/out to /jobs/x only /jobs is shared, so "shot1"
    // and "out" give "../.." and the result is "../../x".
    const Case cases[] = {
        {"/jobs/shot1/out/a.exr", "/jobs/shot1", "out/a.exr"},
        {"/jobs/x", "/jobs/shot1/out", "../../x"},
        {"/jobs/shot1", "/jobs/shot1", ""},
        {"/jobs/shot1/", "/jobs/shot1", ""},    // a trailing separator is no element
        {"/jobs//shot1/a", "/jobs/shot1", "a"}, // nor is a doubled one
        {"/Jobs/a", "/jobs", "../Jobs/a"},      // exact comparison
        {"/jobs", "/jobs/shot1/out", "../.."},
        {"/", "/jobs", ".."},
    };
    // Three entry points have to agree on every row, so a change to one of them shows up as a
    // difference from the others.
    for (const Case &c : cases) {
        EXPECT_EQ(kivRelativePath(c.path, c.base), c.expected) << c.path << " from " << c.base;
        EXPECT_EQ(kivRelativePathWide(wide(c.path), wide(c.base)), wide(c.expected)) << c.path;
        EXPECT_EQ(kivPathRelativeWide(wide(c.path), wide(c.base)), wide(c.expected)) << c.path;
    }
    // A relative text is taken from the current folder.
    const std::string cwd = fs::current_path().string();
    // The base is the current folder itself, so the relative text has to come back unchanged.
    EXPECT_EQ(kivRelativePath("out/a.exr", cwd), "out/a.exr");
    EXPECT_EQ(kivRelativePathWide(u"/jobs/\u00fcber/\u5f71.exr", u"/jobs"), u"\u00fcber/\u5f71.exr");
}

TEST(Paths, SubfolderList) {
    TempDir dir;
    const std::string t = dir.path();
    fs::create_directories(t + "/a/a1");
    fs::create_directories(t + "/.git/objects");
    writeFile(t + "/f.txt", "x");

    std::vector<std::string> list;
    // The folder .git is left out together with everything below it, and f.txt is no folder, so
    // two entries remain. A parent comes before its children.
    EXPECT_EQ(kivSubfolderList(t, list, true), 2u);
    EXPECT_EQ(list, (std::vector<std::string>{t + "/a", t + "/a/a1"}));
    // Results are appended, so the list has to be emptied before it is used again.
    list.clear();
    EXPECT_EQ(kivSubfolderList(t, list, false), 1u);
    EXPECT_EQ(list, (std::vector<std::string>{t + "/a"}));

    // A file, a missing folder: the caller's list stays as it was.
    std::vector<std::string> kept{"earlier"};
    // The returned number is the length of the list after the call, not the number of folders
    // found: the entry "earlier" alone makes it 1, although nothing was added.
    EXPECT_EQ(kivSubfolderList(t + "/f.txt", kept, true), 1u);
    EXPECT_EQ(kivSubfolderList(t + "/missing", kept, true), 1u);
    EXPECT_EQ(kept, std::vector<std::string>{"earlier"});

    // Wide form, names beyond ASCII; results are appended after what was there.
    TempDir wdir;
    fs::create_directories(wdir.path() + "/\u00fcber/\u5f71");
    std::vector<std::u16string> wlist{u"earlier"};
    // One entry from before and two folders make 3.
    EXPECT_EQ(kivSubfolderListWide(wide(wdir.path()), wlist, true), 3u);
    EXPECT_EQ(wlist, (std::vector<std::u16string>{u"earlier", wide(wdir.path() + "/\u00fcber"),
                                                  wide(wdir.path() + "/\u00fcber/\u5f71")}));
}

TEST(Paths, SubfolderListStopsAtLinkBackUpTheTree) {
    TempDir dir;
    const std::string t = dir.path();
    fs::create_directories(t + "/a/a1");
    // Points back to its own ancestor. A walk that followed it blindly would go on to up/a1/up/a1
    // and so on.
    fs::create_directory_symlink(t + "/a", t + "/a/a1/up");
    std::vector<std::string> list;
    kivSubfolderList(t, list, true);
    // The link is a folder of the tree and is listed, but the walk does not go round it again.
    EXPECT_EQ(list, (std::vector<std::string>{t + "/a", t + "/a/a1", t + "/a/a1/up"}));
}

TEST(Paths, Base64Decode) {
    struct Case {
        const char *text, *bytes;
    };
    // The sextets of "+/+/" are 62, 63, 62, 63, which regroup to the bytes FB FF BF. Blanks and
    // line breaks are skipped, padding may be left out, and reading stops at the first "=", so the
    // "*" behind it is never looked at.
    const Case cases[] = {
        {"TWFu", "Man"},       {"TWE=", "Ma"},
        {"TW Fu", "Man"},      {"", ""},
        {"QQ", "A"},           {"TWFu\r\n\tTWE=", "ManMa"},
        {"QQ==*ignored", "A"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> out = base64Decode(c.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
    // The same "*" is refused in front of any padding. So are the "-" of the URL alphabet and
    // bytes beyond ASCII.
    for (const char *bad : {"TW*u", "TWF-", "\xc3\xa9"}) {
        try {
            base64Decode(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "base64Decode: invalid character in input");
        }
    }
}

TEST(Paths, ExistsAndSize) {
    TempDir dir;
    const std::string t = dir.path();
    writeFile(t + "/five", "12345");
    writeFile(t + "/\u00fcber.exr", "");
    fs::create_directory(t + "/sub");
    // The link itself is there, but its target is not; both calls follow the link and so report
    // nothing.
    fs::create_symlink(t + "/nowhere", t + "/dangling");
    struct Case {
        std::string path;
        bool exists;
        int64_t size;
    };
    // The size -1 stands for a folder as well as for a path that is not there, so it cannot tell
    // the two apart; an empty file gives 0. A path below a plain file is simply absent, not an
    // error.
    const Case cases[] = {
        {t + "/five", true, 5},      {t + "/\u00fcber.exr", true, 0}, {t + "/sub", true, -1},
        {t + "/missing", false, -1}, {t + "/dangling", false, -1},    {t + "/five/below", false, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kivFsExists(c.path), c.exists) << c.path;
        EXPECT_EQ(kivFsExistsWide(wide(c.path)), c.exists) << c.path;
        EXPECT_EQ(kivFsFileSizeWide(wide(c.path)), c.size) << c.path;
    }
}

TEST(Paths, FileNameAndParent) {
    struct Case {
        const char *path, *name, *parent;
    };
    // The parent of the root is the root again, so a loop that climbs by parents has to stop when
    // the path no longer changes.
    const Case cases[] = {
        {"/jobs/shot1/a.exr", "a.exr", "/jobs/shot1"},
        {"a.exr", "a.exr", ""},
        {"/jobs", "jobs", "/"},
        {"/", "", "/"}, // the root is kept
        {"/jobs/it's here.exr", "it's here.exr", "/jobs"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kivPathFileName(c.path), c.name) << c.path;
        EXPECT_EQ(kivPathParent(c.path), c.parent) << c.path;
        EXPECT_EQ(kivPathFileNameWide(wide(c.path)), wide(c.name)) << c.path;
        EXPECT_EQ(kivPathParentWide(wide(c.path)), wide(c.parent)) << c.path;
    }
}

TEST(Paths, RelativeInside) {
    TempDir dir;
    const std::string p = dir.path() + "/p";
    fs::create_directories(p + "/a");
    writeFile(dir.path() + "/plain-file", "x");
    struct Case {
        std::string folder, file, expected;
    };
    // The folder has to exist and be a folder, but the file need not: a/b.txt is never created and
    // is still placed inside. Steps of ".." are resolved before the comparison, which is why
    // p/../q/x falls outside, while only a whole ".." element counts and "..hidden.txt" stays
    // inside.
    const Case cases[] = {
        {p, p + "/a/b.txt", "a/b.txt"},
        {p, dir.path() + "/q/b.txt", ""},
        {dir.path() + "/missing", p + "/a/b.txt", ""},
        {dir.path() + "/plain-file", p + "/a/b.txt", ""},
        {p, p, "."},
        {p, p + "/", "."},
        {p, p + "/../q/x", ""},
        {p, p + "/..hidden.txt", "..hidden.txt"}, // a name beginning with two dots lies inside
        {p, p + "/it's.exr", "it's.exr"},         // quote characters in names are kept
        {p, "\"" + p + "/a b.txt\"", "a b.txt"},  // a quoted command-line form is unwrapped
        {p, "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivPathRelativeInside(wide(c.folder), wide(c.file)), wide(c.expected))
            << c.folder << " " << c.file;
    // A folder reached through a link counts as the folder it points to.
    fs::create_directory_symlink(p, dir.path() + "/link");
    // The two texts share no folder below the temporary one, so comparing them without resolving
    // the link would put the file outside.
    EXPECT_EQ(kivPathRelativeInside(wide(dir.path() + "/link"), wide(p + "/a/b.txt")), u"a/b.txt");
}

TEST(Paths, ModuleFolder) {
    const std::string folder = kivModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    // Expects an entry of this name in the module's folder, so a build that names or places the
    // test program differently fails here.
    EXPECT_TRUE(fs::exists(fs::path(folder) / "kivrane_tests"));
}

TEST(Paths, PathFormExists) {
    TempDir dir;
    const std::string t = dir.path();
    // These names really exist on disk, so a false for them in form 1 comes from the rule on
    // wildcards and not from an absent file.
    writeFile(t + "/a*b", "");
    writeFile(t + "/a?b", "");
    writeFile(t + "/plain", "");
    struct Case {
        std::string text;
        int32_t form;
        bool expected;
    };
    // The form number changes the treatment of "*" and "?": form 1 refuses them, 0 and 2 let them
    // through to the lookup. A number outside these, such as 7, still finds a plain path. Relative
    // texts are refused in any case.
    const Case cases[] = {
        {t, 1, true},
        {t + "/plain", 2, true},
        {t + "/plain", 0, true},
        {t + "/plain", 7, true},
        {"", 0, false},
        {"plain", 0, false},             // no root
        {"C:\\Windows", 1, false},       // drive forms do not occur here
        {"\\\\server\\share", 1, false}, // nor network forms
        {t + "/a*b", 1, false},          // wildcards are refused in this system's own form
        {t + "/a?b", 1, false},
        {t + "/a*b", 2, true},
        {t + "/a*b", 0, true},
        {t + "/a|b", 2, false},
        {t + "/a\"b", 0, false},
        {t + "/a<b", 0, false},
        {t + "/a\tb", 0, false},
        {t + "/missing", 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivPathFormExists(c.text, c.form), c.expected) << c.text << " " << c.form;
    // Behaves like form 1 in the table: a plain path is found, and an existing name with a
    // wildcard is refused.
    EXPECT_TRUE(kivWinPathExists(t + "/plain"));
    EXPECT_FALSE(kivWinPathExists(t + "/a*b"));
}

TEST(Paths, ReadAndWriteFiles) {
    TempDir dir;
    const std::string t = dir.path();
    EXPECT_EQ(kivFileReadText(t + "/missing"), "");
    writeFile(t + "/crlf", "one\r\ntwo\r\nlone\rcr\r");
    // Only the pair CR LF becomes a line feed. A CR alone is kept, even as the last character of
    // the file.
    EXPECT_EQ(kivFileReadText(t + "/crlf"), "one\ntwo\nlone\rcr\r");

    EXPECT_TRUE(kivFileWriteText(t + "/out.txt", "line\n"));
    EXPECT_EQ(kivtest::readFile(t + "/out.txt"), "line\n");
    // The second text is shorter than the first, so leftover bytes of the old content would show.
    EXPECT_TRUE(kivFileWriteText(t + "/out.txt", "x"));
    EXPECT_EQ(kivtest::readFile(t + "/out.txt"), "x");
    EXPECT_FALSE(kivFileWriteText(t + "/no/such/folder.txt", "x"));
    if (fs::exists("/dev/full")) { // opens, but every write fails
        EXPECT_FALSE(kivFileWriteText("/dev/full", std::string(1 << 16, 'x')));
    }
    { // a write that fails half-way keeps the old file whole
        kivtest::FileSizeLimit limit(4096);
        // 65,536 bytes against a limit of 4,096, so the failure comes after writing could begin;
        // the check after this block expects the earlier "x" unharmed.
        EXPECT_FALSE(kivFileWriteText(t + "/out.txt", std::string(1 << 16, 'y')));
    }
    EXPECT_EQ(kivtest::readFile(t + "/out.txt"), "x");

    // An arbitrary start value that shows whether the call wrote to it. A path that is not there
    // leaves it alone and an empty file sets it to 0, which is how a caller can tell the two null
    // results apart.
    uint64_t length = 77;
    EXPECT_EQ(kivFileReadShared(wide(t + "/missing"), length), nullptr);
    EXPECT_EQ(length, 77u);
    writeFile(t + "/empty", "");
    EXPECT_EQ(kivFileReadShared(wide(t + "/empty"), length), nullptr);
    EXPECT_EQ(length, 0u);
    // The count is needed because the literal contains a zero byte, at which the string would
    // otherwise end after "a". This call also keeps CR LF as it is, unlike kivFileReadText.
    writeFile(t + "/bytes", std::string("a\0b\r\n", 5));
    std::shared_ptr<kivBuffer> buffer = kivFileReadShared(wide(t + "/bytes"), length);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data()), buffer->size()),
              std::string("a\0b\r\n", 5));
}

// One buffer read into in turn: each file's bytes replace the last one's,
// longer or shorter; what cannot be read whole leaves it empty, and a pipe
// (which would wait for a writer) is refused at once.
TEST(Paths, ReadIntoReusesOneBuffer) {
    TempDir dir;
    const std::string t = dir.path();
    writeFile(t + "/long", std::string(70000, 'L'));
    writeFile(t + "/bytes", std::string("a\0b\r\n", 5));
    writeFile(t + "/empty", "");
    fs::create_directory(t + "/folder");
    ASSERT_EQ(mkfifo((t + "/pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool read;
        std::string bytes;
    };
    // The order of the rows is part of the test, since the buffer carries over from one to the
    // next: a short file after a long one, a failure after a success, then a long one again. An
    // empty file counts as not read.
    const Case cases[] = {
        {t + "/long", true, std::string(70000, 'L')},
        {t + "/bytes", true, std::string("a\0b\r\n", 5)},
        {t + "/missing", false, ""},
        {t + "/long", true, std::string(70000, 'L')},
        {t + "/empty", false, ""},
        {t + "/bytes", true, std::string("a\0b\r\n", 5)},
        {t + "/folder", false, ""},
        {t + "/pipe", false, ""},
    };
    std::vector<uint8_t> buffer;
    for (const Case &c : cases) {
        EXPECT_EQ(kivFileReadInto(c.path, buffer), c.read) << c.path;
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.bytes) << c.path;
    }
}

TEST(Paths, RemoveIfOlder) {
    TempDir dir;
    const std::string t = dir.path();
    struct Case {
        const char *name;
        int64_t agedSecs; // last write this long ago; negative lies in the future
        int64_t seconds;
        bool removed;
    };
    // A file goes when its age exceeds the given seconds: 1 exceeds 0 and also -5, while 10 does
    // not exceed 60. A last write in the future gives a negative age, -60 against 0, and stays.
    // The largest argument must not overflow when it is converted or combined with a time.
    const Case cases[] = {
        {"old", 1, 0, true},
        {"young", 10, 60, false},
        {"younger-than-the-age", 3600, 3600 * 2, false},
        {"future", -60, 0, false},
        {"huge-age-argument", 10, INT64_MAX, false},
        {"negative-age-argument", 1, -5, true},
    };
    for (const Case &c : cases) {
        const std::string path = t + "/" + c.name;
        writeFile(path, "x");
        ageFile(path, std::chrono::seconds(c.agedSecs));
        EXPECT_EQ(kivFileRemoveIfOlder(wide(path), c.seconds), c.removed) << c.name;
        // The answer and the disk have to agree, so neither a false report of removal nor a silent
        // one passes.
        EXPECT_EQ(fs::exists(path), !c.removed) << c.name;
    }
    // Old enough by its age, but only files are removed.
    fs::create_directory(t + "/folder");
    ageFile(t + "/folder", std::chrono::seconds(100));
    EXPECT_FALSE(kivFileRemoveIfOlder(wide(t + "/folder"), 0));
    EXPECT_TRUE(fs::exists(t + "/folder"));
    EXPECT_FALSE(kivFileRemoveIfOlder(wide(t + "/missing"), 0));
}

TEST(Paths, SubfolderListReportsUnreadableFolder) {
    TempDir dir;
    const std::string t = dir.path();
    fs::create_directories(t + "/locked/inner");
    fs::permissions(t + "/locked", fs::perms::none);
    std::error_code ec;
    // A privileged user passes permission checks, so the folder would not be locked for this
    // process and the test would prove nothing. The error code form keeps the expected refusal
    // from throwing.
    const bool privileged = fs::exists(t + "/locked/inner", ec);
    if (privileged) {
        // The rights go back before the skip leaves the test, because without them the inner
        // folder could not be reached and deleted.
        fs::permissions(t + "/locked", fs::perms::owner_all);
        GTEST_SKIP() << "this process reads folders whatever their permissions";
    }
    std::vector<std::string> list;
    ::testing::internal::CaptureStderr();
    // The locked folder itself is found through its parent and is the one entry; only the step
    // into it fails.
    EXPECT_EQ(kivSubfolderList(t, list, true), 1u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    fs::permissions(t + "/locked", fs::perms::owner_all);
    EXPECT_EQ(list, std::vector<std::string>{t + "/locked"}); // what was collected stays
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with "Error: ".
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
}

TEST(Paths, NoLengthLimit) {
    TempDir dir;
    std::string folder = dir.path();
    // Six names of 60 bytes with their slashes make 366 bytes and the file adds 10, so the
    // temporary path has to bring at least 25 for the check below. Each name stays under the limit
    // for a single one; only the whole path is long.
    for (int i = 0; i < 6; ++i)
        folder += "/" + std::string(60, char('a' + i));
    fs::create_directories(folder);
    const std::string file = folder + "/\u00fcber.exr";
    ASSERT_GT(file.size(), 400u);
    EXPECT_TRUE(kivFileWriteText(file, "12345"));
    EXPECT_TRUE(kivFsExists(file));
    EXPECT_EQ(kivFsFileSizeWide(wide(file)), 5);
    EXPECT_EQ(kivPathRelativeInside(wide(dir.path()), wide(file)), wide(file.substr(dir.path().size() + 1)));
    // With -1 even a file written this moment counts as older, as its age of 0 exceeds -1.
    EXPECT_TRUE(kivFileRemoveIfOlder(wide(file), -1));
}
