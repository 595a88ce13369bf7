#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <grp.h>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string show(const char *text) {
    return text ? std::string(text) : std::string("-");
}

bool isLink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void setMtime(const std::string &path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Every entry below a folder (links not followed): relative path -> content,
// "<dir>" or "-> target".
std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = kivtest::readFile(it->path().string());
    }
    return out;
}

constexpr int kLevels = 60;

std::string levelName(int i) {
    static const char *forms[] = {"d%02d with blanks", "d%02d \"quoted\" it's",
                                  "d%02d \xC3\x9Cn\xC3\xAF \xE2\x82\xAC", "d%02d\tend"};
    char name[64];
    snprintf(name, sizeof name, forms[i % 4], i);
    return name;
}

// A tree 60 levels deep: one folder per level with one file, dot entries at
// the top, an empty file, and two links pointing out of the tree (to a
// folder and to a file) that no tree function may follow.
struct DeepTree {
    kivtest::TempDir top;
    kivtest::TempDir outside;
    std::string root;
    std::vector<std::string> levels; // full path of each level folder

    DeepTree() {
        root = top.file("project");
        mkdir(root.c_str(), 0755);
        std::string path = root;
        for (int i = 0; i < kLevels; ++i) {
            path += "/" + levelName(i);
            EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
            levels.push_back(path);
            kivtest::writeFile(path + "/f" + std::to_string(i) + ".txt", "level " + std::to_string(i));
        }
        mkdir((root + "/.hidden").c_str(), 0755);
        kivtest::writeFile(root + "/.hidden/inner.txt", "hidden");
        kivtest::writeFile(root + "/.dotfile", "dot");
        kivtest::writeFile(root + "/empty.dat", "");
        mkdir(outside.file("sub").c_str(), 0755);
        kivtest::writeFile(outside.file("secret.txt"), "outside");
        kivtest::writeFile(outside.file("sub/inner.txt"), "outside inner");
        EXPECT_EQ(symlink(outside.path().c_str(), (root + "/out link").c_str()), 0);
        EXPECT_EQ(symlink(outside.file("secret.txt").c_str(), (root + "/out file").c_str()), 0);
    }

    void expectOutsideUntouched() {
        EXPECT_EQ(kivtest::readFile(outside.file("secret.txt")), "outside");
        EXPECT_EQ(kivtest::readFile(outside.file("sub/inner.txt")), "outside inner");
        EXPECT_EQ(snapshot(outside.path()).size(), 3u);
    }
};

int countingWalk(KIV_FILE_NODE *, void *user) {
    ++*static_cast<uint32_t *>(user);
    return 1;
}

int stopAtOnce(KIV_FILE_NODE *, void *user) {
    ++*static_cast<uint32_t *>(user);
    return 0;
}

} // namespace

// The path rule of this system, with the examples of the Windows form
// translated: "/" is the one separator, pairs of separators collapse, one
// trailing separator drops (the root keeps its own), drive letters and network
// forms do not occur, and Windows-form paths of peers convert on entry.
TEST(FileListTest, PathRuleTable) {
    struct Case {
        const char *operation; // normalize, windows, file, folder, last
        const char *input;
        const char *expected; // file/folder: full|folder|folderName|parent|fileName|fileFolder|ext|base
    };
    const Case cases[] = {
        {"normalize", "/data//shots/", "/data/shots"},
        {"normalize", "//server//share", "/server/share"},
        {"normalize", "/", "/"},
        {"normalize", "//", "/"},
        {"normalize", "a///b", "a//b"},
        {"normalize", "dir\\name", "dir\\name"},
        {"normalize", "", ""},
        {"windows", "\\data\\\\shots\\", "/data/shots"},
        {"windows", "jobs\\shot1\\render.exr", "jobs/shot1/render.exr"},
        {"file", "/jobs/shot1/render.0001.exr",
         "/jobs/shot1/render.0001.exr|/jobs/shot1|-|shot1|render.0001.exr|/jobs/shot1|exr|render.0001"},
        {"file", "/shot1/render.exr", "/shot1/render.exr|/shot1|-|shot1|render.exr|/shot1|exr|render"},
        {"file", "shot1/render", "shot1/render|shot1|-|-|render|shot1|-|-"},
        {"file", "/render.exr", "/render.exr|/|-|-|render.exr|/|exr|render"},
        {"file", "render.exr", "render.exr|-|-|-|-|render.exr|-|-"},
        {"file", "///", "|-|-|-|-||-|-"},
        {"folder", "/jobs/shot1/", "/jobs/shot1|/jobs/shot1|shot1|/jobs|-|-|-|-"},
        {"folder", "/jobs", "/jobs|/jobs|jobs|/|-|-|-|-"},
        {"folder", " /jobs/a b ", "/jobs/a b|/jobs/a b|a b|/jobs|-|-|-|-"},
        {"folder", "///", "||||-|-|-|-"},
        {"folder", "shot1", "shot1|shot1|shot1|shot1|-|-|-|-"},
        {"last", "/data/shots", "shots"},
        {"last", "/tmp", "tmp"},
        {"last", "/data/", ""},
        {"last", "name", "-"},
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        std::string op = c.operation, got;
        if (op == "normalize") {
            got = show(kivPathNormalize(c.input, &store));
            EXPECT_EQ(kivPathNormalForm(c.input), got) << "as a string of its own";
        } else if (op == "windows") {
            got = show(kivPathFromWindows(c.input, &store));
        } else if (op == "last") {
            got = show(kivPathLastComponent(c.input));
        } else {
            KIV_PATH p{};
            kivPathParseAs(&p, c.input, op == "folder");
            got = show(p.full) + "|" + show(p.folder) + "|" + show(p.folderName) + "|" + show(p.parent) +
                  "|" + show(p.fileName) + "|" + show(p.fileFolder) + "|" + show(p.extension) + "|" +
                  show(p.baseName);
            EXPECT_EQ(p.isFolder, op == "folder" ? 1u : 0u);
            kivPathRelease(&p);
        }
        EXPECT_EQ(got, c.expected) << op << " '" << c.input << "'";
    }
    const char *empty = "";
    EXPECT_EQ(kivPathNormalize(empty, &store), empty);
    EXPECT_EQ(kivPathNormalize(nullptr, &store), nullptr);
    EXPECT_EQ(kivPathNormalForm(nullptr), "");
    EXPECT_EQ(std::u16string(kivPathNormalizeWide(u"/data//shots/", &store)), u"/data/shots");
    EXPECT_EQ(std::u16string(kivPathLastComponentWide(u"/a/\u00dc")), u"\u00dc");
}

