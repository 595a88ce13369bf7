#include "KivraneAdUser.h"
#include "KivraneCStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const char kPrefix[] = "(&(objectClass=user)(objectCategory=person)";

// A directory server that answers nothing: it records what each client sends
// and hangs up, as a server without TLS would.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::u16string server() const {
        std::string text = "127.0.0.1:" + std::to_string(port_);
        return std::u16string(text.begin(), text.end());
    }
    // Everything received so far; valid once the lookup has returned.
    std::string received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            pollfd c{client, POLLIN, 0};
            char buffer[4096];
            if (poll(&c, 1, 5000) == 1) {
                ssize_t got = read(client, buffer, sizeof buffer);
                std::lock_guard<std::mutex> guard(lock_);
                if (got > 0) received_.append(buffer, static_cast<size_t>(got));
            }
            close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_; // guards received_
    std::string received_;
};

} // namespace

TEST(AdUser, FilterEscapesTheValue) {
    struct Case {
        const char16_t *name, *value;
        const char *expected; // after the common prefix; null when refused
    } cases[] = {
        {u"sAMAccountName", u"jdoe", "(sAMAccountName=jdoe))"},
        {u"sAMAccountName", u"a)(x=1", "(sAMAccountName=a\\29\\28x=1))"},
        {u"sAMAccountName", u"*", "(sAMAccountName=\\2a))"},
        {u"sAMAccountName", u"adm*)(|(objectClass=*", "(sAMAccountName=adm\\2a\\29\\28|\\28objectClass=\\2a))"},
        {u"sAMAccountName", u"STUDIO\\jdoe", "(sAMAccountName=STUDIO\\5cjdoe))"},
        {u"sAMAccountName", u"\\2a", "(sAMAccountName=\\5c2a))"},
        {u"sAMAccountName", u"O'Brien & Söhne", "(sAMAccountName=O'Brien & S\xc3\xb6hne))"},
        {u"sAMAccountName", u"", "(sAMAccountName=))"},
        {u"mail", u"j.doe@studio.example", "(mail=j.doe@studio.example))"},
        {u"1.2.840.113556.1.4.221", u"x", "(1.2.840.113556.1.4.221=x))"},
        // The attribute name is filter syntax: anything but a plain name is refused.
        {u"sAMAccountName)(x", u"jdoe", nullptr},
        {u"sAMAccountName=jdoe)(cn", u"x", nullptr},
        {u"", u"jdoe", nullptr},
        {u"-cn", u"jdoe", nullptr},
        {u"1..2", u"jdoe", nullptr},
        {u"sAMAccountName", u"bad\xD800", nullptr}, // unpaired surrogate
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        const char *filter = kivAdUserFilter(c.name, c.value, &store);
        if (!c.expected) {
            EXPECT_EQ(filter, nullptr) << (filter ? filter : "");
            continue;
        }
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(std::string(filter), std::string(kPrefix) + c.expected);
    }
    EXPECT_EQ(kivAdUserFilter(nullptr, u"x", &store), nullptr);
    EXPECT_EQ(kivAdUserFilter(u"cn", nullptr, &store), nullptr);
    EXPECT_EQ(kivAdUserFilter(u"cn", u"x", nullptr), nullptr);
}

TEST(AdUser, MissingArgumentsGiveNone) {
    SilentServer directory;
    std::u16string server = directory.server();
    EXPECT_EQ(kivAdUserLookup(nullptr, u"jdoe", u"pw", u"sAMAccountName", u"jdoe"), nullptr);
    EXPECT_EQ(kivAdUserLookup(server.c_str(), nullptr, u"pw", u"sAMAccountName", u"jdoe"), nullptr);
    EXPECT_EQ(kivAdUserLookup(server.c_str(), u"jdoe", nullptr, u"sAMAccountName", u"jdoe"), nullptr);
    // An empty password would be an unauthenticated bind that proves nothing: never attempted.
    EXPECT_EQ(kivAdUserLookup(server.c_str(), u"jdoe", u"", u"sAMAccountName", u"jdoe"), nullptr);
    // A server text that is not one host (a list of URLs, a path) is refused.
    EXPECT_EQ(kivAdUserLookup((server + u" ldap://127.0.0.1:1").c_str(), u"jdoe", u"pw", u"sAMAccountName", u"j"),
              nullptr);
    EXPECT_EQ(kivAdUserLookup((server + u"/x").c_str(), u"jdoe", u"pw", u"sAMAccountName", u"j"), nullptr);
    EXPECT_EQ(kivAdUserSearch(nullptr, u"sAMAccountName", u"jdoe"), nullptr);
    EXPECT_EQ(directory.connections(), 0);
}

// A server that does not take up TLS never sees the password: the client asks
// for StartTLS first and gives up when it is refused.
TEST(AdUser, NoPlainTextBind) {
    SilentServer directory;
    std::u16string server = directory.server();
    EXPECT_EQ(kivAdUserLookup(server.c_str(), u"jdoe@studio.example", u"S3cret-Passw0rd", u"sAMAccountName",
                              u"jdoe"),
              nullptr);
    std::u16string url = u"ldap://" + server;
    EXPECT_EQ(kivAdUserLookup(url.c_str(), u"jdoe@studio.example", u"S3cret-Passw0rd", u"sAMAccountName", u"jdoe"),
              nullptr);
    EXPECT_EQ(directory.connections(), 2);
    std::string seen = directory.received();
    EXPECT_NE(seen.find("1.3.6.1.4.1.1466.20037"), std::string::npos); // the StartTLS request
    EXPECT_EQ(seen.find("S3cret-Passw0rd"), std::string::npos);
    EXPECT_EQ(seen.find("jdoe@studio.example"), std::string::npos);
}
