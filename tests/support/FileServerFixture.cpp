// The farm test server as a file server for the transfer engine.
#include "FileServerFixture.h"

#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <sstream>

namespace kivtest {

// farm_ is a reference and must be bound at construction, so the new server goes straight to the
// sharing constructor, which also installs the handlers.
FileServer::FileServer(uint16_t port) : FileServer(*new FarmTestServer(port)) {
    own_.reset(&farm_);
}

FileServer::FileServer(FarmTestServer &server) : farm_(server) {
    farm_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, [this](const FarmFrame &frame) { return answer(frame); });
    // reachable_ is read at each check, so a test can switch it while the server runs; when
    // reachable, the default reply goes back unchanged.
    farm_.on(KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK, [this](const FarmFrame &) {
        std::lock_guard<std::mutex> guard(lock_);
        FarmReply reply;
        if (!reachable_) reply.type = KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK + 1; // not the answer to 246
        return reply;
    });
}

FileServer::~FileServer() {
    // The handlers use this object's lock and log, so a server of its own is stopped before those
    // members are destroyed. With a shared server own_ is null.
    if (own_) own_->stop();
}

void FileServer::setRegister(Register mode) {
    std::lock_guard<std::mutex> guard(lock_);
    register_ = mode;
}

// Sources add up, and setRegister does not clear them; they matter while the mode is Accept, as
// the other modes answer first.
void FileServer::refuseRegistrationOf(const std::string &source) {
    std::lock_guard<std::mutex> guard(lock_);
    refusedSources_.insert(source);
}

// Read when a registration is accepted, like the two limits and the passphrase, so a change
// reaches later registrations and not transfers already answered.
void FileServer::setProtocol(uint32_t protocol) {
    std::lock_guard<std::mutex> guard(lock_);
    protocol_ = protocol;
}

void FileServer::setServerLimit(uint32_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    serverLimit_ = limit;
}

void FileServer::setPackLimit(uint32_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    packLimit_ = limit;
}

void FileServer::setPassphrase(const std::string &phrase) {
    std::lock_guard<std::mutex> guard(lock_);
    passphrase_ = phrase;
}

void FileServer::setSlot(Slot mode, uint32_t backoffSecs) {
    // setSlotFor takes the lock itself; holding it here would deadlock, since std::mutex is not
    // recursive.
    setSlotFor(false, mode, backoffSecs);
    setSlotFor(true, mode, backoffSecs);
}

void FileServer::setSlotFor(bool download, Slot mode, uint32_t backoffSecs) {
    std::lock_guard<std::mutex> guard(lock_);
    slot_[download] = mode;
    backoff_[download] = backoffSecs;
}

void FileServer::setReachable(bool reachable) {
    std::lock_guard<std::mutex> guard(lock_);
    reachable_ = reachable;
}

void FileServer::setDownloadFile(const std::string &path, uint64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    downloadFile_ = path;
    downloadSize_ = size;
}

void FileServer::setDownloadResolver(DownloadResolver resolver) {
    std::lock_guard<std::mutex> guard(lock_);
    resolver_ = std::move(resolver);
}

// Changes nothing but check-list answers: the transfer stays in registered_, and its slot requests
// are still answered.
void FileServer::forget(const std::string &udmId) {
    std::lock_guard<std::mutex> guard(lock_);
    forgotten_.insert(udmId);
}

void FileServer::remember(const std::string &udmId) {
    std::lock_guard<std::mutex> guard(lock_);
    forgotten_.erase(udmId);
}

std::vector<UdmRequest> FileServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

// Works on the copy from requests(), which takes and releases the lock, so this must not be called
// with it held. A check list is logged under its whole id text, so operations("a") leaves out one
// that asked for "a,b".
std::vector<uint32_t> FileServer::operations(const std::string &udmId) const {
    std::vector<uint32_t> operations;
    for (const UdmRequest &request : requests())
        if (udmId.empty() || request.udmId == udmId) operations.push_back(request.operation);
    return operations;
}

std::vector<uint32_t> FileServer::reportedStates(const std::string &udmId) const {
    std::vector<uint32_t> states;
    for (const UdmRequest &request : requests())
        if (request.operation == UDM_OP_STATE && request.udmId == udmId) states.push_back(request.state);
    return states;
}

