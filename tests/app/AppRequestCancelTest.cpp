// The session's workers that talk to the farm (the login, the status poll,
// the logout): destroying one while the farm holds its request ends the
// request at once. The process clock is held by hand, so no time-out of the
// client could end the request instead; the farm's hold lets go after ten
// seconds of real time, so a worker that only waits would take that long.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "korvalin.h"
#include "shell/appLogin.h"
#include "shell/appLogout.h"
#include "shell/appStatusPoll.h"

namespace {

class AppRequestCancel : public ::testing::Test {
  protected:
    bool farmGot(uint32_t type) const {
        for (const kivtest::FarmFrame &frame : server_.requests())
            if (frame.type == type) return true;
        return false;
    }

    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::FarmSessionScope session_{server_.port(), SessionValues()};
};

TEST_F(AppRequestCancel, ADestroyedWorkerEndsItsRequestAtOnce) {
    const QString host = QStringLiteral("127.0.0.1");
    const uint16_t port = server_.port();
    const struct Case {
        const char *name;
        uint32_t held;
        std::function<std::unique_ptr<JobRequestThread>()> start;
    } cases[] = {
        {"login", KORVALIN_MSG_TYPE_CLOUD_CONNECT,
         [&] {
             auto login = std::make_unique<ConnectionThread>();
             login->setRequest(makeLoginRequest(host, port, QStringLiteral("studio"), QStringLiteral("user"),
                                                QStringLiteral("secret"), QStringLiteral("en_US")));
             login->start();
             return std::unique_ptr<JobRequestThread>(std::move(login));
         }},
        {"status poll", KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER,
         [&] {
             auto poll = std::make_unique<ConnectStatusThread>();
             poll->startFor(host, port, QStringLiteral("CID1"), QStringLiteral("ZRP1"), QStringLiteral("L1"));
             return std::unique_ptr<JobRequestThread>(std::move(poll));
         }},
        {"logout", KORVALIN_MSG_TYPE_CLOUD_DISCONNECT,
         [&] {
             auto logout = std::make_unique<LogoutThread>(host, port, QStringLiteral("CID1"),
                                                          QStringLiteral("ZRP1"), false, nullptr, nullptr);
             logout->start();
             return std::unique_ptr<JobRequestThread>(std::move(logout));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::FarmHold hold(server_, c.held);
        kivtest::ManualClock clock;
        std::unique_ptr<JobRequestThread> worker = c.start();
        ASSERT_TRUE(kivtest::eventually([&] { return farmGot(c.held); }));
        const auto started = std::chrono::steady_clock::now();
        worker.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        QCoreApplication::processEvents(); // the answers the workers sent, freed with their handles
    }
}

} // namespace
