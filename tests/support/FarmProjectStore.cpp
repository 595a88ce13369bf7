/*
 * Plays the farm's side of project sync for tests: it decodes each request into a record, looks up
 * or changes a profile in memory, and encodes a reply. The constructor registers the handlers;
 * most message types go to one shared handler, while smart sync and copy status each take the next
 * answer from a queue that the test filled. Tests prepare and inspect the same state through the
 * public methods, so both sides take one mutex. Profiles are keyed by name, and signature updates
 * are merged into the profile they belong to.
 */
#include "FarmProjectStore.h"
#include "TestSupport.h"

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace kivtest {

namespace {

// Destroys its record on every way out of a scope, which the early returns below rely on. It must
// not be copied, as both copies would destroy the same record.
struct Owned {
    KIV_CONTAINER *c;
    explicit Owned(KIV_CONTAINER *record) : c(record) {}
    ~Owned() { kivContainerDestroy(c, __FILE__, __LINE__); }
};

// Signature and signature-file fields.
enum : uint32_t {
    SIG_KEY = 0x70000,
    SIG_PATH = 0x70001,
    SIG_FILES = 0x60002,
    // Repeats the value of SIG_KEY because ids count per record type: these belong to the file
    // records inside the signature.
    FILE_KEY = 0x70000,
    FILE_RELATIVE = 0x70001,
    FILE_FLAGS = 0x10003,
    // A bit within the FILE_FLAGS value, not a field id like its neighbours.
    FILE_REMOVED = 4,
};

// Copy-status fields: the percentage done and the bytes copied.
constexpr KIV_CONTAINER_OID COPY_PERCENT = 0x1000D;
// The low half is the slot number: 0x13 is slot 19, and the percentage above sits in slot 13.
// copyStatus() has to declare both slots with matching ids.
constexpr KIV_CONTAINER_OID COPY_BYTES = 0xA0013;

// No reply: the farm closes the connection.
FarmReply hungUp() {
    FarmReply none;
    none.hangUp = true;
    return none;
}

} // namespace

// Each popped file record belongs to this function and is destroyed once its two texts are copied.
// If a path occurs twice, the later key wins. The signature itself stays with the caller.
std::map<std::string, std::string> signatureKeys(KIV_CONTAINER *signature) {
    std::map<std::string, std::string> keys;
    KIV_LIST *files = kivContainerBinaryTableGet(signature, SIG_FILES);
    while (auto *file = static_cast<KIV_CONTAINER *>(kivListPop(files))) {
        keys[textOf(file, FILE_RELATIVE)] = textOf(file, FILE_KEY);
        kivContainerDestroy(file, __FILE__, __LINE__);
    }
    kivContainerListDestroy(files, __FILE__, __LINE__);
    return keys;
}

// The handlers keep a plain pointer to this object, so it has to live as long as the server may
// still pass them requests.
FarmProjectStore::FarmProjectStore(FarmTestServer &server) {
    for (uint32_t type :
         {KORVALIN_MSG_TYPE_CLOUD_SYNC_CREATE, KORVALIN_MSG_TYPE_CLOUD_SYNC_CLONE_COMPLETE,
          KORVALIN_MSG_TYPE_CLOUD_SYNC_PROFILE_FETCH, KORVALIN_MSG_TYPE_CLOUD_SYNC_START,
          KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE, KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE_UPDATE,
          KORVALIN_MSG_TYPE_CLOUD_SYNC_COMPLETE, KORVALIN_MSG_TYPE_CLOUD_UPDATE_SYNC_TIME})
        server.on(type, [this](const FarmFrame &frame) { return answer(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_SMART_SYNC,
              [this](const FarmFrame &frame) { return smartSync(frame); });
    server.on(KORVALIN_MSG_TYPE_SYNCTHING_PROJECT_STATUS, [this](const FarmFrame &) { return copyStatus(); });
}

// Appends, so answers queued earlier and not yet used still come first.
void FarmProjectStore::queueSmartSync(const std::vector<SmartSyncAnswer> &answers) {
    std::lock_guard<std::mutex> guard(lock_);
    smartSync_.insert(smartSync_.end(), answers.begin(), answers.end());
}

void FarmProjectStore::queueCopyStatus(const std::vector<CopyStatus> &answers) {
    std::lock_guard<std::mutex> guard(lock_);
    copyStatus_.insert(copyStatus_.end(), answers.begin(), answers.end());
}

// Every request uses up one answer, whatever its status. The request is decoded before the lock is
// taken.
FarmReply FarmProjectStore::smartSync(const FarmFrame &frame) {
    Owned request(farmRequestRecord(frame));
    std::lock_guard<std::mutex> guard(lock_);
    if (smartSync_.empty()) return hungUp();
    SmartSyncAnswer next = smartSync_.front();
    smartSync_.pop_front();
    std::string qid = textOf(request.c, KRV_UDM_SYNC_HEAD_QID);
    std::string folder =
        next.userPath.empty() ? textOf(request.c, KRV_UDM_SYNC_HEAD_USER_PATH) : next.userPath;
    Owned head(krvContainerUdmSyncHead());
    kivContainerSet(head.c, KRV_UDM_SYNC_HEAD_STATUS, next.status);
    kivContainerSetString(head.c, KRV_UDM_SYNC_HEAD_USER_PATH, folder.c_str());
    kivContainerSetString(head.c, KRV_UDM_SYNC_HEAD_SERVER_PATH,
                          ("/farm/projects/" + (qid.empty() ? std::string("tray") : qid)).c_str());
    return farmRecordReply(head.c);
}

FarmReply FarmProjectStore::copyStatus() {
    std::lock_guard<std::mutex> guard(lock_);
    if (copyStatus_.empty()) return hungUp();
    CopyStatus next = copyStatus_.front();
    copyStatus_.pop_front();
    Owned status(kivContainerCreate(0x14, __FILE__, __LINE__)); // every slot declared: a stream that decodes
    // Slots 6 and 19 get the 0xA0000 type and the others 0x10000. For i = 0x13 this gives 0xA0013,
    // which is COPY_BYTES; for i = 13 it gives 0x1000D, which is COPY_PERCENT.
    for (uint32_t i = 0; i < 0x14; ++i)
        kivContainerDeclare(status.c, (i == 6 || i == 0x13 ? 0xA0000u : 0x10000u) + i);
    kivContainerSet(status.c, COPY_PERCENT, next.percent);
    kivContainerSetUint64(status.c, COPY_BYTES, next.bytes);
    Owned reply(krvContainerCloudRequest());
    // The status travels inside the data field of a cloud request record, not as the reply record
    // itself.
    kivContainerBinarySetCon(reply.c, KRV_CLOUD_REQUEST_DATA, status.c);
    return farmRecordReply(reply.c);
}

// Only answer() consults these statuses; smart sync and copy status take theirs from the queues.
void FarmProjectStore::setStatus(uint32_t type, int32_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    statuses_[type] = status;
}

// Replaces a profile of the same name and does not add it to created(), which lists only those
// made by a request.
void FarmProjectStore::put(const FarmProfile &profile) {
    std::lock_guard<std::mutex> guard(lock_);
    profiles_[profile.name] = profile;
}

// Returns a copy, so the caller can read it without the lock while requests go on changing the
// store.
FarmProfile FarmProjectStore::profile(const std::string &name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = profiles_.find(name);
    return found == profiles_.end() ? FarmProfile() : found->second;
}

std::vector<std::string> FarmProjectStore::created() const {
    std::lock_guard<std::mutex> guard(lock_);
    return created_;
}

// The caller owns the returned record. This method takes no lock itself: answer() calls it with
// lock_ held, and locking a std::mutex twice in one thread is not allowed.
KIV_CONTAINER *FarmProjectStore::record(const FarmProfile &p, bool withSignature) const {
    KIV_CONTAINER *out = krvContainerCloudSync();
    kivContainerSetString(out, KRV_CLOUD_SYNC_NAME, p.name.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_CID, p.cid.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_ZRP, p.zrp.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_QID, p.qid.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_SERVER_PATH, p.serverPath.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_USER_SHAQ, p.userShaq.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_KEY_SOURCE, p.keySource.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_BASE_SUB_FOLDER, p.baseSubFolder.c_str());
    kivContainerSetString(out, KRV_CLOUD_SYNC_OPERATION_ID, p.operationId.c_str());
    kivContainerSetUint64(out, KRV_CLOUD_SYNC_SIZE, p.size);
    kivContainerSet(out, KRV_CLOUD_SYNC_STATUS, p.status);
    kivContainerSet(out, KRV_CLOUD_SYNC_FLAGS, p.flags);
    kivContainerSet(out, KRV_CLOUD_SYNC_RENDER_REF_COUNT, p.renderRefCount);
    // A profile that never received a signature gets none in the reply even when one was asked
    // for; one whose files were all removed still gets a signature, with an empty file table.
    if (withSignature && p.hasSignature) {
        Owned signature(krvContainerCloudSyncSignature());
        kivContainerSetString(signature.c, SIG_KEY, p.userShaq.c_str());
        kivContainerSetString(signature.c, SIG_PATH, p.serverPath.c_str());
        KIV_LIST *files = kivContainerListCreate(__FILE__, __LINE__);
        for (const auto &[relative, key] : p.files) {
            KIV_CONTAINER *file = krvContainerCloudSyncSignatureFile();
            kivContainerSetString(file, FILE_KEY, key.c_str());
            kivContainerSetString(file, FILE_RELATIVE, relative.c_str());
            kivListAppend(files, file);
        }
        kivContainerBinaryTableSet(signature.c, SIG_FILES, files);
        kivContainerListDestroy(files, __FILE__, __LINE__);
        kivContainerBinarySetCon(out, KRV_CLOUD_SYNC_SIGNATURE_BUFFER, signature.c);
    }
    return out;
}

FarmReply FarmProjectStore::answer(const FarmFrame &frame) {
    Owned request(farmRequestRecord(frame));
    std::lock_guard<std::mutex> guard(lock_);
    // A scripted status other than 1 is answered before the switch, so a refused request leaves
    // the profiles as they were and carries no payload.
    auto scripted = statuses_.find(frame.type);
    if (scripted != statuses_.end() && scripted->second != 1) {
        FarmReply refused;
        refused.status = scripted->second;
        return refused;
    }
    std::string name = textOf(request.c, KRV_CLOUD_SYNC_NAME);
    auto held = profiles_.find(name);
    switch (frame.type) {
    case KORVALIN_MSG_TYPE_CLOUD_SYNC_CREATE: {
        FarmProfile made;
        // Numbers follow the count of created profiles, so the first is "SYNC-1" and the second
        // "SYNC-2". A profile that a test put in under such a name is replaced.
        made.name = "SYNC-" + std::to_string(created_.size() + 1);
        made.cid = textOf(request.c, KRV_CLOUD_SYNC_CID);
        made.zrp = textOf(request.c, KRV_CLOUD_SYNC_ZRP);
        made.qid = textOf(request.c, KRV_CLOUD_SYNC_QID);
        made.keySource = textOf(request.c, KRV_CLOUD_SYNC_KEY_SOURCE);
        made.baseSubFolder = textOf(request.c, KRV_CLOUD_SYNC_BASE_SUB_FOLDER);
        made.operationId = textOf(request.c, KRV_CLOUD_SYNC_OPERATION_ID);
        made.flags = KIV_CONTAINER_GET_UINT(request.c, KRV_CLOUD_SYNC_FLAGS);
        made.serverPath = "/farm/sync/" + made.name;
        profiles_[made.name] = made;
        created_.push_back(made.name);
        Owned reply(record(made, false));
        return farmRecordReply(reply.c);
    }
    case KORVALIN_MSG_TYPE_CLOUD_SYNC_PROFILE_FETCH:
    case KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE: {
        // A profile held under another CID is answered like an unknown name.
        if (held == profiles_.end() || held->second.cid != textOf(request.c, KRV_CLOUD_SYNC_CID)) {
            FarmReply none;
            none.status = 72; // no such profile
            return none;
        }
        bool withSignature = frame.type == KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE;
        Owned reply(record(held->second, withSignature));
        return farmRecordReply(reply.c);
    }
    case KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE_UPDATE: {
        Owned signature(kivContainerBinaryGetCon(request.c, KRV_CLOUD_SYNC_SIGNATURE_BUFFER));
        if (held == profiles_.end() || !signature.c) {
            FarmReply refused;
            refused.status = 2;
            return refused;
        }
        KIV_LIST *files = kivContainerBinaryTableGet(signature.c, SIG_FILES);
        while (auto *file = static_cast<KIV_CONTAINER *>(kivListPop(files))) {
            std::string relative = textOf(file, FILE_RELATIVE);
            // Changes are merged into the files already held, never replacing the whole map. With
            // a and b held, an update that gives a a new key, marks b removed and adds c leaves a
            // with its new key, and c. Removing a path that is not held does nothing.
            if (KIV_CONTAINER_GET_UINT(file, FILE_FLAGS) & FILE_REMOVED)
                held->second.files.erase(relative);
            else
                held->second.files[relative] = textOf(file, FILE_KEY);
            kivContainerDestroy(file, __FILE__, __LINE__);
        }
        kivContainerListDestroy(files, __FILE__, __LINE__);
        // Set even when the update listed no files, so later signature requests get a signature
        // back.
        held->second.hasSignature = true;
        Owned reply(record(held->second, false));
        return farmRecordReply(reply.c);
    }
    case KORVALIN_MSG_TYPE_CLOUD_SYNC_CLONE_COMPLETE:
    case KORVALIN_MSG_TYPE_CLOUD_SYNC_COMPLETE:
        // Completion stores the final key and size in the profile. For an unknown name nothing is
        // stored, and the common reply below reports 72.
        if (held != profiles_.end()) {
            held->second.userShaq = textOf(request.c, KRV_CLOUD_SYNC_USER_SHAQ);
            held->second.size = KIV_CONTAINER_GET_UINT64(request.c, KRV_CLOUD_SYNC_SIZE);
        }
        break;
    default: // 286 and 241: the profile must be known
        break;
    }
    FarmReply reply;
    reply.status = held == profiles_.end() ? 72 : 1;
    // The request's own payload goes back unchanged, with either status.
    reply.payload = frame.payload;
    return reply;
}

} // namespace kivtest
