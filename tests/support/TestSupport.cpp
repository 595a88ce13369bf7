#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace kivtest {
namespace {

std::string &runRoot() {
    static std::string root;
    return root;
}

} // namespace

TempDir::TempDir() {
    std::string pattern = runRoot() + "/t-XXXXXX";
    char *made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("cannot make a temporary folder");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool ManualClock::waitForWaiters(int count) {
    for (int i = 0; i < 5000; ++i) {
        if (kivClockWaiters() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int listenLoopback(int backlog, int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

} // namespace kivtest

// Every test program runs with its per-user folders in a temporary root, so no
// test reads or writes the real user's settings, data or registry store.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivtest-XXXXXX";
    char *root = mkdtemp(pattern.data());
    if (!root) return 2;
    kivtest::runRoot() = root;
    for (const char *sub : {"home", "config", "runtime", "tmp"}) fs::create_directories(fs::path(root) / sub);
    setenv("HOME", (fs::path(root) / "home").c_str(), 1);
    setenv("USERPROFILE", (fs::path(root) / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (fs::path(root) / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (fs::path(root) / "runtime").c_str(), 1);
    setenv("TEMP", (fs::path(root) / "tmp").c_str(), 1);
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return rc;
}
