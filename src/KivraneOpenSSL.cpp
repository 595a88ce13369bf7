// TLS client connections over BSD sockets with OpenSSL 3. Every connection
// verifies its peer (system CA store plus the policy's extra CA file, host name
// or IP address) and sends the server name; there is no switch to turn that
// off. The socket is driven through a BIO of our own that sends with
// MSG_NOSIGNAL, so a peer that goes away never raises SIGPIPE. Waits run in
// slices of the process clock and notice an abort within one slice.
#include "KivraneOpenSSL.h"

#include "KivraneMemory.h"
#include "KivraneNet.h"
#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

struct KIV_SSL {
    SSL *ssl = nullptr;
    SSL_CTX *ctx = nullptr;
    char *host = nullptr; // the text given to connect, not the resolved address
    int sock = -1;
    uint16_t port = 0;
    uint32_t nonBlocking = 0;
    uint32_t lastActivity = 0;        // clock seconds of the last connect, read, peek or write
    std::atomic<uint32_t> aborted{0}; // goes from 0 to 1 once, never back
    int32_t readFailures = 0, writeFailures = 0, readAttempts = 0, writeAttempts = 0;
    uint64_t bytesRead = 0, bytesWritten = 0;
    uint32_t connectMs = 0;
    std::atomic<uint32_t> requestFailures[KIV_SSL_FAIL_KINDS] = {}; // raised by the message layer only
    std::mutex lock;                           // held by a caller around one whole request and its reply
    std::atomic<std::thread::id> lockHolder{}; // the thread holding `lock`; none while it is free
};

namespace {

const uint64_t kWriteWaitMs = 20000;
const uint64_t kReadWaitMs = 60000;
const uint64_t kCloseWaitMs = 1000; // a close waits this long at most for the peer to close

std::atomic<uint32_t> connectLimitSecs{15};
std::atomic<uint32_t> unusedCounter{0};

// ---- Live connections: only members are ever closed ------------------------

struct LiveSet {
    std::mutex lock; // guards members
    std::unordered_set<const KIV_SSL *> members;
};

LiveSet &liveSet() {
    static LiveSet *set = new LiveSet; // lives until exit; connections may close during exit
    return *set;
}

KIV_SSL *recordAlloc() {
    void *block = KIV_MALLOC(sizeof(KIV_SSL));
    if (!block) return nullptr;
    KIV_SSL *record = new (block) KIV_SSL;
    LiveSet &set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    set.members.insert(record);
    return record;
}

// True when the record was live (and is now forgotten).
bool recordForget(const KIV_SSL *record) {
    LiveSet &set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    return set.members.erase(record) == 1;
}

void recordFree(KIV_SSL *record) {
    record->~KIV_SSL();
    KIV_FREE(record);
}

// ---- Resolver with a cache of first answers --------------------------------

int systemResolve(const char *name, char *address, size_t size) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc == EAI_NODATA) {
        if (size) address[0] = '\0';
        return 1;
    }
    if (rc != 0 || !found) return 0;
    const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const char *text = inet_ntop(AF_INET, &in->sin_addr, address, socklen_t(size));
    freeaddrinfo(found);
    if (!text && size) address[0] = '\0';
    return 1;
}

struct ResolverState {
    std::mutex lookupLock; // serialises whole look-ups; taken before cacheLock
    std::mutex cacheLock;  // guards cache
    std::map<std::string, std::string> cache;
    std::atomic<KIV_SSL_RESOLVER> resolver{systemResolve};
};

ResolverState &resolverState() {
    static ResolverState *state = new ResolverState;
    return *state;
}

// Name to dotted address text; empty when it cannot be had.
std::string resolveHost(const char *name) {
    ResolverState &state = resolverState();
    std::lock_guard<std::mutex> lookup(state.lookupLock);
    char address[INET_ADDRSTRLEN + 1] = "";
    if (state.resolver.load()(name, address, sizeof address)) {
        if (address[0]) {
            std::lock_guard<std::mutex> guard(state.cacheLock);
            state.cache.emplace(name, address); // the first answer stays
        }
        return address;
    }
    std::lock_guard<std::mutex> guard(state.cacheLock);
    auto cached = state.cache.find(name);
    return cached == state.cache.end() ? std::string() : cached->second;
}

