/*
 * Answers the sync messages a FarmTestServer hands over, out of in-memory file trees, and logs
 * what it was asked. A request is first scanned in place in the payload; a large list or report
 * keeps its DATA there, and other payloads become a whole record. The connection's state then
 * decides the route: a transfer under way takes the record as a chunk, otherwise the operation
 * picks the answer. An accepted upload or download leaves per-connection state behind, which the
 * last chunk or a scripted failure removes. Stored files mark their root's SHA-1 index stale, and
 * the next list request rebuilds it. One mutex covers the trees, transfers, settings and logs; the
 * private helpers expect it to be held already.
 */
#include "FarmSyncStore.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "KivraneBytes.h"
#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneUtils.h"
#include "KivraneContainerJson.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace kivtest {

namespace {

// The text of a binary object up to its NUL, into `text` (whose block a
// caller looking up many entries keeps from one to the next).
const std::string &binaryText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, std::string &text) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(record, oid, &length);
    // A missing object gives an empty text, and strnlen is not reached for it.
    if (!bytes) length = 0;
    text.assign(reinterpret_cast<const char *>(bytes),
                length ? strnlen(reinterpret_cast<const char *>(bytes), length) : 0);
    return text;
}

std::string binaryText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    std::string text;
    return binaryText(record, oid, text);
}

// A SHA-1's hex digits are ASCII: cased without the locale's table.
char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string upper(std::string text) {
    for (char &c : text)
        c = upperAscii(c);
    return text;
}

// Whether a SHA-1 text, in either case, is the stored (upper-case hex) one.
bool sameSha1(const char *stored, std::string_view text) {
    // Both texts must end together: stored "AB" equals "ab", but against "abc" the loop stops at i
    // = 2 while the text has 3 characters, so they differ.
    size_t i = 0;
    for (; stored[i] && i < text.size(); ++i)
        if (upperAscii(text[i]) != stored[i]) return false;
    return !stored[i] && i == text.size();
}

bool sameSha1(const char *stored, KIV_CONTAINER *entry) {
    // An absent entry or SHA-1 compares as an empty text, which equals only an empty stored one.
    const char *text = entry ? KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_SHA1) : nullptr;
    return sameSha1(stored, std::string_view(text ? text : ""));
}

std::string sha1Of(const std::string &bytes) {
    // 40 hex digits and the NUL.
    char hex[41];
    return upper(kivEncryptSha1Hex(bytes.data(), bytes.size(), hex, sizeof hex));
}

// One field of a record read in place: where it starts in the record, its
// whole size, and the bytes after its length word (a text's, a number's).
struct Field {
    uint32_t oid;
    uint64_t at, size;
    const uint8_t *value;
    uint32_t valueLength;
};

// Walks a record's stream (from its version word) field by field without
// making a container of it. False when the record is cut or is anything but
// plain fields declared in order, as the client writes them: the caller then
// reads it as a container, which decides what such a record means.
template <typename Each> bool scanFields(const uint8_t *s, uint32_t length, Each each) {
    // 16 bytes is the least a stream can hold: three header words (version, field count, whole
    // length) and the closing 0xFFFFFFFF. The header words are little-endian, while the words of
    // the fields below are big-endian.
    if (length < 16 || kivGetLe32(s) != KIV_CONTAINER_STREAM_V5 || kivGetLe32(s + 8) != length ||
        kivGetLe32(s + length - 4) != 0xFFFFFFFFu)
        return false;
    const uint32_t announced = kivGetLe32(s + 4);
    // 64 bits wide, so that adding a size taken from the stream, up to 12 + 0xFFFFFFFF, cannot
    // wrap past the bounds checks.
    uint64_t at = 12;
    for (uint32_t index = 0;; ++index) {
        if (at + 4 > length) return false;
        const uint32_t type = kivGetBe32(s + at);
        if (type == 0xFFFFFFFFu) break;
        if (at + 12 > length) return false;
        const uint32_t oid = kivGetBe32(s + at + 4);
        // The low 16 bits of an oid are its field's position, so a skipped, repeated or reordered
        // field fails here. The announced count is an upper bound: a record that closes earlier is
        // still accepted.
        if ((oid & 0xFFFFu) != index || index >= announced || kivContainerOidType(oid) != type) return false;
        uint64_t size = 0;
        // Sizes count the whole field, with its type and oid words. A text or binary adds its own
        // length to 12 bytes of words, so 5 bytes of text take 17.
        switch (type) {
        case KIV_CONTAINER_TYPE_INT:
        case KIV_CONTAINER_TYPE_UINT:
            size = 16;
            break;
        case KIV_CONTAINER_TYPE_SHORT:
        case KIV_CONTAINER_TYPE_USHORT:
            size = 12;
            break;
        case KIV_CONTAINER_TYPE_BYTE:
        case KIV_CONTAINER_TYPE_UBYTE:
            size = 10;
            break;
        case KIV_CONTAINER_TYPE_BINARY:
        case KIV_CONTAINER_TYPE_STRING:
            size = 12 + uint64_t(kivGetBe32(s + at + 8));
            break;
        case KIV_CONTAINER_TYPE_UINT64:
            size = 20;
            break;
        default: // doubles, pointers, nested records: never in what the client sends
            return false;
        }
        // Checked before the callback runs, so a value's bytes lie within the record when a caller
        // reads them.
        if (at + size > length) return false;
        // A 16-byte field gives a value length of 4 and a 20-byte one gives 8. The test keeps a
        // 10-byte field from wrapping below zero; it gives 0. The callback runs before the rest of
        // the record is checked, so callers must drop what they gathered when the scan returns
        // false.
        each(Field{oid, at, size, s + at + 12, size >= 12 ? uint32_t(size - 12) : 0u});
        at += size;
    }
    // The closing word must be the last one. A record with a single UINT runs from 12 to 28 and is
    // accepted only with length 32.
    return at + 4 == length;
}

