#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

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

void blockSigpipeInThisThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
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

int runProgram(std::vector<std::string> arguments, std::string *out, bool mergeErrors,
               const std::vector<std::string> &environment) {
    if (arguments.empty()) return -1;
    int fds[2] = {-1, -1};
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (!out || !mergeErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> extra = environment;
    std::vector<char *> envp;
    for (std::string &entry : extra)
        envp.push_back(entry.data());
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(fds[1]);
        out->clear();
        char buffer[4096];
        ssize_t got;
        while (error == 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, size_t(got));
        close(fds[0]);
    }
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool runTestInChild(const std::string &testName, const std::vector<std::string> &environment,
                    std::string *out) {
    std::vector<std::string> childEnvironment{"KIV_TEST_CHILD=1"};
    childEnvironment.insert(childEnvironment.end(), environment.begin(), environment.end());
    std::string output;
    int code = runProgram({"/proc/self/exe", "--gtest_filter=" + testName}, &output, true, childEnvironment);
    if (out) *out = output;
    // A filter that matches nothing also exits 0: the child must have run and passed the test.
    return code == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

bool inTestChild() {
    const char *mark = getenv("KIV_TEST_CHILD");
    return mark && std::string(mark) == "1";
}

LoopbackServer::LoopbackServer(int backlog) { fd_ = listenLoopback(backlog, &port_); }

void LoopbackServer::start(std::function<void(int client)> handler) {
    if (fd_ < 0 || thread_.joinable()) return;
    thread_ = std::thread([this, handler = std::move(handler)] {
        blockSigpipeInThisThread(); // a client that hangs up must not end the test program
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            handler(client);
            close(client);
        }
    });
}

void LoopbackServer::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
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
