#include "KivraneAdUser.h"
#include "KivraneCStore.h"
#include "KivraneMemory.h"
#include "KivraneTlsPolicy.h"
#include "TestDirectory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

const char kPrefix[] = "(&(objectClass=user)(objectCategory=person)";

// A directory server that answers nothing: it records what each client sends
// and hangs up, as a server without TLS would.
class SilentServer {
  public:
    SilentServer() : server_(4) {
        server_.start([this](int client) { take(client); });
    }
    std::u16string server() const {
        std::string text = "127.0.0.1:" + std::to_string(server_.port());
        return std::u16string(text.begin(), text.end());
    }
    // Everything received so far; valid once the lookup has returned.
    std::string received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    int connections() const { return connections_; }

  private:
    void take(int client) {
        ++connections_;
        pollfd c{client, POLLIN, 0};
        char buffer[4096];
        if (poll(&c, 1, 5000) == 1) {
            ssize_t got = read(client, buffer, sizeof buffer);
            std::lock_guard<std::mutex> guard(lock_);
            if (got > 0) received_.append(buffer, static_cast<size_t>(got));
        }
    }

    std::atomic<int> connections_{0};
    std::mutex lock_; // guards received_
    std::string received_;
    kivtest::LoopbackServer server_; // last: stops before the state above goes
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
        {u"sAMAccountName", u"adm*)(|(objectClass=*",
         "(sAMAccountName=adm\\2a\\29\\28|\\28objectClass=\\2a))"},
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
    EXPECT_EQ(
        kivAdUserLookup((server + u" ldap://127.0.0.1:1").c_str(), u"jdoe", u"pw", u"sAMAccountName", u"j"),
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
    EXPECT_EQ(
        kivAdUserLookup(url.c_str(), u"jdoe@studio.example", u"S3cret-Passw0rd", u"sAMAccountName", u"jdoe"),
        nullptr);
    EXPECT_EQ(directory.connections(), 2);
    std::string seen = directory.received();
    EXPECT_NE(seen.find("1.3.6.1.4.1.1466.20037"), std::string::npos); // the StartTLS request
    EXPECT_EQ(seen.find("S3cret-Passw0rd"), std::string::npos);
    EXPECT_EQ(seen.find("jdoe@studio.example"), std::string::npos);
}

// ---- One lookup against a throwaway directory server on loopback ------------

namespace {

std::u16string wide(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string field(const char16_t *text) {
    return std::u16string(text);
}

} // namespace

TEST(AdUser, LookupAgainstDirectory) {
    kivtest::TestDirectory directory;
    if (!directory.ready()) GTEST_SKIP() << "slapd is not installed or did not start";
    const char16_t *jdoe = u"cn=jdoe,dc=studio,dc=local";
    for (const std::u16string &server : {wide(directory.ldaps()), wide(directory.startTls())}) {
        KIV_AD_USER *user = kivAdUserLookup(server.c_str(), jdoe, u"Pw-jdoe-1", u"sAMAccountName", u"jdoe");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(field(user->displayName), u"Jane Doe");
        EXPECT_EQ(field(user->mail), u"jdoe@studio.local");
        EXPECT_EQ(field(user->sn), u"jdoe");
        EXPECT_EQ(field(user->givenName), u"Given");
        EXPECT_EQ(field(user->sAMAccountName), u"jdoe");
        EXPECT_EQ(field(user->memberOf), u"cn=artists,dc=studio,dc=local"); // the first group only
        EXPECT_EQ(field(user->department), u"Lighting");
        EXPECT_EQ(field(user->company), u"Studio");
        EXPECT_EQ(field(user->distinguishedName), u"cn=jdoe,dc=studio,dc=local");
        KIV_FREE(user);
    }
    const std::u16string server = wide(directory.ldaps());
    struct Case {
        const char16_t *password, *value;
        const char *label;
    } refused[] = {
        {u"wrong", u"jdoe", "wrong password"},
        {u"Pw-jdoe-1", u"twin", "two person entries"},
        {u"Pw-jdoe-1", u"nobody", "no entry"},
        {u"Pw-jdoe-1", u"jdo*", "a wildcard is a literal star"},
        {u"Pw-jdoe-1", u"jdoe)(sAMAccountName=twin", "filter syntax is a literal value"},
    };
    for (const Case &c : refused)
        EXPECT_EQ(kivAdUserLookup(server.c_str(), jdoe, c.password, u"sAMAccountName", c.value), nullptr)
            << c.label;

    // A value of 260 characters or more leaves its field empty.
    KIV_AD_USER *user = kivAdUserLookup(server.c_str(), jdoe, u"Pw-jdoe-1", u"sAMAccountName", u"long");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(field(user->displayName), u"");
    EXPECT_EQ(field(user->mail), u"long@studio.local");
    KIV_FREE(user);

    // Without the extra CA file the server's certificate is not trusted: no bind.
    std::string ca = kivTlsCaFile();
    kivTlsSetCaFile("");
    EXPECT_EQ(kivAdUserLookup(server.c_str(), jdoe, u"Pw-jdoe-1", u"sAMAccountName", u"jdoe"), nullptr);
    EXPECT_EQ(
        kivAdUserLookup(wide(directory.startTls()).c_str(), jdoe, u"Pw-jdoe-1", u"sAMAccountName", u"jdoe"),
        nullptr);
    kivTlsSetCaFile(ca.c_str());
}
