// Packet-stream download and upload. One body thread and one stream thread
// per transfer share a run: the number queue, the received packets, the open
// connection and one condition on which every hand-over is signalled, so a
// waiter wakes when a packet, an acknowledgement or the end of a stream
// arrives and waits on the clock at most a second otherwise.
//
// Lock order: a run's lock before a direction's stream mutex; list and record
// locks are innermost. The stream thread owns its connection; the body only
// shuts it down (never closes it) to end a stream at once.
#include "transfer/cloudApiUdmPacketStream.h"

#include "cloudApiPacket.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmCompress.h"
#include "transfer/cloudApiUdmEngine.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t kPacketBytes = 1048576;
const uint64_t kPollMs = 1000;  // longest wait before a waiter looks again
const uint64_t kRetryMs = 1000; // pause after "not ready" or "out of range"
const int kMaxFailedRounds = 8; // connection rounds in a row without a packet
const uint64_t kBackOffMaxMs = 30000;
const int kMaxBadReplies = 16;    // replies refused before the transfer fails
const uint32_t kMaxReceived = 32; // packets waiting for the writer before the stream waits
const uint32_t kWindow = 1;       // requests (or packets) on the wire at once per stream: one at a time
const uint32_t kPacketLast = 0x1; // request: the last one; reply: the transfer is done
const uint32_t kPacketOutOfRange = 0x2;

uint32_t getUint(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(record, oid);
}
uint64_t getU64(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT64(record, oid);
}
bool flagged(KIV_CONTAINER *record, uint32_t bits) {
    return kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, bits) != 0;
}
bool cancelled(KIV_CONTAINER *record) {
    return flagged(record, KRV_UDM_FLAG_CANCELLED);
}
uint32_t nowSecs() {
    return uint32_t(kivTimeNowSecs());
}

// The process-wide streams of one direction. `lock` is the direction's stream
// mutex: it guards `running`, the stream counts of every record of that
// direction and the byte count of an upload.
struct Direction {
    std::mutex lock;
    std::condition_variable ended; // a stream of this direction ended
    uint32_t running = 0;
};
// Kept for the life of the process: a stream thread may still end while it exits.
Direction &downloadSide = *new Direction;
Direction &uploadSide = *new Direction;

void numberFree(void *) {}
void packetFree(void *item) {
    krvCloudPacketFree(static_cast<KRV_CLOUD_PACKET *>(item));
}

// What the body and its stream thread share. Lives until both let go of it.
struct StreamRun {
    KIV_CONTAINER *record;
    Direction &side;
    bool download;
    uint64_t total = 0;      // bytes granted (download) or in the working file (upload)
    uint32_t lastNumber = 0; // the highest number queued
    int fd = -1;             // upload: the working file
    KIV_LIST *numbers;       // number + 1 per item (a list holds no null item)
    KIV_LIST *received;      // download: packets waiting for the writer

    std::mutex lock; // guards conn, aborted, failure, spare and streamEnded
    std::condition_variable changed;
    KRV_TRANSFER_CONN *conn = nullptr; // the stream's open connection
    bool aborted = false;              // the body ended the stream
    bool streamEnded = false;
    std::string failure; // why the stream gave the transfer up
    KRV_CLOUD_STATUS failureCode = KRV_CLOUD_STATUS_TRANSFER_ABORT;
    std::vector<KRV_CLOUD_PACKET *> spare; // used packets, kept for the next requests

    StreamRun(KIV_CONTAINER *r, bool down)
        : record(r), side(down ? downloadSide : uploadSide), download(down),
          numbers(kivListCreate(numberFree)), received(kivListCreate(packetFree)) {}
    ~StreamRun() {
        kivListFree(numbers);
        kivListFree(received);
        for (KRV_CLOUD_PACKET *p : spare)
            krvCloudPacketFree(p);
        if (fd >= 0) close(fd);
    }

