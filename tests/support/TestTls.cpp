/*
 * Makes throwaway certificates and runs scripted TLS connections over the loopback. A CA signs
 * server certificates into PEM files, and the server loads one pair into its context. An accept
 * thread then gives each connection a worker thread, which does the handshake, wraps the socket in
 * a peer object and runs the handler on it. The workers and the open sockets are shared under one
 * lock. Stopping joins the accept thread first, then wakes and joins the workers, and only then
 * may the context be freed.
 */
#include "TestTls.h"
#include "TestSupport.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivtest {
namespace {

void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("test TLS set-up failed: ") + what);
}

EVP_PKEY *newKey() {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

// The context lets OpenSSL derive values: "hash" comes from the certificate's own public key,
// "keyid" from the issuer's key identifier. The certificate takes a copy of the extension, so this
// one is freed here.
void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate which the caller must free. The signature covers the extensions,
// so signing has to wait until the last one is added. A null issuer makes a self-issued CA
// certificate, otherwise a server certificate.
X509 *newCert(EVP_PKEY *key, const std::string &commonName, X509 *issuer) {
    X509 *cert = X509_new();
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within 63 bits, so its signed DER form needs no extra
    // leading byte: a first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    // Valid from one hour ago, which tolerates small clock differences, until 172800 seconds (two
    // days) ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
    // The name is copied, so for a self-issued certificate the subject must be filled in before
    // this.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert;
    // Needs the public key set above. On the CA this identifier is also what "keyid" reads for
    // each certificate issued later.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert, signer, NID_authority_key_identifier, "keyid");
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    return cert;
}

void sign(X509 *cert, EVP_PKEY *key) {
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signature");
}

// Writes the certificate if there is one, otherwise the private key, without a passphrase. The
// result is checked after the file is closed, so a throw leaves no open file.
void writePem(const std::string &path, X509 *cert, EVP_PKEY *key) {
    FILE *out = fopen(path.c_str(), "wb");
    check(out != nullptr, "file");
    bool ok = cert ? PEM_write_X509(out, cert) == 1
                   : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    fclose(out);
    check(ok, "PEM");
}

} // namespace

// ---- Certificates ------------------------------------------------------------

TestCa::TestCa() {
    key_ = newKey();
    cert_ = newCert(key_, "Kivrane Test CA", nullptr);
    sign(cert_, key_);
    caFile_ = dir_.file("ca.pem");
    writePem(caFile_, cert_, nullptr);
}

TestCa::~TestCa() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

TlsCert TestCa::issue(const std::string &fileName, const std::vector<std::string> &dnsNames,
                      const std::vector<std::string> &addresses) const {
    EVP_PKEY *key = newKey();
    X509 *cert = newCert(key, dnsNames.empty() ? fileName : dnsNames.front(), cert_);
    std::string names;
    for (const std::string &dns : dnsNames)
        names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const std::string &ip : addresses)
        names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!names.empty()) addExtension(cert, cert_, NID_subject_alt_name, names);
    sign(cert, key_);
    TlsCert made{dir_.file(fileName + ".crt"), dir_.file(fileName + ".key")};
    writePem(made.certFile, cert, nullptr);
    writePem(made.keyFile, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
}

const TestPki &testPki() {
    // Initialisation of a local static runs once even if several threads arrive together. The
    // object is never deleted, so references to it hold until the process ends.
    static const TestPki *pki = [] {
        auto *made = new TestPki;
        made->server = made->ca.issue("server", {"localhost"}, {"127.0.0.1"});
        made->wrongName = made->ca.issue("wrong-name", {"wrong.test.invalid"}, {});
        made->unknownCa = made->strangerCa.issue("stranger", {"localhost"}, {"127.0.0.1"});
        return made;
    }();
    return *pki;
}

// ---- Peer --------------------------------------------------------------------

std::string TlsPeer::serverName() const {
    const char *name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
}