// The view borrows the record's bytes and is good only as long as they are.
std::string_view textUpToNul(const uint8_t *bytes, uint32_t length) {
    const char *text = reinterpret_cast<const char *>(bytes);
    return std::string_view(text, strnlen(text, length));
}

} // namespace

// A list stream's entries read in place (a batch holds ten thousand) into
// `entries`, emptied first; false as scanFields is for any of them.
bool FarmSyncStore::scanEntries(const uint8_t *data, uint32_t size, std::vector<ListedEntry> &entries) {
    // The entries gathered here point into `data` and hold no copies, so they may be used only
    // while that buffer lives. After a false return the vector may hold the entries read before
    // the failing one.
    entries.clear();
    for (uint64_t pos = 0; pos < size;) {
        if (pos + 4 > size) return false;
        // Each record follows a little-endian length word that does not count itself. Records of
        // 100 and 60 bytes start at 4 and 108, and the stream ends at 168. An empty stream is
        // valid and gives no entries.
        const uint32_t length = kivGetLe32(data + pos);
        if (pos + 4 + length > size) return false;
        ListedEntry entry{data + pos + 4, length, {}, {}, 0};
        const bool plain = scanFields(entry.record, length, [&](const Field &field) {
            if (field.oid == KRV_UDM_SYNC_FILE_REF_PATH_UTF8)
                entry.path = textUpToNul(field.value, field.valueLength);
            if (field.oid == KRV_UDM_SYNC_FILE_SHA1) entry.sha1 = textUpToNul(field.value, field.valueLength);
        });
        if (!plain) return false;
        entries.push_back(entry);
        pos += 4 + uint64_t(length);
    }
    return true;
}

namespace {

// The record of a list or a report (megabytes) is made without the DATA
// value, which is read where it is in the payload instead of copied into the
// record; the record then holds DATA empty, as it would once cleared.
bool dataInPlace(uint32_t operation) {
    // CHECK_LIST is left out because answerSync reads its entries from the record itself, which
    // must then hold DATA.
    return operation == UDM_SYNC_OP_UPLOAD_LIST || operation == UDM_SYNC_OP_REMOVE_LIST ||
           operation == UDM_SYNC_OP_RENAME_LIST || operation == UDM_SYNC_OP_COMPLETE;
}

// Copies the stream up to and including DATA's type and oid words, writes a zero length word, then
// appends what follows the field. For a 1000-byte record with DATA at 100 and 812 bytes in size,
// that is 108 + 4 + 88 = 200 bytes.
KIV_CONTAINER *recordWithout(const uint8_t *stream, uint32_t length, const Field &data) {
    std::vector<uint8_t> rest(stream, stream + data.at + 8);
    rest.resize(rest.size() + 4); // the value's length word: 0
    rest.insert(rest.end(), stream + data.at + data.size, stream + length);
    // The header's length word must state the shortened size, since it counts the whole stream.
    kivPutLe32(rest.data() + 8, uint32_t(rest.size()));
    return kivContainerFromStream(rest.data(), uint32_t(rest.size()), nullptr, __FILE__, __LINE__);
}

} // namespace