TEST(FileListTest, ParseAsksTheFileSystem) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("scene.v2.ma"), "x");
    KIV_PATH p{};
    kivPathParse(&p, dir.file("missing/thing.txt").c_str());
    EXPECT_EQ(show(p.full), dir.file("missing/thing.txt"));
    EXPECT_EQ(p.folder, nullptr);
    EXPECT_EQ(p.fileName, nullptr);
    EXPECT_EQ(kivPathRecordExists(&p), 0);
    EXPECT_EQ(kivPathIsFile(&p), 1); // set and not an existing folder
    kivPathRelease(&p);

    kivPathParse(&p, (dir.file("scene.v2.ma")).c_str());
    EXPECT_EQ(show(p.fileName), "scene.v2.ma");
    EXPECT_EQ(show(kivPathGetBaseName(&p)), "scene.v2");
    EXPECT_EQ(show(p.extension), "ma");
    EXPECT_EQ(p.parent, nullptr); // the holding folder's name is kivPathParseAs's
    EXPECT_EQ(kivPathRecordExists(&p), 1);
    kivPathRelease(&p);

    kivPathParse(&p, (dir.path() + "/").c_str());
    EXPECT_EQ(show(kivPathGetFull(&p)), dir.path());
    EXPECT_EQ(kivPathIsDirectory(&p), 1);
    EXPECT_EQ(show(p.folderName), show(kivPathLastComponent(dir.path().c_str())));
    kivPathRelease(&p);
}

TEST(FileListTest, ScansListEveryEntry) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file(".x"), "");
    kivtest::writeFile(dir.file("y z"), "");
    KIV_FOLDER_ENTRY **entries = nullptr;
    uint32_t count = kivFolderScan((dir.path() + "/").c_str(), &entries);
    ASSERT_EQ(count, 4u);
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.insert(entries[i]->name);
        EXPECT_EQ(entries[i]->length, strlen(entries[i]->name));
    }
    EXPECT_EQ(entries[count], nullptr);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", ".x", "y z"}));
    kivFolderScanFree(reinterpret_cast<void **>(entries));

    KivraneCStore store;
    KIV_FOLDER_ENTRY_WIDE **wide = nullptr;
    EXPECT_EQ(kivFolderScanWide(store.utf8ToWide(dir.path().c_str()), &wide), 4u);
    kivFolderScanFree(reinterpret_cast<void **>(wide));
    EXPECT_EQ(kivFolderScan(dir.file("missing").c_str(), &entries), 0u);
    EXPECT_EQ(entries, nullptr);
}

TEST(FileListTest, BuildLeavesOutFilesDotFoldersAndMissingPaths) {
    kivtest::TempDir dir;
    mkdir(dir.file(".git").c_str(), 0755);
    kivtest::writeFile(dir.file(".git/HEAD"), "ref");
    kivtest::writeFile(dir.file("a.txt"), "abc");
    int error = 0;
    EXPECT_EQ(kivFileTreeBuild(dir.file("a.txt").c_str(), 1, &error), nullptr);
    EXPECT_EQ(error, KIV_FILE_ERROR_NOT_A_FOLDER);
    error = 0;
    EXPECT_EQ(kivFileTreeBuild(dir.file("missing").c_str(), 1, &error), nullptr);
    EXPECT_EQ(error, KIV_FILE_ERROR_NOT_A_FOLDER);

    error = 0;
    KIV_FILE_NODE *tree = kivFileTreeBuild((dir.path() + "/").c_str(), 1, &error);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(tree->kind, 1u);
    EXPECT_EQ(tree->relativePath, nullptr);
    EXPECT_EQ(tree->fileCount, 1u);
    EXPECT_EQ(tree->folderCount, 0u);
    EXPECT_EQ(tree->totalBytes, 3u);
    ASSERT_EQ(kivListCount(tree->children), 1u);
    auto *file = static_cast<KIV_FILE_NODE *>(kivListFirst(tree->children));
    EXPECT_STREQ(file->name, "a.txt");
    EXPECT_STREQ(file->baseName, "a");
    EXPECT_STREQ(file->extension, "txt");
    EXPECT_STREQ(file->relativePath, "a.txt");
    EXPECT_EQ(file->size, 3);
    EXPECT_EQ(strlen(file->accessText), 24u); // "Tue Mar  3 14:05:09 2026"
    kivFileTreeFree(tree);
}

TEST(FileListTest, NodeParentIsThePathWithoutItsLastComponent) {
    kivtest::TempDir dir;
    // The name "a" also occurs earlier in the path ("data").
    mkdir(dir.file("data").c_str(), 0755);
    kivtest::writeFile(dir.file("data/a"), "1");
    int error = 0;
    KIV_FILE_NODE *node = kivFileNodeCreate(dir.file("data/a").c_str(), "data/a", "a", &error);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(show(node->parentPath), dir.file("data"));
    EXPECT_STREQ(node->parentName, "data");
    EXPECT_STREQ(node->baseName, "a");
    EXPECT_EQ(node->extension, nullptr);
    kivFileNodeFree(node);
    EXPECT_EQ(kivFileNodeCreate(dir.file("none").c_str(), nullptr, "none", &error), nullptr);
    EXPECT_EQ(error, KIV_FILE_ERROR_STATUS);
}