// ---- A socket BIO that never raises SIGPIPE --------------------------------

int bioSocket(BIO *bio) {
    return int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// Set on the thread while records that more bytes follow go out (see
// writeSplit): they are sent with MSG_MORE.
thread_local bool moreRecordsFollow = false;

int bioWrite(BIO *bio, const char *data, int length) {
    errno = 0;
    const int flags = MSG_NOSIGNAL | (moreRecordsFollow ? MSG_MORE : 0);
    int n = int(send(bioSocket(bio), data, size_t(length), flags));
    BIO_clear_retry_flags(bio);
    if (n <= 0 && BIO_sock_should_retry(n)) BIO_set_retry_write(bio);
    return n;
}

int bioRead(BIO *bio, char *data, int length) {
    if (!data) return 0;
    errno = 0;
    int n = int(recv(bioSocket(bio), data, size_t(length), 0));
    BIO_clear_retry_flags(bio);
    if (n < 0 && BIO_sock_should_retry(n)) BIO_set_retry_read(bio);
    if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return n;
}

int bioPuts(BIO *bio, const char *text) {
    return bioWrite(bio, text, int(strlen(text)));
}

long bioCtrl(BIO *bio, int cmd, long num, void *ptr) {
    switch (cmd) {
    case BIO_C_SET_FD:
        BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(*static_cast<int *>(ptr))));
        BIO_set_shutdown(bio, int(num));
        BIO_set_init(bio, 1);
        return 1;
    case BIO_C_GET_FD:
        if (!BIO_get_init(bio)) return -1;
        if (ptr) *static_cast<int *>(ptr) = bioSocket(bio);
        return bioSocket(bio);
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, int(num));
        return 1;
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

int bioCreate(BIO *bio) {
    BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(-1)));
    BIO_set_init(bio, 0);
    return 1;
}

// The socket belongs to the connection record, never to the BIO.
int bioDestroy(BIO *) {
    return 1;
}

BIO_METHOD *noSignalSocketMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kivrane socket");
        if (!made) return made;
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_puts(made, bioPuts);
        BIO_meth_set_ctrl(made, bioCtrl);
        BIO_meth_set_create(made, bioCreate);
        BIO_meth_set_destroy(made, bioDestroy);
        return made;
    }();
    return method;
}

// ---- Setup, waits, reports -------------------------------------------------

void sslInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept to the process's end, as kivEncryptInit keeps it.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_NO_ATEXIT,
                         nullptr);
        static const char kSeedText[] = "kivrane-tls-seed18"; // mixed in, counted as no entropy
        RAND_add(kSeedText, 18, 0.0);
        noSignalSocketMethod();
    });
}

// Empties this thread's TLS error queue; the errors go nowhere else.
void reportErrors(const char *) {
    ERR_clear_error();
}

bool modeWait(int mode, short *events, uint64_t *ms) {
    switch (mode) {
    case 2:
        *events = POLLIN | POLLOUT;
        *ms = kWriteWaitMs;
        return true;
    case 3:
        *events = POLLOUT;
        *ms = kWriteWaitMs;
        return true;
    case 4:
        *events = POLLIN;
        *ms = kReadWaitMs;
        return true;
    default:
        return false;
    }
}

int socketWait(int sock, int mode, const std::atomic<uint32_t> *abortFlag) {
    if (sock < 0) return 9;
    short events = 0;
    uint64_t ms = 0;
    if (!modeWait(mode, &events, &ms)) return 7;
    return kivNetWaitMs(sock, events, ms, abortFlag);
}

// One wait of a non-blocking connection's read or write; an abort ends it early.
int connectionWait(KIV_SSL *record, int mode) {
    int result = socketWait(record->sock, mode, &record->aborted);
    if (result != 1 && !record->aborted.load())
        printf("Socket Status: %u : %u\n", record->nonBlocking, unsigned(result));
    return result;
}

