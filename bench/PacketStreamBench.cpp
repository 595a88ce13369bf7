// Packet-stream transfers over loopback TLS beside a plain copy of the same
// bytes with `openssl s_server -WWW` and `openssl s_client` (its output into a
// file). Our side is this program started again: it runs a granted download
// or upload body against a small file server in the parent process, which
// answers the connection check (246), hands out the file as download packets
// (338) and writes upload packets (337) into a file. The ratios of the two
// speeds print at the end (goal: at least 0.8 each way). Programs start from
// argument vectors, never through a shell.
//
//   PacketStreamBench [--mib=1024] [--pairs=3]
#include "BenchPairs.h"

#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmPacketStream.h"

#include "KivraneContainer.h"
#include "KivraneFileList.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Payload size of a full packet. Packet number n covers the file from n * kMiB on, so packet 3
// starts at byte 3,145,728.
const uint32_t kMiB = 1048576;
// Length of a packet frame without its payload: the payload starts at offset 760 and four more
// bytes of the frame follow it. A full packet is 764 + 1,048,576 = 1,049,340 bytes.
const uint32_t kFixed = 764;

// The frame header, with type, total length and status, is big-endian; the packet fields from
// offset 728 on are little-endian and go through getLe and putLe.
uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void putBe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
// Starts at the highest byte and shifts down to the lowest, so the bytes 01 02 read as 0x0201,
// which is 513.
uint64_t getLe(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
void putLe(uint8_t *p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Loops because one SSL_read may deliver only part of a frame; false means the connection ended or
// failed before size bytes arrived.
bool readAll(SSL *ssl, uint8_t *to, size_t size) {
    while (size > 0) {
        int n = SSL_read(ssl, to, int(size));
        if (n <= 0) return false;
        to += n;
        size -= size_t(n);
    }
    return true;
}

// The file server of our side: one thread per connection.
class PacketServer {
  public:
    // On a failed bind, listen or getsockname the constructor returns with port_ still 0 and no
    // accept thread; main tests port() to find out.
    PacketServer(const std::string &cert, const std::string &key, const std::string &source,
                 const std::string &uploadTarget)
        : source_(source), uploadTarget_(uploadTarget) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        // Close-on-exec keeps this socket out of the programs that main starts for the measured
        // runs.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof where;
        // No port is given, so the kernel chooses one and getsockname fills it into the same
        // address.
        if (bind(fd_, reinterpret_cast<sockaddr *>(&where), size) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&where), &size) != 0)
            return;
        port_ = ntohs(where.sin_port);
        std::thread([this] { acceptLoop(); }).detach();
    }
    uint16_t port() const { return port_; }

  private:
    void acceptLoop() {
        for (;;) {
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread([this, client] { serve(client); }).detach();
        }
    }

    // Answers one connection's requests in turn until the peer closes, a frame is malformed, or
    // file or socket I/O fails. Each connection has its own buffers and file descriptors, so the
    // threads share no file position.
    void serve(int client) {
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, client);
        // Both buffers hold the largest frame, a full packet; the size of in is also the limit for
        // an incoming total length.
        std::vector<uint8_t> in(kFixed + kMiB), out(kFixed + kMiB);
        int file = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        // Opened without truncation, because every connection opens this file and would otherwise
        // wipe what another has written. Removing an earlier run's file is left to the clear step
        // in main.
        int upload = open(uploadTarget_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        struct stat info {};
        fstat(file, &info);
        const uint64_t size = uint64_t(info.st_size);
        // The first call does the handshake; on later rounds it is already complete and SSL_accept
        // returns 1 at once, so this works as the request loop.
        while (SSL_accept(ssl) == 1) {
            if (!readAll(ssl, in.data(), 48)) break;
            const uint32_t type = be32(&in[0]), total = be32(&in[4]);
            // The total counts the 48 header bytes already read, so it must be at least 48 for the
            // subtraction to hold.
            if (total < 48 || total > in.size() || !readAll(ssl, in.data() + 48, total - 48)) break;
            size_t length = kFixed;
            if (type == 246) {
                memset(out.data(), 0, 48);
                putBe32(&out[0], 246);
                putBe32(&out[4], 48);
                putBe32(&out[8], 1); // status OK
                length = 48;
            } else if (type == 338 || type == 337) {
                // The reply starts as a copy of the request's fixed part, so fields not rewritten
                // below, such as the packet number at 728, go back as they came.
                memcpy(out.data(), in.data(), kFixed);
                const uint32_t number = uint32_t(getLe(&in[728], 4));
                uint32_t payload = 0, flags = 0;
                uint64_t fileSize = size;
                if (type == 337) {
                    uint32_t got = uint32_t(getLe(&in[756], 4));
                    // The write position comes from the packet number alone, so the packets may
                    // arrive in any order.
                    if (pwrite(upload, &in[760], got, off_t(uint64_t(number) * kMiB)) != ssize_t(got)) break;
                } else if (getLe(&in[732], 4) & 1) {
                    flags = 1, fileSize = 0; // the last request: done
                } else if (uint64_t(number) * kMiB >= size) {
                    flags = 2, fileSize = 0; // out of range
                } else {
                    // The last packet is shorter. For a file of 2.5 MiB, packets 0 and 1 carry
                    // 1,048,576 bytes, packet 2 carries 524,288, and a request for packet 3 gets
                    // the out-of-range flag above.
                    payload = uint32_t(std::min<uint64_t>(kMiB, size - uint64_t(number) * kMiB));
                    if (pread(file, &out[760], payload, off_t(uint64_t(number) * kMiB)) != ssize_t(payload))
                        break;
                }
                putLe(&out[732], flags, 4);
                putLe(&out[744], fileSize, 8);
                putLe(&out[756], payload, 4);
                // An upload's answer carries no payload and is 764 bytes long. The header is
                // written again because the copied one holds the request's length.
                length = kFixed + payload;
                putBe32(&out[0], type);
                putBe32(&out[4], uint32_t(length));
            } else {
                break;
            }
            if (SSL_write(ssl, out.data(), int(length)) != int(length)) break;
        }
        ERR_clear_error();
        SSL_free(ssl);
        close(client);
        if (file >= 0) close(file);
        if (upload >= 0) close(upload);
    }

    std::string source_, uploadTarget_;
    SSL_CTX *ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A missing file counts as 0 bytes, the same as an empty one.