TEST(FileListTest, DeepTreeIsScannedToItsDepthLimitWithoutFollowingLinks) {
    DeepTree t;
    int error = 0;
    KIV_FILE_NODE *tree = kivFileTreeBuild(t.root.c_str(), 1, &error);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(tree->name, "project");
    EXPECT_EQ(tree->folderCount, static_cast<uint32_t>(KIV_FILE_TREE_MAX_DEPTH));
    // A file in each kept level folder, the empty file and the two links.
    EXPECT_EQ(tree->fileCount, static_cast<uint32_t>(KIV_FILE_TREE_MAX_DEPTH) + 3);

    uint32_t count = 0;
    KIV_FILE_NODE **all = kivFileTreeToArray(tree, &count, 0);
    ASSERT_EQ(count, tree->folderCount + tree->fileCount);
    std::set<std::string> paths;
    for (uint32_t i = 0; i < count; ++i) {
        std::string rel = all[i]->relativePath;
        paths.insert(rel);
        EXPECT_EQ(rel.find(".hidden"), std::string::npos);
        EXPECT_EQ(rel.find(".dotfile"), std::string::npos);
        EXPECT_EQ(rel.find("secret"), std::string::npos) << "followed a link out of the tree";
        EXPECT_EQ(show(all[i]->path), t.root + "/" + rel);
        if (all[i]->link) {
            EXPECT_EQ(all[i]->kind, 0u);
            EXPECT_EQ(all[i]->children, nullptr);
        }
    }
    EXPECT_TRUE(paths.count("out link"));
    EXPECT_TRUE(paths.count("out file"));
    EXPECT_TRUE(paths.count("empty.dat"));
    kivFileTreeArrayFree(all);

    // Folders only, each before its contents: here a chain, each the parent of the next.
    KIV_FILE_NODE **folders = kivFileTreeToArray(tree, &count, 1);
    ASSERT_EQ(count, static_cast<uint32_t>(KIV_FILE_TREE_MAX_DEPTH));
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(folders[i]->kind, 1u);
        EXPECT_EQ(show(folders[i]->path), t.levels[i]);
        if (i > 0) {
            EXPECT_EQ(show(folders[i]->parentPath), show(folders[i - 1]->path));
        }
    }
    // The deepest folder kept lies 48 levels below the root and holds no folder.
    KIV_FILE_NODE *deepest = folders[count - 1];
    EXPECT_EQ(std::count(deepest->relativePath, deepest->relativePath + strlen(deepest->relativePath), '/'),
              KIV_FILE_TREE_MAX_DEPTH - 1);
    uint32_t below = 0;
    KIV_FILE_NODE **rest = kivFileTreeToArray(deepest, &below, 1);
    EXPECT_EQ(below, 0u);
    EXPECT_EQ(rest, nullptr);
    kivFileTreeArrayFree(folders);
    kivFileTreeFree(tree);

    // Not recursive: the first level only.
    tree = kivFileTreeBuild(t.root.c_str(), 0, &error);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->folderCount, 1u);
    EXPECT_EQ(tree->fileCount, 3u);
    kivFileTreeFree(tree);

    // Size walk: no depth limit, dot names left out, links not entered.
    uint32_t folderCount = 99, fileCount = 99;
    kivFolderSize(t.root.c_str(), &folderCount, &fileCount);
    EXPECT_EQ(folderCount, static_cast<uint32_t>(kLevels));
    EXPECT_EQ(fileCount, static_cast<uint32_t>(kLevels) + 3);
    t.expectOutsideUntouched();
}

TEST(FileListTest, WalkCallsBackForEveryNodeAndStopsAFolderOnZero) {
    DeepTree t;
    uint32_t calls = 0;
    EXPECT_EQ(kivFileTreeWalk(t.root.c_str(), countingWalk, &calls, 1),
              static_cast<uint32_t>(KIV_FILE_TREE_MAX_DEPTH) + 3);
    EXPECT_EQ(calls, 2u * KIV_FILE_TREE_MAX_DEPTH + 3);
    EXPECT_EQ(kivFileTreeWalk(t.root.c_str(), nullptr, &calls, 1), 0u);
    EXPECT_EQ(kivFileTreeWalk(nullptr, countingWalk, &calls, 1), 0u);

    kivtest::TempDir flat;
    for (int i = 0; i < 5; ++i)
        kivtest::writeFile(flat.file("f" + std::to_string(i)), "x");
    calls = 0;
    EXPECT_EQ(kivFileTreeWalk(flat.path().c_str(), stopAtOnce, &calls, 1), 1u);
    EXPECT_EQ(calls, 1u);
}

// A walk's file nodes live until their folder's callback returns, while the
// memory of a subfolder's files is reused for the files listed after it: at
// each folder's callback every file of the folder is still whole, in folders
// of more files than one block of nodes holds, nested, and listed before and
// after their subfolders.
TEST(FileListTest, WalkFoldersSeeTheirFilesWholeAfterTheirSubfoldersWereWalked) {
    kivtest::TempDir dir;
    std::map<std::string, std::set<std::string>> expected; // relative folder ("" the root) -> file names
    auto files = [&](const std::string &folder, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string name = "file " + std::to_string(i) + ".frame";
            kivtest::writeFile(dir.file(folder.empty() ? name : folder + "/" + name), "x");
            expected[folder].insert(name);
        }
    };
    files("", 150);
    for (int s = 0; s < 4; ++s) {
        const std::string sub = "shot" + std::to_string(s);
        mkdir(dir.file(sub).c_str(), 0755);
        mkdir(dir.file(sub + "/nested").c_str(), 0755);
        files(sub, 350 + 100 * s);
        files(sub + "/nested", 300);
    }
    expected.erase(""); // the root's files are walked, but the root has no callback of its own
    struct Seen {
        std::map<std::string, std::set<std::string>> files;
        int broken = 0;
    };
    struct Case {
        const char *name;
        uint32_t (*walk)(const char *, KIV_FILE_WALK_FN, void *, int);
    } cases[] = {{"status read", kivFileTreeWalk}, {"names only", kivFileTreeWalkNames}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const uint32_t walked = c.walk(
            dir.path().c_str(),
            [](KIV_FILE_NODE *node, void *user) {
                auto *seen = static_cast<Seen *>(user);
                if (node->kind != 1 || !kivListLock(node->children)) return 1;
                const std::string folder = node->path;
                KIV_NODE *cursor = nullptr;
                while (void *item = kivListNext(node->children, &cursor)) {
                    auto *file = static_cast<KIV_FILE_NODE *>(item);
                    if (file->kind != 0) continue;
                    if (folder + "/" + file->name != file->path) ++seen->broken;
                    seen->files[node->relativePath ? node->relativePath : ""].insert(file->name);
                }
                kivListUnlock(node->children);
                return 1;
            },
            &seen, 1);
        EXPECT_EQ(walked, 150u + 4 * 300 + 350 + 450 + 550 + 650);
        EXPECT_EQ(seen.broken, 0);
        EXPECT_EQ(seen.files, expected);
    }
}

