/*
 * Runs the client library's cloud calls against a farm test server inside the same process and
 * checks both ends of each exchange: what the call returned and what the server logged as
 * received. The CloudNet fixture gives each test its own server and one open TLS connection; a
 * test registers a handler or a misbehaving mode, sends, and then reads statuses, records, fail
 * counters and the abort state. Handlers and modes must be set before the request that is to meet
 * them. The decode tests need no connection, since they build frames in memory and patch header
 * bytes. The closing and connecting tests use peers of their own and set up trust and connect mode
 * themselves where they need them.
 */
#include "cloudApiNet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>
#include <zlib.h>

#include "FarmTestServer.h"
#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "korvalin.h"

using kivtest::FarmFrame;
using kivtest::FarmMode;
using kivtest::FarmReply;
using kivtest::FarmTestServer;
using kivtest::Record;
using Bytes = std::vector<uint8_t>;

namespace {

// Item ids shared by the requests, the farm's handlers and the checks. A test proves that a value
// travelled by setting it under one of these ids on one side and reading it under the same id on
// the other.
const KIV_CONTAINER_OID kJobId = 0x70024;
const KIV_CONTAINER_OID kState = 0x10025;
const KIV_CONTAINER_OID kMessage = 0x70027;
const uint32_t kChangeJobState = KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE;

// Ties a list to a scope, so that a failing ASSERT, which returns from the test at once, still
// destroys it.
struct List {
    explicit List(KIV_LIST *l) : l(l) {}
    ~List() { kivContainerListDestroy(l, __FILE__, __LINE__); }
    KIV_LIST *l;
};

// Builds the smallest useful request, a record with only the job id set. The caller has to release
// it, which is why every test puts the result straight into a Record.
KIV_CONTAINER *request(const char *jobId) {
    KIV_CONTAINER *record = krvContainerCloudRequest();
    kivContainerSetString(record, kJobId, jobId);
    return record;
}

// The server's answer to a CLOUD_REQUEST: the same kind, with the job's state and a text.
FarmReply answerJob(const FarmFrame &frame) {
    // The job id is taken from the decoded request rather than from a constant, so a test that
    // finds its own id in the reply knows the request arrived intact. State 5 and the text are
    // fixed values that the first test compares.
    Record asked(kivtest::farmRequestRecord(frame));
    Record reply(krvContainerCloudRequest());
    kivContainerSetString(reply.c, kJobId, KIV_CONTAINER_GET_STR(asked.c, kJobId));
    kivContainerSet(reply.c, kState, 5);
    kivContainerSetString(reply.c, kMessage, "state changed");
    return kivtest::farmRecordReply(reply.c, KRV_CLOUD_STATUS_OK);
}

// The connect mode of the client library for the length of a scope.
struct ConnectMode {
    // The destructor sets 0 and does not bring back the earlier mode. Inside a CloudNet test,
    // which runs in mode 1, the end of this scope would therefore leave later connects in mode 0.
    explicit ConnectMode(int mode) { krvCloudSetConnectTimeout(mode); }
    ~ConnectMode() { krvCloudSetConnectTimeout(0); }
};

// Sets the message length limit for a scope and goes back to 0 at its end, so a test that stops
// early at an ASSERT does not hand its small limit to the tests after it.
struct MaxLength {
    explicit MaxLength(uint32_t bytes) { krvMsgSetMaxLength(bytes); }
    ~MaxLength() { krvMsgSetMaxLength(0); }
};

// Gives each test a connected client. If the connect in SetUp fails, GoogleTest skips the test
// body but still runs TearDown.
class CloudNet : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the CA file and the connect mode have to be in place before
        // krvCloudConnect, which does its handshake under them. The last argument, 0, asks for a
        // single attempt without retries.
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1); // non-blocking connects and waits, as the client library runs
        server_.on(kChangeJobState, answerJob);
        ssl_ = krvCloudConnect("127.0.0.1", server_.port(), 0);
        ASSERT_NE(ssl_, nullptr);
    }
    void TearDown() override {
        krvCloudDisconnect(ssl_);
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }
    // A new server for each test means an empty request log, so tests can compare absolute counts.
    // As a member it also outlives the connection, which TearDown closes first.
    FarmTestServer server_;
    KIV_SSL *ssl_ = nullptr;
};

} // namespace

// ---- The request calls against the farm test server ------------------------------

