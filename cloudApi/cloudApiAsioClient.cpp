// ASIO_MSG encoding, the wait-context pool, and the client with its TLS
// connection. Each client runs one I/O thread; the connection's queueing, its
// writes, its reads and its close all run there, so the stream is only ever
// touched from that thread. Only one write is in progress at a time, and a
// message leaves the queue once its last byte is written.
#include "cloudApiAsioClient.h"
#include "KivraneBytes.h"

#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

// ---- ASIO_MSG -----------------------------------------------------------

namespace {

void putLe(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

void ASIO_MSG::pushI32(int32_t value) {
    putLe(body, uint32_t(value), 4);
    length = uint32_t(body.size());
}

void ASIO_MSG::pushU64(uint64_t value) {
    putLe(body, value, 8);
    length = uint32_t(body.size());
}

void ASIO_MSG::pushBlob(const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (size > 0) body.insert(body.end(), bytes, bytes + size);
    pushU64(size);
}

void ASIO_MSG::pushString(const std::string &text) {
    if (text.empty()) {
        pushU64(0);
        return;
    }
    pushBlob(text.data(), text.size());
    pushU64(text.size());
}

bool ASIO_MSG::popI32(int32_t &value) {
    if (body.size() < 4) return false;
    value = int32_t(uint32_t(kivGetLe(body.data() + body.size() - 4, 4)));
    body.resize(body.size() - 4);
    length = uint32_t(body.size());
    return true;
}

bool ASIO_MSG::popU64(uint64_t &value) {
    if (body.size() < 8) return false;
    value = kivGetLe(body.data() + body.size() - 8, 8);
    body.resize(body.size() - 8);
    length = uint32_t(body.size());
    return true;
}

bool ASIO_MSG::popBlob(std::string &bytes) {
    if (body.size() < 8) return false;
    uint64_t count = kivGetLe(body.data() + body.size() - 8, 8);
    size_t below = body.size() - 8;
    if (count > below) return false; // a length word larger than what remains
    bytes.assign(reinterpret_cast<const char *>(body.data()) + (below - count), size_t(count));
    body.resize(below - size_t(count));
    length = uint32_t(body.size());
    return true;
}

bool ASIO_MSG::popString(std::string &text) {
    if (body.size() < 8) return false;
    uint64_t count = kivGetLe(body.data() + body.size() - 8, 8);
    if (count == 0) {
        body.resize(body.size() - 8);
        length = uint32_t(body.size());
        text.clear();
        return true;
    }
    // The blob below the count carries its own count, which is the one used.
    // The whole item is checked before any of it is taken, so a failure changes nothing.
    size_t below = body.size() - 8;
    if (below < 8) return false;
    uint64_t inner = kivGetLe(body.data() + below - 8, 8);
    if (inner > below - 8) return false;
    body.resize(below);
    return popBlob(text);
}

void ASIO_MSG::header(uint8_t out[kAsioHeaderSize]) const {
    uint32_t size = uint32_t(body.size());
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(id >> (8 * i));
        out[4 + i] = uint8_t(size >> (8 * i));
    }
}

std::vector<uint8_t> ASIO_MSG::wire() const {
    std::vector<uint8_t> out(kAsioHeaderSize + body.size());
    header(out.data());
    if (!body.empty()) memcpy(out.data() + kAsioHeaderSize, body.data(), body.size());
    return out;
}

// ---- Reader -------------------------------------------------------------

bool asioMsgReader::feed(const uint8_t *data, size_t size, std::vector<ASIO_MSG> &out) {
    if (failed_) return false;
    while (size > 0) {
        if (!inBody_) {
            size_t take = std::min(size, kAsioHeaderSize - headerHave_);
            memcpy(header_ + headerHave_, data, take);
            headerHave_ += take;
            data += take;
            size -= take;
            if (headerHave_ < kAsioHeaderSize) break;
            headerHave_ = 0;
            current_ = ASIO_MSG(uint32_t(kivGetLe(header_, 4)));
            current_.length = uint32_t(kivGetLe(header_ + 4, 4));
            if (current_.length > kAsioMaxBody) {
                failed_ = true;
                return false;
            }
            inBody_ = true;
        }
        // The body grows with what arrives; a claimed length allocates nothing up front.
        size_t take = std::min(size, size_t(current_.length) - current_.body.size());
        current_.body.insert(current_.body.end(), data, data + take);
        data += take;
        size -= take;
        if (current_.body.size() == current_.length) {
            out.push_back(std::move(current_));
            current_ = ASIO_MSG();
            inBody_ = false;
        }
    }
    return true;
}

bool asioReplyDecode(const ASIO_MSG &reply, uint64_t &waitId, std::string &text) {
    if (reply.body.size() < 8) return false;
    waitId = kivGetLe(reply.body.data(), 8);
    // The text item must lie after the wait id.
    ASIO_MSG rest;
    rest.body.assign(reply.body.begin() + 8, reply.body.end());
    rest.length = uint32_t(rest.body.size());
    return rest.popString(text);
}

// ---- Wait contexts ------------------------------------------------------

asioWaitContext::~asioWaitContext() {
    reply.reset();
}

asioWaitContextPool::~asioWaitContextPool() = default;

asioWaitContext *asioWaitContextPool::acquire() {
    std::lock_guard<std::mutex> guard(lock_);
    asioWaitContext *context;
    if (free_.empty()) {
        owned_.emplace_back(new asioWaitContext);
        context = owned_.back().get();
        context->setId(nextId_.fetch_add(1));
    } else {
        context = free_.front();
        free_.erase(free_.begin());
    }
    inUse_[context->id()] = context;
    return context;
}

bool asioWaitContextPool::release(asioWaitContext *context) {
    if (!context) return false;
    std::lock_guard<std::mutex> guard(lock_);
    inUse_.erase(context->id());
    context->pending_ = false;
    free_.push_back(context);
    return true;
}

void asioWaitContextPool::markPending(asioWaitContext *context, uint32_t connection) {
    std::lock_guard<std::mutex> guard(lock_);
    context->reply.reset();
    context->pending_ = true;
    context->connection_ = connection;
}

bool asioWaitContextPool::cancelPending(asioWaitContext *context) {
    std::lock_guard<std::mutex> guard(lock_);
    bool wasPending = context->pending_;
    context->pending_ = false;
    return wasPending;
}

bool asioWaitContextPool::deliver(uint64_t waitId, uint32_t connection, std::shared_ptr<ASIO_MSG> reply) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = inUse_.find(waitId);
    if (found == inUse_.end()) return false;
    asioWaitContext *context = found->second;
    if (!context->pending_ || context->connection_ != connection) return false;
    context->pending_ = false;
    context->reply = std::move(reply);
    context->signal();
    return true;
}

