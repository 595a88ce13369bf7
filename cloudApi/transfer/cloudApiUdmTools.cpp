// The outside-tool transfers (Aspera, curl FTP, FileCatalyst) and the fallback
// dispatch of their backup protocols. A tool runs from an argument vector on
// the transfer thread; its parser runs on the process runner's threads and
// touches only the record's byte counts and the tool's process id. No secret
// reaches a command line, a file or the kept output. A cancelled download
// removes what its runs wrote into the target folder, never anything outside it.
#include "transfer/cloudApiUdmTools.h"

#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmCompress.h"
#include "transfer/cloudApiUdmEngine.h"
#include "transfer/cloudApiUdmPacketStream.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneMemory.h"
#include "KivraneProcess.h"
#include "KivraneSqlite.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KivraneTlsPolicy.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Moves a transfer's data by running ascp, curl or the FileCatalyst Java client as a child
// process, and hands the transfer to its backup protocol when that does not work. Each body builds
// a ToolRun from the record, brackets the runs with toolStart and toolPhaseEnd, and ends in
// downloadDone, uploadDone, endFailed or fallBack. While a tool runs, its parser turns the output
// into done bytes on the record and kills the tool once the transfer is cancelled. Fallbacks nest
// on the calling thread, where a per-thread chain of protocols keeps a backup from being tried
// twice.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// Pause between a failed ascp run and the next one.
constexpr uint32_t kAsperaPauseMs = 60000;
// Upper bound on whole curl processes per transfer; each process also does its own --retry
// attempts.
constexpr int kCurlRuns = 3;
// These numbers are compared with the record's backup protocol field and pushed on the chain, so
// they must stay equal to the values stored in records.
constexpr uint32_t kProtocolFileCatalyst = 2;
constexpr uint32_t kProtocolAspera = 3;
constexpr uint32_t kProtocolCurl = 5;
const char *const kUploadError = "Upload error";
// The bandwidth test looks for this mark in ascp's output and keeps the rest of the line; with
// another wording no capacities would be stored.
const char *const kCapacityMark = "Measured bottleneck capacity:";

// ---- Small helpers ------------------------------------------------------------

uint32_t uintOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return record ? KIV_CONTAINER_GET_UINT(record, oid) : 0;
}

bool flagged(KIV_CONTAINER *record, uint32_t bits) {
    return kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, bits) != 0;
}

bool cancelled(KIV_CONTAINER *record) {
    return flagged(record, KRV_UDM_FLAG_CANCELLED);
}

// The path is copied into the returned string before the local store that holds it goes out of
// scope. Without an install folder the result is empty.
std::string installFolder() {
    KivraneCStore store;
    const char *folder = krvCloudInstallPathGet(&store);
    return folder ? folder : "";
}

// 0 stands for an empty name, a missing file and anything that is not a regular file, as well as
// for a file of no bytes, so callers cannot tell these apart. stat follows links, so a link to a
// file gives the file's size.
uint64_t fileSize(const std::string &path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size)
                                                                                    : 0;
}