// The handlers capture `this`, so the store has to exist for as long as the server may call them.
FarmSyncStore::FarmSyncStore(FarmTestServer &server) {
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, [this](const FarmFrame &frame) { return sync(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_SERVER_JOB_STATS,
              [this](const FarmFrame &frame) { return jobStat(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE,
              [this](const FarmFrame &frame) { return streamFile(frame); });
}

// Finds one file by its server path, which is a root, a slash and the relative path, and cuts it
// into parts that go out behind a single reply. An unreadable request gives an empty path, which
// no root's prefix matches, so it is refused like an unknown file.
FarmReply FarmSyncStore::streamFile(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    FarmSyncRequest seen;
    seen.operation = KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE;
    seen.path = request.c ? textOf(request.c, KRV_UDM_SYNC_REQUEST_SERVER_ROOT) : std::string();
    std::lock_guard<std::mutex> guard(lock_);
    // Points into the tree without a copy; the lock held to the end of the method keeps the file
    // in place while the parts are made.
    const std::string *bytes = nullptr;
    // The search does not stop at a match: with roots "a" and "a/b", the path "a/b/c" may be found
    // in both, and the later root in map order wins.
    for (const auto &root : trees_) {
        const std::string prefix = root.first + "/";
        if (seen.path.compare(0, prefix.size(), prefix) != 0) continue;
        auto found = root.second.find(seen.path.substr(prefix.size()));
        if (found != root.second.end()) bytes = &found->second.bytes;
    }
    // Logged ahead of the answer, so refused requests are in the log too.
    requests_.push_back(seen);
    Record part(krvContainerUdmSyncRequest());
    if (!bytes || settings_.refuseStreams) {
        kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        return farmRecordReply(part.c);
    }
    kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_RESULT, 1);
    // At least one byte a part, or a setting of 0 would keep the loop from advancing.
    const size_t step = std::max<size_t>(settings_.streamPartBytes, 1);
    std::vector<std::vector<uint8_t>> parts;
    size_t offset = 0;
    // The body runs once even for an empty file, which gives one empty part flagged last. A
    // 10-byte file in steps of 4 gives parts of 4, 4 and 2.
    do {
        const size_t length = std::min(step, bytes->size() - offset);
        const bool last = offset + length == bytes->size();
        kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_FLAGS, last ? KRV_SYNC_REQUEST_LAST_CHUNK : 0u);
        kivContainerBinarySet(part.c, KRV_UDM_SYNC_REQUEST_DATA, bytes->data() + offset, uint32_t(length));
        parts.push_back(farmRecordPayload(part.c));
        offset += length;
    } while (offset < bytes->size());
    kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_FLAGS, 0u);
    kivContainerBinarySet(part.c, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
    parts.push_back(farmRecordPayload(part.c)); // the closing record
    FarmReply reply;
    // There are at least two payloads here, a part and the closing record, so taking the first as
    // the reply leaves something to follow. The 10-byte example has four: one replies and three
    // follow.
    reply.payload = parts.front();
    reply.following.assign(parts.begin() + 1, parts.end());
    return reply;
}

// Replaces the whole set, including the wrongCrc counts that downloadChunk counts down. Requests
// read the settings under the same lock, so one answer does not mix old and new values.
void FarmSyncStore::setSettings(const FarmSyncSettings &settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

std::vector<FarmSyncRequest> FarmSyncStore::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<nlohmann::json> FarmSyncStore::jobStats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return jobStats_;
}

// Reads the common fields into the log entry, then routes by what the connection is doing: a
// download chunk, an upload chunk or a new operation.
FarmReply FarmSyncStore::sync(const FarmFrame &frame) {
    const uint8_t *payload = frame.payload.data();
    const uint32_t size = uint32_t(frame.payload.size());
    uint32_t operation = 0;
    // A zero oid marks DATA as not found; the test for `inPlace` relies on it.
    Field data{};
    const bool plain = scanFields(payload, size, [&](const Field &field) {
        if (field.oid == KRV_UDM_SYNC_REQUEST_OPERATION) operation = kivGetBe32(field.value);
        if (field.oid == KRV_UDM_SYNC_REQUEST_DATA) data = field;
    });
    const bool inPlace = plain && data.oid && dataInPlace(operation);
    Record request(inPlace ? recordWithout(payload, size, data) : farmRequestRecord(frame));
    // An unreadable record also abandons the connection's unfinished upload, and it is answered by
    // status without a log entry.
    if (!request.c) {
        std::lock_guard<std::mutex> guard(lock_);
        pending_.erase(frame.connection);
        FarmReply refused;
        refused.status = 3;
        return refused;
    }
    FarmSyncRequest seen;
    seen.operation = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_OPERATION);
    seen.flags = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_FLAGS);
    seen.sessionId = textOf(request.c, KRV_UDM_SYNC_REQUEST_SESSION_ID);
    seen.sessionName = textOf(request.c, KRV_UDM_SYNC_REQUEST_SESSION_NAME);
    seen.localRoot = textOf(request.c, KRV_UDM_SYNC_REQUEST_LOCAL_ROOT);
    seen.serverRoot = textOf(request.c, KRV_UDM_SYNC_REQUEST_SERVER_ROOT);
    seen.queueId = textOf(request.c, KRV_UDM_SYNC_REQUEST_QUEUE_ID);
    seen.label = textOf(request.c, KRV_UDM_SYNC_REQUEST_LABEL);
    seen.clientBuild = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_CLIENT_BUILD);
    // Held until the reply is complete, through answerSync, chunk and downloadChunk. None of them
    // may lock again, because std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(lock_);
    FarmReply reply;
    // A session id tells a new request from a call for the next chunk while a download is open. A
    // pending upload has no such test: whatever record comes next on that connection is taken as
    // its chunk.
    const bool download = sending_.count(frame.connection) && seen.sessionId.empty();
    if (download || pending_.count(frame.connection)) {
        // A chunk's answer echoes the record: made whole.
        Record whole(inPlace ? farmRequestRecord(frame) : nullptr);
        KIV_CONTAINER *message = inPlace ? whole.c : request.c;
        reply = download ? downloadChunk(message, seen, frame.connection)
                         : chunk(message, seen, frame.connection);
    } else {
        // When DATA was left in place, this points into the frame's payload, which outlives the
        // call.
        const uint8_t *bytes = data.value;
        uint32_t length = data.valueLength;
        if (!inPlace) bytes = kivContainerBinaryGet(request.c, KRV_UDM_SYNC_REQUEST_DATA, &length);
        reply =
            answerSync(request.c, std::string_view(reinterpret_cast<const char *>(bytes), bytes ? length : 0),
                       seen, frame.connection);
    }
    // Logged last, because the answering methods still fill in the path, entry count and chunk
    // details.
    requests_.push_back(std::move(seen));
    return reply;
}