size_t asioWaitContextPool::releaseConnection(uint32_t connection) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t released = 0;
    for (auto &entry : inUse_) {
        asioWaitContext *context = entry.second;
        if (!context->pending_ || context->connection_ != connection) continue;
        context->pending_ = false;
        context->reply.reset();
        context->signal();
        ++released;
    }
    return released;
}

size_t asioWaitContextPool::idleCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return free_.size();
}

size_t asioWaitContextPool::inUseCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return inUse_.size();
}

// ---- Connection ---------------------------------------------------------

namespace {

std::atomic<uint32_t> nextConnectionId{1};

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

} // namespace

class asioMsgConnection : public std::enable_shared_from_this<asioMsgConnection> {
  public:
    using MessageSink = std::function<void(uint32_t connection, ASIO_MSG &message)>;
    using CloseSink = std::function<void(uint32_t connection)>;

    asioMsgConnection(asio::io_context &io, std::shared_ptr<asio::ssl::context> tls)
        : io_(io), tls_(std::move(tls)), stream_(io, *tls_), resolver_(io),
          connectionId_(nextConnectionId.fetch_add(1)) {}

    uint32_t id() const { return connectionId_; }
    bool isOpen() const { return open_.load(); }
    TlsStream &stream() { return stream_; }
    asio::ip::tcp::resolver &resolver() { return resolver_; }

    // Called once the handshake is done: the connection counts as open and reads.
    void start(MessageSink onMessage, CloseSink onClose) {
        onMessage_ = std::move(onMessage);
        onClose_ = std::move(onClose);
        open_ = true;
        readNext();
    }

    // Hands a copy of the message to the I/O thread; false when the socket is already closed.
    bool post(const ASIO_MSG &message, bool front) {
        if (!open_.load()) return false;
        auto self = shared_from_this();
        asio::post(io_, [self, copy = message, front]() mutable { self->enqueue(std::move(copy), front); });
        return true;
    }

