// Sync lists: made from a folder by worker threads under a system-wide lock,
// loaded from JSON, sized and checked; the packet order by number.
//
// Reads only the files a list names and writes only the list it makes, whole
// through a temporary file. No exception leaves these functions.
#include "transfer/cloudApiSyncLists.h"

#include "cloudApiPacket.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "KivraneSafe.h"
#include "KivraneSync.h"
#include "KivraneSyncCheck.h"
#include "KivraneSystem.h"
#include "KivraneText.h"
#include "KivraneUtf8String.h"

namespace {

// The longest a worker waits for a path before it looks again whether the work is finished.
const uint64_t kIdleWaitMs = 10;

// Removes single and double quotes wherever they stand in the text, not just at its ends.
std::string withoutQuotes(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\''; }),
               text.end());
    return text;
}

// Shared by the listing thread and the workers. It lives on the stack of
// krvCloudClientSyncFileCreate, which joins the workers before it reads output.
struct CreateShare {
    std::u16string folder;
    kivSafeVector<std::u16string> work;
    std::mutex outputLock; // guards output
    std::u16string output;
};

// Takes paths until the work is finished and adds one line for each. Several workers run this at
// once, so the order of lines can differ from run to run.
void createWorker(CreateShare *share) {
    for (;;) {
        std::u16string path;
        // A failed wait can mean a timeout as well as the end of the work, so finished() decides
        // between stopping and trying again.
        if (!share->work.waitPop(path, kIdleWaitMs)) {
            if (share->work.finished()) return;
            continue;
        }
        std::u16string relative;
        try {
            // The parent folder is made relative, not the file: below "/p", the file
            // "/p/tex/a.png" gives "tex". A file directly in "/p" gives ".", which becomes empty
            // below.
            relative = kivPathRelativeInside(share->folder, kivPathParentWide(path));
        } catch (const std::exception &) {
            relative.clear();
        }
        if (relative == u".") relative.clear();
        // The relative folder is worked out before the lock is taken; the whole line is added
        // under it, so lines of different workers do not mix.
        std::lock_guard<std::mutex> guard(share->outputLock);
        share->output += path + u"," + relative + u"\n";
    }
}

} // namespace

char16_t *krvCloudClientSyncFileCreate(const char16_t *folder, KivraneCStore *store) {
    kivGlobalMutex creating("ClientSyncFileCreate");
    creating.acquire();
    if (!folder || !store) return nullptr;
    CreateShare share;
    // Must be set before the first worker starts, because the workers read it without a lock.
    share.folder = folder;
    // Four workers per processor, and at least four if the processor count comes back as zero or
    // less.
    const uint32_t count = 4 * uint32_t(std::max<int32_t>(kivCpuCountStd(), 1));
    std::vector<std::thread> workers;
    for (uint32_t i = 0; i < count; ++i)
        workers.emplace_back(createWorker, &share);
    std::vector<kivFolderSkip> skipped;
    // The workers already run and take paths as the listing adds them. Nothing else here marks the
    // work as finished, so the joins below depend on this call doing it.
    kivFolderListFilesWide(share.folder, share.work, true, false, &skipped);
    for (std::thread &worker : workers)
        worker.join();
    // A list that leaves out part of the folder would sync it as if it were whole.
    if (!skipped.empty()) return nullptr;
    return store->wcsDup(share.output.c_str());
}

int krvCloudSyncListLoad(const char *project, const char *jsonPath, const char *outputPath,
                         KRV_SYNC_FOLDER_MAP *folders, kivStringSet *messages) {
    // With messages the result is the size of the whole set, including what the caller had in it
    // before, and plain is ignored.
    const auto answer = [&](int plain) { return messages ? int(messages->size()) : plain; };
    if (!project || !jsonPath || !outputPath || !kivFsExists(project) || !kivFsExists(jsonPath)) {
        if (messages) messages->add("Project or file list path do not exust !!");
        return answer(1);
    }
    const std::string projectText = withoutQuotes(project);
    // Text that is not valid JSON gives a discarded value instead of an exception. It is no array,
    // so it leaves by the same way as an empty one.
    nlohmann::json paths = nlohmann::json::parse(kivFileReadText(jsonPath), nullptr, false);
    if (!paths.is_array() || paths.empty()) return answer(0);
    // The list is collected in memory and written after the last element, so a bad element leaves
    // the output file as it was. Paths already added to folders stay there.
    std::string list;
    try {
        for (const nlohmann::json &element : paths) {
            const std::string path = withoutQuotes(element.get<std::string>());
            std::string folder;
            // Inside the project only at a folder boundary: "/x/proj2" is not in "/x/proj".
            const size_t at = path.find(projectText);
            const size_t end = at == std::string::npos ? 0 : at + projectText.size();
            // For project "/x/proj" and path "/x/proj/tex/a.png", at is 0, end is 7 and path[7] is
            // "/", so the path is inside. The rest is "/tex/a.png" and the folder becomes "/tex/".
            const bool inside = at != std::string::npos && !projectText.empty() &&
                                (end == path.size() || path[end] == '/' || path[end] == '\\');
            if (!inside) {
                // Files with the same parent folder get the same key: the parent "/y/tex" is
                // hashed as "ytex". The key then serves as their folder.
                std::string parent = kivPathParent(path);
                parent.erase(std::remove_if(parent.begin(), parent.end(),
                                            [](char c) { return c == '/' || c == '\\'; }),
                             parent.end());
                KivraneCStore store;
                std::string key = kivEncryptSha1HexStore(parent.data(), parent.size(), &store);
                for (char &c : key)
                    c = char(tolower(static_cast<unsigned char>(c)));
                if (folders) (*folders)[key].push_back(path);
                folder = key + "/";
            } else {
                std::string rest = path;
                rest.erase(at, projectText.size());
                const std::string name = kivPathFileName(path);
                // The folder is what precedes the file's own name at the end.
                const bool named = !name.empty() && rest.size() >= name.size() &&
                                   rest.compare(rest.size() - name.size(), name.size(), name) == 0;
                folder = named ? rest.substr(0, rest.size() - name.size()) : rest;
            }
            list += path;
            // The space after the comma does no harm to readSyncList, which trims each field.
            if (!folder.empty()) list += ", " + folder;
            list += "\n";
        }
    } catch (const nlohmann::json::exception &error) {
        // An element that is no text: nothing is written.
        if (messages) messages->add(error.what());
        return answer(1);
    }
    if (!kivFileReplace(outputPath, list.data(), list.size(), 0666)) {
        if (messages) messages->add(std::string("Cannot write the sync list ") + outputPath);
        return answer(1);
    }
    return answer(0);
}

