// The bandwidth test's worker on loopback against the sample farm, on the
// real clock (15 s per direction): the rates it reports beside the wall-clock
// rate of the same exchanges (goal: within 10 %), and its download rate beside
// `openssl s_client` copying the same number of bytes from `openssl s_server
// -WWW` with the same certificate (goal: at least 0.5 of openssl's rate).
// Programs are started from argument vectors, never through a shell.
#include "BenchPairs.h"

#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneFileList.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "SampleFarm.h"
#include "TestTls.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "settings/bandwidthTest.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// One worker signal and when it arrived. A pct below 100 stands for a finished exchange, and a pct
// of 100 closes a direction and carries its final rate.
struct Mark {
    bool upload;
    double rate;
    uint pct;
    double at; // seconds since the worker started
};

// The value bytes of one exchange: the request up, the farm's answer down.
uint64_t exchangeBytes(bool upload) {
    // The size is taken from a container built here, not from kBandwidthBlockBytes alone, so the
    // values set beside the block can count too. These values have to mirror what an exchange
    // carries, or the wall-clock rate in main() is computed from the wrong byte total.
    KIV_CONTAINER *record = krvContainerBenchmarkOid();
    kivContainerSet(record, 0x1000B, upload ? 0x3u : 0x9u);
    if (upload) kivContainerSetUint64(record, 0xA000E, kBandwidthBlockBytes);
    const std::vector<uint8_t> block(kBandwidthBlockBytes);
    kivContainerBinarySet(record, 0x6000A, block.data(), uint32_t(block.size()));
    const uint64_t bytes = kivContainerSize(record);
    kivContainerDestroy(record, __FILE__, __LINE__);
    return bytes;
}

// Probes by making a real TCP connection and closing it at once, without a TLS handshake. If
// socket() fails, connect() on -1 fails too and the answer is false.
bool listens(uint16_t port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(sock);
    return ok;
}

