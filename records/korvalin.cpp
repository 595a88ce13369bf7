// Message type names and the enum-to-text tables of the farm's records.
// Lookups only: static texts, bounds checked, no allocation.
#include "korvalin.h"

#include <cstddef>
#include <strings.h>

namespace {

// The entry of a table for a value, or the table's default for a value
// outside it or without an entry of its own.
template <size_t N> const char *lookup(const char *const (&table)[N], int value, const char *fallback) {
    // The order of the tests matters. A negative value is turned away before the cast, which would
    // make it a huge unsigned number, and the range test comes before table[value] is read, so no
    // index outside the table is touched. With N = 5, value 4 reaches the last entry, while 5 and
    // -1 give the fallback. N is deduced from the array, so adding an entry to a table widens its
    // range without another edit.
    if (value < 0 || static_cast<size_t>(value) >= N || table[value] == nullptr) return fallback;
    return table[value];
}

} // namespace

// Built from KORVALIN_MSG_TYPE_LIST, so a row added there gets its name here with no edit in this
// function. The result is a string literal: callers neither free nor change it. Number 0 has a row
// and gives "KORVALIN_MSG_TYPE_UNK", not the default text.
const char *krvMsgTypeName(uint32_t type) {
    switch (type) {
// Each row becomes one case. The # operator turns the name into text and the compiler joins it to
// the prefix literal, so X(1, PING) returns "KORVALIN_MSG_TYPE_PING". Two rows with one number
// would stop the build here as a duplicate case, a check that the enum in the header does not
// make.
#define KRV_MSG_TYPE_CASE(number, name)                                                                      \
    case number:                                                                                             \
        return "KORVALIN_MSG_TYPE_" #name;
        // No semicolon follows, because each expanded row already ends its own return statement.
        KORVALIN_MSG_TYPE_LIST(KRV_MSG_TYPE_CASE)
#undef KRV_MSG_TYPE_CASE
    default:
        // Reached by numbers in the gaps of the list, such as 49 to 51 or 208, and by those above
        // 593.
        return "???";
    }
}

const char *krvNotifyTypeText(int value) {
    static const char *const table[] = {"Job Complete",   "Slice Complete",   "Image Preview",
                                        "Slice Log",      "Job Queued",       "Job Started",
                                        "Snapshot Image", "User Node Unlock", "Submit Test Job"};
    return lookup(table, value, "??");
}

const char *krvAlertLevelText(int value) {
    static const char *const table[] = {"None", "Info", "Warning", "Error", "Alert"};
    return lookup(table, value, "??");
}

const char *krvEventCategoryText(int value) {
    static const char *const table[] = {"None", "Welcome", "Admin", "Job", "Exception"};
    return lookup(table, value, "??");
}

// The SHA-2 entries run from the longest digest to the shortest: 3 is sha-512, 4 is sha-384 and 5
// is sha-256, so a larger number does not mean a longer hash.
const char *krvHashTypeName(int value) {
    static const char *const table[] = {"none", "md5", "sha1", "sha-512", "sha-384", "sha-256"};
    return lookup(table, value, "??");
}

const char *krvCipherTypeName(int value) {
    static const char *const table[] = {"none", "aes128", "aes192", "aes256"};
    return lookup(table, value, "??");
}

const char *krvPriorityModeName(int value) {
    static const char *const table[] = {"fixed", "high", "fair", "low"};
    return lookup(table, value, "??");
}

const char *krvFarmStatusText(int value) {
    // The null entry holds place 0 so that ONLINE lands on 1. lookup gives "?" for it, the same as
    // for a value outside the table.
    static const char *const table[] = {nullptr,
                                        "ONLINE",
                                        "FARM BUSY PREVENT",
                                        "FARM BUSY ALLOW",
                                        "RENDER FARM UPGRADE",
                                        "RENDER FARM MAINTANANCE",
                                        "OFFLINE OTHER"};
    return lookup(table, value, "?");
}

