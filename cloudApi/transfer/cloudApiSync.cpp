// Signature-file project sync: signatures, differences, pack lists and the
// size limits of sync profiles. A signature is built from the project folder
// only: a base sub-folder outside it is refused and links are never followed,
// so nothing outside the folder is ever described or sent.
#include "transfer/cloudApiSync.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivranePack.h"
#include "KivraneSystem.h"
#include "KorvalinContainers.h"
#include "KivraneFile.h"
#include "KivraneThread.h"
#include "KivraneOpenSSL.h"
#include "KivraneTime.h"
#include "cloudApiRequests.h"
#include "cloudApiOpClient.h"
#include "cloudApi.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "transfer/cloudApiUdmClient.h"

namespace {

// The file ids and the signature ids share numbers, such as FILE_KEY and SIGNATURE_KEY, because
// each set addresses its own kind of record. An id from one set read on the other kind of record
// yields a different field, not an error.
enum : uint32_t {
    SIGNATURE_KEY = 0x70000,
    SIGNATURE_PATH = 0x70001,
    SIGNATURE_FILES = 0x60002,
    SIGNATURE_TOTAL = 0xA0003,
    FILE_KEY = 0x70000,
    FILE_RELATIVE = 0x70001,
    FILE_SIZE = 0xA0002,
    FILE_FLAGS = 0x10003,
    FILE_EXTENSION = 0x70004,
};

// A zero maximum or allowance switches that limit off, which is also the state before a setter has
// run. The values are atomic because the setters and the size check share them without a lock.
std::atomic<uint32_t> gMaxProjectGigabytes{0};
std::atomic<uint64_t> gUsedStorageGigabytes{0};
std::atomic<uint64_t> gAllowedStorageGigabytes{0};

// Trailing separators off (a lone root kept), the drive letter upper-cased.
std::string folderForm(const char *path) {
    // A null path becomes the empty string, which isFolder refuses, so callers need no null test
    // of their own.
    std::string text = path ? path : "";
    while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    // The cast to unsigned char matters: std::isalpha and std::toupper are undefined for negative
    // values, which a plain char can hold for non-ASCII bytes. For example, "c:\proj\" ends up as
    // "C:\proj".
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Uses stat, not lstat, so a link that leads to a folder counts as a folder here.
bool isFolder(const std::string &path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The part of `inner` below `outer` ("" when they are the same folder); false
// when `inner` is not `outer` or a folder inside it, component by component.
bool pathBelow(const std::string &outer, const std::string &inner, std::string &rest) {
    // Both paths are expected in folderForm's shape. With a trailing separator left on one side,
    // the same folder would not compare equal.
    if (inner == outer) {
        rest.clear();
        return true;
    }
    // The root is the one outer path that itself ends in a separator, so the test on the character
    // after the prefix must not be applied to it.
    bool rootOuter = outer == "/";
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    // A shared prefix is not enough. With outer "/a/proj" and inner "/a/project2" the text
    // matches, but the next character is "e" and not a separator, so the folder is refused.
    if (!rootOuter && inner.size() > outer.size() && inner[outer.size()] != '/' &&
        inner[outer.size()] != '\\')
        return false;
    // For outer "/a/proj" and inner "/a/proj/sub" this leaves "/sub", and the loop below takes the
    // separator off to give "sub".
    rest = inner.substr(outer.size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.erase(0, 1);
    return !rest.empty();
}

// The key is the SHA-1 of the text "path size time", for example "a.txt 12 1700000000". The file's
// contents are not read, so an edit that keeps both size and modification time gives the same key,
// while a rename gives a new one. An empty string means the hash failed.
std::string fileKey(const std::string &relative, uint64_t size, int64_t modified) {
    KivraneCStore store;
    const char *text = store.format("%s %" PRIu64 " %" PRIu64, relative.c_str(), size, uint64_t(modified));
    // A SHA-1 digest is 20 bytes, so 40 hex digits and the terminating zero.
    char key[41];
    return kivEncryptSha1Hex(text, std::strlen(text), key, sizeof key) ? key : "";
}

// The file records of a signature, owned by the caller (kivContainerVectorFree).
std::vector<KIV_CONTAINER *> filesOf(KIV_CONTAINER *signature) {
    std::vector<KIV_CONTAINER *> files;
    // A signature without a file table gives an empty vector, which the callers treat like a
    // signature with no files.
    if (KIV_LIST *list = kivContainerBinaryTableGet(signature, SIGNATURE_FILES))
        kivContainerListToVector(files, list, 1);
    return files;
}

// Orders paths without regard to ASCII case, so "Tex/A.png" and "tex/a.png" are one key in the
// map.
struct IgnoringCase {
    bool operator()(const std::string &a, const std::string &b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using FilesByPath = std::map<std::string, KIV_CONTAINER *, IgnoringCase>;

// Indexes the records by relative path for the comparison of two signatures. The map borrows the
// pointers, so the vector's records must outlive it. When two paths differ only in case, emplace
// keeps the first record and ignores the second.
FilesByPath byPath(const std::vector<KIV_CONTAINER *> &files) {
    FilesByPath map;
    for (KIV_CONTAINER *file : files)
        map.emplace(kivContainerText(file, FILE_RELATIVE), file);
    return map;
}

// Sorts by a text field, ignoring case. The sort is stable, so records with equal text keep the
// order they came in.
void sortBy(std::vector<KIV_CONTAINER *> &files, uint32_t oid) {
    std::stable_sort(files.begin(), files.end(), [oid](KIV_CONTAINER *a, KIV_CONTAINER *b) {
        return strcasecmp(kivContainerText(a, oid).c_str(), kivContainerText(b, oid).c_str()) < 0;
    });
}

// A signature holding the files (freed here); null when it cannot be made.
KIV_CONTAINER *signatureOf(const std::string &key, const std::string &path, uint64_t total,
                           std::vector<KIV_CONTAINER *> &files) {
    KIV_CONTAINER *signature = krvContainerCloudSyncSignature();
    // The list takes over the records as they are appended. If no list could be made, each record
    // is destroyed on the spot, so either way the caller has nothing left to free.
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (KIV_CONTAINER *file : files)
        list ? kivListAppend(list, file) : kivContainerDestroy(file, __FILE__, __LINE__);
    // Emptied at once, because the caller's pointers now belong to the list or are already
    // destroyed.
    files.clear();
    if (signature) {
        kivContainerSetString(signature, SIGNATURE_KEY, key.c_str());
        kivContainerSetString(signature, SIGNATURE_PATH, path.c_str());
        kivContainerSetUint64(signature, SIGNATURE_TOTAL, total);
        kivContainerBinaryTableSet(signature, SIGNATURE_FILES, list);
    }
    // Destroying the list also ends the records that were appended to it, whether or not a
    // signature was made.
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return signature;
}

// Works on a duplicate because the original still belongs to the signature's file vector, which
// the caller frees separately. The flags given replace those of the original. A failed duplicate
// gives null, which krvCloudSyncDifferences filters out.
KIV_CONTAINER *changedCopy(KIV_CONTAINER *file, uint32_t flags) {
    KIV_CONTAINER *copy = kivContainerDup(file);
    if (copy) kivContainerSet(copy, FILE_FLAGS, flags);
    return copy;
}

} // namespace

// Walks the folder tree, makes one record for each file kept and derives the folder key from the
// file keys. The caller owns the result. Null stands for several cases alike: no such folder, a
// refused base sub-folder, a failed walk or no file left to describe.
KIV_CONTAINER *krvCloudSyncSignature(const char *projectFolder, const char *baseSubFolder) {
    std::string project = folderForm(projectFolder);
    if (!isFolder(project)) return nullptr;
    std::string scanned = project, prefix;
    if (baseSubFolder && *baseSubFolder) {
        // The base sub-folder is given as a full path, not as a name relative to the project. What
        // pathBelow leaves of it becomes the prefix of the relative paths.
        scanned = folderForm(baseSubFolder);
        if (!pathBelow(project, scanned, prefix)) return nullptr;
    }
    int error = 0;
    KIV_FILE_NODE *root = kivFileTreeBuild(scanned.c_str(), 1, &error);
    if (!root) return nullptr;
    uint32_t count = 0;
    KIV_FILE_NODE **nodes = kivFileTreeToArray(root, &count, 0);
    std::vector<KIV_CONTAINER *> files;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_FILE_NODE *node = nodes[i];
        if (node->kind == 1 || node->link || !node->relativePath) continue;
        // Windows rewrites its thumbnail cache by itself. Leaving it out keeps such a rewrite from
        // changing the folder key and causing an update.
        if (node->name && strcasecmp(node->name, "Thumbs.db") == 0) continue;
        // Relative paths stay relative to the project even when only a sub-folder is scanned. With
        // project "/p", base "/p/a" and a file "b.txt" the result is "a\b.txt", so it can be
        // compared with a signature of the whole project.
        std::string relative = prefix.empty() ? node->relativePath : prefix + "\\" + node->relativePath;
        // A negative size counts as 0. Converted directly, it would become a huge unsigned number
        // and spoil the total.
        uint64_t size = node->size > 0 ? uint64_t(node->size) : 0;
        KIV_CONTAINER *file = krvContainerCloudSyncSignatureFile();
        if (!file) continue;
        kivContainerSetString(file, FILE_KEY, fileKey(relative, size, node->modificationTime).c_str());
        kivContainerSetString(file, FILE_RELATIVE, relative.c_str());
        kivContainerSetUint64(file, FILE_SIZE, size);
        // Each file starts out as new, so that krvCloudSyncPackListFile takes the whole signature
        // when a profile is created.
        kivContainerSet(file, FILE_FLAGS, KRV_CLOUD_SYNC_FILE_NEW);
        kivContainerSetString(file, FILE_EXTENSION, node->extension ? node->extension : "");
        files.push_back(file);
        total += size;
    }
    kivFileTreeArrayFree(nodes);
    kivFileTreeFree(root);
    if (files.empty()) return nullptr;
    // The file keys are put in order before they are joined, so the folder key depends on the set
    // of files and not on the order in which the tree was walked. The same files found as B, A or
    // as A, B give the same key.
    sortBy(files, FILE_KEY);
    std::string keys;
    for (KIV_CONTAINER *file : files)
        keys += kivContainerText(file, FILE_KEY);
    char folderKey[41];
    kivEncryptSha1Hex(keys.data(), keys.size(), folderKey, sizeof folderKey);
    // A second sort, because the order by key served only the hash: the signature's table lists
    // the files by path.
    sortBy(files, FILE_RELATIVE);
    return signatureOf(folderKey, project, total, files);
}

// Compares two signatures and returns a third that has the local key, path and total but lists
// just the files that differ, each flagged new, modified or removed. The caller owns it. Null
// means a missing input or no difference, so a caller that passes two signatures can read it as
// "nothing changed".
KIV_CONTAINER *krvCloudSyncDifferences(KIV_CONTAINER *local, KIV_CONTAINER *server) {
    if (!local || !server) return nullptr;
    std::vector<KIV_CONTAINER *> localFiles = filesOf(local), serverFiles = filesOf(server), changes;
    // The maps point into the two vectors, which is why the vectors are freed only at the end.
    FilesByPath localPaths = byPath(localFiles), serverPaths = byPath(serverFiles);
    for (KIV_CONTAINER *file : localFiles) {
        // The path decides whether a file is known, the key whether it changed. If the server
        // lists "a.txt" with another size, the path is found but the keys differ, so the file is
        // flagged as modified and not as new.
        auto held = serverPaths.find(kivContainerText(file, FILE_RELATIVE));
        if (held == serverPaths.end())
            changes.push_back(changedCopy(file, KRV_CLOUD_SYNC_FILE_NEW));
        else if (strcasecmp(kivContainerText(file, FILE_KEY).c_str(),
                            kivContainerText(held->second, FILE_KEY).c_str()) != 0)
            changes.push_back(changedCopy(file, KRV_CLOUD_SYNC_FILE_MODIFIED));
    }
    std::string serverPath = kivContainerText(server, SIGNATURE_PATH);
    // The second pass looks the other way, for files the stored signature has and the local one
    // lacks. Absence from the local signature is not enough, since a scan limited to a base
    // sub-folder leaves out files that still exist. A file counts as removed only if stat under
    // the stored signature's path fails too.
    for (KIV_CONTAINER *file : serverFiles) {
        std::string relative = kivContainerText(file, FILE_RELATIVE);
        struct stat info;
        if (localPaths.count(relative) == 0 && stat((serverPath + "/" + relative).c_str(), &info) != 0)
            changes.push_back(changedCopy(file, KRV_CLOUD_SYNC_FILE_REMOVED));
    }
    // Copies that could not be made are null, and signatureOf would otherwise append them to the
    // list as records.
    changes.erase(std::remove(changes.begin(), changes.end(), nullptr), changes.end());
    KIV_CONTAINER *difference = nullptr;
    if (!changes.empty())
        difference =
            signatureOf(kivContainerText(local, SIGNATURE_KEY), kivContainerText(local, SIGNATURE_PATH),
                        KIV_CONTAINER_GET_UINT64(local, SIGNATURE_TOTAL), changes);
    kivContainerVectorFree(localFiles);
    kivContainerVectorFree(serverFiles);
    return difference;
}

// Writes the new and modified files of a signature as pack entries to a list file in the temp
// folder. The returned path lives in the caller's store, so the store must outlast its use, and
// whoever uses the file has to delete it, as createTransferWorker does. Null means that no list
// file was written.
char *krvCloudSyncPackListFile(KIV_CONTAINER *signature, KivraneCStore *store) {
    if (!signature || !store) return nullptr;
    KivraneCStore scratch;
    const char *temp = krvCloudTempPathGet(&scratch);
    if (!temp || !*temp) return nullptr;
    std::vector<KIV_CONTAINER *> files = filesOf(signature);
    KIV_LIST *entries = kivContainerListCreate(__FILE__, __LINE__);
    for (KIV_CONTAINER *file : files) {
        uint32_t flags = KIV_CONTAINER_GET_UINT(file, FILE_FLAGS);
        // Removed files have nothing to send and are passed over here.
        if (!entries || !(flags & (KRV_CLOUD_SYNC_FILE_NEW | KRV_CLOUD_SYNC_FILE_MODIFIED))) continue;
        KIV_CONTAINER *entry = kivPackEntryCreate();
        if (!entry) continue;
        std::string relative = kivContainerText(file, FILE_RELATIVE);
        kivContainerSetString(entry, KIV_PACK_ENTRY_PATH, relative.c_str());
        kivContainerSetUint64(entry, KIV_PACK_ENTRY_SIZE, KIV_CONTAINER_GET_UINT64(file, FILE_SIZE));
        kivContainerSetString(entry, KIV_PACK_ENTRY_NAME, relative.c_str());
        kivListAppend(entries, entry);
    }
    kivContainerVectorFree(files);
    char *path = nullptr;
    // With no entry in the list, no file is created and the result stays null.
    if (entries && kivListCount(entries) > 0) {
        // The random part of the name keeps two syncs that run at the same time from writing to
        // the same list file.
        const char *name = kivEncryptRandomHex(6, &scratch);
        char *candidate = store->format("%s/%s.dat", folderForm(temp).c_str(), name ? name : "");
        // The path is handed out only after the save succeeded, so a caller that gets one can rely
        // on the file having been written.
        if (name && kivContainerListFileSave(entries, candidate)) path = candidate;
    }
    kivContainerListDestroy(entries, __FILE__, __LINE__);
    return path;
}

// Sets the largest project in gigabytes that krvCloudSyncSizeCheck lets through; 0 lifts the
// limit.
int krvCloudSyncSetMaxProjectSize(uint32_t gigabytes) {
    gMaxProjectGigabytes = gigabytes;
    return 1;
}

// Takes the used space in gigabytes but the allowance in terabytes, and stores both in gigabytes.
// An allowance of 0 turns the storage check off.
int krvCloudSyncSetStorage(uint32_t usedGigabytes, uint32_t allowedTerabytes) {
    gUsedStorageGigabytes = usedGigabytes;
    // Widened before the multiplication: 2 TB gives 2048, and from 4194304 TB on the product would
    // no longer fit in 32 bits.
    gAllowedStorageGigabytes = uint64_t(allowedTerabytes) * 1024;
    return 1;
}

// Checks run from local to account limits: the folder, the free space for the pack, the project
// limit and then the storage allowance. The first one that fails gives the status.
KRV_CLOUD_STATUS krvCloudSyncSizeCheck(const char *projectFolder) {
    std::string project = folderForm(projectFolder);
    if (!isFolder(project)) return KRV_CLOUD_STATUS_PATH_NOT_FOUND;
    uint64_t size = kivFolderSize(project.c_str(), nullptr, nullptr);
    // An empty folder breaks no limit and passes here. krvCloudSyncCreate rejects it afterwards,
    // when no signature can be built.
    if (size == 0) return KRV_CLOUD_STATUS_OK;
    // The folder is packed in the temp folder before it is sent: without room
    // there no limit matters.
    KivraneCStore store;
    const char *temp = krvCloudTempPathGet(&store);
    uint64_t totalBytes = 0, freeBytes = 0;
    // A folder exactly as large as the free space still passes. If the temp path or its free space
    // cannot be determined, this check is left out and the sync goes on.
    if (temp && kivDiskSpace(temp, &totalBytes, &freeBytes, nullptr) && size > freeBytes)
        return KRV_CLOUD_STATUS_LOW_DISK_SPACE;
    uint32_t limit = gMaxProjectGigabytes;
    // The shift rounds down to whole units of 2^30 bytes. With a limit of 10, a folder of 10.9
    // units counts as 10 and passes, while one of 11 is refused.
    if (limit != 0 && (size >> 30) > limit) return KRV_CLOUD_STATUS_PROJECT_UPLOAD_SIZE_EXCEEDED;
    uint64_t allowed = gAllowedStorageGigabytes;
    // Using the allowance in full is still accepted. With 1 TB allowed, 1024 GB used passes and
    // 1025 GB does not.
    if (allowed != 0 && gUsedStorageGigabytes > allowed) return KRV_CLOUD_STATUS_SYNC_STORAGE_SIZE_EXCEEDED;
    return KRV_CLOUD_STATUS_OK;
}

// Tells whether the second path is the first folder or lies inside it, returning 1 or 0. Both
// paths are normalized and brought to folderForm's shape first, since pathBelow compares them as
// text. A null or empty argument gives 0.
int krvCloudSyncFolderInside(const char *requested, const char *named) {
    if (!requested || !*requested || !named || !*named) return 0;
    KivraneCStore store;
    std::string base = folderForm(kivPathNormalize(requested, &store));
    std::string path = folderForm(kivPathNormalize(named, &store));
    std::string rest;
    if (!pathBelow(base, path, rest)) return 0;
    // The added slashes let one search find a ".." step at the start, in the middle or at the end.
    // A rest of "a/.." becomes "/a/../" and is refused, while a file name such as "a/..b" becomes
    // "/a/..b/" and does not match that search.
    std::string steps = "/" + rest + "/";
    return steps.find("/../") == std::string::npos && steps.find("\\..") == std::string::npos;
}

// ---- Sync profiles: create and update ------------------------------------------

namespace {

constexpr uint32_t SYNC_TRANSFER_PRIORITY = 24;
constexpr uint32_t CREATE_TRANSFER_KIND = 5;
constexpr uint32_t UPDATE_TRANSFER_KIND = 7;
constexpr uint32_t CREATE_TRANSFER_FLAGS = 0x56;
constexpr uint32_t UPDATE_TRANSFER_FLAGS = 0x13B2;
// Added to the profile's flags before krvCloudSyncUpdate asks for the stored signature.
constexpr uint32_t PROFILE_FLAG_SIGNATURE = 0x10;
// A profile with this flag may be updated while its render reference count is not zero; without it
// the update is refused.
constexpr uint32_t PROFILE_FLAG_UPDATE_WHILE_RENDERING = 0x80;
// uploadChanges stops adding files while the upload queue holds more than this many transfers.
constexpr uint32_t UPLOAD_QUEUE_HIGH = 50;

// Stores a null value as an empty string, so optional arguments can be passed straight through.
void setText(KIV_CONTAINER *record, uint32_t oid, const char *value) {
    kivContainerSetString(record, oid, value ? value : "");
}

// Sends the signature as the profile's stored one (message 290) on a new connection.
KRV_CLOUD_STATUS signatureUpdate(const char *host, uint16_t port, KIV_CONTAINER *profile,
                                 KIV_CONTAINER *signature) {
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
    if (!conn) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // The profile carries the signature for this one message. The buffer is emptied again after
    // the send, so later messages with the same profile do not take the signature along.
    kivContainerBinarySetCon(profile, KRV_CLOUD_SYNC_SIGNATURE_BUFFER, signature);
    int32_t status = KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE_UPDATE,
                                                &status, nullptr, profile);
    krvCloudTransferClose(conn);
    kivContainerBinarySet(profile, KRV_CLOUD_SYNC_SIGNATURE_BUFFER, nullptr, 0);
    // A reply counts as success whatever the status says; the status matters only when no reply
    // came.
    if (reply) status = KRV_CLOUD_STATUS_OK;
    kivContainerDestroy(reply, __FILE__, __LINE__);
    // A status of 0 names no outcome, so it is reported as a missing connection and cannot be
    // mistaken for success by a caller.
    return status ? KRV_CLOUD_STATUS(status) : KRV_CLOUD_STATUS_NO_CONNECTION;
}

// A profile message on a new connection: the reply's first argument, 3 without one.
KRV_CLOUD_STATUS profileStatus(const char *host, uint16_t port, uint32_t type, KIV_CONTAINER *profile) {
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
    if (!conn) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // Preset to a failure, so a send that leaves it untouched is not read as success.
    int32_t status = KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_CLOUD_STATUS sent = krvCloudSendMsgStatus(conn->ssl, type, &status, nullptr, profile);
    krvCloudTransferClose(conn);
    return sent == KRV_CLOUD_STATUS_ERROR || status == 0 ? KRV_CLOUD_STATUS_NO_CONNECTION
                                                         : KRV_CLOUD_STATUS(status);
}

// Holds the caller's pointers, not copies. The strings must stay valid until the transfer that
// uses them has returned, so an Account should not outlive the function that built it.
struct Account {
    const char *host;
    uint16_t port;
    const char *cid, *zrp, *lid, *qid;
};

// The pack of the whole folder, handed to worker threads through a work list.
struct CreateWork {
    Account account;
    KIV_CONTAINER *profile;
    KIV_CONTAINER *signature;
    std::string project, listFile;
    std::mutex lock{}; // guards taken and result
    bool taken = false;
    KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_OK;
};

// The first worker to get here takes the pack; another one would find it taken and leave without
// touching the result. It sends the pack, deletes the list file, sends the signature and stores
// the outcome.
void *createTransferWorker(void *argument) {
    auto *work = static_cast<CreateWork *>(argument);
    {
        std::lock_guard<std::mutex> guard(work->lock);
        // The claim is made under the lock, but the lock is dropped before the transfer, which can
        // take long.
        if (work->taken) return nullptr;
        work->taken = true;
    }
    const Account &a = work->account;
    // Stays in place if no connection can be opened, so that case is reported as a failure.
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(a.host, a.port)) {
        std::string target = kivContainerText(work->profile, KRV_CLOUD_SYNC_SERVER_PATH);
        status = krvCloudUdmClientTransferConn(
            conn->ssl, 0, CREATE_TRANSFER_KIND, SYNC_TRANSFER_PRIORITY, a.qid,
            kivContainerText(work->profile, KRV_CLOUD_SYNC_NAME).c_str(), work->profile, a.cid, a.zrp, a.lid,
            work->project.c_str(), target.c_str(), nullptr, nullptr, 0, work->listFile.c_str(),
            CREATE_TRANSFER_FLAGS);
        krvCloudTransferClose(conn);
    }
    // Done whether the transfer worked, failed or never started. Otherwise each failed sync would
    // leave a list file in the temp folder.
    kivFileDelete(work->listFile.c_str());
    // The signature goes last and only after the pack went through. Stored earlier, it would
    // describe files the server does not have, and a later update would not send them.
    if (status == KRV_CLOUD_STATUS_OK)
        status = signatureUpdate(a.host, a.port, work->profile, work->signature);
    std::lock_guard<std::mutex> guard(work->lock);
    work->result = status;
    return nullptr;
}

// Sends the whole folder as one pack and then its signature; the status of
// the first step that failed, else 1.
KRV_CLOUD_STATUS createTransfer(const Account &account, KIV_CONTAINER *profile, KIV_CONTAINER *signature,
                                const std::string &project, uint32_t threads) {
    // Holds the text of the list file's path until it is copied into the work record below.
    KivraneCStore store;
    const char *listFile = krvCloudSyncPackListFile(signature, &store);
    if (!listFile) return signatureUpdate(account.host, account.port, profile, signature);
    // Lives on this stack and is passed to the thread by address, so this function must not return
    // before the worker has ended.
    CreateWork work{account, profile, signature, project, listFile};
    // The work list holds the one pack: more workers than that would find nothing.
    (void)threads;
    pthread_t worker = 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    // If no thread can be started, the same worker function runs on the calling thread, so the
    // transfer still takes place. In both cases the work is over before the code goes on.
    if (kivThreadStartJoinable("PTHREAD_CAPI_SYNC_TRANSFER", &worker, &attributes, createTransferWorker,
                               &work))
        pthread_join(worker, nullptr);
    else
        createTransferWorker(&work);
    pthread_attr_destroy(&attributes);
    // Read without the lock, because by now the worker has been joined or has run on this thread.
    return work.result;
}

} // namespace

// Makes a new profile and fills it. The create message returns the profile, the pack and the
// signature follow, and a last message reports completion with the folder key and size. Each step
// runs only if the status is still OK, so the first failure is what the caller gets.
KRV_CLOUD_STATUS krvCloudSyncCreate(const char *host, uint16_t port, const char *cid, const char *zrp,
                                    const char *lid, const char *qid, const char *projectFolder,
                                    uint32_t threads, const char *baseSubFolder, uint32_t flags) {
    if (!host || !*host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    std::string project = folderForm(projectFolder);
    // The limits come first, so a project that is too large is refused before its tree is walked
    // and before the server is contacted. A missing folder is reported here too.
    KRV_CLOUD_STATUS status = krvCloudSyncSizeCheck(project.c_str());
    if (status != KRV_CLOUD_STATUS_OK) return status;
    KIV_CONTAINER *signature = krvCloudSyncSignature(project.c_str(), baseSubFolder);
    if (!signature) return KRV_CLOUD_STATUS_NO_FILES_FOUND;
    KIV_CONTAINER *operation = krvCloudOpCreate(host, port);
    KIV_CONTAINER *request = operation ? krvContainerCloudSync() : nullptr;
    KIV_CONTAINER *profile = nullptr;
    // Set back to a failure, so that a missing operation, request or connection is reported
    // without a test for each.
    status = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (request) {
        KivraneCStore store;
        krvCloudOpSetName(operation, kivEncryptRandomHex(5, &store));
        setText(request, KRV_CLOUD_SYNC_CID, cid);
        setText(request, KRV_CLOUD_SYNC_ZRP, zrp);
        setText(request, KRV_CLOUD_SYNC_QID, qid);
        kivContainerSet(request, KRV_CLOUD_SYNC_FLAGS, flags);
        setText(request, KRV_CLOUD_SYNC_KEY_SOURCE, project.c_str());
        setText(request, KRV_CLOUD_SYNC_BASE_SUB_FOLDER, baseSubFolder);
        // Ties the new profile to the operation opened above.
        setText(request, KRV_CLOUD_SYNC_OPERATION_ID,
                KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_ID));
        if (KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port)) {
            int32_t answer = KRV_CLOUD_STATUS_NO_CONNECTION;
            profile = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_SYNC_CREATE, &answer, nullptr,
                                           request);
            krvCloudTransferClose(conn);
            status = answer ? KRV_CLOUD_STATUS(answer) : KRV_CLOUD_STATUS_NO_CONNECTION;
            // Success without a profile is turned into a failure, because each later step needs
            // the profile.
            if (!profile && status == KRV_CLOUD_STATUS_OK) status = KRV_CLOUD_STATUS_NO_CONNECTION;
        }
    }
    if (status == KRV_CLOUD_STATUS_OK) {
        Account account{host, port, cid, zrp, lid, qid};
        status = createTransfer(account, profile, signature, project, threads);
    }
    if (status == KRV_CLOUD_STATUS_OK) {
        // The folder key is written only after the files and the signature went through.
        // krvCloudSyncUpdate compares it with a fresh signature's key to see whether anything
        // changed, and takes an empty key as a sync still under way.
        setText(profile, KRV_CLOUD_SYNC_USER_SHAQ, kivContainerText(signature, SIGNATURE_KEY).c_str());
        kivContainerSetUint64(profile, KRV_CLOUD_SYNC_SIZE,
                              KIV_CONTAINER_GET_UINT64(signature, SIGNATURE_TOTAL));
        status = profileStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_SYNC_CLONE_COMPLETE, profile);
        if (status == KRV_CLOUD_STATUS_OK)
            krvCloudNotifyPost(7, "Sync Creation Succeeded", 0, "Project '%s' successfully synced on server.",
                               project.c_str());
    }
    // A successful run ends here as well, not only a failed one. The operation, the request and
    // the profile can still be null at this point, depending on how far the steps got.
    krvCloudOpCancel(operation);
    kivContainerDestroy(profile, __FILE__, __LINE__);
    kivContainerDestroy(request, __FILE__, __LINE__);
    kivContainerDestroy(signature, __FILE__, __LINE__);
    return status;
}

