// Packet-stream downloads and uploads, each body run on a thread of its own
// with the record as the slot grant leaves it, against the farm test server
// answering packets 337 and 338: byte-exact files of the sizes around a
// packet's edge on both protocols, the order of packets, the pauses on the
// clock, cancellation, and the faults of a file server (cut, stall, refusal,
// packets that do not belong, a server gone for good). After each: no partial
// file under the final name and every stream count back at 0.
#include "transfer/cloudApiUdmPacketStream.h"

#include "cloudApiPacket.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"

#include "FarmTestServer.h"
#include "NamedThread.h"
#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "TestTls.h"

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kivtest;

using kivtest::textOf;

namespace {

const char *const kBodyThread = "PS_BODY";
const char *const kDownloadStream = "UDM_CLIENT_DOWN"; // thread names keep 15 bytes
const char *const kServerFile = "D:\\farm\\jobs\\42\\result.zip";

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator());
    return bytes;
}

std::string newUdmId() {
    static std::atomic<int> counter{0};
    return "UDMID:PS-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The numbers asked before the cut at `cut` were 0 to `cut`; the new
// connection starts again at the lowest number not yet answered.
void expectAskedAgain(const std::vector<uint32_t> &numbers, uint32_t cut) {
    ASSERT_GT(numbers.size(), cut + 1);
    for (uint32_t n = 0; n <= cut; ++n)
        EXPECT_EQ(numbers[n], n);
    EXPECT_LE(numbers[cut + 1], cut);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), cut), 2);
}

// Moves the clock while the download's stream waits, until the file is
// written whole, then lets the stream send its last request and end with the
// clock still: the writer gives the stream one poll on the clock to end before
// it cuts it off, and a clock moved a whole poll meanwhile would cut it off
// before its last request went out. Small steps keep one move short of that.
bool driveToTheLastRequest(ManualClock &clock, const NamedThread &body, KIV_CONTAINER *record) {
    const bool over = clock.driveWhileWaiting(kDownloadStream, 100, [&] {
        return body.done() ||
               (KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_FLAGS) & KRV_UDM_FLAG_DATA_OVER) != 0;
    });
    return over && eventually([&] { return body.done(); });
}

// A record as the slot grant leaves it: a download in state 14 with the
// server's size and file, or an upload in state 5 with its working file.
KIV_CONTAINER *granted(bool download, const std::string &udmId, uint16_t port, uint32_t protocol) {
    KIV_CONTAINER *record = krvContainerUdmTransfer();
    kivContainerSetString(record, KRV_UDM_TRANSFER_ID, udmId.c_str());
    kivContainerSetString(record, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
    kivContainerSet(record, KRV_UDM_TRANSFER_PORT, port);
    kivContainerSet(record, KRV_UDM_TRANSFER_PROTOCOL, protocol);
    kivContainerSet(record, KRV_UDM_TRANSFER_STREAM_LIMIT, 1);
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE,
                    download ? KRV_UDM_STATE_DOWNLOADING : KRV_UDM_STATE_UPLOADING);
    kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS,
                         KRV_UDM_FLAG_GRANTED | KRV_UDM_FLAG_REGISTERED |
                             (download ? KRV_UDM_FLAG_DOWNLOAD : 0));
    return record;
}

// Runs a body on a thread named kBodyThread.
class Body : public NamedThread {
  public:
    Body(void (*body)(KIV_CONTAINER *), KIV_CONTAINER *record)
        : NamedThread(kBodyThread, [body, record] {
              blockSigpipeInThisThread();
              body(record);
          }) {}
};

// The state reports (308, operation 4) the server received, as (state, flag word, bytes).
struct StateReport {
    uint32_t state;
    uint32_t flags;
    uint64_t bytes;
};
std::vector<StateReport> stateReports(const FarmTestServer &server) {
    std::vector<StateReport> reports;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) continue;
        Record sent(farmRequestRecord(frame));
        if (!sent.c || KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION) != UDM_OP_STATE) continue;
        reports.push_back({KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_STATE),
                           KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_FLAGS),
                           KIV_CONTAINER_GET_UINT64(sent.c, KRV_UDM_TRANSFER_TOTAL_BYTES)});
    }
    return reports;
}

class PacketStream : public ::testing::Test {
  protected:
    void SetUp() override { krvCloudTransferInit(); }
    // The servers stop before the packet handlers they call go. A download
    // handed its record (this test's) to the engine's decompress list: gone
    // with the test, it must not stay listed there.
    void TearDown() override {
        kivListClear(krvCloudUdmList(KRV_UDM_DECOMPRESS_LIST));
        control.stop();
        krvCloudPortSet(KRV_CLOUD_PORT_PACKET_STREAM, 0);
    }