// The regular-file test is needed because access with X_OK also succeeds on a folder that may be
// searched.
bool isProgram(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// "a/b.zip" gives "b.zip", a name without a slash comes back whole, and a path that ends in a
// slash gives an empty name. Backslashes are not separators here, so callers convert them first
// where they matter.
std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/x/y.zip" gives "/x"; both "y.zip" and "/y.zip" give an empty text.
std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    // An empty search text would match at every position. Callers rely on this return when a
    // password or a storage root is not set.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text cannot loop.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Strips blanks and tabs only; line breaks are already gone where the text comes from lines().
std::string trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits at carriage returns as well as line feeds, because progress meters redraw one line with a
// carriage return and each redraw must count as a line of its own. Empty lines are dropped, a last
// line without an end is kept, and null gives no lines.
std::vector<std::string> lines(const char *text) {
    std::vector<std::string> out;
    std::string line;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

std::string randomHex12() {
    // Three bytes from each of two random numbers make six bytes, which are twelve hex digits plus
    // the terminator in hex[13].
    uint8_t bytes[6];
    uint32_t first = kivRandomNumber(), second = kivRandomNumber();
    memcpy(bytes, &first, 3);
    memcpy(bytes + 3, &second, 3);
    char hex[13];
    return kivHexEncode(bytes, sizeof bytes, hex, sizeof hex) ? hex : "000000000000";
}

// The local file a download writes: the last part of the server's name in the
// target folder, never outside it; empty when the name is not a plain file name.
std::string localFileOf(KIV_CONTAINER *record, const std::string &serverPath) {
    char name[1024];
    // A name that does not fit the buffer is refused rather than cut, and gives the empty result
    // too.
    if (!krvCloudUdmDownloadName(serverPath.c_str(), name, sizeof name)) return "";
    return kivContainerText(record, KRV_UDM_TRANSFER_TARGET) + "/" + name;
}

// ---- What a download wrote into its target ---------------------------------------

// The entries below `folder` as paths relative to it; links are listed, never entered.
void treeEntries(const std::string &folder, const std::string &prefix, std::set<std::string> &out) {
    // Folder and prefix are joined without a separator because each relative path starts with its
    // own slash: "/data" and "/a" open "/data/a". A folder that cannot be opened adds nothing.
    DIR *dir = opendir((folder + prefix).c_str());
    if (!dir) return;
    while (dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        std::string relative = prefix + "/" + entry->d_name;
        out.insert(relative);
        struct stat info {};
        // lstat reports a link to a folder as a link, so the recursion stays inside the tree and
        // cannot run in a circle.
        if (lstat((folder + relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            treeEntries(folder, relative, out);
    }
    closedir(dir);
}

std::set<std::string> treeEntries(const std::string &folder) {
    std::set<std::string> entries;
    if (!folder.empty()) treeEntries(folder, "", entries);
    return entries;
}

// Removes what appeared below `folder` since `before` was listed: a new
// folder with all it holds, a new file or link (the link itself). Nothing
// outside the folder is touched and no link is followed.
void removeNewEntries(const std::string &folder, const std::set<std::string> &before) {
    if (folder.empty()) return;
    // The set is sorted, so a folder comes before what it holds: "/new" is removed first and
    // "/new/a" is then no longer found. The listing is complete before the first removal, so
    // deleting does not disturb an open folder scan.
    for (const std::string &relative : treeEntries(folder)) {
        // Paths that existed before stay, even when a run has written to them since.
        if (before.count(relative)) continue;
        std::string path = folder + relative;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) continue; // inside a new folder already removed
        if (S_ISDIR(info.st_mode))
            kivFileTreeDelete(path.c_str(), 1, 1, 0);
        else
            unlink(path.c_str());
    }
}

// ---- The chain of protocols tried for the transfer on this thread --------------

// A body's fallback runs the backup's body on the same thread, so the chain
// of one transfer is the stack of bodies entered here.
thread_local std::vector<uint32_t> chain;

// Holds a protocol on the chain for as long as its body runs. The body calls fallBack while its
// step is still alive, so the nested body and the check in fallbackRun see all protocols entered
// so far.
struct ChainStep {
    explicit ChainStep(uint32_t protocol) { chain.push_back(protocol); }
    ~ChainStep() { chain.pop_back(); }
    // A copy would pop the chain a second time and take away the step of an outer body.
    ChainStep(const ChainStep &) = delete;
    ChainStep &operator=(const ChainStep &) = delete;
};

// ---- Running a tool ------------------------------------------------------------------

struct ToolRun {
    // The first entry is the program itself. Each entry reaches the tool as one argument, so
    // blanks in a path do not split it.
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // Handed to the process runner only when withInput is set; otherwise the runner gets a null
    // input.
    std::string input;
    bool withInput = false;
    KIV_PROCESS_CALLBACK parser = nullptr;
    std::vector<std::string> secrets; // never kept in the output
};

// One run of the tool: its exit code and its output, with every secret masked.
int runTool(KIV_CONTAINER *record, const ToolRun &run, std::string *output) {
    // The arrays only point into the strings of the run, so the run must stay unchanged until the
    // process has ended. Both lists are closed by a null pointer.
    std::vector<const char *> argv;
    for (const std::string &argument : run.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::vector<const char *> env;
    for (const std::string &value : run.environment)
        env.push_back(value.c_str());
    env.push_back(nullptr);
    char *text = nullptr;
    uint32_t length = 0;
    // The record travels as the parser's user pointer and comes back as the last argument of the
    // progress callbacks.
    int code = kivProcessRunArgsEnv(argv.data(), env.data(), run.withInput ? run.input.c_str() : nullptr,
                                    &text, &length, run.parser, record);
    // Told right after the process has ended and whatever its exit code, the counterpart of the
    // krvCloudUdmToolStarted call made in progressEvent.
    krvCloudUdmToolEnded(record);
    output->assign(text ? text : "", length);
    if (text) KIV_FREE(text);
    // Masking happens before the caller sees the output, so neither the kept text nor a later
    // search in it meets a password.
    for (const std::string &secret : run.secrets)
        replaceAll(*output, secret, "********");
    return code;
}

void keepOutput(KIV_CONTAINER *record, const std::string &output) {
    // An empty output leaves the field as it was. The size passed includes the terminator.
    if (!output.empty())
        kivContainerCompressSet(record, KRV_UDM_TRANSFER_TOOL_OUTPUT, output.c_str(),
                                uint32_t(output.size() + 1));
}

// The tool phase begins: announced, no bytes yet, flag 0x4 keeps UDM requests quiet.
void toolStart(KIV_CONTAINER *record, bool withStartTime) {
    krvCloudUdmNotify(record, UDM_OP_TOOL_START);
    // Bytes left from an earlier protocol would otherwise show as progress of this tool.
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, 0);
    if (withStartTime) kivContainerSet(record, KRV_UDM_TRANSFER_START_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0, KRV_UDM_FLAG_TOOL, KRV_UDM_FLAG_DATA_OVER);
}

void toolPhaseEnd(KIV_CONTAINER *record) {
    // Undoes the tool flag of toolStart, drops the grant and marks the data phase as over. A
    // download that goes on to a backup clears the two marks set here before it calls fallBack.
    kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0,
                            KRV_UDM_FLAG_DATA_OVER | KRV_UDM_FLAG_STREAMS_STOP,
                            KRV_UDM_FLAG_TOOL | KRV_UDM_FLAG_GRANTED);
}

// The transfer ends in state 19 with the reason; an upload's report carries the mark.
void endFailed(KIV_CONTAINER *record, bool download, const char *reason) {
    // State and result are stored before the notice and the report go out, so whoever reads the
    // record in response finds the failure already there.
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_ERROR);
    kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS(20)));
    krvCloudUdmNotify(record, UDM_OP_TOOL_ABORT);
    krvCloudUdmStateReport(record, KRV_UDM_STATE_ERROR, download ? 0 : 1, 0);
    krvCloudUdmFail(record, reason);
}

