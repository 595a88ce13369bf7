// The file digest beside the system's sha1sum on the same file, and the
// buffer cipher beside `openssl speed -evp aes-256-cbc`. After the runs it
// prints the digest time ratio (sha1sum / kivEncryptSha1File: 1.0 is as fast,
// the goal is at least 0.95) and the cipher's throughput next to openssl's.
//
//   EncryptBench [--size_mib=N] [benchmark options]   (N defaults to 1024: 1 GiB)
#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp so that child programs run with this process's environment.
extern char **environ;

namespace {

// Main may change the size before makeFile runs. After that it must stay fixed, since the
// throughput figures assume it is the size of the file on disk.
uint64_t fileBytes = 1024ull << 20;
std::string filePath;

// Runs a program from an argument vector; its standard output.
std::string runProgram(std::vector<std::string> arguments) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, the read end is closed and error
    // output is dropped, so only the program's real output is collected.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    // The pointers lead into the by-value arguments vector, which stays untouched until the call
    // returns. The list must end with a null pointer.
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its own write end before reading; otherwise the pipe never reports
    // end of file and the read loop hangs.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while (error == 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    // Waiting comes after reading to the end, because a child with much output would block on a
    // full pipe. If the program could not be started there is no child to wait for, and the result
    // is empty.
    if (error == 0) waitpid(pid, nullptr, 0);
    return out;
}

bool makeFile() {
    const char *tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The path is set before the file is opened, so
    // main can name it when this fails.
    filePath = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-encrypt-bench.bin";
    FILE *file = fopen(filePath.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> piece(1 << 20);
    // The product is taken before the shift and only the low byte is kept: i = 1 gives 2654435761
    // >> 13 = 324027, stored as 187.
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    for (uint64_t written = 0; written < fileBytes; written += piece.size()) {
        piece[0] = static_cast<unsigned char>(written >> 20); // no two pieces alike
        size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), fileBytes - written));
        if (fwrite(piece.data(), 1, size, file) != size) {
            fclose(file);
            return false;
        }
    }
    // Buffered data may be written only at this point, so a full disk can first show up in the
    // result of fclose.
    return fclose(file) == 0;
}

void Sha1File(benchmark::State &state) {
    for (auto _ : state) {
        KivraneCStore store;
        benchmark::DoNotOptimize(kivEncryptSha1File(filePath.c_str(), &store));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
}

void Sha1sumTool(benchmark::State &state) {
    // The time includes starting the process and reading its output through the pipe.
    for (auto _ : state) benchmark::DoNotOptimize(runProgram({"sha1sum", filePath}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
}

void EncryptBuffer(benchmark::State &state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        uint32_t length = 0;
        unsigned char *cipher = kivEncryptBuffer("bench passphrase", data.data(), static_cast<uint32_t>(data.size()), &length);
        benchmark::DoNotOptimize(cipher);
        // Each call returns a new buffer, which is freed within the timing. Throughput counts
        // input bytes, not the cipher's length.
        KIV_FREE(cipher);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Takes the fastest round, since other load on the machine only adds time. The start value 1e30
// gives way to the first round; 412,000 microseconds become 0.412 s.
double bestSeconds(const std::function<void()> &work, int rounds) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        uint64_t start = kivClockMonoUs();
        work();
        double seconds = static_cast<double>(kivClockMonoUs() - start) / 1e6;
        if (seconds < best) best = seconds;
    }
    return best;
}

void printSummary() {
    KivraneCStore store;
    const char *ours = kivEncryptSha1File(filePath.c_str(), &store);
    // The tool prints 40 hex digits before the file name. If it did not run, the text is empty,
    // the cut is still valid and the digests count as different.
    std::string tool = runProgram({"sha1sum", filePath}).substr(0, 40);
    // The tool's digits are lowercase and are raised for the comparison. The cast matters because
    // toupper is undefined for negative char values.
    for (char &c : tool) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    double oursSeconds = bestSeconds([] { KivraneCStore s; kivEncryptSha1File(filePath.c_str(), &s); }, 3);
    double toolSeconds = bestSeconds([] { runProgram({"sha1sum", filePath}); }, 3);
    // A ratio above 1 means our digest is faster: 1.9 s for the tool against 2.0 s for ours gives
    // 0.950.
    printf("\nSHA-1 of %llu MiB: kivEncryptSha1File %.3f s, sha1sum %.3f s, ratio (sha1sum / ours) %.3f%s\n",
           static_cast<unsigned long long>(fileBytes >> 20), oursSeconds, toolSeconds, toolSeconds / oursSeconds,
           ours && tool == ours ? "" : "  DIGESTS DIFFER");

    const uint32_t block = 16384;
    std::vector<unsigned char> data(block, 0x5A);
    uint64_t count = 0;
    uint64_t start = kivClockMonoUs();
    while (kivClockMonoUs() - start < 1000000) {
        uint32_t length = 0;
        KIV_FREE(kivEncryptBuffer("bench passphrase", data.data(), block, &length));
        ++count;
    }
    // The last call runs past the one-second mark, so the rate uses the time really elapsed.
    // 100,000 buffers in exactly 1 s would give 1,638,400 kB/s.
    double seconds = static_cast<double>(kivClockMonoUs() - start) / 1e6;
    printf("kivEncryptBuffer, %u-byte buffers: %.0f kB/s (openssl's unit: 1000 bytes)\n", block,
           static_cast<double>(count) * block / seconds / 1000.0);
    std::string speed = runProgram({"openssl", "speed", "-evp", "aes-256-cbc", "-seconds", "1", "-bytes", "16384"});
    // The last occurrence of the name starts the result row, which is printed up to its line end.
    // Without openssl the text is empty and nothing is found.
    size_t line = speed.rfind("AES-256-CBC");
    printf("openssl speed -evp aes-256-cbc: %s\n",
           line == std::string::npos ? "(not available)" : speed.substr(line, speed.find('\n', line) - line).c_str());
}

} // namespace

// Wall time is needed because sha1sum works in another process, whose CPU time would not be
// counted here. Both sides use it so that they compare.
BENCHMARK(Sha1File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sha1sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncryptBuffer)->Arg(16)->Arg(1024)->Arg(16384)->Arg(1 << 20);

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        // Our own option is taken out and the rest goes to the benchmark library. --size_mib=64
        // gives 64 << 20 = 67,108,864 bytes.
        if (strncmp(argv[i], "--size_mib=", 11) == 0) fileBytes = strtoull(argv[i] + 11, nullptr, 10) << 20;
        else rest.push_back(argv[i]);
    }
    // Zero, or text that is not a number, becomes 1 MiB so that there is data to digest.
    if (fileBytes == 0) fileBytes = 1 << 20;
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (!makeFile()) {
        fprintf(stderr, "cannot write the test file %s\n", filePath.c_str());
        return 1;
    }
    runProgram({"sha1sum", filePath}); // both sides read from the page cache
    benchmark::RunSpecifiedBenchmarks();
    // The summary reads the file again, so it must come before the unlink.
    printSummary();
    unlink(filePath.c_str());
    benchmark::Shutdown();
    return 0;
}