// Runs the scripted failures against one request. With skip 2 and count 1, the requests numbered 0
// and 1 pass, 2 fails and 3 passes again. The first rule that fires ends the search, so later
// rules for the same operation do not count that request.
bool FarmSyncStore::failing(uint32_t operation, FarmReply &reply) {
    for (Failure &failure : failures_) {
        if (failure.operation != operation) continue;
        const uint32_t index = failure.seen++;
        // Subtracting the skip, once the index is known to have reached it, avoids the overflow
        // that skip + count would have with the default count of UINT32_MAX.
        if (index < failure.skip || index - failure.skip >= failure.count) continue;
        reply.hangUp = failure.how == FarmSyncFailure::HangUp;
        return true;
    }
    return false;
}

// Turns the request's own record into the reply, one branch per operation. An operation without a
// branch gets its record back with just the result set.
FarmReply FarmSyncStore::answerSync(KIV_CONTAINER *request, std::string_view data, FarmSyncRequest &seen,
                                    uint64_t connection) {
    seen.pass = KIV_CONTAINER_GET_UINT(request, KRV_UDM_SYNC_REQUEST_PASS);
    FarmReply failed;
    // Scripted failures come before any tree or transfer state is touched, so a refused request
    // leaves no Pending or Sending behind.
    if (failing(seen.operation, failed)) {
        if (failed.hangUp) return failed;
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        return farmRecordReply(request);
    }
    // The reply is the request's record with the farm's answers in it.
    kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, uint32_t(settings_.result));
    const std::string root = seen.serverRoot;
    if (seen.operation == UDM_SYNC_OP_INIT) {
        uint32_t flags = 0;
        if (settings_.packing) flags |= KRV_SYNC_REQUEST_PACKING;
        if (settings_.packingCompression) flags |= KRV_SYNC_REQUEST_PACKING_COMPRESSION;
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_FLAGS, flags);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_PACKING_SIZE, settings_.packingSizeMiB);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT, settings_.threadPercentage);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL, settings_.serverLevel);
    } else if (seen.operation == UDM_SYNC_OP_COMPLETE) {
        if (!data.empty()) {
            const char *begin = data.data();
            // The report ends at its first NUL: 101 bytes with a NUL at index 100 give 100
            // characters and a terminated report, while 100 bytes without one give 100 and an
            // unterminated one.
            const size_t size = strnlen(begin, data.size());
            seen.reportTerminated = size < data.size();
            if (settings_.keepReports) {
                // The log keeps every report: its pages are made present at once, not a fault each.
                seen.report.reserve(size);
                kivMemoryPrefault(&seen.report[0], size);
                seen.report.assign(begin, size);
            }
        }
        // A record read whole still carries the report, which would otherwise be sent back.
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
    } else if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST || seen.operation == UDM_SYNC_OP_REMOVE_LIST ||
               seen.operation == UDM_SYNC_OP_RENAME_LIST) {
        const bool upload = seen.operation == UDM_SYNC_OP_UPLOAD_LIST;
        // Brings the root's index up to date once. The reference stays valid for the batch, as
        // nothing below stores a file.
        const RootIndex &files = indexOf(root);
        auto lacking = [&](std::string_view path, std::string_view sha1, uint64_t hash) {
            const char *stored = files.find(path, hash);
            return !stored || !sameSha1(stored, sha1);
        };
        KIV_LIST *wanted = kivContainerListCreate(__FILE__, __LINE__);
        const auto *list = reinterpret_cast<const uint8_t *>(data.data());
        // The usual path: entries are compared straight from the payload, and only those to be
        // asked for become records.
        if (scanEntries(list, uint32_t(data.size()), listed_)) {
            seen.entries = uint32_t(listed_.size());
            // Hashes are computed for the whole batch first, since the loop below needs the hash
            // of an entry eight places ahead.
            if (upload)
                for (ListedEntry &entry : listed_)
                    entry.hash = RootIndex::hashOf(entry.path);
            // With 10 entries, i = 0 and 1 fetch the slots for 8 and 9, and the rest fetch
            // nothing. Remove and rename lists get a count of 0, so their entries are counted but
            // not looked up.
            const size_t ahead = 8, count = upload ? listed_.size() : 0;
            for (size_t i = 0; i < count; ++i) {
                if (i + ahead < count) files.fetchAhead(listed_[i + ahead].hash);
                const ListedEntry &entry = listed_[i];
                if (!lacking(entry.path, entry.sha1, entry.hash)) continue;
                if (KIV_CONTAINER *record =
                        kivContainerFromStream(entry.record, entry.length, nullptr, __FILE__, __LINE__))
                    kivListAppend(wanted, record);
            }
        } else {
            // One entry that is not plain sends the whole batch this way, where the container
            // library interprets the records.
            KIV_LIST *asked = kivContainerListCreate(__FILE__, __LINE__);
            kivContainerListStreamLoad(asked, list, uint32_t(data.size()), 1, 1, __FILE__, __LINE__);
            // Taken before the loop, which empties the list as it pops.
            seen.entries = kivListCount(asked);
            std::string path;
            while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(asked))) {
                const char *sha1 = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_SHA1);
                binaryText(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, path);
                // A popped entry either moves to `wanted` or is freed, so none is leaked or held
                // twice.
                if (upload && lacking(path, sha1 ? sha1 : "", RootIndex::hashOf(path)))
                    kivListAppend(wanted, entry);
                else
                    kivContainerFree(entry, __FILE__, __LINE__);
            }
            kivContainerListDestroy(asked, __FILE__, __LINE__);
        }
        if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST && !settings_.foreignPath.empty()) {
            KIV_CONTAINER *foreign = krvContainerUdmSyncFile();
            kivContainerSetString(foreign, KRV_UDM_SYNC_FILE_PARENT_KEY, settings_.foreignPath.c_str());
            // The 11 bytes are the ten characters of the name and its NUL.
            kivContainerBinarySet(foreign, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, "stolen.txt", 11);
            kivContainerSet(foreign, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
            kivContainerSetUint64(foreign, KRV_UDM_SYNC_FILE_SIZE, 6);
            kivListAppend(wanted, foreign);
        }
        // Remove and rename lists are answered with DATA empty; the table of wanted entries is set
        // for an upload list alone.
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST)
            kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, wanted);
        kivContainerListDestroy(wanted, __FILE__, __LINE__);
    } else if (seen.operation == UDM_SYNC_OP_CHECK_LIST) {
        KIV_LIST *asked = kivContainerBinaryTableGet(request, KRV_UDM_SYNC_REQUEST_DATA);
        KIV_LIST *verdicts = kivContainerListCreate(__FILE__, __LINE__);
        // An unknown root gets an empty tree here, so its entries all come back as not synced.
        const Files &files = trees_[root.empty() ? seen.sessionId : root];
        seen.entries = kivListCount(asked);
        // Verdict bits the client sent are cleared first, so the ones in the reply come from this
        // comparison alone. Other bits survive, among them the absolute flag that picks the key
        // below.
        const uint32_t verdictFlags = KRV_SYNC_FILE_NOT_SYNCED | KRV_SYNC_FILE_SIZE_DIFFERS |
                                      KRV_SYNC_FILE_TIME_DIFFERS | KRV_SYNC_FILE_SHA1_DIFFERS;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(asked))) {
            uint32_t flags = KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS) & ~verdictFlags;
            const std::string key = (flags & KRV_SYNC_FILE_ABSOLUTE)
                                        ? textOf(entry, KRV_UDM_SYNC_FILE_PARENT_KEY)
                                        : binaryText(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8);
            auto found = files.find(key);
            if (found == files.end()) {
                flags |= KRV_SYNC_FILE_NOT_SYNCED;
            } else {
                // The differences add up: a stored file of 5 bytes with no modification time,
                // asked about as 6 bytes with another SHA-1, gives size and SHA-1 flags together,
                // 0x28.
                const File &file = found->second;
                if (file.bytes.size() != KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE))
                    flags |= KRV_SYNC_FILE_SIZE_DIFFERS;
                if (file.modTime && file.modTime != KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_MOD_TIME))
                    flags |= KRV_SYNC_FILE_TIME_DIFFERS;
                if (!sameSha1(file.sha1.c_str(), entry)) flags |= KRV_SYNC_FILE_SHA1_DIFFERS;
            }
            kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, flags);
            // The client's own record goes back, with the flags as its only change.
            kivListAppend(verdicts, entry);
        }
        // The table getter may give no list, hence the test.
        if (asked) kivContainerListDestroy(asked, __FILE__, __LINE__);
        if (!settings_.foreignPath.empty()) {
            KIV_CONTAINER *foreign = krvContainerUdmSyncFile();
            kivContainerSetString(foreign, KRV_UDM_SYNC_FILE_PARENT_KEY, settings_.foreignPath.c_str());
            kivContainerSet(foreign, KRV_UDM_SYNC_FILE_FLAGS,
                            KRV_SYNC_FILE_ABSOLUTE | KRV_SYNC_FILE_SIZE_DIFFERS);
            kivContainerSetUint64(foreign, KRV_UDM_SYNC_FILE_SIZE, 6);
            kivListAppend(verdicts, foreign);
        }
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_FLAGS,
                        settings_.checkNotSynced ? KRV_SYNC_REQUEST_NOT_SYNCED : 0u);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, verdicts);
        kivContainerListDestroy(verdicts, __FILE__, __LINE__);
    } else if (seen.operation == UDM_SYNC_OP_DOWNLOAD_LIST) {
        KIV_LIST *listed = kivContainerListCreate(__FILE__, __LINE__);
        for (const auto &file : trees_[root]) {
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            // The length takes in the NUL that c_str() supplies, because paths are sent
            // terminated.
            kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, file.first.c_str(),
                                  uint32_t(file.first.size() + 1));
            kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, file.second.bytes.size());
            kivListAppend(listed, entry);
        }
        seen.entries = kivListCount(listed);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, listed);
        kivContainerListDestroy(listed, __FILE__, __LINE__);
    } else if (seen.operation == UDM_SYNC_OP_DOWNLOAD_FILE || seen.operation == UDM_SYNC_OP_DOWNLOAD_DIR) {
        Record entry(kivContainerBinaryGetCon(request, KRV_UDM_SYNC_REQUEST_DATA));
        // The path is copied out before DATA, which carried the entry, is emptied.
        seen.path = binaryText(entry.c, KRV_UDM_SYNC_FILE_REF_PATH_UTF8);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        const Files &files = trees_[root];
        auto found = files.find(seen.path);
        // A missing file is refused and opens no transfer. Otherwise the bytes are copied into the
        // Sending, so a later store to the same path does not change a download under way; a new
        // download on the connection replaces the former one.
        if (found == files.end())
            kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        else if (settings_.result == 1)
            sending_[connection] = Sending{seen.path, found->second.bytes, 0};
    } else if (seen.operation == UDM_SYNC_OP_UPLOAD || seen.operation == UDM_SYNC_OP_UPLOAD_PACK_FILE) {
        Record entry(kivContainerBinaryGetCon(request, KRV_UDM_SYNC_REQUEST_DATA));
        seen.path = binaryText(entry.c, KRV_UDM_SYNC_FILE_REF_PATH_UTF8);
        const bool pack = seen.operation == UDM_SYNC_OP_UPLOAD_PACK_FILE;
        const Files &files = trees_[root];
        auto found = files.find(seen.path);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        // A pack skips this test, as its contents are stored under their own paths and not under
        // the pack's. With 131 no Pending is made, so the next record on the connection is read as
        // a new request.
        if (!pack && found != files.end() && sameSha1(found->second.sha1.c_str(), entry.c)) {
            kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 131);
        } else if (settings_.result == 1) {
            pending_[connection] = Pending{root, seen.path, pack, std::string()};
        }
    }
    return farmRecordReply(request);
}

