// The send stage of the sync upload: each entry the farm asked for is
// offered (or found a duplicate) and its file sent in 20 MiB chunks, under
// the process's upload gate; a pack file is removed once sent.
#include "transfer/cloudApiSyncUpload.h"

#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUploadStages.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSemaphore.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

// Takes entries off the client's transfer queue until the check stage is done and the counts
// agree, waiting on the client's wake count between rounds. An entry with work to do is offered in
// one request and, if accepted, read chunk by chunk into a buffer that the thread owns and reuses
// from file to file. Popping an entry makes this stage its owner: on each way out it is freed and
// raises filesDequeued once, and the loop's normal end depends on that count. Failures go into the
// client's counters and do not stop the loop.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

using namespace syncUpload;

namespace {

// Reads up to `size` bytes, as many as there are; -1 on a read error.
int64_t readChunk(int fd, uint8_t *buffer, uint64_t size) {
    uint64_t got = 0;
    // read may return less than asked before the end of the file, so the loop goes on until the
    // buffer is full or read gives 0. The caller depends on this: it takes a short chunk as the
    // file's end.
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += uint64_t(n);
    }
    return int64_t(got);
}

// The chunk loop of one accepted file; true when its last chunk went out.
bool sendChunks(UDM_SYNC_CLIENT *client, int fd, uint64_t size, uint8_t *buffer) {
    KIV_CONTAINER *message = krvContainerUdmSyncMessage();
    uint64_t sent = 0;
    bool last = false;
    while (!last && !krvCloudSyncClientCancelled(client)) {
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_FLAGS, 0);
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_OPERATION, 1);
        const int64_t got = readChunk(fd, buffer, KRV_SYNC_CHUNK_BYTES);
        if (got < 0) {
            bump(client->statistics[UDM_SYNC_OP_UPLOAD_FILE]);
            bump(client->errors);
            break;
        }
        // An empty file comes here on its first read and still sends one message, without data but
        // with the last flag.
        if (got == 0) {
            // With 20 MiB chunks, a 45 MiB file goes as 20, 20 and 5, and the short 5 ends it. A
            // 40 MiB file has no short chunk; its second one ends it because 20 + 20 equals the
            // size, which saves an empty third message.
            last = true;
        } else if (uint64_t(got) < KRV_SYNC_CHUNK_BYTES || sent + uint64_t(got) == size) {
            bump(client->uploadedFiles);
            last = true;
        }
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_FLAGS, last ? 1u : 0u);
        kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, got ? buffer : nullptr, uint32_t(got));
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, message);
        if (!reply) {
            // Takes back the count made above before the send. The test matches that branch
            // exactly: an empty last message was never counted.
            if (last && got) __atomic_sub_fetch(&client->uploadedFiles, 1u, __ATOMIC_RELAXED);
            bump(client->statistics[UDM_SYNC_OP_UPLOAD_FILE]);
            bump(client->errors);
            last = false;
            break;
        }
        FREE_RECORD(reply);
        sent += uint64_t(got);
        client->bytesTransferred += uint64_t(got);
        krvCloudSyncClientProgress(client);
    }
    // The buffer belongs to the caller and serves the next file too, so the message lets go of it
    // before it is freed.
    kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, nullptr, 0);
    FREE_RECORD(message);
    return last;
}

} // namespace