// Besides cancellation this also ends a failed FileCatalyst upload that may not fall back.
void endCancelled(KIV_CONTAINER *record, bool download) {
    endFailed(record, download, download ? krvCloudStatusName(KRV_CLOUD_STATUS(20)) : kUploadError);
}

void downloadDone(KIV_CONTAINER *record, uint32_t started, const std::string &local, uint64_t bytes) {
    kivContainerSet(record, KRV_UDM_TRANSFER_DURATION, uint32_t(kivTimeNowSecs()) - started);
    kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_OK));
    // Aspera passes no local name because it writes straight into the target folder; the work file
    // field then keeps its old value.
    if (!local.empty()) kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, local.c_str());
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, bytes);
    // The state has to be in place before the record is queued for decompression on the next line.
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_DECOMPRESS_WAIT);
    krvCloudUdmDecompressQueue(record);
    krvCloudUdmNotify(record, UDM_OP_TOOL_DONE);
}

void uploadDone(KIV_CONTAINER *record, uint32_t started, const std::string &remote, uint64_t bytes) {
    // Read before the field is overwritten with the remote name below; the temporary file could no
    // longer be found for deletion afterwards.
    std::string work = kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE);
    kivContainerSet(record, KRV_UDM_TRANSFER_DURATION, uint32_t(kivTimeNowSecs()) - started);
    kivContainerSet(record, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_OK));
    if (!remote.empty()) kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, remote.c_str());
    // 0 means that the count on the record stands: Aspera stores its own just before the call, and
    // FileCatalyst keeps what its parser last counted.
    if (bytes) kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, bytes);
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
    // Only a working file marked as temporary is deleted, and only on success, so a backup
    // protocol still finds it after a failed run.
    if (flagged(record, KRV_UDM_FLAG_TEMP_FILE) && !work.empty()) kivFileDelete(work.c_str());
    krvCloudUdmNotify(record, UDM_OP_TOOL_DONE);
}

// Announces the fallback and runs the backup protocol (the protocol field
// becomes the backup unless the body keeps its own).
void fallBack(KIV_CONTAINER *record, bool download, bool setProtocol) {
    // The backup moves the file from the start, so the failed tool's count is dropped before the
    // notice goes out.
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, 0);
    krvCloudUdmNotify(record, UDM_OP_TOOL_FALLBACK);
    if (setProtocol)
        kivContainerSet(record, KRV_UDM_TRANSFER_PROTOCOL, uintOf(record, KRV_UDM_TRANSFER_BACKUP_PROTOCOL));
    download ? krvCloudUdmDownloadFallback(record) : krvCloudUdmUploadFallback(record);
}

void fallbackRun(KIV_CONTAINER *record, bool download) {
    if (!record) return;
    // Read from the record and not from the protocol field, which may already hold the backup's
    // number or, for a FileCatalyst upload, still the number of the failed protocol.
    uint32_t backup = uintOf(record, KRV_UDM_TRANSFER_BACKUP_PROTOCOL);
    char reason[96];
    // Ends the recursion between bodies and fallbacks. With Aspera (3) and backup 5 the chain is
    // {3} when curl is started; if curl fails too, the chain is {3, 5}, the backup field still
    // reads 5, and the transfer ends here.
    if (std::find(chain.begin(), chain.end(), backup) != chain.end()) {
        snprintf(reason, sizeof reason, "The backup protocol %u was already tried for this transfer", backup);
        endFailed(record, download, reason);
    } else if (!krvCloudUdmRunProtocol(record, download, backup)) {
        snprintf(reason, sizeof reason, "The backup protocol %u cannot move the transfer", backup);
        endFailed(record, download, reason);
    }
}

// Pauses `ms` of clock time; false when the transfer was cancelled meanwhile.
bool pauseUnlessCancelled(KIV_CONTAINER *record, uint32_t ms) {
    // The end is set once on the monotonic clock, so setting the system time does not change the
    // pause. Sleeping in steps of 100 ms lets a cancellation cut a pause of 60000 ms short after
    // about one step.
    uint64_t end = kivClockMonoMs() + ms;
    while (!cancelled(record) && kivClockMonoMs() < end)
        kivSleepMs(100);
    return !cancelled(record);
}

// ---- Parsers ----------------------------------------------------------------------------

// Stores the done bytes (capped at the source size, or the total when there is
// none), reports progress, and on every event ends a cancelled transfer's tool.
int progressEvent(int event, uint32_t processId, void *data, KIV_CONTAINER *record, int kind) {
    if (!record) return 0;
    if (event == KIV_PROCESS_EVENT_STARTED) {
        // Stored before the cancellation check at the end of this function, so a transfer
        // cancelled before its tool came up is already stopped on the first event.
        krvCloudUdmToolStarted(record, processId);
    } else if (event == KIV_PROCESS_EVENT_OUTPUT && data) {
        auto *output = static_cast<const char *>(data);
        uint64_t cap = KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_SOURCE_SIZE);
        uint64_t total = KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_TOTAL_BYTES);
        if (!cap) cap = total;
        uint64_t bytes = 0;
        double percent = 0;
        bool found = false;
        if (kind == kProtocolAspera) {
            bytes = krvCloudUdmAsperaBytes(output);
            found = bytes != 0;
        } else if (kind == kProtocolCurl ? krvCloudUdmCurlPercent(output, &percent)
                                         : krvCloudUdmFileCatalystPercent(output, &percent)) {
            // A share of the total: 25.0 percent of 400 bytes gives 100. With a total of 0 the
            // count is 0, yet the match still counts as progress.
            bytes = uint64_t(percent / 100.0 * double(total));
            found = true;
        }
        // Output without a recognised figure leaves the last count alone instead of setting it
        // back to 0.
        if (found) {
            // Keeps the done bytes from passing the known size. When both sizes are 0 there is no
            // cap.
            if (cap && bytes > cap) bytes = cap;
            kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, bytes);
            krvCloudUdmNotify(record, UDM_OP_PROGRESS);
            if (kind != kProtocolFileCatalyst) krvCloudTransferProgressUpdate(record);
        }
    }
    // Stands outside the event branches so that output without any progress figure stops a
    // cancelled tool as well.
    if (cancelled(record)) krvCloudUdmToolKill(record);
    return 0;
}