bool closeStarted(SSL *ssl) {
    int state = SSL_get_shutdown(ssl);
    return state == SSL_SENT_SHUTDOWN || state == SSL_RECEIVED_SHUTDOWN;
}

void setStatus(uint32_t *status, uint32_t value) {
    if (status) *status = value;
}

void closeSocket(int sock) {
    if (sock >= 0) close(sock);
}

// Sets up verification of the peer for `host`; false when it cannot be set.
bool verifyPeerAs(SSL *ssl, const char *host, bool isAddress) {
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (isAddress) return X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
    // The server name goes out for names only; an address is never sent as one.
    return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

// The system's CA file, read into the store the first time a chain needs a
// CA that neither the store nor the hashed folder holds. Parsing the whole
// bundle costs far more than a connect, and a chain that ends at a CA of the
// hashed folder or of the extra file never needs it; the CAs trusted are the
// same as when the file is read up front.
struct LazyCaFile {
    std::once_flag read;
    std::string path;
};

int lazyCaFileNew(X509_LOOKUP *lookup) {
    auto *file = new (std::nothrow) LazyCaFile;
    if (!file) return 0;
    // As OpenSSL's default paths: the environment's file, else the built-in one.
    const char *path = secure_getenv(X509_get_default_cert_file_env());
    file->path = path ? path : X509_get_default_cert_file();
    X509_LOOKUP_set_method_data(lookup, file);
    return 1;
}

void lazyCaFileFree(X509_LOOKUP *lookup) {
    delete static_cast<LazyCaFile *>(X509_LOOKUP_get_method_data(lookup));
}

int lazyCaFileBySubject(X509_LOOKUP *lookup, X509_LOOKUP_TYPE type, const X509_NAME *name, X509_OBJECT *ret) {
    auto *file = static_cast<LazyCaFile *>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE *store = X509_LOOKUP_get_store(lookup);
    if (!file || !store || !name || !ret) return 0;
    std::call_once(file->read, [lookup, file] {
        // A missing or damaged file leaves the store as it is, with no error left behind.
        ERR_set_mark();
        X509_load_cert_crl_file(lookup, file->path.c_str(), X509_FILETYPE_PEM);
        ERR_pop_to_mark();
    });
    if (!X509_STORE_lock(store)) return 0;
    int found = 0;
    X509_OBJECT *object =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, const_cast<X509_NAME *>(name));
    // The store keeps its reference; as the built-in lookups do, the answer
    // lends the object and the caller takes its own reference.
    if (X509 *cert = object ? X509_OBJECT_get0_X509(object) : nullptr) {
        found = X509_OBJECT_set1_X509(ret, cert);
        if (found) X509_free(cert);
    } else if (X509_CRL *crl = object ? X509_OBJECT_get0_X509_CRL(object) : nullptr) {
        found = X509_OBJECT_set1_X509_CRL(ret, crl);
        if (found) X509_CRL_free(crl);
    }
    X509_STORE_unlock(store);
    return found;
}

