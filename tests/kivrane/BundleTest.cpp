/*
 * Checks the import of a JSON bundle of files into a folder by running it on temporary folders and
 * looking at what is on disk afterwards. Small helpers build the bundles and turn a raised
 * exception into text, with "" for success. The tests cover malformed bundles, exact contents, the
 * modes for files that already exist, paths that lead outside the folder, and replacing a file
 * after an interrupted write. Two kinds of failure behave differently: a malformed entry ends the
 * import with its own message, while refused paths are gathered into one error and the other
 * entries are still written.
 */
#include "KivraneBundle.h"
#include "KivranePaths.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using kivtest::readFile;
using kivtest::TempDir;
using kivtest::writeFile;
using nlohmann::json;

namespace {

std::u16string wide(const std::string &utf8) {
    return kivPathWide(utf8);
}

// The size is taken as JSON rather than as a number so that cases can pass a negative, a fraction
// or a text.
json utf8File(const std::string &relpath, const std::string &content, json size) {
    return {{"relpath", relpath}, {"size", size}, {"content_format", "utf8"}, {"content", content}};
}

// Starting from json::array() keeps an empty list an array instead of null. The member "other" is
// there to be ignored.
json bundleOf(std::initializer_list<json> files) {
    json array = json::array();
    for (const json &file : files)
        array.push_back(file);
    return {{"files", array}, {"other", 1}};
}

// The text of the error the import raises; "" when it raises none.
std::string importError(const json &bundle, const std::string &root, int32_t mode = 1) {
    try {
        importFromMessage(bundle, wide(root), mode);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Bundle, Errors) {
    TempDir dir;
    const std::string root = dir.path() + "/root";
    struct Case {
        const char *what;
        json bundle;
        const char *error; // a prefix of the error's text
        bool rootMade;
    };
    // The folder appears as soon as the 'files' array is accepted, before its elements are looked
    // at, hence rootMade. The last two errors come from the JSON library: size and relpath are
    // present but of the wrong type, whereas a missing one gets the import's own message.
    const Case cases[] = {
        {"no files", json{{"other", 1}}, "importFromMessage: message missing 'files' array", false},
        {"files an object", json{{"files", json::object()}},
         "importFromMessage: message missing 'files' array", false},
        {"bundle an array", json::array(), "importFromMessage: message missing 'files' array", false},
        {"element a string", bundleOf({"a.txt"}), "importFromMessage: file object missing required fields",
         true},
        {"no size", bundleOf({json{{"relpath", "a"}, {"content_format", "utf8"}, {"content", ""}}}),
         "importFromMessage: file object missing required fields", true},
        {"size mismatch", bundleOf({utf8File("d/e.txt", "abc", 4)}),
         "importFromMessage: size mismatch for d/e.txt", true},
        {"negative size", bundleOf({utf8File("n.txt", "", -1)}), "importFromMessage: size mismatch for n.txt",
         true},
        {"format case",
         bundleOf({json{{"relpath", "a"}, {"size", 0}, {"content_format", "UTF8"}, {"content", ""}}}),
         "importFromMessage: unknown content_format: UTF8", true},
        {"base64 without its member",
         bundleOf({json{{"relpath", "a"}, {"size", 0}, {"content_format", "base64"}, {"content", ""}}}),
         "importFromMessage: base64 file missing 'content_base64'", true},
        {"utf8 content not a string",
         bundleOf({json{{"relpath", "a"}, {"size", 1}, {"content_format", "utf8"}, {"content", 1}}}),
         "importFromMessage: utf8 file missing 'content'", true},
        {"bad base64",
         bundleOf(
             {json{{"relpath", "a"}, {"size", 1}, {"content_format", "base64"}, {"content_base64", "QQ*="}}}),
         "base64Decode: invalid character in input", true},
        {"size a text", bundleOf({utf8File("a", "abc", "3")}),
         "[json.exception.type_error.302] type must be number", true},
        {"relpath a number",
         bundleOf({json{{"relpath", 5}, {"size", 0}, {"content_format", "utf8"}, {"content", ""}}}),
         "[json.exception.type_error.302] type must be string", true},
    };
    for (const Case &c : cases) {
        // Without a fresh start, a folder made by one case would hide that the next one made none.
        fs::remove_all(root);
        // Only the start is compared, because the JSON library's messages go on to name the type
        // that was found.
        EXPECT_THAT(importError(c.bundle, root), ::testing::StartsWith(c.error)) << c.what;
        EXPECT_EQ(fs::exists(root), c.rootMade) << c.what;
    }
    // The folder of the mismatching file was made before its size was looked at.
    fs::remove_all(root);
    importError(bundleOf({utf8File("d/e.txt", "abc", 4)}), root);
    EXPECT_TRUE(fs::is_directory(root + "/d"));
    EXPECT_FALSE(fs::exists(root + "/d/e.txt"));
}

TEST(Bundle, WritesFiles) {
    TempDir dir;
    // Neither "a" nor "root" exists yet, so even a bundle without files has to create the whole
    // chain of folders.
    const std::string root = dir.path() + "/a/root";
    EXPECT_EQ(importError(bundleOf({}), root), "");
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));