// Turns an amount such as "12MB" into bytes with 1024-based units: 12 * 1048576 = 12582912. A text
// without one of the four units gives 0, so a plain byte count is not taken.
uint64_t asperaAmount(const std::string &text) {
    static const struct {
        const char *unit;
        uint64_t scale;
    } units[] = {{"KB", 1024ULL}, {"MB", 1048576ULL}, {"GB", 1073741824ULL}, {"TB", 1099511627776ULL}};
    for (const auto &unit : units) {
        if (text.find(unit.unit) == std::string::npos) continue;
        double number = strtod(text.c_str(), nullptr);
        // Written as a negated comparison so that a NaN, for which each comparison is false, is
        // refused too. The upper bound also keeps the product within 64 bits: 1e6 TB is about
        // 1.1e18.
        if (!(number > 0) || number > 1e6) return 0; // negative, not a number, or beyond any file
        return uint64_t(number * double(unit.scale));
    }
    return 0;
}

// ---- Aspera ---------------------------------------------------------------------------------

struct AsperaSettings {
    // Plain copies of the record's texts and numbers, so they outlive the containers they were
    // read from.
    std::string host, user, password;
    std::string targetRate, minRate, blockSize;
    uint32_t port = 0, cipher = 0, policy = 0, resume = 0, checksum = 0;
};

// False without settings or the direction's parameters, or for a user or host
// that could pass for an option.
bool asperaSettings(KIV_CONTAINER *record, bool download, AsperaSettings *out) {
    // Both containers are released in this function on each path, the parameters before the
    // settings they came from.
    KIV_CONTAINER *settings = kivContainerBinaryGetCon(record, KRV_UDM_TRANSFER_ASPERA);
    KIV_CONTAINER *params =
        settings ? kivContainerBinaryGetCon(settings, download ? KRV_ASPERA_DOWNLOAD : KRV_ASPERA_UPLOAD)
                 : nullptr;
    bool ok = params != nullptr;
    if (ok) {
        out->host = kivContainerText(settings, KRV_ASPERA_HOST);
        out->user = kivContainerText(settings, KRV_ASPERA_USER);
        out->password = kivContainerText(settings, KRV_ASPERA_PASSWORD);
        out->targetRate = kivContainerText(params, KRV_ASPERA_TARGET_RATE);
        out->minRate = kivContainerText(params, KRV_ASPERA_MIN_RATE);
        out->blockSize = kivContainerText(params, KRV_ASPERA_BLOCK_SIZE);
        out->port = uintOf(params, KRV_ASPERA_PORT);
        out->cipher = uintOf(params, KRV_ASPERA_CIPHER);
        out->policy = uintOf(params, KRV_ASPERA_POLICY);
        out->resume = uintOf(params, KRV_ASPERA_RESUME);
        out->checksum = uintOf(params, KRV_ASPERA_CHECKSUM);
        // User and host must both be present, since together they form the user@host part of the
        // server argument.
        ok = !out->host.empty() && !out->user.empty() && out->host[0] != '-' && out->user[0] != '-';
    }
    if (params) FREE_RECORD(params);
    if (settings) FREE_RECORD(settings);
    return ok;
}