uint64_t fileSize(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// Our side, in the child: one granted transfer through its body. Exit 0 when
// it ended as it should with every byte moved.
int runOurSide(bool download, uint16_t port, const std::string &ca, const std::string &file,
               const std::string &target) {
    // The trust file and the transfer layer are set up before the record, since the transfer body
    // connects to the parent's server over TLS.
    kivTlsSetCaFile(ca.c_str());
    krvCloudTransferInit();
    KIV_CONTAINER *record = krvContainerUdmTransfer();
    kivContainerSetString(record, KRV_UDM_TRANSFER_ID, "UDMID:BENCH");
    kivContainerSetString(record, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
    kivContainerSet(record, KRV_UDM_TRANSFER_PORT, port);
    kivContainerSet(record, KRV_UDM_TRANSFER_STREAM_LIMIT, 1);
    kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, file.c_str());
    // The granted flag is set here by hand, as no farm takes part; the download flag gives the
    // direction, and its absence means upload.
    kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS,
                         KRV_UDM_FLAG_GRANTED | (download ? KRV_UDM_FLAG_DOWNLOAD : 0));
    bool ok;
    if (download) {
        // Parent and child share the disk, so the expected size is read straight from the source
        // file rather than asked for.
        kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES, fileSize(file));
        kivContainerSetString(record, KRV_UDM_TRANSFER_TARGET, target.c_str());
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_DOWNLOADING);
        krvCloudUdmPacketDownload(record);
        // A finished download is left waiting for decompression, a step this benchmark does not
        // run, so that state counts as success here. An upload has to reach the complete state.
        ok = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE) == KRV_UDM_STATE_DECOMPRESS_WAIT;
    } else {
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_UPLOADING);
        krvCloudUdmPacketUpload(record);
        ok = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE) == KRV_UDM_STATE_COMPLETE;
    }
    ok = ok && KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_DONE_BYTES) == fileSize(file);
    kivContainerDestroy(record, __FILE__, __LINE__);
    return ok ? 0 : 1;
}

