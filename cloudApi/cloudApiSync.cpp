// Signature-file project sync: signatures, differences, pack lists and the
// size limits of sync profiles. A signature is built from the project folder
// only: a base sub-folder outside it is refused and links are never followed,
// so nothing outside the folder is ever described or sent.
#include "cloudApiSync.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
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
#include "api/cloudApi.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "transfer/cloudApiUdmClient.h"

namespace {

// Two record layouts share this enum, so numbers recur: 0x70000 is the key both of a signature and
// of a file record. The SIGNATURE_ names go with the outer record, the FILE_ names with the
// entries of its SIGNATURE_FILES table.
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

// Process-wide limits, written by the two setters below and read by krvCloudSyncSizeCheck. A zero
// project limit or zero allowance switches that check off; the used figure is compared only
// against a non-zero allowance.
std::atomic<uint32_t> gMaxProjectGigabytes{0};
std::atomic<uint64_t> gUsedStorageGigabytes{0};
std::atomic<uint64_t> gAllowedStorageGigabytes{0};

// Trailing separators off (a lone root kept), the drive letter upper-cased.
std::string folderForm(const char *path) {
    // Null is treated as an empty path, which isFolder then refuses.
    std::string text = path ? path : "";
    // "/work//" becomes "/work", while "/" stays as it is because the loop stops at one character.
    while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    // pathBelow compares letter by letter, so "c:/work" and "C:/work/shots" would not match
    // without one form for the drive.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// An empty path is refused before stat. stat follows links, so a link that leads to a folder
// counts as a folder here.
bool isFolder(const std::string &path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The part of `inner` below `outer` ("" when they are the same folder); false
// when `inner` is not `outer` or a folder inside it, component by component.
bool pathBelow(const std::string &outer, const std::string &inner, std::string &rest) {
    // Both paths are expected in folderForm, without trailing separators, so that equal folders
    // compare equal here.
    if (inner == outer) {
        rest.clear();
        return true;
    }
    // The root already ends in a separator, so the character after it is the first letter of a
    // name and the boundary test below must be left out for it.
    bool rootOuter = outer == "/";
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    // A common prefix is not enough: "/proj" also starts "/project2", but the next character there
    // is "e" and not a separator, so it is refused.
    if (!rootOuter && inner.size() > outer.size() && inner[outer.size()] != '/' &&
        inner[outer.size()] != '\\')
        return false;
    rest = inner.substr(outer.size());
    // For "/proj" and "/proj/shots/a" this turns "/shots/a" into "shots/a", a path that can be put
    // in front of other relative names.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.erase(0, 1);
    return !rest.empty();
}

// The key hashes the text "path size time", not the file's content. A file saved again with the
// same bytes but a new time therefore gets another key and shows up as modified. 41 characters
// hold the 40 hex digits and the terminator; a failed hash gives "".
std::string fileKey(const std::string &relative, uint64_t size, int64_t modified) {
    KivraneCStore store;
    const char *text = store.format("%s %" PRIu64 " %" PRIu64, relative.c_str(), size, uint64_t(modified));
    char key[41];
    return kivEncryptSha1Hex(text, std::strlen(text), key, sizeof key) ? key : "";
}

// A missing field reads as "", so callers can compare, join and look up without testing for null.
// The returned string does not depend on the record's lifetime.
std::string textOf(KIV_CONTAINER *record, uint32_t oid) {
    const char *text = KIV_CONTAINER_GET_STR(record, oid);
    return text ? text : "";
}

// The file records of a signature, owned by the caller (kivContainerVectorFree).
std::vector<KIV_CONTAINER *> filesOf(KIV_CONTAINER *signature) {
    // A signature without a file table gives an empty vector.
    std::vector<KIV_CONTAINER *> files;
    if (KIV_LIST *list = kivContainerBinaryTableGet(signature, SIGNATURE_FILES))
        kivContainerListToVector(files, list, 1);
    return files;
}

// Orders paths without regard to ASCII letter case, so "Scene.ma" and "scene.MA" are one key in
// the map.
struct IgnoringCase {
    bool operator()(const std::string &a, const std::string &b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using FilesByPath = std::map<std::string, KIV_CONTAINER *, IgnoringCase>;

// The map borrows the records, so the vector that owns them must outlive it. emplace keeps the
// first record when two paths differ only in case.
FilesByPath byPath(const std::vector<KIV_CONTAINER *> &files) {
    FilesByPath map;
    for (KIV_CONTAINER *file : files)
        map.emplace(textOf(file, FILE_RELATIVE), file);
    return map;
}

// Compares without regard to case; the stable sort leaves records with equal texts in the order
// they came in.
void sortBy(std::vector<KIV_CONTAINER *> &files, uint32_t oid) {
    std::stable_sort(files.begin(), files.end(), [oid](KIV_CONTAINER *a, KIV_CONTAINER *b) {
        return strcasecmp(textOf(a, oid).c_str(), textOf(b, oid).c_str()) < 0;
    });
}

// A signature holding the files (freed here); null when it cannot be made.
KIV_CONTAINER *signatureOf(const std::string &key, const std::string &path, uint64_t total,
                           std::vector<KIV_CONTAINER *> &files) {
    KIV_CONTAINER *signature = krvContainerCloudSyncSignature();
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    // Each file changes owner here: it joins the list, or is destroyed at once when no list could
    // be made. Either way the caller must not free it again.
    for (KIV_CONTAINER *file : files)
        list ? kivListAppend(list, file) : kivContainerDestroy(file, __FILE__, __LINE__);
    // Emptied so that the caller's vector keeps no pointers to records that go away with the list.
    files.clear();
    if (signature) {
        kivContainerSetString(signature, SIGNATURE_KEY, key.c_str());
        kivContainerSetString(signature, SIGNATURE_PATH, path.c_str());
        kivContainerSetUint64(signature, SIGNATURE_TOTAL, total);
        kivContainerBinaryTableSet(signature, SIGNATURE_FILES, list);
    }
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return signature;
}

// The flags are set on a duplicate, so the signature being compared stays unchanged. The result is
// null when duplication fails, and krvCloudSyncDifferences drops such entries.
KIV_CONTAINER *changedCopy(KIV_CONTAINER *file, uint32_t flags) {
    KIV_CONTAINER *copy = kivContainerDup(file);
    if (copy) kivContainerSet(copy, FILE_FLAGS, flags);
    return copy;
}

} // namespace

// Walks the folder, makes one record per accepted file, then derives a folder key from the file
// keys. Null for a missing folder, for a sub-folder outside the project, for a tree that cannot be
// built and when no file remains.
KIV_CONTAINER *krvCloudSyncSignature(const char *projectFolder, const char *baseSubFolder) {
    std::string project = folderForm(projectFolder);
    if (!isFolder(project)) return nullptr;
    // prefix stays empty when the whole project is scanned, also when the sub-folder named is the
    // project itself.
    std::string scanned = project, prefix;
    if (baseSubFolder && *baseSubFolder) {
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
        if (node->name && strcasecmp(node->name, "Thumbs.db") == 0) continue;
        // Paths are kept relative to the project even when only a sub-folder is scanned: with
        // project "/p" and sub-folder "/p/shots", the file "a.ma" is stored as "shots\a.ma". It
        // thus matches the entry a scan of the whole project would give.
        std::string relative = prefix.empty() ? node->relativePath : prefix + "\\" + node->relativePath;
        // A negative size counts as 0, as the cast would otherwise turn it into a huge number and
        // spoil the total.
        uint64_t size = node->size > 0 ? uint64_t(node->size) : 0;
        KIV_CONTAINER *file = krvContainerCloudSyncSignatureFile();
        if (!file) continue;
        kivContainerSetString(file, FILE_KEY, fileKey(relative, size, node->modificationTime).c_str());
        kivContainerSetString(file, FILE_RELATIVE, relative.c_str());
        kivContainerSetUint64(file, FILE_SIZE, size);
        kivContainerSet(file, FILE_FLAGS, KRV_CLOUD_SYNC_FILE_NEW);
        kivContainerSetString(file, FILE_EXTENSION, node->extension ? node->extension : "");
        files.push_back(file);
        total += size;
    }
    kivFileTreeArrayFree(nodes);
    kivFileTreeFree(root);
    if (files.empty()) return nullptr;
    // The tree's order must not influence the folder key. With the file keys sorted first, the
    // same set of files gives the same joined text and the same hash.
    sortBy(files, FILE_KEY);
    std::string keys;
    for (KIV_CONTAINER *file : files)
        keys += textOf(file, FILE_KEY);
    char folderKey[41];
    kivEncryptSha1Hex(keys.data(), keys.size(), folderKey, sizeof folderKey);
    // The second sort is for the stored table, which is ordered by path; it must come after the
    // keys were joined.
    sortBy(files, FILE_RELATIVE);
    return signatureOf(folderKey, project, total, files);
}

// Compares by path first, then by key. If local has a.ma with another size than on the server, and
// the server also lists b.ma, a.ma is reported modified and b.ma removed. Null means no changes as
// well as a missing signature, so callers that need the difference must check their arguments.
KIV_CONTAINER *krvCloudSyncDifferences(KIV_CONTAINER *local, KIV_CONTAINER *server) {
    if (!local || !server) return nullptr;
    std::vector<KIV_CONTAINER *> localFiles = filesOf(local), serverFiles = filesOf(server), changes;
    FilesByPath localPaths = byPath(localFiles), serverPaths = byPath(serverFiles);
    for (KIV_CONTAINER *file : localFiles) {
        auto held = serverPaths.find(textOf(file, FILE_RELATIVE));
        if (held == serverPaths.end())
            changes.push_back(changedCopy(file, KRV_CLOUD_SYNC_FILE_NEW));
        else if (strcasecmp(textOf(file, FILE_KEY).c_str(), textOf(held->second, FILE_KEY).c_str()) != 0)
            changes.push_back(changedCopy(file, KRV_CLOUD_SYNC_FILE_MODIFIED));
    }
    std::string serverPath = textOf(server, SIGNATURE_PATH);
    for (KIV_CONTAINER *file : serverFiles) {
        std::string relative = textOf(file, FILE_RELATIVE);
        struct stat info;
        // Absence from the local signature alone does not make a removal: the file must also be
        // out of reach under the folder path stored in the server's signature.
        if (localPaths.count(relative) == 0 && stat((serverPath + "/" + relative).c_str(), &info) != 0)
            changes.push_back(changedCopy(file, KRV_CLOUD_SYNC_FILE_REMOVED));
    }
    // Failed copies are taken out here, because signatureOf hands each entry on without a null
    // test.
    changes.erase(std::remove(changes.begin(), changes.end(), nullptr), changes.end());
    KIV_CONTAINER *difference = nullptr;
    if (!changes.empty())
        difference = signatureOf(textOf(local, SIGNATURE_KEY), textOf(local, SIGNATURE_PATH),
                                 KIV_CONTAINER_GET_UINT64(local, SIGNATURE_TOTAL), changes);
    // The maps only borrow these records, so they are freed after the last lookup and copy.
    kivContainerVectorFree(localFiles);
    kivContainerVectorFree(serverFiles);
    return difference;
}

// Turns the new and modified files into pack entries and saves them as a list file in the temp
// folder. The returned path belongs to the caller's store. Null when there is nothing to pack or
// the list could not be saved.
char *krvCloudSyncPackListFile(KIV_CONTAINER *signature, KivraneCStore *store) {
    if (!signature || !store) return nullptr;
    KivraneCStore scratch;
    const char *temp = krvCloudTempPathGet(&scratch);
    if (!temp || !*temp) return nullptr;
    std::vector<KIV_CONTAINER *> files = filesOf(signature);
    KIV_LIST *entries = kivContainerListCreate(__FILE__, __LINE__);
    for (KIV_CONTAINER *file : files) {
        uint32_t flags = KIV_CONTAINER_GET_UINT(file, FILE_FLAGS);
        // The flags are tested as bits. Removed files are skipped, as they have nothing to pack.
        if (!entries || !(flags & (KRV_CLOUD_SYNC_FILE_NEW | KRV_CLOUD_SYNC_FILE_MODIFIED))) continue;
        KIV_CONTAINER *entry = kivPackEntryCreate();
        if (!entry) continue;
        std::string relative = textOf(file, FILE_RELATIVE);
        kivContainerSetString(entry, KIV_PACK_ENTRY_PATH, relative.c_str());
        kivContainerSetUint64(entry, KIV_PACK_ENTRY_SIZE, KIV_CONTAINER_GET_UINT64(file, FILE_SIZE));
        kivContainerSetString(entry, KIV_PACK_ENTRY_NAME, relative.c_str());
        kivListAppend(entries, entry);
    }
    kivContainerVectorFree(files);
    char *path = nullptr;
    if (entries && kivListCount(entries) > 0) {
        // A random name keeps lists written at the same time from replacing each other.
        const char *name = kivEncryptRandomHex(6, &scratch);
        // Formatted in the caller's store and not in scratch, which ends with this function while
        // the path is returned.
        char *candidate = store->format("%s/%s.dat", folderForm(temp).c_str(), name ? name : "");
        if (name && kivContainerListFileSave(entries, candidate)) path = candidate;
    }
    kivContainerListDestroy(entries, __FILE__, __LINE__);
    return path;
}

// Replaces the limit for later size checks; 0 removes it.
int krvCloudSyncSetMaxProjectSize(uint32_t gigabytes) {
    gMaxProjectGigabytes = gigabytes;
    return 1;
}

int krvCloudSyncSetStorage(uint32_t usedGigabytes, uint32_t allowedTerabytes) {
    gUsedStorageGigabytes = usedGigabytes;
    // Terabytes become gigabytes to match the used figure. The value is widened before the
    // multiplication: 5,000,000 * 1024 would not fit in 32 bits.
    gAllowedStorageGigabytes = uint64_t(allowedTerabytes) * 1024;
    return 1;
}

// The first failing test decides the status: folder, room in the temp folder, project limit, then
// storage. A folder of size 0 passes before any limit is looked at.
KRV_CLOUD_STATUS krvCloudSyncSizeCheck(const char *projectFolder) {
    std::string project = folderForm(projectFolder);
    if (!isFolder(project)) return KRV_CLOUD_STATUS_PATH_NOT_FOUND;
    uint64_t size = kivFolderSize(project.c_str(), nullptr, nullptr);
    if (size == 0) return KRV_CLOUD_STATUS_OK;
    // The folder is packed in the temp folder before it is sent: without room
    // there no limit matters.
    KivraneCStore store;
    const char *temp = krvCloudTempPathGet(&store);
    uint64_t totalBytes = 0, freeBytes = 0;
    if (temp && kivDiskSpace(temp, &totalBytes, &freeBytes, nullptr) && size > freeBytes)
        return KRV_CLOUD_STATUS_LOW_DISK_SPACE;
    uint32_t limit = gMaxProjectGigabytes;
    // The shift counts whole units of 2^30 bytes, rounded down. With a limit of 10, a project of
    // 10.9 units passes and one of 11 is refused.
    if (limit != 0 && (size >> 30) > limit) return KRV_CLOUD_STATUS_PROJECT_UPLOAD_SIZE_EXCEEDED;
    uint64_t allowed = gAllowedStorageGigabytes;
    // Only storage already in use is compared; this project's size is not added. An allowance of 2
    // terabytes is 2048, so 2048 used still passes and 2049 does not.
    if (allowed != 0 && gUsedStorageGigabytes > allowed) return KRV_CLOUD_STATUS_SYNC_STORAGE_SIZE_EXCEEDED;
    return KRV_CLOUD_STATUS_OK;
}

// Returns 1 for the requested folder itself or a path below it, 0 otherwise and when either text
// is missing. syncProjectThread relies on it before using the source path the farm names.
int krvCloudSyncFolderInside(const char *requested, const char *named) {
    if (!requested || !*requested || !named || !*named) return 0;
    KivraneCStore store;
    std::string base = folderForm(kivPathNormalize(requested, &store));
    std::string path = folderForm(kivPathNormalize(named, &store));
    std::string rest;
    if (!pathBelow(base, path, rest)) return 0;
    // pathBelow only compares text, and "/p/../q" does start with "/p/". The added slashes let a
    // step at either end be found too: "a/.." becomes "/a/../".
    std::string steps = "/" + rest + "/";
    return steps.find("/../") == std::string::npos && steps.find("\\..") == std::string::npos;
}

namespace {

// Fields read from the request record, which act in the tray server passes on for kind 6. Types
// and positions must agree with requestFieldType there: 0x14, 1, 2, 3 and 0x20 are strings, 0x15
// is an unsigned word.
enum : uint32_t {
    TRAY_HOST = 0x70014,
    TRAY_PORT = 0x10015,
    TRAY_CID = 0x70001,
    TRAY_LID = 0x70002,
    TRAY_ZRP = 0x70003,
    TRAY_FOLDER = 0x70020,
};

// Asks the farm what to sync, checks the source it names and only then transfers. The thread owns
// the request and destroys it at the end; without a host, connection or reply it goes straight to
// that cleanup.
void *syncProjectThread(void *argument) {
    auto *request = static_cast<KIV_CONTAINER *>(argument);
    std::string host = textOf(request, TRAY_HOST), folder = textOf(request, TRAY_FOLDER);
    uint16_t port = uint16_t(KIV_CONTAINER_GET_UINT(request, TRAY_PORT));
    KivraneCStore store;
    const char *normal = kivPathNormalize(folder.c_str(), &store);
    KRV_TRANSFER_CONN *conn = host.empty() ? nullptr : krvCloudTransferOpen(host.c_str(), port);
    KIV_CONTAINER *head = conn ? krvContainerUdmSyncHead() : nullptr;
    KIV_CONTAINER *reply = nullptr;
    if (head) {
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_CID, textOf(request, TRAY_CID).c_str());
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_LID, textOf(request, TRAY_LID).c_str());
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_ZRP, textOf(request, TRAY_ZRP).c_str());
        kivContainerSetString(head, KRV_UDM_SYNC_HEAD_USER_PATH, normal ? normal : folder.c_str());
        if (kivDriveUncPath(folder.c_str(), &store)) kivContainerSet(head, KRV_UDM_SYNC_HEAD_FLAGS, 0x2);
        reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_SMART_SYNC, nullptr, nullptr, head);
    }
    // The question's connection is closed before the transfer, which is given host and port of its
    // own.
    krvCloudTransferClose(conn);
    if (reply) {
        KRV_CLOUD_STATUS status = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_HEAD_STATUS);
        const char *source = KIV_CONTAINER_GET_STR(reply, KRV_UDM_SYNC_HEAD_USER_PATH);
        // The farm may only point inside the folder asked about.
        if (status == KRV_CLOUD_STATUS_OK && !krvCloudSyncFolderInside(folder.c_str(), source))
            status = KRV_CLOUD_STATUS_SYNC_PARENT_FOLDER_ERROR;
        // Tested again because the folder check above may have replaced an OK status.
        if (status == KRV_CLOUD_STATUS_OK) {
            KRV_CLOUD_STATUS sent = krvCloudUdmClientTransfer(
                host.c_str(), port, 0, 0, 24, folder.c_str(), folder.c_str(), request,
                textOf(request, TRAY_CID).c_str(), textOf(request, TRAY_ZRP).c_str(),
                textOf(request, TRAY_LID).c_str(), source,
                textOf(reply, KRV_UDM_SYNC_HEAD_SERVER_PATH).c_str(), nullptr, nullptr, 0, nullptr, 0x2016);
            if (sent != KRV_CLOUD_STATUS_OK)
                printf("krvCloudUdmClientTransfer() error '%s' !!!!\n", krvCloudStatusText(sent, &store));
        } else {
            krvCloudNotifyPost(6, "Sync Failure ", 0, "Project '%s' Error: %s", folder.c_str(),
                               krvCloudStatusName(status));
        }
    }
    // The reply must last until here, since source was taken from it and is used by the transfer.
    kivContainerDestroy(reply, __FILE__, __LINE__);
    kivContainerDestroy(head, __FILE__, __LINE__);
    kivContainerDestroy(request, __FILE__, __LINE__);
    return nullptr;
}

} // namespace

// The thread gets its own duplicate, so the caller may destroy the request as soon as this
// returns. 1 says only that the work was handed over, not that the sync succeeded; 0 means no
// request or no copy.
int krvCloudSyncProjectStart(KIV_CONTAINER *request) {
    KIV_CONTAINER *copy = request ? kivContainerDup(request) : nullptr;
    if (!copy) return 0;
    kivThreadStart("CLOUD_SYNC_PROJECT_THREAD", syncProjectThread, copy);
    return 1;
}