    KIV_CONTAINER *download(uint64_t size, uint32_t protocol = 0) {
        KIV_CONTAINER *record = granted(true, udmId, control.port(), protocol);
        kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES, size);
        kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, kServerFile);
        kivContainerSetString(record, KRV_UDM_TRANSFER_TARGET, target.path().c_str());
        return record;
    }
    KIV_CONTAINER *upload(const std::string &bytes, uint32_t protocol = 0) {
        KIV_CONTAINER *record = granted(false, udmId, control.port(), protocol);
        writeFile(workFile(), bytes);
        kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, workFile().c_str());
        return record;
    }
    std::string workFile() const { return work.file("CCMP-A1-B2.gz.enc"); }

    // Every stream of the process and of the record has ended.
    void expectStreamsGone(KIV_CONTAINER *record) {
        EXPECT_TRUE(eventually([&] {
            return krvCloudUdmDownloadStreams() == 0 && krvCloudUdmUploadStreams() == 0 &&
                   KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STREAMS_RUNNING) == 0 &&
                   KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STREAMS_COUNTED) == 0;
        }));
        EXPECT_FALSE(kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL));
        EXPECT_EQ(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_PACKETS), 0u);
        EXPECT_EQ(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_PACKET_QUEUE), 0u);
    }
    // A failed download: state 19, the code and reason, no file left in the target folder.
    void expectDownloadFailed(KIV_CONTAINER *record, KRV_CLOUD_STATUS code, const std::string &reason) {
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_ERROR);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_RESULT), uint32_t(code));
        EXPECT_TRUE(kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED));
        EXPECT_EQ(textOf(record, KRV_UDM_TRANSFER_REASON), reason);
        EXPECT_TRUE(folderNames(target.path()).empty());
        expectStreamsGone(record);
    }
    void expectDownloaded(KIV_CONTAINER *record, const std::string &bytes) {
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_DECOMPRESS_WAIT);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_RESULT), uint32_t(KRV_CLOUD_STATUS_OK));
        EXPECT_TRUE(kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACK_WAIT));
        EXPECT_FALSE(kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED));
        EXPECT_EQ(textOf(record, KRV_UDM_TRANSFER_WORK_FILE), target.file("result.zip"));
        EXPECT_EQ(folderNames(target.path()), std::vector<std::string>{"result.zip"});
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_DONE_BYTES), bytes.size());
        std::string got = readFile(target.file("result.zip"));
        EXPECT_EQ(got.size(), bytes.size());
        EXPECT_TRUE(got == bytes) << "the downloaded bytes differ";
        expectStreamsGone(record);
    }

    TrustTestCa trust;
    FarmTestServer control; // the record's port: message 246, state reports
    PacketFileServer files{control};
    TempDir target, work;
    const std::string udmId = newUdmId();
};

// ---- Byte-exact round trips ------------------------------------------------------

struct SizeCase {
    uint32_t protocol;
    uint64_t size;
};

class PacketStreamSizes : public PacketStream, public ::testing::WithParamInterface<SizeCase> {
  protected:
    // Protocol 1 streams on the packet-stream port, its own server here; the
    // record's port keeps the state reports.
    FarmTestServer &packetServer() {
        if (GetParam().protocol != 1) return control;
        krvCloudPortSet(KRV_CLOUD_PORT_PACKET_STREAM, passive.port());
        return passive;
    }
    void TearDown() override {
        passive.stop();
        PacketStream::TearDown();
    }
    FarmTestServer passive;
    PacketFileServer passiveFiles{passive};
    PacketFileServer &packetFiles() { return GetParam().protocol == 1 ? passiveFiles : files; }
};

TEST_P(PacketStreamSizes, DownloadArrivesByteExact) {
    const uint64_t size = GetParam().size;
    const std::string bytes = randomBytes(size_t(size), unsigned(size));
    FarmTestServer &server = packetServer();
    packetFiles().addFile(udmId, bytes);
    Record record(download(size, GetParam().protocol));
    krvCloudUdmPacketDownload(record.c);
    expectDownloaded(record.c, bytes);

    // Numbers 0 to N+1 at most, the last request marked; nothing for an empty file.
    std::vector<PacketAsk> asks = packetFiles().asked();
    if (size == 0) {
        EXPECT_TRUE(asks.empty());
        EXPECT_EQ(server.connections(), 0);
        return;
    }
    ASSERT_FALSE(asks.empty());
    for (const PacketAsk &ask : asks) {
        EXPECT_EQ(ask.type, 338u);
        EXPECT_EQ(ask.udmId, udmId);
        EXPECT_LE(ask.number, size / kPacketMiB + 1);
        EXPECT_EQ(ask.capacity, kPacketMiB);
        EXPECT_EQ(ask.length, 0u);
    }
    EXPECT_EQ(asks.back().flags, 1u);
    EXPECT_EQ(asks.back().progress, "1");
    if (GetParam().protocol == 1) {
        EXPECT_EQ(files.asked().size(), 0u);
    }
}