TEST_F(CloudNet, SendMsgReplyCarriesACloudRequestAndReturnsTheReplyRecord) {
    Record asked(request("job-17"));
    // Both start at -1, a value the reply does not carry, so the 0 expected in arg2 can only come
    // from the call having written it.
    int32_t arg1 = -1, arg2 = -1;
    Record reply(krvCloudSendMsgReply(ssl_, kChangeJobState, &arg1, &arg2, asked.c));
    ASSERT_NE(reply.c, nullptr);
    EXPECT_EQ(arg1, int32_t(KRV_CLOUD_STATUS_OK));
    EXPECT_EQ(arg2, 0);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(reply.c, kJobId), "job-17");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, kState), 5u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(reply.c, kMessage), "state changed");

    // What travelled: arguments 0, this computer's name, marked and compressed, a matching CRC.
    std::vector<FarmFrame> log = server_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, kChangeJobState);
    EXPECT_EQ(log[0].arg1, 0);
    EXPECT_EQ(log[0].arg2, 0);
    // The header carries at most 15 characters of the name, so a longer computer name arrives cut.
    EXPECT_EQ(log[0].sender, std::string(kivComputerName()).substr(0, 15));
    EXPECT_EQ(log[0].marker, 0xF001u);
    EXPECT_EQ(log[0].flags, 1u);
    EXPECT_NE(log[0].crc, 0u);
    EXPECT_TRUE(log[0].crcMatches);
    // The total length counts the 48 header bytes plus the payload as it travelled, here the
    // compressed bytes. The log keeps those in wire and the unpacked form in payload, which is
    // what the next check compares.
    EXPECT_EQ(log[0].totalLength, 48 + log[0].wire.size());
    EXPECT_EQ(log[0].payload, kivtest::farmRecordPayload(asked.c));
    for (int kind = 0; kind < KIV_SSL_FAIL_KINDS; ++kind)
        EXPECT_EQ(kivSslFailCount(ssl_, kind), 0u);
}

TEST_F(CloudNet, SendMsgStatusReturnsTheServersStatus) {
    // Replaces the handler that SetUp registered for this type.
    server_.on(kChangeJobState, [](const FarmFrame &) {
        FarmReply reply;
        reply.status = KRV_CLOUD_STATUS_USER_NOT_LOGGED_IN;
        reply.arg2 = 77;
        return reply;
    });
    Record asked(request("job-1"));
    int32_t arg1 = 0, arg2 = 0;
    EXPECT_EQ(krvCloudSendMsgStatus(ssl_, kChangeJobState, &arg1, &arg2, asked.c),
              KRV_CLOUD_STATUS_USER_NOT_LOGGED_IN);
    EXPECT_EQ(arg1, int32_t(KRV_CLOUD_STATUS_USER_NOT_LOGGED_IN));
    EXPECT_EQ(arg2, 77);
    // Without the out first argument the exchange itself is the result.
    EXPECT_EQ(krvCloudSendMsgStatus(ssl_, kChangeJobState, nullptr, nullptr, asked.c), KRV_CLOUD_STATUS_OK);
    // The two refusals differ: a missing connection gives the general error, while a missing
    // record on a good connection gives the no-connection status. Callers that tell statuses apart
    // depend on this.
    EXPECT_EQ(krvCloudSendMsgStatus(nullptr, kChangeJobState, nullptr, nullptr, asked.c),
              KRV_CLOUD_STATUS_ERROR);
    EXPECT_EQ(krvCloudSendMsgStatus(ssl_, kChangeJobState, nullptr, nullptr, nullptr),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    // Four calls were made, but only the first two reached the farm. The ones lacking a connection
    // or a record were turned away before anything was sent.
    EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(CloudNet, SendMsgReplyListReturnsEveryRecord) {
    const uint32_t type = KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS;
    server_.on(type, [](const FarmFrame &) {
        // The list lives only as long as the handler; farmListPayload turns it into bytes before
        // it is destroyed on return.
        List list(kivContainerListCreate(__FILE__, __LINE__));
        for (int i = 0; i < 3; ++i) {
            KIV_CONTAINER *row = krvContainerCloudRequest();
            kivContainerSet(row, kState, uint64_t(i + 1));
            kivListAppend(list.l, row);
        }
        FarmReply reply;
        reply.payload = kivtest::farmListPayload(list.l);
        return reply;
    });
    Record asked(request("job-2"));
    List list(krvCloudSendMsgReplyList(ssl_, type, asked.c));
    ASSERT_NE(list.l, nullptr);
    ASSERT_EQ(kivListCount(list.l), 3u);
    // The rows were sent with states 1, 2 and 3, so a 1 here shows that the first row sent is also
    // the first one read.
    auto *first = static_cast<KIV_CONTAINER *>(kivListFirst(list.l));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first, kState), 1u);

    // A reply without payload gives no list.
    server_.on(type, [](const FarmFrame &) { return FarmReply(); });
    EXPECT_EQ(krvCloudSendMsgReplyList(ssl_, type, asked.c), nullptr);
    EXPECT_EQ(krvCloudSendMsgReplyList(nullptr, type, asked.c), nullptr);
}

