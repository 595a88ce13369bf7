#include "KivraneAdUser.h"
#include "KivraneCStore.h"
#include "KivraneMemory.h"
#include "KivraneTlsPolicy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern char **environ;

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

const char kSchema[] = R"(attributetype ( 1.3.6.1.4.1.99999.7.1.1 NAME 'sAMAccountName'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.7.1.2 NAME 'objectCategory'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.7.1.3 NAME 'memberOf'
  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )
attributetype ( 1.3.6.1.4.1.99999.7.1.4 NAME 'department'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.7.1.5 NAME 'company'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.7.1.6 NAME 'defaultNamingContext'
  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.7.1.7 NAME 'userPrincipalName'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
objectclass ( 1.3.6.1.4.1.99999.7.2.1 NAME 'user' SUP inetOrgPerson STRUCTURAL
  MAY ( sAMAccountName $ objectCategory $ memberOf $ department $ company $ distinguishedName $
        userPrincipalName ) )
)";

std::string person(const std::string &cn, const std::string &account, const std::string &displayName) {
    return "dn: cn=" + cn + ",dc=studio,dc=local\nobjectClass: user\ncn: " + cn + "\nsn: " + cn +
           "\ngivenName: Given\ndisplayName: " + displayName + "\nmail: " + cn +
           "@studio.local\nsAMAccountName: " + account +
           "\nobjectCategory: person\n"
           "memberOf: cn=artists,dc=studio,dc=local\nmemberOf: cn=leads,dc=studio,dc=local\n"
           "department: Lighting\ncompany: Studio\ndistinguishedName: cn=" +
           cn + ",dc=studio,dc=local\nuserPassword: Pw-" + cn + "-1\n\n";
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// slapd with a small studio directory, LDAPS on one port and StartTLS on the
// other, its certificate made for 127.0.0.1 and trusted through the extra CA file.
class Directory {
  public:
    Directory() {
        if (access("/usr/sbin/slapd", X_OK) != 0 || access("/usr/sbin/slapadd", X_OK) != 0) return;
        const std::string d = dir_.path();
        mkdir((d + "/db").c_str(), 0700);
        if (kivtest::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/key.pem", "-out",
                                 d + "/cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                 "subjectAltName=IP:127.0.0.1"}) != 0)
            return;
        kivtest::writeFile(d + "/custom.schema", kSchema);
        kivtest::writeFile(d + "/rootdse.ldif", "dn:\ndefaultNamingContext: dc=studio,dc=local\n");
        kivtest::writeFile(
            d + "/slapd.conf",
            "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
            "include /etc/ldap/schema/inetorgperson.schema\ninclude " +
                d +
                "/custom.schema\n"
                "pidfile " +
                d +
                "/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                "TLSCertificateFile " +
                d + "/cert.pem\nTLSCertificateKeyFile " + d +
                "/key.pem\n"
                "rootDSE " +
                d +
                "/rootdse.ldif\n"
                "database mdb\nsuffix \"dc=studio,dc=local\"\nrootdn \"cn=admin,dc=studio,dc=local\"\n"
                "directory " +
                d +
                "/db\n"
                "access to attrs=userPassword by anonymous auth by * none\n"
                "access to * by users read by * none\n");
        std::string data =
            "dn: dc=studio,dc=local\nobjectClass: dcObject\nobjectClass: organization\no: Studio\n"
            "dc: studio\n\n" +
            person("jdoe", "jdoe", "Jane Doe") + person("twin1", "twin", "Twin One") +
            person("twin2", "twin", "Twin Two") + person("long", "long", std::string(300, 'L'));
        kivtest::writeFile(d + "/data.ldif", data);
        if (kivtest::runProgram({"/usr/sbin/slapadd", "-f", d + "/slapd.conf", "-l", d + "/data.ldif"}) != 0)
            return;
        ldapsPort_ = freePort();
        startTlsPort_ = freePort();
        std::string urls = "ldaps://127.0.0.1:" + std::to_string(ldapsPort_) +
                           "/ ldap://127.0.0.1:" + std::to_string(startTlsPort_) + "/";
        std::vector<std::string> arguments = {"/usr/sbin/slapd", "-d", "0", "-f",
                                              d + "/slapd.conf", "-h", urls};
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready once both listeners accept; a server that is not up in 5 s counts as absent.
        for (int i = 0; pid_ > 0 && i < 250 && !(accepts(ldapsPort_) && accepts(startTlsPort_)); ++i)
            usleep(20000);
        ready_ = pid_ > 0 && accepts(ldapsPort_) && accepts(startTlsPort_);
        previousCa_ = kivTlsCaFile();
        kivTlsSetCaFile((d + "/cert.pem").c_str());
    }
    ~Directory() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            kivTlsSetCaFile(previousCa_.c_str());
        }
    }
    bool ready() const { return ready_; }
    std::u16string ldaps() const { return wide("ldaps://127.0.0.1:" + std::to_string(ldapsPort_)); }
    std::u16string startTls() const { return wide("127.0.0.1:" + std::to_string(startTlsPort_)); }

  private:
    static std::u16string wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

    kivtest::TempDir dir_;
    pid_t pid_ = -1;
    int ldapsPort_ = 0, startTlsPort_ = 0;
    bool ready_ = false;
    std::string previousCa_;
};

std::u16string field(const char16_t *text) {
    return std::u16string(text);
}

} // namespace

TEST(AdUser, LookupAgainstDirectory) {
    Directory directory;
    if (!directory.ready()) GTEST_SKIP() << "slapd is not installed or did not start";
    const char16_t *jdoe = u"cn=jdoe,dc=studio,dc=local";
    for (const std::u16string &server : {directory.ldaps(), directory.startTls()}) {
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
    const std::u16string server = directory.ldaps();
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
    EXPECT_EQ(kivAdUserLookup(directory.startTls().c_str(), jdoe, u"Pw-jdoe-1", u"sAMAccountName", u"jdoe"),
              nullptr);
    kivTlsSetCaFile(ca.c_str());
}