// End of stream and failure both come back as 0. OpenSSL's error queue belongs to the thread, so
// it is emptied here lest an old entry confuse a later call.
int TlsPeer::read(void *buffer, int size) {
    if (!ssl_) {
        ssize_t n = recv(fd_, buffer, size_t(size), 0);
        return n > 0 ? int(n) : 0;
    }
    int n = SSL_read(ssl_, buffer, size);
    if (n <= 0) ERR_clear_error();
    return n > 0 ? n : 0;
}

bool TlsPeer::readExactly(void *buffer, size_t size) {
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        // One read may return less than asked, hence the loop. Requests are capped at 1 MiB so
        // that the size fits an int: 2.5 MiB is asked for as 1, 1 and 0.5 MiB if each read is
        // filled.
        int n = read(bytes, int(std::min<size_t>(size, 1 << 20)));
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool TlsPeer::write(const void *data, size_t size) {
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        int chunk = int(std::min<size_t>(size, 1 << 20));
        // MSG_NOSIGNAL covers only the plain socket; SSL_write has no such flag, which is why
        // serve() blocks SIGPIPE in its thread.
        int n = ssl_ ? SSL_write(ssl_, bytes, chunk) : int(send(fd_, bytes, size_t(chunk), MSG_NOSIGNAL));
        if (n <= 0) {
            ERR_clear_error();
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

void TlsPeer::closeNotify() {
    // The first call sends close_notify and returns 0 without waiting for the client's, which is
    // no error. Only a negative result needs the queue emptied.
    if (ssl_ && SSL_shutdown(ssl_) < 0) ERR_clear_error();
}

void TlsPeer::reset() {
    // Lingering on with a zero timeout makes the later close() drop unsent data and send a reset
    // instead of an orderly end.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    reset_ = true; // the server closes the socket as soon as the handler returns
}

void TlsPeer::waitClientGone(int ms) {
    char scratch[4096];
    for (int waited = 0; waited < ms; waited += 20) {
        pollfd entry{fd_, POLLIN, 0};
        // End of stream also counts as readable, and the read then returns 0. Data that arrives is
        // dropped. Each turn counts as 20 ms even when data ends it early, so a client that keeps
        // sending uses up the time sooner.
        if (poll(&entry, 1, 20) > 0 && read(scratch, sizeof scratch) <= 0) return;
    }
}

// ---- Server ------------------------------------------------------------------

TlsServer::TlsServer(const TlsCert &cert, TlsHandler handler, bool handshake, int tickets, uint16_t wanted)
    : handler_(std::move(handler)), handshake_(handshake) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    check(ctx_ != nullptr, "server context");
    check(SSL_CTX_use_certificate_file(ctx_, cert.certFile.c_str(), SSL_FILETYPE_PEM) == 1,
          "server certificate");
    check(SSL_CTX_use_PrivateKey_file(ctx_, cert.keyFile.c_str(), SSL_FILETYPE_PEM) == 1, "server key");
    SSL_CTX_set_num_tickets(ctx_, size_t(tickets));
    int port = 0;
    listenFd_ = listenLoopback(64, &port, wanted);
    check(listenFd_ >= 0, "listen on loopback");
    port_ = uint16_t(port);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    check(wakeFd_ >= 0, "wake descriptor");
    // Started last, because the loop uses both descriptors at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TlsServer::~TlsServer() {
    stop();
    SSL_CTX_free(ctx_);
}

void TlsServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true)) return;
    // Ends the accept loop's wait at once (an eventfd's first write cannot fail).
    const uint64_t one = 1;
    const ssize_t woken = write(wakeFd_, &one, sizeof one);
    (void)woken;
    // Once this thread is joined, no connection or worker can be added and nothing polls the two
    // descriptors, so they can be closed.
    if (acceptThread_.joinable()) acceptThread_.join();
    close(wakeFd_);
    close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Shutting down wakes workers blocked on their sockets but leaves the closing to them. A
        // worker removes and closes its descriptor under the same lock, so no number in this list
        // can already belong to another file.
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are joined outside the lock, since each worker takes it before ending and
        // would otherwise wait forever.
        workers.swap(workers_);
    }
    for (std::thread &worker : workers)
        worker.join();
}

