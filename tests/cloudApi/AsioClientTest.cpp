/*
 * Checks the message client from its byte format up to its behaviour over TLS. The first tests
 * push and pop items on a message body, which works as a stack: the item pushed last is popped
 * first, and the stream reader cuts arriving bytes back into such messages. The pool tests cover
 * the contexts on which callers wait, each tied to a connection and found again by the wait id
 * that a reply carries. The client tests join these parts against local TLS peers and check that a
 * waiting request returns on a reply, a drop or a close. Time limits are measured on the process
 * clock, which some tests speed up, beside the real one.
 */
#include "cloudApiAsioClient.h"
#include "FakeTransferController.h"
#include "KivraneTlsPolicy.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kivtest::Bytes;
using kivtest::hex;

namespace {

// Sets body and length directly instead of pushing items, so that a test can build bodies the push
// methods would not produce.
ASIO_MSG withBody(const Bytes &body) {
    ASIO_MSG message(ASIO_CMD_REQUEST);
    message.body = body;
    message.length = uint32_t(body.size());
    return message;
}

} // namespace

// ---- Encoding -------------------------------------------------------------

TEST(AsioMsg, ItemsAreWrittenLittleEndianAtTheEndOfTheBody) {
    // The bytes show the layout of a string: the text, its count, then the count again, so "abc"
    // takes 3 + 8 + 8 = 19 bytes. An empty string is the exception, with a single zero count of 8
    // bytes. A blob has one count after its bytes.
    struct Case {
        const char *name;
        std::function<void(ASIO_MSG &)> push;
        const char *bytes;
    };
    const Case cases[] = {
        {"empty string", [](ASIO_MSG &m) { m.pushString(""); }, "00 00 00 00 00 00 00 00"},
        {"abc", [](ASIO_MSG &m) { m.pushString("abc"); },
         "61 62 63 03 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"},
        {"i32 -2", [](ASIO_MSG &m) { m.pushI32(-2); }, "FE FF FF FF"},
        {"i32 563", [](ASIO_MSG &m) { m.pushI32(563); }, "33 02 00 00"},
        {"u64", [](ASIO_MSG &m) { m.pushU64(0x0102030405060708ULL); }, "08 07 06 05 04 03 02 01"},
        {"blob", [](ASIO_MSG &m) { m.pushBlob("\x00\xFF", 2); }, "00 FF 02 00 00 00 00 00 00 00"},
        {"empty blob", [](ASIO_MSG &m) { m.pushBlob(nullptr, 0); }, "00 00 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        ASIO_MSG message(ASIO_CMD_SEND);
        message.pushI32(7); // something below, which the pop must leave alone
        c.push(message);
        Bytes expected = hex("07 00 00 00 " + std::string(c.bytes));
        EXPECT_EQ(message.body, expected) << c.name;
        EXPECT_EQ(message.length, expected.size()) << c.name;
    }
}

TEST(AsioMsg, PopsGiveBackWhatWasPushedInReverseOrder) {
    // The last text has a character of two bytes in UTF-8, so it checks that the counts are in
    // bytes and not in characters.
    for (const std::string &text :
         {std::string(), std::string("abc"), std::string("{\"k\": \"\xC3\xA9\"}")}) {
        ASIO_MSG message(ASIO_CMD_REQUEST);
        message.pushU64(42);
        Bytes before = message.body;
        message.pushI32(561);
        message.pushString(text);
        std::string got;
        int32_t type = 0;
        ASSERT_TRUE(message.popString(got));
        EXPECT_EQ(got, text);
        ASSERT_TRUE(message.popI32(type));
        EXPECT_EQ(type, 561);
        // Popping the string and the type must leave exactly the u64 that was pushed first; a pop
        // that took a byte too many or too few would show here.
        EXPECT_EQ(message.body, before);
        EXPECT_EQ(message.length, before.size());
    }
    ASIO_MSG blob;
    blob.pushBlob("xyz", 3);
    std::string bytes;
    ASSERT_TRUE(blob.popBlob(bytes));
    EXPECT_EQ(bytes, "xyz");
    EXPECT_TRUE(blob.body.empty());
}

// A length word larger than what remains, or a body shorter than the item:
// the pop fails and the body stays as it was.
TEST(AsioMsg, MalformedItemsAreRefusedWithoutTouchingTheBody) {
    struct Case {
        const char *name;
        const char *body;
        int item; // 0 string, 1 blob, 2 u64, 3 i32
    };
    // Counts are read from the end of the body. In "inner count too large" the outer count 2 is
    // plausible but the inner 9 exceeds the two bytes left. In "count wraps", adding the count's
    // own 8 bytes to the all-ones value gives 7 in 64 bits, less than the 9 bytes present, so a
    // check that adds before comparing would let it pass.
    const Case cases[] = {
        {"string: body shorter than a count", "01 00 00 00", 0},
        {"string: no inner count", "03 00 00 00 00 00 00 00", 0},
        {"string: inner count too large", "61 62 09 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00", 0},
        {"string: huge count", "61 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", 0},
        {"blob: count too large", "61 62 03 00 00 00 00 00 00 00", 1},
        {"blob: count wraps", "61 FF FF FF FF FF FF FF FF", 1},
        {"u64: 7 bytes", "01 02 03 04 05 06 07", 2},
        {"i32: 3 bytes", "01 02 03", 3},
        {"empty body", "", 0},
    };
    for (const Case &c : cases) {
        ASIO_MSG message = withBody(hex(c.body));
        Bytes before = message.body;
        std::string text;
        uint64_t u64 = 0;
        int32_t i32 = 0;
        bool ok = c.item == 0   ? message.popString(text)
                  : c.item == 1 ? message.popBlob(text)
                  : c.item == 2 ? message.popU64(u64)
                                : message.popI32(i32);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(message.body, before) << c.name;
        EXPECT_EQ(message.length, before.size()) << c.name;
    }
}

// The header is two little-endian 32-bit words, the id and the body length. In the first case 8D
// 13 is 5005 and 0C is 12, from 4 bytes of type (33 02 is 563) and 8 of the empty string's count.
// A message without items is the header alone, with length 0.
TEST(AsioMsg, WireFormIsTheHeaderThenTheBody) {
    ASIO_MSG send(ASIO_CMD_SEND);
    send.pushI32(KORVALIN_MSG_TYPE_ASIO_SYNC_SET_STATE);
    send.pushString("");
    EXPECT_EQ(send.wire(), hex("8D 13 00 00 0C 00 00 00 33 02 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(ASIO_MSG(ASIO_CMD_TRANSFER_STATE).wire(), hex("A2 13 00 00 00 00 00 00"));
}

TEST(AsioMsgReader, TakesAHeaderThenExactlyLengthBodyBytesHoweverTheyArrive) {
    ASIO_MSG first(ASIO_CMD_SEND);
    first.pushI32(563);
    first.pushString("abc");
    ASIO_MSG empty(77);
    ASIO_MSG third(ASIO_CMD_REQUEST);
    third.pushU64(9);
    Bytes stream;
    for (const ASIO_MSG *m : {&first, &empty, &third}) {
        Bytes wire = m->wire();
        stream.insert(stream.end(), wire.begin(), wire.end());
    }
    // The messages take 31, 8 and 16 bytes on the wire, 55 in all. Chunks of 1 and 3 split
    // headers, chunks of 8 match the header size but run across the end of the first body at byte
    // 31, and the last size delivers all three messages in one call.
    for (size_t chunk : {size_t(1), size_t(3), size_t(8), stream.size()}) {
        asioMsgReader reader;
        std::vector<ASIO_MSG> got;
        for (size_t at = 0; at < stream.size(); at += chunk)
            ASSERT_TRUE(reader.feed(stream.data() + at, std::min(chunk, stream.size() - at), got));
        ASSERT_EQ(got.size(), 3u) << chunk;
        EXPECT_EQ(got[0].wire(), first.wire());
        EXPECT_EQ(got[1].id, 77u);
        EXPECT_EQ(got[1].length, 0u);
        EXPECT_EQ(got[2].wire(), third.wire());
    }
    // A body announced beyond the limit is refused, and so is everything after it.
    asioMsgReader reader;
    std::vector<ASIO_MSG> got;
    // The length word reads 0x04000001, one byte more than 64 MiB. Only the header is fed, so the
    // refusal has to come from the announced length and not from the body's arrival.
    Bytes huge = hex("8E 13 00 00 01 00 00 04");
    EXPECT_FALSE(reader.feed(huge.data(), huge.size(), got));
    // This stream was accepted above. After a refusal the reader no longer knows where the next
    // header starts, so it stays failed and a new connection needs a new reader.
    EXPECT_FALSE(reader.feed(stream.data(), stream.size(), got));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(reader.failed());
}

TEST(AsioMsgReader, RepliesCarryTheirWaitIdFirstAndTheTextLast) {
    ASIO_MSG reply(ASIO_CMD_REQUEST);
    // The wait id is pushed first and so lies at a fixed place, the first 8 bytes of the body,
    // while the text is the first item a pop gives back.
    reply.pushU64(0x1122334455667788ULL);
    reply.pushI32(561);
    reply.pushString("{\"ok\":1}");
    uint64_t waitId = 0;
    std::string text;
    ASSERT_TRUE(asioReplyDecode(reply, waitId, text));
    EXPECT_EQ(waitId, 0x1122334455667788ULL);
    EXPECT_EQ(text, "{\"ok\":1}");
    // The text's count may not reach back into the wait id.
    EXPECT_FALSE(asioReplyDecode(withBody(hex("61 62 63 03 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00")),
                                 waitId, text));
    // Three bytes cannot hold even the 8-byte count that ends a text.
    EXPECT_FALSE(asioReplyDecode(withBody(hex("01 02 03")), waitId, text));
}

// ---- Wait-context pool ----------------------------------------------------

TEST(AsioWaitPool, ContextsKeepTheirIdsAndAreReusedInTheOrderFreed) {
    asioWaitContextPool pool;
    asioWaitContext *a = pool.acquire();
    asioWaitContext *b = pool.acquire();
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(pool.inUseCount(), 2u);
    uint64_t idB = b->id();
    // b goes back before a, so a first-in, first-out pool has to hand out b next; a pool that
    // reused the latest one would give a. The wait id belongs to the context and is the same after
    // reuse.
    EXPECT_TRUE(pool.release(b));
    EXPECT_TRUE(pool.release(a));
    EXPECT_FALSE(pool.release(nullptr));
    EXPECT_EQ(pool.idleCount(), 2u);
    asioWaitContext *again = pool.acquire();
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->id(), idB);
    pool.release(again);
}

TEST(AsioWaitPool, ARequestIsSignalledOnceByItsReplyOrItsConnectionsClose) {
    asioWaitContextPool pool;
    asioWaitContext *a = pool.acquire();
    asioWaitContext *b = pool.acquire();
    // Pending ties a context to one connection, given here by number. A signal needs both the
    // context's wait id and that connection's number to match, which keeps a reply on another
    // connection from waking the wrong caller.
    pool.markPending(a, 1);
    pool.markPending(b, 2);
    EXPECT_FALSE(pool.deliver(a->id(), 2, nullptr)) << "a reply on another connection";
    EXPECT_FALSE(pool.deliver(999999, 1, nullptr)) << "an unknown wait id";
    auto reply = std::make_shared<ASIO_MSG>(ASIO_CMD_REQUEST);
    EXPECT_TRUE(pool.deliver(a->id(), 1, reply));
    EXPECT_FALSE(pool.deliver(a->id(), 1, reply)) << "a second reply";
    EXPECT_EQ(a->reply, reply);
    EXPECT_EQ(a->wait(), 0);
    // The result counts the contexts this close has signalled. The one on connection 1 already had
    // its reply, so it is not signalled a second time; the one on connection 2 was still pending.
    EXPECT_EQ(pool.releaseConnection(1), 0u);
    EXPECT_EQ(pool.releaseConnection(2), 1u);
    EXPECT_EQ(b->wait(), 0);
    // A close and a reply both end the wait with 0, so the null reply is what tells a caller that
    // no answer came.
    EXPECT_EQ(b->reply, nullptr);

    // Not queued: no signal was given, so the caller must not wait.
    pool.markPending(a, 3);
    EXPECT_TRUE(pool.cancelPending(a));
    // Not queued, but a close came first: the caller takes that signal.
    pool.markPending(b, 3);
    // Only b is counted, although a was marked for connection 3 as well: its cancel had already
    // taken it out of the pending ones.
    EXPECT_EQ(pool.releaseConnection(3), 1u);
    EXPECT_FALSE(pool.cancelPending(b));
    // The false result above means a signal is outstanding. Waiting for it here uses it up, so the
    // context does not go back to the pool with a signal that would wake its next user too early.
    EXPECT_EQ(b->wait(), 0);
    pool.release(a);
    pool.release(b);
}

// ---- Over TLS -------------------------------------------------------------

TEST(AsioClient, SendsEachCommandToTheByteAndSendsTheServerName) {
    kivtest::TrustTestCa trust;
    kivtest::FakeTransferController controller;
    asioMsgClient client;
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(client.connect("localhost", controller.port(), 10000));
    EXPECT_TRUE(client.isConnected());
    EXPECT_NE(client.connectionId(), 0u);

    client.sendText(KORVALIN_MSG_TYPE_ASIO_SYNC_SET_STATE, "");
    // The arguments are pushed from last to first, so the receiver pops the transfer id first. The
    // expected body is 8 + 8 for the two sizes, 17 for "x", 4 for the state and 17 for "T": 54
    // bytes, the 36 in the header's length word.
    client.report("T", 2, "x", 1, 2);
    EXPECT_EQ(client.request(KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, "{}"), "reply to {}");
    ASSERT_TRUE(controller.waitReceived(3));
    std::vector<Bytes> wire = controller.receivedWire();
    EXPECT_EQ(wire[0], hex("8D 13 00 00 0C 00 00 00 33 02 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(wire[1], hex("A2 13 00 00 36 00 00 00"
                           "02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
                           "78 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
                           "02 00 00 00"
                           "54 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"));
    Bytes request = wire[2];
    // Header 8, wait id 8, type 4 and text 18, which is "{}" with its two counts. The header's
    // length word leaves out its own 8 bytes and so reads 30, or 1E.
    ASSERT_EQ(request.size(), 8u + 8 + 4 + 18);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), hex("8E 13 00 00 1E 00 00 00"));
    // Skips the header and the wait id. The id is chosen by the client's pool, so the test does
    // not compare its value.
    Bytes afterWaitId(request.begin() + 16, request.end());
    EXPECT_EQ(afterWaitId, hex("31 02 00 00 7B 7D 02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"));
    EXPECT_EQ(controller.serverNames(), std::vector<std::string>{"localhost"});
}