    // On the I/O thread. Closes the socket as it stands, tells the owner once,
    // and ends an orderly close that is under way.
    void close() {
        bool wasOpen = open_.exchange(false);
        closing_ = false;
        resolver_.cancel();
        if (stream_.lowest_layer().is_open()) {
            asio::error_code failed;
            stream_.lowest_layer().close(failed);
            if (failed) printf("[%u] close: %s\n", connectionId_, failed.message().c_str());
        }
        if (wasOpen && onClose_) onClose_(connectionId_);
        if (closed_) {
            std::function<void()> closed = std::move(closed_);
            closed_ = nullptr;
            closed();
        }
    }

    // On the I/O thread. Ends the connection in order: the owner is told at
    // once and nothing more is taken, but what is queued still goes out; then
    // close_notify, the write side shut, and the peer's last bytes read and
    // dropped until it closes. A socket closed with unread input is reset, and
    // a reset throws away what the peer has not read yet. `closed` runs once
    // the socket is closed; the caller bounds the wait and calls close() when
    // it is up.
    void closeInOrder(std::function<void()> closed) {
        if (closing_) { // one is under way: this one ends with it
            closed_ = [first = std::move(closed_), then = std::move(closed)] {
                if (first) first();
                then();
            };
            return;
        }
        closed_ = std::move(closed);
        bool wasOpen = open_.exchange(false);
        if (!wasOpen || !stream_.lowest_layer().is_open()) return close(); // never started, or gone already
        closing_ = true;
        resolver_.cancel();
        if (onClose_) onClose_(connectionId_);
        continueClose();
    }

  private:
    void enqueue(ASIO_MSG &&message, bool front) {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            wasEmpty = queue_.empty();
        }
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (front && writing_ && !queue_.empty()) {
                // The head is being written: a message for the front goes right
                // behind it. Moving the head keeps its body's bytes where they are.
                ASIO_MSG head = std::move(queue_.front());
                queue_.pop_front();
                queue_.push_front(std::move(message));
                queue_.push_front(std::move(head));
            } else if (front) {
                queue_.push_front(std::move(message));
            } else {
                queue_.push_back(std::move(message));
            }
            queuedCount_.signal();
        }
        if (wasEmpty) writeNext();
    }

    void writeNext() {
        // Messages stay unsent in the queue once the connection is closed or its TLS close has begun.
        if ((!open_.load() && !closing_) || tlsClosing_) return;
        bool drained;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (writing_) return;
            drained = queue_.empty();
            if (!drained) {
                writing_ = true;
                queue_.front().header(headerOut_);
            }
        }
        if (drained) {
            continueClose();
            return;
        }
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(headerOut_, kAsioHeaderSize),
                          [self](const asio::error_code &error, size_t) { self->headerWritten(error); });
    }

    void headerWritten(const asio::error_code &error) {
        if (error) {
            writing_ = false;
            if (closing_) return close();
            if (!open_.load()) return; // closed on purpose meanwhile
            printf("[%u] Write Header Fail.\n", connectionId_);
            close();
            return;
        }
        const std::vector<uint8_t> *body;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (queue_.front().body.empty()) {
                popHeadLocked();
                body = nullptr;
            } else {
                body = &queue_.front().body; // stays put: the deque keeps its head while others are added
            }
        }
        if (!body) {
            writeNext();
            return;
        }
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(*body),
                          [self](const asio::error_code &error, size_t) { self->bodyWritten(error); });
    }

    void bodyWritten(const asio::error_code &error) {
        if (error) {
            writing_ = false;
            if (closing_) return close();
            if (!open_.load()) return;
            printf("[%u] Write Body Fail.\n", connectionId_);
            close();
            return;
        }
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            popHeadLocked();
        }
        writeNext();
    }

    // Caller holds queueLock_. The semaphore counts the messages in the queue.
    void popHeadLocked() {
        queue_.pop_front();
        queuedCount_.wait();
        writing_ = false;
    }

    void readNext() {
        auto self = shared_from_this();
        reading_ = true;
        stream_.async_read_some(asio::buffer(readBuffer_), [self](const asio::error_code &error, size_t got) {
            self->reading_ = false;
            if (self->closing_) { // what arrives now is dropped
                if (error && error != asio::error::operation_aborted) return self->close();
                if (!error && self->writePending()) return self->readNext();
                return self->continueClose();
            }
            if (error) {
                self->close();
                return;
            }
            std::vector<ASIO_MSG> messages;
            bool good = self->reader_.feed(self->readBuffer_, got, messages);
            for (ASIO_MSG &message : messages) {
                if (!self->open_.load()) return;
                if (self->onMessage_) self->onMessage_(self->connectionId_, message);
            }
            if (!good) {
                printf("[%u] Malformed message.\n", self->connectionId_);
                self->close();
                return;
            }
            if (self->open_.load()) self->readNext();
        });
    }

    bool writePending() {
        std::lock_guard<std::mutex> guard(queueLock_);
        return writing_ || !queue_.empty();
    }

    // The next step of an orderly close, once the queue is written out and the
    // read always waiting on the stream has ended (the TLS close needs the
    // stream to itself).
    void continueClose() {
        if (!closing_ || tlsClosing_ || writePending()) return;
        if (reading_) {
            asio::error_code ignored;
            stream_.lowest_layer().cancel(ignored); // only the read is waiting: its end comes back here
            return;
        }
        tlsClosing_ = true;
        auto self = shared_from_this();
        stream_.async_shutdown([self](const asio::error_code &error) { self->closeNotifyDone(error); });
    }

    // Our close_notify went out and the peer answered with its own (no error),
    // closed, or sent something else: then its last bytes are read until it closes.
    void closeNotifyDone(const asio::error_code &error) {
        if (!closing_) return; // closed as it stood meanwhile
        asio::error_code ignored;
        stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        if (!error || error == asio::error::eof || error == asio::ssl::error::stream_truncated)
            return close();
        dropUntilClosed();
    }

    void dropUntilClosed() {
        auto self = shared_from_this();
        stream_.next_layer().async_read_some(asio::buffer(readBuffer_),
                                             [self](const asio::error_code &error, size_t) {
                                                 if (!self->closing_) return;
                                                 if (error) return self->close();
                                                 self->dropUntilClosed();
                                             });
    }

    asio::io_context &io_;
    std::shared_ptr<asio::ssl::context> tls_; // outlives the stream made from it
    TlsStream stream_;
    asio::ip::tcp::resolver resolver_;
    const uint32_t connectionId_;
    std::atomic<bool> open_{false};
    MessageSink onMessage_;
    CloseSink onClose_;
    // The orderly close, on the I/O thread only: under way, TLS close begun, run once the socket is closed.
    bool closing_ = false;
    bool tlsClosing_ = false;
    bool reading_ = false; // a read is waiting on the stream
    std::function<void()> closed_;

    std::mutex queueLock_; // guards queue_ and writing_
    std::deque<ASIO_MSG> queue_;
    kivSemaphore queuedCount_{0};
    bool writing_ = false;
    uint8_t headerOut_[kAsioHeaderSize] = {};

    asioMsgReader reader_;
    uint8_t readBuffer_[16384];
};