TEST(FileListTest, FindFoldersMatchesNamesDeepestFirst) {
    DeepTree t;
    KivraneCStore store;
    const char *found = kivFindFolders(t.root.c_str(), "\"quoted\"", &store, 1);
    ASSERT_NE(found, nullptr);
    // Levels 1, 5, ... 45 (the kept ones), the deepest first.
    std::vector<std::string> items;
    std::string all = found;
    for (size_t start = 0, end; start <= all.size(); start = end + 1) {
        end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        items.push_back(all.substr(start, end - start));
    }
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items.front(), t.levels[45]);
    EXPECT_EQ(items.back(), t.levels[1]);

    EXPECT_EQ(show(kivFindFolders(t.root.c_str(), "^d00 ", &store, 0)), t.levels[0]);
    EXPECT_EQ(kivFindFolders(t.root.c_str(), "^d01 ", &store, 0), nullptr); // below the first level
    EXPECT_EQ(kivFindFolders(t.root.c_str(), "(", &store, 1), nullptr);
    EXPECT_EQ(kivFindFolders(t.root.c_str(), "[0-9]+", nullptr, 1), nullptr);
    t.expectOutsideUntouched();

    kivStringSet set(",");
    EXPECT_EQ(kivStringSetAddText(&set, "a"), 1);
    EXPECT_EQ(kivStringSetAddText(&set, "a"), 0);
    EXPECT_EQ(kivStringSetAddText(&set, nullptr), 0);
}

TEST(FileListTest, FullCopyTakesEveryEntryAndRecreatesLinks) {
    DeepTree t;
    std::string target = t.top.file("copy/of project");
    uint32_t copied = kivFileTreeCopy(t.root.c_str(), nullptr, target.c_str(), 1);
    // 60 level files, the empty file, the dot file, the hidden file and the two links.
    EXPECT_EQ(copied, static_cast<uint32_t>(kLevels) + 5);
    std::map<std::string, std::string> copy = snapshot(target), original = snapshot(t.root);
    EXPECT_EQ(copy.size(), original.size());
    EXPECT_TRUE(copy == original);
    EXPECT_TRUE(isLink(target + "/out link"));
    EXPECT_TRUE(isLink(target + "/out file"));
    struct stat a, b;
    ASSERT_EQ(stat((t.levels[10] + "/f10.txt").c_str(), &a), 0);
    std::string copiedFile = target + t.levels[10].substr(t.root.size()) + "/f10.txt";
    ASSERT_EQ(stat(copiedFile.c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime, b.st_mtime);
    EXPECT_EQ(a.st_mode, b.st_mode);

    // A second copy over the first overwrites and still counts every file.
    EXPECT_EQ(kivFileTreeCopy(t.root.c_str(), nullptr, target.c_str(), 1),
              static_cast<uint32_t>(kLevels) + 5);
    t.expectOutsideUntouched();

    EXPECT_EQ(kivFileTreeCopy(nullptr, nullptr, target.c_str(), 1), 0u);
    EXPECT_EQ(kivFileTreeCopy(t.root.c_str(), nullptr, nullptr, 1), 0u);
    EXPECT_EQ(kivFileTreeCopy((t.root + "/empty.dat").c_str(), nullptr, target.c_str(), 1), 0u);
}

TEST(FileListTest, FullCopyReportsAPartialCopyAsNothingDone) {
    DeepTree t;
    std::string target = t.top.file("copy");
    ASSERT_EQ(kivFileTreeCopy(t.root.c_str(), nullptr, target.c_str(), 1),
              static_cast<uint32_t>(kLevels) + 5);
    // A destination entry that is a link to a device that takes no byte: the
    // copy never writes through it and reports failure.
    std::string deep = target + t.levels[3].substr(t.root.size()) + "/f3.txt";
    unlink(deep.c_str());
    ASSERT_EQ(symlink("/dev/full", deep.c_str()), 0);
    EXPECT_EQ(kivFileTreeCopy(t.root.c_str(), nullptr, target.c_str(), 1), 0u);
    EXPECT_TRUE(isLink(deep));
}

TEST(FileListTest, NodeCopyFollowsTheBuiltTree) {
    DeepTree t;
    std::string target = t.top.file("node copy");
    mkdir(target.c_str(), 0755);
    uint32_t copied = kivFileTreeCopy(t.root.c_str(), nullptr, target.c_str(), 0);
    EXPECT_EQ(copied, static_cast<uint32_t>(KIV_FILE_TREE_MAX_DEPTH) + 3);
    EXPECT_TRUE(kivtest::exists(target + "/empty.dat"));
    EXPECT_FALSE(kivtest::exists(target + "/.hidden"));
    EXPECT_FALSE(kivtest::exists(target + "/.dotfile"));
    EXPECT_TRUE(isLink(target + "/out link"));
    std::string deepestKept = target + t.levels[KIV_FILE_TREE_MAX_DEPTH - 1].substr(t.root.size());
    EXPECT_EQ(kivtest::readFile(deepestKept + "/f47.txt"), "level 47");
    EXPECT_FALSE(kivtest::exists(target + t.levels[KIV_FILE_TREE_MAX_DEPTH].substr(t.root.size())));
    t.expectOutsideUntouched();
}

TEST(FileListTest, NodeCopyNeverCountsAFailedCopyAsAnEmptyFile) {
    kivtest::TempDir src, dst;
    kivtest::writeFile(src.file("data.bin"), "important");
    kivtest::writeFile(src.file("empty"), "");
    // The copy of data.bin cannot be written (the destination name leads to a
    // device that takes no byte); opening it would still succeed.
    ASSERT_EQ(symlink("/dev/full", dst.file("data.bin").c_str()), 0);
    EXPECT_EQ(kivFileTreeCopy(src.path().c_str(), nullptr, dst.path().c_str(), 0), 1u); // only "empty"
    EXPECT_TRUE(kivtest::exists(dst.file("empty")));
}

TEST(FileListTest, DeleteRemovesTheTreeAndNothingOutsideIt) {
    DeepTree t;
    std::map<std::string, std::string> before = snapshot(t.root);
    uint32_t removed = kivFileTreeDelete(t.root.c_str(), 1, 1, 0);
    EXPECT_EQ(removed, before.size() + 1); // every entry and the folder itself
    EXPECT_FALSE(kivtest::exists(t.root));
    t.expectOutsideUntouched();
}

TEST(FileListTest, DeleteCanKeepTheFolderAndRespectsAge) {
    DeepTree t;
    // Written a moment ago: an age of an hour protects it.
    EXPECT_EQ(kivFileTreeDelete(t.root.c_str(), 1, 0, 3600), 0u);
    EXPECT_TRUE(kivtest::exists(t.levels[59]));

    // A folder without any permission inside the tree is still emptied.
    chmod(t.levels[2].c_str(), 0);
    size_t entries = snapshot(t.root).size();
    chmod(t.levels[2].c_str(), 0755);
    chmod(t.levels[2].c_str(), 0);
    EXPECT_EQ(kivFileTreeDelete((t.root + "/").c_str(), 0, 0, 0), entries);
    EXPECT_TRUE(kivtest::exists(t.root));
    EXPECT_TRUE(snapshot(t.root).empty());
    t.expectOutsideUntouched();
}

TEST(FileListTest, DeleteOfALinkToAFolderRemovesNothing) {
    kivtest::TempDir dir, outside;
    kivtest::writeFile(outside.file("keep"), "x");
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(kivFileTreeDelete(dir.file("link").c_str(), 1, 1, 0), 0u);
    EXPECT_EQ(kivtest::readFile(outside.file("keep")), "x");
    EXPECT_TRUE(isLink(dir.file("link")));
    EXPECT_EQ(kivFileTreeDelete(outside.file("keep").c_str(), 1, 1, 0), 0u);
    EXPECT_EQ(kivFileTreeDelete(nullptr, 1, 1, 0), 0u);

    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0555), 0);
    EXPECT_EQ(kivFolderRemove(dir.file("empty").c_str()), 1);
    EXPECT_EQ(kivFolderRemove(dir.file("empty").c_str()), 0);
}