void TlsServer::acceptLoop() {
    // An idle server sleeps until a connection comes or stop() wakes it.
    while (!stopping_.load()) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A wake-up leaves the listening entry without POLLIN, so the loop goes round and sees the
        // stop flag. An interrupted poll takes the same path.
        if (poll(entries, 2, -1) <= 0 || !(entries[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        // Held until the worker is stored, so even a connection that ends at once finds its
        // descriptor listed when it comes to remove it. Finished threads stay in the list until
        // stop() joins them.
        std::lock_guard<std::mutex> guard(lock_);
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsServer::serve(int fd) {
    blockSigpipeInThisThread();

    SSL *ssl = nullptr;
    // Stays true without a handshake, so the handler then runs over plain TCP with a null session.
    bool ready = true;
    if (handshake_) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        ready = SSL_accept(ssl) == 1;
        if (ready)
            ++handshakes_;
        else
            ERR_clear_error();
    }
    if (ready) {
        TlsPeer peer(fd, ssl);
        handler_(peer);
        if (!peer.wasReset()) peer.closeNotify();
    }
    // Freeing the session does not close the descriptor, because SSL_set_fd leaves it with the
    // caller. A null session is accepted.
    SSL_free(ssl);
    ERR_clear_error();
    std::lock_guard<std::mutex> guard(lock_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    close(fd);
}

TlsHandler TlsServer::echo() {
    return [](TlsPeer &peer) {
        char buffer[16384];
        for (;;) {
            int n = peer.read(buffer, sizeof buffer);
            if (n <= 0 || !peer.write(buffer, size_t(n))) return;
        }
    };
}

TlsHandler TlsServer::silent() {
    return [](TlsPeer &peer) {
        char buffer[4096];
        while (peer.read(buffer, sizeof buffer) > 0) {
        }
    };
}

TlsHandler TlsServer::send(const std::string &data) {
    // The data is captured by copy, since the handler outlives the caller's argument.
    return [data](TlsPeer &peer) {
        if (peer.write(data)) peer.waitClientGone(10000);
    };
}

TlsHandler TlsServer::resetAfter(size_t before) {
    return [before](TlsPeer &peer) {
        std::string got(before, '\0');
        // With 0 nothing is read, and the reset follows directly after the handshake.
        if (before > 0 && !peer.readExactly(&got[0], before)) return;
        peer.reset();
    };
}

TlsHandler TlsServer::closeAfter(size_t before) {
    return [before](TlsPeer &peer) {
        std::string got(before, '\0');
        if (before > 0 && !peer.readExactly(&got[0], before)) return;
        // After close_notify only the sending side is shut, so the client sees the end of the
        // stream while its late data is still read. Closing with unread data could reset the
        // connection instead.
        peer.closeNotify();
        ::shutdown(peer.fd(), SHUT_WR);
        peer.waitClientGone(10000);
    };
}

// ---- Counting peer -------------------------------------------------------------

CountingPeer::CountingPeer()
    : server_(
          testPki().server,
          [this](TlsPeer &peer) {
              char buffer[16384];
              Received got;
              // Replaces the default of -1, which next() keeps for a timeout, so a connection that
              // sent nothing reports 0.
              got.bytes = 0;
              for (int n; (n = peer.read(buffer, sizeof buffer)) > 0;)
                  got.bytes += n;
              // Reading ends with 0 for close_notify, a bare end of stream and a reset alike; this
              // flag tells the first apart. It must be read here, before serve() frees the
              // session.
              got.closeNotify = (SSL_get_shutdown(peer.ssl()) & SSL_RECEIVED_SHUTDOWN) != 0;
              std::lock_guard<std::mutex> guard(lock_);
              ended_.push_back(got);
              endedCond_.notify_all();
          },
          true, 2) {}

CountingPeer::Received CountingPeer::next(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is tested before waiting, so a connection that ended earlier is returned at
    // once. Results come in the order connections ended, not the order they were accepted.
    if (!endedCond_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !ended_.empty(); }))
        return Received();
    Received got = ended_.front();
    ended_.pop_front();
    return got;
}

} // namespace kivtest
