// The operation client against the farm test server: an operation created,
// polled by OP_CLIENT_THREAD and dropped when the server sets its end bit, a
// cancel sent, and the cancels that must send nothing.
#include "cloudApiOpClient.h"

#include "cloudApiNet.h"

#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using kivtest::FarmFrame;
using kivtest::FarmReply;
using kivtest::FarmTestServer;

using kivtest::eventually;

using kivtest::Record;

namespace {

const uint32_t kOperation = KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST;
const char *const kPollThread = "OP_CLIENT_THREAD";
const uint64_t kPollMs = 10000; // the poll thread's pause between passes

// A farm that hands out operation ids and ends an operation once told to.
class OperationFarm {
  public:
    explicit OperationFarm(FarmTestServer &server, std::string prefix = "OP-")
        : server_(server), prefix_(std::move(prefix)) {
        server.on(kOperation, [this](const FarmFrame &frame) { return answer(frame); });
    }
    void endOperations() { ended_ = true; }
    // The requests of one kind (1 create, 2 poll, 3 cancel) for one operation id ("" for any).
    size_t count(uint32_t kind, const std::string &id = "") const {
        size_t n = 0;
        for (const FarmFrame &frame : server_.requests()) {
            if (frame.type != kOperation) continue;
            Record sent(kivtest::farmRequestRecord(frame));
            const char *sentId = KIV_CONTAINER_GET_STR(sent.c, KRV_CLOUD_OPERATION_ID);
            n += KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_OPERATION_KIND) == kind &&
                 (id.empty() || id == (sentId ? sentId : ""));
        }
        return n;
    }

  private:
    FarmReply answer(const FarmFrame &frame) {
        Record asked(kivtest::farmRequestRecord(frame));
        Record reply(kivContainerDup(asked.c));
        if (KIV_CONTAINER_GET_UINT(asked.c, KRV_CLOUD_OPERATION_KIND) == 1)
            kivContainerSetString(reply.c, KRV_CLOUD_OPERATION_ID,
                                  (prefix_ + std::to_string(++issued_)).c_str());
        if (KIV_CONTAINER_GET_UINT(asked.c, KRV_CLOUD_OPERATION_KIND) == 2 && ended_)
            kivContainerFlagSet2(reply.c, KRV_CLOUD_OPERATION_FLAGS, KRV_OP_DONE_SERVER);
        return kivtest::farmRecordReply(reply.c);
    }

    FarmTestServer &server_;
    std::string prefix_;
    std::atomic<bool> ended_{false};
    std::atomic<int> issued_{0};
};

class CloudOpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1);
        krvCloudOpClientInit();
    }
    void TearDown() override {
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }
    FarmTestServer server_;
    OperationFarm farm_{server_};
};

} // namespace

TEST_F(CloudOpClient, OperationIsPolledAndDroppedWhenTheServerEndsIt) {
    KIV_CONTAINER *operation = krvCloudOpCreate("127.0.0.1", server_.port());
    ASSERT_NE(operation, nullptr);
    const std::string id = KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_ID);
    EXPECT_EQ(id.rfind("OP-", 0), 0u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_HOST), "127.0.0.1");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(operation, KRV_CLOUD_OPERATION_PORT), server_.port());
    EXPECT_EQ(krvCloudOpFind(("op-" + id.substr(3)).c_str()), operation);
    krvCloudOpSetName(operation, "job A");
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_NAME), "job A");
    EXPECT_EQ(farm_.count(1), 1u);

    // The clock moves only while the poll thread sleeps between passes: its
    // handshakes and replies take the real time they need.
    kivtest::ManualClock clock;
    ASSERT_TRUE(clock.driveWhileWaiting(kPollThread, kPollMs, [&] { return farm_.count(2, id) >= 2; }));
    EXPECT_EQ(server_.requests()[2].type,
              uint32_t(KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK)); // each poll on its own connection
    farm_.endOperations();
    EXPECT_TRUE(
        clock.driveWhileWaiting(kPollThread, kPollMs, [&] { return krvCloudOpFind(id.c_str()) == nullptr; }));
    EXPECT_EQ(farm_.count(3, id), 0u); // the server ended it: no cancel
    EXPECT_TRUE(clock.driveWhileWaiting(kPollThread, kPollMs, [] { return krvCloudOpCount() == 0; }));
    // With nothing listed the thread sends nothing.
    size_t settled = server_.requestCount();
    EXPECT_TRUE(clock.passWaits(kPollThread, 3, kPollMs)); // three passes
    EXPECT_EQ(server_.requestCount(), settled);
}

