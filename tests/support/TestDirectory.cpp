#include "TestDirectory.h"

#include "KivraneTlsPolicy.h"
#include "TestTls.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kivtest {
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

std::string entry(const DirectoryPerson &p) {
    return "dn: " + TestDirectory::dn(p.cn) + "\nobjectClass: user\ncn: " + p.cn + "\nsn: " + p.cn +
           "\ngivenName: Given\ndisplayName: " + p.displayName + "\nmail: " + p.cn +
           "@studio.local\nsAMAccountName: " + p.account +
           "\nobjectCategory: person\n"
           "memberOf: cn=artists,dc=studio,dc=local\nmemberOf: cn=leads,dc=studio,dc=local\n"
           "department: Lighting\ncompany: Studio\ndistinguishedName: " +
           TestDirectory::dn(p.cn) + "\nuserPassword: " + p.password + "\n\n";
}

int freePort() {
    int port = 0;
    int fd = listenLoopback(1, &port);
    if (fd >= 0) close(fd);
    return port;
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

} // namespace

std::vector<DirectoryPerson> TestDirectory::studio() {
    return {
        {"jdoe", "jdoe", "Jane Doe", "Pw-jdoe-1"},
        {"twin1", "twin", "Twin One", "Pw-twin1-1"},
        {"twin2", "twin", "Twin Two", "Pw-twin2-1"},
        {"long", "long", std::string(300, 'L'), "Pw-long-1"},
    };
}

TestDirectory::TestDirectory(const std::vector<DirectoryPerson> &people) {
    if (access("/usr/sbin/slapd", X_OK) != 0 || access("/usr/sbin/slapadd", X_OK) != 0) return;
    const std::string d = dir_.path();
    mkdir((d + "/db").c_str(), 0700);
    const TlsCert cert = testPki().ca.issue("directory", {}, {"127.0.0.1"});
    writeFile(d + "/custom.schema", kSchema);
    writeFile(d + "/rootdse.ldif", "dn:\ndefaultNamingContext: dc=studio,dc=local\n");
    writeFile(d + "/slapd.conf",
              "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
              "include /etc/ldap/schema/inetorgperson.schema\ninclude " +
                  d + "/custom.schema\npidfile " + d +
                  "/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\nTLSCertificateFile " +
                  cert.certFile + "\nTLSCertificateKeyFile " + cert.keyFile + "\nrootDSE " + d +
                  "/rootdse.ldif\n"
                  "database mdb\nsuffix \"dc=studio,dc=local\"\nrootdn \"cn=admin,dc=studio,dc=local\"\n"
                  "directory " +
                  d +
                  "/db\n"
                  "access to attrs=userPassword by anonymous auth by * none\n"
                  "access to * by users read by * none\n");
    std::string data = "dn: dc=studio,dc=local\nobjectClass: dcObject\nobjectClass: organization\no: Studio\n"
                       "dc: studio\n\n";
    for (const DirectoryPerson &person : people)
        data += entry(person);
    writeFile(d + "/data.ldif", data);
    if (runProgram({"/usr/sbin/slapadd", "-f", d + "/slapd.conf", "-l", d + "/data.ldif"}) != 0) return;
    ldapsPort_ = freePort();
    startTlsPort_ = freePort();
    std::string urls = "ldaps://127.0.0.1:" + std::to_string(ldapsPort_) +
                       "/ ldap://127.0.0.1:" + std::to_string(startTlsPort_) + "/";
    std::vector<std::string> arguments = {"/usr/sbin/slapd", "-d", "0", "-f", d + "/slapd.conf", "-h", urls};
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
    ready_ = pid_ > 0 && eventually([this] { return accepts(ldapsPort_) && accepts(startTlsPort_); }, 5000);
    previousCa_ = kivTlsCaFile();
    kivTlsSetCaFile(testPki().ca.caFile().c_str());
}

TestDirectory::~TestDirectory() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    kivTlsSetCaFile(previousCa_.c_str());
}

} // namespace kivtest
