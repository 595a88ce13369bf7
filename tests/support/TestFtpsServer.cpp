// The pyftpdlib server as a script written to the server's temporary folder
// and started by argument vector; it prints its port on standard output.

#include "TestFtpsServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivtest {

namespace {

// Debian's packages install for Debian's interpreter, whatever python3 comes first in PATH.
const char *const kPython = "/usr/bin/python3";

// pyftpdlib 1.5.7 closes a data connection that turns readable before the
// transfer command arrives, which is when curl starts its TLS handshake there
// (right after connecting): curl then sees a reset and "Bad PASV/EPSV
// response". The data handler below stays readable while that handshake is
// pending, so it runs.
const char *const kScript = R"(import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

root, certfile, keyfile = sys.argv[1:4]

class DataHandler(TLS_DTPHandler):
    def readable(self):
        return self._ssl_accepting or super().readable()

class Handler(TLS_FTPHandler):
    dtp_handler = DataHandler
    certfile = certfile
    keyfile = keyfile
    tls_control_required = True
    tls_data_required = True

Handler.authorizer = DummyAuthorizer()
Handler.authorizer.add_user(os.environ["FTPS_USER"], os.environ["FTPS_PASSWORD"], root, perm="elradfmw")
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)";

} // namespace

std::string TestFtpsServer::missing() {
    std::string out;
    if (runProgram({kPython, "-c", "import pyftpdlib"}) != 0) out = "python3-pyftpdlib";
    if (runProgram({kPython, "-c", "import OpenSSL"}) != 0)
        out += (out.empty() ? "" : " ") + std::string("python3-openssl");
    return out;
}

TestFtpsServer::TestFtpsServer(const TlsCert &cert, const std::string &root, const std::string &user,
                               const std::string &password) {
    const std::string script = dir_.file("ftps_server.py");
    writeFile(script, kScript);
    int output = -1;
    pid_ = startProgram({kPython, script, root, cert.certFile, cert.keyFile},
                        {"FTPS_USER=" + user, "FTPS_PASSWORD=" + password}, &output);
    if (pid_ <= 0) return;
    // The port line, read as it comes; a server that has not reported in 10 s counts as failed.
    fcntl(output, F_SETFL, O_NONBLOCK);
    std::string line;
    eventually(
        [&] {
            char buffer[64];
            ssize_t got;
            while ((got = read(output, buffer, sizeof buffer)) > 0)
                line.append(buffer, size_t(got));
            bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
            return closed || line.find('\n') != std::string::npos;
        },
        10000);
    close(output);
    int port = atoi(line.c_str());
    if (line.find('\n') != std::string::npos && port > 0 && port < 65536) port_ = uint16_t(port);
}

TestFtpsServer::~TestFtpsServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

} // namespace kivtest