    const json bundle = bundleOf({
        utf8File("abc.txt", "abc", 3),
        utf8File("a/b/c.txt", "\u00fcber\n", 6),
        utf8File("win\\style\\d.mel", "", 0.0),
        utf8File("floating.txt", "xyz", 3.9),
        {{"relpath", "bin.dat"}, {"size", 4}, {"content_format", "base64"}, {"content_base64", "AAEC/w=="}},
        utf8File("it's here.py", "print()\r\n", 9),
    });
    EXPECT_EQ(importError(bundle, root), "");
    EXPECT_EQ(readFile(root + "/abc.txt"), "abc");
    EXPECT_EQ(readFile(root + "/a/b/c.txt"), "\u00fcber\n");
    EXPECT_TRUE(fs::exists(root + "/win/style/d.mel"));
    EXPECT_EQ(fs::file_size(root + "/win/style/d.mel"), 0u);
    EXPECT_EQ(readFile(root + "/floating.txt"), "xyz");
    EXPECT_EQ(readFile(root + "/bin.dat"), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(readFile(root + "/it's here.py"), "print()\r\n");
    // Nothing but the files: no temporary file is left.
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 6u + 4); // six files, folders a, a/b, win, win/style
}

TEST(Bundle, ExistingFiles) {
    TempDir dir;
    const std::string root = dir.path();
    struct Case {
        int32_t mode;
        const char *existing;
        const char *after;
    };
    // The declared size is 3. Mode 1 compares sizes and not contents, which is why "XYZ" survives
    // although the bundle says "abc".
    const Case cases[] = {
        {1, "XYZ", "XYZ"},                    // the declared size: left as it is
        {1, "XY", "abc"},                     // another size: rewritten
        {0, "XY", "XY"},                      // never touched
        {0, "XYZ", "XYZ"}, {2, "XYZ", "abc"}, // always rewritten
        {-1, "XY", "abc"},
    };
    for (const Case &c : cases) {
        // The file is put back before each case, since an earlier one may have rewritten it.
        writeFile(root + "/f.txt", c.existing);
        // Leaving an existing file alone counts as success, so no mode gives an error here.
        EXPECT_EQ(importError(bundleOf({utf8File("f.txt", "abc", 3)}), root, c.mode), "");
        EXPECT_EQ(readFile(root + "/f.txt"), c.after) << c.mode << " " << c.existing;
    }
}

