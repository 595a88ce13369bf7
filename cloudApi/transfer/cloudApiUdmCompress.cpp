// Compression and decompression of the transfer engine. The zrp tool runs
// from the install folder by argument vector (never through a shell) and its
// exit code decides the step. Working files are "CCMP-<12 hex>-<12 hex>" in
// the work folder; every output is written whole or not at all (the base
// library replaces files through a temporary file, zrp extracts into a
// private folder first). A record cancelled while zrp runs ends zrp and its
// children and removes what it had written.
#include "transfer/cloudApiUdmCompress.h"

#include "cloudApi.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"

#include "KivraneCStore.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivranePackedFile.h"
#include "KivraneProcess.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KorvalinContainers.h"
#include "korvalinStatus.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint32_t> packThreads{0};

const char *const kCompressReason = "Source compression error.";

bool flagged(KIV_CONTAINER *record, uint32_t bits) {
    return kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, bits) != 0;
}

bool contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// A regular file (a link at the path does not count).
bool isFile(const std::string &path) {
    struct stat status;
    return !path.empty() && lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The last component of a local or server path ("/" or "\" separated).
std::string lastComponent(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A name from the server that may become one entry of the target folder.
bool safeName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The name without the last occurrence of `suffix`.
std::string without(const std::string &name, const char *suffix) {
    size_t at = name.rfind(suffix);
    return at == std::string::npos ? name : name.substr(0, at) + name.substr(at + std::string(suffix).size());
}

// A zrp run of one record: ended, with everything it started, once the
// record is cancelled (seen at the runner's status sample, each clock second).
struct ZrpRun {
    KIV_CONTAINER *record;
    std::atomic<bool> ended{false};
};

int onZrpEvent(int event, uint32_t processId, void *, void *userData) {
    auto *run = static_cast<ZrpRun *>(userData);
    if (event == KIV_PROCESS_EVENT_STATUS && flagged(run->record, KRV_UDM_FLAG_CANCELLED) &&
        !run->ended.exchange(true))
        kivProcessKillWithTree(processId);
    return 0;
}

// The private folders (and their ".tar" files) zrp makes in an output folder while it extracts.
std::set<std::string> zrpStaging(const std::string &folder) {
    std::set<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (strncmp(entry->d_name, ".zrp-", 5) == 0) names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Removes what a zrp run ended half-way left in its output: the archive and
// the temporary file it was written through, or the private folders of an
// extraction that were not there before the run.
void dropZrpOutput(const std::string &outputFile, const std::string &outputFolder,
                   const std::set<std::string> &stagingBefore) {
    if (!outputFile.empty()) {
        kivFileRemove(outputFile.c_str());
        kivFileReplaceDropAbandoned(outputFile.c_str());
    }
    if (outputFolder.empty()) return;
    for (const std::string &name : zrpStaging(outputFolder)) {
        if (stagingBefore.count(name)) continue;
        std::string path = outputFolder + "/" + name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode))
            kivFileTreeDelete(path.c_str(), 1, 1, 0);
        else
            unlink(path.c_str());
    }
}

// Runs the zrp tool of the install folder with the arguments for the record;
// its exit code, -1 when it could not be started. A record cancelled while it
// runs ends it and its children, and what it had written is removed.
int runZrp(KIV_CONTAINER *record, std::vector<std::string> arguments) {
    KivraneCStore store;
    const char *install = krvCloudInstallPathGet(&store);
    std::string program = std::string(install ? install : ".") + "/zrp";
    std::vector<const char *> argv{program.c_str()};
    std::string outputFile, outputFolder;
    for (size_t i = 0; i < arguments.size(); ++i) {
        argv.push_back(arguments[i].c_str());
        if (i + 1 < arguments.size() && arguments[i] == "--outputFile") outputFile = arguments[i + 1];
        if (i + 1 < arguments.size() && arguments[i] == "--outputFolder") outputFolder = arguments[i + 1];
    }
    argv.push_back(nullptr);
    const std::set<std::string> stagingBefore =
        outputFolder.empty() ? std::set<std::string>() : zrpStaging(outputFolder);
    ZrpRun run{record};
    char *output = nullptr;
    uint32_t length = 0;
    int code = kivProcessRunArgsEnv(argv.data(), nullptr, nullptr, &output, &length, onZrpEvent, &run);
    if (output) KIV_FREE(output);
    if (run.ended.load()) dropZrpOutput(outputFile, outputFolder, stagingBefore);
    return code;
}

// Deletes a working file, retrying on the clock for up to `seconds`.
void dropFile(const std::string &path, uint32_t seconds) {
    if (isFile(path)) kivFileDeleteWait(path.c_str(), seconds);
}

void *compressEntry(void *argument) {
    krvCloudUdmCompressThread(static_cast<KIV_CONTAINER *>(argument));
    packThreads.fetch_sub(1);
    krvCloudUdmThreadEnded();
    return nullptr;
}

void *decompressEntry(void *argument) {
    krvCloudUdmDecompressThread(static_cast<KIV_CONTAINER *>(argument));
    packThreads.fetch_sub(1);
    krvCloudUdmThreadEnded();
    return nullptr;
}

// Records of the queue that a compression or decompression thread owns.
uint32_t ownedCount(KIV_LIST *queue) {
    uint32_t owned = 0;
    if (!kivListLock(queue)) return 0;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(queue, &cursor))
        if (flagged(static_cast<KIV_CONTAINER *>(item), KRV_UDM_FLAG_PACKING)) ++owned;
    kivListUnlock(queue);
    return owned;
}

// Ends a failed transfer: state 19, the result code, and failed with the
// reason, so that it is finished with its callback.
void failTransfer(KIV_CONTAINER *record, KRV_CLOUD_STATUS result, const std::string &reason) {
    kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(result));
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_ERROR);
    krvCloudUdmFail(record, reason.c_str());
}

} // namespace

