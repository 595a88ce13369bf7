/*
 * Drives the plug-in request server over real sockets, with a small echoing handler in place of
 * the application's. Bytes go from a client to the server, which cuts them into JSON objects,
 * hands each parsed one to the handler and writes back what it returns. The tests compare the
 * answers at the client with the requests in handled_, so they see both what was replied and what
 * got through. They cover split and joined writes, the size and time limits, and who may connect.
 * Server and clients share the test's thread, so waits must keep processing events.
 */
#include "shell/pluginRequestServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include "PluginTestClient.h"
#include "TestSupport.h"
#include "appPluginSettings.h"

namespace {

class PluginServer : public testing::Test {
  protected:
    void SetUp() override {
        PluginServerSettings settings;
        // Port 0 lets the system pick a free port, which the clients then read from
        // server_.port(). The settings are set before listen so that the server starts with them.
        settings.port = 0;
        settings.maxRequestBytes = 1000;
        settings.halfSentLimitMs = 5000;
        setPluginServerSettings(settings);
        ASSERT_TRUE(server_.listen());
    }
    // The settings are shared by the whole process, so the defaults are put back for the tests
    // that follow.
    void TearDown() override { setPluginServerSettings(PluginServerSettings()); }

    // A client of this user on 127.0.0.1.
    std::unique_ptr<kivtest::PluginTestClient> connectClient() {
        auto client = std::make_unique<kivtest::PluginTestClient>(server_.port());
        EXPECT_TRUE(client->connected());
        return client;
    }
    // The handler: every parsed request is kept and echoed with "status" 1;
    // bytes that were no request get "status" 0.
    QList<QJsonObject> handled_;
    // Declared after handled_ and therefore destroyed before it, so the handler can't write to a
    // list that is already gone.
    PluginRequestServer server_{[this](const QJsonObject *request) {
        QJsonObject reply = request ? *request : QJsonObject();
        if (request) handled_ << *request;
        statusJson(reply, request ? 1 : 0);
        return reply;
    }};
};

TEST_F(PluginServer, ARequestInTwoWritesIsAnsweredOnce) {
    auto client = connectClient();
    // The braces inside the string must not count: a plain count would go to 1, then back to 0 at
    // the "}" and end the object too early.
    client->send("{\"request\": 4, \"text\": \"a } in {");
    // Waiting until the first half is held makes sure the two writes really are read apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.bytesHeld() > 0; }, 5000));
    EXPECT_EQ(client->socket().bytesAvailable(), 0);
    client->send(" a text\"}");
    const QList<QJsonObject> answers = client->replies(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("text").toString(), "a } in { a text");
    EXPECT_EQ(answers[0].value("statusId").toInt(), 1);
    EXPECT_EQ(handled_.size(), 1);
    EXPECT_EQ(server_.bytesHeld(), 0);
}

// Requests that arrive together are answered one by one, in order, on the same socket.
TEST_F(PluginServer, RequestsBackToBackAreAnsweredInOrder) {
    auto client = connectClient();
    // A line break or spaces between objects are skipped.
    client->send("{\"n\":1}\n{\"n\":2}  {\"n\":3}");
    const QList<QJsonObject> answers = client->replies(3);
    ASSERT_EQ(answers.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(answers[i].value("n").toInt(), i + 1);
    EXPECT_TRUE(client->connected());
}

// Bytes that start no object, a request over the size limit: the unparsable
// reply, then the connection closes; the handler never sees them.
TEST_F(PluginServer, WhatIsNoRequestGetsTheUnparsableReplyAndTheConnectionCloses) {
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"a browser's POST carrying a request", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                                "text/plain\r\nContent-Length: 13\r\n\r\n{\"request\":7}"},
        {"a WebSocket handshake", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
        {"a request growing past the limit", "{\"text\":\"" + QByteArray(2000, 'x')},
        {"a whole request past the limit", "{\"text\":\"" + QByteArray(2000, 'x') + "\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connectClient();
        client->send(c.bytes);
        // Two answers are asked for although one is expected, so that a second one, such as for
        // the object in the POST's body, would be noticed.
        const QList<QJsonObject> answers = client->replies(2);
        EXPECT_TRUE(client->waitClosed());
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].value("statusId").toInt(), 0);
        EXPECT_TRUE(handled_.isEmpty());
    }
}

// A complete object the parser refuses is answered as unparsable; the connection stays.
TEST_F(PluginServer, ABrokenObjectIsAnsweredAndTheConnectionStays) {
    auto client = connectClient();
    // The braces of the first object match, so its end is known even though the parser refuses it,
    // and reading goes on right after it.
    client->send("{\"request\": } {\"n\": 2}");
    const QList<QJsonObject> answers = client->replies(2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].value("statusId").toInt(), 0);
    EXPECT_EQ(answers[1].value("n").toInt(), 2);
    EXPECT_TRUE(client->connected());
}

TEST_F(PluginServer, ARequestLeftHalfSentPastTheLimitIsRefused) {
    auto client = connectClient();
    // Time is moved by hand, so the test need not wait five real seconds; 5100 ms is just past the
    // limit of 5000 set in SetUp.
    kivtest::ManualClock clock;
    client->send("{\"request\": 4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.bytesHeld() > 0; }, 5000));
    EXPECT_TRUE(client->connected());
    clock.advance(5100);
    const QList<QJsonObject> answers = client->replies(1);
    EXPECT_TRUE(client->waitClosed());
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("statusId").toInt(), 0);
    EXPECT_TRUE(handled_.isEmpty());
}

TEST_F(PluginServer, ListensOnLoopbackOnly) {
    QHostAddress outside;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) outside = address;
    if (outside.isNull()) GTEST_SKIP() << "the machine has no address but loopback";
    QTcpSocket client;
    client.connectToHost(outside, server_.port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // A refusal means that nothing listens at that address; a timeout would not prove it.
    EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(PluginServer, IPv6LoopbackIsServedWhereThereIsOne) {
    kivtest::PluginTestClient client(server_.port(), QHostAddress(QHostAddress::LocalHostIPv6));
    if (!client.connected()) GTEST_SKIP() << "no ::1 here";
    client.send("{\"n\":6}");
    const QList<QJsonObject> answers = client.replies(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("n").toInt(), 6);
}

// A child that became "nobody" connects and sends a request: it is closed
// without a byte of reply.
TEST_F(PluginServer, AnotherUsersConnectionIsClosedUnanswered) {
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to act as another user";
    const uint16_t port = server_.port();
    // The child leaves through _exit on every path, so it never returns into the test run or
    // destroys its copies of the parent's objects. Its exit code names the step that failed, and 0
    // means closed without a reply.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) _exit(11);
        const char request[] = "{\"request\":4}";
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
        // would kill the child.
        if (send(sock, request, sizeof request - 1, MSG_NOSIGNAL) < 0) _exit(0); // refused at once
        pollfd wait{sock, POLLIN, 0};
        if (poll(&wait, 1, 5000) != 1) _exit(12);
        char byte;
        // A byte received gives 13; an end of stream or a reset gives 0.
        _exit(recv(sock, &byte, 1, 0) > 0 ? 13 : 0);
    }
    int status = -1;
    // The wait does not block, because this thread must keep running the server while the child
    // talks to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(handled_.isEmpty());
}

} // namespace