std::vector<std::string> asperaArguments(const std::string &ascp, const AsperaSettings &s,
                                         KIV_CONTAINER *record, bool download) {
    // Only 1 to 3 are passed through; a stored 4, for example, becomes "0".
    std::string resume = s.resume >= 1 && s.resume <= 3 ? std::to_string(s.resume) : "0";
    std::string remote = kivContainerText(record, KRV_UDM_TRANSFER_REMOTE_PATH);
    std::vector<std::string> args = {ascp,
                                     "--mode",
                                     download ? "recv" : "send",
                                     "-l",
                                     s.targetRate,
                                     "-m",
                                     s.minRate,
                                     download ? "-g" : "-G",
                                     s.blockSize,
                                     "-P",
                                     std::to_string(s.port),
                                     "-c",
                                     krvCipherTypeName(int(s.cipher)),
                                     "--retry-timeout=30",
                                     "--policy",
                                     krvPriorityModeName(int(s.policy)),
                                     "-k",
                                     resume,
                                     "--file-checksum",
                                     krvHashTypeName(int(s.checksum))};
    std::string server = s.user + "@" + s.host + ":" + remote;
    if (download) {
        // The source base is the remote path itself, unless the caller's flags ask for it to be
        // left out.
        if (!(uintOf(record, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_NO_SRC_BASE))
            args.push_back("--src-base=" + remote);
        args.push_back(server);
        args.push_back(kivContainerText(record, KRV_UDM_TRANSFER_TARGET));
    } else {
        // An upload names its source before the server and a download the server before its
        // target, as ascp takes the destination last.
        std::string source = kivContainerText(record, KRV_UDM_TRANSFER_SOURCE);
        args.push_back("--src-base=" + source);
        args.push_back(source);
        args.push_back(server);
    }
    return args;
}

void asperaBody(KIV_CONTAINER *record, bool download) {
    if (!record) return;
    ChainStep step(kProtocolAspera);
    AsperaSettings settings;
    if (!asperaSettings(record, download, &settings)) {
        // Never left in its running state: the transfer ends with the reason.
        endFailed(record, download, "No Aspera settings for this transfer");
        return;
    }
    std::string ascp = installFolder() + "/aspera_cli/bin/ascp";
    ToolRun run;
    run.arguments = asperaArguments(ascp, settings, record, download);
    // The password goes through the environment variable that ascp reads, and is listed as a
    // secret so that runTool masks it in the output.
    run.environment = {"ASPERA_SCP_PASS=" + settings.password};
    run.parser = krvCloudUdmAsperaProgress;
    run.secrets = {settings.password};
    // Checked once up front. When it is false the loop below does not run, the code stays -1 and
    // the transfer goes to the backup protocol.
    bool ready = isProgram(ascp);
    if (ready) {
        KIV_CONTAINER *stored = kivContainerBinaryGetCon(record, KRV_UDM_TRANSFER_ASPERA);
        // Runs before toolStart, so the test falls outside the announced tool phase and its start
        // time.
        krvCloudUdmAsperaBandwidthTest(ascp.c_str(), record, stored);
        if (stored) FREE_RECORD(stored);
    }

    // A cancelled download takes back what its runs wrote into the target.
    const std::string target = kivContainerText(record, KRV_UDM_TRANSFER_TARGET);
    // Must be listed before the first run; a later listing would contain the tool's own files, and
    // a cancellation would leave them behind.
    const std::set<std::string> targetBefore = download ? treeEntries(target) : std::set<std::string>();
    toolStart(record, true);
    uint32_t started = uint32_t(kivTimeNowSecs());
    if (!download)
        kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES,
                              KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_SOURCE_SIZE));
    int code = -1;
    std::string output;
    // A failing ascp is started again after each pause until it exits with 0 or the transfer is
    // cancelled; a non-zero exit alone does not lead to the backup protocol.
    while (ready && !cancelled(record)) {
        code = runTool(record, run, &output);
        // A cancellation during the pause leaves the loop here with the code of the failed run,
        // and the branches below then treat the transfer as cancelled.
        if (code == 0 || !pauseUnlessCancelled(record, kAsperaPauseMs)) break;
        if (output.find("Session Stop") != std::string::npos) {
            printf(download ? "Session Stop Detected : Download!!\n" : "Session Stop Detected : Upload !!\n");
            fflush(stdout);
        }
    }
    toolPhaseEnd(record);

    if (code == 0 && !cancelled(record)) {
        if (download) {
            uint32_t folders = 0, files = 0;
            downloadDone(record, started, "", kivFolderSize(target.c_str(), &folders, &files));
        } else {
            std::string source = kivContainerText(record, KRV_UDM_TRANSFER_SOURCE);
            // A folder as source has no file size, so a 0 here leads to the summed size of the
            // tree.
            uint64_t size = fileSize(source);
            if (!size) {
                uint32_t folders = 0, files = 0;
                size = kivFolderSize(source.c_str(), &folders, &files);
            }
            // Set here because uploadDone gets 0 bytes and then leaves the count alone.
            kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, size);
            uploadDone(record, started, kivContainerText(record, KRV_UDM_TRANSFER_TARGET), 0);
        }
    } else if (cancelled(record)) {
        if (download) removeNewEntries(target, targetBefore);
        endCancelled(record, download);
    } else {
        // The tool could not be run at all: the backup protocol takes over.
        if (download)
            kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS,
                                   KRV_UDM_FLAG_DATA_OVER | KRV_UDM_FLAG_STREAMS_STOP);
        keepOutput(record, output);
        fallBack(record, download, true);
    }
}

// ---- curl ---------------------------------------------------------------------------------

// A curl configuration text with its quotes and backslashes escaped.
std::string curlQuoted(const std::string &text) {
    // The result is one quoted value for curl's configuration syntax: a"b\c becomes "a\"b\\c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n' || c == '\r') continue; // a line break would end the option
        out += c;
    }
    return out + "\"";
}

// The path as it goes into an FTP URL: every byte but letters, digits, "-._~" and "/"
// percent-encoded, so a space, "#" or "?" in a file name reaches the server as it is.
std::string urlPath(const std::string &path) {
    std::string out;
    // The unsigned type matters: isalnum must not be given a negative value, which bytes above 127
    // could be as plain char.
    for (unsigned char c : path) {
        char hex[3];
        // The test for zero is needed because strchr also finds the terminator of its text. A name
        // such as "a b#1.zip" comes out as "a%20b%231.zip".
        if (isalnum(c) || (c && strchr("-._~/", c)))
            out += char(c);
        else if (kivHexEncode(&c, 1, hex, sizeof hex))
            out += std::string("%") + hex;
    }
    return out;
}

