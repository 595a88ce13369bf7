// The legacy transfer packet: golden wire bytes both ways over a real TLS
// peer, the text limits, and the lengths a peer may not make us trust.
#include "cloudApiPacket.h"

#include "KivraneTlsPolicy.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

using namespace kivtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites bytes in place and doesn't grow the vector, so the buffer must already reach offset
// plus the number of values. The last use on a full packet, offset 760 with 3 values, ends at 763
// of 767.
void put(Bytes &bytes, size_t offset, std::initializer_list<uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + long(offset));
}
// Copies the characters without a terminator; the zero fill of the buffer supplies it, so text has
// to go over bytes that are still zero.
void putText(Bytes &bytes, size_t offset, const std::string &text) {
    std::copy(text.begin(), text.end(), bytes.begin() + long(offset));
}

// The packet of the golden case: upload, UDM id "UDM-7", capacity 16, 3 payload bytes.
Bytes goldenPacket() {
    // 767 is the fixed part of 764 plus the 3 payload bytes. The payload starts at 760, inside the
    // fixed part, so 4 bytes of that part come after the payload: 760 + 3 + 4 = 767.
    Bytes g(767, 0);
    put(g, 0, {0x00, 0x00, 0x01, 0x51});                           // type 337, network order
    put(g, 4, {0x00, 0x00, 0x02, 0xFF});                           // total length 767, network order
    putText(g, 48, "UDM-7");                                       // UDM id
    putText(g, 112, "/jobs/a.exr");                                // path
    putText(g, 624, "1MB 50%");                                    // progress text
    put(g, 728, {0x2A, 0x00, 0x00, 0x00});                         // packet number 42, little-endian
    put(g, 736, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}); // file offset
    put(g, 744, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}); // stream threads' own value
    put(g, 752, {0x10, 0x00, 0x00, 0x00});                         // capacity 16
    put(g, 756, {0x03, 0x00, 0x00, 0x00});                         // payload length 3
    put(g, 760, {'a', 'b', 'c'});                                  // payload; 4 zero bytes travel after it
    return g;
}

// The CA file is set through a call that takes no connection, so it has to be in place before a
// test opens one, and TearDown changes it again for whatever runs next in the process.
class PacketTest : public ::testing::Test {
  protected:
    void SetUp() override { kivTlsSetCaFile(testPki().ca.caFile().c_str()); }
    void TearDown() override { kivTlsSetCaFile(""); }
};

// Owns the client end and closes it when the scope ends. A copy would close the same handle twice,
// so pass it by reference. A failed connect can leave ssl null.
struct Conn {
    explicit Conn(uint16_t port) : ssl(kivSslConnect("127.0.0.1", port, 0, nullptr)) {}
    ~Conn() { kivSslClose(ssl); }
    KIV_SSL *ssl;
};

// Frees the packet on every way out of a test, including the early return of a failed ASSERT. It
// is the one owner; don't copy it.
struct PacketHolder {
    explicit PacketHolder(KRV_CLOUD_PACKET *p) : packet(p) {}
    ~PacketHolder() { krvCloudPacketFree(packet); }
    KRV_CLOUD_PACKET *packet;
};

} // namespace

TEST_F(PacketTest, WritesTheGoldenBytes) {
    // Declared before the server, so it is destroyed after it: the handler holds a reference to
    // this promise.
    std::promise<Bytes> received;
    TlsServer server(testPki().server, [&](TlsPeer &peer) {
        Bytes got(767);
        // A short read hands over an empty vector, so the test fails on the comparison instead of
        // waiting for a value that never comes.
        received.set_value(peer.readExactly(got.data(), got.size()) ? got : Bytes());
        // The peer stays until the client has gone, so its own close can't disturb the write under
        // test.
        peer.waitClientGone(5000);
    });
    Conn conn(server.port());
    ASSERT_NE(conn.ssl, nullptr);

    PacketHolder p(krvCloudPacketCreate(337, "UDM-7", 16));
    ASSERT_NE(p.packet, nullptr);
    EXPECT_EQ(krvCloudPacketSetPath(p.packet, "/jobs/a.exr"), 1);
    EXPECT_EQ(krvCloudPacketSetProgress(p.packet, "1MB 50%"), 1);
    EXPECT_EQ(krvCloudPacketSetNumber(p.packet, 42), 1);
    // Eight different byte values make a wrong byte order visible: this number must arrive as 08
    // 07 06 05 04 03 02 01.
    EXPECT_EQ(krvCloudPacketSetOffset(p.packet, 0x0102030405060708ull), 1);
    EXPECT_EQ(krvCloudPacketSetUserData(p.packet, 0x1122334455667788ull), 1);
    // The payload is copied straight into the packet's buffer, which has room for the 16 bytes of
    // capacity; the length is a separate field and has to be set as well.
    memcpy(krvCloudPacketData(p.packet), "abc", 3);
    EXPECT_EQ(krvCloudPacketSetLength(p.packet, 3), 1);

    EXPECT_EQ(krvCloudPacketWrite(conn.ssl, p.packet), 1);
    EXPECT_EQ(received.get_future().get(), goldenPacket());
    // After the write the header fields read back in host order.
    EXPECT_EQ(krvCloudPacketType(p.packet), 337u);
    EXPECT_EQ(krvCloudPacketTotalLength(p.packet), 767u);
}

