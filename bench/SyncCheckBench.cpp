// The sync-list check on a list of many files beside `stat` of the same files
// run in parallel through `xargs -P`, and the ratio of the two times.
// KIV_BENCH_FILES sets the number of files (100000 by default).
#include "KivraneSyncCheck.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    std::string root;
    std::string list;
    size_t files = 100000;

    Fixture() {
        if (const char *n = getenv("KIV_BENCH_FILES")) files = std::strtoul(n, nullptr, 10);
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/syncbench-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        root = pattern;
        list = root + "/sync.lst";
        std::ofstream out(list);
        for (size_t i = 0; i < files; ++i) {
            const std::string folder = root + "/d" + std::to_string(i / 1000);
            if (i % 1000 == 0) fs::create_directory(folder);
            const std::string path = folder + "/f" + std::to_string(i) + ".exr";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "frame", 5) != 5) throw std::runtime_error("cannot write " + path);
            ::close(fd);
            out << path << '\n';
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

unsigned cpus() {
    return std::max(1u, std::thread::hardware_concurrency());
}

double checkSecs = 0, xargsSecs = 0;
int checkRuns = 0, xargsRuns = 0;

void BM_SyncFileCheck(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kivSyncFileCheck check(f.list, uint64_t(cpus()) * 4);
        checkSecs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++checkRuns;
        if (check.statusCount(kivSyncFileCheck::Ok) != f.files) state.SkipWithError("not every file was OK");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.files));
}

// xargs reads the list on its standard input and runs `stat` on batches of it,
// cpus() at a time; no shell is involved.
void BM_StatThroughXargs(benchmark::State &state) {
    Fixture &f = fixture();
    const std::string parallel = std::to_string(cpus());
    std::vector<std::string> args = {"xargs", "-d",   "\n",   "-P",         parallel,
                                     "-n",    "1000", "stat", "--format=%s"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, f.list.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        const int rc = posix_spawnp(&pid, "xargs", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("xargs failed");
            break;
        }
        xargsSecs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++xargsRuns;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.files));
}

BENCHMARK(BM_SyncFileCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatThroughXargs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture(); // the files are made before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (checkRuns && xargsRuns) {
        const double check = checkSecs / checkRuns, xargs = xargsSecs / xargsRuns;
        std::printf("files: %zu  sync check: %.1f ms  stat via xargs -P %u: %.1f ms  ratio (xargs time / "
                    "check time): %.2f\n",
                    fixture().files, check * 1000, cpus(), xargs * 1000, xargs / check);
    }
    return 0;
}