TEST_F(CloudNet, SendMsgEmptySendsTheTypeAlone) {
    const uint32_t type = KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK;
    server_.on(type, [](const FarmFrame &) {
        Record reply(krvContainerCloudRequest());
        kivContainerSetString(reply.c, kMessage, "online");
        return kivtest::farmRecordReply(reply.c);
    });
    Record reply(krvCloudSendMsgEmpty(ssl_, type));
    ASSERT_NE(reply.c, nullptr);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(reply.c, kMessage), "online");
    std::vector<FarmFrame> log = server_.requests();
    ASSERT_EQ(log.size(), 1u);
    // 48 is the bare header. Without payload bytes there is nothing to compress or to sum, hence
    // flags and CRC of 0 below.
    EXPECT_EQ(log[0].totalLength, 48u);
    EXPECT_EQ(log[0].flags, 0u); // no payload, never compressed
    EXPECT_EQ(log[0].crc, 0u);
    EXPECT_EQ(krvCloudSendMsgEmpty(nullptr, type), nullptr);
}

TEST_F(CloudNet, SendMsgCompressesByType) {
    // 4000 equal bytes shrink well, so a compressed frame is sure to be smaller than the raw one,
    // which the size check below relies on.
    const Bytes raw(4000, 'r');
    struct Case {
        uint32_t type;
        bool compressed;
    };
    // The message type alone decides about compression: the payload is the same in every case, yet
    // 198, 308, 310, 337 and 338 go out raw while 199 and 313 are packed.
    const Case cases[] = {{198, false}, {308, false}, {310, false}, {337, false},
                          {338, false}, {199, true},  {313, true}};
    // The log keeps growing over the whole test. Comparing its size with ++seen proves that each
    // call sent exactly one frame and that back() is that frame.
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        int32_t arg1 = -1;
        EXPECT_EQ(krvCloudSendMsg(ssl_, c.type, &arg1, nullptr, raw.data(), uint32_t(raw.size())),
                  KRV_CLOUD_STATUS_OK);
        EXPECT_EQ(arg1, 1);
        std::vector<FarmFrame> log = server_.requests();
        ASSERT_EQ(log.size(), ++seen);
        const FarmFrame &sent = log.back();
        EXPECT_EQ(sent.flags, c.compressed ? 1u : 0u);
        EXPECT_EQ(sent.payload, raw);
        if (c.compressed) {
            EXPECT_LT(sent.wire.size(), raw.size());
            EXPECT_EQ(sent.crc,
                      kivtest::farmCrc32(sent.wire.data(), sent.wire.size())); // CRC of the sent bytes
        } else {
            // A raw frame carries CRC 0, which the decoder takes as "not checked"; see the last
            // case of RefusedFrames.
            EXPECT_EQ(sent.wire, raw);
            EXPECT_EQ(sent.crc, 0u);
        }
    }
}

