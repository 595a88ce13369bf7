// The sample farm's installer address: an HTTPS server on 127.0.0.1 with the
// test CA's server certificate that answers every GET with one body (the
// installer) and every HEAD with its length, for the client's update
// download. It reads nothing from the request but its first line.
#pragma once

#include <cstdint>
#include <string>

#include "TestTls.h"

namespace kivtest {

class SampleInstallerServer {
  public:
    explicit SampleInstallerServer(std::string installer);
    ~SampleInstallerServer() { server_.stop(); }
    SampleInstallerServer(const SampleInstallerServer &) = delete;
    SampleInstallerServer &operator=(const SampleInstallerServer &) = delete;

    // The address of the installer, as a login reply names it.
    std::string url(const std::string &name) const;

  private:
    void serve(TlsPeer &peer);

    std::string installer_;
    TlsServer server_; // last: stopped before the body goes
};

// A harmless installer: a shell script that writes "ran" into the marker file and exits.
std::string sampleInstallerScript(const std::string &marker);

} // namespace kivtest