// Appends one record's data to the connection's pending upload. Nothing reaches the tree before
// the last chunk, so an upload that breaks off leaves the stored files as they were.
FarmReply FarmSyncStore::chunk(KIV_CONTAINER *message, FarmSyncRequest &seen, uint64_t connection) {
    seen.operation = kFarmSyncChunk;
    FarmReply failed;
    if (failing(kFarmSyncChunk, failed)) {
        // Dropping the upload makes the connection's next record an ordinary request again.
        pending_.erase(connection);
        if (failed.hangUp) return failed;
        return farmRecordReply(message, 3);
    }
    Pending &upload = pending_[connection];
    uint32_t length = 0;
    const uint8_t *data = kivContainerBinaryGet(message, KRV_UDM_SYNC_MESSAGE_DATA, &length);
    seen.chunkBytes = data ? length : 0;
    seen.lastChunk = (KIV_CONTAINER_GET_UINT(message, KRV_UDM_SYNC_MESSAGE_FLAGS) & 1) != 0;
    seen.path = upload.path;
    // A last chunk without data is valid: it ends the upload with what has arrived, which may be
    // an empty file.
    if (data) upload.bytes.append(reinterpret_cast<const char *>(data), length);
    if (seen.lastChunk) {
        if (upload.pack)
            unpack(upload.root, upload.bytes);
        else
            store(upload.root, upload.path, std::move(upload.bytes));
        // `upload` refers into this map and must not be used after the erase; the log entry took
        // its own copy of the path.
        pending_.erase(connection);
    }
    kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, nullptr, 0);
    return farmRecordReply(message);
}

