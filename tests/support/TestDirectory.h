// A throwaway directory server for tests: slapd on 127.0.0.1 with a small
// studio directory, LDAPS on one port and StartTLS on another, its
// certificate issued by the test CA (trusted as the extra CA file while the
// directory lives). Absent (not ready) where slapd is not installed; tests
// then skip.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "TestSupport.h"

namespace kivtest {

// One person entry: cn=<cn>,dc=studio,dc=local, with sn <cn>, mail
// <cn>@studio.local, two groups, department and company.
struct DirectoryPerson {
    std::string cn;
    std::string account; // sAMAccountName (the directory's DN when a login binds and searches with one name)
    std::string displayName;
    std::string password;
};

class TestDirectory {
  public:
    // jdoe (account jdoe, "Jane Doe"), twin1 and twin2 (both account twin)
    // and long (a display name of 300 characters), password "Pw-<cn>-1" each.
    static std::vector<DirectoryPerson> studio();
    static std::string dn(const std::string &cn) { return "cn=" + cn + ",dc=studio,dc=local"; }

    explicit TestDirectory(const std::vector<DirectoryPerson> &people = studio());
    ~TestDirectory();
    TestDirectory(const TestDirectory &) = delete;
    TestDirectory &operator=(const TestDirectory &) = delete;

    bool ready() const { return ready_; }
    // "ldaps://127.0.0.1:<port>" and "127.0.0.1:<port>" (plain LDAP, always through StartTLS).
    std::string ldaps() const { return "ldaps://127.0.0.1:" + std::to_string(ldapsPort_); }
    std::string startTls() const { return "127.0.0.1:" + std::to_string(startTlsPort_); }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int ldapsPort_ = 0, startTlsPort_ = 0;
    bool ready_ = false;
    std::string previousCa_;
};

} // namespace kivtest