// A client that never connects (a controller that only hashes) starts no
// thread; its first connect starts the one that serves every later connection.
TEST(AsioClient, StartsItsThreadAtItsFirstConnect) {
    kivtest::TrustTestCa trust;
    kivtest::FakeTransferController controller;
    // On Linux this folder has one entry for each thread of the process. The controller is built
    // before the first count, so threads it starts in its constructor are already included.
    auto threads = [] { return kivtest::folderNames("/proc/self/task").size(); };
    const size_t before = threads();
    asioMsgClient client;
    client.close();
    EXPECT_EQ(threads(), before);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.request(KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, "{}"), "");
    // The second round connects again without a close in between, so a connect also has to replace
    // a connection that is still up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(client.connect("localhost", controller.port(), 10000)) << round;
        EXPECT_EQ(client.request(KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, "{}"), "reply to {}") << round;
    }
}

TEST(AsioClient, RefusesAPeerItCannotVerifyAndGivesUpOnTime) {
    struct Case {
        const char *name;
        const kivtest::TlsCert *cert;
        bool trustTestCa;
    };
    const kivtest::TestPki &pki = kivtest::testPki();
    // Each case has one thing wrong. The third presents the good server certificate, so only the
    // missing trust in its CA can make the connect fail.
    const Case cases[] = {
        {"unknown CA", &pki.unknownCa, true},
        {"wrong host name", &pki.wrongName, true},
        {"test CA not trusted", &pki.server, false},
    };
    for (const Case &c : cases) {
        // The CA file is a setting of the whole process, so it is read first and put back at the
        // end of each case; otherwise the last case would leave later connections without the test
        // CA.
        std::string saved = kivTlsCaFile();
        kivTlsSetCaFile(c.trustTestCa ? pki.ca.caFile().c_str() : "");
        kivtest::FakeTransferController controller(kivtest::FakeTransferController::Options(), c.cert);
        asioMsgClient client;
        EXPECT_FALSE(client.connect("localhost", controller.port(), 10000)) << c.name;
        EXPECT_FALSE(client.isConnected()) << c.name;
        EXPECT_EQ(client.request(561, "{}"), "") << c.name;
        kivTlsSetCaFile(saved.c_str());
    }

    // A peer that never answers the handshake: 30 s of clock time, run 200 times as fast.
    kivtest::TrustTestCa trust;
    kivtest::TlsServer mute(pki.server, kivtest::TlsServer::silent(), false);
    // At 200 times the speed, 30000 ms on the process clock pass in about 150 ms. The two checks
    // below belong together: the client must not give up early on that clock, and must not have
    // waited in real time.
    kivtest::FastClock fast(200);
    asioMsgClient client;
    auto started = std::chrono::steady_clock::now();
    uint64_t clockStart = kivClockMonoMs();
    EXPECT_FALSE(client.connect("127.0.0.1", mute.port(), 30000));
    EXPECT_GE(kivClockMonoMs() - clockStart, 30000u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(client.isConnected());
}

TEST(AsioClient, ManyParallelRequestsEachGetTheirOwnReply) {
    kivtest::TrustTestCa trust;
    const size_t threads = 8;
    const int rounds = 10;
    kivtest::FakeTransferController::Options options;
    // With the batch as large as the number of callers, no reply goes out until all eight have
    // asked. This keeps the callers in step, one round at a time, and makes a client that matched
    // replies by arrival order fail.
    options.batch = threads; // every reply of a round comes back in reverse order
    kivtest::FakeTransferController controller(options);
    asioMsgClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port(), 10000));
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (size_t t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // The text is unique to caller and round, and the reply repeats it, so an answer
                // handed to the wrong caller is noticed.
                std::string text =
                    "{\"caller\":" + std::to_string(t) + ",\"round\":" + std::to_string(r) + "}";
                if (client.request(KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, text) != "reply to " + text) ++wrong;
            }
        });
    }
    for (std::thread &caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);
    std::vector<ASIO_MSG> received = controller.received();
    ASSERT_EQ(received.size(), threads * rounds);
    // Since the replies wait for a full batch, each group of eight in the log holds the requests
    // that were in flight together. With ten rounds there are 80 requests in ten groups.
    for (size_t batch = 0; batch < received.size(); batch += threads) {
        std::set<uint64_t> ids;
        for (size_t i = batch; i < batch + threads; ++i) {
            // Pops use up the body, so they work on a copy. The wait id comes out last, being the
            // first item pushed.
            ASIO_MSG copy = received[i];
            std::string text;
            int32_t type;
            uint64_t id;
            copy.popString(text);
            copy.popI32(type);
            ASSERT_TRUE(copy.popU64(id));
            ids.insert(id);
        }
        EXPECT_EQ(ids.size(), threads) << "wait ids in flight at once are distinct";
    }
    EXPECT_EQ(client.waitPool().inUseCount(), 0u);
    // Eight contexts were in use at once and served all 80 requests, so the pool grows with the
    // requests in flight and not with their total.
    EXPECT_EQ(client.waitPool().idleCount(), threads);
}