uint32_t krvCloudUdmPackThreads(void) {
    return packThreads.load();
}

void krvCloudUdmCompressSchedule(KIV_LIST *queue, KIV_LIST *list) {
    if (!queue || !list) return;
    bool decompress = list == krvCloudUdmList(KRV_UDM_DECOMPRESS_LIST);
    uint32_t owned = ownedCount(queue);
    KIV_CONTAINER *taken = nullptr;
    if (!kivListLock(list)) return;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        if (flagged(record, KRV_UDM_FLAG_CANCELLED)) {
            kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACK_WAIT);
            kivListRemoveAtCursor(list, &cursor);
            continue;
        }
        // Taken in one step with the test, so a cancel or a finish cannot slip in between.
        if (owned < KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_PACK_LIMIT) &&
            kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0,
                                    KRV_UDM_FLAG_CANCELLED | KRV_UDM_FLAG_PACKING, KRV_UDM_FLAG_PACKING, 0)) {
            kivListRemoveAtCursor(list, &cursor);
            taken = record;
        }
        break;
    }
    kivListUnlock(list);
    if (!taken) return;
    kivContainerSet(taken, KRV_UDM_TRANSFER_STATE,
                    decompress ? KRV_UDM_STATE_DECOMPRESSING : KRV_UDM_STATE_COMPRESSING);
    packThreads.fetch_add(1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    bool started =
        kivThreadStartJoinable(decompress ? "UDM_CLIENT_DECOMPRESS_THREAD" : "UDM_CLIENT_COMPRESS_THREAD",
                               &thread, &attributes, decompress ? decompressEntry : compressEntry, taken);
    pthread_attr_destroy(&attributes);
    if (!started) { // back in the list for the next round
        packThreads.fetch_sub(1);
        krvCloudUdmThreadEnded();
        kivContainerSet(taken, KRV_UDM_TRANSFER_STATE,
                        decompress ? KRV_UDM_STATE_DECOMPRESS_WAIT : KRV_UDM_STATE_COMPRESS_WAIT);
        kivContainerFlagClear2(taken, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACKING);
        kivListPrepend(list, taken);
    }
}

