// Hashing a project tree as an upload check does (listing, content SHA-1 on
// every hardware thread, the SQLite hash cache), as whole processes taking
// turns with the standard tools on the same tree:
//   cold (empty cache, every file read)
//     vs  find TREE -type f -print0 | xargs -0 -P<cpus> -n<files/cpus> sha1sum
//   warm (every file cached, none read)
//     vs  find TREE -type f -printf '%s %T@\n'  (a listing with one status read per file: the floor)
// Our side is this program re-run as a child (process start and cache open
// included). The page cache holds the whole tree for every run of both sides:
// each side runs once untimed first. Every size given runs in its own tree so
// the cost per file can be compared across sizes. Goals: cold at least 0.9x
// the pipeline's speed; warm at most 1.5x the floor's time and 2x its CPU
// time (find runs one thread whatever cores it is given, so the CPU time of
// both sides is what shows the cost of our threads).
//
//   HashTreeBench [--files=2000,20000,100000] [--kib=100] [--pairs=3]
#include "BenchPairs.h"
#include "KivraneFileList.h"
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "KivraneSync.h"
#include "transfer/cloudApiAsioControl.h"

#include <sys/stat.h>

#include <cstring>
#include <thread>

namespace {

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
    // The results are handed on as they are filed, as the check sends them
    // on to the file server, not kept until the end.
    std::thread check([&] {
        hashed = control.hashFiles(entry, work, [](std::vector<cloudAsioControl::hashDataPtr> &) {});
    });
    kivFolderListFilesWide(entry->localFolder, work, true, false);
    check.join();
    uint64_t hashes = control.contentHashes();
    holder.reset(); // the cache closed, as the product's controller closes it
    if (hashed != files) return 3;
    if (mode == "cold" && hashes != files) return 4;
    if (mode == "warm" && hashes != 0) return 5;
    return 0;
}

// The median [range] of the per-pair ratios of our CPU seconds over the peer's.
kivbench::Spread cpuRatio(const kivbench::Pairs &pairs) {
    std::vector<double> ours, peer;
    for (const kivbench::Usage &usage : pairs.oursUsage)
        ours.push_back(usage.cpuSeconds);
    for (const kivbench::Usage &usage : pairs.peerUsage)
        peer.push_back(usage.cpuSeconds);
    return kivbench::spreadOf(kivbench::quotients(ours, peer));
}

bool runSize(const kivbench::Setup &setup, uint32_t files, uint64_t kib) {
    const std::string tree = setup.work + "/tree-" + std::to_string(files);
    const std::string db = setup.work + "/cache-" + std::to_string(files) + ".db";
    printf("\n%u files of %llu KiB (%.2f GiB); %s\n", files, static_cast<unsigned long long>(kib),
           double(files) * double(kib) / (1024.0 * 1024.0), kivbench::loadText().c_str());
    fflush(stdout);
    if (!makeTree(tree, files, kib * 1024)) return false;
    const unsigned cpus = kivbench::coresAllowed();
    // One batch per worker, so each of the cpus sha1sum processes gets an equal share.
    const uint32_t batch = uint32_t((files + uint32_t(cpus) - 1) / uint32_t(cpus));
    const kivbench::Side pipeline{
        {{"find", tree, "-type", "f", "-print0"},
         {"xargs", "-0", "-P" + std::to_string(cpus), "-n" + std::to_string(batch), "sha1sum"}}};
    const kivbench::Side listing{{{"find", tree, "-type", "f", "-printf", "%s %T@\\n"}}};
    const std::string count = "--count=" + std::to_string(files);
    const kivbench::Side cold{{{setup.self, "--child=cold", "--tree=" + tree, "--db=" + db, count}}};
    const kivbench::Side warm{{{setup.self, "--child=warm", "--tree=" + tree, "--db=" + db, count}}};

    const kivbench::Pairs coldTimes =
        kivbench::runPairs(cold, pipeline, setup.pairs, true, [&](bool oursNext) {
            if (oursNext) kivbench::removeDatabase(db); // an empty cache for every cold run
        });
    // Left filled by the last cold run for the warm runs.
    const kivbench::Pairs warmTimes = kivbench::runPairs(warm, listing, setup.pairs, true);
    kivFileTreeDelete(tree.c_str(), 1, 1, 0);
    kivbench::removeDatabase(db);
    if (!coldTimes.ok || !warmTimes.ok) return false;

    char label[64];
    snprintf(label, sizeof label, "cold, %u files, vs find|xargs sha1sum", files);
    kivbench::printPairs(label, "sha1sum", coldTimes, files, "file", kivbench::SPEED, 0.9);
    snprintf(label, sizeof label, "warm, %u files, vs the listing floor", files);
    kivbench::printPairs(label, "find -printf", warmTimes, files, "file", kivbench::TIME, 1.5);
    // find is one thread and cannot use the cores our side has: its CPU time
    // is judged beside ours instead.
    kivbench::printRatio("  warm CPU time vs the floor's", cpuRatio(warmTimes), warmTimes.ours.size(),
                         kivbench::TIME, 2.0);
    snprintf(label, sizeof label, "warm faster than cold, %u files", files);
    kivbench::printRatio(label, kivbench::spreadOf(kivbench::quotients(coldTimes.ours, warmTimes.ours)),
                         warmTimes.ours.size(), kivbench::SPEED, 0);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (const char *mode = kivbench::argValue(argc, argv, "--child=")) {
        const char *tree = kivbench::argValue(argc, argv, "--tree="),
                   *db = kivbench::argValue(argc, argv, "--db="),
                   *count = kivbench::argValue(argc, argv, "--count=");
        if (!tree || !db || !count) return 1;
        return child(mode, tree, db, uint32_t(strtoul(count, nullptr, 10)));
    }
    kivbench::Setup setup;
    setup.counts = {2000, 20000, 100000};
    const char *kibText = kivbench::argValue(argc, argv, "--kib=");
    const uint64_t kib = std::max<uint64_t>(1, kibText ? strtoull(kibText, nullptr, 10) : 100);
    if (!kivbench::start(setup, argc, argv, "--files=", "hashtreebench",
                         "upload-check hashing; page cache warm for both sides (each side runs once untimed "
                         "before the pairs)"))
        return 1;
    bool ok = true;
    for (size_t i = 0; ok && i < setup.counts.size(); ++i)
        ok = runSize(setup, setup.counts[i], kib);
    printf("%s\n", kivbench::loadText().c_str());
    return ok ? 0 : 1;
}