    // Wakes every waiter of the run, after a change they may be waiting for.
    void wake() {
        { std::lock_guard<std::mutex> hold(lock); }
        changed.notify_all();
    }
    // Waits on the clock for at most `ms` until `done` holds (looked at under the lock).
    bool waitFor(uint64_t ms, const std::function<bool()> &done) {
        std::unique_lock<std::mutex> hold(lock);
        return kivClockWaitFor(changed, hold, ms, done);
    }
    // Ends the stream at once: its connection is shut down (the stream, which
    // owns it, closes it) and its pauses end.
    void abort() {
        {
            std::lock_guard<std::mutex> hold(lock);
            aborted = true;
            if (conn) {
                int sock = kivSslGetSocket(conn->ssl);
                if (sock >= 0) shutdown(sock, SHUT_RDWR);
                kivSslAbort(conn->ssl);
            }
        }
        changed.notify_all();
    }
    bool isAborted() {
        std::lock_guard<std::mutex> hold(lock);
        return aborted;
    }
    bool ended() {
        std::lock_guard<std::mutex> hold(lock);
        return streamEnded;
    }
    // The stream gives the transfer up.
    void fail(const char *reason, KRV_CLOUD_STATUS code) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (failure.empty()) {
                failure = reason;
                failureCode = code;
            }
        }
        krvCloudUdmFail(record, reason);
        changed.notify_all();
    }
    std::string failureText() {
        std::lock_guard<std::mutex> hold(lock);
        return failure;
    }
    KRV_CLOUD_STATUS code() {
        std::lock_guard<std::mutex> hold(lock);
        return failureCode;
    }

    void queue(uint32_t number, bool atHead) {
        void *item = reinterpret_cast<void *>(uintptr_t(number) + 1);
        if (atHead)
            kivListPrepend(numbers, item);
        else
            kivListAppend(numbers, item);
    }
    bool take(uint32_t *number) {
        void *item = kivListPop(numbers);
        if (!item) return false;
        *number = uint32_t(reinterpret_cast<uintptr_t>(item) - 1);
        return true;
    }

    // A packet for a request: a new one, or a used one made as new (a reply
    // or a written packet leaves its bytes in it, which must not travel back).
    KRV_CLOUD_PACKET *packet(uint32_t type) {
        KRV_CLOUD_PACKET *used = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!spare.empty()) {
                used = spare.back();
                spare.pop_back();
            }
        }
        const std::string udmId = kivContainerText(record, KRV_UDM_TRANSFER_ID);
        if (used) {
            krvCloudPacketClear(used, type, udmId.c_str());
            return used;
        }
        return krvCloudPacketCreate(type, udmId.c_str(), kPacketBytes);
    }
    void recycle(KRV_CLOUD_PACKET *p) {
        if (!p) return;
        std::lock_guard<std::mutex> hold(lock);
        if (spare.size() < 2 * kWindow)
            spare.push_back(p);
        else
            krvCloudPacketFree(p);
    }
};
using RunRef = std::shared_ptr<StreamRun>;

// The bytes packet `number` holds in a file of `total` bytes.
uint64_t packetBytes(uint64_t total, uint32_t number) {
    uint64_t start = uint64_t(number) * kPacketBytes;
    return start >= total ? 0 : std::min<uint64_t>(kPacketBytes, total - start);
}

// ---- Ends -------------------------------------------------------------------------

// Ends the transfer in state 19: the code, the reason (unless one is there), a
// report. The data phase is over first, so that the report goes out.
void endFailed(KIV_CONTAINER *record, KRV_CLOUD_STATUS code, const char *reason) {
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_ERROR);
    kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(code));
    if (!cancelled(record)) krvCloudUdmFail(record, reason);
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL);
    krvCloudUdmStateReport(record, KRV_UDM_STATE_ERROR, 0, 0);
}

// ---- Stream threads: start, rounds, end -------------------------------------------

struct StreamStart {
    RunRef run;
};

void *downloadStreamThread(void *argument);
void *uploadStreamThread(void *argument);

// Waits until fewer streams of the direction than the record allows run in the
// process, then starts one. False when the transfer was cancelled meanwhile or
// the thread could not start.
bool startStream(const RunRef &run) {
    KIV_CONTAINER *record = run->record;
    Direction &side = run->side;
    {
        std::unique_lock<std::mutex> hold(side.lock);
        for (;;) {
            if (cancelled(record)) return false;
            uint32_t limit = getUint(record, KRV_UDM_TRANSFER_STREAM_LIMIT);
            if (side.running < limit) break;
            kivClockWaitFor(side.ended, hold, kPollMs,
                            [&] { return side.running < getUint(record, KRV_UDM_TRANSFER_STREAM_LIMIT); });
        }
        kivContainerInc(record, KRV_UDM_TRANSFER_STREAMS_COUNTED, __FILE__, __LINE__);
        kivContainerInc(record, KRV_UDM_TRANSFER_STREAMS_RUNNING, __FILE__, __LINE__);
        ++side.running;
    }
    auto *start = new StreamStart{run};
    pthread_t thread = run->download ? kivThreadStartJoinable("UDM_CLIENT_DOWNLOAD_STREAM_THREAD", nullptr,
                                                              nullptr, downloadStreamThread, start)
                                     : kivThreadStartJoinable("UDM_CLIENT_UPLOAD_STREAM_THREAD", nullptr,
                                                              nullptr, uploadStreamThread, start);
    if (thread != pthread_t{}) {
        pthread_detach(thread);
        return true;
    }
    delete start;
    {
        std::lock_guard<std::mutex> hold(side.lock);
        kivContainerDec(record, KRV_UDM_TRANSFER_STREAMS_COUNTED, __FILE__, __LINE__);
        kivContainerDec(record, KRV_UDM_TRANSFER_STREAMS_RUNNING, __FILE__, __LINE__);
        --side.running;
    }
    side.ended.notify_all();
    return false;
}

