// Bulk transfer through KIV_SSL over loopback beside `openssl s_client` moving
// the same bytes from the same `openssl s_server -WWW`; prints the ratio of the
// two throughputs at the end (goal: at least 0.8). A third run drives OpenSSL
// directly in a blocking loop, as a measure of what the library itself gives.
// The openssl programs are started with an argument vector, never through a shell.
#include "BenchPairs.h"
#include "KivraneOpenSSL.h"
#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so that the openssl programs run with this process's environment.
extern char **environ;

namespace {

// 64 MiB, 67,108,864 bytes: the size of bulk.bin and the least a run must receive to count as
// complete.
const uint64_t kPayload = 64ull << 20;
// HTTP/1.0 without keep-alive, so the server closes the connection after the file and the read
// loops end there. The array includes the terminating zero, hence the sizeof minus 1 wherever it
// is sent.
const char kRequest[] = "GET /bulk.bin HTTP/1.0\r\n\r\n";

// What setUp() has made so far. The defaults mean "not made yet", and tearDown() relies on them
// after a setup that stopped halfway. The port is in host byte order.
struct Peer {
    std::string dir, cert, key;
    pid_t server = -1;
    uint16_t port = 0;
} peer;

// Sums over every iteration of a benchmark, including the library's shorter trial rounds that
// settle the iteration count. The rate is therefore total bytes over total time: 67,108,864 bytes
// in 0.1 s give about 671 MB/s. It is 0 for a benchmark that never ran, which main() uses to leave
// out its ratio.
struct Tally {
    uint64_t bytes = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? double(bytes) / seconds : 0; }
} kivTally, clientTally, plainTally;

// Starts a program; fds of -1 leave the stream at /dev/null.
pid_t spawn(const std::vector<std::string> &args, const char *cwd, int stdinFd, int stdoutFd) {
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn call
    // returns.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder of the child only; this process stays where it is.
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd);
    // dup2 leaves the copy without close-on-exec. The pipes are opened with O_CLOEXEC, so the
    // child keeps just its standard streams and none of the original descriptors.
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the program ends. Gives -1 for a pid of -1 and for a program ended by a signal, as
// well as for a failed wait.
int waitExit(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binds to port 0, which makes the kernel choose an unused loopback port, then reads the choice
// back with getsockname.
uint16_t freePort() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where);
    socklen_t size = sizeof where;
    getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size);
    close(sock);
    return ntohs(where.sin_port);
}

// Probes with a bare TCP connection that is closed without a TLS handshake; a refused connect
// means the server is not up yet.
bool serverListens() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(peer.port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
    close(sock);
    return ok;
}

// The steps depend on each other: the server needs the certificate and key at its start, and the
// port before that. On failure it returns at once and leaves the cleanup to tearDown().
bool setUp() {
    peer.dir = kivbench::makeScratch("tlsbench");
    if (peer.dir.empty()) return false;
    peer.cert = peer.dir + "/cert.pem";
    peer.key = peer.dir + "/key.pem";
    int made = waitExit(
        spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
               "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-days", "1",
               "-keyout", peer.key, "-out", peer.cert},
              nullptr, -1, -1));
    if (made != 0) return false;
    FILE *bulk = fopen((peer.dir + "/bulk.bin").c_str(), "wb");
    if (!bulk) return false;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 2654435761u >> 13);
    // 64 writes of the same 1 MiB block. The payload must stay a multiple of the block size for
    // the file to have exactly kPayload bytes.
    for (uint64_t written = 0; written < kPayload; written += block.size())
        fwrite(block.data(), 1, block.size(), bulk);
    fclose(bulk);
    peer.port = freePort();
    // -WWW serves files relative to the server's current folder, so it starts in the scratch
    // folder for /bulk.bin to be found.
    peer.server = spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(peer.port), "-cert",
                         peer.cert, "-key", peer.key, "-WWW", "-quiet"},
                        peer.dir.c_str(), -1, -1);
    if (peer.server < 0) return false;
    // Sleeps at most 250 times 20 ms, 5 s in all; the check at the end of the function tells a
    // server that came up from a timeout.
    for (int tries = 0; tries < 250 && !serverListens(); ++tries)
        kivSleepMs(20);
    kivTlsSetCaFile(peer.cert.c_str());
    return serverListens();
}

void tearDown() {
    // The guard matters beyond tidiness: kill() with a pid of -1 would signal every process this
    // user may signal.
    if (peer.server > 0) {
        kill(peer.server, SIGTERM);
        waitExit(peer.server);
    }
    if (!peer.dir.empty()) kivFileTreeDelete(peer.dir.c_str(), 1, 1, 0);
}