TEST(AsioClient, ADroppedConnectionReleasesEveryWaiterAtOnce) {
    kivtest::TrustTestCa trust;
    const size_t threads = 6;
    kivtest::FakeTransferController::Options options;
    options.batch = 100;         // never answers
    options.dropAfter = threads; // resets once every caller waits
    kivtest::FakeTransferController controller(options);
    asioMsgClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port(), 10000));
    std::vector<std::future<std::string>> answers;
    for (size_t t = 0; t < threads; ++t)
        answers.push_back(std::async(std::launch::async, [&client] { return client.request(561, "{}"); }));
    for (auto &answer : answers) {
        // The bounded wait comes before get(), which would block without limit if a waiter had
        // been forgotten.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get(), "");
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.waitPool().inUseCount(), 0u);
    // Not connected: a request returns at once, a text command sends nothing.
    EXPECT_EQ(client.request(561, "{}"), "");
    client.sendText(563, "{}");

    // A deliberate close releases a waiter too.
    kivtest::FakeTransferController::Options mute;
    mute.batch = 100;
    kivtest::FakeTransferController silent(mute);
    ASSERT_TRUE(client.connect("127.0.0.1", silent.port(), 10000));
    auto waiting = std::async(std::launch::async, [&client] { return client.request(561, "{}"); });
    // The request must have reached the peer before the close. Otherwise the client might already
    // be closed when the request starts, and it would return without having waited.
    ASSERT_TRUE(silent.waitReceived(1));
    client.close();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "");
}

