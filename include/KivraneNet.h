// Plain BSD sockets of the base library: the dotted-address test, blocking
// mode switches, a receive loop that collects what a peer sends, a send loop,
// a close, a TCP listener and a bound UDP socket. Sockets are plain ints; a
// value of 0 or below never denotes a usable socket here. No send may raise
// SIGPIPE, and every wait goes through the process clock.
#pragma once

#include <atomic>
#include <cstdint>

// 1 when the text splits at "." (runs of dots count as one) into at least four
// parts and each of the first four begins with a decimal digit; 0 otherwise.
int kivNetIsIpAddress(const char *text);

// Blocking mode switches (FIONBIO); 0 on success, -1 on failure.
int kivNetSetBlocking(int sock);
int kivNetSetNonBlocking(int sock);

// Asks for more after each chunk: the bytes received so far, their count and
// the caller's data; non-zero means wait for more.
typedef int (*KIV_NET_MORE_CB)(const char *data, uint64_t length, void *user);

// Waits up to 5 s for the first bytes, then receives until nothing is waiting
// and the callback (when given) asks for nothing more. Returns a buffer from
// KIV_MALLOC holding the bytes (one spare byte after them, not set), or null
// when nothing arrived; *length gets the count (0 on failure). The loop also
// ends when the peer closes, whatever the callback says.
char *kivNetRecvAll(int sock, uint32_t *length, KIV_NET_MORE_CB more, void *user);

// 1 when every byte was sent, else 0. A socket of 0 or below sends nothing and
// succeeds only for a length of 0.
int kivNetSendAll(int sock, const void *data, uint64_t length);

// 0 for a value of 0 or below, else closes the socket and returns 1.
int kivNetClose(int sock);

// A listening TCP socket bound to the given dotted address (null: every local
// address; a local-only service passes "127.0.0.1"), or -1. Port 0 takes a free
// port. Failures are printed through perror.
int kivNetTcpListen(const char *address, uint16_t port);

// A UDP socket bound to the given dotted address (null or empty: every local
// address), or -1. Failures are printed through perror.
int kivNetUdpOpen(const char *address, uint16_t port);

// Waits on a socket for at most `ms` of clock time: events as for poll.
// 1 ready, 7 time-out, 9 error, reset or a socket that is not open (a peer
// that only finished sending leaves its socket ready: its last bytes are readable). An abort
// flag, when given and set, ends the wait with 7 within one slice.
int kivNetWaitMs(int sock, short events, uint64_t ms, const std::atomic<uint32_t> *abortFlag);
// The same until the clock reads `deadlineMs` (a kivClockMonoMs reading): for a
// caller that fixed its deadline earlier, which a clock moved since does not push back.
int kivNetWaitUntilMs(int sock, short events, uint64_t deadlineMs, const std::atomic<uint32_t> *abortFlag);

// The user owning the other end of a connected socket on this machine: for a
// local (AF_UNIX) socket from the kernel's peer credentials, for TCP from the
// kernel's socket tables (/proc/net/tcp and tcp6), where the peer's socket is
// the row whose ends are ours swapped. 1 with *uid set; 0 when the peer is not
// a socket of this machine or cannot be found.
int kivNetPeerUid(int sock, uint32_t *uid);
// 1 when the peer's socket belongs to the effective user of this process; 0
// otherwise (unknown peers included). For local servers that serve only their user.
int kivNetPeerIsSameUser(int sock);
