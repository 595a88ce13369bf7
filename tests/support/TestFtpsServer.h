// A throwaway FTPS server for tests: pyftpdlib (Debian's python3-pyftpdlib
// with python3-openssl, run by Debian's own interpreter) on 127.0.0.1 at a
// port of the system's choosing, TLS required on the control and the data
// connections, one user whose home is a folder the test gives. Absent where
// those packages are not installed; tests then skip. It listens on the
// loopback only and is stopped by its own process id.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "TestSupport.h"
#include "TestTls.h"

namespace kivtest {

class TestFtpsServer {
  public:
    // The Debian packages the server needs and the machine lacks, "" when none.
    static std::string missing();

    // Serves `root` to `user` with `password` (full rights there) under `cert`.
    TestFtpsServer(const TlsCert &cert, const std::string &root, const std::string &user,
                   const std::string &password);
    ~TestFtpsServer();
    TestFtpsServer(const TestFtpsServer &) = delete;
    TestFtpsServer &operator=(const TestFtpsServer &) = delete;

    // True once the server reported the port it listens on.
    bool ready() const { return port_ != 0; }
    uint16_t port() const { return port_; }

  private:
    TempDir dir_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
};

} // namespace kivtest
