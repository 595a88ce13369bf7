// Requests per second of the asio message client over loopback TLS, with one
// client shared by several calling threads, against a small in-process peer that
// answers every request at once. The peer's certificate is made here and trusted
// through the process's CA-file setting, so the client verifies it as usual.
#include "BenchPairs.h"
#include "cloudApiAsioClient.h"

#include "KivraneTlsPolicy.h"

#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("bench set-up failed: ") + what);
}

// Stays empty when the chosen benchmarks never build the fixture, as when a filter picks the
// encode test alone; main() then has nothing to delete.
std::string certFolder; // removed when the benchmarks end

// A self-signed certificate for 127.0.0.1, written as PEM files in a scratch folder.
struct BenchCert {
    std::string certFile;
    std::string keyFile;
};

// Makes one certificate serve as both the peer's own and the authority that the client trusts.
// Hence it is its own issuer, is marked as a CA, and names the address as an IP alternative name,
// which is what a check against a numeric host looks at.
BenchCert makeCert() {
    certFolder = kivbench::makeScratch("asio-bench");
    require(!certFolder.empty(), "folder");
    BenchCert files{certFolder + "/peer.crt", certFolder + "/peer.key"};
    EVP_PKEY *key = EVP_EC_gen("P-256");
    require(key != nullptr, "key");
    X509 *cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day from now, in seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    for (auto [nid, value] : {std::pair<int, const char *>{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_subject_alt_name, "IP:127.0.0.1"}}) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        require(ext != nullptr, "extension");
        // The certificate takes a copy, so the extension is still ours to free.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes after every field and extension is set, since the signature covers them all.
    require(X509_sign(cert, key, EVP_sha256()) > 0, "signature");
    FILE *out = fopen(files.certFile.c_str(), "wb");
    require(out && PEM_write_X509(out, cert) == 1, "certificate file");
    fclose(out);
    out = fopen(files.keyFile.c_str(), "wb");
    // With no cipher given the key is written unencrypted, so the peer can load it without a
    // passphrase.
    require(out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key file");
    fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

using asio::ip::tcp;

// One connection of the peer: reads messages, answers each request with its wait id and "ok".
class Session : public std::enable_shared_from_this<Session> {
  public:
    // A session must be owned by a shared_ptr before start() is called. Each handler holds a
    // reference to it, so the session lives while an operation is pending and is destroyed,
    // closing its socket, when a failure leaves none.
    Session(tcp::socket socket, asio::ssl::context &tls) : stream_(std::move(socket), tls) {}

    void start() {
        auto self = shared_from_this();
        stream_.async_handshake(asio::ssl::stream_base::server, [self](const asio::error_code &error) {
            if (!error) self->read();
        });
    }

  private:
    void read() {
        auto self = shared_from_this();
        // A read may end inside a message or bring several at once; the reader keeps state between
        // reads and hands out the messages it has gathered.
        stream_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code &error, size_t got) {
            if (error) return;
            std::vector<ASIO_MSG> messages;
            if (!self->reader_.feed(self->buffer_, got, messages)) return;
            for (ASIO_MSG &message : messages) {
                if (message.id != ASIO_CMD_REQUEST || message.body.size() < 8) continue;
                ASIO_MSG reply(ASIO_CMD_REQUEST);
                reply.body.assign(message.body.begin(), message.body.begin() + 8);
                reply.pushI32(561);
                reply.pushString("{\"ok\":true}");
                self->out_.push_back(reply.wire());
            }
            self->write();
            // Reading goes on without waiting for the replies to leave, so requests from several
            // callers can queue up behind one write.
            self->read();
        });
    }

    // Keeps a single write in flight, as the stream requires. Three replies queued by one read go
    // out in turn: the first from here, the next two from the completion handler. The front
    // element is popped only after its write ends because the buffer points into it; appending to
    // a deque does not move it. One thread runs all handlers, so no lock is needed.
    void write() {
        if (writing_ || out_.empty()) return;
        writing_ = true;
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(out_.front()), [self](const asio::error_code &error, size_t) {
            self->writing_ = false;
            if (error) return;
            self->out_.pop_front();
            self->write();
        });
    }

    asio::ssl::stream<tcp::socket> stream_;
    asioMsgReader reader_;
    uint8_t buffer_[16384];
    std::deque<std::vector<uint8_t>> out_;
    bool writing_ = false;
};

class BenchPeer {
  public:
    explicit BenchPeer(const BenchCert &cert)
        : tls_(asio::ssl::context::tls_server),
          acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        tls_.use_certificate_chain_file(cert.certFile);
        tls_.use_private_key_file(cert.keyFile, asio::ssl::context::pem);
        // An accept must be pending before the thread starts, or run() would find no work and
        // return at once. Port 0 lets the system pick a free port, which port() reports.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BenchPeer() {
        // An accept is always outstanding, so run() would not return by itself and the join would
        // hang without this stop.
        io_.stop();
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    void accept() {
        acceptor_.async_accept([this](const asio::error_code &error, tcp::socket socket) {
            if (!error) std::make_shared<Session>(std::move(socket), tls_)->start();
            accept();
        });
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The member order matters: the certificate files exist before the peer loads them, and the peer
// listens before the constructor body sets the CA file and connects.
struct Fixture {
    BenchCert cert = makeCert();
    BenchPeer peer{cert};
    asioMsgClient client;
    Fixture() {
        kivTlsSetCaFile(cert.certFile.c_str());
        require(client.connect("127.0.0.1", peer.port(), 10000), "connect");
    }
};

Fixture &fixture() {
    // Initialisation of a static is done once even if several benchmark threads arrive together;
    // the others wait for it.
    static Fixture *made = new Fixture; // lives to the end of the process
    return *made;
}

// The fixture is fetched before the loop, so set-up and handshake are not timed. Each benchmark
// thread runs this function with the same client.
void BM_AsioRequest(benchmark::State &state) {
    asioMsgClient &client = fixture().client;
    const std::string text = "{\"directoryUid\":\"bench\",\"syncData\":[]}";
    for (auto _ : state) {
        std::string reply = client.request(561, text);
        if (reply.empty()) {
            state.SkipWithError("no reply");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}
// The callers mostly wait for replies, so the rate is taken from wall-clock time, not CPU time.
BENCHMARK(BM_AsioRequest)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// Measures framing and parsing without a network. The message and the reader are built anew in
// each round, so their allocations count too.
void BM_AsioEncodeDecode(benchmark::State &state) {
    const std::string text(size_t(state.range(0)), 'j');
    for (auto _ : state) {
        ASIO_MSG message(ASIO_CMD_REQUEST);
        message.pushU64(7);
        message.pushI32(561);
        message.pushString(text);
        std::vector<uint8_t> wire = message.wire();
        asioMsgReader reader;
        std::vector<ASIO_MSG> got;
        reader.feed(wire.data(), wire.size(), got);
        std::string back;
        got[0].popString(back);
        benchmark::DoNotOptimize(back);
    }
    // Counts the text once per round, without the framing: 1000 rounds at 64 give 64,000 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AsioEncodeDecode)->Arg(64)->Arg(4096);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever is left is a mistake and ends the
    // program before any folder is made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!certFolder.empty()) kivFileTreeDelete(certFolder.c_str(), 1, 1, 0);
    return 0;
}
