#include "session/appSessionState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A snapshot taken stays as it was; a reader on another thread never sees a
// host from one publication with the port of another.
TEST(SessionState, SnapshotsAreReplacedWhole) {
    SessionValues first;
    first.farmHost = "host-0";
    setSessionState(first);
    const std::shared_ptr<const SessionValues> taken = sessionState();

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::shared_ptr<const SessionValues> now = sessionState();
            if (now->farmHost != QStringLiteral("host-%1").arg(now->farmPort)) ++torn;
        }
    });
    for (uint16_t i = 1; i <= 2000; ++i) {
        SessionValues next = sessionCopy();
        next.farmHost = QStringLiteral("host-%1").arg(i);
        next.farmPort = i;
        setSessionState(next);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(taken->farmHost, "host-0");
    EXPECT_EQ(sessionState()->farmPort, 2000);
    setSessionState(SessionValues());
}