const char *krvDeliveryMethodText(int value) {
    // Keeps the same order as the table of krvDeliveryMethodKey, entry for entry; a method added
    // to one needs its partner in the other.
    static const char *const table[] = {"On Job Completion",
                                        "On Frame Completion",
                                        "Upload to FTP Server",
                                        "Upload to FTP Server Encrypted",
                                        "Download from FTP server",
                                        "Download from FTP server Encrypted",
                                        "Video From Image Sequence Only",
                                        "Manual Download",
                                        "No Download",
                                        "Email Notify"};
    return lookup(table, value, "?");
}

const char *krvDeliveryMethodKey(int value) {
    // The positions match the numbers in krvDeliveryMethodFromKey: "videoOnly" is entry 6 here and
    // maps back to 6 there. Entries 3 and 5 have a key word here but no way back.
    static const char *const table[] = {
        "job",       "frame",  "ftpUpload", "ftpUploadEncrypt", "ftpDownload", "ftpDownloadEncrypt",
        "videoOnly", "manual", "none",      "emailNotify"};
    return lookup(table, value, "?");
}

const char *krvSliceDownloadStateText(int value) {
    static const char *const table[] = {"Other",
                                        "Queued",
                                        "Rendering",
                                        "Error",
                                        "Missing Images",
                                        "Ready for download",
                                        "Download pending",
                                        "Downloading ...",
                                        "Download error ...",
                                        "Download complete"};
    return lookup(table, value, "?");
}

const char *krvJobProgressText(int value) {
    // Entries 1, 2, 9 and 10 are the ones named by the KRV_JOB_STATE constants, so a line inserted
    // above them would shift their texts.
    static const char *const table[] = {"Preparing ...",
                                        "Uploading  ...",
                                        "Syncing project folder ...",
                                        "Waiting in compression queue ...",
                                        "Compressing project folder ...",
                                        "Upload ready ...",
                                        "Uploading project ...",
                                        "Decompression queue ...",
                                        "Decompressing ...",
                                        "Render queue",
                                        "Render queue error",
                                        "Ready for download",
                                        "Waiting to compress images ...",
                                        "Compressing images ...",
                                        "Image Download pending ...",
                                        "Downloading images...",
                                        "Image download complete ...",
                                        "Downloading video...",
                                        "Download video done...",
                                        "Finished"};
    return lookup(table, value, "?");
}

const char *krvLeaseTypeText(int value) {
    static const char *const table[] = {"ON-DEMAND", "RESERVED"};
    return lookup(table, value, "???");
}

const char *krvTransferProtocolName(int value) {
    static const char *const table[] = {"NATIVE_OPENSSL", "PASSIVE_OPENSSL", "FILECATALYST", "ASPERA",
                                        "SIGNIANT",       "CURL_FTP",        "FTP",          "WINSCP",
                                        "SYNC",           "SYNCTHING"};
    return lookup(table, value, "?");
}

const char *krvTransferStateName(int value) {
    // The position is the state number, so the steps have to stay in this order; entry 13 is
    // "DOWNLOAD READY".
    static const char *const table[] = {"QUEUED",
                                        "CLIENT COMPRESS WAIT",
                                        "CLIENT COMPRESSING",
                                        "CLIENT ENCRYPTING",
                                        "UPLOAD READY",
                                        "UPLOADING",
                                        "UPLOAD COMPLETE",
                                        "SERVER DECOMPRESS WAIT",
                                        "SERVER DECRYPTING",
                                        "SERVER DECOMPRESSING",
                                        "SERVER COMPRESS WAIT",
                                        "SERVER COMPRESSING",
                                        "SERVER ENCRYPTING",
                                        "DOWNLOAD READY",
                                        "DOWNLOADING",
                                        "DOWNLOAD COMPLETE",
                                        "CLIENT DECRYPT",
                                        "CLIENT DECOMPRESS WAIT",
                                        "CLIENT DECOMPRESSING",
                                        "ERROR",
                                        "COMPLETE"};
    return lookup(table, value, "?");
}