int krvCloudUdmCompDecompRound(void) {
    KIV_LIST *decompress = krvCloudUdmList(KRV_UDM_DECOMPRESS_LIST);
    KIV_LIST *compress = krvCloudUdmList(KRV_UDM_COMPRESS_LIST);
    krvCloudUdmCompressSchedule(krvCloudUdmList(KRV_UDM_DOWNLOAD_QUEUE), decompress);
    krvCloudUdmCompressSchedule(krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE), compress);
    return kivListCount(decompress) > 0 || kivListCount(compress) > 0;
}

void krvCloudUdmCompressThread(KIV_CONTAINER *record) {
    if (!record) return;
    KivraneCStore store;
    const char *folder = krvCloudUdmWorkFolder();
    std::string name =
        std::string("CCMP-") + kivEncryptRandomHex(6, &store) + "-" + kivEncryptRandomHex(6, &store);
    // The working file's path grows with each step: ".tar.gz" or ".gz", then ".enc".
    std::string base = std::string(folder ? folder : "") + "/" + name;
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TEMP_FILE);
    std::string source = kivContainerText(record, KRV_UDM_TRANSFER_SOURCE);
    uint32_t callerFlags = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_CALLER_FLAGS);
    KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_OK;
    std::string reason;
    std::string working = source;

    if (!folder) {
        result = KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR;
        reason = "No work folder";
    } else if (kivIsDirectory(source.c_str())) {
        krvCloudUdmStateReport(record, KRV_UDM_STATE_COMPRESSING, 0, 0);
        base += ".tar.gz";
        std::string archive = base;
        kivContainerSetString(record, KRV_UDM_TRANSFER_ARCHIVE_PATH, archive.c_str());
        int code = runZrp(record, {"--zip", source, "--outputFile", archive});
        if (code == 0 && isFile(archive)) {
            kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TEMP_FILE);
            working = archive;
        } else {
            if (code < 0)
                krvCloudNotifyPost(6, "Compressing Failure", 1, "Compressing '%s' ....", source.c_str());
            kivFileRemove(archive.c_str()); // never a broken archive on its way up
            result = KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR;
            reason = code < 0 ? "The zrp tool could not be started" : "Compressing the folder failed";
        }
    } else if (!(callerFlags & KRV_UDM_CALL_NO_PACK) && !contains(source, ".gz") &&
               !contains(source, ".zip") && !contains(source, ".pack")) {
        krvCloudUdmStateReport(record, KRV_UDM_STATE_COMPRESSING, 0, 0);
        base += ".gz";
        std::string packed = base;
        if (kivFilePack(source.c_str(), packed.c_str())) {
            kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES,
                                  uint64_t(kivFileGetSize(packed.c_str())));
            kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TEMP_FILE);
            working = packed;
        } else {
            result = KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR;
            reason = "Packing the file failed";
        }
    }

    // A failed step ends the transfer; nothing half-made is encrypted or sent.
    if (result == KRV_CLOUD_STATUS_OK && !(callerFlags & KRV_UDM_CALL_NO_ENCRYPTION) &&
        !contains(working, ".enc")) {
        krvCloudUdmStateReport(record, KRV_UDM_STATE_ENCRYPTING, 0, 0);
        std::string encrypted = base + ".enc";
        // No passphrase from the server is no passphrase: the file is not sent under an empty key.
        std::string passphrase = kivContainerText(record, KRV_UDM_TRANSFER_PASSPHRASE);
        if (kivEncryptFile(working.c_str(), encrypted.c_str(),
                           passphrase.empty() ? nullptr : passphrase.c_str())) {
            if (flagged(record, KRV_UDM_FLAG_TEMP_FILE)) kivFileRemove(working.c_str());
            kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TEMP_FILE);
            working = encrypted;
        } else {
            result = KRV_CLOUD_STATUS_LOCAL_ENCRYPTION_ERROR;
            reason = "Encrypting the file failed";
        }
    }

    kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, working.c_str());
    int64_t size = isFile(working) ? kivFileGetSize(working.c_str()) : -1;
    if (size < 0 && result == KRV_CLOUD_STATUS_OK) {
        result = KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR;
        reason = kCompressReason;
    }
    if (size >= 0) kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES, uint64_t(size));
    if (!flagged(record, KRV_UDM_FLAG_CANCELLED)) {
        uint32_t state = result == KRV_CLOUD_STATUS_OK ? KRV_UDM_STATE_UPLOAD_READY : KRV_UDM_STATE_ERROR;
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, state);
        krvCloudUdmStateReport(record, state, 0,
                               KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_TOTAL_BYTES));
        if (result != KRV_CLOUD_STATUS_OK) failTransfer(record, result, reason);
    }
    // Last: from here on the queue pass may finish the record.
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACKING | KRV_UDM_FLAG_PACK_WAIT);
}