// Each iteration opens a new connection, so the handshake and the close are timed along with the
// transfer, as in the other two benchmarks.
void BM_KivSslBulkRead(benchmark::State &state) {
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        KIV_SSL *conn = kivSslConnect("127.0.0.1", peer.port, 1, nullptr);
        if (!conn) {
            state.SkipWithError("connect failed");
            break;
        }
        uint64_t got = 0;
        if (kivSslWrite(conn, kRequest, int(sizeof kRequest - 1)) > 0) {
            int n;
            while ((n = kivSslRead(conn, buffer.data(), int(buffer.size()))) > 0)
                got += uint64_t(n);
        }
        kivSslClose(conn);
        kivTally.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        kivTally.bytes += got;
        total += got;
        // `got` counts the whole reply, the HTTP header included, so a full transfer comes out
        // slightly above kPayload; only less is an error.
        if (got < kPayload) {
            state.SkipWithError("short transfer");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(total));
}

// The time covers the start and exit of the s_client process too. -quiet keeps its session details
// out of the output, so the bytes counted are the reply.
void BM_OpensslClientBulkRead(benchmark::State &state) {
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    const std::vector<std::string> args = {
        "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(peer.port),
        "-quiet",  "-CAfile",  peer.cert,  "-verify_return_error"};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        pid_t client = spawn(args, nullptr, input[0], output[1]);
        // The parent must drop its copy of the output's write end, or the read loop would never
        // see end of file. After a failed spawn no end remains open on the child's side: the read
        // returns 0 at once and the run is reported as short.
        close(input[0]);
        close(output[1]);
        if (write(input[1], kRequest, sizeof kRequest - 1) < 0) perror("write");
        uint64_t got = 0;
        ssize_t n;
        while ((n = read(output[0], buffer.data(), buffer.size())) > 0)
            got += uint64_t(n);
        // Its input stays open until the end: at end of input s_client spins on it and runs slower.
        close(input[1]);
        close(output[0]);
        waitExit(client);
        clientTally.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        clientTally.bytes += got;
        total += got;
        if (client < 0 || got < kPayload) {
            state.SkipWithError("short transfer");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(total));
}

// Builds the context and loads the CA file anew in each iteration, inside the timed span.
void BM_PlainOpensslBulkRead(benchmark::State &state) {
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, peer.cert.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL *ssl = SSL_new(ctx);
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(peer.port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        uint64_t got = 0;
        // The first step that fails skips the rest and leaves `got` at 0, which the length check
        // below turns into an error.
        if (connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0 &&
            SSL_set_fd(ssl, sock) == 1 && SSL_connect(ssl) == 1 &&
            SSL_write(ssl, kRequest, int(sizeof kRequest - 1)) > 0) {
            int n;
            while ((n = SSL_read(ssl, buffer.data(), int(buffer.size()))) > 0)
                got += uint64_t(n);
        }
        // Errors left in this thread's OpenSSL queue could mislead a later SSL_get_error on the
        // same thread.
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        // SSL_set_fd does not hand the socket over to the SSL object, so it is closed separately.
        close(sock);
        plainTally.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plainTally.bytes += got;
        total += got;
        if (got < kPayload) {
            state.SkipWithError("short transfer");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(total));
}

// Wall-clock time, because much of the work is done in the server and s_client processes, which
// this process's CPU time does not include.
BENCHMARK(BM_KivSslBulkRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslClientBulkRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOpensslBulkRead)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN); // the s_client pipes, not KIV_SSL, which never raises it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!setUp()) {
        fprintf(stderr, "Error: cannot start openssl s_server on loopback\n");
        // Removes whatever a partly finished setUp() left behind.
        tearDown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDown();
    // Printed only if both benchmarks moved data, so a filter that leaves one out also avoids a
    // division by zero. A ratio above 1 means KIV_SSL was the faster.
    if (kivTally.rate() > 0 && clientTally.rate() > 0)
        printf("KIV_SSL %.0f MB/s, openssl s_client %.0f MB/s, ratio %.2f (goal >= 0.8)\n",
               kivTally.rate() / 1e6, clientTally.rate() / 1e6, kivTally.rate() / clientTally.rate());
    if (kivTally.rate() > 0 && plainTally.rate() > 0)
        printf("KIV_SSL against a plain blocking OpenSSL loop (%.0f MB/s): ratio %.2f\n",
               plainTally.rate() / 1e6, kivTally.rate() / plainTally.rate());
    return 0;
}