void streamEnded(const RunRef &run) {
    Direction &side = run->side;
    {
        std::lock_guard<std::mutex> hold(side.lock);
        kivContainerDec(run->record, KRV_UDM_TRANSFER_STREAMS_COUNTED, __FILE__, __LINE__);
        kivContainerDec(run->record, KRV_UDM_TRANSFER_STREAMS_RUNNING, __FILE__, __LINE__);
        --side.running;
    }
    side.ended.notify_all();
    {
        std::lock_guard<std::mutex> hold(run->lock);
        run->streamEnded = true;
    }
    run->changed.notify_all();
}

bool streamMustEnd(const RunRef &run) {
    return run->isAborted() || cancelled(run->record);
}

// How a connection round ended.
enum class Round {
    End,    // the stream is done (or told to stop)
    Failed, // the connection failed: a new round
};

// Counts a failed round; false when the stream must end (transfer failed or
// cancelled). From the second failure in a row the next round waits, on the
// clock, 1 s, then twice as long each time, at most 30 s.
bool roundFailed(const RunRef &run, int *failedInRow, bool counted) {
    KIV_CONTAINER *record = run->record;
    if (!counted) kivContainerInc(record, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
    if (streamMustEnd(run)) return false;
    // A download whose bytes are all written only still owes its last request.
    if (run->download && flagged(record, KRV_UDM_FLAG_DATA_OVER)) return false;
    if (++*failedInRow >= kMaxFailedRounds) {
        char reason[128];
        snprintf(reason, sizeof reason, "File server not reachable after %d connection rounds",
                 kMaxFailedRounds);
        run->fail(reason, KRV_CLOUD_STATUS_TRANSFER_ABORT);
        return false;
    }
    if (*failedInRow > 1) {
        uint64_t backOff = std::min<uint64_t>(kBackOffMaxMs, 1000ull << std::min(*failedInRow - 2, 15));
        run->waitFor(backOff, [&] {
            return run->aborted || (run->download && flagged(record, KRV_UDM_FLAG_DATA_OVER));
        });
    }
    return !streamMustEnd(run);
}

uint16_t streamPort(KIV_CONTAINER *record) {
    if (getUint(record, KRV_UDM_TRANSFER_PROTOCOL) == KRV_UDM_PROTOCOL_PASSIVE_OPENSSL)
        return krvCloudPort(KRV_CLOUD_PORT_PACKET_STREAM);
    return uint16_t(getUint(record, KRV_UDM_TRANSFER_PORT));
}

// Runs connection rounds until `loop` ends the stream; each round's connection
// is watched by the download watchdog and can be cut by the body.
void streamRounds(const RunRef &run, const std::function<Round(KRV_TRANSFER_CONN *, int *)> &loop) {
    KIV_CONTAINER *record = run->record;
    const std::string host = kivContainerText(record, KRV_UDM_TRANSFER_HOST);
    const uint16_t port = streamPort(record);
    int failedInRow = 0;
    while (!streamMustEnd(run)) {
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host.c_str(), port);
        if (!conn) {
            if (!roundFailed(run, &failedInRow, false)) break;
            continue;
        }
        KIV_CONTAINER *entry = krvCloudWatchdogAdd(conn, record);
        if (!entry) {
            krvCloudTransferClose(conn);
            run->fail("Transfer watchdog not running", KRV_CLOUD_STATUS_INTERNAL_ERROR);
            break;
        }
        {
            std::lock_guard<std::mutex> hold(run->lock);
            run->conn = conn;
        }
        const uint32_t countBefore = getUint(record, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS);
        Round result = streamMustEnd(run) ? Round::End : loop(conn, &failedInRow);
        {
            std::lock_guard<std::mutex> hold(run->lock);
            run->conn = nullptr;
        }
        // Once done no watchdog pass runs on the entry: a round the watchdog cut shows in its count.
        krvCloudWatchdogDone(entry);
        bool cut = getUint(record, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) != countBefore;
        krvCloudTransferClose(conn);
        if (result == Round::End) break;
        if (!roundFailed(run, &failedInRow, cut)) break;
    }
}

// ---- Download ---------------------------------------------------------------------