void curlBody(KIV_CONTAINER *record, bool download) {
    if (!record) return;
    ChainStep step(kProtocolCurl);
    std::string install = installFolder();
    // An installed copy of curl goes first; the system's one is used when that copy is missing or
    // cannot be executed.
    std::string curl = isProgram(install + "/curl") ? install + "/curl" : "/usr/bin/curl";
    std::string user = kivContainerText(record, KRV_UDM_TRANSFER_FTP_USER);
    std::string password = kivContainerText(record, KRV_UDM_TRANSFER_FTP_PASSWORD);
    std::string remote = kivContainerText(record, KRV_UDM_TRANSFER_REMOTE_PATH);
    std::string work = kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE);
    std::string local;

    ToolRun run;
    // "-q" first: no .curlrc of the user's is read, so nothing there can turn
    // the peer's verification off.
    run.arguments = {curl, "-q", "--retry", "10", "--retry-connrefused", "--retry-max-time", "120"};
    if (download) {
        // Makes curl continue behind the bytes already in the local file. This depends on a failed
        // run leaving its partial file in place, so the file is deleted only after the last run.
        run.arguments.insert(run.arguments.end(), {"-C", "-"});
        local = localFileOf(record, work);
        if (remote.empty()) remote = baseName(local);
    } else if (remote.empty()) {
        // The random prefix keeps uploads of equally named files apart on the server. uploadDone
        // later stores this name on the record, which is how the generated name becomes known.
        remote = randomHex12() + "-" + baseName(work);
    }
    // With --ssl-reqd curl gives up when the server offers no TLS, instead of going on in plain
    // text.
    if (flagged(record, KRV_UDM_FLAG_FTP_TLS)) {
        // The peer is verified: the system store plus the CA file of the settings.
        run.arguments.push_back("--ssl-reqd");
        std::string caFile = kivTlsCaFile();
        if (!caFile.empty())
            run.arguments.insert(run.arguments.end(), {"--cacert", caFile, "--capath", "/etc/ssl/certs"});
    }
    // Only the path is percent-encoded; the host goes in as the record holds it.
    std::string url = "ftp://" + kivContainerText(record, KRV_UDM_TRANSFER_FTP_HOST) + "/" + urlPath(remote);
    if (download)
        run.arguments.insert(run.arguments.end(), {"--ftp-method", "nocwd", url, "-o", local});
    else
        run.arguments.insert(run.arguments.end(), {"-T", work, url});
    // Makes curl read further options from standard input, where the user line built below carries
    // the name and password. They therefore do not show in the argument list.
    run.arguments.insert(run.arguments.end(), {"-K", "-"});
    run.input = "user = " + curlQuoted(user + ":" + password) + "\n";
    run.withInput = true;
    run.parser = krvCloudUdmCurlProgress;
    run.secrets = {password};

    toolStart(record, true);
    uint32_t started = uint32_t(kivTimeNowSecs());
    // The parser computes done bytes as a share of this total. A download keeps the total that the
    // record already has.
    if (!download) kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES, fileSize(work));
    int code = -1;
    std::string output;
    // Without a usable local name no process is started. The code stays -1, so the message is kept
    // as output and the transfer goes on to the backup protocol.
    if (download && local.empty())
        output = "The server's file name is not a plain file name: " + work + "\n";
    else
        for (int runs = 0; runs < kCurlRuns && code != 0 && !cancelled(record); ++runs)
            code = runTool(record, run, &output);
    toolPhaseEnd(record);

    if (code == 0 && !cancelled(record)) {
        if (download)
            downloadDone(record, started, local, fileSize(local));
        else
            uploadDone(record, started, remote, fileSize(work));
        return;
    }
    // Reached after the last run only. The partial file goes in both remaining cases, so a
    // cancelled transfer leaves nothing under this name and the backup starts without it.
    if (download && !local.empty()) kivFileDelete(local.c_str());
    if (cancelled(record)) {
        endCancelled(record, download);
        return;
    }
    if (download)
        kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS,
                               KRV_UDM_FLAG_DATA_OVER | KRV_UDM_FLAG_STREAMS_STOP);
    keepOutput(record, output);
    fallBack(record, download, true);
}

// ---- FileCatalyst ----------------------------------------------------------------------------

bool isNumber(const std::string &text) {
    // An empty text is not a number; signs and decimal points are refused as well.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return isdigit((unsigned char)c); });
}