TEST_F(PacketTest, EmptyPayloadTravelsAsTheFixedPart) {
    std::promise<Bytes> received;
    TlsServer server(testPki().server, [&](TlsPeer &peer) {
        Bytes got(764);
        received.set_value(peer.readExactly(got.data(), got.size()) ? got : Bytes());
        char extra;
        // Nothing follows: the client goes away without sending more.
        EXPECT_EQ(peer.read(&extra, 1), 0);
    });
    // The capacity of 1024 must not show in what is sent: with the payload length never set, 764
    // bytes travel.
    PacketHolder p(krvCloudPacketCreate(338, nullptr, 1024));
    {
        // The inner scope closes the connection while the server still runs, which is what lets
        // the handler's extra read return 0.
        Conn conn(server.port());
        ASSERT_EQ(krvCloudPacketWrite(conn.ssl, p.packet), 1);
        Bytes got = received.get_future().get();
        // Has to stop the test on a short read, since the next line takes the first 8 bytes.
        ASSERT_EQ(got.size(), 764u);
        Bytes header(got.begin(), got.begin() + 8);
        // 338 is 0x152 and 764 is 0x2FC, both in network order.
        EXPECT_EQ(header, (Bytes{0x00, 0x00, 0x01, 0x52, 0x00, 0x00, 0x02, 0xFC}));
    }
    server.stop();
}

TEST_F(PacketTest, ReadsTheGoldenBytes) {
    Bytes golden = goldenPacket();
    // 1.5 as a double is 0x3FF8000000000000, stored with its lowest byte first. The write test has
    // no counterpart for this field, so it is added to the golden bytes here.
    put(golden, 720, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}); // rate 1.5
    TlsServer server(testPki().server, TlsServer::send(std::string(golden.begin(), golden.end())));
    Conn conn(server.port());
    // Created with another type and without an id, so 337 and "UDM-7" can come from nowhere but
    // the bytes read.
    PacketHolder p(krvCloudPacketCreate(338, nullptr, 16));
    ASSERT_EQ(krvCloudPacketRead(conn.ssl, p.packet), 1);
    EXPECT_EQ(krvCloudPacketType(p.packet), 337u);
    EXPECT_EQ(krvCloudPacketTotalLength(p.packet), 767u);
    EXPECT_STREQ(krvCloudPacketUdmId(p.packet), "UDM-7");
    EXPECT_STREQ(krvCloudPacketPath(p.packet), "/jobs/a.exr");
    EXPECT_STREQ(krvCloudPacketProgress(p.packet), "1MB 50%");
    EXPECT_EQ(krvCloudPacketRate(p.packet), 1.5);
    EXPECT_EQ(krvCloudPacketNumber(p.packet), 42u);
    EXPECT_EQ(krvCloudPacketOffset(p.packet), 0x0102030405060708ull);
    EXPECT_EQ(krvCloudPacketUserData(p.packet), 0x1122334455667788ull);
    EXPECT_EQ(krvCloudPacketLength(p.packet), 3u);
    EXPECT_EQ(memcmp(krvCloudPacketData(p.packet), "abc", 3), 0);
}