TEST_F(CloudOpClient, CancelIsSentForListedOperationsOnly) {
    KIV_CONTAINER *operation = krvCloudOpCreate("127.0.0.1", server_.port());
    ASSERT_NE(operation, nullptr);
    const std::string id = KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_ID);
    krvCloudOpSetName(operation, "Sync Profile");

    // A record that is not in the list: nothing sent, nothing changed.
    Record stranger(krvContainerCloudOperation());
    kivContainerSetString(stranger.c, KRV_CLOUD_OPERATION_HOST, "127.0.0.1");
    kivContainerSet(stranger.c, KRV_CLOUD_OPERATION_PORT, server_.port());
    size_t before = server_.requestCount();
    krvCloudOpCancel(stranger.c);
    krvCloudOpCancel(nullptr);
    krvCloudOpCancelByName("no such operation");
    EXPECT_EQ(server_.requestCount(), before);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(stranger.c, KRV_CLOUD_OPERATION_FLAGS), 0u);

    krvCloudOpCancelByName("SYNC PROFILE");
    EXPECT_EQ(farm_.count(3, id), 1u);

    kivtest::ManualClock clock;
    EXPECT_TRUE(
        clock.driveWhileWaiting(kPollThread, kPollMs, [&] { return krvCloudOpFind(id.c_str()) == nullptr; }));
    EXPECT_EQ(farm_.count(3, id), 1u);
}

TEST_F(CloudOpClient, UnreachableServerCreatesNothingAndCancelStillEndsTheOperation) {
    KIV_CONTAINER *operation = krvCloudOpCreate("127.0.0.1", server_.port());
    ASSERT_NE(operation, nullptr);
    const std::string id = KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_ID);
    uint16_t port = server_.port();
    server_.stop();

    kivtest::FastClock fast(1000); // the failed opens pause a second between tries
    EXPECT_EQ(krvCloudOpCreate("127.0.0.1", port), nullptr);
    krvCloudOpCancel(operation); // cannot reach the server, still ends it here
    EXPECT_TRUE(eventually([&] { return krvCloudOpFind(id.c_str()) == nullptr; }, 5000));
}

TEST_F(CloudOpClient, SlowServerDoesNotHoldUpTheOperationList) {
    // A second farm whose polls hang until the test lets them go.
    FarmTestServer slowServer;
    OperationFarm slowFarm(slowServer, "SLOW-");
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    KIV_CONTAINER *slow = krvCloudOpCreate("127.0.0.1", slowServer.port());
    ASSERT_NE(slow, nullptr);
    const std::string slowId = KIV_CONTAINER_GET_STR(slow, KRV_CLOUD_OPERATION_ID);
    slowServer.on(kOperation, [&](const FarmFrame &frame) {
        std::unique_lock<std::mutex> hold(lock);
        released.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
        Record asked(kivtest::farmRequestRecord(frame));
        return kivtest::farmRecordReply(asked.c);
    });

    kivtest::ManualClock clock;
    // A poll is stuck in the slow farm.
    ASSERT_TRUE(
        clock.driveWhileWaiting(kPollThread, kPollMs, [&] { return slowServer.requestCount() >= 4; }));
    auto meanwhile = std::async(std::launch::async, [&] {
        KIV_CONTAINER *quick = krvCloudOpCreate("127.0.0.1", server_.port());
        bool found = krvCloudOpFind(slowId.c_str()) == slow;
        krvCloudOpCancel(quick);
        return quick != nullptr && found;
    });
    EXPECT_EQ(meanwhile.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(meanwhile.get());
    krvCloudOpCancel(slow);
    EXPECT_TRUE(clock.driveWhileWaiting(kPollThread, kPollMs,
                                        [&] { return krvCloudOpFind(slowId.c_str()) == nullptr; }));
}