X509_LOOKUP_METHOD *lazyCaFileMethod() {
    static X509_LOOKUP_METHOD *method = [] {
        X509_LOOKUP_METHOD *made = X509_LOOKUP_meth_new("lazily read system CA file");
        if (made && (X509_LOOKUP_meth_set_new_item(made, lazyCaFileNew) != 1 ||
                     X509_LOOKUP_meth_set_free(made, lazyCaFileFree) != 1 ||
                     X509_LOOKUP_meth_set_get_by_subject(made, lazyCaFileBySubject) != 1)) {
            X509_LOOKUP_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    return method;
}

// The system's CAs as OpenSSL's default paths give them (its hashed CA folder
// and its CA file, each named by the environment when set there), each CA
// read when a chain asks for it by name.
bool addSystemCas(X509_STORE *store) {
    X509_LOOKUP *folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (!folder) return false;
    if (X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT) != 1) ERR_clear_error();
    X509_LOOKUP_METHOD *method = lazyCaFileMethod();
    return method && X509_STORE_add_lookup(store, method);
}

// The trusted CAs: the system store plus the policy's extra file. Built once
// per extra file and shared by the contexts (read-only once built).
struct TrustState {
    std::mutex lock; // guards store and storeCaFile
    X509_STORE *store = nullptr;
    std::string storeCaFile;
};

X509_STORE *trustedStore() {
    static TrustState *state = new TrustState;
    std::string extra = kivTlsCaFile();
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->store || state->storeCaFile != extra) {
        X509_STORE *store = X509_STORE_new();
        if (!store) return nullptr;
        if (!addSystemCas(store)) {
            X509_STORE_free(store);
            return nullptr;
        }
        if (!extra.empty() && X509_STORE_load_file(store, extra.c_str()) != 1) {
            printf("TLS: the CA file %s cannot be read; only the system's CAs are trusted\n", extra.c_str());
            ERR_clear_error();
        }
        X509_STORE_free(state->store);
        state->store = store;
        state->storeCaFile = extra;
    }
    X509_STORE_up_ref(state->store);
    return state->store;
}

SSL_CTX *makeContext() {
    X509_STORE *store = trustedStore();
    SSL_CTX *ctx = store ? SSL_CTX_new(TLS_client_method()) : nullptr;
    if (!ctx) {
        X509_STORE_free(store);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_store(ctx, store); // takes our reference
    return ctx;
}

// Ends the session in order, all within kCloseWaitMs of clock time: our
// close_notify, the write side of the socket shut (the peer reads to its end),
// then whatever the peer still sends (session tickets, a late reply, its own
// close_notify) read and dropped until it closes. A socket closed with unread
// input is reset, and a reset throws away what the peer has not read yet of
// our last writes. A peer that never answers costs the wait, no more. The
// socket is non-blocking from here on, so no step can block past the wait.
void sslShutdown(KIV_SSL *record) {
    if (record->aborted.load()) return;
    kivNetSetNonBlocking(record->sock);
    uint64_t deadline = kivClockMonoMs() + kCloseWaitMs;
    // One wait within what is left of the close's time; false when it is up or the socket failed.
    auto waitFor = [record, deadline](int kind) {
        if (kivClockMonoMs() >= deadline) return false;
        short events = kind == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        return kivNetWaitUntilMs(record->sock, events, deadline, &record->aborted) == 1;
    };
    bool sent = false;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_shutdown(record->ssl);
        if (rc >= 0) {
            sent = true;
            break;
        }
        int kind = SSL_get_error(record->ssl, rc);
        if ((kind != SSL_ERROR_WANT_WRITE && kind != SSL_ERROR_WANT_READ) || !waitFor(kind)) break;
    }
    ERR_clear_error();
    if (!sent) return;
    shutdown(record->sock, SHUT_WR);
    char scratch[4096];
    for (;;) {
        ERR_clear_error();
        int rc = SSL_read(record->ssl, scratch, sizeof scratch);
        if (rc > 0) continue;
        int kind = SSL_get_error(record->ssl, rc);
        // The peer's close_notify, its end of stream or a failure: nothing more to read.
        if ((kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) || !waitFor(kind)) break;
    }
    ERR_clear_error();
}

} // namespace

// ---- Connect -----------------------------------------------------------------