std::vector<UdmRegistered> FileServer::registered() const {
    std::lock_guard<std::mutex> guard(lock_);
    return registered_;
}

size_t FileServer::count(uint32_t operation) const {
    size_t n = 0;
    for (const UdmRequest &request : requests())
        n += request.operation == operation;
    return n;
}

// Edits the request's own record and sends it back in the reply. Each request that yields a record
// is logged before its answer is chosen, so refused and silent ones count too.
FarmReply FileServer::answer(const FarmFrame &frame) {
    Record sent(farmRequestRecord(frame));
    if (!sent.c) return FarmReply{};
    UdmRequest request;
    request.operation = KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION);
    const char *id = KIV_CONTAINER_GET_STR(sent.c, KRV_UDM_TRANSFER_ID);
    // The getter's result may be null, which a std::string must not be built from.
    request.udmId = id ? id : "";
    request.state = KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_STATE);
    request.flags = KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_FLAGS);
    request.bytes = KIV_CONTAINER_GET_UINT64(sent.c, KRV_UDM_TRANSFER_TOTAL_BYTES);
    request.atMs = kivClockMonoMs();

    // A download's file named by the resolver, asked before the lock is taken.
    std::string resolvedFile;
    uint64_t resolvedSize = 0;
    bool resolved = false;
    // The resolver is asked for each download slot request, even when the slot mode then refuses
    // or stays silent; its result is used only in a grant.
    if (request.operation == UDM_OP_SLOT && (request.flags & KRV_UDM_FLAG_DOWNLOAD)) {
        DownloadResolver resolver;
        std::string source;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Copied under the lock and called after it is released, so the resolver may call back
            // into this object, for example requests(), which does not hold the current request
            // yet.
            resolver = resolver_;
            // There is no break: with an id registered twice the later source wins, and an
            // unregistered id gives an empty source.
            for (const UdmRegistered &transfer : registered_)
                if (transfer.udmId == request.udmId) source = transfer.source;
        }
        resolved = resolver && resolver(request.udmId, source, &resolvedFile, &resolvedSize);
    }

    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back(request);
    switch (request.operation) {
    case UDM_OP_REGISTER: {
        // The refusals here return before registered_ is touched, so requests() shows them and
        // registered() does not.
        if (register_ == Register::NoAnswer) return farmRecordReply(sent.c, 3);
        if (register_ == Register::Refuse) return farmRecordReply(sent.c, 7);
        const char *refusedSource = KIV_CONTAINER_GET_STR(sent.c, KRV_UDM_TRANSFER_SOURCE);
        if (refusedSource && refusedSources_.count(refusedSource)) return farmRecordReply(sent.c, 7);
        kivContainerSet(sent.c, KRV_UDM_TRANSFER_PROTOCOL, protocol_);
        kivContainerSet(sent.c, KRV_UDM_TRANSFER_SERVER_LIMIT, serverLimit_);
        kivContainerSet(sent.c, KRV_UDM_TRANSFER_PACK_LIMIT, packLimit_);
        kivContainerSet(sent.c, KRV_UDM_TRANSFER_STREAM_LIMIT, 2); // packet streams of a direction at once
        kivContainerSetString(sent.c, KRV_UDM_TRANSFER_PASSPHRASE, passphrase_.c_str());
        UdmRegistered transfer;
        transfer.udmId = request.udmId;
        const char *source = KIV_CONTAINER_GET_STR(sent.c, KRV_UDM_TRANSFER_SOURCE);
        const char *target = KIV_CONTAINER_GET_STR(sent.c, KRV_UDM_TRANSFER_TARGET);
        transfer.source = source ? source : "";
        transfer.target = target ? target : "";
        transfer.size = request.bytes;
        transfer.download = (request.flags & KRV_UDM_FLAG_DOWNLOAD) != 0;
        registered_.push_back(transfer);
        return farmRecordReply(sent.c, 1);
    }
    case UDM_OP_SLOT: {
        bool download = (request.flags & KRV_UDM_FLAG_DOWNLOAD) != 0;
        Slot slot = slot_[download];
        if (slot == Slot::Silent) {
            FarmReply silent;
            silent.silent = true;
            return silent;
        }
        kivContainerSetString(sent.c, KRV_UDM_TRANSFER_GRANT_ID, request.udmId.c_str());
        // Old grant and refusal bits are dropped first, so the answer carries at most one of them:
        // a back-off has neither, and flags 0x1 refused for good go back as 0x400001.
        uint32_t flags = request.flags & ~(KRV_UDM_FLAG_GRANTED | KRV_UDM_FLAG_REFUSED);
        if (slot == Slot::Grant) {
            flags |= KRV_UDM_FLAG_GRANTED;
            if (download) {
                kivContainerSetString(sent.c, KRV_UDM_TRANSFER_WORK_FILE,
                                      (resolved ? resolvedFile : downloadFile_).c_str());
                kivContainerSetUint64(sent.c, KRV_UDM_TRANSFER_TOTAL_BYTES,
                                      resolved ? resolvedSize : downloadSize_);
            }
        } else if (slot == Slot::RefuseForGood) {
            flags |= KRV_UDM_FLAG_REFUSED;
        } else {
            kivContainerSet(sent.c, KRV_UDM_TRANSFER_SECONDS_LEFT, backoff_[download]);
            kivContainerSet(sent.c, KRV_UDM_TRANSFER_RESULT, 3); // server limit reached
        }
        kivContainerSet(sent.c, KRV_UDM_TRANSFER_FLAGS, flags);
        return farmRecordReply(sent.c, 1);
    }
    case UDM_OP_CHECK_LIST: {
        std::string unknown, asked;
        // With "a,b,c" asked and b and c forgotten, the answer is "b,c"; with none forgotten the
        // id field goes back empty.
        std::istringstream ids(request.udmId);
        while (std::getline(ids, asked, ','))
            if (forgotten_.count(asked)) unknown += (unknown.empty() ? "" : ",") + asked;
        kivContainerSetString(sent.c, KRV_UDM_TRANSFER_ID, unknown.c_str());
        return farmRecordReply(sent.c, 1);
    }
    default: // state, cancel, keep-alive, project status: taken as they come
        return farmRecordReply(sent.c, 1);
    }
}

