// netns-run: runs a program in a network of its own, which has nothing but
// its loopback (brought up), so that the fixed ports of a client and a farm
// started in it collide with nothing outside.
//
//   netns-run PROGRAM [ARGUMENT...]
//
// As root the network is unshared directly; otherwise inside a user
// namespace of its own, the caller's user and group mapped to themselves.
// The program is run with its argument vector (searched on PATH; no command
// interpreter). Exit 77 with the reason when no network namespace can be
// made, 126 when the loopback cannot be brought up, 127 when the program
// cannot be run; otherwise the program's own exit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kNoNamespace = 77;

bool writeProcFile(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

// A network of its own: as root directly, else with a user namespace whose
// only user and group are the caller's.
bool unshareNetwork(std::string *reason) {
    if (unshare(CLONE_NEWNET) == 0) return true;
    const int direct = errno;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *reason = std::string("unshare(CLONE_NEWNET): ") + strerror(direct) +
                  "; unshare(CLONE_NEWUSER|CLONE_NEWNET): " + strerror(errno);
        return false;
    }
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        *reason = std::string("the user namespace's maps: ") + strerror(errno);
        return false;
    }
    return true;
}

bool loopbackUp(std::string *reason) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = std::string("socket: ") + strerror(errno);
        return false;
    }
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) *reason = std::string("bringing lo up: ") + strerror(errno);
    close(fd);
    return up;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    std::string reason;
    if (!unshareNetwork(&reason)) {
        fprintf(stderr, "netns-run: no network namespace: %s\n", reason.c_str());
        return kNoNamespace;
    }
    if (!loopbackUp(&reason)) {
        fprintf(stderr, "netns-run: %s\n", reason.c_str());
        return 126;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "netns-run: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