// ---- Client implementation ----------------------------------------------

class asioMsgClientImpl {
  public:
    asioMsgClientImpl() : work_(asio::make_work_guard(io_)) {}

    ~asioMsgClientImpl() {
        close();
        work_.reset();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool connect(const std::string &host, uint16_t port, uint32_t timeoutMs);
    void close();

    bool isConnected() {
        std::lock_guard<std::mutex> guard(lock_);
        return linkReady_ && ownerReady_ && connection_ && connection_->isOpen();
    }

    bool sendText(int messageType, const std::string &text) {
        if (!isConnected()) return false;
        ASIO_MSG message(ASIO_CMD_SEND);
        message.pushI32(messageType);
        message.pushString(text);
        std::shared_ptr<asioMsgConnection> connection = current();
        if (connection && connection->isOpen()) connection->post(message, false);
        return true;
    }

    std::string request(int messageType, const std::string &text) {
        if (!isConnected()) return std::string();
        std::shared_ptr<asioMsgConnection> connection = current();
        if (!connection) return std::string();
        asioWaitContext *context = pool_.acquire();
        ASIO_MSG message(ASIO_CMD_REQUEST);
        message.pushU64(context->id());
        message.pushI32(messageType);
        message.pushString(text);
        // Pending before the post: a close from now on signals the context.
        pool_.markPending(context, connection->id());
        bool queued = connection->isOpen() && connection->post(message, false);
        if (queued || !pool_.cancelPending(context)) context->wait();
        std::string result;
        if (context->reply) {
            ASIO_MSG reply = *context->reply;
            uint64_t waitId = 0;
            if (!asioReplyDecode(reply, waitId, result)) result.clear();
        }
        releaseWaitContext(context);
        return result;
    }

    void report(const std::string &transferId, int state, const std::string &text, uint64_t first,
                uint64_t second) {
        ASIO_MSG message(ASIO_CMD_TRANSFER_STATE);
        message.pushU64(second);
        message.pushU64(first);
        message.pushString(text);
        message.pushI32(state);
        message.pushString(transferId);
        std::shared_ptr<asioMsgConnection> connection = current();
        if (connection && connection->isOpen()) connection->post(message, false);
    }

    void releaseWaitContext(asioWaitContext *context) {
        context->reply.reset();
        pool_.release(context);
    }

    void setReady(bool ready) {
        std::lock_guard<std::mutex> guard(lock_);
        ownerReady_ = ready;
    }

    void setMessageHandler(std::function<void(const ASIO_MSG &)> handler) {
        std::lock_guard<std::mutex> guard(lock_);
        handler_ = std::move(handler);
    }

    uint32_t connectionId() {
        std::lock_guard<std::mutex> guard(lock_);
        return connection_ ? connection_->id() : 0;
    }

    asioWaitContextPool &pool() { return pool_; }

  private:
    std::shared_ptr<asioMsgConnection> current() {
        std::lock_guard<std::mutex> guard(lock_);
        return connection_;
    }

    // On the I/O thread.
    void onMessage(uint32_t connection, ASIO_MSG &message) {
        if (message.id == ASIO_CMD_REQUEST) {
            uint64_t waitId = 0;
            std::string text;
            if (asioReplyDecode(message, waitId, text)) {
                pool_.deliver(waitId, connection, std::make_shared<ASIO_MSG>(std::move(message)));
            } else {
                // Refused; the request it answers (when its id can be read) returns an empty text.
                printf("[%u] Malformed reply.\n", connection);
                if (message.body.size() >= 8) pool_.deliver(waitId, connection, nullptr);
            }
            return;
        }
        std::function<void(const ASIO_MSG &)> handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handler = handler_;
        }
        if (handler) handler(message);
    }