// Takes a reply to the request for `asked`: true when it is exactly that
// packet of the granted file.
bool replyFits(const RunRef &run, KRV_CLOUD_PACKET *reply, uint32_t asked) {
    uint32_t length = krvCloudPacketLength(reply);
    return krvCloudPacketNumber(reply) == asked && krvCloudPacketUserData(reply) == run->total &&
           length == krvCloudPacketTotalLength(reply) - KRV_CLOUD_PACKET_FIXED && length > 0 &&
           length == packetBytes(run->total, asked);
}

// A request on the wire whose reply has not been read yet.
struct InFlight {
    uint32_t number;
    bool queued; // taken from the queue (the last request beyond the file is not)
    uint64_t bytes;
    KRV_CLOUD_PACKET *packet;
};

// After a failed round: the numbers still in flight go back to the head of
// the queue in their order, ahead of everything else.
void giveBack(const RunRef &run, std::deque<InFlight> &flight, std::vector<KRV_CLOUD_PACKET *> *slots) {
    for (auto it = flight.rbegin(); it != flight.rend(); ++it) {
        if (it->queued) run->queue(it->number, true);
        if (slots)
            slots->push_back(it->packet);
        else
            run->recycle(it->packet);
    }
    flight.clear();
}

// One request at a time: the next goes out once the reply to the last was
// read. Speed comes from several transfers streaming at once.
Round downloadLoop(const RunRef &run, KRV_TRANSFER_CONN *conn, int *failedInRow, int *badReplies) {
    KIV_CONTAINER *record = run->record;
    std::deque<InFlight> flight;
    bool sentLast = false;
    uint64_t pauseUntil = 0; // clock ms: no new request before (after "not ready" or "out of range")
    auto paused = [&] { return kivClockMonoMs() < pauseUntil && !flagged(record, KRV_UDM_FLAG_DATA_OVER); };
    for (;;) {
        // Told to stop (by someone else than the last request): done.
        if (streamMustEnd(run) || (!sentLast && flagged(record, KRV_UDM_FLAG_STREAMS_STOP))) {
            giveBack(run, flight, nullptr);
            return Round::End;
        }
        kivContainerSet(record, KRV_UDM_TRANSFER_LAST_PROGRESS, nowSecs());
        // The writer keeps up or the stream waits: at most kMaxReceived packets wait in memory.
        while (!sentLast && flight.size() < kWindow &&
               kivListCount(run->received) + flight.size() < kMaxReceived && !paused()) {
            bool last = flagged(record, KRV_UDM_FLAG_DATA_OVER);
            uint32_t number = 0;
            bool queued = run->take(&number);
            if (!queued) {
                // Every number is out: only the last request (beyond the file) is left to send.
                if (!last) break;
                number = run->lastNumber;
            }
            KRV_CLOUD_PACKET *packet = run->packet(KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_DOWNLOAD);
            if (!packet) {
                if (queued) run->queue(number, false);
                break;
            }
            krvCloudPacketSetNumber(packet, number);
            krvCloudPacketSetLength(packet, 0);
            krvCloudPacketSetFlags(packet, last ? kPacketLast : 0);
            krvCloudPacketSetUserData(packet, 0);
            krvCloudPacketSetOffset(packet, 0);
            krvCloudPacketSetProgress(
                packet, std::to_string(getUint(record, KRV_UDM_TRANSFER_STREAMS_COUNTED)).c_str());
            if (krvCloudPacketWrite(conn->ssl, packet) != 1) {
                if (queued) run->queue(number, true);
                run->recycle(packet);
                giveBack(run, flight, nullptr);
                return Round::Failed;
            }
            flight.push_back({number, queued, 0, packet});
            if (last) {
                sentLast = true;
                kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_STREAMS_STOP);
            }
        }
        if (flight.empty()) {
            // Nothing may go out now: wait for a number, room, the end of a pause or the end of the data.
            uint64_t now = kivClockMonoMs();
            run->waitFor(pauseUntil > now ? pauseUntil - now : kPollMs, [&] {
                return run->aborted || flagged(record, KRV_UDM_FLAG_DATA_OVER) ||
                       (kivClockMonoMs() >= pauseUntil && kivListCount(run->numbers) > 0 &&
                        kivListCount(run->received) < kMaxReceived);
            });
            continue;
        }
        InFlight asked = flight.front();
        flight.pop_front();
        KRV_CLOUD_PACKET *packet = asked.packet;
        const bool lastReply = sentLast && flight.empty();
        if (krvCloudPacketRead(conn->ssl, packet) != 1) {
            flight.push_front(asked);
            giveBack(run, flight, nullptr);
            return lastReply ? Round::End : Round::Failed;
        }
        if (lastReply) {
            run->recycle(packet);
            return Round::End;
        }
        uint64_t fileSize = krvCloudPacketUserData(packet);
        uint32_t length = krvCloudPacketLength(packet);
        uint32_t flags = krvCloudPacketFlags(packet);
        if (fileSize != 0 && length > 0) {
            if (!replyFits(run, packet, asked.number)) {
                run->recycle(packet);
                run->queue(asked.number, false);
                if (++*badReplies > kMaxBadReplies) {
                    giveBack(run, flight, nullptr);
                    run->fail("The file server sent packets that do not belong to the file",
                              KRV_CLOUD_STATUS_TRANSFER_ABORT);
                    return Round::End;
                }
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(run->side.lock);
                kivContainerSetString(record, KRV_UDM_TRANSFER_PROGRESS_TEXT, krvCloudPacketProgress(packet));
                kivContainerSetDouble(record, KRV_UDM_TRANSFER_RATE, krvCloudPacketRate(packet));
            }
            kivListAppend(run->received, packet);
            *failedInRow = 0;
            run->wake();
            continue;
        }
        run->recycle(packet);
        if (fileSize != 0) {
            // Not ready yet: the same number again after a pause, behind the others.
            run->queue(asked.number, false);
        } else if (flags & kPacketLast) {
            // The server ends the transfer; a file it has not sent whole fails in the writer.
            run->queue(asked.number, true);
            giveBack(run, flight, nullptr);
            return Round::End;
        } else if (flags & kPacketOutOfRange) {
            // Beyond the file: dropped.
        } else {
            // Neither a packet nor a known answer: a refusal, counted.
            run->queue(asked.number, false);
            if (++*badReplies > kMaxBadReplies) {
                giveBack(run, flight, nullptr);
                run->fail("The file server refused the file", KRV_CLOUD_STATUS_TRANSFER_ABORT);
                return Round::End;
            }
        }
        pauseUntil = kivClockMonoMs() + kRetryMs;
    }
}