namespace {

// What the engine reported for each queued file upload. The engine keeps a
// transfer's callback data for as long as it holds the transfer, which can
// outlast an update that stopped waiting for it: each file's data is a number
// of its own, looked up at each call, never an address.
struct UpdateCounter {
    std::mutex lock;                 // guards the fields
    std::set<std::string> finished;  // sources the engine called back for
    std::vector<std::string> failed; // sources whose transfer did not complete
};

// Shares ownership of the counter, so a callback that has copied its entry can still write to the
// counter while the update is ending.
struct UpdateFile {
    std::shared_ptr<UpdateCounter> counter;
    std::string source;
};

std::mutex updateFilesLock; // guards updateFiles and nextUpdateFile
std::map<uint64_t, UpdateFile> updateFiles;
// Starts at 1, so no upload has callback data that looks like a null pointer.
uint64_t nextUpdateFile = 1;

// The callback data of one update's files, known to the callback while in scope.
struct UpdateFiles {
    std::shared_ptr<UpdateCounter> counter = std::make_shared<UpdateCounter>();
    std::map<uint64_t, std::string> sources; // callback data -> source
    // Once the numbers are gone, a late callback finds no entry and returns without doing
    // anything. This is what lets an update end while the engine still holds some of its
    // transfers.
    ~UpdateFiles() {
        std::lock_guard<std::mutex> guard(updateFilesLock);
        for (const auto &file : sources)
            updateFiles.erase(file.first);
    }
    // Registers a source and returns its number in the form of a pointer. The value is only a key
    // for the lookup and must not be dereferenced.
    void *add(const std::string &source) {
        std::lock_guard<std::mutex> guard(updateFilesLock);
        const uint64_t id = nextUpdateFile++;
        updateFiles[id] = UpdateFile{counter, source};
        sources[id] = source;
        return reinterpret_cast<void *>(uintptr_t(id));
    }
    // The sources of this update's transfers that the engine still holds,
    // staged or queued. A staged record is queued before it leaves the staging
    // list, and the callback runs before a record leaves its queue: read
    // before the counter, a transfer in neither list that never called back
    // was dropped by the engine (a refused registration is dropped without a call).
    std::set<std::string> held() const {
        std::set<std::string> found;
        // Staging has to be read before the queue. A record that moves on between the two reads is
        // then still met in the queue; read the other way round, it could be missed in both and be
        // taken for dropped.
        for (KRV_UDM_LIST which : {KRV_UDM_STAGING_UPLOADS, KRV_UDM_UPLOAD_QUEUE}) {
            KIV_LIST *list = krvCloudUdmList(which);
            if (!list || !kivListLock(list)) continue;
            KIV_NODE *cursor = nullptr;
            while (void *item = kivListNext(list, &cursor)) {
                // The lists can hold transfers that do not belong to this update. Their callback
                // data is not among the sources, so they are ignored.
                auto file = sources.find(
                    KIV_CONTAINER_GET(static_cast<KIV_CONTAINER *>(item), KRV_UDM_TRANSFER_CALLBACK_DATA));
                if (file != sources.end()) found.insert(file->second);
            }
            kivListUnlock(list);
        }
        return found;
    }
};

// Called by the engine when a transfer ends. It looks up the number, copies the entry and records
// the outcome in that update's counter.
void updateFileDone(KIV_CONTAINER *record, void *userData, uint32_t, const char *) {
    // The entry is copied so that the lock on the table can be released before the counter's lock
    // is taken. The two locks are not held together.
    UpdateFile file;
    {
        std::lock_guard<std::mutex> guard(updateFilesLock);
        auto found = updateFiles.find(uint64_t(reinterpret_cast<uintptr_t>(userData)));
        if (found == updateFiles.end()) return; // the update no longer waits for it
        file = found->second;
    }
    // The state alone does not decide: a transfer marked complete that also has the cancelled flag
    // counts as failed.
    bool complete = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE) == KRV_UDM_STATE_COMPLETE &&
                    !(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_FLAGS) & KRV_UDM_FLAG_CANCELLED);
    std::lock_guard<std::mutex> guard(file.counter->lock);
    // Both entries are made under one lock, so a reader that sees the source as finished also sees
    // that it failed.
    if (!complete) file.counter->failed.push_back(file.source);
    file.counter->finished.insert(file.source);
}