// Hands out the next slice of the connection's Sending, and closes the transfer with the slice
// that reaches the end of the file.
FarmReply FarmSyncStore::downloadChunk(KIV_CONTAINER *message, FarmSyncRequest &seen, uint64_t connection) {
    seen.operation = kFarmSyncChunk;
    FarmReply failed;
    if (failing(kFarmSyncChunk, failed)) {
        sending_.erase(connection);
        if (failed.hangUp) return failed;
        return farmRecordReply(message, 3);
    }
    Sending &download = sending_[connection];
    const size_t step = std::max<size_t>(settings_.downloadChunkBytes, 1);
    const size_t length = std::min(step, download.bytes.size() - download.offset);
    seen.path = download.path;
    seen.chunkBytes = uint32_t(length);
    // Last is decided by position: 10 bytes in steps of 4 end with 8 + 2, and 8 bytes end with the
    // second chunk, with no empty one after it. An empty file is done in its first answer.
    seen.lastChunk = download.offset + length == download.bytes.size();
    kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, download.bytes.data() + download.offset,
                          uint32_t(length));
    download.offset += length;
    if (seen.lastChunk) {
        uint32_t crc = kivCrc32Update(0, download.bytes.data(), download.bytes.size());
        // Each finished download of the path uses up one wrong answer, so a count of 2 spoils two
        // tries and the third is right. A path without a count gets 0 and is left alone.
        uint32_t &wrong = settings_.wrongCrc[download.path];
        if (wrong) {
            --wrong;
            // XOR with a nonzero constant is certain to change the value.
            crc ^= 0x5A5A5A5A;
        }
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_FLAGS, 1);
        // zeroCrc wins over a scripted wrong CRC, though the count above is still used up.
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_CRC, settings_.zeroCrc ? 0u : crc);
        sending_.erase(connection);
    }
    return farmRecordReply(message);
}

