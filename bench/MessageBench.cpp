// The message layer over loopback TLS: request round trips per second (a
// CLOUD_REQUEST out, a reply record back, on one connection) and a reply list
// of about 50 MB. The farm side is a small in-process TLS server with a
// throwaway self-signed certificate; it answers each request with a frame
// prepared once, so the figures measure the client's side.
#include "BenchPairs.h"
#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "cloudApiNet.h"

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Both type numbers are keys into Farm::replies. The client sends one as its request type, serve
// looks up the frame under it, and replyFrame has put the same number into that frame's header.
const uint32_t kRequestType = 255; // a state change: CLOUD_REQUEST out and back
const uint32_t kListType = 593;

// A frame in wire form around a payload, compressed and marked like the farm sends it.
Bytes replyFrame(uint32_t type, const Bytes &payload) {
    uint32_t packedLength = 0;
    uint8_t *packed = kivCompress(KIV_COMPRESS_ZLIB, payload.data(), uint32_t(payload.size()), &packedLength);
    uint8_t *block = krvMsgCreate(type, 1, 0, packed, packedLength);
    KIV_FREE(packed);
    // The flag has to be set before krvMsgBlockToWire, because the block is copied out right after
    // that conversion and not edited again.
    krvMsgBlockSetFlags(block, KRV_MSG_FLAG_ZLIB);
    // This first copy fixes the frame's length at header plus packed payload; the memcpy after the
    // conversion replaces its bytes with the wire form.
    Bytes frame(block, block + KRV_MSG_HEADER_SIZE + packedLength);
    krvMsgBlockToWire(block);
    memcpy(frame.data(), block, frame.size());
    KIV_FREE(block);
    return frame;
}

// The result is a copy, so the stream is freed here and the record stays with the caller, who
// still has to destroy it.
Bytes streamOf(KIV_CONTAINER *record) {
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreate(record, &length, __FILE__, __LINE__);
    Bytes out(stream, stream + length);
    kivContainerStreamFree(stream);
    return out;
}

// One acceptor thread takes connections and gives each its own detached serve thread. Those
// threads use ctx and replies without a lock, so both must be complete before the first client
// connects and stay unchanged until stop.
struct Farm {
    std::string folder, certFile; // the folder is removed when the farm stops
    SSL_CTX *ctx = nullptr;
    int listenFd = -1;
    uint16_t port = 0;
    std::map<uint32_t, Bytes> replies; // by request type; filled before the server starts
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    void makeCertificate() {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        // Version numbers count from zero in X.509, so 2 means version 3, the one that may carry
        // the extensions added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one hour ago to one day ahead, in seconds, so a certificate made this instant
        // is not rejected as not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("bench farm"), -1, -1, 0);
        // Issuer and subject are the same name, which together with signing by its own key makes
        // the certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair<int, const char *>{NID_subject_alt_name, "IP:127.0.0.1"},
                                  {NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // Signing comes after every field and extension is in place, since the signature covers
        // them all and a later change would invalidate it.
        X509_sign(cert, key, EVP_sha256());

        folder = kivbench::makeScratch("msgbench");
        if (folder.empty()) abort();
        certFile = folder + "/farm.pem";
        FILE *out = fopen(certFile.c_str(), "w");
        PEM_write_X509(out, cert);
        fclose(out);

        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        // The context took its own references to the certificate and key, so these two can be
        // released here.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    void start() {
        makeCertificate();
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at zero, so bind lets the kernel pick a free one; getsockname below
        // reads it back for the benchmarks to connect to.
        if (bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listenFd, 8) != 0)
            abort();
        socklen_t size = sizeof address;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] {
            for (;;) {
                int fd = accept(listenFd, nullptr, nullptr);
                if (fd < 0 || stopping) {
                    if (fd >= 0) close(fd);
                    return;
                }
                std::thread([this, fd] { serve(fd); }).detach();
            }
        });
        // Clients trust the farm only through this file, so it must be set before the first
        // krvCloudConnect.
        kivTlsSetCaFile(certFile.c_str());
    }

    // SSL_read may return less than asked: a TLS record holds at most 16 KB of data, so a larger
    // payload takes several calls. False means the peer closed or the read failed before the
    // buffer was full.
    static bool readAll(SSL *ssl, uint8_t *buffer, size_t size) {
        while (size > 0) {
            int n = SSL_read(ssl, buffer, int(size));
            if (n <= 0) return false;
            buffer += n;
            size -= size_t(n);
        }
        return true;
    }

    void serve(int fd) {
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            Bytes payload;
            for (;;) {
                uint8_t wire[KRV_MSG_HEADER_SIZE];
                if (!readAll(ssl, wire, sizeof wire)) break;
                KRV_MSG_HEADER header;
                krvMsgHeaderDecode(wire, &header);
                // The lower bound keeps the subtraction below from wrapping around; the upper one
                // caps the payload buffer at about 64 MiB.
                if (header.totalLength < KRV_MSG_HEADER_SIZE || header.totalLength > (64u << 20)) break;
                payload.resize(header.totalLength - KRV_MSG_HEADER_SIZE);
                // The payload is not looked at, but it has to be read off the connection, or the
                // next header would be taken from the middle of it.
                if (!payload.empty() && !readAll(ssl, payload.data(), payload.size())) break;
                // Indexing adds an empty entry for a type that is not in the map, so a new request
                // type needs its frame in prepareReplies first.
                const Bytes &reply = replies[header.type];
                if (SSL_write(ssl, reply.data(), int(reply.size())) != int(reply.size())) break;
            }
        }
        SSL_free(ssl);
        close(fd);
    }

    void stop() {
        // The flag is raised before the shutdown wakes the blocked accept, so the acceptor finds
        // it set and returns, and the join below can finish.
        stopping = true;
        shutdown(listenFd, SHUT_RDWR);
        close(listenFd);
        if (acceptor.joinable()) acceptor.join();
        SSL_CTX_free(ctx);
        kivFileTreeDelete(folder.c_str(), 1, 1, 0);
    }
};