TEST(FileListTest, SizesAndTimes) {
    kivtest::TempDir dir, outside;
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file(".dot").c_str(), 0755);
    kivtest::writeFile(dir.file("a"), "12345");
    kivtest::writeFile(dir.file("sub/b"), "123");
    kivtest::writeFile(dir.file(".dot/c"), "1234567");
    kivtest::writeFile(outside.file("new"), "n");

    uint32_t folders = 7, files = 7;
    EXPECT_EQ(kivFolderSize(dir.path().c_str(), &folders, &files), 8u);
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(files, 2u);
    folders = files = 7;
    EXPECT_EQ(kivFolderSize(dir.file("missing").c_str(), &folders, &files), 0u);
    EXPECT_EQ(folders, 7u);
    EXPECT_EQ(kivPathSize(dir.path().c_str()), 8);
    EXPECT_EQ(kivPathSize(dir.file("a").c_str()), 5);
    EXPECT_EQ(kivPathSize(dir.file("missing").c_str()), -1);
    EXPECT_EQ(kivPathSize(""), -1);
    EXPECT_EQ(kivFileGetSize(dir.file("a").c_str()), 5);
    EXPECT_EQ(kivFileGetSize(nullptr), -1);
    EXPECT_EQ(kivFileGetSize32(dir.file("missing").c_str()), 0u);

    // The newest time below a folder counts dot entries but never a link's target.
    setMtime(dir.file("a"), 1700000000);
    setMtime(dir.file("sub/b"), 1700000100);
    setMtime(dir.file(".dot/c"), 1700000200);
    setMtime(outside.file("new"), 1800000000);
    ASSERT_EQ(symlink(outside.file("new").c_str(), dir.file("sub/link").c_str()), 0);
    setMtime(dir.file("sub/link"), 1600000000);
    EXPECT_EQ(kivPathModifiedTime(dir.path().c_str()), 1700000200u);
    EXPECT_EQ(kivPathModifiedTime(dir.file("a").c_str()), 1700000000u);
    EXPECT_EQ(kivPathModifiedTime(dir.file("missing").c_str()), 0u);
    KivraneCStore store;
    EXPECT_EQ(kivFileModifiedTimeWide(store.utf8ToWide(dir.file("sub/b").c_str())), 1700000100u);
    EXPECT_EQ(kivFileGetSizeWide(store.utf8ToWide(dir.file("sub/b").c_str())), 3);
    EXPECT_EQ(kivIsDirectoryWide(store.utf8ToWide(dir.file("sub").c_str())), 1);
    EXPECT_EQ(kivIsDirectory(dir.file("a").c_str()), 0);

    // An old tree is deleted despite the age guard.
    EXPECT_GT(kivFileTreeDelete(dir.path().c_str(), 1, 0, 3600), 0u);
    EXPECT_EQ(kivtest::readFile(outside.file("new")), "n");
}

TEST(FileListTest, LargeFolderIsScannedWhole) {
    // A folder much larger than one listing buffer.
    kivtest::TempDir dir;
    uint64_t bytes = 0;
    for (int i = 0; i < 1200; ++i) {
        kivtest::writeFile(dir.file("f" + std::to_string(i)), std::string(i % 50, 'b'));
        bytes += i % 50;
    }
    int error = 0;
    KIV_FILE_NODE *tree = kivFileTreeBuild(dir.path().c_str(), 1, &error);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->fileCount, 1200u);
    EXPECT_EQ(tree->totalBytes, bytes);
    uint32_t count = 0;
    KIV_FILE_NODE **all = kivFileTreeToArray(tree, &count, 0);
    ASSERT_EQ(count, 1200u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(all[i]->size, atoi(all[i]->name + 1) % 50) << all[i]->name;
    kivFileTreeArrayFree(all);
    kivFileTreeFree(tree);
}

TEST(FileListTest, WideNodesCarryTheSameFields) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("sz\xC3\xA9ne.ma"), "1234");
    KivraneCStore store;
    int error = 0;
    KIV_FILE_NODE_WIDE *node = kivFileNodeCreateWide(store.utf8ToWide(dir.file("sz\xC3\xA9ne.ma").c_str()),
                                                     u"sz\u00e9ne.ma", u"sz\u00e9ne.ma", &error);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, 0u);
    EXPECT_EQ(node->size, 4);
    EXPECT_EQ(std::u16string(node->baseName), u"sz\u00e9ne");
    EXPECT_EQ(std::u16string(node->extension), u"ma");
    EXPECT_EQ(std::u16string(node->parentPath), std::u16string(store.utf8ToWide(dir.path().c_str())));
    EXPECT_EQ(std::u16string(node->accessText).size(), 24u);
    kivFileNodeFreeWide(node);
    KIV_FILE_NODE_WIDE *folder =
        kivFileNodeCreateWide(store.utf8ToWide(dir.path().c_str()), nullptr, u"x", &error);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->kind, 1u);
    EXPECT_NE(folder->children, nullptr);
    kivFileNodeFreeWide(folder);
    EXPECT_EQ(kivFileNodeCreateWide(u"/no/such/path", nullptr, u"path", &error), nullptr);
    EXPECT_EQ(error, KIV_FILE_ERROR_STATUS);
}

TEST(FileListTest, FullCopyIntoItsOwnSubfolderEnds) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("a"), "1");
    mkdir(dir.file("sub").c_str(), 0755);
    kivtest::writeFile(dir.file("sub/b"), "2");
    EXPECT_EQ(kivFileTreeCopy(dir.path().c_str(), nullptr, dir.file("sub/backup").c_str(), 1), 2u);
    EXPECT_EQ(kivtest::readFile(dir.file("sub/backup/sub/b")), "2");
    EXPECT_FALSE(kivtest::exists(dir.file("sub/backup/sub/backup")));
}