void fileCatalystBody(KIV_CONTAINER *record, bool download) {
    if (!record) return;
    ChainStep step(kProtocolFileCatalyst);
    std::string install = installFolder();
    std::string work = kivContainerText(record, KRV_UDM_TRANSFER_WORK_FILE);
    std::string target = kivContainerText(record, KRV_UDM_TRANSFER_TARGET);
    bool single = flagged(record, KRV_UDM_FLAG_FC_SINGLE_FILE);
    std::vector<std::string> words;
    // The template is split into words before any placeholder is filled in, so blanks or quotes
    // inside a path cannot change the argument list.
    bool parsed =
        kivCommandLineSplit(kivContainerText(record, KRV_UDM_TRANSFER_FC_TEMPLATE).c_str(), &words) != 0;

    // Each placeholder is replaced inside its own argument: a path never splits or adds options.
    std::string localValue, serverValue, local;
    std::vector<std::string> extra;
    bool dropClients = false;
    if (download) {
        std::string path = work;
        // Path and roots get the same separators before they are compared; otherwise a root
        // written with backslashes would not match. With cloud root "D:\cloud" the file
        // "D:\cloud\j1\a.zip" becomes "/CLOUD_STORAGE/j1/a.zip".
        replaceAll(path, "\\", "/");
        std::string cloudRoot = kivContainerText(record, KRV_UDM_TRANSFER_CLOUD_ROOT);
        std::string jobRoot = kivContainerText(record, KRV_UDM_TRANSFER_JOB_ROOT);
        replaceAll(cloudRoot, "\\", "/");
        replaceAll(jobRoot, "\\", "/");
        replaceAll(path, cloudRoot, "/CLOUD_STORAGE");
        replaceAll(path, jobRoot, "/JOB_STORAGE");
        localValue = target;
        if (single) {
            // A single file is split into name and folder: "/CLOUD_STORAGE/j1/a.zip" gives the
            // server value "a.zip" and the remote folder "/CLOUD_STORAGE/j1".
            serverValue = baseName(path);
            extra = {"-remoteDir", folderOf(path)};
        } else {
            // For a whole folder the path itself is the remote folder, and the template's
            // -numClients option is left out further down.
            serverValue = path + "/";
            extra = {"-remoteDir", path};
            dropClients = true;
        }
        // Uses the converted path, so the last part is found whichever separator the record had.
        local = localFileOf(record, path);
    } else {
        localValue = single ? baseName(work) : work;
        extra = {"-localDir", single ? folderOf(work) : work};
    }
    ToolRun run;
    run.arguments = {install + "/Java/bin/java", "-jar", install + "/FileCatalyst/FileCatalystCL.jar"};
    for (size_t at = 0; at < words.size(); ++at) {
        // Option and value are skipped together, and only when a number follows; otherwise the
        // word stays and the next one is handled as usual.
        if (dropClients && words[at] == "-numClients" && at + 1 < words.size() && isNumber(words[at + 1])) {
            ++at;
            continue;
        }
        std::string word = words[at];
        replaceAll(word, "$(FC_LOCAL_PATH)", localValue);
        replaceAll(word, "$(FC_SERVER_PATH)", serverValue);
        run.arguments.push_back(word);
    }
    // The folder options follow the words of the template and are added as separate arguments,
    // without going through the placeholders.
    run.arguments.insert(run.arguments.end(), extra.begin(), extra.end());
    run.parser = krvCloudUdmFileCatalystProgress;

    toolStart(record, false);
    uint32_t started = uint32_t(kivTimeNowSecs());
    if (!download) kivContainerSetUint64(record, KRV_UDM_TRANSFER_TOTAL_BYTES, fileSize(work));
    int code = -1;
    std::string output;
    // An unreadable template leaves the code at -1 and takes the same way as a failed run, with
    // this text as the kept output.
    if (!parsed)
        output = "The FileCatalyst argument template cannot be read\n";
    else if (!cancelled(record))
        code = runTool(record, run, &output);
    toolPhaseEnd(record);
    // Kept after success as well, unlike in the Aspera and curl bodies, which keep the output only
    // before a fallback.
    keepOutput(record, output);

    if (code == 0 && !cancelled(record)) {
        if (download)
            downloadDone(record, started, local, fileSize(local));
        else
            uploadDone(record, started, target + "/" + baseName(work), 0);
        return;
    }
    if (download && !local.empty()) kivFileDelete(local.c_str());
    // A download may go on to its backup after any failure. An upload may do so only when the
    // record's flag allows it and otherwise ends with the upload error.
    if (cancelled(record) || (!download && !flagged(record, KRV_UDM_FLAG_FC_MAY_FALL_BACK))) {
        endCancelled(record, download);
        return;
    }
    if (download)
        kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS,
                               KRV_UDM_FLAG_DATA_OVER | KRV_UDM_FLAG_STREAMS_STOP);
    // A failed upload keeps protocol 2 in the record; the dispatch reads the backup directly.
    fallBack(record, download, download);
}

} // namespace

// ---- Parsers ------------------------------------------------------------------------------

uint64_t krvCloudUdmAsperaBytes(const char *output) {
    // Progress output repeats a file's line as it advances. One entry per name with the last
    // amount avoids counting it twice: a.bin at 10MB and then 20MB plus b.bin at 1MB add up to
    // 21MB.
    std::map<std::string, uint64_t> files; // upper-case name -> latest amount
    for (const std::string &line : lines(output)) {
        // Only lines with a percent sign are progress lines; messages and headings are passed
        // over.
        if (line.find('%') == std::string::npos) continue;
        // Works on fixed columns: the name is taken from the first 45 characters and the amount
        // from the 7 characters at offset 50.
        std::string key = trim(line.substr(0, 45));
        for (char &c : key)
            c = char(toupper((unsigned char)c));
        // The length check keeps substr from throwing on a short line, which counts as 0 bytes.
        files[key] = line.size() > 50 ? asperaAmount(trim(line.substr(50, 7))) : 0;
    }
    uint64_t sum = 0;
    // A sum that would wrap around stays at the largest value instead, so an overflow cannot turn
    // into a small count.
    for (const auto &file : files)
        sum = sum + file.second < sum ? UINT64_MAX : sum + file.second;
    return sum;
}

// Takes the first word of the last line that contains a colon, since the meter's data lines carry
// times such as 0:00:12. A line starting with "45 " gives 45. On failure the caller's value stays
// untouched.
int krvCloudUdmCurlPercent(const char *output, double *percent) {
    if (!percent) return 0;
    std::string last;
    for (const std::string &line : lines(output))
        if (line.find(':') != std::string::npos) last = line;
    std::string word = trim(last).substr(0, trim(last).find_first_of(" \t"));
    if (word.empty()) return 0;
    char *end = nullptr;
    double value = strtod(word.c_str(), &end);
    // The whole word must be a number, so "45k" or a message that contains a colon is refused. The
    // negated range check also refuses NaN.
    if (!end || *end || !(value >= 0 && value <= 100)) return 0;
    *percent = value;
    return 1;
}

