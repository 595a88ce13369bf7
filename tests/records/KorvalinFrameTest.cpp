/*
 * Pins down the message format: a 48-byte header, then the payload. The first tests work on blocks
 * in memory: they build one with krvMsgCreate, convert it to wire order in place and compare
 * bytes. The MsgSocket tests send frames through a connected socket pair, often after changing a
 * few bytes to provoke one kind of rejection. What tells the rejections apart is the receiving
 * socket afterwards: message consumed, bytes left unread, or descriptor closed. The length limit
 * is shared by the tests, so those that change it must put it back.
 */
#include "KorvalinFrame.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sender field as this computer writes it: at most 15 characters, NUL-padded.
Bytes senderField() {
    // The field starts zeroed and at most 15 bytes are copied, so byte 15 stays NUL however long
    // the computer name is.
    Bytes field(16, 0);
    const char *name = kivComputerName();
    memcpy(field.data(), name, std::min<size_t>(strlen(name), 15));
    return field;
}

Bytes wireOf(uint8_t *block) {
    KRV_MSG_HEADER header;
    // The length has to be read while the block is still in host order, because the next call
    // converts it in place. The caller still owns the block afterwards and must free it.
    krvMsgBlockHeader(block, &header);
    krvMsgBlockToWire(block);
    return Bytes(block, block + header.totalLength);
}

// Puts the default length limit back when a test ends, even when a failed ASSERT returns early.
// Setting 0 selects the default.
struct Restore {
    ~Restore() { krvMsgSetMaxLength(0); }
};

} // namespace

// ---- Golden bytes ------------------------------------------------------------

TEST(MsgFrame, HeaderOfType313With9BytePayloadToTheByte) {
    // 0x01020304 has four different bytes, so any mistake in byte order shows up; -2 checks that
    // negative arguments travel as two's complement.
    uint8_t *block = krvMsgCreate(313, 0x01020304, -2, "123456789", 9);
    ASSERT_NE(block, nullptr);
    Bytes wire = wireOf(block);
    KIV_FREE(block);

    Bytes expected = {
        0x00, 0x00, 0x01, 0x39, // type 313
        0x00, 0x00, 0x00, 0x39, // total length 48 + 9 = 57
        0x01, 0x02, 0x03, 0x04, // first argument
        0xFF, 0xFF, 0xFF, 0xFE, // second argument -2
    };
    // The sender depends on the machine running the test, so it is computed and spliced in between
    // the fixed bytes, at offsets 16 to 31.
    Bytes sender = senderField();
    expected.insert(expected.end(), sender.begin(), sender.end());
    const Bytes tail = {
        0xCB, 0xF4, 0x39, 0x26, // CRC-32 of "123456789"
        0x01, 0xF0, 0x00, 0x00, // marker 0xF001, little-endian
        0x00, 0x00, 0x00, 0x00, // flags
        0x00, 0x00, 0x00, 0x00, // reserved
        '1',  '2',  '3',  '4',  '5', '6', '7', '8', '9',
    };
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(wire, expected);
}