KIV_SSL *kivSslConnect(const char *host, uint16_t port, int nonBlocking, uint32_t *status) {
    sslInit();
    setStatus(status, 0);
    if (!host) return nullptr;

    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    bool isAddress = inet_pton(AF_INET, host, &where.sin_addr) == 1;
    if (!isAddress) {
        std::string resolved = kivNetIsIpAddress(host) ? std::string() : resolveHost(host);
        if (resolved.empty() || inet_pton(AF_INET, resolved.c_str(), &where.sin_addr) != 1) return nullptr;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) return nullptr;

    uint32_t tcpStatus = 0;
    if (nonBlocking) {
        kivNetSetNonBlocking(sock);
        if (connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0) {
            tcpStatus = 1;
        } else if (errno == ECONNREFUSED) {
            printf("Got WSAECONNREFUSED !!\n");
        } else if (errno == EINPROGRESS || errno == EAGAIN) {
            tcpStatus = uint32_t(kivSocketWait(sock, 2));
            int error = 0;
            socklen_t size = sizeof error;
            // A refusal that arrives while waiting is still a refusal.
            if (tcpStatus == 9 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                error == ECONNREFUSED) {
                printf("Got WSAECONNREFUSED !!\n");
                tcpStatus = 0;
            }
        }
        setStatus(status, tcpStatus);
        if (tcpStatus != 1) {
            closeSocket(sock);
            return nullptr;
        }
    } else {
        kivNetSetBlocking(sock);
        int rc = connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where);
        if (rc != 0 && errno == EINTR)
            rc = kivSocketWait(sock, 2) == 1 ? 0 : -1; // the connect goes on in the background
        if (rc != 0) {
            printf("WIN32-Blocking: WSAGetLastError: %u (%X)\n", unsigned(errno), unsigned(errno));
            setStatus(status, 10);
            closeSocket(sock);
            return nullptr;
        }
        setStatus(status, 1);
    }

    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        printf("Error calling setsockopt()\n");
    // A request goes out as written: its last small record is not held back
    // until the peer acknowledges the one before, which a peer that only
    // acknowledges late (delayed ACK) would make a pause of tens of ms per exchange.
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        printf("Error calling setsockopt()\n");

    SSL_CTX *ctx = makeContext();
    SSL *ssl = ctx ? SSL_new(ctx) : nullptr;
    BIO *bio = ssl ? BIO_new(noSignalSocketMethod()) : nullptr;
    if (!bio || !verifyPeerAs(ssl, host, isAddress)) {
        BIO_free(bio);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        reportErrors("SSL_new()");
        closeSocket(sock);
        return nullptr;
    }
    BIO_set_fd(bio, sock, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);

    // The handshake runs to its end here, so a peer that fails verification is
    // refused at connect and no byte of a request ever reaches it.
    uint64_t handshakeStart = kivClockMonoMs();
    bool made = false;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(ssl);
        if (rc == 1) {
            made = true;
            break;
        }
        int kind = SSL_get_error(ssl, rc);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) break;
        if (!nonBlocking) continue;
        int waited = kivSocketWait(sock, kind == SSL_ERROR_WANT_READ ? 4 : 3);
        setStatus(status, uint32_t(waited));
        if (waited == 1) continue;
        if (waited == 9) printf("Underlying SSL socket has been closed.\n");
        break;
    }
    if (!made) {
        long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            printf("TLS: the certificate of %s:%u was refused: %s\n", host, unsigned(port),
                   X509_verify_cert_error_string(verified));
        reportErrors("SSL_connect()");
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        closeSocket(sock);
        return nullptr;
    }

    KIV_SSL *record = recordAlloc();
    char *hostCopy = record ? KIV_STRDUP(host) : nullptr;
    if (!record || !hostCopy) {
        if (hostCopy) KIV_FREE(hostCopy);
        if (record) {
            recordForget(record);
            recordFree(record);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        closeSocket(sock);
        return nullptr;
    }
    record->nonBlocking = nonBlocking ? 1 : 0;
    record->host = hostCopy;
    record->port = port;
    record->ssl = ssl;
    record->ctx = ctx;
    record->sock = sock;
    record->lastActivity = uint32_t(kivTimeNowSecs());
    record->connectMs = uint32_t(kivClockMonoMs() - handshakeStart);
    setStatus(status, 1);
    return record;
}

KIV_SSL *kivSslConnectRetry(const char *host, uint16_t port, int nonBlocking) {
    uint64_t start = kivClockMonoMs();
    for (;;) {
        uint32_t status = 0;
        KIV_SSL *made = kivSslConnect(host, port, nonBlocking, &status);
        if (made) return made;
        if (status == 7)
            printf("OPENSSL TIMEOUT: %s:%u\n", host ? host : "", unsigned(port));
        else
            printf("OTHER: %u\n", status);
        if (status != 7) return nullptr;
        if (kivClockMonoMs() > start + uint64_t(connectLimitSecs.load()) * 1000) return nullptr;
    }
}