void krvCloudUdmDecompressThread(KIV_CONTAINER *record) {
    if (!record) return;
    std::string file = kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE);
    std::string target = kivContainerText(record, KRV_UDM_TRANSFER_TARGET);
    std::string name = lastComponent(file);
    std::string sourceName = lastComponent(kivContainerText(record, KRV_UDM_TRANSFER_SOURCE));
    bool intoTarget =
        KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_INTO_TARGET;
    std::string reason;

    if (contains(file, ".enc") && isFile(file)) {
        std::string plainName = without(name, ".enc");
        std::string plain = target + "/" + plainName;
        if (!safeName(plainName))
            reason = "Unsafe file name from the server";
        else if (!kivEncryptDecryptFile(file.c_str(), plain.c_str(),
                                        kivContainerText(record, KRV_UDM_TRANSFER_PASSPHRASE).c_str()))
            reason = "Decrypting the download failed";
        if (reason.empty()) {
            dropFile(file, 10);
            file = plain;
        }
    }
    if (reason.empty() && contains(file, ".pack") && isFile(file)) {
        if (runZrp(record, {"--unPack", file, "--outputFolder", target, "--username",
                            kivContainerText(record, KRV_UDM_TRANSFER_ID), "--miscValue",
                            intoTarget ? "2" : "3"}) != 0)
            reason = "Unpacking the download failed";
        dropFile(file, 30);
    }
    if (reason.empty() && (contains(file, ".tar.gz") || contains(file, ".tar")) && isFile(file)) {
        std::string output = intoTarget ? target : target + "/" + sourceName;
        if (!intoTarget && !safeName(sourceName))
            reason = "Unsafe file name from the server";
        else if (!kivFolderCreate(output.c_str()))
            reason = "Cannot make the target folder";
        else if (runZrp(record, {"--unZip", file, "--outputFolder", output}) != 0)
            reason = "Extracting the download failed";
        dropFile(file, 10);
    }
    if (reason.empty() && contains(file, ".gz") && isFile(file)) {
        std::string plainName = without(sourceName, ".gz");
        if (!safeName(plainName))
            reason = "Unsafe file name from the server";
        else if (!kivFileUnpackAtMost(file.c_str(), (target + "/" + plainName).c_str(),
                                      kivExtractCap(file.c_str(), target.c_str())))
            reason = "Unpacking the download failed";
        dropFile(file, 10);
    }
    if (reason.empty()) {
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
    } else {
        dropFile(file, 10); // an intermediate file never stays behind under its name
        // A cancelled record keeps the cancel's reason: zrp failed because it was ended.
        if (!flagged(record, KRV_UDM_FLAG_CANCELLED))
            failTransfer(record, KRV_CLOUD_STATUS_LOCAL_DECOMPRESSION_ERROR, reason);
    }
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACKING | KRV_UDM_FLAG_PACK_WAIT);
}

void krvCloudUdmDecompressQueue(KIV_CONTAINER *record) {
    if (!record) return;
    kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACK_WAIT);
    kivListAppend(krvCloudUdmList(KRV_UDM_DECOMPRESS_LIST), record);
}