// The update's waits for the engine, in 1 s steps: while its upload queue is
// full, and for the files to end. A wait ends when no upload of the update has
// ended for kUpdateIdleBoundMs; the files still waited for then fail.
constexpr uint32_t kUpdateStepMs = 1000;
// One hour, or 3,600,000 ms. It limits the time between two finished uploads and not the length of
// the whole update, so a long update that keeps making progress is not cut off.
constexpr uint64_t kUpdateIdleBoundMs = 60 * 60 * 1000;

// Gives the folder of a relative path with forward slashes: "a\b\c.txt" becomes "a/b", and "c.txt"
// becomes "" because it lies in the project folder itself.
std::string folderPart(const std::string &relative) {
    std::string path = relative;
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Uploads the new and modified files one by one and then sends the
// differences as the stored signature, without the files that failed (so the
// next update sends them again). 1 only when every file went up.
KRV_CLOUD_STATUS uploadChanges(const Account &account, KIV_CONTAINER *profile, KIV_CONTAINER *differences,
                               const std::string &project) {
    // One connection serves to hand over all files. It is closed before the final wait, which
    // needs only the engine's lists and the counter.
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(account.host, account.port);
    if (!conn) return KRV_CLOUD_STATUS_NO_CONNECTION;
    std::string serverPath = kivContainerText(profile, KRV_CLOUD_SYNC_SERVER_PATH);
    std::string syncName = kivContainerText(profile, KRV_CLOUD_SYNC_NAME);
    std::vector<KIV_CONTAINER *> files = filesOf(differences);
    // Has to stay in scope until the waits are over, since its destructor makes the callback
    // ignore this update's files.
    UpdateFiles scope;
    UpdateCounter &counter = *scope.counter;
    std::map<std::string, std::string> queued; // source -> relative path
    uint64_t lastEnd = kivClockMonoMs();
    size_t ended = 0;
    // True while an upload of the update ended within the bound (the bound restarts at each end).
    auto inTime = [&] {
        std::lock_guard<std::mutex> guard(counter.lock);
        // A failed upload restarts the bound just like a completed one, because both show that the
        // engine is still working. If the last end was at 1,000,000 ms, the result turns false at
        // 4,600,000 ms.
        if (counter.finished.size() != ended) {
            ended = counter.finished.size();
            lastEnd = kivClockMonoMs();
        }
        return kivClockMonoMs() - lastEnd < kUpdateIdleBoundMs;
    };
    KRV_CLOUD_STATUS failure = KRV_CLOUD_STATUS_OK;
    std::vector<std::string> refused; // relative paths
    for (KIV_CONTAINER *file : files) {
        // Removed files are not uploaded, but they stay in the file vector and so reach the
        // signature sent at the end, flagged as removed.
        if (!(KIV_CONTAINER_GET_UINT(file, FILE_FLAGS) &
              (KRV_CLOUD_SYNC_FILE_NEW | KRV_CLOUD_SYNC_FILE_MODIFIED)))
            continue;
        std::string relative = kivContainerText(file, FILE_RELATIVE);
        std::string source = project + "/" + relative;
        // Only the part after the project folder is converted; the project path is used as the
        // caller gave it.
        std::replace(source.begin() + long(project.size()), source.end(), '\\', '/');
        struct stat info;
        if (stat(source.c_str(), &info) != 0) continue;
        krvCloudNotifyPost(7, "Sync File Update", 0, "Uploading '%s' ....", source.c_str());
        std::string part = folderPart(relative);
        // The target is the folder that receives the file, not the file's own path. With server
        // path "/srv/p", the file "a\b.txt" goes to "/srv/p/a".
        std::string target = part.empty() ? serverPath : serverPath + "/" + part;
        // The source is registered while the arguments are evaluated, that is before the transfer
        // is handed over. A callback that arrives before this call returns therefore finds its
        // entry.
        KRV_CLOUD_STATUS status = krvCloudUdmClientTransferConn(
            conn->ssl, 0, UPDATE_TRANSFER_KIND, SYNC_TRANSFER_PRIORITY, account.qid, syncName.c_str(),
            profile, account.cid, account.zrp, account.lid, source.c_str(), target.c_str(), updateFileDone,
            scope.add(source), 0, nullptr, UPDATE_TRANSFER_FLAGS);
        // Only accepted transfers are waited for later. A refused one is noted by its relative
        // path, and the first refusal's status is the one returned in the end.
        if (status == KRV_CLOUD_STATUS_OK) {
            queued[source] = relative;
        } else {
            krvCloudNotifyPost(6, "Sync File Update Failure", 0, "Uploading '%s' Error: %s....",
                               source.c_str(), krvCloudStatusName(status));
            refused.push_back(relative);
            if (failure == KRV_CLOUD_STATUS_OK) failure = status;
        }
        // Keeps the queue from growing without limit on large updates. The count is that of the
        // whole queue. When no upload has ended within the bound, the wait is given up and the
        // next file is handed over anyway.
        while (kivListCount(krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE)) > UPLOAD_QUEUE_HIGH && inTime())
            kivSleepMs(kUpdateStepMs);
    }
    krvCloudTransferClose(conn);
    // Each queued file ends, is found dropped by the engine, or is still waited
    // for when the bound passes; the last two fail by name.
    std::map<std::string, const char *> lost; // source -> reason
    for (;;) {
        // The order of these steps matters. The engine's lists are read before the counter, or a
        // transfer that ended in between would look dropped. The time check takes the counter's
        // lock itself, so it must come before the guard below: std::mutex cannot be locked twice
        // by one thread.
        const std::set<std::string> held = scope.held();
        const bool waiting = inTime();
        std::lock_guard<std::mutex> guard(counter.lock);
        std::vector<std::string> open;
        // Sorts each file that has neither ended nor been given up: still held by the engine means
        // it is waited for, otherwise it is lost.
        for (const auto &file : queued)
            if (!counter.finished.count(file.first) && !lost.count(file.first)) {
                if (held.count(file.first))
                    open.push_back(file.first);
                else
                    lost[file.first] = "the file server did not take the transfer";
            }
        // Also ends the loop at once when no transfer was accepted.
        if (open.empty()) break;
        if (!waiting) {
            for (const std::string &source : open)
                lost[source] = "the transfer did not end in time";
            break;
        }
        kivSleepMs(kUpdateStepMs);
    }
    // Files that did not go up stay out of the stored signature.
    for (const auto &file : lost) {
        krvCloudNotifyPost(6, "Sync File Update Failure", 0, "Uploading '%s' Error: %s....",
                           file.first.c_str(), file.second);
        // Each lost source was taken from the queued map, so this lookup finds its relative path
        // and adds no empty entry.
        refused.push_back(queued[file.first]);
    }
    std::vector<std::string> failed;
    {
        // Copied under the lock, because callbacks for files that were given up can still arrive.
        std::lock_guard<std::mutex> guard(counter.lock);
        failed = counter.failed;
    }
    // Cuts the project folder and the slash off the source. With project "/p", the source
    // "/p/a/b.txt" loses three characters and gives "a/b.txt". The minimum keeps substr from
    // throwing on a shorter source.
    for (const std::string &source : failed)
        refused.push_back(source.substr(std::min(source.size(), project.size() + 1)));
    // A status from a refused transfer is more precise and is kept; the general error is used only
    // when there is none.
    if ((!failed.empty() || !lost.empty()) && failure == KRV_CLOUD_STATUS_OK)
        failure = KRV_CLOUD_STATUS_ERROR;
    std::vector<KIV_CONTAINER *> kept;
    for (KIV_CONTAINER *file : files) {
        // Refused paths come in two spellings: as the signature has them, or with forward slashes
        // when cut from a source. Both are compared, or a failed "a\b.txt" would not be recognized
        // as "a/b.txt" and would stay in the signature.
        std::string relative = kivContainerText(file, FILE_RELATIVE), slashed = relative;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        bool left = std::find(refused.begin(), refused.end(), relative) != refused.end() ||
                    std::find(refused.begin(), refused.end(), slashed) != refused.end();
        // Each record is either destroyed or moved to the kept ones, which signatureOf frees, so
        // none is freed twice.
        if (left)
            kivContainerDestroy(file, __FILE__, __LINE__);
        else
            kept.push_back(file);
    }
    files.clear();
    KRV_CLOUD_STATUS stored = KRV_CLOUD_STATUS_OK;
    // When no file is left, no message is sent and the signature stored on the server stays as it
    // was.
    if (!kept.empty()) {
        KIV_CONTAINER *sent = signatureOf(kivContainerText(differences, SIGNATURE_KEY),
                                          kivContainerText(differences, SIGNATURE_PATH),
                                          KIV_CONTAINER_GET_UINT64(differences, SIGNATURE_TOTAL), kept);
        stored = sent ? signatureUpdate(account.host, account.port, profile, sent) : KRV_CLOUD_STATUS_ERROR;
        kivContainerDestroy(sent, __FILE__, __LINE__);
    }
    // A failed upload takes precedence over the outcome of storing the signature.
    return failure != KRV_CLOUD_STATUS_OK ? failure : stored;
}

