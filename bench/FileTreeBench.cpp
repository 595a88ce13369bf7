// Scanning and copying a large project tree: the tree builder beside `find`
// on the same tree, and the full tree copy beside `cp -a`. The outside tools
// are started with argument vectors (no shell). Prints the ratios of files per
// second at the end; the goal for the scan is at least 0.8 of find's rate.
//
//   FileTreeBench [--files=N] [benchmark options]   (N defaults to 100000)
#include "KivraneFileList.h"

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

uint32_t gFiles = 100000;
std::string gWork; // scratch folder holding the tree and the copies
std::string gTree;
double gBest[5] = {1e300, 1e300, 1e300, 1e300, 1e300}; // best seconds of each
enum { SCAN, FIND, FIND_STATUS, COPY, CP };

// Runs a program with an argument vector, its output thrown away; true on exit code 0.
bool run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// gFiles files of 64 bytes in folders of 1000, ten folders to a group.
void makeTree() {
    mkdir(gTree.c_str(), 0755);
    std::string content(64, 'x');
    for (uint32_t i = 0; i < gFiles; ++i) {
        uint32_t folder = i / 1000;
        std::string group = gTree + "/group " + std::to_string(folder / 10);
        std::string dir = group + "/folder " + std::to_string(folder);
        if (i % 1000 == 0) {
            mkdir(group.c_str(), 0755);
            mkdir(dir.c_str(), 0755);
        }
        std::string path = dir + "/file " + std::to_string(i) + ".dat";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            exit(1);
        }
        close(fd);
    }
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void record(int which, double elapsed, benchmark::State &state) {
    gBest[which] = std::min(gBest[which], elapsed);
    state.SetIterationTime(elapsed);
}

void BM_TreeBuild(benchmark::State &state) {
    for (auto _ : state) {
        double start = seconds();
        int error = 0;
        KIV_FILE_NODE *tree = kivFileTreeBuild(gTree.c_str(), 1, &error);
        if (!tree || tree->fileCount != gFiles) state.SkipWithError("scan found the wrong number of files");
        kivFileTreeFree(tree);
        record(SCAN, seconds() - start, state);
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

void BM_Find(benchmark::State &state) {
    for (auto _ : state) {
        double start = seconds();
        if (!run({"find", gTree})) state.SkipWithError("find failed");
        record(FIND, seconds() - start, state);
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

// find reading every entry's status too, as the tree builder must.
void BM_FindStatus(benchmark::State &state) {
    for (auto _ : state) {
        double start = seconds();
        if (!run({"find", gTree, "-printf", "%s %A@ %T@\\n"})) state.SkipWithError("find failed");
        record(FIND_STATUS, seconds() - start, state);
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

void removeCopy(const std::string &copy) { kivFileTreeDelete(copy.c_str(), 1, 1, 0); }

void BM_TreeCopy(benchmark::State &state) {
    std::string copy = gWork + "/copy";
    for (auto _ : state) {
        double start = seconds();
        if (kivFileTreeCopy(gTree.c_str(), nullptr, copy.c_str(), 1) != gFiles)
            state.SkipWithError("copy did not copy every file");
        record(COPY, seconds() - start, state);
        removeCopy(copy);
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

void BM_CpA(benchmark::State &state) {
    std::string copy = gWork + "/cp";
    for (auto _ : state) {
        double start = seconds();
        if (!run({"cp", "-a", gTree, copy})) state.SkipWithError("cp -a failed");
        record(CP, seconds() - start, state);
        removeCopy(copy);
    }
    state.SetItemsProcessed(state.iterations() * gFiles);
}

BENCHMARK(BM_TreeBuild)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStatus)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpA)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--files=", 8) == 0)
            gFiles = static_cast<uint32_t>(strtoul(argv[i] + 8, nullptr, 10));
        else
            rest.push_back(argv[i]);
    }
    if (gFiles == 0) gFiles = 1;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/filetreebench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    gWork = pattern;
    gTree = gWork + "/tree";
    makeTree();
    // Every scanner starts from a warm cache of listings and statuses.
    run({"find", gTree, "-printf", "%s %A@ %T@\\n"});

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto rate = [](int which) { return gBest[which] < 1e300 ? gFiles / gBest[which] : 0.0; };
    printf("\nfiles: %u\n", gFiles);
    printf("scan: %.0f files/s, find: %.0f files/s, ratio %.2f (goal >= 0.80)\n", rate(SCAN), rate(FIND),
           rate(FIND) > 0 ? rate(SCAN) / rate(FIND) : 0.0);
    printf("scan beside find -printf of sizes and times (a status call per entry, as the scan makes): ratio %.2f\n",
           rate(FIND_STATUS) > 0 ? rate(SCAN) / rate(FIND_STATUS) : 0.0);
    printf("copy: %.0f files/s, cp -a: %.0f files/s, ratio %.2f\n", rate(COPY), rate(CP),
           rate(CP) > 0 ? rate(COPY) / rate(CP) : 0.0);
    kivFileTreeDelete(gWork.c_str(), 1, 1, 0);
    return 0;
}