// Seconds for `openssl s_client` to copy `bytes` from `openssl s_server -WWW`; -1 on failure.
double opensslCopySeconds(uint64_t bytes) {
    const std::string dir = kivbench::makeScratch("bandwidthbench");
    if (dir.empty()) return -1;
    FILE *bulk = fopen((dir + "/bulk.bin").c_str(), "wb");
    if (!bulk) return -1;
    std::vector<char> block(1 << 20, 'Z');
    // The last write is cut to what remains: 2,621,440 bytes go out as two blocks of 1,048,576 and
    // one of 524,288. `written` then overshoots the total, which ends the loop.
    for (uint64_t written = 0; written < bytes; written += block.size())
        fwrite(block.data(), 1, size_t(std::min<uint64_t>(block.size(), bytes - written)), bulk);
    fclose(bulk);
    FILE *request = fopen((dir + "/request.txt").c_str(), "wb");
    if (!request) return -1;
    // The empty line ends the request. s_client reads this file as its standard input, and its
    // -quiet option keeps it receiving after that input ends, until the server closes.
    fputs("GET /bulk.bin HTTP/1.0\r\n\r\n", request);
    fclose(request);

    // The process id picks a port from 20000 to 39999, so benchmarks running side by side rarely
    // collide: process 54321 gets 20000 + 14321 = 34321.
    const uint16_t port = uint16_t(20000 + getpid() % 20000);
    const kivtest::TlsCert &cert = kivtest::testPki().server;
    std::vector<std::string> server = {
        "openssl", "s_server",    "-accept", "127.0.0.1:" + std::to_string(port),
        "-cert",   cert.certFile, "-key",    cert.keyFile,
        "-WWW",    "-quiet"};
    // These pointers lead into the strings of `server`, which must stay alive and unchanged until
    // the spawn call.
    std::vector<char *> argv;
    for (std::string &arg : server)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // -WWW serves files relative to the server's working directory, so the child alone is moved to
    // the scratch folder. A relative certificate path would be looked up there as well.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t serverPid = -1;
    // A failed spawn resets the id to -1, which skips the waiting, the copy and the kill below.
    if (posix_spawnp(&serverPid, "openssl", &actions, nullptr, argv.data(), environ) != 0) serverPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    double seconds = -1;
    // Up to 250 tries with 20 ms pauses give the server about 5 s to open its port.
    for (int tries = 0; serverPid > 0 && tries < 250 && !listens(port); ++tries)
        kivSleepMs(20);
    // The loop also ends when its tries run out, so the port is probed once more. With
    // -verify_return_error a certificate failure ends s_client with an error, and run() gives -1
    // instead of a time.
    if (serverPid > 0 && listens(port))
        seconds = kivbench::run(
            kivbench::Side({{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                             "-CAfile", kivtest::testPki().ca.caFile(), "-verify_return_error"}},
                           dir + "/request.txt"));
    if (serverPid > 0) {
        // The server is stopped and reaped before its working directory is deleted.
        kill(serverPid, SIGTERM);
        waitpid(serverPid, nullptr, 0);
    }
    kivFileTreeDelete(dir.c_str(), 1, 1, 0);
    return seconds;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    kivtest::TrustTestCa trust;
    kivtest::FarmTestServer server;
    server.setLogPayloads(false);
    kivtest::SampleFarm farm(server);
    krvCloudSetConnectTimeout(1);
    krvCloudTransferInit();
    SessionValues values;
    values.farmHost = QStringLiteral("127.0.0.1");
    values.farmPort = server.port();
    values.cid = kivtest::SampleFarmData::cid;
    values.zrp = kivtest::SampleFarmData::zrp;
    // The farm address and ids have to be in the session state before the worker starts.
    setSessionState(values);

    std::mutex lock; // guards marks
    std::vector<Mark> marks;
    BandwidthTestThread worker;
    const auto start = std::chrono::steady_clock::now();
    // The direct connection runs the lambda in the emitting thread at the moment of the signal. A
    // queued one would need an event loop here, and main() only blocks in wait().
    QObject::connect(
        &worker, &BandwidthTestThread::BandwidthTestSignal, &worker,
        [&](bool upload, double rate, uint pct) {
            // The time is read before taking the lock, so waiting for it is not counted.
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::lock_guard<std::mutex> guard(lock);
            marks.push_back({upload, rate, pct, at});
        },
        Qt::DirectConnection);
    worker.start();
    // Once the thread has ended, nothing adds to `marks`, so it is read below without the lock.
    worker.wait();

    // Each signal below 100 percent is one exchange that came back.
    double end[2] = {0, 0}, reported[2] = {0, 0};
    uint64_t exchanges[2] = {0, 0};
    for (const Mark &mark : marks) {
        // Index 0 is upload and 1 is download in all the arrays below.
        const int side = mark.upload ? 0 : 1;
        if (mark.pct < 100) ++exchanges[side];
        if (mark.pct == 100) end[side] = mark.at, reported[side] = mark.rate;
    }
    // Without exchanges the wall-clock rate would be 0, and the deviation below divides by it.
    if (!exchanges[0] || !exchanges[1]) {
        fprintf(stderr, "the test measured nothing\n");
        return 1;
    }
    // Relies on upload running first: ends at 15.1 s and 30.3 s give 15.1 s and 15.2 s.
    const double seconds[2] = {end[0], end[1] - end[0]};
    const uint64_t bytes[2] = {exchanges[0] * exchangeBytes(true), exchanges[1] * exchangeBytes(false)};
    const char *names[2] = {"upload", "download"};
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
        const double wall = double(bytes[side]) * 8.0 / seconds[side];
        // The deviation is relative to the wall-clock rate: 950 reported against 1000 measured is
        // 0.05, within the goal.
        const double off = std::fabs(reported[side] - wall) / wall;
        ok = ok && off <= 0.10;
        printf(
            "%-8s %4llu exchanges, %.3f s wall: reported %.1f Mbit/s, wall clock %.1f Mbit/s, off by %.1f %% "
            "(goal: at most 10 %%)\n",
            names[side], (unsigned long long)exchanges[side], seconds[side], reported[side] / 1e6, wall / 1e6,
            off * 100);
    }
    // Passing the download's own byte total makes both copies equally long.
    const double opensslSeconds = opensslCopySeconds(bytes[1]);
    if (opensslSeconds > 0) {
        const double opensslRate = double(bytes[1]) * 8.0 / opensslSeconds;
        const double ratio = reported[1] / opensslRate;
        printf(
            "openssl s_client copied the same %llu bytes at %.1f Mbit/s: download ratio %.2f (goal: at least "
            "0.5)\n",
            (unsigned long long)bytes[1], opensslRate / 1e6, ratio);
    } else {
        printf("openssl s_server/s_client could not be run\n");
    }
    printf("%s\n", kivbench::loadText().c_str());
    // The exit status reflects the two deviation checks alone; the openssl ratio is only printed.
    return ok ? 0 : 1;
}
