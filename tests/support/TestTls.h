// Real TLS peers for tests: a throwaway certificate authority with the server
// certificates it signs (PEM files in a temporary folder, made with OpenSSL at
// test time), and a small threaded TLS server on 127.0.0.1 whose behaviour a
// test scripts per connection. Nothing here reaches beyond the loopback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivraneTlsPolicy.h"
#include "TestSupport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace kivtest {

// A certificate and its private key, as PEM files.
struct TlsCert {
    std::string certFile;
    std::string keyFile;
};

// A certificate authority of its own, made fresh; it signs server certificates on demand.
class TestCa {
  public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    // The CA certificate, to be trusted by the client under test.
    const std::string &caFile() const { return caFile_; }
    // A server certificate for the given DNS names and IPv4 addresses, signed by this CA.
    TlsCert issue(const std::string &fileName, const std::vector<std::string> &dnsNames,
                  const std::vector<std::string> &addresses) const;

  private:
    TempDir dir_;
    EVP_PKEY *key_ = nullptr;
    X509 *cert_ = nullptr;
    std::string caFile_;
};

// The process's shared test certificates, made on first use.
struct TestPki {
    TestCa ca;         // the CA the tests trust
    TestCa strangerCa; // a CA nobody trusts
    TlsCert server;    // localhost and 127.0.0.1, signed by ca
    TlsCert wrongName; // wrong.test.invalid only, signed by ca
    TlsCert unknownCa; // localhost and 127.0.0.1, signed by strangerCa
};
const TestPki &testPki();

// One accepted connection as the server's handler sees it. Calls block on the
// socket; stopping the server wakes them with a failure.
class TlsPeer {
  public:
    TlsPeer(int fd, SSL *ssl) : fd_(fd), ssl_(ssl) {}
    int fd() const { return fd_; }
    SSL *ssl() const { return ssl_; }
    // The server name the client sent; empty when none.
    std::string serverName() const;
    // Bytes read (> 0), or 0 when the client closed or the connection failed.
    int read(void *buffer, int size);
    bool readExactly(void *buffer, size_t size);
    bool write(const void *data, size_t size);
    bool write(const std::string &text) { return write(text.data(), text.size()); }
    // Sends close_notify.
    void closeNotify();
    // Closes abruptly once the handler returns (which it should do next): the client sees a reset.
    void reset();
    bool wasReset() const { return reset_; }
    // Waits (real time, at most `ms`) until the client goes away.
    void waitClientGone(int ms);

  private:
    int fd_;
    SSL *ssl_;
    bool reset_ = false;
};

using TlsHandler = std::function<void(TlsPeer &)>;

// A TLS server on 127.0.0.1 (a free port), one thread per connection. After the
// handler returns the connection is closed with close_notify (unless reset).
class TlsServer {
  public:
    // With handshake false the server accepts TCP and runs the handler with no
    // TLS at all (ssl() is null): a peer that never answers a handshake. With
    // tickets above 0 a TLS 1.3 handshake ends with that many session tickets,
    // which the client has not read when the handler starts (every default
    // OpenSSL server sends two); with 0 nothing follows the handshake. A port
    // of 0 takes a free one; a port that cannot be had throws.
    TlsServer(const TlsCert &cert, TlsHandler handler, bool handshake = true, int tickets = 0,
              uint16_t port = 0);
    ~TlsServer();
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;

    uint16_t port() const { return port_; }
    // Connections accepted so far, and those whose handshake completed.
    int accepted() const { return accepted_.load(); }
    int handshakes() const { return handshakes_.load(); }
    // Stops accepting, wakes every connection and joins all threads.
    void stop();

    // Ready-made behaviours.
    static TlsHandler echo();
    // Reads and drops everything, never answers.
    static TlsHandler silent();
    // Sends `data`, then waits for the client to go away.
    static TlsHandler send(const std::string &data);
    // Reads `before` bytes, then resets the connection.
    static TlsHandler resetAfter(size_t before);
    // Reads `before` bytes, then closes cleanly with close_notify.
    static TlsHandler closeAfter(size_t before);

  private:
    void acceptLoop();
    void serve(int fd);

    SSL_CTX *ctx_ = nullptr;
    TlsHandler handler_;
    bool handshake_;
    int listenFd_ = -1;
    int wakeFd_ = -1; // written by stop(): the accept loop's wait ends at once
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> handshakes_{0};
    std::thread acceptThread_;
    std::mutex lock_; // guards workers_ and openFds_
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
};

// A TLS 1.3 peer that sends session tickets after the handshake, as every
// default OpenSSL server does, then reads until the client closes (close_notify,
// end of stream or reset) and notes what arrived on each connection.
class CountingPeer {
  public:
    struct Received {
        int64_t bytes = -1;       // -1: no connection ended in time
        bool closeNotify = false; // the client ended the session with close_notify
    };
    CountingPeer();
    uint16_t port() const { return server_.port(); }
    // What the next connection to end received, waiting (real time) at most `ms` for it.
    Received next(int ms = 10000);

  private:
    std::mutex lock_; // guards ended_
    std::condition_variable endedCond_;
    std::deque<Received> ended_;
    TlsServer server_; // last: stopped before the rest goes
};

// Trusts the test CA, as the extra CA file, for the length of a scope.
class TrustTestCa {
  public:
    TrustTestCa() : saved_(kivTlsCaFile()) { kivTlsSetCaFile(testPki().ca.caFile().c_str()); }
    ~TrustTestCa() { kivTlsSetCaFile(saved_.c_str()); }
    TrustTestCa(const TrustTestCa &) = delete;
    TrustTestCa &operator=(const TrustTestCa &) = delete;

  private:
    std::string saved_;
};

} // namespace kivtest