void *downloadStreamThread(void *argument) {
    std::unique_ptr<StreamStart> start(static_cast<StreamStart *>(argument));
    RunRef run = start->run;
    int badReplies = 0;
    streamRounds(run, [&](KRV_TRANSFER_CONN *conn, int *failedInRow) {
        return downloadLoop(run, conn, failedInRow, &badReplies);
    });
    streamEnded(run);
    return nullptr;
}

// The received packet of that number, taken out of the list; null when it has not come.
KRV_CLOUD_PACKET *takeReceived(KIV_LIST *received, uint32_t number) {
    KRV_CLOUD_PACKET *found = nullptr;
    if (!kivListLock(received)) return nullptr;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(received, &cursor)) {
        if (krvCloudPacketNumber(static_cast<KRV_CLOUD_PACKET *>(item)) == number) {
            found = static_cast<KRV_CLOUD_PACKET *>(kivListRemoveAtCursor(received, &cursor));
            break;
        }
    }
    kivListUnlock(received);
    return found;
}

bool hasReceived(KIV_LIST *received, uint32_t number) {
    bool found = false;
    if (!kivListLock(received)) return false;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(received, &cursor))
        if (krvCloudPacketNumber(static_cast<KRV_CLOUD_PACKET *>(item)) == number) {
            found = true;
            break;
        }
    kivListUnlock(received);
    return found;
}

// The local file: target + "/" + the name part of the server's file, with a
// random prefix when the caller unpacks into the target itself.
bool localPathOf(KIV_CONTAINER *record, std::string *path) {
    char name[1024];
    std::string target = kivContainerText(record, KRV_UDM_TRANSFER_TARGET);
    if (target.empty() ||
        !krvCloudUdmDownloadName(kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE).c_str(), name,
                                 sizeof name))
        return false;
    uint32_t callerFlags = getUint(record, KRV_UDM_TRANSFER_CALLER_FLAGS);
    std::string prefix;
    if ((callerFlags & KRV_UDM_CALL_INTO_TARGET) && !(callerFlags & KRV_UDM_CALL_PLAIN_NAME)) {
        KivraneCStore store;
        const char *hex = kivEncryptRandomHex(6, &store);
        if (!hex) return false;
        prefix = std::string(hex) + "-";
    }
    *path = target + "/" + prefix + name;
    return true;
}

enum class Outcome { Done, Cancelled, Failed, CreateError, WriteError };

