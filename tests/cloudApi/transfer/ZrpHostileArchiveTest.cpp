// The packing tool zrp against archives and packs a hostile or broken farm
// sends: links pointing out of the output folder, a gzip stream whose check
// sum is wrong, entries that cannot all take their places, and decompression
// bombs. Each is refused with exit code 1 and the output folder is left as it
// was: nothing placed, nothing written through, nothing left behind.
#include "KivranePackedFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <archive.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kivtest::TempDir;
using Entry = kivtest::TarEntry;

namespace {

std::string zrp() {
    return kivtest::programFolder() + "/zrp";
}

// Every path below the folder with its kind and contents ("l:" a link's
// target, "d" a folder), links not followed.
std::vector<std::string> snapshot(const std::string &folder) {
    std::vector<std::string> seen;
    std::function<void(const std::string &, const std::string &)> walk = [&](const std::string &path,
                                                                             const std::string &shown) {
        for (const std::string &name : kivtest::folderNames(path)) {
            const std::string full = path + "/" + name, label = shown + name;
            struct stat status;
            if (lstat(full.c_str(), &status) != 0) continue;
            if (S_ISLNK(status.st_mode)) {
                char target[4096] = {};
                readlink(full.c_str(), target, sizeof target - 1);
                seen.push_back(label + " l:" + target);
            } else if (S_ISDIR(status.st_mode)) {
                seen.push_back(label + " d");
                walk(full, label + "/");
            } else {
                seen.push_back(label + " " + kivtest::readFile(full));
            }
        }
    };
    walk(folder, "");
    return seen;
}

std::string flipped(std::string bytes, size_t at) {
    bytes[at] = char(bytes[at] ^ 0x5A);
    return bytes;
}

// Bytes that do not compress: deflate keeps them in stored blocks, as they are.
std::string randomBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 7;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    return bytes;
}

} // namespace

// The user's output folder holds aa*.txt and cc, a folder "zz", and a file
// "victim.txt" beside it; each archive is refused and changes nothing there or beside it.
TEST(ZrpHostileArchive, RefusedArchivesLeaveTheOutputFolderAsItWas) {
    struct Case {
        const char *label;
        std::vector<Entry> entries;
        // Changes the archive's bytes after it was written (a damaged stream).
        std::function<std::string(const std::string &)> damage;
    };
    std::vector<Entry> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({Entry::File, "aa" + std::to_string(i) + ".txt", "new"});
    // Whatever order the folder lists its entries in, the one that cannot take
    // its place is most likely not the first: others are moved before it.
    std::vector<Entry> fileOverFolder = many, folderOverFile = many;
    fileOverFolder.push_back({Entry::File, "zz", "a file where the user has a folder"});
    folderOverFile.push_back({Entry::File, "cc/inner", "a folder where the user has a file"});
    const std::string stored = randomBytes(100000);
    std::vector<Case> cases = {
        {"absolute link", {{Entry::File, "a.txt", "x"}, {Entry::Symlink, "l", "/etc/passwd"}}, nullptr},
        {"link climbing out", {{Entry::Symlink, "l", "../../outside/victim.txt"}}, nullptr},
        {"link climbing out of a sub folder",
         {{Entry::Folder, "sub", ""}, {Entry::Symlink, "sub/l", "../../victim.txt"}},
         nullptr},
        {"link out through a link to the root",
         {{Entry::Symlink, "x", "."}, {Entry::Symlink, "l", "x/../victim.txt"}},
         nullptr},
        {"file over a folder, half-way", fileOverFolder, nullptr},
        {"folder over a file, half-way", folderOverFile, nullptr},
        {"gzip CRC trailer wrong",
         {{Entry::File, "aa1.txt", stored}},
         [](const std::string &bytes) { return flipped(bytes, bytes.size() - 8); }},
        {"gzip byte flipped in a stored block",
         {{Entry::File, "aa1.txt", stored}},
         [](const std::string &bytes) { return flipped(bytes, bytes.size() / 2); }},
        {"gzip bomb", {{Entry::File, "aa1.txt", std::string(64u << 20, '\0')}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string output = dir.file("home/out");
        for (int i = 0; i < 20; ++i)
            kivtest::writeFile(output + "/aa" + std::to_string(i) + ".txt", "old");
        kivtest::writeFile(output + "/zz/keep.txt", "kept");
        kivtest::writeFile(output + "/cc", "old");
        kivtest::writeFile(dir.file("home/victim.txt"), "victim");
        const std::vector<std::string> before = snapshot(dir.file("home"));
        const std::string archive = dir.file("in.tar.gz");
        kivtest::writeTarArchive(archive, ARCHIVE_FILTER_GZIP, c.entries);
        if (c.damage) kivtest::writeFile(archive, c.damage(kivtest::readFile(archive)));
        EXPECT_EQ(kivtest::runProgram({zrp(), "--unZip", archive, "--outputFolder", output}), 1);
        EXPECT_EQ(snapshot(dir.file("home")), before);
    }
}

// A farm pack that unpacks to far more than its size is refused before its
// archive is written whole; the output folder gets nothing and keeps no leftovers.
TEST(ZrpHostileArchive, PackBombIsRefused) {
    TempDir dir;
    const std::string tar = dir.file("bomb.tar"), pack = dir.file("bomb.pack"), output = dir.file("out");
    kivtest::writeTarArchive(tar, ARCHIVE_FILTER_NONE,
                             {{Entry::File, "zeros", std::string(64u << 20, '\0')}});
    ASSERT_EQ(kivFilePack(tar.c_str(), pack.c_str()), 1);
    unlink(tar.c_str());
    kivtest::writeFile(output + "/old.txt", "old");
    EXPECT_EQ(kivtest::runProgram(
                  {zrp(), "--unPack", pack, "--outputFolder", output, "--username", "U", "--miscValue", "2"}),
              1);
    EXPECT_EQ(snapshot(output), std::vector<std::string>{"old.txt old"});
}