int kivSslSetConnectTimeout(uint32_t seconds) {
    if (seconds == 0) return 0;
    connectLimitSecs = seconds;
    return 1;
}

void kivSslClose(KIV_SSL *ssl) {
    if (!ssl || !recordForget(ssl)) return;
    if (ssl->ssl) {
        sslShutdown(ssl);
        SSL_free(ssl->ssl);
    }
    closeSocket(ssl->sock);
    SSL_CTX_free(ssl->ctx);
    if (ssl->host) KIV_FREE(ssl->host);
    // The caller may close while holding the lock; nobody else may hold it now.
    kivSslUnlock(ssl);
    recordFree(ssl);
}

// ---- Read, peek, write -------------------------------------------------------

int kivSslRead(KIV_SSL *ssl, void *buffer, int size) {
    if (!ssl || !buffer || size <= 0) return -1;
    int result;
    for (;;) {
        if (ssl->aborted.load() || closeStarted(ssl->ssl)) return -1;
        ++ssl->readAttempts;
        ERR_clear_error();
        result = SSL_read(ssl->ssl, buffer, size);
        if (result > 0) break;
        ++ssl->readFailures;
        int kind = SSL_get_error(ssl->ssl, result);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            if (!ssl->nonBlocking) continue;
            // A time-out only repeats the wait: a read has no overall limit.
            if (connectionWait(ssl, kind == SSL_ERROR_WANT_READ ? 4 : 3) == 9) break;
            continue;
        }
        result = -1;
        break;
    }
    ERR_clear_error();
    if (result > 0) ssl->bytesRead += uint64_t(result);
    ssl->lastActivity = uint32_t(kivTimeNowSecs());
    return result;
}

int kivSslPeek(KIV_SSL *ssl, void *buffer, int size) {
    if (!ssl || !buffer || size <= 0) return -1;
    int result;
    for (;;) {
        if (ssl->aborted.load() || closeStarted(ssl->ssl)) {
            result = -1;
            break;
        }
        ERR_clear_error();
        result = SSL_peek(ssl->ssl, buffer, size);
        if (result > 0) break;
        int kind = SSL_get_error(ssl->ssl, result);
        if (kind == SSL_ERROR_WANT_READ) {
            if (ssl->nonBlocking && connectionWait(ssl, 4) == 9) break;
            continue;
        }
        if (kind == SSL_ERROR_WANT_WRITE) {
            kivSslWait(ssl, 3);
            break;
        }
        // A fatal TLS error never clears, so it ends the peek like a closed socket.
        if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN || kind == SSL_ERROR_NONE ||
            kind == SSL_ERROR_SSL)
            break;
        if (result == 0 || SSL_pending(ssl->ssl) > 0) continue;
        break;
    }
    ERR_clear_error();
    ssl->lastActivity = uint32_t(kivTimeNowSecs());
    return result;
}

namespace {

// The bytes of one TLS record at most: a write is split into records of this size.
const int kRecordBytes = SSL3_RT_MAX_PLAIN_LENGTH;

// One SSL_write of the bytes, tried again while the socket is not ready;
// with `more`, its records are sent as followed by more.
int writeRecords(KIV_SSL *ssl, const void *buffer, int size, bool more) {
    int result;
    for (;;) {
        if (ssl->aborted.load() || closeStarted(ssl->ssl)) return -1;
        ++ssl->writeAttempts;
        ERR_clear_error();
        moreRecordsFollow = more;
        result = SSL_write(ssl->ssl, buffer, size);
        moreRecordsFollow = false;
        if (result > 0) break;
        ++ssl->writeFailures;
        int kind = SSL_get_error(ssl->ssl, result);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            if (!ssl->nonBlocking) continue;
            if (connectionWait(ssl, kind == SSL_ERROR_WANT_READ ? 4 : 3) == 9) break;
            continue;
        }
        if (kind != SSL_ERROR_ZERO_RETURN && kind != SSL_ERROR_NONE) result = -1;
        break;
    }
    ERR_clear_error();
    return result;
}