// Writes the packets in number order until every granted byte is in the file.
Outcome writePackets(const RunRef &run, KIV_FILE_REPLACE *file) {
    KIV_CONTAINER *record = run->record;
    uint32_t expected = 0;
    uint64_t done = 0;
    while (done < run->total) {
        if (cancelled(record)) return run->failureText().empty() ? Outcome::Cancelled : Outcome::Failed;
        KRV_CLOUD_PACKET *packet = takeReceived(run->received, expected);
        if (!packet) {
            // A stream that ended before the file was whole will send nothing more.
            if (run->ended()) return Outcome::Failed;
            run->waitFor(kPollMs, [&] { return run->streamEnded || hasReceived(run->received, expected); });
            continue;
        }
        uint32_t length = krvCloudPacketLength(packet);
        int written = kivFileReplaceWrite(file, krvCloudPacketData(packet), length);
        run->recycle(packet);
        run->wake(); // room for the stream
        if (!written) return Outcome::WriteError;
        done += length;
        kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, done);
        kivContainerSet(record, KRV_UDM_TRANSFER_LAST_SEEN, nowSecs());
        ++expected;
    }
    return Outcome::Done;
}

void storeLists(const RunRef &run) {
    kivContainerSet(run->record, KRV_UDM_TRANSFER_PACKETS, uint64_t(uintptr_t(run->received)));
    kivContainerSet(run->record, KRV_UDM_TRANSFER_PACKET_QUEUE, uint64_t(uintptr_t(run->numbers)));
}

// The lists die with the run; the record must not point at them any more.
void forgetLists(KIV_CONTAINER *record) {
    kivContainerSet(record, KRV_UDM_TRANSFER_PACKETS, 0);
    kivContainerSet(record, KRV_UDM_TRANSFER_PACKET_QUEUE, 0);
}

// ---- Upload ------------------------------------------------------------------------

// One packet at a time: the next goes out once the last was acknowledged;
// bytes count only once acknowledged.
Round uploadLoop(const RunRef &run, KRV_TRANSFER_CONN *conn, int *failedInRow,
                 std::vector<KRV_CLOUD_PACKET *> &slots, KRV_CLOUD_PACKET *ack) {
    KIV_CONTAINER *record = run->record;
    const std::string path = kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE);
    const std::string udmId = kivContainerText(record, KRV_UDM_TRANSFER_ID);
    std::deque<InFlight> flight;
    uint64_t sending = 0; // bytes in flight
    for (;;) {
        if (streamMustEnd(run)) {
            giveBack(run, flight, &slots);
            return Round::End;
        }
        uint64_t done;
        {
            std::lock_guard<std::mutex> hold(run->side.lock);
            done = getU64(record, KRV_UDM_TRANSFER_DONE_BYTES);
        }
        if (done >= run->total) {
            giveBack(run, flight, &slots);
            return Round::End;
        }
        kivContainerSet(record, KRV_UDM_TRANSFER_LAST_PROGRESS, nowSecs());
        kivContainerSet(record, KRV_UDM_TRANSFER_NUMBERS_LEFT, kivListCount(run->numbers));
        uint32_t number = 0;
        while (!slots.empty() && run->take(&number)) {
            uint64_t want = packetBytes(run->total, number);
            if (want == 0) continue; // beyond the file: nothing to send
            KRV_CLOUD_PACKET *packet = slots.back();
            // As new: the 4 bytes after a shorter payload must not carry the last packet's.
            krvCloudPacketClear(packet, KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_UPLOAD, udmId.c_str());
            ssize_t got = pread(run->fd, krvCloudPacketData(packet), size_t(want),
                                off_t(uint64_t(number) * kPacketBytes));
            if (got != ssize_t(want)) {
                run->queue(number, true);
                giveBack(run, flight, &slots);
                run->fail("Unable to read the working file", KRV_CLOUD_STATUS_SOURCE_FILE_OPEN_ERROR);
                return Round::End;
            }
            krvCloudPacketSetPath(packet, path.c_str());
            krvCloudPacketSetUserData(packet, run->total);
            krvCloudPacketSetNumber(packet, number);
            krvCloudPacketSetFlags(packet, 0);
            krvCloudPacketSetLength(packet, uint32_t(want));
            // The byte count the server holds once it has taken this packet.
            krvCloudPacketSetOffset(packet, done + sending + want);
            krvCloudPacketSetProgress(
                packet, std::to_string(getUint(record, KRV_UDM_TRANSFER_STREAMS_COUNTED)).c_str());
            if (krvCloudPacketWrite(conn->ssl, packet) != 1) {
                run->queue(number, true);
                giveBack(run, flight, &slots);
                return Round::Failed;
            }
            slots.pop_back();
            flight.push_back({number, true, want, packet});
            sending += want;
        }
        if (flight.empty()) {
            run->waitFor(kPollMs, [&] { return run->aborted || kivListCount(run->numbers) > 0; });
            continue;
        }
        if (krvCloudPacketRead(conn->ssl, ack) != 1) {
            giveBack(run, flight, &slots);
            return Round::Failed;
        }
        InFlight sent = flight.front();
        flight.pop_front();
        slots.push_back(sent.packet);
        sending -= sent.bytes;
        kivContainerSetString(record, KRV_UDM_TRANSFER_PROGRESS_TEXT, krvCloudPacketProgress(ack));
        kivContainerSetDouble(record, KRV_UDM_TRANSFER_RATE, krvCloudPacketRate(ack));
        {
            std::lock_guard<std::mutex> hold(run->side.lock);
            kivContainerAdd64(record, KRV_UDM_TRANSFER_DONE_BYTES, sent.bytes);
        }
        kivContainerSet(record, KRV_UDM_TRANSFER_LAST_SEEN, nowSecs());
        *failedInRow = 0;
        run->wake();
    }
}