// Compares a with b from byte skipInB on. Files of different length give unequal read counts at
// some point and so differ; a file that cannot be opened also gives false.
bool sameFiles(const std::string &a, const std::string &b, uint64_t skipInB) {
    FILE *fa = fopen(a.c_str(), "rb"), *fb = fopen(b.c_str(), "rb");
    bool same = fa && fb && fseeko(fb, off_t(skipInB), SEEK_SET) == 0;
    std::vector<char> x(kMiB), y(kMiB);
    while (same) {
        size_t na = fread(x.data(), 1, x.size(), fa), nb = fread(y.data(), 1, y.size(), fb);
        same = na == nb && memcmp(x.data(), y.data(), na) == 0;
        // Both reads returned nothing, so both files ended together with no difference found.
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

bool listens(uint16_t port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
    close(sock);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    // A peer that closes early then shows up as a failed write instead of ending the process. It
    // stands before the --side branch so that it covers parent and child alike.
    signal(SIGPIPE, SIG_IGN);
    using namespace kivbench;
    // With --side= the process is the measured child: it does one transfer and exits without any
    // of the setup below. Port, CA, file and target must all be on its command line.
    if (const char *side = argValue(argc, argv, "--side=")) {
        return runOurSide(strcmp(side, "download") == 0, uint16_t(atoi(argValue(argc, argv, "--port="))),
                          argValue(argc, argv, "--ca="), argValue(argc, argv, "--file="),
                          argValue(argc, argv, "--target="));
    }
    Setup setup;
    setup.counts = {1024};
    if (!start(
            setup, argc, argv, "--mib=", "packetbench",
            "Packet-stream download and upload vs openssl s_server -WWW / s_client copying the same bytes"))
        return 1;
    const uint64_t mib = setup.counts[0];
    const std::string dir = setup.work, cert = dir + "/cert.pem", key = dir + "/key.pem",
                      bulk = dir + "/bulk.bin", down = dir + "/down", up = dir + "/up.bin",
                      copy = dir + "/copy.bin";
    mkdir(down.c_str(), 0755);
    if (run(Side({{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                   "-nodes", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                   "-keyout", key, "-out", cert}})) < 0)
        return 1;
    {
        FILE *out = fopen(bulk.c_str(), "wb");
        std::vector<uint32_t> block(kMiB / 4);
        // Start value of a xorshift generator, which must not be zero or every word would be zero.
        // The content is the same on each run, and 1024 MiB uses 268,435,456 words, well inside
        // the generator's period of 2^32 - 1.
        uint32_t x = 2463534242u;
        for (uint64_t m = 0; out && m < mib; ++m) {
            for (uint32_t &word : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                word = x;
            }
            fwrite(block.data(), 1, kMiB, out);
        }
        if (!out || fclose(out) != 0) return 1;
    }
    PacketServer server(cert, key, bulk, up);
    // s_server needs its port on the command line, so one between 40000 and 59999 is derived from
    // the process id: 12345 gives 52345.
    const uint16_t openPort = uint16_t(40000 + getpid() % 20000);
    pid_t sServer = -1;
    {
        std::vector<std::string> args = {
            "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(openPort), "-cert", cert, "-key",
            key,       "-WWW",     "-quiet"};
        // These pointers lead into the strings of args, so args must stay alive and unchanged
        // until the spawn call returns.
        std::vector<char *> argv2;
        for (std::string &a : args)
            argv2.push_back(&a[0]);
        argv2.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With -WWW the server looks up files relative to its working directory, so it has to
        // start in the folder that holds bulk.bin.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&sServer, "openssl", &actions, nullptr, argv2.data(), environ) != 0) sServer = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Waits up to 5 seconds, 250 tries 20 ms apart, for s_server to accept connections.
    for (int i = 0; i < 250 && !listens(openPort); ++i)
        usleep(20000);
    if (server.port() == 0 || sServer < 0 || !listens(openPort)) {
        fprintf(stderr, "Error: the servers did not start\n");
        if (sServer > 0) kill(sServer, SIGTERM);
        return 1;
    }
    // s_client's input stays open (a pipe nobody writes): at end of input it would stop reading early.
    int keepOpen[2];
    if (pipe(keepOpen) != 0) return 1;
    const std::string port = "--port=" + std::to_string(server.port());
    // Opening this path gives the pipe's read end again, so the one pipe can feed every s_client
    // run.
    const std::string inputPath = "/proc/self/fd/" + std::to_string(keepOpen[0]);
    // By default s_client carries on after a failed certificate check; -verify_return_error makes
    // it stop, so both sides verify the server.
    Side peer({{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(openPort), "-quiet",
                "-CAfile", cert, "-verify_return_error"}},
              inputPath, copy);
    Side download(
        {{setup.self, "--side=download", port, "--ca=" + cert, "--file=" + bulk, "--target=" + down}});
    // An upload has no target, but the option must be present, because main turns its value
    // straight into a std::string.
    Side upload({{setup.self, "--side=upload", port, "--ca=" + cert, "--file=" + bulk, "--target="}});
    // Removes the outputs of earlier runs, so that a run which writes too little cannot pass on
    // old bytes. The argument tells whether our side or s_client runs next.
    auto clear = [&](bool oursNext) {
        unlink((down + "/bulk.bin").c_str());
        unlink(up.c_str());
        unlink(copy.c_str());
        static const char request[] = "GET /bulk.bin HTTP/1.0\r\n\r\n";
        // The request waits in the pipe until s_client starts and reads it. Writing it before our
        // own runs too would leave extra requests for the next s_client.
        if (!oursNext && write(keepOpen[1], request, sizeof request - 1) < 0) perror("request");
    };
    Pairs downPairs = runPairs(download, peer, setup.pairs, true, clear);
    // The upload is set against the same s_client download as above, so both ratios share one
    // yardstick.
    Pairs upPairs = runPairs(upload, peer, setup.pairs, true, clear);
    // One more untimed run of each, whose output is compared with the source.
    clear(true);
    const bool downSame = run(download) >= 0 && sameFiles(bulk, down + "/bulk.bin", 0);
    const bool upSame = run(upload) >= 0 && sameFiles(bulk, up, 0);
    clear(false);
    // The copy holds the HTTP response header followed by the file, so it must be at least as long
    // as the source; this also keeps the subtraction below from wrapping around.
    const bool copied = run(peer) >= 0 && fileSize(copy) >= mib * kMiB;
    // Whatever exceeds the source's size is the header and is skipped: a copy 64 bytes longer is
    // compared from byte 64 on.
    const bool copySame = copied && sameFiles(bulk, copy, fileSize(copy) - mib * kMiB);
    kill(sServer, SIGTERM);
    waitpid(sServer, nullptr, 0);
    close(keepOpen[0]);
    close(keepOpen[1]);

    printf("%llu MiB each way; bytes checked: download %s, upload %s, openssl copy %s\n",
           static_cast<unsigned long long>(mib), downSame ? "same" : "DIFFERENT",
           upSame ? "same" : "DIFFERENT", copySame ? "same" : "DIFFERENT");
    const double bytes = double(mib) * kMiB;
    auto rates = [&](const char *label, const Pairs &pairs) {
        if (!pairs.ok) {
            printf("%s: a run failed\n", label);
            return;
        }
        // The medians are run times in seconds, so 1,073,741,824 bytes in 2 s print as 536.9 MB/s,
        // with a MB of 1,000,000 bytes.
        const double ours = spreadOf(pairs.ours).median, theirs = spreadOf(pairs.peer).median;
        printf("%-40s ours %8.1f MB/s, openssl s_client %8.1f MB/s\n", label, bytes / ours / 1e6,
               bytes / theirs / 1e6);
        printRatio("", pairs.ratio(SPEED), pairs.ours.size(), SPEED, 0.8);
    };
    rates("packet-stream download", downPairs);
    rates("packet-stream upload", upPairs);
    // The exit status depends on our two transfers and on both sets of pairs; the check of the
    // openssl copy is only printed.
    return downPairs.ok && upPairs.ok && downSame && upSame ? 0 : 1;
}
