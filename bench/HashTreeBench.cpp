// Hashing a project tree as an upload check does (listing, content SHA-1 on
// every hardware thread, the SQLite hash cache) beside
// `find TREE -type f -print0 | xargs -0 -P<cpus> -n<k> sha1sum` on the same
// tree. The two outside programs run as a pipeline of two children started
// with argument vectors (no shell). Cold: an empty hash cache, every file is
// read. Warm: the cache knows every file, nothing is read. The page cache is
// warm for every contender. Prints the ratios at the end; the goals are at
// least 0.9 of the pipeline's rate cold, and warm at least 20 times as fast as cold.
//
//   HashTreeBench [--files=N] [--mib=M] [benchmark options]   (defaults 20000 files, 2048 MiB)
#include "cloudApiAsioControl.h"
#include "KivraneFileList.h"
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "KivraneSync.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

uint32_t gFiles = 20000;
uint64_t gMiB = 2048;
std::string gWork;
std::string gTree;
double gBest[3] = {1e300, 1e300, 1e300};
enum { COLD, WARM, PIPELINE };
uint64_t gRun = 0;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void record(int which, double elapsed, benchmark::State &state) {
    gBest[which] = std::min(gBest[which], elapsed);
    state.SetIterationTime(elapsed);
}

// Files of about equal size (their sizes differ by a few bytes) in folders of 500.
void makeTree() {
    mkdir(gTree.c_str(), 0755);
    uint64_t each = std::max<uint64_t>(1, (gMiB << 20) / gFiles);
    std::vector<char> content(each + 64);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 2654435761u >> 24);
    for (uint32_t i = 0; i < gFiles; ++i) {
        std::string dir = gTree + "/folder " + std::to_string(i / 500);
        if (i % 500 == 0) mkdir(dir.c_str(), 0755);
        std::string path = dir + "/file " + std::to_string(i) + ".bin";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t size = size_t(each + i % 64);
        memcpy(content.data(), &i, sizeof i); // every file's contents differ
        if (fd < 0 || write(fd, content.data(), size) != ssize_t(size)) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            exit(1);
        }
        close(fd);
    }
}

pid_t spawn(const std::vector<std::string> &args, posix_spawn_file_actions_t *actions) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// find | xargs sha1sum, the sums thrown away.
bool runPipeline() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // Batches small enough that every processor gets work.
    uint32_t batch = std::max<uint32_t>(1, gFiles / uint32_t(cpus * 8));
    posix_spawn_file_actions_t findActions, xargsActions;
    posix_spawn_file_actions_init(&findActions);
    posix_spawn_file_actions_adddup2(&findActions, fds[1], 1);
    posix_spawn_file_actions_addclose(&findActions, fds[0]);
    posix_spawn_file_actions_addclose(&findActions, fds[1]);
    posix_spawn_file_actions_init(&xargsActions);
    posix_spawn_file_actions_adddup2(&xargsActions, fds[0], 0);
    posix_spawn_file_actions_addclose(&xargsActions, fds[0]);
    posix_spawn_file_actions_addclose(&xargsActions, fds[1]);
    posix_spawn_file_actions_addopen(&xargsActions, 1, "/dev/null", O_WRONLY, 0);
    pid_t finder = spawn({"find", gTree, "-type", "f", "-print0"}, &findActions);
    pid_t hasher = spawn(
        {"xargs", "-0", "-P" + std::to_string(cpus), "-n" + std::to_string(batch), "sha1sum"}, &xargsActions);
    posix_spawn_file_actions_destroy(&findActions);
    posix_spawn_file_actions_destroy(&xargsActions);
    close(fds[0]);
    close(fds[1]);
    bool ok = finder > 0 && hasher > 0;
    if (finder > 0) ok = waitChild(finder) && ok;
    if (hasher > 0) ok = waitChild(hasher) && ok;
    return ok;
}

// One pass of the product's path: list the tree, hash every file with the cache.
size_t hashTree(cloudAsioControl &control) {
    auto entry = std::make_shared<cloudAsioControl::QueueEntry>();
    entry->localFolder = kivPathWide(gTree);
    kivSafeVector<std::u16string> work;
    kivFolderListFilesWide(entry->localFolder, work, true);
    return control.hashFiles(entry, work).size();
}

cloudAsioControl::Options optionsFor(const std::string &db) {
    cloudAsioControl::Options options;
    options.hashCachePath = db;
    return options;
}

void BM_HashCold(benchmark::State &state) {
    for (auto _ : state) {
        std::string db = gWork + "/cold-" + std::to_string(++gRun) + ".db";
        auto control = std::make_unique<cloudAsioControl>(optionsFor(db));
        double start = seconds();
        size_t hashed = hashTree(*control);
        record(COLD, seconds() - start, state);
        if (hashed != gFiles || control->contentHashes() != gFiles)
            state.SkipWithError("not every file was hashed");
        control.reset();
        unlink(db.c_str());
        unlink((db + "-wal").c_str());
        unlink((db + "-shm").c_str());
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

void BM_HashWarm(benchmark::State &state) {
    std::string db = gWork + "/warm.db";
    auto control = std::make_unique<cloudAsioControl>(optionsFor(db));
    hashTree(*control); // fills the cache
    uint64_t before = control->contentHashes();
    for (auto _ : state) {
        double start = seconds();
        size_t hashed = hashTree(*control);
        record(WARM, seconds() - start, state);
        if (hashed != gFiles) state.SkipWithError("not every file was listed");
    }
    if (control->contentHashes() != before) state.SkipWithError("a warm pass read file contents");
    state.SetItemsProcessed(state.iterations() * gFiles);
}

// The listing alone: the floor under a warm pass.
void BM_ListOnly(benchmark::State &state) {
    for (auto _ : state) {
        kivSafeVector<std::u16string> work;
        kivFolderListFilesWide(kivPathWide(gTree), work, true);
        if (work.count() != gFiles) state.SkipWithError("listing missed files");
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

void BM_FindXargsSha1sum(benchmark::State &state) {
    for (auto _ : state) {
        double start = seconds();
        if (!runPipeline()) state.SkipWithError("find | xargs sha1sum failed");
        record(PIPELINE, seconds() - start, state);
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

BENCHMARK(BM_FindXargsSha1sum)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashCold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashWarm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--files=", 8) == 0)
            gFiles = uint32_t(strtoul(argv[i] + 8, nullptr, 10));
        else if (strncmp(argv[i], "--mib=", 6) == 0)
            gMiB = strtoull(argv[i] + 6, nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    if (gFiles == 0) gFiles = 1;
    if (gMiB == 0) gMiB = 1;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hashtreebench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    gWork = pattern;
    gTree = gWork + "/tree";
    makeTree();
    runPipeline(); // every contender starts from a warm page cache

    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto rate = [](int which) { return gBest[which] < 1e300 ? gFiles / gBest[which] : 0.0; };
    printf("\nfiles: %u, total: %llu MiB, hashing threads: %d\n", gFiles,
           static_cast<unsigned long long>(gMiB), kivCpuCountStd());
    printf("cold cache: %.0f files/s, find | xargs sha1sum: %.0f files/s, ratio %.2f (goal >= 0.90)\n",
           rate(COLD), rate(PIPELINE), rate(PIPELINE) > 0 ? rate(COLD) / rate(PIPELINE) : 0.0);
    printf("warm cache: %.0f files/s, %.1fx as fast as cold (goal >= 20x)\n", rate(WARM),
           rate(COLD) > 0 ? rate(WARM) / rate(COLD) : 0.0);
    kivFileTreeDelete(gWork.c_str(), 1, 1, 0);
    return 0;
}