// Requests racing a close: whether a request is queued before the close, after
// it, or between the test and the post, none of its callers is left waiting.
TEST(AsioClient, RequestsRacingACloseNeverHang) {
    kivtest::TrustTestCa trust;
    kivtest::FakeTransferController::Options options;
    // The batch is far larger than the eight callers, so nothing is answered. The drop after five
    // requests is what ends the waits, and it comes while other callers may still be about to
    // send.
    options.batch = 1000;
    options.dropAfter = 5;
    kivtest::FakeTransferController controller(options);
    asioMsgClient client;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(client.connect("127.0.0.1", controller.port(), 10000));
        std::vector<std::future<int>> callers;
        for (int t = 0; t < 8; ++t) {
            callers.push_back(std::async(std::launch::async, [&client] {
                int calls = 0;
                // The connection can end between this test and the request, which is the race
                // wanted here. The cap on the calls ends the loop even if the client went on
                // reporting a connection.
                while (client.isConnected() && calls < 100000) {
                    client.request(561, "{}");
                    ++calls;
                }
                return calls;
            }));
        }
        for (auto &caller : callers)
            ASSERT_EQ(caller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(client.waitPool().inUseCount(), 0u);
    }
}

TEST(AsioClient, AMalformedReplyIsRefused) {
    kivtest::TrustTestCa trust;
    kivtest::FakeTransferController::Options options;
    std::atomic<int> replies{0};
    options.reply = [&replies](const ASIO_MSG &request) {
        // Only the first request gets the malformed reply. The later one is answered normally, to
        // show that the connection is still usable.
        if (replies++ > 0) return kivtest::FakeTransferController::defaultReply(request);
        // The right wait id, then a text whose length word reaches past the body.
        ASIO_MSG bad(ASIO_CMD_REQUEST);
        bad.body.assign(request.body.begin(), request.body.begin() + 8);
        bad.pushI32(561);
        // Both counts of the text claim 1000 bytes, while only 20 bytes of body are left below the
        // last one. The header length still frames the message correctly, so the reader stays in
        // step and only this one request fails.
        bad.pushU64(1000);
        bad.pushU64(1000);
        return bad.wire();
    };
    kivtest::FakeTransferController controller(options);
    asioMsgClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port(), 10000));
    EXPECT_EQ(client.request(561, "{\"a\":1}"), "");
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.request(561, "{\"a\":2}"), "reply to {\"a\":2}");

    // A header announcing more than the limit: the connection closes, the waiter returns.
    kivtest::FakeTransferController::Options huge;
    // The length word is 0xFF000000, nearly 4 GiB. Here the framing itself is lost, so unlike the
    // bad text above it costs the whole connection.
    huge.reply = [](const ASIO_MSG &) { return hex("8E 13 00 00 00 00 00 FF 00 00"); };
    kivtest::FakeTransferController liar(huge);
    ASSERT_TRUE(client.connect("127.0.0.1", liar.port(), 10000));
    EXPECT_EQ(client.request(561, "{}"), "");
    EXPECT_FALSE(client.isConnected());
}