// The one place where file bytes enter a tree, for uploads, unpacked files and putFile alike. A
// new path starts with modification time 0; an overwritten one keeps the time it had.
void FarmSyncStore::store(const std::string &root, const std::string &path, std::string bytes) {
    File &file = trees_[root][path];
    // Hashed before the bytes are moved away.
    file.sha1 = sha1Of(bytes);
    file.bytes = std::move(bytes);
    // Without this mark, indexOf would keep answering with the former SHA-1s.
    indexes_[root].stale = true;
}

// Building and looking up must both use this hash. Its values are good only within the running
// process, which is as long as an index lives.
uint64_t FarmSyncStore::RootIndex::hashOf(std::string_view path) {
    return std::hash<std::string_view>()(path);
}

// The hash's low bits choose the first slot and its upper half is the tag. Probing goes on to the
// next slot and wraps at the end: in 16 slots, 15 is followed by 0. The loop ends because indexOf
// leaves at least half the slots empty.
const char *FarmSyncStore::RootIndex::find(std::string_view path, uint64_t hash) const {
    if (slots.empty()) return nullptr;
    const size_t mask = slots.size() - 1;
    const uint32_t tag = uint32_t(hash >> 32);
    for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
        const Slot &slot = slots[at];
        if (!slot.row) return nullptr;
        // Most slots of other paths are passed over here without touching their rows or texts.
        if (slot.tag != tag) continue;
        const Row &row = rows[slot.row - 1];
        // The text still has to be compared, since different paths can share a tag.
        if (std::string_view(paths.data() + row.at, row.length) == path) return row.sha1;
    }
}

void FarmSyncStore::RootIndex::fetchAhead(uint64_t hash) const {
    // Only a hint for the first slot of the probe; the lookup gives the same result without it.
    if (!slots.empty()) __builtin_prefetch(&slots[size_t(hash) & (slots.size() - 1)]);
}