// The bytes written, with every record but the last sent as followed by
// more, and the last too when `moreAfter`.
int writeSplit(KIV_SSL *ssl, const void *buffer, int size, bool moreAfter) {
    if (!ssl || !buffer || size <= 0) return -1;
    // A write of several records sends all but its last record as followed by
    // more, so the kernel joins them into segments of its largest size (64 KiB
    // on loopback) instead of sending a segment, and waking the peer, per
    // 16 KiB record. The last record goes out alone, without the flag, which
    // sends what was held; the records are those one SSL_write would make.
    const int head = size > kRecordBytes ? (size - 1) / kRecordBytes * kRecordBytes : 0;
    int result = head ? writeRecords(ssl, buffer, head, true) : 0;
    if (result == head) {
        const int last =
            writeRecords(ssl, static_cast<const uint8_t *>(buffer) + head, size - head, moreAfter);
        result = last > 0 ? head + last : last;
    }
    if (result > 0) ssl->bytesWritten += uint64_t(result);
    ssl->lastActivity = uint32_t(kivTimeNowSecs());
    return result;
}

} // namespace

int kivSslWrite(KIV_SSL *ssl, const void *buffer, int size) {
    return writeSplit(ssl, buffer, size, false);
}

int kivSslWriteMore(KIV_SSL *ssl, const void *buffer, int size) {
    return writeSplit(ssl, buffer, size, true);
}

// ---- Lock, abort, accessors, waits -------------------------------------------

void kivSslLock(KIV_SSL *ssl) {
    if (!ssl) return;
    ssl->lock.lock();
    ssl->lockHolder = std::this_thread::get_id();
}

void kivSslUnlock(KIV_SSL *ssl) {
    // Only the holder releases the lock: from any other thread this does nothing.
    if (!ssl || ssl->lockHolder.load() != std::this_thread::get_id()) return;
    ssl->lockHolder = std::thread::id();
    ssl->lock.unlock();
}

int kivSslAbort(KIV_SSL *ssl) {
    if (!ssl) return 0;
    ssl->aborted = 1;
    return 1;
}

int kivSslIsAborted(KIV_SSL *ssl) {
    return ssl && ssl->aborted.load() ? 1 : 0;
}

const char *kivSslGetHost(KIV_SSL *ssl) {
    return ssl ? ssl->host : nullptr;
}

uint16_t kivSslGetPort(KIV_SSL *ssl) {
    return ssl ? ssl->port : 0;
}

int kivSslGetSocket(KIV_SSL *ssl) {
    return ssl && ssl->sock >= 0 ? ssl->sock : 0;
}

uint32_t kivSslConnectTime(KIV_SSL *ssl) {
    return ssl ? ssl->connectMs : 0;
}

uint64_t kivSslBytesRead(KIV_SSL *ssl) {
    return ssl ? ssl->bytesRead : 0;
}

uint64_t kivSslBytesWritten(KIV_SSL *ssl) {
    return ssl ? ssl->bytesWritten : 0;
}

uint32_t kivSslFailCount(KIV_SSL *ssl, int kind) {
    if (!ssl || kind < 0 || kind >= KIV_SSL_FAIL_KINDS) return 0;
    return ssl->requestFailures[kind].load();
}

void kivSslFailRaise(KIV_SSL *ssl, int kind) {
    if (ssl && kind >= 0 && kind < KIV_SSL_FAIL_KINDS) ++ssl->requestFailures[kind];
}

uint32_t kivSslGetCounter(void) {
    return unusedCounter.load();
}

int kivSocketWait(int sock, int mode) {
    return socketWait(sock, mode, nullptr);
}

int kivSslWait(KIV_SSL *ssl, int mode) {
    if (!ssl) return 9;
    if (!ssl->nonBlocking) return 1;
    return connectionWait(ssl, mode);
}

void kivSslSetResolver(KIV_SSL_RESOLVER resolver) {
    resolverState().resolver = resolver ? resolver : systemResolve;
}
