// KIV_SSL: one TLS client connection over one TCP socket. Connect (blocking or
// non-blocking, with retries within a time limit), read, peek and write that
// wait on the socket (20 s writable, 60 s readable, repeated until data moves,
// the socket fails or the connection is aborted), an abort flag, a lock that
// callers hold around a whole request and reply, and close with a TLS shutdown.
//
// Every connection verifies the peer's chain against the trust policy of
// KivraneTlsPolicy.h and the peer's name against the host it was asked for,
// sends the server name, and speaks TLS 1.2 or later; a peer that fails is
// refused at connect with a report on standard output. Writes never raise
// SIGPIPE. All waits run on the process clock.
//
// Wait and connect results: 1 ready or connected, 7 time-out, 9 socket error
// or closed, 10 blocking TCP connect failed, 0 nothing attempted (no host, no
// socket, name not resolved, connect refused).
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct KIV_SSL KIV_SSL;

// Opens a connection; null on failure with *status set as above (status may be null).
KIV_SSL *kivSslConnect(const char *host, uint16_t port, int nonBlocking, uint32_t *status);
// kivSslConnect repeated while it times out (7), until the connect time limit has passed.
KIV_SSL *kivSslConnectRetry(const char *host, uint16_t port, int nonBlocking);
// Sets the retry time limit in seconds (15 at start); 0 changes nothing and returns 0.
int kivSslSetConnectTimeout(uint32_t seconds);
// Closes a live connection; anything else (a second close, null) does nothing.
// The session ends in order: close_notify, the socket's write side shut, and
// whatever the peer still sends read and dropped until it closes, at most 1 s
// of clock time, so every byte written reaches a peer that reads it. An aborted
// connection is closed at once, without close_notify. The caller may hold the
// connection's lock (it goes with the connection); no other thread may hold it.
void kivSslClose(KIV_SSL *ssl);

// Bytes read (> 0) or -1; after a socket error the failed read's own result (0 or below).
int kivSslRead(KIV_SSL *ssl, void *buffer, int size);
// Bytes available without consuming them, or the failed peek's result; -1 for
// null, an aborted connection or one whose TLS close has started.
int kivSslPeek(KIV_SSL *ssl, void *buffer, int size);
// Bytes written (> 0) or -1, or the failed write's own result after a socket error or a close by the peer.
int kivSslWrite(KIV_SSL *ssl, const void *buffer, int size);
// As kivSslWrite, for a caller that writes more on the connection right after:
// the bytes may be held back to go out with the next write's, which must follow.
int kivSslWriteMore(KIV_SSL *ssl, const void *buffer, int size);

// The connection's own lock, held by a caller around a whole request and reply.
// An unlock from a thread that does not hold it does nothing.
void kivSslLock(KIV_SSL *ssl);
void kivSslUnlock(KIV_SSL *ssl);
// Marks the connection aborted for good: every later (and every waiting) read,
// peek and write fails. May be called from another thread. 1, or 0 for null.
int kivSslAbort(KIV_SSL *ssl);
int kivSslIsAborted(KIV_SSL *ssl);

const char *kivSslGetHost(KIV_SSL *ssl);
uint16_t kivSslGetPort(KIV_SSL *ssl);
int kivSslGetSocket(KIV_SSL *ssl);
// Milliseconds the TLS handshake took.
uint32_t kivSslConnectTime(KIV_SSL *ssl);
// Traffic totals of the connection.
uint64_t kivSslBytesRead(KIV_SSL *ssl);
uint64_t kivSslBytesWritten(KIV_SSL *ssl);
// Failed requests on the connection, by kind; each starts at 0 with the
// connection and only the message layer raises them.
enum {
    KIV_SSL_FAIL_STREAM = 0, // the request record could not be streamed
    KIV_SSL_FAIL_WRITE = 1,  // the request could not be written
    KIV_SSL_FAIL_READ = 2,   // no reply was read
    KIV_SSL_FAIL_DECODE = 3, // the reply's payload did not decode
    KIV_SSL_FAIL_KINDS = 4,
};
uint32_t kivSslFailCount(KIV_SSL *ssl, int kind);
void kivSslFailRaise(KIV_SSL *ssl, int kind);
// A process-wide counter that nothing increments: always 0.
uint32_t kivSslGetCounter(void);

// Waits on a socket: mode 2 readable or writable (20 s), 3 writable (20 s),
// 4 readable (60 s); any other mode gives 7 at once. 1 ready, 7 time-out, 9 error.
int kivSocketWait(int sock, int mode);
// 1 at once for a blocking connection, else kivSocketWait on its socket; 9 for null.
int kivSslWait(KIV_SSL *ssl, int mode);

// Replaces the system resolver (name to dotted IPv4 text; 1 when found, 0 when
// not); null restores the system's. Names found are cached: a name that stops
// resolving connects to its first address.
typedef int (*KIV_SSL_RESOLVER)(const char *name, char *address, size_t size);
void kivSslSetResolver(KIV_SSL_RESOLVER resolver);