// The profile's base sub-folder allows the caller's: the same folder or one inside it.
KRV_CLOUD_STATUS baseSubFolderCheck(const std::string &profileBase, const char *baseSubFolder) {
    // A profile without a base sub-folder sets no condition of its own; krvCloudSyncSignature
    // still compares the caller's folder with the project.
    if (profileBase.empty()) return KRV_CLOUD_STATUS_OK;
    if (!isFolder(folderForm(profileBase.c_str()))) return KRV_CLOUD_STATUS_SYNC_BASE_PATH_NOT_FOUND;
    if (!baseSubFolder || !*baseSubFolder) return KRV_CLOUD_STATUS_OK;
    std::string rest;
    // With a profile base of "/p/a", the folders "/p/a" and "/p/a/b" are accepted, while "/p"
    // gives the parent folder error. The test for the same folder ignores case; the test for a
    // folder inside it does not.
    if (strcasecmp(folderForm(baseSubFolder).c_str(), folderForm(profileBase.c_str()).c_str()) == 0 ||
        pathBelow(folderForm(profileBase.c_str()), folderForm(baseSubFolder), rest))
        return KRV_CLOUD_STATUS_OK;
    return KRV_CLOUD_STATUS_SYNC_PARENT_FOLDER_ERROR;
}

} // namespace