TEST_P(PacketStreamSizes, UploadArrivesByteExact) {
    const uint64_t size = GetParam().size;
    const std::string bytes = randomBytes(size_t(size), unsigned(size) + 7);
    FarmTestServer &server = packetServer();
    Record record(upload(bytes, GetParam().protocol));
    krvCloudUdmPacketUpload(record.c);

    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_RESULT), uint32_t(KRV_CLOUD_STATUS_OK));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_TOTAL_BYTES), size);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_DONE_BYTES), size);
    EXPECT_TRUE(packetFiles().uploaded(udmId) == bytes) << "the uploaded bytes differ";
    EXPECT_TRUE(exists(workFile())); // not made by the engine: kept
    expectStreamsGone(record.c);

    // One packet per started MiB, in order: a whole MiB never sends the number after it.
    std::vector<PacketAsk> asks = packetFiles().asked();
    ASSERT_EQ(asks.size(), size_t((size + kPacketMiB - 1) / kPacketMiB));
    uint64_t sent = 0;
    for (size_t i = 0; i < asks.size(); ++i) {
        EXPECT_EQ(asks[i].type, 337u);
        EXPECT_EQ(asks[i].number, i);
        EXPECT_EQ(asks[i].fileSize, size);
        EXPECT_EQ(asks[i].path, workFile());
        sent += asks[i].length;
        EXPECT_EQ(asks[i].offset, sent);
    }
    if (size == 0) {
        EXPECT_EQ(server.connections(), 0);
    }
}

const uint64_t MiB = kPacketMiB;
INSTANTIATE_TEST_SUITE_P(Sizes, PacketStreamSizes,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{0, 1}, SizeCase{0, MiB - 1},
                                           SizeCase{0, MiB}, SizeCase{0, MiB + 1}, SizeCase{0, 2 * MiB},
                                           SizeCase{0, 3 * MiB + 12345}, SizeCase{1, 0}, SizeCase{1, 1},
                                           SizeCase{1, MiB}, SizeCase{1, MiB + 1}, SizeCase{1, 2 * MiB},
                                           SizeCase{1, 5 * MiB - 3}),
                         [](const ::testing::TestParamInfo<SizeCase> &info) {
                             return "Protocol" + std::to_string(info.param.protocol) + "Bytes" +
                                    std::to_string(info.param.size);
                         });

// ---- Order and pauses -------------------------------------------------------------

TEST_F(PacketStream, TwoMiBQueuesNumbersZeroToThree) {
    Record record(download(2 * MiB));
    kivContainerSet(record.c, KRV_UDM_TRANSFER_STREAM_LIMIT, 0); // no stream may start
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(eventually([&] { return kivClockWaitOfNamed(kBodyThread) != 0; }));
    auto *numbers =
        reinterpret_cast<KIV_LIST *>(uintptr_t(KIV_CONTAINER_GET(record.c, KRV_UDM_TRANSFER_PACKET_QUEUE)));
    ASSERT_NE(numbers, nullptr);
    std::vector<uintptr_t> queued;
    if (kivListLock(numbers)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(numbers, &cursor))
            queued.push_back(reinterpret_cast<uintptr_t>(item) - 1);
        kivListUnlock(numbers);
    }
    EXPECT_EQ(queued, (std::vector<uintptr_t>{0, 1, 2, 3}));

    // Cancelled while it waits for a stream: it ends at its next look, a failure, not success.
    krvCloudUdmFail(record.c, "User request cancel");
    clock.advance(1000);
    body.join();
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TRANSFER_ABORT, "User request cancel");
    EXPECT_EQ(files.asked().size(), 0u);
}

TEST_F(PacketStream, TwoMiBEndsAtItsSizeWhateverNumbersTwoAndThreeDo) {
    const std::string bytes = randomBytes(2 * MiB, 2);
    files.addFile(udmId, bytes);
    files.fault(2, PacketFault::Stall); // never answered
    files.fault(3, PacketFault::Stall);
    Record record(download(2 * MiB));
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    // Whole: the body gives the stream, stalled on 2, one second for its last request.
    ASSERT_TRUE(eventually([&] {
        return KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_DONE_BYTES) == 2 * MiB &&
               kivClockWaitOfNamed(kBodyThread) != 0;
    }));
    EXPECT_FALSE(body.done());
    clock.advance(1000);
    ASSERT_TRUE(eventually([&] { return body.done(); }));
    body.join();
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_DONE_BYTES), 2097152u);
    expectDownloaded(record.c, bytes);
}

TEST_F(PacketStream, PacketsArrivingOneZeroTwoAreWrittenInOrder) {
    const std::string bytes = randomBytes(3 * MiB, 3);
    files.addFile(udmId, bytes);
    files.fault(0, PacketFault::NotReady);
    files.fault(2, PacketFault::NotReady);
    Record record(download(3 * MiB));
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(clock.driveWhileWaiting(kDownloadStream, 1000, [&] { return body.done(); }));
    body.join();
    expectDownloaded(record.c, bytes);
    // 0 and 2 not ready, 3 and 4 beyond the file: the packets came as 1, 0, 2.
    std::vector<uint32_t> numbers = files.numbersAsked(338);
    ASSERT_GE(numbers.size(), 7u);
    EXPECT_EQ(std::vector<uint32_t>(numbers.begin(), numbers.begin() + 7),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 2}));
}