namespace {

// Every field of a node but its children, as one line.
std::string describe(const KIV_FILE_NODE *n) {
    return std::to_string(n->kind) + "|" + show(n->path) + "|" + show(n->relativePath) + "|" +
           show(n->parentPath) + "|" + show(n->parentName) + "|" + show(n->name) + "|" + show(n->baseName) +
           "|" + show(n->extension) + "|" + std::to_string(n->size) + "|" + n->creationText + "|" +
           n->accessText + "|" + std::to_string(n->accessTime) + "|" + std::to_string(n->modificationTime) +
           "|" + std::to_string(n->creationTime) + "|" + std::to_string(n->link) + "|" +
           std::to_string(n->children ? kivListCount(n->children) : 0);
}

// The nodes below a folder in the order a walk reports them: each folder's
// entries in listing order, a subfolder after its contents.
void walkOrder(KIV_FILE_NODE *folder, std::vector<std::string> &out) {
    if (!folder->children) return;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(folder->children, &cursor)) {
        auto *child = static_cast<KIV_FILE_NODE *>(item);
        walkOrder(child, out);
        out.push_back(describe(child));
    }
}

int recordWalk(KIV_FILE_NODE *node, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(describe(node));
    return 1;
}

} // namespace

// The tree built by several threads is node for node the tree the one-thread
// walk builds: a folder wider than the threads keep waiting (so some folders
// are listed at once by the thread that found them), the depth limit, dot
// names, links and names with and without dots.
TEST(FileListTest, ThreadedBuildMatchesTheWalk) {
    DeepTree t;
    std::string wide = t.root + "/wide";
    mkdir(wide.c_str(), 0755);
    for (int i = 0; i < 300; ++i) {
        std::string folder = wide + "/w" + std::to_string(i);
        mkdir(folder.c_str(), 0755);
        kivtest::writeFile(folder + "/a.b.c", std::string(size_t(i), 'x'));
        kivtest::writeFile(folder + "/no dot", "y");
        kivtest::writeFile(folder + "/trailing.", "z");
        mkdir((folder + "/sub").c_str(), 0755);
        kivtest::writeFile(folder + "/sub/.hidden", "h");
        kivtest::writeFile(folder + "/sub/deep.txt", "d");
    }
    EXPECT_EQ(symlink("w1", (wide + "/link to folder").c_str()), 0);
    EXPECT_EQ(symlink("w1/a.b.c", (wide + "/link to file.c").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", (wide + "/dangling").c_str()), 0);

    // A first listing of each new folder moves its access time; after it both builds see the same times.
    int error = 0;
    kivFileTreeFree(kivFileTreeBuild(t.root.c_str(), 1, &error));
    std::vector<std::string> walked;
    uint32_t walkedFiles = kivFileTreeWalk(t.root.c_str(), recordWalk, &walked, 1);
    KIV_FILE_NODE *tree = kivFileTreeBuild(t.root.c_str(), 1, &error);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(error, 0);
    std::vector<std::string> built;
    walkOrder(tree, built);
    ASSERT_EQ(built.size(), walked.size());
    for (size_t i = 0; i < built.size(); ++i)
        ASSERT_EQ(built[i], walked[i]) << "node " << i;

    uint32_t folders = 0, files = 0;
    uint64_t bytes = 0;
    for (const std::string &line : walked) {
        if (line[0] == '1') {
            ++folders;
        } else {
            ++files;
        }
    }
    uint32_t count = 0;
    KIV_FILE_NODE **all = kivFileTreeToArray(tree, &count, 0);
    for (uint32_t i = 0; i < count; ++i)
        if (all[i]->kind == 0 && all[i]->size > 0) bytes += uint64_t(all[i]->size);
    kivFileTreeArrayFree(all);
    EXPECT_EQ(tree->fileCount, files);
    EXPECT_EQ(tree->fileCount, walkedFiles);
    EXPECT_EQ(tree->folderCount, folders);
    EXPECT_EQ(tree->totalBytes, bytes);
    EXPECT_EQ(files, 300u * 4 + 3 + KIV_FILE_TREE_MAX_DEPTH + 3); // wide, then the deep tree's files
    kivFileTreeFree(tree);
}

// A node taken out of a built tree belongs to the caller: it outlives the
// tree, and the tree outlives it, whichever is freed first. The folder is
// wide enough that its nodes fill more than one of the tree's blocks.
TEST(FileListTest, NodeTakenOutOfATreeOutlivesIt) {
    kivtest::TempDir dir;
    mkdir(dir.file("keep").c_str(), 0755);
    for (int i = 0; i < 3000; ++i)
        kivtest::writeFile(dir.file("keep/frame " + std::to_string(i) + ".exr"), "x");
    kivtest::writeFile(dir.file("a.txt"), "abc");
    for (bool treeFirst : {true, false}) {
        SCOPED_TRACE(treeFirst ? "tree freed first" : "node freed first");
        int error = 0;
        KIV_FILE_NODE *tree = kivFileTreeBuild(dir.path().c_str(), 1, &error);
        ASSERT_NE(tree, nullptr);
        KIV_FILE_NODE *keep = nullptr;
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(tree->children, &cursor))
            if (strcmp(static_cast<KIV_FILE_NODE *>(item)->name, "keep") == 0)
                keep = static_cast<KIV_FILE_NODE *>(item);
        ASSERT_NE(keep, nullptr);
        ASSERT_EQ(kivListDetach(tree->children, keep), keep);
        std::vector<std::string> before, after;
        walkOrder(keep, before);
        ASSERT_EQ(before.size(), 3000u);
        if (treeFirst) kivFileTreeFree(tree);
        walkOrder(keep, after);
        EXPECT_EQ(after, before);
        EXPECT_EQ(show(keep->path), dir.file("keep"));
        kivFileNodeFree(keep);
        if (!treeFirst) {
            ASSERT_EQ(kivListCount(tree->children), 1u);
            EXPECT_STREQ(static_cast<KIV_FILE_NODE *>(kivListFirst(tree->children))->name, "a.txt");
            kivFileTreeFree(tree);
        }
    }
}

namespace {

struct NamesWalk {
    std::vector<std::string> nodes;
    std::map<std::string, bool> unread; // relative path -> listed without status
    bool filled = true;
};

// A node as describe() shows it, without the time texts its times make.
std::string describeTimes(const KIV_FILE_NODE *n) {
    KIV_FILE_NODE plain = *n;
    plain.creationText[0] = plain.accessText[0] = '\0';
    return describe(&plain);
}

int recordWalkTimes(KIV_FILE_NODE *node, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(describeTimes(node));
    return 1;
}

// Records each node as the full walk would have made it: an unread node gets
// the status a read through its path gives, as the sync upload's record
// workers read it.
int recordNamesWalk(KIV_FILE_NODE *node, void *user) {
    auto *walk = static_cast<NamesWalk *>(user);
    walk->unread[show(node->relativePath)] = node->statusUnread != 0;
    if (node->statusUnread) {
        KIV_FILE_STATUS status;
        if (!kivFileEntryStatus(node->path, &status) || status.kind != 0) walk->filled = false;
        node->size = status.size;
        node->accessTime = status.accessTime;
        node->modificationTime = status.modificationTime;
        node->creationTime = status.creationTime;
        node->link = status.link;
    }
    walk->nodes.push_back(describeTimes(node));
    return 1;
}

} // namespace

// The walk that lists names only, with each unread node's status read
// afterwards, gives node for node what the full walk gives; files alone come
// unread, and the status of each entry tells readability as access() does.
TEST(FileListTest, NamesWalkWithStatusReadMatchesTheWalk) {
    kivtest::TempDir dir;
    kivtest::TempDir outside;
    const std::string root = dir.path();
    mkdir(dir.file("sub").c_str(), 0755);
    kivtest::writeFile(dir.file("a.txt"), "abc");
    kivtest::writeFile(dir.file("sub/b"), "12345");
    kivtest::writeFile(dir.file("sub/.dot"), "hidden");
    kivtest::writeFile(dir.file("locked.bin"), "no");
    chmod(dir.file("locked.bin").c_str(), 0);
    kivtest::writeFile(dir.file("others only"), "o");
    chmod(dir.file("others only").c_str(), 0044);
    kivtest::writeFile(outside.file("target"), "target text");
    setMtime(outside.file("target"), 1000000);
    ASSERT_EQ(symlink(outside.file("target").c_str(), dir.file("link to file").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.file("link to folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);

    struct Row {
        const char *relative;
        bool unread;   // listed by the names walk without its status
        bool readable; // for a caller other than root
        bool rootOnly; // readable only as root: the row's readability is skipped as root
    };
    const Row rows[] = {
        {"a.txt", true, true, false},           {"sub", false, true, false},
        {"sub/b", true, true, false},           {"locked.bin", true, false, true},
        {"others only", true, false, true},     {"link to file", false, true, false},
        {"link to folder", false, true, false}, {"dangling", false, false, false},
    };

    // A first listing of each new folder moves its access time; after it both walks see the same times.
    std::vector<std::string> walked;
    kivFileTreeWalk(root.c_str(), recordWalkTimes, &walked, 1);
    walked.clear();
    const uint32_t files = kivFileTreeWalk(root.c_str(), recordWalkTimes, &walked, 1);
    NamesWalk names;
    EXPECT_EQ(kivFileTreeWalkNames(root.c_str(), recordNamesWalk, &names, 1), files);
    EXPECT_TRUE(names.filled);
    ASSERT_EQ(names.nodes.size(), walked.size());
    for (size_t i = 0; i < walked.size(); ++i)
        EXPECT_EQ(names.nodes[i], walked[i]) << "node " << i;
    EXPECT_EQ(names.unread.size(), std::size(rows));

    const int64_t reader = kivFileReadingUser();
    EXPECT_EQ(reader, int64_t(getuid()));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.relative);
        const std::string path = dir.file(row.relative);
        ASSERT_EQ(names.unread.count(row.relative), 1u);
        EXPECT_EQ(names.unread[row.relative], row.unread);
        KIV_FILE_STATUS status;
        ASSERT_EQ(kivFileEntryStatus(path.c_str(), &status), 1);
        const int readable = kivFileEntryReadable(path.c_str(), &status, reader);
        EXPECT_EQ(readable, access(path.c_str(), R_OK) == 0 ? 1 : 0);
        if (!(row.rootOnly && getuid() == 0)) {
            EXPECT_EQ(readable != 0, row.readable);
        }
    }
    KIV_FILE_STATUS link;
    ASSERT_EQ(kivFileEntryStatus(dir.file("link to file").c_str(), &link), 1);
    EXPECT_EQ(link.link, 1u);
    EXPECT_EQ(link.size, 11);
    EXPECT_EQ(link.modificationTime, 1000000);
}

// An unread node whose entry went since the listing has no status to read;
// one that became a folder reads as a folder.
TEST(FileListTest, StatusReadAfterTheListingSeesAnEntryGoneOrNowAFolder) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("gone"), "x");
    kivtest::writeFile(dir.file("folder now"), "x");
    struct Seen {
        std::map<std::string, std::string> read; // name -> "none", or the kind read
    } seen;
    kivFileTreeWalkNames(
        dir.path().c_str(),
        [](KIV_FILE_NODE *node, void *user) {
            auto *s = static_cast<Seen *>(user);
            const std::string name = node->name;
            EXPECT_EQ(node->statusUnread, 1u) << name;
            unlink(node->path);
            if (name == "folder now") mkdir(node->path, 0755);
            KIV_FILE_STATUS status;
            s->read[name] = kivFileEntryStatus(node->path, &status) ? std::to_string(status.kind) : "none";
            return 1;
        },
        &seen, 1);
    EXPECT_EQ(seen.read, (std::map<std::string, std::string>{{"folder now", "1"}, {"gone", "none"}}));
}

