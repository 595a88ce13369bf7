// The asio message client of the farm's second channel: small binary ASIO_MSG
// messages over TLS to the transfer controller and the file servers. A text
// command (5005), a request that waits for its reply (5006) and a transfer-state
// report (5026). The peer is verified like every TLS peer of the process
// (KivraneTlsPolicy.h). The read side never trusts a peer's length word: a body
// is taken only within what arrived, and a message larger than kAsioMaxBody
// closes the connection. No caller waits forever: a closing connection releases
// every request still waiting on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "KivraneSemaphore.h"

enum : uint32_t {
    ASIO_CMD_SEND = 5005,
    ASIO_CMD_REQUEST = 5006,
    ASIO_CMD_TRANSFER_STATE = 5026,
};

// The largest body the read side takes; a longer one makes the message malformed.
const uint32_t kAsioMaxBody = 64u << 20;
const size_t kAsioHeaderSize = 8;

// One message: id and length (both u32 little-endian on the wire), then `length`
// body bytes. The body is a stack: items are pushed at its end and popped from it.
struct ASIO_MSG {
    uint32_t id = 0;
    uint32_t length = 0; // always body.size()
    std::vector<uint8_t> body;

    ASIO_MSG() = default;
    explicit ASIO_MSG(uint32_t messageId) : id(messageId) {}

    void pushI32(int32_t value);
    void pushU64(uint64_t value);
    // The bytes, then their count as u64.
    void pushBlob(const void *data, size_t size);
    // Empty: one u64 0. Otherwise the blob form followed by the count once more.
    void pushString(const std::string &text);

    // Each pop takes its item from the end of the body. A pop that would reach
    // outside the body fails and leaves the body as it was.
    bool popI32(int32_t &value);
    bool popU64(uint64_t &value);
    bool popBlob(std::string &bytes);
    bool popString(std::string &text);

    // The 8 header bytes, and header plus body as they go on the wire.
    void header(uint8_t out[kAsioHeaderSize]) const;
    std::vector<uint8_t> wire() const;
};

// Splits a byte stream into messages: a header, then exactly `length` body bytes.
class asioMsgReader {
  public:
    // Takes the bytes and appends every message completed by them to `out`. False
    // (and nothing more accepted) once a header announces more than kAsioMaxBody.
    bool feed(const uint8_t *data, size_t size, std::vector<ASIO_MSG> &out);
    bool failed() const { return failed_; }

  private:
    uint8_t header_[kAsioHeaderSize] = {};
    size_t headerHave_ = 0;
    bool inBody_ = false;
    ASIO_MSG current_;
    bool failed_ = false;
};

// The reply to a request: its first 8 body bytes are the wait id the request
// carried, and the body ends with the reply text as a string item. False for a
// body too short for the id or whose text item reaches outside the body.
bool asioReplyDecode(const ASIO_MSG &reply, uint64_t &waitId, std::string &text);

// The wait object of one request; keeps its id for life.
class asioWaitContext : public kivWaitContext {
  public:
    ~asioWaitContext() override;
    std::shared_ptr<ASIO_MSG> reply; // set by the reader before it signals

  private:
    friend class asioWaitContextPool;
    bool pending_ = false;    // a request waits for a reply or a close; guarded by the pool's lock
    uint32_t connection_ = 0; // the connection the request went out on
};

// Wait contexts by wait id, reused through a free list taken from the front.
class asioWaitContextPool {
  public:
    asioWaitContextPool() = default;
    ~asioWaitContextPool();
    asioWaitContextPool(const asioWaitContextPool &) = delete;
    asioWaitContextPool &operator=(const asioWaitContextPool &) = delete;

    asioWaitContext *acquire();
    bool release(asioWaitContext *context);

    // The request of `context` is about to go out on `connection`.
    void markPending(asioWaitContext *context, uint32_t connection);
    // The request could not be queued: true when no signal was given to the
    // context (it must not wait); false when a close already signalled it.
    bool cancelPending(asioWaitContext *context);
    // Stores the reply of the request with this wait id and signals its context;
    // false when no request of that id waits on that connection. A null reply
    // releases the waiter with an empty text.
    bool deliver(uint64_t waitId, uint32_t connection, std::shared_ptr<ASIO_MSG> reply);
    // Signals every context still waiting on `connection`; returns how many.
    size_t releaseConnection(uint32_t connection);

    size_t idleCount();
    size_t inUseCount();

  private:
    std::mutex lock_; // guards free_, inUse_, owned_ and every context's pending state
    std::vector<asioWaitContext *> free_;
    std::unordered_map<uint64_t, asioWaitContext *> inUse_;
    std::vector<std::unique_ptr<asioWaitContext>> owned_; // every context made; they live as long as the pool
    std::atomic<uint64_t> nextId_{1};
};

class asioMsgClientImpl;

// The client. Any thread may call it; replies are read on the client's own I/O thread.
class asioMsgClient {
  public:
    asioMsgClient();
    ~asioMsgClient();
    asioMsgClient(const asioMsgClient &) = delete;
    asioMsgClient &operator=(const asioMsgClient &) = delete;

    // Opens a TLS connection to host:port (TLS 1.2 or later, peer and host name
    // verified, SNI sent for a host name) within `timeoutMs` of process-clock
    // time. On success both readiness flags are set. An earlier connection is closed first.
    bool connect(const std::string &host, uint16_t port, uint32_t timeoutMs = 30000);
    // Closes the connection; every request waiting on it returns an empty text
    // at once. What was sent before still goes out, then the session ends in
    // order (close_notify, then the peer's last bytes read until it closes),
    // within 2 s of clock time; past that the socket is closed as it stands.
    // Called on the client's own thread (a message handler) it closes at once.
    void close();
    // The owner's readiness flag (the second one); the first follows the connection.
    void setReady(bool ready);

    bool isConnected();
    void sendText(int messageType, std::string text);
    std::string request(int messageType, std::string text);
    void report(std::string transferId, int state, std::string text, uint64_t first, uint64_t second);

    // Called on the I/O thread for every incoming message that is not a reply.
    void setMessageHandler(std::function<void(const ASIO_MSG &)> handler);

    uint32_t connectionId();
    asioWaitContextPool &waitPool();

  private:
    asioMsgClientImpl *impl_;
};