// Packets are asked one at a time: nothing goes out ahead of the reply to the
// last request, so after "not ready" for 0 the stream pauses with only 0 asked.
TEST_F(PacketStream, NotReadyIsAskedAgainAfterOneSecondAndNothingIsAskedAhead) {
    const std::string bytes = "a small file";
    files.addFile(udmId, bytes);
    files.fault(0, PacketFault::NotReady);
    Record record(download(bytes.size()));
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(files.waitForAsks(1));
    ASSERT_TRUE(eventually([&] { return kivClockWaitOfNamed(kDownloadStream) != 0; }));
    EXPECT_EQ(files.numbersAsked(338), std::vector<uint32_t>{0});
    uint64_t pause = kivClockWaitOfNamed(kDownloadStream);
    // A pause of one clock second, the clock stopped since before it began:
    // moved short of its end, the stream stays in it and asks nothing.
    EXPECT_EQ(kivClockWaitDeadlineOfNamed(kDownloadStream), kivClockMonoMs() + 1000);
    clock.advance(999);
    EXPECT_EQ(files.asked().size(), 1u);
    EXPECT_EQ(kivClockWaitOfNamed(kDownloadStream), pause);
    // Then 1 (beyond the file, a pause of its own), 0 again, and the last request.
    ASSERT_TRUE(driveToTheLastRequest(clock, body, record.c));
    body.join();
    EXPECT_EQ(files.numbersAsked(338), (std::vector<uint32_t>{0, 1, 0, 1}));
    expectDownloaded(record.c, bytes);
}

// A request made from a used packet (one that held a refusal, a packet beyond
// the file or written data) goes out as one made new: byte for byte the same
// as the first request of that number, the last one differing in its flag only.
TEST_F(PacketStream, ARequestFromAUsedPacketCarriesNothingOfWhatItHeld) {
    const std::string bytes = "a small file";
    files.addFile(udmId, bytes);
    files.fault(0, PacketFault::Refuse);
    Record record(download(bytes.size()));
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(driveToTheLastRequest(clock, body, record.c));
    body.join();
    expectDownloaded(record.c, bytes);
    // 0 refused, 1 beyond the file, 0 again, then the last request for 1.
    std::vector<PacketAsk> asks = files.asked();
    ASSERT_EQ(asks.size(), 4u);
    EXPECT_EQ(files.numbersAsked(338), (std::vector<uint32_t>{0, 1, 0, 1}));
    ASSERT_EQ(asks[0].bytes.size(), size_t(KRV_CLOUD_PACKET_FIXED));
    EXPECT_EQ(hexOf(asks[2].bytes), hexOf(asks[0].bytes));
    Bytes last = asks[1].bytes;
    ASSERT_EQ(last.size(), size_t(KRV_CLOUD_PACKET_FIXED));
    last[732] = 1; // the last request's flag
    EXPECT_EQ(hexOf(asks[3].bytes), hexOf(last));
    // What a request made new holds: type, length, UDM id, progress, number, capacity; zero elsewhere.
    Bytes made(KRV_CLOUD_PACKET_FIXED, 0);
    const Bytes head = hex("00000152000002fc");
    std::copy(head.begin(), head.end(), made.begin());
    std::copy(udmId.begin(), udmId.end(), made.begin() + 48);
    made[624] = '1';
    made[728] = 1; // number 1
    const Bytes capacity = hex("00001000");
    std::copy(capacity.begin(), capacity.end(), made.begin() + 752);
    EXPECT_EQ(hexOf(asks[1].bytes), hexOf(made));
}

// An upload packet goes out only once the last was acknowledged, and one made
// from a used packet (the short last one here) carries nothing of its payload
// after its own.
TEST_F(PacketStream, UploadSendsOnePacketAtATimeAndNothingOfTheLast) {
    const std::string bytes = randomBytes(5 * MiB + 100, 13);
    Record record(upload(bytes));
    std::mutex lock;
    std::vector<uint64_t> acknowledgedBefore; // by the client, as each packet arrived
    files.onAsk([&](const PacketAsk &) {
        std::lock_guard<std::mutex> hold(lock);
        acknowledgedBefore.push_back(KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_DONE_BYTES));
    });
    krvCloudUdmPacketUpload(record.c);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
    EXPECT_TRUE(files.uploaded(udmId) == bytes);
    EXPECT_EQ(acknowledgedBefore, (std::vector<uint64_t>{0, MiB, 2 * MiB, 3 * MiB, 4 * MiB, 5 * MiB}));
    std::vector<PacketAsk> asks = files.asked();
    ASSERT_EQ(asks.size(), 6u);
    ASSERT_EQ(asks[5].bytes.size(), size_t(KRV_CLOUD_PACKET_FIXED) + 100);
    EXPECT_EQ(hexOf(Bytes(asks[5].bytes.end() - 4, asks[5].bytes.end())), "00000000");
}

// ---- Local file --------------------------------------------------------------------

TEST_F(PacketStream, DownloadNameIsTheLastPartOfTheServersPath) {
    struct Case {
        const char *serverPath;
        const char *name; // null: refused
    };
    const Case cases[] = {
        {"D:\\farm\\out\\a.zip", "a.zip"},
        {"/farm/out/b.tar.gz.enc", "b.tar.gz.enc"},
        {"..\\..\\escape.exe", "escape.exe"},
        {"c.bin", "c.bin"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"D:\\farm\\..", nullptr},
        {"/farm/out/", nullptr},
        {"D:\\farm\\out\\", nullptr},
        {"a/..", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serverPath);
        char name[64];
        EXPECT_EQ(krvCloudUdmDownloadName(c.serverPath, name, sizeof name), c.name ? 1 : 0);
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        }
    }
    char small[4];
    EXPECT_EQ(krvCloudUdmDownloadName("abcd", small, sizeof small), 0);
}