    // On the I/O thread.
    void onClose(uint32_t connection) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (connection_ && connection_->id() == connection) linkReady_ = false;
        }
        pool_.releaseConnection(connection);
    }

    // The I/O thread, started by the first connect: a client never
    // connected (a controller that only hashes) costs no thread.
    void startThread() {
        std::call_once(threadStarted_, [this] { thread_ = std::thread([this] { io_.run(); }); });
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::once_flag threadStarted_;
    std::thread thread_; // written once, before anything is posted to io_

    std::mutex lock_;         // guards the flags, connection_ and handler_
    bool linkReady_ = false;  // the current connection is up
    bool ownerReady_ = false; // the owner lets the client be used
    std::shared_ptr<asioMsgConnection> connection_;
    std::function<void(const ASIO_MSG &)> handler_;

    asioWaitContextPool pool_;
};

namespace {

std::shared_ptr<asio::ssl::context> makeTlsContext(const std::string &caFile);

bool isAddress(const std::string &host) {
    asio::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// The one TLS policy: system store plus the configured CA file, TLS 1.2 or later.
// Loading the system store is costly, so every connection shares one context
// for as long as the CA-file setting stays the same. The host name is checked
// per connection.
std::shared_ptr<asio::ssl::context> tlsContext() {
    static std::mutex cacheLock; // guards cached and cachedKey
    static std::shared_ptr<asio::ssl::context> cached;
    static std::string cachedKey;
    std::string caFile = kivTlsCaFile();
    // A CA file replaced in place counts as a new setting.
    std::string key = caFile;
    struct stat info {};
    if (!caFile.empty() && stat(caFile.c_str(), &info) == 0)
        key += "|" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "|" +
               std::to_string(info.st_size);
    std::lock_guard<std::mutex> guard(cacheLock);
    if (!cached || key != cachedKey) {
        cached = makeTlsContext(caFile);
        cachedKey = key;
    }
    return cached;
}

std::shared_ptr<asio::ssl::context> makeTlsContext(const std::string &caFile) {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    asio::error_code error;
    tls->set_default_verify_paths(error);
    if (!caFile.empty()) {
        tls->load_verify_file(caFile, error);
        if (error) printf("asio TLS: cannot load CA file %s: %s\n", caFile.c_str(), error.message().c_str());
    }
    tls->set_verify_mode(asio::ssl::verify_peer);
    return tls;
}

// A close waits this long at most for the queue to go out and the peer to close.
const uint64_t kCloseWaitMs = 2000;

// What a caller waiting for a connect or a close and the I/O thread share.
struct IoWait {
    std::mutex lock; // guards every field
    std::condition_variable finished;
    bool done = false;
    bool ok = false;
    bool abandoned = false; // the caller gave up: a late success is closed
};

} // namespace

bool asioMsgClientImpl::connect(const std::string &host, uint16_t port, uint32_t timeoutMs) {
    close();
    startThread();
    std::shared_ptr<asio::ssl::context> tls = tlsContext();
    auto connection = std::make_shared<asioMsgConnection>(io_, tls);
    auto state = std::make_shared<IoWait>();
    connection->stream().set_verify_callback(asio::ssl::host_name_verification(host));
    if (!isAddress(host)) SSL_set_tlsext_host_name(connection->stream().native_handle(), host.c_str());

    auto finish = [this, state, connection](bool ok) {
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->abandoned) {
            connection->close();
            return;
        }
        if (ok) {
            {
                std::lock_guard<std::mutex> clientGuard(lock_);
                connection_ = connection;
                linkReady_ = true;
                ownerReady_ = true;
            }
            connection->start([this](uint32_t id, ASIO_MSG &message) { onMessage(id, message); },
                              [this](uint32_t id) { onClose(id); });
        } else {
            connection->close();
        }
        state->done = true;
        state->ok = ok;
        state->finished.notify_all();
    };