// A message sent right before the close (or the client's end) reaches a TLS
// 1.3 peer whose session tickets came first, whole, and the session ends with
// close_notify.
TEST(AsioClient, AMessageSentRightBeforeTheCloseArrivesWhole) {
    kivtest::TrustTestCa trust;
    kivtest::CountingPeer peer;
    // A TLS record carries at most 16384 bytes of plaintext, so this text needs at least 22 of
    // them. A close that did not wait for the queued data would cut it short.
    std::string text(360000, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    ASIO_MSG sent(ASIO_CMD_SEND);
    sent.pushI32(563);
    sent.pushString(text);
    asioMsgClient client;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Three rounds reuse one client with an explicit close. The last uses a client that is
        // only destroyed, at the end of the block, so the destructor must send the rest of the
        // message as well.
        if (round < 3) {
            ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), 10000));
            client.sendText(563, text);
            client.close();
        } else {
            asioMsgClient ending;
            ASSERT_TRUE(ending.connect("127.0.0.1", peer.port(), 10000));
            ending.sendText(563, text);
        }
        kivtest::CountingPeer::Received got = peer.next();
        // The message built above gives the expected size: 8 bytes of header, 4 of type, 360000 of
        // text and 16 for its two counts, 360028 in all.
        EXPECT_EQ(got.bytes, int64_t(sent.wire().size()));
        EXPECT_TRUE(got.closeNotify);
    }
}