uint64_t krvCloudSyncListTotalSize(const char *listPath) {
    if (!listPath) return 0;
    std::ifstream in(listPath);
    uint64_t total = 0;
    std::string line;
    // A list that cannot be opened fails at the first read, so the total stays 0. A file named on
    // two lines is counted twice.
    while (std::getline(in, line)) {
        // Cuts the line at the folder field or at a "\r" left by a "\r\n" line end, whichever
        // comes first.
        const std::string path = line.substr(0, line.find_first_of(",\r"));
        try {
            const std::filesystem::path file(kivUtf8ToWide(path));
            std::error_code error;
            // With an error code, a missing file gives false instead of throwing.
            if (!std::filesystem::is_regular_file(file, error)) continue;
            const uintmax_t size = std::filesystem::file_size(file, error);
            // On failure file_size returns the largest uintmax_t, which must not reach the total.
            if (!error) total += size;
        } catch (const std::exception &) {
            // A name that is no text: it adds nothing.
        }
    }
    return total;
}

KRV_CLOUD_STATUS krvCloudSyncListCheck(const char *listPath, KivraneCStrList *messages, uint64_t *totalBytes,
                                       int verbose) {
    if (totalBytes) *totalBytes = 0;
    if (messages) {
        // Messages left from an earlier call would otherwise count as problems in the result
        // below.
        messages->clear();
        messages->setFlags(messages->flags() | KivraneCStrList::ALLOW_DUPLICATES |
                           KivraneCStrList::WHOLE_TEXT);
    }
    if (listPath) {
        kivSyncFileCheck check(listPath, 4 * uint64_t(std::max<uint32_t>(kivCpuCount(), 1)));
        for (const kivSyncFileCheck::Result &result : check.results()) {
            // Stays null for a status that gives no message: a good file when not verbose, or one
            // the switch does not name.
            const char *prefix = nullptr;
            switch (result.status) {
            case kivSyncFileCheck::NotFound:
                prefix = "NOT_FOUND: ";
                break;
            case kivSyncFileCheck::CantOpen:
                prefix = "CANT_OPEN: ";
                break;
            case kivSyncFileCheck::CantAccess:
                prefix = "CANT_ACCESS: ";
                break;
            case kivSyncFileCheck::InvalidChars:
                prefix = "INVALID_CHARS: ";
                break;
            case kivSyncFileCheck::InvalidExt:
                prefix = "INVALID_EXT: ";
                break;
            case kivSyncFileCheck::Ok:
                prefix = verbose ? "OK: " : nullptr;
                break;
            default:
                break;
            }
            if (prefix && messages) messages->add((prefix + result.path).c_str());
        }
        if (totalBytes) *totalBytes = check.totalBytes();
    }
    // Problems are judged by the messages made, so without a message list the result is OK
    // whatever the check found. Verbose mode also returns OK, since its list holds good files too.
    const bool problems = messages && messages->count() > 0;
    return !verbose && problems ? KRV_CLOUD_STATUS_FILE_NOT_FOUND : KRV_CLOUD_STATUS_OK;
}

// qsort passes the addresses of the slots, hence the pointer to a pointer. The numbers are
// compared, not subtracted, because an unsigned difference wraps: 1 minus 4000000000 gives
// 294967297, which would sort 1 last.
int krvCloudPacketCompare(const void *first, const void *second) {
    const uint32_t a = krvCloudPacketNumber(*static_cast<KRV_CLOUD_PACKET *const *>(first));
    const uint32_t b = krvCloudPacketNumber(*static_cast<KRV_CLOUD_PACKET *const *>(second));
    return a < b ? -1 : (a > b ? 1 : 0);
}
