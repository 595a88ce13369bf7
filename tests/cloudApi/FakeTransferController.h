// A fake transfer controller for the asio message client's tests: a real TLS
// server on 127.0.0.1 (certificate of the test CA) that reads ASIO_MSG messages
// exactly as they arrive, keeps their raw bytes, and answers requests (5006)
// with a reply carrying the request's wait id. Replies can be held back and sent
// in reverse order, replaced by raw bytes, or the connection dropped.
#pragma once

#include "TestTls.h"
#include "cloudApiAsioClient.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivtest {

class FakeTransferController {
  public:
    struct Options {
        // Requests gathered before any is answered; the gathered ones are answered last first.
        size_t batch = 1;
        // After this many requests on a connection, reset it without answering (0: never).
        size_t dropAfter = 0;
        // The raw bytes sent for a request; the default reply when not set.
        std::function<std::vector<uint8_t>(const ASIO_MSG &request)> reply;
    };

    FakeTransferController() : FakeTransferController(Options()) {}
    explicit FakeTransferController(Options options, const TlsCert *cert = nullptr)
        : options_(std::move(options)),
          server_(cert ? *cert : testPki().server, [this](TlsPeer &peer) { serve(peer); }) {}

    uint16_t port() const { return server_.port(); }
    void stop() { server_.stop(); }

    // The reply a well-behaved controller sends: wait id, message type, "reply to " + text.
    static std::vector<uint8_t> defaultReply(const ASIO_MSG &request) {
        ASIO_MSG parsed = request;
        std::string text;
        int32_t type = 0;
        uint64_t waitId = 0;
        parsed.popString(text);
        parsed.popI32(type);
        parsed.popU64(waitId);
        ASIO_MSG reply(ASIO_CMD_REQUEST);
        reply.pushU64(waitId);
        reply.pushI32(type);
        reply.pushString("reply to " + text);
        return reply.wire();
    }

    std::vector<ASIO_MSG> received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    std::vector<std::vector<uint8_t>> receivedWire() {
        std::lock_guard<std::mutex> guard(lock_);
        return wire_;
    }
    std::vector<std::string> serverNames() {
        std::lock_guard<std::mutex> guard(lock_);
        return serverNames_;
    }
    // Waits (real time) until `count` messages arrived.
    bool waitReceived(size_t count, int realMs = 5000) {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(realMs),
                                 [&] { return received_.size() >= count; });
    }

  private:
    void serve(TlsPeer &peer) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            serverNames_.push_back(peer.serverName());
        }
        std::vector<ASIO_MSG> held;
        size_t requests = 0;
        for (;;) {
            uint8_t header[kAsioHeaderSize];
            if (!peer.readExactly(header, sizeof header)) return;
            ASIO_MSG message;
            asioMsgReader reader;
            std::vector<ASIO_MSG> got;
            reader.feed(header, sizeof header, got);
            uint32_t length = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                              uint32_t(header[7]) << 24;
            std::vector<uint8_t> body(length);
            if (length > 0 && !peer.readExactly(body.data(), length)) return;
            reader.feed(body.data(), body.size(), got);
            if (got.size() != 1) return;
            message = got[0];
            {
                std::lock_guard<std::mutex> guard(lock_);
                received_.push_back(message);
                std::vector<uint8_t> raw(header, header + sizeof header);
                raw.insert(raw.end(), body.begin(), body.end());
                wire_.push_back(raw);
            }
            arrived_.notify_all();
            if (message.id != ASIO_CMD_REQUEST) continue;
            ++requests;
            if (options_.dropAfter && requests >= options_.dropAfter) {
                peer.reset();
                return;
            }
            held.push_back(message);
            if (held.size() < options_.batch) continue;
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                std::vector<uint8_t> bytes = options_.reply ? options_.reply(*it) : defaultReply(*it);
                if (!peer.write(bytes.data(), bytes.size())) return;
            }
            held.clear();
        }
    }

    Options options_;
    std::mutex lock_; // guards received_, wire_, serverNames_
    std::condition_variable arrived_;
    std::vector<ASIO_MSG> received_;
    std::vector<std::vector<uint8_t>> wire_;
    std::vector<std::string> serverNames_;
    TlsServer server_; // last: stopped before the rest goes
};

} // namespace kivtest