// Readability from the status agrees with access() for a caller that is not
// root, owner or not, with and without the owner's read bit, and for a
// caller whose effective ids differ from its real ones. The caller is a
// child process that takes another user's ids (run as root only).
TEST(FileListTest, ReadableFromTheStatusAgreesWithAccessForOtherUsers) {
    if (getuid() != 0) GTEST_SKIP() << "taking another user's ids needs root";
    const uid_t user = 65534;
    kivtest::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    struct Row {
        const char *name;
        uid_t owner;
        mode_t mode;
        bool readable;
    };
    const Row rows[] = {
        {"own readable", user, 0400, true}, {"own no read bit", user, 0044, false},
        {"own nothing", user, 0000, false}, {"root's readable", 0, 0644, true},
        {"root's private", 0, 0600, false}, {"root's group only", 0, 0640, false},
    };
    for (const Row &row : rows) {
        kivtest::writeFile(dir.file(row.name), "x");
        ASSERT_EQ(chown(dir.file(row.name).c_str(), row.owner, 0), 0);
        ASSERT_EQ(chmod(dir.file(row.name).c_str(), row.mode), 0);
    }
    for (bool sameIds : {true, false}) {
        SCOPED_TRACE(sameIds ? "real ids" : "other effective ids");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's failures are its exit code: bit i for row i, 64 for the reader.
            // It works in the folder itself: the folders above are private to root.
            if (chdir(dir.path().c_str()) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(user, user, user) != 0 || setresuid(user, sameIds ? user : 0, 0) != 0)
                _exit(127);
            int failed = 0;
            const int64_t reader = kivFileReadingUser();
            if (reader != (sameIds ? int64_t(user) : -1)) failed |= 64;
            for (size_t i = 0; i < std::size(rows); ++i) {
                KIV_FILE_STATUS status;
                if (!kivFileEntryStatus(rows[i].name, &status) ||
                    kivFileEntryReadable(rows[i].name, &status, reader) != (rows[i].readable ? 1 : 0))
                    failed |= 1 << i;
            }
            _exit(failed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Looked up from their folder's handle, entries read as through their whole
// path: links described and not followed (their targets' size for a file),
// folders, missing entries and folders, a folder reached through a link, one
// that cannot be opened, names of every kind of byte, and paths asked whole.
// One lookup serves every row, so its handle is kept or changed as the
// folders come.
TEST(FileListTest, FolderLookupReadsAsTheWholePath) {
    kivtest::TempDir dir;
    kivtest::TempDir outside;
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("shut").c_str(), 0755);
    const std::string odd = "sp ace,\\back\n\t-\xff\xfe \xc3\xa9'\"";
    for (const char *file : {"a.txt", "sub/b", "shut/f", "locked"})
        kivtest::writeFile(dir.file(file), file);
    kivtest::writeFile(dir.file("sub/" + odd), "odd");
    chmod(dir.file("locked").c_str(), 0);
    chmod(dir.file("shut").c_str(), 0);
    kivtest::writeFile(outside.file("target"), "target text");
    setMtime(outside.file("target"), 1000000);
    ASSERT_EQ(symlink(outside.file("target").c_str(), dir.file("sub/link to file").c_str()), 0);
    ASSERT_EQ(symlink("../sub", dir.file("sub/link to folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("sub/dangling").c_str()), 0);
    kivtest::UnopenableFolder deep(dir.path());

    struct Row {
        std::string path;
        int found; // for root, who reads everything; -1: only another user knows
        int kind, link;
    };
    const Row rows[] = {
        {dir.file("a.txt"), 1, 0, 0},
        {dir.file("sub/b"), 1, 0, 0},
        {dir.file("a.txt"), 1, 0, 0}, // back to a folder left
        {dir.file("sub/" + odd), 1, 0, 0},
        {dir.file("sub/link to file"), 1, 0, 1},
        {dir.file("sub/link to folder"), 1, 0, 1},
        {dir.file("sub/dangling"), 1, 0, 1},
        {dir.file("sub/link to folder/b"), 1, 0, 0}, // the folder reached through a link
        {dir.file("sub"), 1, 1, 0},
        {dir.file("sub/."), 1, 1, 0},
        {dir.file("sub/.."), 1, 1, 0},
        {dir.file("sub//b"), 1, 0, 0},
        {dir.file("sub/"), 1, 1, 0}, // asked whole
        {dir.file("missing"), 0, 0, 0},
        {dir.file("missing/b"), 0, 0, 0}, // no folder to open
        {dir.file("a.txt/b"), 0, 0, 0},   // not a folder
        {dir.file("locked"), 1, 0, 0},
        {dir.file("shut/f"), -1, 0, 0}, // a folder no other user may search
        {deep.path() + "/b", 0, 0, 0},  // a folder whose path is too long to open
        {"/", 1, 1, 0},                 // asked whole
    };
    const int64_t reader = kivFileReadingUser();
    KIV_FOLDER_LOOKUP *lookup = kivFolderLookupCreate();
    ASSERT_NE(lookup, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.path));
        KIV_FILE_STATUS whole{}, looked{};
        const int found = kivFileEntryStatus(row.path.c_str(), &whole);
        ASSERT_EQ(kivFolderLookupStatus(lookup, row.path.c_str(), &looked), found);
        if (getuid() == 0 && row.found >= 0) {
            EXPECT_EQ(found, row.found);
        }
        if (found) {
            EXPECT_EQ(looked.kind, uint32_t(row.kind));
            EXPECT_EQ(looked.link, uint32_t(row.link));
            EXPECT_EQ(looked.kind, whole.kind);
            EXPECT_EQ(looked.link, whole.link);
            EXPECT_EQ(looked.mode, whole.mode);
            EXPECT_EQ(looked.owner, whole.owner);
            EXPECT_EQ(looked.size, whole.size);
            EXPECT_EQ(looked.modificationTime, whole.modificationTime);
            EXPECT_EQ(looked.creationTime, whole.creationTime);
        }
        // Readability asked of access() (no status), and settled by the status where it can be.
        EXPECT_EQ(kivFolderLookupReadable(lookup, row.path.c_str(), nullptr, reader),
                  access(row.path.c_str(), R_OK) == 0 ? 1 : 0);
        EXPECT_EQ(kivFolderLookupReadable(lookup, row.path.c_str(), found ? &looked : nullptr, reader),
                  kivFileEntryReadable(row.path.c_str(), found ? &whole : nullptr, reader));
    }
    KIV_FILE_STATUS link{};
    ASSERT_EQ(kivFolderLookupStatus(lookup, dir.file("sub/link to file").c_str(), &link), 1);
    EXPECT_EQ(link.size, 11);
    EXPECT_EQ(link.modificationTime, 1000000);
    kivFolderLookupFree(lookup);

    // No lookup asks the whole path; null and empty paths read nothing.
    KIV_FILE_STATUS status{};
    EXPECT_EQ(kivFolderLookupStatus(nullptr, dir.file("sub/b").c_str(), &status), 1);
    EXPECT_EQ(status.size, 5);
    EXPECT_EQ(kivFolderLookupStatus(nullptr, nullptr, &status), 0);
    EXPECT_EQ(kivFolderLookupStatus(nullptr, "", &status), 0);
    EXPECT_EQ(kivFolderLookupReadable(nullptr, "", nullptr, reader), 0);
    kivFolderLookupFree(nullptr);
    chmod(dir.file("shut").c_str(), 0755);
}
