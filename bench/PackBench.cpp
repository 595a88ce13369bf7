// kivFilePack beside `gzip -6` on the same file. After the runs it prints
// both times and output sizes, the size ratio of each (output / input) and
// the time ratio (gzip / kivFilePack: above 1.0 means the packer is faster).
//
//   PackBench [--size_mib=N] [benchmark options]   (N defaults to 500)
#include "KivranePackedFile.h"
#include "KivraneTime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

uint64_t fileBytes = 500ull << 20;
std::string inputPath, packPath, gzipPath;

// gzip -6 -c <input> > <gzipPath>, from an argument vector.
bool runGzip() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, gzipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> arguments = {"gzip", "-6", "-c", inputPath};
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, "gzip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t sizeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Render-project-like content: text lines (scene descriptions, frame lists)
// alternating with incompressible binary runs (already compressed textures).
bool makeFile() {
    const char *tmp = getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    inputPath = folder + "/kiv-pack-bench.bin";
    packPath = inputPath + ".pack";
    gzipPath = inputPath + ".gz";
    FILE *file = fopen(inputPath.c_str(), "wb");
    if (!file) return false;
    std::mt19937_64 generator(5);
    const char *words[] = {"mesh", "light", "camera", "frame", "texture", "shader", "node", "transform",
                           "0.000", "1.000", "-0.5", "render", "layer", "output", "sample", "bounce"};
    std::string piece;
    for (uint64_t written = 0; written < fileBytes;) {
        piece.clear();
        while (piece.size() < (1u << 20)) {
            if (generator() % 4 == 0) {
                for (int i = 0; i < 512; ++i) piece += static_cast<char>(generator());
            } else {
                for (int i = 0; i < 12; ++i) piece += std::string(words[generator() % 16]) + ' ';
                piece += std::to_string(generator() % 100000) + '\n';
            }
        }
        size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), fileBytes - written));
        if (fwrite(piece.data(), 1, size, file) != size) {
            fclose(file);
            return false;
        }
        written += size;
    }
    return fclose(file) == 0;
}

void FilePack(benchmark::State &state) {
    for (auto _ : state)
        if (!kivFilePack(inputPath.c_str(), packPath.c_str())) state.SkipWithError("kivFilePack failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
    state.counters["ratio"] = static_cast<double>(sizeOf(packPath)) / static_cast<double>(fileBytes);
}

void Gzip6(benchmark::State &state) {
    for (auto _ : state)
        if (!runGzip()) state.SkipWithError("gzip -6 failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
    state.counters["ratio"] = static_cast<double>(sizeOf(gzipPath)) / static_cast<double>(fileBytes);
}

double secondsOf(const std::function<void()> &work) {
    uint64_t start = kivClockMonoUs();
    work();
    return static_cast<double>(kivClockMonoUs() - start) / 1e6;
}

void printSummary() {
    double packSeconds = secondsOf([] { kivFilePack(inputPath.c_str(), packPath.c_str()); });
    double gzipSeconds = secondsOf([] { runGzip(); });
    double input = static_cast<double>(fileBytes);
    printf("\n%llu MiB: kivFilePack %.2f s, %llu bytes (ratio %.4f); gzip -6 %.2f s, %llu bytes (ratio %.4f)\n",
           static_cast<unsigned long long>(fileBytes >> 20), packSeconds,
           static_cast<unsigned long long>(sizeOf(packPath)), static_cast<double>(sizeOf(packPath)) / input,
           gzipSeconds, static_cast<unsigned long long>(sizeOf(gzipPath)),
           static_cast<double>(sizeOf(gzipPath)) / input);
    printf("time ratio (gzip -6 / kivFilePack) %.3f, size ratio (kivFilePack / gzip -6) %.4f\n",
           gzipSeconds / packSeconds,
           static_cast<double>(sizeOf(packPath)) / static_cast<double>(sizeOf(gzipPath)));
}

} // namespace

BENCHMARK(FilePack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Gzip6)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--size_mib=", 11) == 0)
            fileBytes = strtoull(argv[i] + 11, nullptr, 10) << 20;
        else
            rest.push_back(argv[i]);
    }
    if (fileBytes == 0) fileBytes = 1 << 20;
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (!makeFile()) {
        fprintf(stderr, "cannot write the test file %s\n", inputPath.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    unlink(inputPath.c_str());
    unlink(packPath.c_str());
    unlink(gzipPath.c_str());
    benchmark::Shutdown();
    return 0;
}
