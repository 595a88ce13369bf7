// The sample farm's installer address over HTTPS.
#include "SampleInstallerServer.h"

#include <utility>

namespace kivtest {

SampleInstallerServer::SampleInstallerServer(std::string installer)
    : installer_(std::move(installer)), server_(testPki().server, [this](TlsPeer &peer) { serve(peer); }) {}

std::string SampleInstallerServer::url(const std::string &name) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + "/" + name;
}

void SampleInstallerServer::serve(TlsPeer &peer) {
    std::string request;
    char buffer[2048];
    // The request's head, at most 64 KiB of it.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int got = peer.read(buffer, sizeof buffer);
        if (got <= 0) return;
        request.append(buffer, size_t(got));
    }
    const bool head = request.rfind("HEAD ", 0) == 0;
    peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer_.size()) +
               "\r\nConnection: close\r\n\r\n");
    if (!head) peer.write(installer_);
}

std::string sampleInstallerScript(const std::string &marker) {
    std::string quoted;
    for (char c : marker)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "#!/bin/sh\necho ran > '" + quoted + "'\n";
}

} // namespace kivtest