void *uploadStreamThread(void *argument) {
    std::unique_ptr<StreamStart> start(static_cast<StreamStart *>(argument));
    RunRef run = start->run;
    const std::string udmId = kivContainerText(run->record, KRV_UDM_TRANSFER_ID);
    std::vector<KRV_CLOUD_PACKET *> slots;
    for (uint32_t i = 0; i < kWindow; ++i)
        slots.push_back(
            krvCloudPacketCreate(KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_UPLOAD, udmId.c_str(), kPacketBytes));
    KRV_CLOUD_PACKET *ack =
        krvCloudPacketCreate(KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_UPLOAD, udmId.c_str(), kPacketBytes);
    if (ack && std::find(slots.begin(), slots.end(), nullptr) == slots.end()) {
        streamRounds(run, [&](KRV_TRANSFER_CONN *conn, int *failedInRow) {
            return uploadLoop(run, conn, failedInRow, slots, ack);
        });
    } else {
        run->fail("Out of memory for the upload packets", KRV_CLOUD_STATUS_MEMORY_ALLOCATION_ERROR);
    }
    for (KRV_CLOUD_PACKET *packet : slots)
        krvCloudPacketFree(packet);
    krvCloudPacketFree(ack);
    streamEnded(run);
    return nullptr;
}

uint64_t bytesDone(const RunRef &run) {
    std::lock_guard<std::mutex> hold(run->side.lock);
    return getU64(run->record, KRV_UDM_TRANSFER_DONE_BYTES);
}

// Queues the numbers 0 to `last`.
void queueNumbers(const RunRef &run, uint32_t last) {
    run->lastNumber = last;
    for (uint32_t n = 0; n <= last; ++n)
        run->queue(n, false);
}

// Waits until the stream thread has ended. A stream that owes only its last
// request gets one look's time for it; a server that does not answer it is
// not waited for.
void waitStreamGone(const RunRef &run) {
    if (!run->waitFor(kPollMs, [&] { return run->streamEnded; })) run->abort();
    while (!run->waitFor(kPollMs, [&] { return run->streamEnded; })) {
    }
}

} // namespace

// ---- Public ------------------------------------------------------------------------

uint32_t krvCloudUdmDownloadStreams(void) {
    std::lock_guard<std::mutex> hold(downloadSide.lock);
    return downloadSide.running;
}

uint32_t krvCloudUdmUploadStreams(void) {
    std::lock_guard<std::mutex> hold(uploadSide.lock);
    return uploadSide.running;
}