const FarmSyncStore::RootIndex &FarmSyncStore::indexOf(const std::string &root) {
    RootIndex &index = indexes_[root];
    // A root seen for the first time starts out stale, so its index is built on the first lookup.
    if (!index.stale) return index;
    const Files &files = trees_[root];
    index.paths.clear();
    index.rows.clear();
    index.rows.reserve(files.size());
    // The size must be a power of two for the masks to work. 8 files fit in 16 slots, exactly half
    // full; 10 files need 32. An empty root still gets 16 empty slots.
    size_t slots = 16;
    while (slots < 2 * files.size())
        slots *= 2;
    index.slots.assign(slots, RootIndex::Slot{0, 0});
    for (const auto &file : files) {
        // The offset is taken before the path is appended, so it is where this path will start.
        RootIndex::Row row{uint32_t(index.paths.size()), uint32_t(file.first.size()), {}};
        snprintf(row.sha1, sizeof row.sha1, "%s", file.second.sha1.c_str());
        index.paths += file.first;
        index.rows.push_back(row);
        const uint64_t hash = RootIndex::hashOf(file.first);
        size_t at = size_t(hash) & (slots - 1);
        // No test for an equal path is needed, as the tree's keys are unique.
        while (index.slots[at].row)
            at = (at + 1) & (slots - 1);
        // The row was just appended, so the size is its index plus one, which keeps 0 free to mean
        // an empty slot.
        index.slots[at] = RootIndex::Slot{uint32_t(index.rows.size()), uint32_t(hash >> 32)};
    }
    index.stale = false;
    return index;
}

// Stores every file of a finished pack under its own path, so that later lists and downloads find
// it like a file uploaded alone.
void FarmSyncStore::unpack(const std::string &root, const std::string &packBytes) {
    KIV_LIST *entries = kivContainerListCreate(__FILE__, __LINE__);
    kivContainerListStreamLoad(entries, packBytes.data(), uint32_t(packBytes.size()), 1, 1, __FILE__,
                               __LINE__);
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(entries))) {
        uint32_t length = 0;
        const uint8_t *data = kivContainerBinaryGet(entry, 0x60002, &length);
        // An entry without data becomes an empty file.
        std::string bytes(reinterpret_cast<const char *>(data ? data : reinterpret_cast<const uint8_t *>("")),
                          data ? length : 0);
        // The lowest bit of this field marks the data as zlib-compressed; the output limit passed
        // is 1 << 30 bytes, 1 GiB.
        if (KIV_CONTAINER_GET_UINT(entry, 0x10003) & 1) {
            std::vector<uint8_t> out;
            kivDecompressCapped(KIV_COMPRESS_ZLIB, data, length, 1u << 30, out);
            bytes.assign(out.begin(), out.end());
        }
        store(root, textOf(entry, 0x70001), std::move(bytes));
        kivContainerFree(entry, __FILE__, __LINE__);
    }
    kivContainerListDestroy(entries, __FILE__, __LINE__);
}

void FarmSyncStore::fail(uint32_t operation, FarmSyncFailure how, uint32_t skip, uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    // A rule counts from its own creation, so `skip` leaves out requests seen before this call.
    failures_.push_back(Failure{operation, how, skip, count, 0});
}

// Returns copies, which stay as they are while later requests change the store.
std::map<std::string, std::string> FarmSyncStore::tree(const std::string &serverRoot) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<std::string, std::string> files;
    // Looked up with find because the method is const; an unknown root gives an empty map and is
    // not created.
    auto found = trees_.find(serverRoot);
    if (found != trees_.end())
        for (const auto &file : found->second)
            files[file.first] = file.second.bytes;
    return files;
}

void FarmSyncStore::putFile(const std::string &serverRoot, const std::string &path, const std::string &bytes,
                            uint32_t modTime) {
    std::lock_guard<std::mutex> guard(lock_);
    // The file must be stored first, and both steps share one lock, so no request sees the new
    // bytes with the former modification time.
    store(serverRoot, path, bytes);
    trees_[serverRoot][path].modTime = modTime;
}

// Counts log entries, so scripted refusals and hang-ups are included, while records that sync
// could not read are not.
size_t FarmSyncStore::count(uint32_t operation) const {
    std::lock_guard<std::mutex> guard(lock_);
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const FarmSyncRequest &r) { return r.operation == operation; }));
}

FarmReply FarmSyncStore::jobStat(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    const char *json = request.c ? kivContainerJsonStringGet(request.c) : nullptr;
    // Parsing runs with exceptions off, so malformed text comes back as a discarded value, which
    // the next line turns into null. It is done before the lock is taken.
    nlohmann::json parsed = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    if (parsed.is_discarded()) parsed = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobStats_.push_back(std::move(parsed));
    }
    FarmReply reply;
    // The payload is echoed unchanged, whether or not it could be parsed.
    reply.payload = frame.payload;
    return reply;
}

} // namespace kivtest