const char *krvTransferDenyReasonName(int value) {
    static const char *const table[] = {"NONE",
                                        "STUDIO_LIMIT_REACHE",
                                        "PING_THRESHOLD_EXCEEDED",
                                        "SERVER_LIMIT_REACHED",
                                        "ZERO_FILE_SIZE",
                                        "MISSING_FILE",
                                        "NOTHING_TO_TRANSFER",
                                        "SERVER_RETURNS_NOT_OK",
                                        "SERVER_CONNECTION_ERROR"};
    return lookup(table, value, "??");
}

const char *krvUdmOperationName(int value) {
    // Indexed by the UDM_SYNC_OP constants, 0 to 14; the two lists have to change together.
    static const char *const table[] = {"INIT",         "UPLOAD_LIST",   "UPLOAD",          "DOWNLOAD_LIST",
                                        "DOWNLOAD_DIR", "DOWNLOAD_FILE", "REMOVE_LIST",     "CLEANUP",
                                        "COMPLETE",     "RENAME_LIST",   "CHECK_LIST",      "UPLOAD_FILE",
                                        "UPLOAD_CRC",   "UPLOAD_NONE",   "UPLOAD_PACK_FILE"};
    return lookup(table, value, "?");
}

const char *krvEnableStateName(int value) {
    static const char *const table[] = {"NONE", "ENABLED", "DISABLED"};
    return lookup(table, value, "??");
}

const char *krvMediaTypeName(int value) {
    static const char *const table[] = {"NONE", "VIDEO", "IMAGE_SEQUENCE"};
    return lookup(table, value, "??");
}

const char *krvRenderOutputName(int value) {
    // Entry 3 reads as 1 and 2 combined, and its text joins both names with a comma and no space.
    static const char *const table[] = {"NONE", "SEQUENCE", "MOVIE", "SEQUENCE,MOVIE"};
    return lookup(table, value, "??");
}

const char *krvGpuRendererName(int value) {
    static const char *const table[] = {"NONE",   "REDSHIFT",  "IRAY",  "OCTANE",   "PRORENDER",
                                        "CYCLES", "FURRYBALL", "THEA",  "CYCLES4D", "FSTORM",
                                        "ARNOLD", "KRAY",      "EEVEE", "VRAY"};
    return lookup(table, value, "??");
}

const char *krvGpuApiName(int value) {
    static const char *const table[] = {"ANY", "CUDA", "OPENCL", "APPLE"};
    return lookup(table, value, "???");
}

const char *krvGpuStateText(int value) {
    static const char *const table[] = {"Offline", "Idle", "Rendering", "Disabled", "Overheating"};
    return lookup(table, value, "???");
}

const char *krvJobStateText(int value) {
    static const char *const table[] = {
        "Queued",    "Error",           "Rendering",        "Suspended",      "Preempted",
        "Resumed",   "Delayed",         "Completed",        "Waiting",        "Offload Processing",
        "Cancelled", "Dependency Wait", "Skip Frame Check", "No Distribution"};
    return lookup(table, value, "???");
}

const char *krvJobDownloadFlagName(int value) {
    return (value & 0x1) ? "allImagesDownloaded" : "??";
}

int krvDeliveryMethodFromKey(const char *key) {
    // The encrypted FTP methods have key words but are not accepted here.
    static const struct {
        const char *key;
        int method;
    } accepted[] = {{"job", 0},       {"frame", 1},  {"ftpUpload", 2}, {"ftpDownload", 4},
                    {"videoOnly", 6}, {"manual", 7}, {"none", 8},      {"emailNotify", 9}};
    // strcasecmp needs two valid strings, so a null key has to leave before the loop.
    if (key == nullptr) return 10;
    for (const auto &entry : accepted) {
        // Whole words are compared, with no trimming: "FTPUPLOAD" gives 2, while
        // "ftpUploadEncrypt" matches no entry and falls through to 10.
        if (strcasecmp(key, entry.key) == 0) return entry.method;
    }
    // 10 is one past the last method, 9, so it cannot be taken for a real one;
    // krvDeliveryMethodText and krvDeliveryMethodKey both turn it into "?".
    return 10;
}