    asio::post(io_, [connection, host, port, finish] {
        connection->resolver().async_resolve(
            host, std::to_string(port),
            [connection, finish](const asio::error_code &error, asio::ip::tcp::resolver::results_type found) {
                if (error) return finish(false);
                asio::async_connect(
                    connection->stream().lowest_layer(), found,
                    [connection, finish](const asio::error_code &error, const asio::ip::tcp::endpoint &) {
                        if (error) return finish(false);
                        asio::error_code ignored;
                        connection->stream().lowest_layer().set_option(asio::ip::tcp::no_delay(true),
                                                                       ignored);
                        connection->stream().async_handshake(
                            asio::ssl::stream_base::client,
                            [finish](const asio::error_code &error) { finish(!error); });
                    });
            });
    });

    std::unique_lock<std::mutex> guard(state->lock);
    if (kivClockWaitFor(state->finished, guard, timeoutMs, [&state] { return state->done; }))
        return state->ok;
    state->abandoned = true;
    guard.unlock();
    asio::post(io_, [connection] { connection->close(); });
    return false;
}

void asioMsgClientImpl::close() {
    std::shared_ptr<asioMsgConnection> connection;
    {
        std::lock_guard<std::mutex> guard(lock_);
        connection = connection_;
        linkReady_ = false;
    }
    if (!connection) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        connection->close(); // the I/O thread cannot wait for itself
        return;
    }
    auto orderly = std::make_shared<IoWait>();
    asio::post(io_, [connection, orderly] {
        connection->closeInOrder([orderly] {
            std::lock_guard<std::mutex> guard(orderly->lock);
            orderly->done = true;
            orderly->finished.notify_all();
        });
    });
    {
        std::unique_lock<std::mutex> guard(orderly->lock);
        if (kivClockWaitFor(orderly->finished, guard, kCloseWaitMs, [&orderly] { return orderly->done; }))
            return;
    }
    // The peer took too long: the socket is closed as it stands.
    std::promise<void> closed;
    std::future<void> waited = closed.get_future();
    asio::post(io_, [connection, &closed] {
        connection->close();
        closed.set_value();
    });
    waited.wait();
}

// ---- Public wrapper -----------------------------------------------------

asioMsgClient::asioMsgClient() : impl_(new asioMsgClientImpl) {}

asioMsgClient::~asioMsgClient() {
    delete impl_;
}

bool asioMsgClient::connect(const std::string &host, uint16_t port, uint32_t timeoutMs) {
    return impl_->connect(host, port, timeoutMs);
}

void asioMsgClient::close() {
    impl_->close();
}

void asioMsgClient::setReady(bool ready) {
    impl_->setReady(ready);
}

bool asioMsgClient::isConnected() {
    return impl_->isConnected();
}

void asioMsgClient::sendText(int messageType, std::string text) {
    impl_->sendText(messageType, text);
}

std::string asioMsgClient::request(int messageType, std::string text) {
    return impl_->request(messageType, text);
}

void asioMsgClient::report(std::string transferId, int state, std::string text, uint64_t first,
                           uint64_t second) {
    impl_->report(transferId, state, text, first, second);
}

void asioMsgClient::setMessageHandler(std::function<void(const ASIO_MSG &)> handler) {
    impl_->setMessageHandler(std::move(handler));
}

uint32_t asioMsgClient::connectionId() {
    return impl_->connectionId();
}

asioWaitContextPool &asioMsgClient::waitPool() {
    return impl_->pool();
}