// Brings an existing profile up to date: fetch the profile, compare keys, announce the start,
// fetch the stored signature, upload the differences and report completion. The caller's
// connection serves the profile, the sync time and the start message; the other messages go over
// new connections to the same host and port.
KRV_CLOUD_STATUS krvCloudSyncUpdate(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lid,
                                    const char *qid, const char *syncName, const char *projectFolder, int,
                                    const char *baseSubFolder) {
    if (!ssl) return KRV_CLOUD_STATUS_NO_CONNECTION;
    std::string project = folderForm(projectFolder);
    if (!isFolder(project)) return KRV_CLOUD_STATUS_PATH_NOT_FOUND;
    KIV_CONTAINER *profile = krvCloudSyncProfileFetch(ssl, cid, syncName);
    if (!profile) return KRV_CLOUD_STATUS_SYNC_PROFILE_NOT_FOUND;
    const char *peer = kivSslGetHost(ssl);
    // Copied, because the host is needed for new connections throughout the update.
    std::string host = peer ? peer : "";
    uint16_t port = kivSslGetPort(ssl);
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_OK;
    std::string profileBase = kivContainerText(profile, KRV_CLOUD_SYNC_BASE_SUB_FOLDER);
    KIV_CONTAINER *local = nullptr, *server = nullptr, *differences = nullptr, *operation = nullptr;
    // An empty key means that no completed sync has been recorded yet, since krvCloudSyncCreate
    // writes it last. Such a profile is treated like one that is busy.
    if (KIV_CONTAINER_GET_UINT(profile, KRV_CLOUD_SYNC_STATUS) != 0 ||
        kivContainerText(profile, KRV_CLOUD_SYNC_USER_SHAQ).empty())
        status = KRV_CLOUD_STATUS_FOLDER_ALREADY_SYNCING;
    if (status == KRV_CLOUD_STATUS_OK) status = baseSubFolderCheck(profileBase, baseSubFolder);
    if (status == KRV_CLOUD_STATUS_OK) {
        // The caller's base sub-folder goes before the profile's. If both are empty, null is
        // passed and the whole project is scanned.
        const char *base = baseSubFolder && *baseSubFolder ? baseSubFolder : profileBase.c_str();
        local = krvCloudSyncSignature(project.c_str(), *base ? base : nullptr);
        if (!local) status = KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED;
    }
    // Comes before the render check and the operation, so an unchanged project needs neither and
    // can be confirmed even while it is being rendered.
    if (status == KRV_CLOUD_STATUS_OK &&
        strcasecmp(kivContainerText(local, SIGNATURE_KEY).c_str(),
                   kivContainerText(profile, KRV_CLOUD_SYNC_USER_SHAQ).c_str()) == 0) {
        // Nothing changed: only the sync time moves.
        KIV_CONTAINER *reply = krvCloudSyncTimeUpdate(ssl, cid, syncName);
        if (!reply) status = KRV_CLOUD_STATUS_NO_CONNECTION;
        kivContainerDestroy(reply, __FILE__, __LINE__);
        kivContainerDestroy(local, __FILE__, __LINE__);
        kivContainerDestroy(profile, __FILE__, __LINE__);
        return status;
    }
    if (status == KRV_CLOUD_STATUS_OK &&
        KIV_CONTAINER_GET_UINT(profile, KRV_CLOUD_SYNC_RENDER_REF_COUNT) != 0 &&
        !(KIV_CONTAINER_GET_UINT(profile, KRV_CLOUD_SYNC_FLAGS) & PROFILE_FLAG_UPDATE_WHILE_RENDERING))
        status = KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED;
    if (status == KRV_CLOUD_STATUS_OK) {
        // Without an operation the farm would not know of the update: nothing is sent.
        operation = krvCloudOpCreate(host.c_str(), port);
        if (!operation) status = KRV_CLOUD_STATUS_NO_CONNECTION;
    }
    if (status == KRV_CLOUD_STATUS_OK) {
        setText(profile, KRV_CLOUD_SYNC_OPERATION_ID,
                KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_ID));
        krvCloudOpSetName(operation, syncName);
        // Preset to a failure, so an unanswered start message stops the update before any file is
        // sent.
        int32_t answer = KRV_CLOUD_STATUS_NO_CONNECTION;
        krvCloudSendMsgStatus(ssl, KORVALIN_MSG_TYPE_CLOUD_SYNC_START, &answer, nullptr, profile);
        status = answer ? KRV_CLOUD_STATUS(answer) : KRV_CLOUD_STATUS_NO_CONNECTION;
    }
    if (status == KRV_CLOUD_STATUS_OK) {
        kivContainerSet(profile, KRV_CLOUD_SYNC_FLAGS,
                        KIV_CONTAINER_GET_UINT(profile, KRV_CLOUD_SYNC_FLAGS) | PROFILE_FLAG_SIGNATURE);
        if (KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host.c_str(), port)) {
            KIV_CONTAINER *reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_SYNC_SIGNATURE,
                                                        nullptr, nullptr, profile);
            krvCloudTransferClose(conn);
            if (reply) {
                // The signature is taken out of the reply and the buffer emptied, because the
                // reply becomes the profile for the messages that follow. The old profile is freed
                // before it is replaced, so the cleanup at the end frees just one.
                server = kivContainerBinaryGetCon(reply, KRV_CLOUD_SYNC_SIGNATURE_BUFFER);
                kivContainerBinarySet(reply, KRV_CLOUD_SYNC_SIGNATURE_BUFFER, nullptr, 0);
                kivContainerDestroy(profile, __FILE__, __LINE__);
                profile = reply;
            }
        }
        // A failed connection, a missing reply and a reply without a signature all end here with
        // the same status.
        if (!server) {
            printf("\nNo signature file found. Maybe need to run \"--synUpdate\" ?\n");
            status = KRV_CLOUD_STATUS_SYNC_REQUIRED;
        }
    }
    if (status == KRV_CLOUD_STATUS_OK) {
        // Both signatures exist at this point, so null means that no difference was found.
        // Completion is still reported, since the start message has already been sent.
        differences = krvCloudSyncDifferences(local, server);
        if (!differences) {
            printf("\nNo changes detected.\n");
            status = profileStatus(host.c_str(), port, KORVALIN_MSG_TYPE_CLOUD_SYNC_COMPLETE, profile);
        } else {
            Account account{host.c_str(), port, cid, zrp, lid, qid};
            status = uploadChanges(account, profile, differences, project);
            // The new key and size are written only when everything went up. After a partial
            // update the profile keeps its old key, so the next run does not stop at the key
            // comparison and sends the missing files.
            if (status == KRV_CLOUD_STATUS_OK) {
                setText(profile, KRV_CLOUD_SYNC_USER_SHAQ, kivContainerText(local, SIGNATURE_KEY).c_str());
                kivContainerSetUint64(profile, KRV_CLOUD_SYNC_SIZE,
                                      KIV_CONTAINER_GET_UINT64(local, SIGNATURE_TOTAL));
                status = profileStatus(host.c_str(), port, KORVALIN_MSG_TYPE_CLOUD_SYNC_COMPLETE, profile);
                if (status == KRV_CLOUD_STATUS_OK)
                    krvCloudNotifyPost(7, "Sync Update Success", 0,
                                       "Project '%s' successfully updated on server.", project.c_str());
            }
        }
    }
    // Paths that did not return early meet here, with or without success. What an earlier failure
    // kept from being made is still null.
    krvCloudOpCancel(operation);
    kivContainerDestroy(differences, __FILE__, __LINE__);
    kivContainerDestroy(server, __FILE__, __LINE__);
    kivContainerDestroy(local, __FILE__, __LINE__);
    kivContainerDestroy(profile, __FILE__, __LINE__);
    return status;
}

