// Plain sockets: address test, mode switches, receive and send loops, close,
// listeners. Waits are cut into slices of the process clock so a fast or
// manual clock drives them; sends use MSG_NOSIGNAL so a closed peer never
// raises SIGPIPE.
#include "KivraneNet.h"

#include "KivraneMemory.h"
#include "KivraneTime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const uint64_t kRecvFirstWaitMs = 5000; // how long kivNetRecvAll waits for a silent peer

// Splits like the base tokenizer: runs of separators count as one, leading
// separators are skipped. Returns the start of each of the first `count` tokens.
int firstTokens(const char *text, char separator, const char **starts, int count) {
    int found = 0;
    const char *p = text;
    while (*p && found < count) {
        while (*p == separator)
            ++p;
        if (!*p) break;
        starts[found++] = p;
        while (*p && *p != separator)
            ++p;
    }
    return found;
}

// Fills an IPv4 address from dotted text; null means every local address.
bool makeAddress(const char *address, uint16_t port, sockaddr_in *out) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!address) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, address, &out->sin_addr) == 1;
}

int failSocket(int sock, const char *message) {
    perror(message);
    if (sock != 0) close(sock);
    return -1;
}

} // namespace

int kivNetIsIpAddress(const char *text) {
    if (!text) return 0;
    const char *starts[4];
    if (firstTokens(text, '.', starts, 4) < 4) return 0;
    for (const char *start : starts)
        if (*start < '0' || *start > '9') return 0;
    return 1;
}

int kivNetSetBlocking(int sock) {
    int off = 0;
    return ioctl(sock, FIONBIO, &off);
}

int kivNetSetNonBlocking(int sock) {
    int on = 1;
    return ioctl(sock, FIONBIO, &on);
}

int kivNetWaitMs(int sock, short events, uint64_t ms, const std::atomic<uint32_t> *abortFlag) {
    if (sock < 0) return 9;
    return kivNetWaitUntilMs(sock, events, kivClockMonoMs() + ms, abortFlag);
}

int kivNetWaitUntilMs(int sock, short events, uint64_t deadline, const std::atomic<uint32_t> *abortFlag) {
    if (sock < 0) return 9;
    for (;;) {
        if (abortFlag && abortFlag->load()) return 7;
        uint64_t now = kivClockMonoMs();
        uint64_t remaining = now >= deadline ? 0 : deadline - now;
        timespec slice{0, 0};
        if (remaining > 0) {
            int64_t ns = kivClockRealSlice(remaining).count();
            slice.tv_sec = ns / 1000000000;
            slice.tv_nsec = ns % 1000000000;
        }
        pollfd entry{sock, events, 0};
        int rc = ppoll(&entry, 1, &slice, nullptr);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return 9;
        }
        if (rc > 0) {
            // An error, a reset or a socket that is not open. A peer that only
            // finished sending is not a hang-up: its last bytes are readable.
            if (entry.revents & (POLLNVAL | POLLERR | POLLHUP)) return 9;
            return 1;
        }
        if (remaining == 0) return 7;
    }
}

char *kivNetRecvAll(int sock, uint32_t *length, KIV_NET_MORE_CB more, void *user) {
    if (!length || sock <= 0) return nullptr;
    *length = 0;
    // A socket in error is left to the receive below to report.
    if (kivNetWaitMs(sock, POLLIN, kRecvFirstWaitMs, nullptr) == 7) return nullptr;

    char *result = nullptr;
    uint32_t total = 0;
    char scratch[1024];
    for (;;) {
        ssize_t got = recv(sock, scratch, sizeof scratch - 1, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // A non-blocking socket with nothing yet: wait instead of spinning.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                kivNetWaitMs(sock, POLLIN, kRecvFirstWaitMs, nullptr) != 7)
                continue;
            break;
        }
        // The peer closed: nothing more can come, whatever the callback wants.
        if (got == 0) break;
        if (uint64_t(total) + uint64_t(got) + 1 > UINT32_MAX) break;
        char *grown = static_cast<char *>(KIV_REALLOC(result, uint64_t(total) + uint64_t(got) + 1));
        if (!grown) break;
        result = grown;
        memcpy(result + total, scratch, size_t(got));
        total += uint32_t(got);
        int waiting = 0;
        if (ioctl(sock, FIONREAD, &waiting) != 0) waiting = 0;
        if (waiting != 0) continue;
        if (more && more(result, total, user)) continue;
        break;
    }
    *length = total;
    return result;
}

int kivNetSendAll(int sock, const void *data, uint64_t length) {
    if (sock <= 0 || !data) return length == 0 ? 1 : 0;
    const char *bytes = static_cast<const char *>(data);
    uint64_t sent = 0;
    while (sent < length) {
        size_t chunk = size_t(length - sent > (1u << 30) ? (1u << 30) : length - sent);
        ssize_t n = send(sock, bytes + sent, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += uint64_t(n);
    }
    return sent == length ? 1 : 0;
}

int kivNetClose(int sock) {
    if (sock <= 0) return 0;
    close(sock);
    return 1;
}

int kivNetTcpListen(const char *address, uint16_t port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        perror("cannot open socket");
        return -1;
    }
    int one = 1, bufferSize = 8192;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return failSocket(sock, "cannot setsockopt");
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) != 0)
        return failSocket(sock, "setsockopt SO_RCVBUF failed");
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        return failSocket(sock, "setsockopt SO_KEEPALIVE failed");
    sockaddr_in where;
    if (!makeAddress(address, port, &where)) {
        errno = EINVAL;
        return failSocket(sock, "bind");
    }
    if (bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) return failSocket(sock, "bind");
    // The system caps the backlog at its own maximum.
    if (listen(sock, INT_MAX) != 0) return failSocket(sock, "listen failed");
    return sock;
}