TEST_F(PacketTest, RefusesLengthsThatDoNotFit) {
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> total; // network order
        std::initializer_list<uint8_t> payloadLength;
    };
    // The capacity is 16, so totals from 764 to 780 fit. The third case keeps a valid total of 767
    // and breaks the inner length alone: its bytes are little-endian, giving 65536.
    const Case cases[] = {
        {"total beyond the capacity", {0x00, 0x00, 0x03, 0x0D}, {0x11, 0x00, 0x00, 0x00}},  // 781 = 764 + 17
        {"total below the fixed part", {0x00, 0x00, 0x02, 0xFB}, {0x00, 0x00, 0x00, 0x00}}, // 763
        {"payload length above the capacity", {0x00, 0x00, 0x02, 0xFF}, {0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes golden = goldenPacket();
        put(golden, 4, c.total);
        put(golden, 756, c.payloadLength);
        TlsServer server(testPki().server, TlsServer::send(std::string(golden.begin(), golden.end())));
        Conn conn(server.port());
        PacketHolder p(krvCloudPacketCreate(338, nullptr, 16));
        EXPECT_EQ(krvCloudPacketRead(conn.ssl, p.packet), 2);
        // Even after a refused read the length field stays within the buffer, so code that looks
        // at it can't run past the 16 bytes.
        EXPECT_LE(krvCloudPacketLength(p.packet), 16u);
    }
}

TEST_F(PacketTest, ReadFailsWhenThePeerCloses) {
    // Part of a header, then the peer closes.
    TlsServer server(testPki().server, [](TlsPeer &peer) { peer.write("short"); });
    Conn conn(server.port());
    PacketHolder p(krvCloudPacketCreate(338, nullptr, 16));
    // Five bytes are far below the fixed part, and the read reports the same 2 as for a bad
    // length.
    EXPECT_EQ(krvCloudPacketRead(conn.ssl, p.packet), 2);
}

TEST(PacketFields, TextLimitsAndLengths) {
    PacketHolder p(krvCloudPacketCreate(337, std::string(70, 'u').c_str(), 8));
    // An id that is too long is cut, 70 characters to 63, while a path or progress text that is
    // too long is replaced as a whole.
    EXPECT_EQ(std::string(krvCloudPacketUdmId(p.packet)), std::string(63, 'u'));

    struct Case {
        int (*set)(KRV_CLOUD_PACKET *, const char *);
        const char *(*get)(KRV_CLOUD_PACKET *);
        size_t kept, refused;
    };
    const Case cases[] = {{krvCloudPacketSetPath, krvCloudPacketPath, 510, 511},
                          {krvCloudPacketSetProgress, krvCloudPacketProgress, 94, 95}};
    for (const Case &c : cases) {
        std::string kept(c.kept, 'k');
        EXPECT_EQ(c.set(p.packet, kept.c_str()), 1);
        EXPECT_EQ(c.get(p.packet), kept);
        // The setter still reports 1 here although the text was not kept; 0 is for a null text or
        // a null packet.
        EXPECT_EQ(c.set(p.packet, std::string(c.refused, 'r').c_str()), 1);
        EXPECT_STREQ(c.get(p.packet), "<n/a>");
        EXPECT_EQ(c.set(p.packet, nullptr), 0);
        EXPECT_EQ(c.set(nullptr, "x"), 0);
    }

    EXPECT_EQ(krvCloudPacketSetLength(p.packet, 8), 1);
    // One above the capacity is refused and the earlier 8 stays in force.
    EXPECT_EQ(krvCloudPacketSetLength(p.packet, 9), 0);
    EXPECT_EQ(krvCloudPacketLength(p.packet), 8u);
    PacketHolder empty(krvCloudPacketCreate(337, nullptr, 0));
    // With no capacity even a length of 0 is refused.
    EXPECT_EQ(krvCloudPacketSetLength(empty.packet, 0), 0);

    EXPECT_EQ(krvCloudPacketNumber(nullptr), 0u);
    EXPECT_EQ(krvCloudPacketData(nullptr), nullptr);
    EXPECT_EQ(krvCloudPacketSetNumber(nullptr, 1), 0);
    EXPECT_EQ(krvCloudPacketCreate(337, nullptr, KRV_CLOUD_PACKET_MAX_CAPACITY + 1), nullptr);
    EXPECT_EQ(krvCloudPacketWrite(nullptr, p.packet), 2);
}