// A frame goes out as its header and payload at every length, around the
// size of the first block written (one TLS record) and far beyond it.
TEST_F(CloudNet, SendMsgFramesArriveWholeAtAnyLength) {
    size_t seen = 0;
    // With the 48 byte header, 16336 payload bytes make 16384, the most plaintext one TLS record
    // can hold. 16335 and 16337 lie one byte to either side, so the frame ends just before,
    // exactly at and just after the record boundary.
    for (uint32_t length : {1u, 16335u, 16336u, 16337u, 50000u}) {
        Bytes raw(length);
        // i * 131 alone would repeat every 256 bytes; the i / 251 term shifts the pattern slowly,
        // so a block that is lost, doubled or moved shows up. Byte 0 is 0, for example, and byte
        // 256 is 1.
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = uint8_t(i * 131 + i / 251);
        // 308 travels raw and 313 compressed, so both ways of sending meet each length.
        for (uint32_t type : {308u, 313u}) {
            SCOPED_TRACE(std::to_string(length) + " bytes of type " + std::to_string(type));
            int32_t arg1 = -1;
            EXPECT_EQ(krvCloudSendMsg(ssl_, type, &arg1, nullptr, raw.data(), length), KRV_CLOUD_STATUS_OK);
            EXPECT_EQ(arg1, 1);
            std::vector<FarmFrame> log = server_.requests();
            ASSERT_EQ(log.size(), ++seen);
            EXPECT_EQ(log.back().type, type);
            EXPECT_TRUE(log.back().crcMatches);
            EXPECT_EQ(log.back().payload, raw);
        }
    }
}

// The farm reads a large frame into blocks an earlier frame, or an ended
// connection, left behind: each still arrives exactly as sent, whether
// longer or shorter than the one before, plain or compressed.
TEST_F(CloudNet, LargeFramesArriveWholeAfterLongerAndShorterOnes) {
    size_t seen = 0;
    for (int connection = 0; connection < 2; ++connection) {
        if (connection) {
            krvCloudDisconnect(ssl_);
            // The farm must have finished with the first connection before the second one starts;
            // otherwise the second would not meet the blocks the first left behind.
            ASSERT_TRUE(kivtest::eventually([&] { return server_.endedConnections() == 1; }));
            ssl_ = krvCloudConnect("127.0.0.1", server_.port(), 0);
            ASSERT_NE(ssl_, nullptr);
        }
        // First a long frame, then one that fits into the room it needed, then one that outgrows
        // it.
        for (uint32_t length : {700000u, 300000u, 900000u}) {
            Bytes raw(length);
            // Adding length and connection makes leftovers visible. Modulo 256 the three lengths
            // add 96, 224 and 160, and the second connection adds 1 more, so a stale byte from a
            // frame of another length or connection differs from the one expected at the same
            // place.
            for (size_t i = 0; i < raw.size(); ++i)
                raw[i] = uint8_t(i * 131 + i / 251 + length + connection);
            for (uint32_t type : {308u, 313u}) {
                SCOPED_TRACE(std::to_string(length) + " bytes of type " + std::to_string(type) +
                             " on connection " + std::to_string(connection + 1));
                int32_t arg1 = -1;
                EXPECT_EQ(krvCloudSendMsg(ssl_, type, &arg1, nullptr, raw.data(), length),
                          KRV_CLOUD_STATUS_OK);
                EXPECT_EQ(arg1, 1);
                std::vector<FarmFrame> log = server_.requests();
                ASSERT_EQ(log.size(), ++seen);
                EXPECT_EQ(log.back().totalLength, 48 + log.back().wire.size());
                EXPECT_EQ(log.back().payload, raw);
            }
        }
    }
}

TEST_F(CloudNet, ReplyOfAnotherTypeFailsTheStatusCalls) {
    server_.on(kChangeJobState, [](const FarmFrame &) {
        FarmReply reply;
        reply.type = KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK;
        return reply;
    });
    Record asked(request("job-3"));
    int32_t arg1 = 0;
    // The mismatch has to fail in both forms: with arg1 given, where the server's status would be
    // returned, and without it, where the exchange itself is the result.
    EXPECT_EQ(krvCloudSendMsgStatus(ssl_, kChangeJobState, &arg1, nullptr, asked.c), KRV_CLOUD_STATUS_ERROR);
    EXPECT_EQ(krvCloudSendMsg(ssl_, kChangeJobState, nullptr, nullptr, "x", 1), KRV_CLOUD_STATUS_ERROR);
}

// ---- A farm that misbehaves: a failure status, never a hang -----------------------