TEST_F(PacketStream, RefusedLocalNameCreatesNothing) {
    Record record(download(10));
    kivContainerSetString(record.c, KRV_UDM_TRANSFER_WORK_FILE, "D:\\farm\\..");
    krvCloudUdmPacketDownload(record.c);
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TARGET_FILE_CREATE_ERROR,
                         "Unable to create the downloaded file");
    EXPECT_EQ(files.asked().size(), 0u);
    ASSERT_FALSE(stateReports(control).empty());
    EXPECT_EQ(stateReports(control).back().state, KRV_UDM_STATE_ERROR);
}

TEST_F(PacketStream, MissingTargetFolderFailsAsCreateError) {
    Record record(download(10));
    kivContainerSetString(record.c, KRV_UDM_TRANSFER_TARGET, target.file("missing").c_str());
    krvCloudUdmPacketDownload(record.c);
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TARGET_FILE_CREATE_ERROR,
                         "Unable to create the downloaded file");
}

TEST_F(PacketStream, UnpackIntoTargetGivesTheNameARandomPrefix) {
    const std::string bytes = "prefixed";
    files.addFile(udmId, bytes);
    Record record(download(bytes.size()));
    kivContainerSet(record.c, KRV_UDM_TRANSFER_CALLER_FLAGS, KRV_UDM_CALL_INTO_TARGET);
    krvCloudUdmPacketDownload(record.c);
    std::vector<std::string> names = folderNames(target.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 12 + 1 + strlen("result.zip"));
    EXPECT_EQ(names[0].find_first_not_of("0123456789ABCDEF"), 12u);
    EXPECT_EQ(names[0].substr(12), "-result.zip");
    EXPECT_EQ(textOf(record.c, KRV_UDM_TRANSFER_WORK_FILE), target.file(names[0]));
    EXPECT_EQ(readFile(target.file(names[0])), bytes);
}

TEST_F(PacketStream, LocalWriteFailureLeavesNoFile) {
    const std::string bytes = randomBytes(3 * MiB, 5);
    files.addFile(udmId, bytes);
    Record record(download(bytes.size()));
    {
        FileSizeLimit limit(MiB + MiB / 2);
        krvCloudUdmPacketDownload(record.c);
    }
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TARGET_FILE_WRITE_ERROR,
                         "Unable to write the downloaded file");
    EXPECT_EQ(stateReports(control).back().state, KRV_UDM_STATE_ERROR);
}

// ---- Faults of the file server --------------------------------------------------------

TEST_F(PacketStream, ConnectionCutMidDownloadReconnectsAndCompletes) {
    const std::string bytes = randomBytes(3 * MiB + 77, 6);
    files.addFile(udmId, bytes);
    files.fault(1, PacketFault::HangUp);
    Record record(download(bytes.size()));
    krvCloudUdmPacketDownload(record.c);
    expectDownloaded(record.c, bytes);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 1u);
    // Asked again on the new connection (with 0 too when the cut lost its reply).
    expectAskedAgain(files.numbersAsked(338), 1);
}

TEST_F(PacketStream, ConnectionCutMidUploadReconnectsAndCompletes) {
    const std::string bytes = randomBytes(3 * MiB + 77, 7);
    files.fault(1, PacketFault::HangUp);
    Record record(upload(bytes));
    krvCloudUdmPacketUpload(record.c);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
    EXPECT_TRUE(files.uploaded(udmId) == bytes);
    expectAskedAgain(files.numbersAsked(337), 1);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 1u);
    expectStreamsGone(record.c);
}

TEST_F(PacketStream, RefusingServerFailsTheDownloadWithAReason) {
    files.addFile(udmId, "never sent");
    files.fault(0, PacketFault::Refuse, 1000);
    Record record(download(10));
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(clock.driveWhileWaiting(
        kDownloadStream, 1000, [&] { return body.done(); }, 30000));
    body.join();
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TRANSFER_ABORT, "The file server refused the file");
    EXPECT_LE(files.asked().size(), 40u);
}

TEST_F(PacketStream, StalledDownloadIsCutAt181SecondsAndANewRoundCompletes) {
    const std::string bytes = randomBytes(2 * MiB + 9, 8);
    files.addFile(udmId, bytes);
    files.fault(1, PacketFault::Stall);
    Record record(download(bytes.size()));
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(files.waitForAsks(2));
    // Packet 0 is in the file: the stream took its reply and stamped its progress
    // then, before the clock moves (a stamp after the move would put the cut off).
    ASSERT_TRUE(
        eventually([&] { return KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_DONE_BYTES) == MiB; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.advance(180 * 1000);
    // The pass decides in the call: a transfer it cut off carries the flag on return.
    krvCloudWatchdogPass(nullptr);
    EXPECT_FALSE(kivContainerIsFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG));
    EXPECT_EQ(files.asked().size(), 2u);
    clock.advance(1000);
    krvCloudWatchdogPass(nullptr);
    EXPECT_TRUE(kivContainerIsFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG));
    ASSERT_TRUE(eventually([&] { return body.done(); }));
    body.join();
    expectDownloaded(record.c, bytes);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS),
              1u); // counted once, by the watchdog
    EXPECT_EQ(files.numbersAsked(338)[2], 1u);
}

