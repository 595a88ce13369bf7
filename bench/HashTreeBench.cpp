// Hashing a project tree as an upload check does (listing, content SHA-1 on
// every hardware thread, the SQLite hash cache), as whole processes taking
// turns with the standard tools on the same tree:
//   cold (empty cache, every file read)  vs  find TREE -type f -print0 | xargs -0 -P<cpus> -n<files/cpus>
//   sha1sum warm (every file cached, none read)  vs  find TREE -type f -printf '%s %T@\n'  (a listing with
//   one
//                                             status read per file: the floor)
// Our side is this program re-run as a child (process start and cache open
// included). The page cache holds the whole tree for every run of both sides:
// one untimed pipeline run reads it in first. Every size given runs in its own
// tree so the cost per file can be compared across sizes.
//
//   HashTreeBench [--files=2000,20000,100000] [--kib=100] [--pairs=3]
#include "BenchPairs.h"
#include "KivraneFileList.h"
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "KivraneSync.h"
#include "cloudApiAsioControl.h"

#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace {

using benchpairs::Command;

// Files of about equal size (they differ by a few bytes, and each one's first
// bytes differ) in folders of 500.
bool makeTree(const std::string &tree, uint32_t files, uint64_t bytesEach) {
    mkdir(tree.c_str(), 0755);
    std::vector<char> content(bytesEach + 64);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 2654435761u >> 24);
    for (uint32_t i = 0; i < files; ++i) {
        std::string dir = tree + "/folder " + std::to_string(i / 500);
        if (i % 500 == 0) mkdir(dir.c_str(), 0755);
        std::string path = dir + "/file " + std::to_string(i) + ".bin";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t size = size_t(bytesEach + i % 64);
        memcpy(content.data(), &i, sizeof i);
        bool written = fd >= 0 && write(fd, content.data(), size) == ssize_t(size);
        if (fd >= 0) close(fd);
        if (!written) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

void removeDb(const std::string &db) {
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((db + suffix).c_str());
}

// The child: one pass of the product's path over the tree, as a transfer runs
// it (the check's hashing started, the folder listed without status reads). Exit 0 when
// every file was hashed (cold) or none had to be read (warm).
int child(const std::string &mode, const std::string &tree, const std::string &db, uint32_t files) {
    cloudAsioControl::Options options;
    options.hashCachePath = db;
    auto holder = std::make_unique<cloudAsioControl>(options);
    cloudAsioControl &control = *holder;
    if (!control.hashCacheOpen()) return 2;
    auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
    entry->localFolder = kivPathWide(tree);
    kivSafeVector<std::u16string> work;
    size_t hashed = 0;
    std::thread check([&] { hashed = control.hashFiles(entry, work).size(); });
    kivFolderListFilesWide(entry->localFolder, work, true, false);
    check.join();
    uint64_t hashes = control.contentHashes();
    holder.reset(); // the cache closed, as the product's controller closes it
    if (hashed != files) return 3;
    if (mode == "cold" && hashes != files) return 4;
    if (mode == "warm" && hashes != 0) return 5;
    return 0;
}

void printRow(const char *what, uint32_t files, const benchpairs::PairTimes &times, const char *peer) {
    benchpairs::Spread ours = benchpairs::spreadOf(times.ours), theirs = benchpairs::spreadOf(times.peer);
    printf("  %-5s ours   %8.3f s median [%.3f .. %.3f]  %7.2f us/file\n", what, ours.median, ours.low,
           ours.high, ours.median * 1e6 / files);
    printf("  %-5s %-6s %8.3f s median [%.3f .. %.3f]  %7.2f us/file\n", what, peer, theirs.median,
           theirs.low, theirs.high, theirs.median * 1e6 / files);
}

bool runSize(const std::string &work, uint32_t files, uint64_t kib, int pairs) {
    const std::string tree = work + "/tree-" + std::to_string(files);
    const std::string db = work + "/cache-" + std::to_string(files) + ".db";
    printf("\n%u files of %llu KiB (%.2f GiB), %d pairs; %s\n", files, static_cast<unsigned long long>(kib),
           double(files) * double(kib) / (1024.0 * 1024.0), pairs, benchpairs::loadText().c_str());
    fflush(stdout);
    if (!makeTree(tree, files, kib * 1024)) return false;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // One batch per worker, so each of the cpus sha1sum processes gets an equal share.
    const uint32_t batch = uint32_t((files + uint32_t(cpus) - 1) / uint32_t(cpus));
    const std::vector<Command> pipeline = {
        {"find", tree, "-type", "f", "-print0"},
        {"xargs", "-0", "-P" + std::to_string(cpus), "-n" + std::to_string(batch), "sha1sum"}};
    const std::vector<Command> listing = {{"find", tree, "-type", "f", "-printf", "%s %T@\\n"}};
    const std::string self = benchpairs::selfPath();
    const std::string count = "--count=" + std::to_string(files);
    const std::vector<Command> cold = {{self, "--child=cold", "--tree=" + tree, "--db=" + db, count}};
    const std::vector<Command> warm = {{self, "--child=warm", "--tree=" + tree, "--db=" + db, count}};

    benchpairs::runPipeline(pipeline); // the whole tree into the page cache, untimed

    benchpairs::PairTimes coldTimes = benchpairs::runPairs(pairs, cold, pipeline, [&](bool oursNext) {
        if (oursNext) removeDb(db); // an empty cache for every cold run
    });
    // Left filled by the last cold run for the warm runs.
    benchpairs::PairTimes warmTimes = benchpairs::runPairs(pairs, warm, listing, [](bool) {});
    if (!coldTimes.ok || !warmTimes.ok) return false;

    printRow("cold", files, coldTimes, "sha1sum");
    printRow("warm", files, warmTimes, "find");
    benchpairs::Spread coldRatio = benchpairs::speedRatios(coldTimes);
    benchpairs::Spread floorRatio = benchpairs::spreadOf([&] {
        std::vector<double> r;
        for (size_t i = 0; i < warmTimes.ours.size(); ++i)
            r.push_back(warmTimes.ours[i] / warmTimes.peer[i]);
        return r;
    }());
    benchpairs::Spread warmOverCold = benchpairs::spreadOf([&] {
        std::vector<double> r;
        for (size_t i = 0; i < warmTimes.ours.size(); ++i)
            r.push_back(coldTimes.ours[i] / warmTimes.ours[i]);
        return r;
    }());
    printf("  cold: rate vs find|xargs sha1sum  %6.2fx [%.2f .. %.2f]  (goal >= 0.90x)  %s\n",
           coldRatio.median, coldRatio.low, coldRatio.high, coldRatio.median >= 0.9 ? "met" : "NOT met");
    printf("  warm: time vs the listing floor   %6.2fx [%.2f .. %.2f]  (goal <= 2.00x)  %s\n",
           floorRatio.median, floorRatio.low, floorRatio.high, floorRatio.median <= 2.0 ? "met" : "NOT met");
    printf("  warm: faster than cold            %6.1fx [%.1f .. %.1f]  (goal >= 20x)    %s\n",
           warmOverCold.median, warmOverCold.low, warmOverCold.high,
           warmOverCold.median >= 20 ? "met" : "NOT met");
    fflush(stdout);
    kivFileTreeDelete(tree.c_str(), 1, 1, 0);
    removeDb(db);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode, tree, db, sizes = "2000,20000,100000";
    uint32_t count = 0;
    uint64_t kib = 100;
    int pairs = 3;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (!(value = benchpairs::argValue(argv[i], "--child=")).empty())
            mode = value;
        else if (!(value = benchpairs::argValue(argv[i], "--tree=")).empty())
            tree = value;
        else if (!(value = benchpairs::argValue(argv[i], "--db=")).empty())
            db = value;
        else if (!(value = benchpairs::argValue(argv[i], "--count=")).empty())
            count = uint32_t(std::stoul(value));
        else if (!(value = benchpairs::argValue(argv[i], "--files=")).empty())
            sizes = value;
        else if (!(value = benchpairs::argValue(argv[i], "--kib=")).empty())
            kib = std::max<uint64_t>(1, std::stoull(value));
        else if (!(value = benchpairs::argValue(argv[i], "--pairs=")).empty())
            pairs = std::max(1, std::stoi(value));
        else {
            fprintf(stderr, "usage: HashTreeBench [--files=N[,N...]] [--kib=K] [--pairs=P]\n");
            return 1;
        }
    }
    if (!mode.empty()) return child(mode, tree, db, count);

    const std::string work = benchpairs::makeWorkFolder("hashtreebench");
    if (work.empty()) return 1;
    printf("upload-check hashing, whole processes taking turns (ours first in even pairs);\n"
           "page cache warm for both sides; ratios are medians of per-pair ratios [range]\n");
    bool ok = true;
    std::stringstream list(sizes);
    for (std::string item; ok && std::getline(list, item, ',');)
        ok = runSize(work, uint32_t(std::max(1ul, std::stoul(item))), kib, pairs);
    kivFileTreeDelete(work.c_str(), 1, 1, 0);
    rmdir(work.c_str());
    return ok ? 0 : 1;
}