TEST_F(CloudNet, MisbehavingRepliesFail) {
    struct Case {
        const char *name;
        FarmMode mode;
        bool connectionEnds; // the frame cannot be skipped: the connection is aborted
    };
    // What separates the cases is whether the client still knows where the next frame begins. A
    // frame with a wrong CRC has been read to its end, so the stream stays in step. A false length
    // or type gives no such point, and the client aborts. In the truncated case the read fails
    // without the client marking the connection aborted.
    const Case cases[] = {
        {"wrong CRC", FarmMode::WrongCrc, false},
        {"short length", FarmMode::ShortLength, true},
        {"oversize length", FarmMode::OversizeLength, true},
        {"type 594", FarmMode::BadType, true},
        {"truncated", FarmMode::Truncated, false},
    };
    Record asked(request("job-4"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own connections, as a bad reply may leave one unusable for the next
        // case; ssl_ stays out of it.
        KIV_SSL *ssl = krvCloudConnect("127.0.0.1", server_.port(), 0);
        ASSERT_NE(ssl, nullptr);
        server_.setMode(c.mode);
        int32_t arg1 = 0;
        EXPECT_EQ(krvCloudSendMsgStatus(ssl, kChangeJobState, &arg1, nullptr, asked.c),
                  KRV_CLOUD_STATUS_ERROR);
        EXPECT_EQ(kivSslIsAborted(ssl), c.connectionEnds ? 1 : 0);
        krvCloudDisconnect(ssl);

        // The farm is still in the same mode, so the record call meets the same bad reply on a new
        // connection whose counters start at 0. A broken frame counts as a read failure and not as
        // a decode failure, which is kept for whole frames with unusable content.
        ssl = krvCloudConnect("127.0.0.1", server_.port(), 0);
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(krvCloudSendMsgReply(ssl, kChangeJobState, nullptr, nullptr, asked.c), nullptr);
        EXPECT_EQ(kivSslFailCount(ssl, KIV_SSL_FAIL_READ), 1u);
        EXPECT_EQ(kivSslFailCount(ssl, KIV_SSL_FAIL_DECODE), 0u);
        krvCloudDisconnect(ssl);
    }
}

TEST_F(CloudNet, WrongCrcDropsTheFrameButKeepsTheConnection) {
    Record asked(request("job-5"));
    server_.setMode(FarmMode::WrongCrc);
    EXPECT_EQ(krvCloudSendMsgReply(ssl_, kChangeJobState, nullptr, nullptr, asked.c), nullptr);
    // The same ssl_ is used again on purpose: the second reply can only be read if the rejected
    // frame was consumed completely.
    server_.setMode(FarmMode::Normal);
    int32_t arg1 = 0;
    Record reply(krvCloudSendMsgReply(ssl_, kChangeJobState, &arg1, nullptr, asked.c));
    EXPECT_NE(reply.c, nullptr);
    EXPECT_EQ(arg1, 1);
}

TEST_F(CloudNet, SilentServerEndsWhenTheConnectionIsAborted) {
    kivtest::FastClock fast(1000); // the 60 s read waits pass quickly and repeat
    server_.setMode(FarmMode::Silent);
    // Waiting for the request makes the abort hit the client while it reads. An abort before the
    // request was out would fail the write instead and leave the read wait untested.
    std::thread watchdog([this] {
        // A watchdog aborts the stuck request once the farm has the request.
        server_.waitForRequests(1, 10000);
        kivSslAbort(ssl_);
    });
    Record asked(request("job-6"));
    int32_t arg1 = 0;
    EXPECT_EQ(krvCloudSendMsgStatus(ssl_, kChangeJobState, &arg1, nullptr, asked.c), KRV_CLOUD_STATUS_ERROR);
    // After the join the abort has surely happened, so the next call fails while writing and
    // raises the write counter to 1. The join must also come before the test ends, because the
    // thread uses the fixture.
    watchdog.join();
    EXPECT_EQ(krvCloudSendMsgReply(ssl_, kChangeJobState, nullptr, nullptr, asked.c), nullptr);
    EXPECT_EQ(kivSslFailCount(ssl_, KIV_SSL_FAIL_WRITE), 1u);
}

TEST_F(CloudNet, ReplyWithoutMarkerFromAnOldPeerIsInflatedByItsHeader) {
    // Without the marker the flag bit says nothing about compression, so the client judges by the
    // payload's first bytes. CompressionMarkAndOldPeers goes through the single cases.
    server_.setMode(FarmMode::NoMarker);
    Record asked(request("job-7"));
    int32_t arg1 = 0;
    Record reply(krvCloudSendMsgReply(ssl_, kChangeJobState, &arg1, nullptr, asked.c));
    ASSERT_NE(reply.c, nullptr);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(reply.c, kJobId), "job-7");
    EXPECT_EQ(arg1, 1);
}