// Runs krvCloudSyncUpdate on a connection opened for it. The connection stays open until the
// update returns, because the update sends several messages over it.
KRV_CLOUD_STATUS krvCloudSyncUpdateByHost(const char *host, uint16_t port, const char *cid, const char *zrp,
                                          const char *lid, const char *qid, const char *syncName,
                                          const char *projectFolder, int unused, const char *baseSubFolder) {
    if (!host || !*host || !cid || !zrp || !lid) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
    if (!conn) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_CLOUD_STATUS status =
        krvCloudSyncUpdate(conn->ssl, cid, zrp, lid, qid, syncName, projectFolder, unused, baseSubFolder);
    krvCloudTransferClose(conn);
    return status;
}

namespace {

// Owns the request it is given and destroys it at the end. It asks the farm which folder to send,
// checks the answer against the folder in the request and then starts the transfer.
void *syncProjectThread(void *argument) {
    auto *request = static_cast<KIV_CONTAINER *>(argument);
    std::string host = kivContainerText(request, KRV_TRAY_REQUEST_HOST),
                folder = kivContainerText(request, KRV_TRAY_REQUEST_FOLDER);
    uint16_t port = uint16_t(KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_PORT));
    KivraneCStore store;
    const char *normal = kivPathNormalize(folder.c_str(), &store);
    // Connection, head and reply depend on each other in this order. If one is missing, those
    // after it stay null and the function goes on to the cleanup.
    KRV_TRANSFER_CONN *conn = host.empty() ? nullptr : krvCloudTransferOpen(host.c_str(), port);
    KIV_CONTAINER *head = conn ? krvContainerUdmSyncHead() : nullptr;
    KIV_CONTAINER *reply = nullptr;
    if (head) {
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_CID,
                              kivContainerText(request, KRV_TRAY_REQUEST_ACCOUNT).c_str());
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_LID,
                              kivContainerText(request, KRV_TRAY_REQUEST_LEASE).c_str());
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_ZRP,
                              kivContainerText(request, KRV_TRAY_REQUEST_ZRP).c_str());
        // Falls back to the folder as it was given when it cannot be normalized.
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_USER_PATH, normal ? normal : folder.c_str());
        if (kivDriveUncPath(folder.c_str(), &store)) kivContainerSet(head, KRV_UDM_SYNC_HEAD_FLAGS, 0x2);
        reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_SMART_SYNC, nullptr, nullptr, head);
    }
    krvCloudTransferClose(conn);
    if (reply) {
        KRV_CLOUD_STATUS status = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_HEAD_STATUS);
        // Points into the reply, which therefore must not be destroyed before the transfer call.
        // The path comes from the farm and names what will be read on this machine, hence the
        // check that follows.
        const char *source = KIV_CONTAINER_GET_STR(reply, KRV_UDM_SYNC_HEAD_USER_PATH);
        // The farm may only point inside the folder asked about.
        if (status == KRV_CLOUD_STATUS_OK && !krvCloudSyncFolderInside(folder.c_str(), source))
            status = KRV_CLOUD_STATUS_SYNC_PARENT_FOLDER_ERROR;
        if (status == KRV_CLOUD_STATUS_OK) {
            KRV_CLOUD_STATUS sent = krvCloudUdmClientTransfer(
                host.c_str(), port, 0, 0, 24, folder.c_str(), folder.c_str(), request,
                kivContainerText(request, KRV_TRAY_REQUEST_ACCOUNT).c_str(),
                kivContainerText(request, KRV_TRAY_REQUEST_ZRP).c_str(),
                kivContainerText(request, KRV_TRAY_REQUEST_LEASE).c_str(), source,
                kivContainerText(reply, KRV_UDM_SYNC_HEAD_SERVER_PATH).c_str(), nullptr, nullptr, 0, nullptr,
                0x2016);
            if (sent != KRV_CLOUD_STATUS_OK)
                printf("krvCloudUdmClientTransfer() error '%s' !!!!\n", krvCloudStatusText(sent, &store));
        } else {
            krvCloudNotifyPost(6, "Sync Failure ", 0, "Project '%s' Error: %s", folder.c_str(),
                               krvCloudStatusName(status));
        }
    }
    kivContainerDestroy(reply, __FILE__, __LINE__);
    kivContainerDestroy(head, __FILE__, __LINE__);
    kivContainerDestroy(request, __FILE__, __LINE__);
    return nullptr;
}

} // namespace

// The thread gets its own copy and frees it, so the caller keeps its request and may release it
// right away. A return of 0 means there was no request or no copy; 1 says nothing about how the
// sync ends.
int krvCloudSyncProjectStart(KIV_CONTAINER *request) {
    KIV_CONTAINER *copy = request ? kivContainerDup(request) : nullptr;
    if (!copy) return 0;
    kivThreadStart("CLOUD_SYNC_PROJECT_THREAD", syncProjectThread, copy);
    return 1;
}