int krvCloudUdmDownloadName(const char *serverPath, char *out, size_t size) {
    if (!serverPath || !out || size == 0) return 0;
    const char *name = serverPath;
    for (const char *p = serverPath; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    size_t length = strlen(name);
    if (length == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || length >= size) return 0;
    memcpy(out, name, length + 1);
    return 1;
}

void krvCloudUdmPacketDownload(KIV_CONTAINER *record) {
    if (!record) return;
    auto run = std::make_shared<StreamRun>(record, true);
    run->total = getU64(record, KRV_UDM_TRANSFER_TOTAL_BYTES);
    storeLists(run);
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, 0);
    kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0, KRV_UDM_FLAG_TOOL,
                            KRV_UDM_FLAG_DATA_OVER | KRV_UDM_FLAG_STREAMS_STOP);
    const int32_t started = kivTimeNowSecs();

    Outcome outcome = Outcome::Done;
    bool streaming = false;
    std::string localPath;
    KIV_FILE_REPLACE *file = nullptr;
    // Numbers 0 to N+1: one or two beyond the file's last packet, as the server expects.
    const uint64_t last = run->total / kPacketBytes + 1;
    if (last >= UINT32_MAX || !localPathOf(record, &localPath) ||
        !(file = kivFileReplaceOpen(localPath.c_str(), 0644))) {
        outcome = Outcome::CreateError;
    } else if (run->total > 0) {
        // A granted size of 0 has nothing to fetch: the empty file is the download.
        queueNumbers(run, uint32_t(last));
        streaming = startStream(run);
        if (streaming)
            outcome = writePackets(run, file);
        else
            outcome = cancelled(record) ? Outcome::Cancelled : Outcome::Failed;
    }
    // The file takes its name only when whole; any other end removes it.
    if (outcome == Outcome::Done) {
        if (!kivFileReplaceCommit(file)) outcome = Outcome::WriteError;
    } else {
        kivFileReplaceCancel(file);
    }

    // The stream sends its last request, or is cut off at once when the download failed.
    kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0, KRV_UDM_FLAG_DATA_OVER,
                            KRV_UDM_FLAG_GRANTED);
    if (outcome != Outcome::Done) run->abort();
    run->wake();
    if (streaming) waitStreamGone(run);
    forgetLists(record);

    switch (outcome) {
    case Outcome::Done:
        kivContainerSet(record, KRV_UDM_TRANSFER_DURATION, uint32_t(kivTimeNowSecs() - started));
        kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_OK));
        kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, localPath.c_str());
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_DECOMPRESS_WAIT);
        krvCloudUdmDecompressQueue(record);
        kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL);
        break;
    case Outcome::CreateError:
        endFailed(record, KRV_CLOUD_STATUS_TARGET_FILE_CREATE_ERROR, "Unable to create the downloaded file");
        break;
    case Outcome::WriteError:
        endFailed(record, KRV_CLOUD_STATUS_TARGET_FILE_WRITE_ERROR, "Unable to write the downloaded file");
        break;
    case Outcome::Cancelled:
        endFailed(record, KRV_CLOUD_STATUS_TRANSFER_ABORT, "Download cancelled");
        break;
    case Outcome::Failed: {
        std::string reason = run->failureText();
        endFailed(record, run->code(),
                  reason.empty() ? "The file server ended the download early" : reason.c_str());
        break;
    }
    }
}

void krvCloudUdmPacketUpload(KIV_CONTAINER *record) {
    if (!record) return;
    auto run = std::make_shared<StreamRun>(record, false);
    const std::string path = kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE);
    struct stat info;
    bool readable = !path.empty() && (run->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0 &&
                    fstat(run->fd, &info) == 0 && S_ISREG(info.st_mode);
    run->total = readable ? uint64_t(info.st_size) : 0;
    storeLists(run);
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, 0);
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES, run->total);
    kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0, KRV_UDM_FLAG_TOOL, KRV_UDM_FLAG_DATA_OVER);
    const int32_t started = kivTimeNowSecs();

    if (!readable) {
        forgetLists(record);
        kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_GRANTED);
        endFailed(record, KRV_CLOUD_STATUS_SOURCE_FILE_OPEN_ERROR,
                  "Unable to open the upload's working file");
        return;
    }
    bool streaming = false;
    if (run->total > 0) {
        queueNumbers(run, uint32_t(run->total / kPacketBytes));
        streaming = startStream(run);
    }
    // Until every byte is acknowledged, the transfer is cancelled or the stream gives up.
    while (run->total > 0) {
        if (cancelled(record) || bytesDone(run) >= run->total) break;
        if (!streaming || run->ended()) break;
        run->waitFor(kPollMs, [&] { return run->streamEnded || bytesDone(run) >= run->total; });
    }
    const bool whole = bytesDone(run) >= run->total;
    const std::string failure = run->failureText();
    if (!whole || cancelled(record)) run->abort();
    // The stream ends at its next look (or was cut off just now); nothing of the run outlives the body.
    if (streaming) waitStreamGone(run);
    forgetLists(record);
    kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0, KRV_UDM_FLAG_DATA_OVER,
                            KRV_UDM_FLAG_GRANTED);

    if (!whole && !failure.empty()) {
        endFailed(record, run->code(), failure.c_str());
    } else if (cancelled(record)) {
        kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL);
        // Every byte had gone: the server holds the file, the transfer ends as an error.
        if (whole) {
            kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_ERROR);
            kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_OK));
            krvCloudUdmStateReport(record, KRV_UDM_STATE_ERROR, 1, 0);
            krvCloudUdmFail(record, "Upload error");
        } else {
            kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_UPLOAD_READY);
            kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_TRANSFER_ABORT));
            krvCloudUdmStateReport(record, KRV_UDM_STATE_UPLOAD_READY, 1, run->total);
        }
    } else if (!whole) {
        endFailed(record, KRV_CLOUD_STATUS_TRANSFER_ABORT, "The upload stream ended early");
    } else {
        kivContainerSet(record, KRV_UDM_TRANSFER_DURATION, uint32_t(kivTimeNowSecs() - started));
        kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_OK));
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
        if (flagged(record, KRV_UDM_FLAG_TEMP_FILE)) kivFileRemove(path.c_str());
        kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL);
    }
}