TEST_F(CloudNet, ReplyThatDoesNotDecodeRaisesTheDecodeCounter) {
    // Marked frame, bit 0 clear: taken as it is even though it begins like a zlib stream.
    server_.on(kChangeJobState, [](const FarmFrame &) {
        FarmReply reply;
        reply.payload = {0x78, 0x9C, 1, 2, 3, 4, 5};
        reply.compress = false;
        return reply;
    });
    Record asked(request("job-8"));
    EXPECT_EQ(krvCloudSendMsgReply(ssl_, kChangeJobState, nullptr, nullptr, asked.c), nullptr);
    // The frame itself was read without error, so only the decode counter rises and the connection
    // stays usable, as the second request on it shows.
    EXPECT_EQ(kivSslFailCount(ssl_, KIV_SSL_FAIL_DECODE), 1u);
    EXPECT_EQ(kivSslFailCount(ssl_, KIV_SSL_FAIL_READ), 0u);
    EXPECT_FALSE(kivSslIsAborted(ssl_));
    // A reply of the header alone does not decode either.
    server_.on(kChangeJobState, [](const FarmFrame &) { return FarmReply(); });
    EXPECT_EQ(krvCloudSendMsgReply(ssl_, kChangeJobState, nullptr, nullptr, asked.c), nullptr);
    EXPECT_EQ(kivSslFailCount(ssl_, KIV_SSL_FAIL_DECODE), 2u);
}