TEST_F(PacketStream, ServerGoneForGoodEndsTheDownloadAfterBoundedRounds) {
    int port = 0;
    int fd = listenLoopback(1, &port);
    ASSERT_GE(fd, 0);
    close(fd); // nothing listens there any more
    Record record(download(MiB));
    krvCloudPortSet(KRV_CLOUD_PORT_PACKET_STREAM, uint16_t(port));
    kivContainerSet(record.c, KRV_UDM_TRANSFER_PROTOCOL, 1);
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(clock.driveWhileWaiting(
        kDownloadStream, 1000, [&] { return body.done(); }, 30000));
    body.join();
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TRANSFER_ABORT,
                         "File server not reachable after 8 connection rounds");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 8u);
}

TEST_F(PacketStream, ServerGoneForGoodEndsTheUploadInState19) {
    int port = 0;
    int fd = listenLoopback(1, &port);
    ASSERT_GE(fd, 0);
    close(fd);
    Record record(upload(randomBytes(MiB, 9)));
    krvCloudPortSet(KRV_CLOUD_PORT_PACKET_STREAM, uint16_t(port));
    kivContainerSet(record.c, KRV_UDM_TRANSFER_PROTOCOL, 1);
    ManualClock clock;
    Body body(krvCloudUdmPacketUpload, record.c);
    ASSERT_TRUE(clock.driveWhileWaiting(
        "UDM_CLIENT_UPLO", 1000, [&] { return body.done(); }, 30000));
    body.join();
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_ERROR);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_RESULT),
              uint32_t(KRV_CLOUD_STATUS_TRANSFER_ABORT));
    EXPECT_EQ(textOf(record.c, KRV_UDM_TRANSFER_REASON),
              "File server not reachable after 8 connection rounds");
    expectStreamsGone(record.c);
}

struct BadPacketCase {
    const char *name;
    PacketFault fault;
    uint32_t number;
    int times;
    const char *reason; // null: the file completes
};

class PacketStreamBadPackets : public PacketStream, public ::testing::WithParamInterface<BadPacketCase> {};

TEST_P(PacketStreamBadPackets, AreRefusedWithoutHanging) {
    const BadPacketCase &c = GetParam();
    const std::string bytes = randomBytes(2 * MiB + 100, 10);
    files.addFile(udmId, bytes);
    files.fault(c.number, c.fault, c.times);
    Record record(download(bytes.size()));
    ManualClock clock; // "out of range" pauses
    Body body(krvCloudUdmPacketDownload, record.c);
    // Sixteen refused exchanges take a while on a loaded machine: the real-time
    // bound only catches a hang.
    ASSERT_TRUE(clock.driveWhileWaiting(
        kDownloadStream, 1000, [&] { return body.done(); }, 90000));
    body.join();
    if (c.reason) {
        expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TRANSFER_ABORT, c.reason);
        return;
    }
    expectDownloaded(record.c, bytes);
    std::vector<uint32_t> numbers = files.numbersAsked(338);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), c.number), 2);
}

const char *const kForeign = "The file server sent packets that do not belong to the file";
INSTANTIATE_TEST_SUITE_P(
    Faults, PacketStreamBadPackets,
    ::testing::Values(BadPacketCase{"ExtraBytesOnce", PacketFault::ExtraBytes, 2, 1, nullptr},
                      BadPacketCase{"WrongNumberOnce", PacketFault::WrongNumber, 0, 1, nullptr},
                      BadPacketCase{"WrongSizeOnce", PacketFault::WrongSize, 1, 1, nullptr},
                      BadPacketCase{"ExtraBytesAlways", PacketFault::ExtraBytes, 2, 1000, kForeign},
                      BadPacketCase{"WrongNumberAlways", PacketFault::WrongNumber, 0, 1000, kForeign},
                      BadPacketCase{"DoneBeforeTheEnd", PacketFault::DoneEarly, 1, 1,
                                    "The file server ended the download early"}),
    [](const ::testing::TestParamInfo<BadPacketCase> &info) { return std::string(info.param.name); });

// ---- Cancellation --------------------------------------------------------------------

TEST_F(PacketStream, CancelledDownloadEndsAtOnceWithAFailure) {
    const std::string bytes = randomBytes(4 * MiB, 11);
    files.addFile(udmId, bytes);
    Record record(download(bytes.size()));
    files.onAsk([&](const PacketAsk &ask) {
        if (ask.number == 1) krvCloudUdmFail(record.c, "User request cancel");
    });
    files.fault(1, PacketFault::Stall); // only the cancel ends the stream
    ManualClock clock;
    Body body(krvCloudUdmPacketDownload, record.c);
    ASSERT_TRUE(files.waitForAsks(2));
    // The writer's next looks, until it sees the cancel (which the server's
    // thread may set just after the ask is logged).
    ASSERT_TRUE(clock.driveWhileWaiting(kBodyThread, 1000, [&] { return body.done(); }));
    body.join();
    expectDownloadFailed(record.c, KRV_CLOUD_STATUS_TRANSFER_ABORT, "User request cancel");
    EXPECT_EQ(stateReports(control).back().state, KRV_UDM_STATE_ERROR);
}