Farm farm;
// Length of the list stream before compression. The throughput is counted in these bytes, while
// the wire_MB counter shows the size of the packed frame.
uint64_t listStreamBytes = 0;

void prepareReplies() {
    KIV_CONTAINER *reply = krvContainerCloudRequest();
    kivContainerSetString(reply, 0x70024, "job-0001");
    kivContainerSet(reply, 0x10025, 5);
    kivContainerSetString(reply, 0x70027, "state changed");
    farm.replies[kRequestType] = replyFrame(kRequestType, streamOf(reply));
    kivContainerDestroy(reply, __FILE__, __LINE__);

    // About 50 MB of records: 5,000 rows, each with 10 KB of binary data (half
    // of it random, so the wire carries a realistic amount) and a few texts.
    std::mt19937 random(7);
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    Bytes blob(10000);
    for (int i = 0; i < 5000; ++i) {
        // Even positions repeat 0, 2, 4 up to 254 every 256 bytes and compress well; odd ones are
        // drawn anew for each row, so no two rows share a blob by design.
        for (size_t b = 0; b < blob.size(); ++b)
            blob[b] = b % 2 ? uint8_t(random()) : uint8_t(b);
        KIV_CONTAINER *row = krvContainerCloudRequest();
        kivContainerSetString(row, 0x70024, ("job-" + std::to_string(i)).c_str());
        kivContainerSet(row, 0x10025, uint64_t(i % 7));
        kivContainerBinarySet(row, 0x60019, blob.data(), uint32_t(blob.size()));
        kivListAppend(list, row);
    }
    uint32_t length = 0;
    uint8_t *stream = kivContainerListStreamCreate(list, &length, __FILE__, __LINE__);
    listStreamBytes = length;
    farm.replies[kListType] = replyFrame(kListType, Bytes(stream, stream + length));
    kivContainerStreamFree(stream);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

void BM_RequestRoundTrip(benchmark::State &state) {
    // The connection is opened before the timed loop, so the TLS handshake is not part of the
    // figures.
    KIV_SSL *ssl = krvCloudConnect("127.0.0.1", farm.port, 0);
    if (!ssl) {
        state.SkipWithError("no connection");
        return;
    }
    KIV_CONTAINER *request = krvContainerCloudRequest();
    kivContainerSetString(request, 0x70024, "job-0001");
    kivContainerSet(request, 0x10025, 3);
    for (auto _ : state) {
        int32_t status = 0;
        KIV_CONTAINER *reply = krvCloudSendMsgReply(ssl, kRequestType, &status, nullptr, request);
        if (!reply || status != 1) {
            state.SkipWithError("request failed");
            break;
        }
        kivContainerDestroy(reply, __FILE__, __LINE__);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    kivContainerDestroy(request, __FILE__, __LINE__);
    krvCloudDisconnect(ssl);
}
// Much of a round trip is spent waiting for the server thread, which this thread's CPU time would
// miss; hence real time.
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();

void BM_ReplyList50MB(benchmark::State &state) {
    KIV_SSL *ssl = krvCloudConnect("127.0.0.1", farm.port, 0);
    if (!ssl) {
        state.SkipWithError("no connection");
        return;
    }
    KIV_CONTAINER *request = krvContainerCloudRequest();
    for (auto _ : state) {
        KIV_LIST *list = krvCloudSendMsgReplyList(ssl, kListType, request);
        // The expected count must match the number of rows prepareReplies builds, or every run
        // ends as incomplete.
        if (!list || kivListCount(list) != 5000) {
            state.SkipWithError("reply list incomplete");
            kivContainerListDestroy(list, __FILE__, __LINE__);
            break;
        }
        kivContainerListDestroy(list, __FILE__, __LINE__);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * listStreamBytes));
    state.counters["wire_MB"] = double(farm.replies[kListType].size()) / 1e6;
    kivContainerDestroy(request, __FILE__, __LINE__);
    krvCloudDisconnect(ssl);
}
// Three fixed iterations bound the run, as each one receives and unpacks the whole list.
BENCHMARK(BM_ReplyList50MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The replies come first because the server threads read them; start then sets the port and
    // trust file that the benchmarks use.
    prepareReplies();
    farm.start();
    benchmark::RunSpecifiedBenchmarks();
    farm.stop();
    benchmark::Shutdown();
    return 0;
}