TEST_F(CloudNet, FramesAndInflationBeyondTheLimitEndTheConnection) {
    // The limit is 1048576 bytes. It applies to the length a frame announces and also to what its
    // payload inflates to, so a small packed frame cannot get round it.
    MaxLength limit(1 << 20);
    struct Case {
        const char *name;
        uint32_t type;
        bool compress;
    };
    // 2 MiB of zeros: uncompressed the frame is too long; compressed it is small but inflates too far.
    const Case cases[] = {{"frame too long", 308, false}, {"inflates too far", 313, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server_.on(c.type, [&c](const FarmFrame &) {
            FarmReply reply;
            reply.payload.assign(2 << 20, 0);
            reply.compress = c.compress;
            return reply;
        });
        // A connection for each case, because going over the limit aborts it. ssl_ is spared for
        // the last check.
        KIV_SSL *ssl = krvCloudConnect("127.0.0.1", server_.port(), 0);
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(krvCloudSendMsg(ssl, c.type, nullptr, nullptr, "x", 1), KRV_CLOUD_STATUS_ERROR);
        EXPECT_EQ(kivSslIsAborted(ssl), 1);
        krvCloudDisconnect(ssl);
    }
    // Just inside the limit passes.
    server_.on(313, [](const FarmFrame &) {
        FarmReply reply;
        // Payload plus the 48 byte header come to exactly 1048576, so a message that just reaches
        // the limit is still accepted.
        reply.payload.assign((1 << 20) - 48, 0);
        return reply;
    });
    EXPECT_EQ(krvCloudSendMsg(ssl_, 313, nullptr, nullptr, "x", 1), KRV_CLOUD_STATUS_OK);
}

TEST_F(CloudNet, ReadMsgContainerAndWriteFailures) {
    Record record(request("job-9"));
    // SetUp registers a handler for kChangeJobState only. The type one above it has none, so the
    // farm falls back to its echo.
    Bytes payload = kivtest::farmRecordPayload(record.c);
    // The farm answers a raw request with the same payload; read it as a record.
    ASSERT_EQ(krvCloudWriteMsg(ssl_, kChangeJobState + 1, 0, 0, payload.data(), uint32_t(payload.size())),
              KRV_CLOUD_STATUS_OK);
    Record echoed(krvCloudReadMsgContainer(ssl_));
    ASSERT_NE(echoed.c, nullptr);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(echoed.c, kJobId), "job-9");

    // A request that cannot be streamed never leaves.
    EXPECT_EQ(krvCloudSendMsgReply(ssl_, kChangeJobState, nullptr, nullptr, nullptr), nullptr);
    // A record that cannot be turned into bytes has a counter of its own, so it is not mistaken
    // for a connection problem.
    EXPECT_EQ(kivSslFailCount(ssl_, KIV_SSL_FAIL_STREAM), 1u);

    kivSslAbort(ssl_);
    EXPECT_EQ(krvCloudWriteMsg(ssl_, 1, 0, 0, "x", 1), KRV_CLOUD_STATUS_SSL_WRITE_ERROR);
    EXPECT_EQ(krvCloudSendMsgReply(ssl_, kChangeJobState, nullptr, nullptr, record.c), nullptr);
    // One and not two: the plain krvCloudWriteMsg above reports its failure by its return value
    // alone, while the call that sends a record and awaits the reply also counts it.
    EXPECT_EQ(kivSslFailCount(ssl_, KIV_SSL_FAIL_WRITE), 1u);
    EXPECT_EQ(krvCloudReadMsgContainer(ssl_), nullptr);
    EXPECT_EQ(krvCloudReadMsg(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// ---- Decoding frames held in memory -------------------------------------------------

TEST(CloudMsgDecode, CompressionMarkAndOldPeers) {
    const Bytes record = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint32_t packedLength = 0;
    uint8_t *packed = kivCompress(KIV_COMPRESS_ZLIB, record.data(), uint32_t(record.size()), &packedLength);
    ASSERT_NE(packed, nullptr);
    // Copied into a vector so that the library's block can be freed at once and the cases can hold
    // the bytes by value.
    Bytes zlib(packed, packed + packedLength);
    KIV_FREE(packed);
    // The best-compression header 0x78 0xDA, as some old peers send it.
    uLongf bestLength = compressBound(uLong(record.size()));
    Bytes best(bestLength);
    ASSERT_EQ(compress2(best.data(), &bestLength, record.data(), uLong(record.size()), 9), Z_OK);
    best.resize(bestLength);
    // The old-peer case depends on this second byte, so the test stops here if zlib produced
    // another header.
    ASSERT_EQ(best[1], 0xDA);

    struct Case {
        const char *name;
        Bytes payload;
        bool marker;
        bool flagged;
        Bytes expected;
    };
    // With the marker, the flag alone decides, even against a payload that is a real zlib stream.
    // Without it, the header 0x78 0x9C or 0x78 0xDA leads to an attempt to inflate. Two bytes
    // alone are too short, and 0x78 0x5E is left as it is although zlib knows it as a header. If
    // inflating fails, as with the damaged stream, the bytes are handed over unchanged and the
    // frame is not refused.
    const Case cases[] = {
        {"marked and flagged", zlib, true, true, record},
        {"marked, flag clear", zlib, true, false, zlib},
        {"old peer, zlib header", zlib, false, false, record},
        {"old peer, 0x78 0xDA", best, false, false, record},
        {"old peer, two bytes", {0x78, 0x9C}, false, false, {0x78, 0x9C}},
        {"old peer, other header", {0x78, 0x5E, 1, 2}, false, false, {0x78, 0x5E, 1, 2}},
        {"old peer, damaged stream", {0x78, 0xDA, 1, 2}, false, false, {0x78, 0xDA, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wire = kivtest::farmEncodeFrame(313, 4, 5, c.payload, false, c.marker);
        // Byte 40 holds the flags. Setting it after encoding leaves the CRC valid, as that covers
        // only the payload bytes.
        if (c.flagged) wire[40] = 1;
        uint32_t type = 0, total = 0;
        int32_t arg1 = 0, arg2 = 0;
        uint8_t *block = krvCloudMsgDecode(wire.data(), uint32_t(wire.size()), &type, &total, &arg1, &arg2);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(type, 313u);
        EXPECT_EQ(total, wire.size()); // the length that travelled
        EXPECT_EQ(arg1, 4);
        EXPECT_EQ(arg2, 5);
        uint32_t length = 0;
        const uint8_t *payload = krvMsgBlockPayload(block, &length);
        EXPECT_EQ(Bytes(payload, payload + length), c.expected);
        KRV_MSG_HEADER header;
        krvMsgBlockHeader(block, &header);
        // The header inside the block is rewritten to the unpacked size, unlike the total above.
        // For the flagged case it says 48 + 10 = 58, whatever number of bytes travelled.
        EXPECT_EQ(header.totalLength, 48 + c.expected.size());
        // The caller owns the decoded block. The payload was read through it, so nothing may use
        // that pointer from here on.
        KIV_FREE(block);
    }
}

TEST(CloudMsgDecode, RefusedFrames) {
    const Bytes payload = {1, 2, 3};
    struct Case {
        const char *name;
        uint32_t type;
        int patchOffset; // -1: none
        uint32_t patch;
        uint32_t cut; // bytes removed from the end
        bool accepted;
    };
    // The untouched frame is 48 + 3 = 51 bytes long. 47 is less than a header, 52 is one more than
    // there is, and the "short" case removes one byte so that only 50 back the announced 51. Type
    // 593 is the highest accepted. Offset 4 is the total length and offset 32 the CRC.
    const Case cases[] = {
        {"type 593", 593, -1, 0, 0, true},
        {"type 594", 594, -1, 0, 0, false},
        {"negative type", 0xFFFFFFFF, -1, 0, 0, false},
        {"length 0", 1, 4, 0, 0, false},
        {"length 47", 1, 4, 47, 0, false},
        {"length beyond the bytes", 1, 4, 52, 0, false},
        {"short", 1, -1, 0, 1, false},
        {"wrong CRC", 1, 32, 0x12345678, 0, false},
        {"CRC 0 is not checked", 1, 32, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wire = kivtest::farmEncodeFrame(c.type, 0, 0, payload, false);
        if (c.patchOffset >= 0) {
            // Header numbers are stored with the highest byte first, so the patch is written the
            // same way.
            wire[c.patchOffset] = uint8_t(c.patch >> 24);
            wire[c.patchOffset + 1] = uint8_t(c.patch >> 16);
            wire[c.patchOffset + 2] = uint8_t(c.patch >> 8);
            wire[c.patchOffset + 3] = uint8_t(c.patch);
        }
        wire.resize(wire.size() - c.cut);
        uint8_t *block =
            krvCloudMsgDecode(wire.data(), uint32_t(wire.size()), nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(block != nullptr, c.accepted);
        if (block) KIV_FREE(block);
    }
    EXPECT_EQ(krvCloudMsgDecode(nullptr, 48, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// ---- Closing ---------------------------------------------------------------------

// A message written just before the close reaches a TLS 1.3 peer whose session
// tickets the client never read, whole.
TEST(CloudDisconnect, AMessageWrittenRightBeforeTheCloseArrivesWhole) {
    // This test runs outside the CloudNet fixture, so it has to make the test CA trusted itself
    // before connecting.
    kivtest::TrustTestCa trust;
    kivtest::CountingPeer peer;
    Bytes payload(360000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 3);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode ? "non-blocking" : "blocking");
        ConnectMode connectMode(mode);
        KIV_SSL *ssl = krvCloudConnect("127.0.0.1", peer.port(), 0);
        ASSERT_NE(ssl, nullptr);
        ASSERT_EQ(krvCloudWriteMsg(ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_UPLOAD, 0, 0, payload.data(),
                                   uint32_t(payload.size())),
                  KRV_CLOUD_STATUS_OK);
        // Closing a TCP socket that still holds unread input, such as the tickets, can send a
        // reset, and the peer may then lose data it has not read yet. The disconnect comes right
        // after the write, in both connect modes, to provoke just that.
        krvCloudDisconnect(ssl);
        // The peer must count the header as well as the payload, 360048 bytes in all; a smaller
        // number means the tail was lost.
        EXPECT_EQ(peer.next().bytes, int64_t(KRV_MSG_HEADER_SIZE + payload.size()));
    }
}

// ---- Connecting ------------------------------------------------------------------

TEST(CloudConnect, RetriesOneSecondApartThenGivesUp) {
    // A peer that takes the TCP connection and drops it at once: every attempt fails.
    kivtest::TlsServer refusing(
        kivtest::testPki().server, [](kivtest::TlsPeer &) {}, false);
    kivtest::FastClock fast(20);
    // Start and end are read from the sped-up clock that the pauses also follow, so the 2000 ms
    // bound holds although the test itself takes far less time.
    uint64_t start = kivClockMonoMs();
    // The last argument counts the retries after the first attempt: 2 gives three connections, and
    // the 0 further down gives one more, which brings the server's count from 3 to 4.
    EXPECT_EQ(krvCloudConnect("127.0.0.1", refusing.port(), 2), nullptr);
    EXPECT_GE(kivClockMonoMs() - start, 2000u); // two pauses between three attempts
    EXPECT_EQ(refusing.accepted(), 3);
    EXPECT_EQ(krvCloudConnect("127.0.0.1", refusing.port(), 0), nullptr);
    EXPECT_EQ(refusing.accepted(), 4);
}