struct CancelCase {
    const char *name;
    uint64_t size;
    uint32_t cancelAt; // the packet number whose arrival cancels, before its acknowledgement
    uint32_t state;
    uint64_t reportedBytes;
    const char *reason;
    KRV_CLOUD_STATUS result;
};

class PacketStreamUploadCancel : public PacketStream, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PacketStreamUploadCancel, EndsByWhatWasAcknowledged) {
    const CancelCase &c = GetParam();
    const std::string bytes = randomBytes(size_t(c.size), 12);
    Record record(upload(bytes));
    files.onAsk([&](const PacketAsk &ask) {
        if (ask.number == c.cancelAt) krvCloudUdmFail(record.c, "User request cancel");
    });
    ManualClock clock; // the body looks only when a packet is acknowledged
    krvCloudUdmPacketUpload(record.c);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), c.state);
    EXPECT_EQ(textOf(record.c, KRV_UDM_TRANSFER_REASON), c.reason);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_RESULT), uint32_t(c.result));
    std::vector<StateReport> reports = stateReports(control);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, c.state);
    EXPECT_TRUE(reports[0].flags & KRV_UDM_FLAG_CANCEL_REPORT);
    EXPECT_EQ(reports[0].bytes, c.reportedBytes);
    expectStreamsGone(record.c);
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, PacketStreamUploadCancel,
    ::testing::Values(CancelCase{"BeforeTheLastByte", 3 * MiB, 0, KRV_UDM_STATE_UPLOAD_READY, 3 * MiB,
                                 "User request cancel", KRV_CLOUD_STATUS_TRANSFER_ABORT},
                      CancelCase{"AfterTheLastByte", 1000, 0, KRV_UDM_STATE_ERROR, 0, "Upload error",
                                 KRV_CLOUD_STATUS_OK}),
    [](const ::testing::TestParamInfo<CancelCase> &info) { return std::string(info.param.name); });

TEST_F(PacketStream, UnreadableWorkingFileFailsTheUpload) {
    Record record(upload("x"));
    kivContainerSetString(record.c, KRV_UDM_TRANSFER_WORK_FILE, work.file("gone.enc").c_str());
    krvCloudUdmPacketUpload(record.c);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_ERROR);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_RESULT),
              uint32_t(KRV_CLOUD_STATUS_SOURCE_FILE_OPEN_ERROR));
    EXPECT_TRUE(kivContainerIsFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED));
    EXPECT_EQ(files.asked().size(), 0u);
    expectStreamsGone(record.c);
}

TEST_F(PacketStream, UploadRemovesTheWorkingFileItMade) {
    Record record(upload(randomBytes(1000, 13)));
    kivContainerFlagSet2(record.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TEMP_FILE);
    krvCloudUdmPacketUpload(record.c);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
    EXPECT_FALSE(exists(workFile()));
}

// ---- Through the engine ----------------------------------------------------------------
// Queued with the engine against the file-server fixture, which also serves the
// packets: registration, slot, the packet body of the granted protocol, then
// (download) decompression and the callback.

struct EngineCase {
    uint32_t protocol;
    bool download;
    uint64_t size;
};

class PacketStreamEngine : public ::testing::TestWithParam<EngineCase> {
  protected:
    void SetUp() override {
        krvCloudTransferInit();
        krvCloudUdmInit(3);
        krvCloudUdmEngineStop();
        kivListClear(krvCloudUdmList(KRV_UDM_COMPRESS_LIST)); // borrowed records of earlier tests
        kivListClear(krvCloudUdmList(KRV_UDM_DECOMPRESS_LIST));
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server.port());
        if (GetParam().protocol == 1) krvCloudPortSet(KRV_CLOUD_PORT_PACKET_STREAM, server.port());
        krvCloudUdmSetWorkFolder(work.path().c_str());
        server.setProtocol(GetParam().protocol);
    }
    void TearDown() override {
        krvCloudUdmEngineStop();
        server.farm().stop();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
        krvCloudPortSet(KRV_CLOUD_PORT_PACKET_STREAM, 0);
    }
    // Moves the clock while the staging thread sleeps (every engine round
    // pauses on it) until `done` holds; transfers and handshakes get real time.
    bool drive(ManualClock &clock, const std::function<bool()> &done) {
        return eventually(
            [&] {
                if (done()) return true;
                if (kivClockWaitOfNamed("UDM_CLIENT_STAG") != 0 && krvCloudUdmThreadCounts().staging == 0)
                    clock.advance(10);
                return false;
            },
            30000);
    }

    TrustTestCa trust;
    FileServer server;
    PacketFileServer files{server.farm()};
    TempDir source, target, work;
    UdmCompletion done;
};