TEST(MsgFrame, HeaderOfBulkTypeAndEmptyMessageCarryCrcZero) {
    uint8_t *bulk = krvMsgCreate(308, 0, 0, "abc", 3);
    uint8_t *empty = krvMsgCreate(1, 7, 0, nullptr, 25); // no payload: the length is ignored
    ASSERT_TRUE(bulk && empty);
    Bytes bulkWire = wireOf(bulk), emptyWire = wireOf(empty);
    KIV_FREE(bulk);
    KIV_FREE(empty);

    // Type 308 is 0x134, and the total is 48 + 3 = 51, or 0x33.
    const Bytes bulkHead = {0x00, 0x00, 0x01, 0x34, 0x00, 0x00, 0x00, 0x33};
    EXPECT_EQ(Bytes(bulkWire.begin(), bulkWire.begin() + 8), bulkHead);
    // Bytes 32 to 47 hold CRC, marker, flags and reserved. The CRC is 0 here although the payload
    // is not empty, because 308 is a bulk type.
    EXPECT_EQ(Bytes(bulkWire.begin() + 32, bulkWire.begin() + 48),
              Bytes({0, 0, 0, 0, 0x01, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_EQ(emptyWire.size(), 48u);
    // The total is 0x30 = 48, the header alone: the 25 passed without a payload must not be added.
    const Bytes emptyHead = {0, 0, 0, 1, 0, 0, 0, 0x30, 0, 0, 0, 7, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(emptyWire.begin(), emptyWire.begin() + 16), emptyHead);
    EXPECT_EQ(Bytes(emptyWire.begin() + 32, emptyWire.end()),
              Bytes({0, 0, 0, 0, 0x01, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MsgFrame, DecodesAHandWrittenHeader) {
    // clang-format off
    const uint8_t wire[48] = {
        0x00, 0x00, 0x02, 0x51, // type 593
        0x00, 0x00, 0x10, 0x00, // total 4096
        0xFF, 0xFF, 0xFF, 0xFF, // first -1
        0x00, 0x00, 0x00, 0x41, // second 65
        'N', 'O', 'D', 'E', '-', '7', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // sender
        0x12, 0x34, 0x56, 0x78, // CRC
        0x01, 0xF0, 0x00, 0x00, // marker
        0x01, 0x00, 0x00, 0x00, // flags: zlib
        0x00, 0x00, 0x00, 0x00, // reserved
    };
    // clang-format on
    KRV_MSG_HEADER header;
    // The total claims 4096 bytes while only 48 exist, so decoding may read nothing beyond the
    // header.
    ASSERT_EQ(krvMsgHeaderDecode(wire, &header), 1);
    EXPECT_EQ(header.type, 593u);
    EXPECT_EQ(header.totalLength, 4096u);
    EXPECT_EQ(header.arg1, -1);
    EXPECT_EQ(header.arg2, 65);
    EXPECT_STREQ(header.sender, "NODE-7");
    EXPECT_EQ(header.crc, 0x12345678u);
    EXPECT_EQ(header.marker, 0xF001u);
    EXPECT_EQ(header.flags, 1u);

    // Encoding the decoded header must give back the same 48 bytes, so a field handled differently
    // in the two directions is caught.
    uint8_t again[48];
    ASSERT_EQ(krvMsgHeaderEncode(&header, again), 1);
    EXPECT_EQ(memcmp(again, wire, 48), 0);
    EXPECT_EQ(krvMsgHeaderDecode(nullptr, &header), 0);
}

TEST(MsgFrame, SenderLongerThan15IsCut) {
    KRV_MSG_HEADER header;
    strcpy(header.sender, "ABCDEFGHIJKLMNOP"); // 16 characters
    uint8_t wire[48];
    krvMsgHeaderEncode(&header, wire);
    // The sender field spans bytes 16 to 31. Cutting at 15 characters keeps byte 31 as the
    // terminator, so reading it as a string stops before the CRC.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(wire + 16)), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(wire[31], 0);
}

// ---- Rules ---------------------------------------------------------------------

TEST(MsgFrame, CrcRuleAndCompressibleTypes) {
    struct Case {
        uint32_t type;
        bool bulk;
    };
    // 197, 199, 309 and 339 sit right beside bulk types, so a bound that is off by one fails here.
    const Case cases[] = {{198, true},  {308, true},  {310, true},  {337, true},  {338, true},  {0, false},
                          {197, false}, {199, false}, {309, false}, {313, false}, {339, false}, {593, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The two rules mirror each other: a bulk type carries CRC 0 and is not compressible,
        // while the other types listed carry a real CRC and are.
        EXPECT_EQ(krvMsgCrc(c.type, "123456789", 9), c.bulk ? 0u : 0xCBF43926u);
        EXPECT_EQ(krvMsgTypeCompressible(c.type), c.bulk ? 0 : 1);
        // No bytes or no pointer gives 0 for each type, and the null payload must not be read
        // despite its length of 9.
        EXPECT_EQ(krvMsgCrc(c.type, "123456789", 0), 0u);
        EXPECT_EQ(krvMsgCrc(c.type, nullptr, 9), 0u);
    }
    // The standard CRC-32, as zlib computes it.
    const char ten[] = "0123456789";
    EXPECT_EQ(krvMsgCrc(313, ten, 10), uint32_t(crc32(0, reinterpret_cast<const Bytef *>(ten), 10)));
}

TEST(MsgFrame, HeaderBoundsAndLengthLimit) {
    Restore restore;
    EXPECT_EQ(krvMsgMaxLength(), KRV_MSG_DEFAULT_MAX_LENGTH);
    struct Case {
        uint32_t type;
        uint32_t length;
        int acceptable;
    };
    const uint32_t max = KRV_MSG_DEFAULT_MAX_LENGTH;
    // These sit on the edges: 593 is the highest type accepted, 48 the shortest length, and the
    // limit itself still passes while one more does not.
    const Case cases[] = {
        {1, 48, 1}, {593, 48, 1}, {594, 48, 0}, {600, 48, 0},    {0xFFFFFFFF, 48, 0},
        {1, 0, 0},  {1, 47, 0},   {1, max, 1},  {1, max + 1, 0}, {1, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases) {
        KRV_MSG_HEADER header;
        header.type = c.type;
        header.totalLength = c.length;
        EXPECT_EQ(krvMsgHeaderAcceptable(&header), c.acceptable) << c.type << " " << c.length;
    }
    krvMsgSetMaxLength(1000);
    EXPECT_EQ(krvMsgMaxLength(), 1000u);
    KRV_MSG_HEADER header;
    header.type = 1;
    // The limit is inclusive, so 1001 is the first length refused once it is 1000.
    header.totalLength = 1001;
    EXPECT_EQ(krvMsgHeaderAcceptable(&header), 0);
    krvMsgSetMaxLength(0);
    EXPECT_EQ(krvMsgMaxLength(), KRV_MSG_DEFAULT_MAX_LENGTH);
}

TEST(MsgFrame, BlockAccessorsAndPayload) {
    uint8_t *block = krvMsgCreate(42, -5, 9, "xyz", 3);
    ASSERT_NE(block, nullptr);
    KRV_MSG_HEADER header;
    ASSERT_EQ(krvMsgBlockHeader(block, &header), 1);
    EXPECT_EQ(header.type, 42u);
    EXPECT_EQ(header.totalLength, 51u);
    EXPECT_EQ(header.arg1, -5);
    EXPECT_EQ(header.arg2, 9);
    EXPECT_EQ(header.marker, KRV_MSG_MARKER);
    EXPECT_EQ(std::string(header.sender), std::string(kivComputerName()).substr(0, 15));
    uint32_t length = 0;
    const uint8_t *payload = krvMsgBlockPayload(block, &length);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(memcmp(payload, "xyz", 3), 0);
    // Going to wire order and back must restore the host-order values; a field swapped in only one
    // direction would come back changed.
    krvMsgBlockToWire(block);
    krvMsgBlockFromWire(block);
    krvMsgBlockHeader(block, &header);
    EXPECT_EQ(header.totalLength, 51u);
    EXPECT_EQ(header.arg1, -5);
    KIV_FREE(block);
    // In 32 bits 0xFFFFFFF0 + 48 would wrap to 32. The refusal must come before any copying, since
    // the payload is far shorter than its stated length.
    EXPECT_EQ(krvMsgCreate(1, 0, 0, "x", 0xFFFFFFF0u), nullptr); // length does not fit
}

// The header written on its own is the one of the whole message, flags included.
TEST(MsgFrame, WireHeaderIsTheMessagesOwn) {
    struct Case {
        uint32_t type;
        int32_t arg1, arg2;
        const char *payload;
        uint32_t length, flags;
    };
    const Case cases[] = {
        {313, 0x01020304, -2, "123456789", 9, 0},
        {308, 0, 0, "abc", 3, 0},                 // bulk type: CRC 0
        {1, 7, 0, nullptr, 25, 0},                // no payload: the length is ignored
        {42, -5, 9, "xyz", 3, KRV_MSG_FLAG_ZLIB}, // a compressed payload's flag
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        uint8_t *block = krvMsgCreate(c.type, c.arg1, c.arg2, c.payload, c.length);
        ASSERT_NE(block, nullptr);
        // Flags are set before wireOf converts the block. Only the header bit matters here: "xyz"
        // is not really compressed.
        krvMsgBlockSetFlags(block, c.flags);
        const Bytes whole = wireOf(block);
        KIV_FREE(block);
        uint8_t wire[KRV_MSG_HEADER_SIZE];
        // krvMsgCreate drops the length when there is no payload, but krvMsgWireHeader sees no
        // payload pointer, so the caller has to pass 0 itself. The CRC is likewise worked out by
        // the caller.
        const uint32_t length = c.payload ? c.length : 0;
        ASSERT_EQ(krvMsgWireHeader(c.type, c.arg1, c.arg2, length, krvMsgCrc(c.type, c.payload, length),
                                   c.flags, wire),
                  1);
        EXPECT_EQ(Bytes(wire, wire + KRV_MSG_HEADER_SIZE),
                  Bytes(whole.begin(), whole.begin() + KRV_MSG_HEADER_SIZE));
    }
    uint8_t wire[KRV_MSG_HEADER_SIZE];
    EXPECT_EQ(krvMsgWireHeader(1, 0, 0, 0xFFFFFFF0u, 0, 0, wire), 0); // length does not fit
    EXPECT_EQ(krvMsgWireHeader(1, 0, 0, 1, 0, 0, nullptr), 0);
}

// ---- Plain sockets -------------------------------------------------------------

class MsgSocket : public ::testing::Test {
  protected:
    // fds_[0] sends and fds_[1] receives. These small frames wait in the socket buffer, so one
    // thread can send first and receive afterwards.
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    // krvMsgRecv may already have closed the receiving end, so each descriptor is probed first and
    // closed only if it is still open.
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0 && fcntl(fd, F_GETFD) != -1) close(fd);
    }
    void sendRaw(const Bytes &bytes) {
        ASSERT_EQ(send(fds_[0], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    // Bytes waiting in the receiving socket.
    ssize_t waiting() {
        // Peeking leaves the bytes in place, and an empty socket with an open sender gives -1
        // instead of blocking. The result is capped at 256, so frames checked this way must be
        // shorter.
        uint8_t scratch[256];
        return recv(fds_[1], scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    }
    // This holds only until another descriptor is opened, since the system may hand out the same
    // number again.
    bool receiverClosed() { return fcntl(fds_[1], F_GETFD) == -1 && errno == EBADF; }
    // A frame in wire form, made with the sending side's code then edited.
    Bytes frame(uint32_t type, const Bytes &payload) {
        // Tests edit the result by offset: type at 0, total length at 4, CRC at 32, payload from
        // 48.
        uint8_t *block = krvMsgCreate(type, 0, 0, payload.data(), uint32_t(payload.size()));
        Bytes wire = wireOf(block);
        KIV_FREE(block);
        return wire;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(MsgSocket, SendAndReceiveOneMessage) {
    ASSERT_EQ(krvMsgSend(fds_[0], 313, 3, -4, "0123456789", 10), 1);
    uint32_t type = 0, total = 0;
    int32_t arg1 = 0, arg2 = 0;
    uint8_t *block = krvMsgRecv(fds_[1], &type, &total, &arg1, &arg2, 5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(type, 313u);
    EXPECT_EQ(total, 58u);
    EXPECT_EQ(arg1, 3);
    EXPECT_EQ(arg2, -4);
    KRV_MSG_HEADER header;
    krvMsgBlockHeader(block, &header);
    // Type, length and CRC read back from the received block in host order. The arguments do not,
    // so take them from the output pointers.
    EXPECT_EQ(header.type, 313u);
    EXPECT_EQ(header.totalLength, 58u);
    EXPECT_EQ(header.crc, krvMsgCrc(313, "0123456789", 10));
    EXPECT_EQ(memcmp(block + 8, "\x00\x00\x00\x03", 4), 0); // the arguments stay in wire order in the block
    EXPECT_EQ(memcmp(block + 48, "0123456789", 10), 0);
    KIV_FREE(block);
    EXPECT_EQ(krvMsgSend(-1, 1, 0, 0, nullptr, 0), 0);
}

TEST_F(MsgSocket, CrcZeroIsAcceptedWithoutCheck) {
    Bytes bulk = frame(308, {1, 2, 3, 4});
    Bytes empty = frame(5, {});
    // Both frames are queued before the first receive, which must stop after exactly 48 + 4 = 52
    // bytes for the second to start on its header.
    sendRaw(bulk);
    sendRaw(empty);
    uint8_t *first = krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5);
    uint8_t *second = krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    KIV_FREE(first);
    KIV_FREE(second);
    // A CRC of 0 on a type that normally carries one is not checked either.
    Bytes unchecked = frame(313, {9, 9});
    memset(&unchecked[32], 0, 4);
    sendRaw(unchecked);
    uint8_t *third = krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5);
    EXPECT_NE(third, nullptr);
    KIV_FREE(third);
}

TEST_F(MsgSocket, WrongCrcIsDroppedAndConsumed) {
    Bytes bad = frame(313, {1, 2, 3});
    // Byte 35 is the lowest byte of the CRC, so one flipped bit makes it disagree with the
    // payload.
    bad[35] ^= 0x01;
    sendRaw(bad);
    EXPECT_EQ(krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5), nullptr);
    EXPECT_EQ(waiting(), -1); // nothing of it stays
    EXPECT_FALSE(receiverClosed());
}

TEST_F(MsgSocket, TypeOutOfRangeStaysInTheSocket) {
    Bytes wrong = frame(313, {1, 2});
    wrong[2] = 0x02, wrong[3] = 0x58; // type 600
    sendRaw(wrong);
    uint32_t type = 0;
    EXPECT_EQ(krvMsgRecv(fds_[1], &type, nullptr, nullptr, nullptr, 5), nullptr);
    // All 50 bytes are still there, so the header was only peeked at. The same header stays first
    // in the stream for the next reader.
    EXPECT_EQ(waiting(), ssize_t(wrong.size()));
    EXPECT_FALSE(receiverClosed());
}

TEST_F(MsgSocket, LengthOutOfBoundsClosesTheSocket) {
    Restore restore;
    krvMsgSetMaxLength(4096);
    // 0, 40 and 47 are shorter than the header itself; 4097 is one above the limit set here.
    const uint32_t lengths[] = {0, 40, 47, 4097, 0x7FFFFFF0};
    for (uint32_t length : lengths) {
        SCOPED_TRACE(length);
        // Each round ends with the receiver closed, so the next needs a fresh pair.
        TearDown();
        SetUp();
        Bytes wrong = frame(313, {1, 2});
        // The length is written big-endian: 4097 becomes 00 00 10 01.
        wrong[4] = uint8_t(length >> 24), wrong[5] = uint8_t(length >> 16), wrong[6] = uint8_t(length >> 8),
        wrong[7] = uint8_t(length);
        sendRaw(wrong);
        EXPECT_EQ(krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5), nullptr);
        EXPECT_TRUE(receiverClosed());
    }
}

TEST_F(MsgSocket, ShortPayloadClosesTheSocket) {
    kivtest::FastClock fast(1000);
    Bytes whole = frame(313, Bytes(100, 7));
    // 60 of 148 bytes arrive: the full header and 12 of the 100 payload bytes. Shutting down the
    // sending side then makes the receiver see the end of the stream.
    sendRaw(Bytes(whole.begin(), whole.begin() + 60));
    shutdown(fds_[0], SHUT_WR);
    EXPECT_EQ(krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5), nullptr);
    EXPECT_TRUE(receiverClosed());
}

TEST_F(MsgSocket, StalledPayloadEndsAfterTheTimeOut) {
    kivtest::FastClock fast(1000);
    Bytes whole = frame(313, Bytes(100, 7));
    sendRaw(Bytes(whole.begin(), whole.begin() + 60)); // the sender stays open and silent
    uint64_t start = kivClockMonoMs();
    EXPECT_EQ(krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5), nullptr);
    // The time-out is given in seconds, so 5 means at least 5000 ms, and it also covers a payload
    // that has started to arrive.
    EXPECT_GE(kivClockMonoMs() - start, 5000u);
    EXPECT_TRUE(receiverClosed());
}

TEST_F(MsgSocket, TimeOutZeroWaitsSixtySeconds) {
    kivtest::FastClock fast(1000);
    uint64_t start = kivClockMonoMs();
    EXPECT_EQ(krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    uint64_t waited = kivClockMonoMs() - start;
    EXPECT_GE(waited, 60000u);
    EXPECT_LT(waited, 300000u); // one wait, not several
    // 0 means that nothing arrived in time, while -1 reports an invalid descriptor.
    EXPECT_EQ(krvSocketWaitReadable(fds_[1], 1), 0);
    EXPECT_EQ(krvSocketWaitReadable(-1, 1), -1);
}

TEST_F(MsgSocket, HalfAHeaderIsLeftInTheSocket) {
    Bytes whole = frame(313, {1});
    sendRaw(Bytes(whole.begin(), whole.begin() + 20));
    EXPECT_EQ(krvMsgRecv(fds_[1], nullptr, nullptr, nullptr, nullptr, 5), nullptr);
    // An incomplete header is not consumed, so the missing bytes can still arrive behind these 20.
    EXPECT_EQ(waiting(), 20);
}