TEST(Bundle, RefusesPathsOutsideTheFolder) {
    TempDir dir, outside;
    const std::string root = dir.path() + "/root";
    fs::create_directories(root + "/sub");
    // Both links look like ordinary folder names in a path. Only following them shows that one
    // leaves the root and the other ends in root/sub.
    fs::create_directory_symlink(outside.path(), root + "/link");
    fs::create_directory_symlink(root + "/sub", root + "/inlink");
    // The machine may already have such a file, so the test remembers the state and later checks
    // that it is unchanged.
    const bool etcHadX = fs::exists("/etc/x");

    // Good entries stand between and after the bad ones to show that a refusal does not stop the
    // import. In a/../../x the first ".." returns to the root and the second leaves it. An empty
    // path and sub/.. name the root itself, which cannot be written as a file, while a leading
    // "./" is harmless.
    const json bundle = bundleOf({
        utf8File("good1.txt", "1", 1), utf8File("../x", "bad", 3), utf8File("/etc/x", "bad", 3),
        utf8File("a/../../x", "bad", 3), utf8File("..\\win.txt", "bad", 3), utf8File("C:\\x.txt", "bad", 3),
        utf8File(outside.path() + "/abs.txt", "bad", 3), utf8File("link/escape.txt", "bad", 3),
        utf8File("", "bad", 3), utf8File("sub/..", "bad", 3), utf8File("sub/good2.txt", "22", 2),
        utf8File("./good3.txt", "333", 3),
        utf8File("inlink/good4.txt", "4444", 4), // a link that stays inside
    });
    // The refused paths are listed in bundle order and as they were written. The empty one shows
    // as nothing between two commas.
    EXPECT_EQ(
        importError(bundle, root, 2),
        "importFromMessage: refused paths outside the target folder: ../x, /etc/x, a/../../x, ..\\win.txt, "
        "C:\\x.txt, " +
            outside.path() + "/abs.txt, link/escape.txt, , sub/..");
    EXPECT_EQ(readFile(root + "/good1.txt"), "1");
    EXPECT_EQ(readFile(root + "/sub/good2.txt"), "22");
    EXPECT_EQ(readFile(root + "/good3.txt"), "333");
    // Written through inlink, the file has to turn up in the folder the link points to.
    EXPECT_EQ(readFile(root + "/sub/good4.txt"), "4444");

    EXPECT_EQ(fs::exists("/etc/x"), etcHadX);
    EXPECT_FALSE(fs::exists(dir.path() + "/x"));
    EXPECT_FALSE(fs::exists(dir.path() + "/win.txt"));
    // A refused entry must not leave folders behind either, so the "a" of a/../../x is not made.
    EXPECT_FALSE(fs::exists(root + "/a"));
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(Bundle, DanglingFolderLinkRefusesOnlyItsEntries) {
    TempDir dir, outside;
    const std::string root = dir.path() + "/root";
    fs::create_directories(root);
    // Neither link has an existing target. The first points outside the root and the second to a
    // missing folder inside it, yet entries below both are refused.
    fs::create_directory_symlink(outside.path() + "/gone", root + "/away");
    fs::create_directory_symlink(root + "/missing", root + "/nowhere");

    const json bundle = bundleOf({
        utf8File("before.txt", "1", 1),
        utf8File("away/escape.txt", "bad", 3),
        utf8File("nowhere/deep/x.txt", "bad", 3),
        utf8File("after/good.txt", "22", 2),
    });
    EXPECT_EQ(
        importError(bundle, root, 2),
        "importFromMessage: refused paths outside the target folder: away/escape.txt, nowhere/deep/x.txt");
    EXPECT_EQ(readFile(root + "/before.txt"), "1");
    EXPECT_EQ(readFile(root + "/after/good.txt"), "22") << "entries after the refused ones are written";
    // Making the parent folders through a link could have created its target, so both targets must
    // still be missing.
    EXPECT_FALSE(fs::exists(outside.path() + "/gone"));
    EXPECT_FALSE(fs::exists(root + "/missing"));
    // The link itself is neither removed nor replaced by a real folder.
    EXPECT_TRUE(fs::is_symlink(root + "/away"));
}

TEST(Bundle, LongNamesAndKilledWrites) {
    TempDir dir;
    // Common file systems allow 255 bytes for a name, so a temporary name made by adding to this
    // one would be too long to create.
    const std::string name(255, 'b');
    const json bundle = bundleOf({utf8File("sub/" + name, "abc", 3)});
    EXPECT_EQ(importError(bundle, dir.path(), 2), "");
    EXPECT_EQ(readFile(dir.path() + "/sub/" + name), "abc");
    // A write killed half-way leaves its temporary file; the next write of that file removes it.
    ASSERT_TRUE(kivtest::killedReplace(dir.path() + "/sub/" + name));
    // The finished file and the leftover of the killed write.
    EXPECT_EQ(kivtest::folderNames(dir.path() + "/sub").size(), 2u);
    EXPECT_EQ(importError(bundle, dir.path(), 2), "");
    // Comparing the whole listing shows both that the leftover is gone and that the second write
    // left none of its own.
    EXPECT_EQ(kivtest::folderNames(dir.path() + "/sub"), std::vector<std::string>{name});
}