TEST_P(PacketStreamEngine, RoundTripIsByteExact) {
    const EngineCase &c = GetParam();
    const std::string bytes = randomBytes(size_t(c.size), unsigned(c.size) + 99);
    std::string from, to;
    uint32_t flags = 0;
    if (c.download) {
        server.setDownloadFile("D:\\farm\\jobs\\J7\\result.bin", c.size);
        files.addFile("", bytes);
        from = "D:\\farm\\jobs\\J7\\result";
        to = target.path();
    } else {
        from = source.file("scene.bin");
        writeFile(from, bytes);
        to = "/farm/jobs/J7";
        flags = KRV_UDM_CALL_NO_ENCRYPTION | KRV_UDM_CALL_NO_PACK; // the bytes go as they are
    }
    ManualClock clock;
    krvCloudUdmEngineStart();
    ASSERT_EQ(krvCloudUdmClientTransfer("127.0.0.1", server.port(), c.download, 2, 10, "PS-ENGINE", nullptr,
                                        nullptr, "CID", "UID", "LID", from.c_str(), to.c_str(), udmCompletion,
                                        &done, 0, nullptr, flags),
              KRV_CLOUD_STATUS_OK);
    ASSERT_TRUE(drive(clock, [&] { return done.count() == 1; }));
    EXPECT_EQ(done.state, KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(done.flags & KRV_UDM_FLAG_CANCELLED, 0u);
    ASSERT_EQ(server.registered().size(), 1u);
    const std::string udmId = server.registered()[0].udmId;
    if (c.download) {
        EXPECT_EQ(folderNames(target.path()), std::vector<std::string>{"result.bin"});
        EXPECT_TRUE(readFile(target.file("result.bin")) == bytes) << "the downloaded bytes differ";
    } else {
        EXPECT_TRUE(files.uploaded(udmId) == bytes) << "the uploaded bytes differ";
        EXPECT_TRUE(readFile(from) == bytes); // the source stays
    }
    for (const PacketAsk &ask : files.asked())
        EXPECT_EQ(ask.udmId, udmId);
    // Every count back at 0: streams, transfer threads, the server's running transfers.
    EXPECT_TRUE(eventually([&] {
        KIV_CONTAINER *entry = krvCloudUdmServerEntry("127.0.0.1");
        return krvCloudUdmDownloadStreams() == 0 && krvCloudUdmUploadStreams() == 0 &&
               krvCloudUdmThreadCounts().transfers == 0 &&
               KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SERVER_UPLOADS) == 0 &&
               KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SERVER_DOWNLOADS) == 0;
    }));
    EXPECT_EQ(done.count(), 1);
}

std::vector<EngineCase> engineCases() {
    std::vector<EngineCase> cases;
    for (bool download : {true, false}) {
        for (uint64_t size : {uint64_t(0), uint64_t(1), MiB - 1, MiB, MiB + 1, 2 * MiB, 3 * MiB + 12345})
            cases.push_back({0, download, size});
        for (uint64_t size : {uint64_t(0), MiB + 1, 2 * MiB})
            cases.push_back({1, download, size});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ThroughTheEngine, PacketStreamEngine, ::testing::ValuesIn(engineCases()),
                         [](const ::testing::TestParamInfo<EngineCase> &info) {
                             return std::string(info.param.download ? "Download" : "Upload") + "Protocol" +
                                    std::to_string(info.param.protocol) + "Bytes" +
                                    std::to_string(info.param.size);
                         });

class PacketStreamEngineFault : public PacketStreamEngine {};

TEST_P(PacketStreamEngineFault, RefusingFileServerEndsWithAReasonAndOneCallback) {
    server.setDownloadFile("D:\\farm\\jobs\\J8\\result.bin", 10);
    files.addFile("", "never sent");
    files.fault(0, PacketFault::Refuse, 1000);
    ManualClock clock;
    krvCloudUdmEngineStart();
    ASSERT_EQ(krvCloudUdmClientTransfer("127.0.0.1", server.port(), 1, 2, 10, "PS-REFUSED", nullptr, nullptr,
                                        "CID", "UID", "LID", "D:\\farm\\jobs\\J8\\result",
                                        target.path().c_str(), udmCompletion, &done, 0, nullptr, 0),
              KRV_CLOUD_STATUS_OK);
    ASSERT_TRUE(drive(clock, [&] { return done.count() == 1; }));
    EXPECT_TRUE(done.flags & KRV_UDM_FLAG_CANCELLED);
    EXPECT_EQ(done.reason, "The file server refused the file");
    ASSERT_EQ(server.registered().size(), 1u);
    const std::string udmId = server.registered()[0].udmId;
    // The report may reach the server after the callback.
    EXPECT_TRUE(eventually([&] {
        std::vector<uint32_t> states = server.reportedStates(udmId);
        return !states.empty() && states.back() == KRV_UDM_STATE_ERROR;
    }));
    EXPECT_TRUE(folderNames(target.path()).empty());
    EXPECT_TRUE(eventually([&] {
        KIV_CONTAINER *entry = krvCloudUdmServerEntry("127.0.0.1");
        return krvCloudUdmDownloadStreams() == 0 && krvCloudUdmThreadCounts().transfers == 0 &&
               KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SERVER_DOWNLOADS) == 0;
    }));
    // Five more seconds of engine rounds: the callback stays the only one.
    const uint64_t until = kivClockMonoMs() + 5000;
    ASSERT_TRUE(drive(clock, [&] { return kivClockMonoMs() >= until; }));
    EXPECT_EQ(done.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(ThroughTheEngine, PacketStreamEngineFault,
                         ::testing::Values(EngineCase{0, true, 10}));

} // namespace