void *krvCloudSyncSendThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    // The chunk buffer is made for the first file to send: a run that finds
    // every file on the farm never holds its 20 MiB.
    uint8_t *buffer = nullptr;
    bool bufferTried = false;
    for (;;) {
        // Read before the queues are looked at, so that a wake arriving between the look and the
        // wait shows as a changed count.
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        if (krvCloudSyncClientCancelled(client)) break;
        // Empty queues alone do not end the stage: the check stage may still add entries, and a
        // popped entry counts as dequeued only when it is finished.
        if (load(client->filesDequeued) >= load(client->filesToUpload) && load(client->checkDone) &&
            kivListCount(client->checkQueue) == 0 && kivListCount(client->transferQueue) == 0)
            break;
        while (!krvCloudSyncClientCancelled(client)) {
            auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->transferQueue));
            if (!entry) break;
            if (flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO) {
                bump(client->filesDequeued);
                FREE_RECORD(entry);
                continue;
            }
            if (!bufferTried) {
                buffer = static_cast<uint8_t *>(KIV_MALLOC(KRV_SYNC_CHUNK_BYTES));
                // Set even when the allocation fails, so it is tried once. Later entries are then
                // counted as errors and freed, which still lets the dequeued count reach its goal.
                bufferTried = true;
            }
            if (buffer) {
                krvCloudSyncFileUpload(client, entry, buffer);
            } else {
                bump(client->filesDequeued);
                bump(client->errors);
                FREE_RECORD(entry);
            }
        }
        krvCloudSyncClientWaitWork(client, seen, kStagePauseMs);
    }
    if (buffer) KIV_FREE(buffer);
    return nullptr;
}

// Takes over the entry and frees it whatever the outcome. The buffer must hold
// KRV_SYNC_CHUNK_BYTES, since the chunk loop fills it that far.
void krvCloudSyncFileUpload(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, uint8_t *buffer) {
    if (!client || !entry) return;
    const std::string path = fullPath(client, entry);
    const std::string relative = krvCloudSyncFileRelativePath(entry);
    const uint32_t flags = flagsOf(entry);
    const bool packFile = (flags & KRV_SYNC_FILE_PACK_FILE) != 0;
    const uint64_t size = KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
    if (readable(path)) {
        // Held from the offer to the last chunk. The chunk messages carry flags, an operation and
        // data but no file name, so another upload's offer on this client must not come between
        // them.
        pthread_mutex_lock(&client->clientMutex);
        KIV_CONTAINER *request =
            krvCloudSyncClientRequest(client, packFile ? UDM_SYNC_OP_UPLOAD_PACK_FILE : UDM_SYNC_OP_UPLOAD);
        kivContainerBinarySetCon(request, KRV_UDM_SYNC_REQUEST_DATA, entry);
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request);
        if (request) FREE_RECORD(request);
        const uint32_t result = reply ? KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) : 0;
        if (reply) FREE_RECORD(reply);
        if (result == KRV_CLOUD_STATUS_OK) {
            // Taken only once the offer is accepted, so duplicates use no place at the gate. It is
            // released whether or not the file opens.
            kivCountingGate &gate = krvCloudSyncGate(KRV_SYNC_GATE_UPLOADS);
            gate.acquire();
            if (size == 0) bump(client->statistics[KRV_SYNC_STAT_ZERO_BYTES]);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                bump(client->filesOpened);
                sendChunks(client, fd, size, buffer);
                close(fd);
            } else {
                bump(client->statistics[UDM_SYNC_OP_UPLOAD]);
                bump(client->errors);
            }
            gate.release();
        } else if (result == KRV_CLOUD_STATUS_DUPLICATE_FILE) {
            bump(client->duplicates);
            bump(client->transferredFiles);
            // Nothing is sent, but the whole size is added in one step, as the chunk loop would
            // have added it piece by piece.
            client->bytesTransferred += size;
            krvCloudSyncClientPrint(client, "\t:Duplicate: %s : %u : %llu Server: %s ... \n", path.c_str(),
                                    KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_MOD_TIME),
                                    static_cast<unsigned long long>(size), relative.c_str());
            krvCloudSyncClientProgress(client);
        }
        pthread_mutex_unlock(&client->clientMutex);
    } else {
        // Gone since its check: counted, so the stage ends and the pass fails on its delta.
        bump(client->statistics[UDM_SYNC_OP_UPLOAD]);
        bump(client->errors);
    }
    // Raised after the transfer is over, and before the wake below, so that a woken thread testing
    // for the end sees the new count.
    bump(client->filesDequeued);
    // Reached by refused and failed packs as well as sent ones.
    if (packFile) kivFileRemoveLater(path, 60);
    FREE_RECORD(entry);
    krvCloudSyncClientWake(client);
}