int krvCloudUdmFileCatalystPercent(const char *output, double *percent) {
    if (!percent || !output) return 0;
    int found = 0;
    // "[0-9]*\.[0-9]%": the latest match counts, so the progress moves on.
    for (const char *p = strchr(output, '%'); p; p = strchr(p + 1, '%')) {
        // Exactly one digit must stand between the point and the percent sign: "45.7%" counts,
        // while "45%" and "12.34%" do not. The distance check keeps p[-2] inside the text.
        if (p - output < 2 || !isdigit((unsigned char)p[-1]) || p[-2] != '.') continue;
        const char *start = p - 2;
        // Walks back over the digits before the point and stops at the start of the text. With no
        // digit there, ".5%" is read as 0.5.
        while (start > output && isdigit((unsigned char)start[-1]))
            --start;
        double value = strtod(std::string(start, p).c_str(), nullptr);
        *percent = value > 100 ? 100 : value;
        found = 1;
    }
    return found;
}

// The callback type has no place for the kind of tool, so each tool has its own entry that adds
// its protocol number before the shared handler runs.
int krvCloudUdmAsperaProgress(int event, uint32_t processId, void *data, void *record) {
    return progressEvent(event, processId, data, static_cast<KIV_CONTAINER *>(record), kProtocolAspera);
}

int krvCloudUdmCurlProgress(int event, uint32_t processId, void *data, void *record) {
    return progressEvent(event, processId, data, static_cast<KIV_CONTAINER *>(record), kProtocolCurl);
}

int krvCloudUdmFileCatalystProgress(int event, uint32_t processId, void *data, void *record) {
    return progressEvent(event, processId, data, static_cast<KIV_CONTAINER *>(record), kProtocolFileCatalyst);
}

// ---- Bodies -----------------------------------------------------------------------------------

void krvCloudUdmAsperaDownload(KIV_CONTAINER *record) {
    asperaBody(record, true);
}

void krvCloudUdmAsperaUpload(KIV_CONTAINER *record) {
    asperaBody(record, false);
}

// Runs at most once per day of the year and user settings folder. It measures with ascp itself and
// leaves the two values on the record as one text joined by "|".
void krvCloudUdmAsperaBandwidthTest(const char *ascp, KIV_CONTAINER *record, KIV_CONTAINER *settings) {
    if (!ascp || !record || !settings) return;
    KivraneCStore store;
    const char *folder = kivUserSettingsFolder(&store);
    if (!folder) return;
    std::string marker = std::string(folder) + "/asper_run_today.dat";
    char today[16];
    snprintf(today, sizeof today, "%u", unsigned(kivDayOfYear()));
    // The marker file holds the day number of the last test. When it is missing or holds another
    // number, the test runs.
    if (char *kept = kivFileReadAllStore(marker.c_str(), &store))
        if (trim(kept) == today) return;

    std::string server =
        kivContainerText(settings, KRV_ASPERA_USER) + "@" + kivContainerText(settings, KRV_ASPERA_HOST) + ":";
    std::string password = kivContainerText(settings, KRV_ASPERA_PASSWORD);
    std::vector<std::string> found;
    // The text cannot be empty because "@" and ":" are always in it. A leading dash would make
    // ascp read it as an option, so no run is started then.
    if (server[0] != '-') {
        // No parser is set for these runs, so their output does not count as progress of the
        // transfer.
        for (const char *direction : {"f", "r"}) {
            ToolRun run;
            run.arguments = {ascp, "-w", direction, server};
            run.environment = {"ASPERA_SCP_PASS=" + password};
            run.secrets = {password};
            std::string output;
            runTool(record, run, &output);
            for (const std::string &line : lines(output.c_str())) {
                size_t at = line.find(kCapacityMark);
                if (at != std::string::npos) found.push_back(trim(line.substr(at + strlen(kCapacityMark))));
            }
        }
    }
    // Anything but two results leaves the field unset. With one result from each run, the value of
    // the "f" run stands first.
    if (found.size() == 2)
        kivContainerSetString(record, KRV_UDM_TRANSFER_CAPACITIES, (found[0] + "|" + found[1]).c_str());
    // Written whether or not the test gave results, so a server without an answer is not measured
    // again at every transfer of the day.
    kivFileReplace(marker.c_str(), today, strlen(today), 0600);
}

void krvCloudUdmCurlDownload(KIV_CONTAINER *record) {
    curlBody(record, true);
}

void krvCloudUdmCurlUpload(KIV_CONTAINER *record) {
    curlBody(record, false);
}

void krvCloudUdmFileCatalystDownload(KIV_CONTAINER *record) {
    fileCatalystBody(record, true);
}

void krvCloudUdmFileCatalystUpload(KIV_CONTAINER *record) {
    fileCatalystBody(record, false);
}

// Called by fallBack from inside the failing body, and must stay on that thread: the chain that
// detects a repeated protocol is thread-local.
void krvCloudUdmDownloadFallback(KIV_CONTAINER *record) {
    fallbackRun(record, true);
}

void krvCloudUdmUploadFallback(KIV_CONTAINER *record) {
    fallbackRun(record, false);
}