int kivNetUdpOpen(const char *address, uint16_t port) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (sock < 0) return -1;
    int one = 1, bufferSize = 8192;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return failSocket(sock, "cannot setsockopt");
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) != 0)
        return failSocket(sock, "setsockopt SO_RCVBUF failed");
    sockaddr_in where;
    if (!makeAddress(address && *address ? address : nullptr, port, &where)) {
        errno = EINVAL;
        return failSocket(sock, "bind");
    }
    if (bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) return failSocket(sock, "bind");
    return sock;
}

namespace {

// An address as the kernel's socket tables print it: the raw 32-bit words of
// the address in %08X each, then ":" and the port in %04X.
std::string tableAddress(const sockaddr_storage &address) {
    char text[64];
    if (address.ss_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        snprintf(text, sizeof text, "%08X:%04X", unsigned(in->sin_addr.s_addr),
                 unsigned(ntohs(in->sin_port)));
    } else {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        uint32_t words[4];
        memcpy(words, &in6->sin6_addr, sizeof words);
        snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", unsigned(words[0]), unsigned(words[1]),
                 unsigned(words[2]), unsigned(words[3]), unsigned(ntohs(in6->sin6_port)));
    }
    return text;
}

// The uid column of the table row whose local and remote ends are the given ones.
int tableRowUid(const char *table, const std::string &local, const std::string &remote, uint32_t *uid) {
    FILE *file = fopen(table, "re");
    if (!file) return 0;
    char line[512];
    int found = 0;
    while (!found && fgets(line, sizeof line, file)) {
        char rowLocal[64], rowRemote[64];
        unsigned state = 0, rowUid = 0;
        if (sscanf(line, " %*u: %63s %63s %X %*s %*s %*s %u", rowLocal, rowRemote, &state, &rowUid) != 4)
            continue;
        if (local == rowLocal && remote == rowRemote) {
            *uid = rowUid;
            found = 1;
        }
    }
    fclose(file);
    return found;
}

} // namespace

int kivNetPeerUid(int sock, uint32_t *uid) {
    if (sock <= 0 || !uid) return 0;
    sockaddr_storage mine{}, peer{};
    socklen_t mineSize = sizeof mine, peerSize = sizeof peer;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&mine), &mineSize) != 0) return 0;
    if (mine.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
        *uid = credentials.uid;
        return 1;
    }
    if (mine.ss_family != AF_INET && mine.ss_family != AF_INET6) return 0;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0) return 0;
    // The peer's row: its local end is our remote end and the other way round.
    std::string local = tableAddress(peer), remote = tableAddress(mine);
    if (tableRowUid(mine.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", local, remote, uid))
        return 1;
    // A connection between an IPv4 and an IPv6 socket: the IPv6 end sees the
    // IPv4 addresses mapped, and its row lies in the other table.
    auto mapped = [](const sockaddr_storage &v4) {
        sockaddr_storage v6{};
        auto *in = reinterpret_cast<const sockaddr_in *>(&v4);
        auto *out = reinterpret_cast<sockaddr_in6 *>(&v6);
        out->sin6_family = AF_INET6;
        out->sin6_port = in->sin_port;
        out->sin6_addr.s6_addr[10] = 0xFF;
        out->sin6_addr.s6_addr[11] = 0xFF;
        memcpy(&out->sin6_addr.s6_addr[12], &in->sin_addr, 4);
        return v6;
    };
    if (mine.ss_family == AF_INET)
        return tableRowUid("/proc/net/tcp6", tableAddress(mapped(peer)), tableAddress(mapped(mine)), uid);
    auto unmapped = [](const sockaddr_storage &v6, sockaddr_storage &v4) {
        auto *in = reinterpret_cast<const sockaddr_in6 *>(&v6);
        if (!IN6_IS_ADDR_V4MAPPED(&in->sin6_addr)) return false;
        auto *out = reinterpret_cast<sockaddr_in *>(&v4);
        out->sin_family = AF_INET;
        out->sin_port = in->sin6_port;
        memcpy(&out->sin_addr, &in->sin6_addr.s6_addr[12], 4);
        return true;
    };
    sockaddr_storage peer4{}, mine4{};
    if (!unmapped(peer, peer4) || !unmapped(mine, mine4)) return 0;
    return tableRowUid("/proc/net/tcp", tableAddress(peer4), tableAddress(mine4), uid);
}

int kivNetPeerIsSameUser(int sock) {
    uint32_t uid = 0;
    return kivNetPeerUid(sock, &uid) && uid == uint32_t(geteuid());
}