// Returns null when no record can be made. The queue id repeats the transfer id, and the local and
// farm paths change places with the direction: an upload goes from /tmp/source to /farm/target.
KIV_CONTAINER *udmRecord(const std::string &udmId, uint16_t port, bool download, uint32_t state) {
    KIV_CONTAINER *record = krvContainerUdmTransfer();
    if (!record) return nullptr;
    kivContainerSetString(record, KRV_UDM_TRANSFER_ID, udmId.c_str());
    kivContainerSetString(record, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
    kivContainerSet(record, KRV_UDM_TRANSFER_PORT, port);
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, state);
    kivContainerSet(record, KRV_UDM_TRANSFER_FLAGS,
                    KRV_UDM_FLAG_REGISTERED | (download ? KRV_UDM_FLAG_DOWNLOAD : 0));
    kivContainerSet(record, KRV_UDM_TRANSFER_SERVER_LIMIT, 2);
    kivContainerSet(record, KRV_UDM_TRANSFER_PACK_LIMIT, 2);
    kivContainerSet(record, KRV_UDM_TRANSFER_LAST_SEEN, uint32_t(kivTimeNowSecs()));
    kivContainerSetString(record, KRV_UDM_TRANSFER_QUEUE_ID, udmId.c_str());
    kivContainerSetString(record, KRV_UDM_TRANSFER_SOURCE, download ? "/farm/source" : "/tmp/source");
    kivContainerSetString(record, KRV_UDM_TRANSFER_TARGET, download ? "/tmp/target" : "/farm/target");
    return record;
}

// userData must point to a UdmCompletion that lives until the last call. Each call overwrites the
// fields, so they describe the latest one, while calls counts them all.
void udmCompletion(KIV_CONTAINER *record, void *userData, uint32_t, const char *) {
    auto *done = static_cast<UdmCompletion *>(userData);
    // The count and the fields change under one lock, so a reader holding it never sees a new
    // count with old values.
    std::lock_guard<std::mutex> guard(done->lock);
    ++done->calls;
    done->state = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE);
    done->flags = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_FLAGS);
    const char *reason = KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_REASON);
    done->reason = reason ? reason : "";
    done->atMs = kivClockMonoMs();
}

} // namespace kivtest