// A peer that never reads, or takes our close_notify and never closes: the
// close waits for it a bounded time on the process clock.
TEST(AsioClient, ACloseWaitsABoundedClockTimeForAPeerThatNeverCloses) {
    kivtest::TrustTestCa trust;
    std::atomic<bool> release{false};
    struct Case {
        const char *what;
        bool reads;
        size_t bytes; // sent before the close
    };
    // The first peer takes the small message and the close_notify but keeps its side open. The
    // second reads nothing of the 8 MiB, so the close may also find part of the message still
    // unsent.
    const Case cases[] = {{"never closes", true, 100}, {"never reads", false, 8u << 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        release = false;
        kivtest::TlsServer server(
            kivtest::testPki().server,
            [&release, reads = c.reads](kivtest::TlsPeer &peer) {
                char buffer[4096];
                while (reads && peer.read(buffer, sizeof buffer) > 0) {
                }
                // The peer holds the connection open until the test sets release. The limit of
                // 5000 sleeps of 2 ms, about 10 s, lets the handler end even if that does not
                // happen.
                for (int waited = 0; waited < 10000 && !release.load(); waited += 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            true, 2);
        asioMsgClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port(), 10000));
        client.sendText(563, std::string(c.bytes, 'x'));
        {
            // The clock is sped up only around the close, after connecting and sending at normal
            // speed. The 2000 ms expected below then take about 20 ms of real time, so staying
            // under 2 real seconds shows that the wait follows the process clock.
            kivtest::FastClock fast(100);
            uint64_t start = kivClockMonoMs();
            auto realStart = std::chrono::steady_clock::now();
            client.close();
            EXPECT_GE(kivClockMonoMs() - start, 2000u);
            EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
        }
        EXPECT_FALSE(client.isConnected());
        // Set before the iteration ends, because server is destroyed there and its handler may
        // still be looping on this flag.
        release = true;
    }
}

TEST(AsioClient, ReadinessFlagsHoldBackTextCommandsButNotReports) {
    kivtest::TrustTestCa trust;
    kivtest::FakeTransferController controller;
    asioMsgClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port(), 10000));
    std::promise<uint32_t> pushed;
    client.setMessageHandler([&pushed](const ASIO_MSG &message) { pushed.set_value(message.id); });

    // The TLS connection stays up; only the flag changes. isConnected() reports both together, so
    // a false result does not always mean that the peer is gone.
    client.setReady(false);
    EXPECT_FALSE(client.isConnected());
    client.sendText(563, "held back");
    EXPECT_EQ(client.request(561, "held back"), "");
    client.report("T1", 3, "sent", 10, 20);
    client.setReady(true);
    client.sendText(564, "after");
    // Exactly two messages are expected, the report and the text sent after the flag was set
    // again. Commands refused while the client was not ready are dropped, not queued for later.
    ASSERT_TRUE(controller.waitReceived(2));
    std::vector<ASIO_MSG> received = controller.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, uint32_t(ASIO_CMD_TRANSFER_STATE));
    std::string transferId;
    ASSERT_TRUE(received[0].popString(transferId));
    EXPECT_EQ(transferId, "T1");
    EXPECT_EQ(received[1].id, uint32_t(ASIO_CMD_SEND));

    // A message other than a reply goes to the owner's handler.
    kivtest::FakeTransferController::Options options;
    options.reply = [](const ASIO_MSG &request) {
        // Puts an empty message with an id of its own in front of the normal reply, in the same
        // bytes. The client has to hand it to the handler and still match the reply behind it to
        // the waiting request.
        Bytes bytes = ASIO_MSG(4242).wire();
        Bytes reply = kivtest::FakeTransferController::defaultReply(request);
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        return bytes;
    };
    kivtest::FakeTransferController pusher(options);
    ASSERT_TRUE(client.connect("127.0.0.1", pusher.port(), 10000));
    EXPECT_EQ(client.request(561, "x"), "reply to x");
    auto id = pushed.get_future();
    // The handler need not run in the calling thread, so the test waits for the promise instead of
    // expecting it to be set once the request has returned.
    ASSERT_EQ(id.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(id.get(), 4242u);
}
