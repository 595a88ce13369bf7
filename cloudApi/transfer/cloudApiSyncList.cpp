// The sync list of a sync-profile transfer (one file per line, optionally with
// its folder on the file server) and the upload contexts made from it and from
// the files a file server asks for. Every file named is checked before it is
// hashed; a refused file is reported under "Error" and skipped, never uploaded.
#include "transfer/cloudApiAsioControl.h"

#include <unistd.h>

#include "KivranePaths.h"
#include "KivraneText.h"
#include "KivraneUtf8String.h"

namespace {

// Returns an empty string for text made of blanks alone. The blanks include "\r", so a list with
// "\r\n" line ends reads like one with "\n".
std::u16string trimmed(const std::u16string &text) {
    const std::u16string blanks = u" \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::u16string::npos) return std::u16string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Keeps empty parts, so the result holds at least one element: "a,,b" gives "a", "" and "b", and
// an empty text gives one empty part. readSyncList relies on this when it takes fields[0].
std::vector<std::u16string> splitAt(const std::u16string &text, char16_t separator) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
        if (at == std::u16string::npos) break;
        start = at + 1;
    }
    return parts;
}

} // namespace

// A givenSize of 0 means the size is not known yet and is looked up on disk. The lookup uses the
// member localPath, because the parameter local has already been moved from.
kivAsioUploadContext::kivAsioUploadContext(std::u16string local, std::u16string server,
                                           std::u16string relative, std::string hash, uint64_t givenSize)
    : localPath(std::move(local)), serverPath(std::move(server)), relativePath(std::move(relative)),
      size(givenSize != 0 ? givenSize : uint64_t(kivFsFileSizeWide(localPath))), hash_(std::move(hash)) {}

// Returns a copy taken under the lock, so the caller holds no reference into hash_ while setHash
// replaces it on another thread.
std::string kivAsioUploadContext::hash() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hash_;
}

void kivAsioUploadContext::setHash(const std::string &hash) {
    std::lock_guard<std::mutex> guard(lock_);
    hash_ = hash;
}

// Runs the tests in a fixed order, reports the first that fails and returns false. size is written
// only once the existence, duplicate and permission tests have passed; the entry's counters grow
// only when all have.
bool cloudAsioControl::checkSyncFile(const QueueEntryPtr &entry, const std::u16string &path,
                                     kivAsioDuplicateSet &duplicates, int64_t &size) {
    const std::string shown = kivUtf16ToUtf8(path);
    if (!kivFsExistsWide(path)) {
        entry->report.print("Error", "'%s' cannot be found\n", shown.c_str());
        return false;
    }
    // The path is recorded here, before the later tests, so a file refused below is reported as a
    // duplicate if the list names it again.
    if (!duplicates.insert(path).second) {
        entry->report.print("Error", "'%s' is a duplicate path\n", shown.c_str());
        return false;
    }
    if (access(shown.c_str(), R_OK) != 0) {
        entry->report.print("Error", "'%s' does not have read permissions\n", shown.c_str());
        return false;
    }
    // A regular file's size; anything else (a folder, a device) has none.
    size = kivFsFileSizeWide(path);
    // Has to come before the cast to uint64_t below, where -1 would turn into a huge number and
    // spoil totalSize.
    if (size == -1) {
        entry->report.print("Error", "'%s' can't determine file size\n", shown.c_str());
        return false;
    }
    if (size == 0) {
        entry->report.print("Error", "'%s' file size = zero bytes\n", shown.c_str());
        return false;
    }
    entry->syncedFiles += 1;
    entry->totalSize += uint64_t(size);
    return true;
}

// A null result has two meanings: the file came from the sync list and its existing context just
// received the hash, or no path relative to the local folder could be found. Otherwise the caller
// gets a new context.
kivAsioUploadContextPtr cloudAsioControl::makeUploadContext(const QueueEntryPtr &entry,
                                                            const std::u16string &localPath,
                                                            const std::string &hash, uint64_t size) {
    // A listed file keeps the server path and size that readSyncList gave it; the size passed in
    // here is not used for it.
    if (std::optional<kivAsioUploadContextPtr> listed = entry->syncListContexts.get(localPath)) {
        if (*listed) (*listed)->setHash(hash);
        return nullptr;
    }
    std::u16string relative;
    try {
        relative = kivRelativePathWide(localPath, entry->localFolder);
    } catch (const std::exception &) {
        relative.clear();
    }
    if (relative.empty()) return nullptr;
    return std::make_shared<kivAsioUploadContext>(localPath, entry->serverFolder + u"/" + relative, relative,
                                                  hash, size);
}

// Returns false, with the document untouched, when there is no usable list. Once a list is found
// it returns true, even if each of its lines is refused.
bool cloudAsioControl::readSyncList(const QueueEntryPtr &entry, nlohmann::json &document,
                                    kivSafeVector<std::u16string> &workList) {
    if (!document.is_object() || !document.contains("syncList")) return false;
    const nlohmann::json &member = document["syncList"];
    std::u16string list;
    try {
        list = kivUtf8ToWide(member.is_string() ? member.get<std::string>() : std::string());
    } catch (const std::exception &) {
        list.clear();
    }
    if (list.empty() || list == u"none") return false;

    // The reference member points into the document and dangles after this erase; list is already
    // a separate copy. The entry's JSON is then stored without the list.
    document.erase("syncList");
    entry->json = document.dump(0);
    kivAsioDuplicateSet duplicates(8);

    // The checking thread runs while the lines are still being read. It holds workList by
    // reference, so it must be joined before this function returns.
    std::thread check([this, entry, &workList] { uploadCheck(entry, workList); });
    for (const std::u16string &raw : splitAt(list, u'\n')) {
        std::u16string line = trimmed(raw);
        if (line.empty() || line[0] == u'#') continue;
        std::vector<std::u16string> fields = splitAt(line, u',');
        for (std::u16string &field : fields)
            field = trimmed(field);
        // A line such as "a,b,c" is skipped without a report, so a path containing a comma cannot
        // be listed.
        if (fields.size() != 1 && fields.size() != 2) continue;
        const std::u16string &path = fields[0];
        int64_t size = 0;
        // Keeps a failure to its own line. An exception leaving the loop would also destroy the
        // still joinable thread, which ends the program.
        try {
            if (!checkSyncFile(entry, path, duplicates, size)) continue;
            std::u16string relative;
            if (fields.size() == 1) {
                try {
                    relative = kivPathRelativeInside(entry->localFolder, path);
                } catch (const std::exception &) {
                    relative.clear();
                }
                // "." stands for the local folder itself, which names no file.
                if (relative.empty() || relative == u".") {
                    entry->report.print("Error",
                                        "'%s' not in project folder and no server ref path specified\n",
                                        kivUtf16ToUtf8(path).c_str());
                    continue;
                }
            } else {
                std::u16string reference = fields[1];
                // With the line "/d/a.png, tex/" the folder becomes "tex" and relative becomes
                // "tex/a.png", without a doubled separator.
                while (!reference.empty() && (reference.back() == u'/' || reference.back() == u'\\'))
                    reference.pop_back();
                relative = reference + u"/" + kivPathFileNameWide(path);
            }
            std::u16string serverPath = entry->serverFolder + u"/" + relative;
            entry->report.print("SyncList", "'%s' server path is: '%s' \n", kivUtf16ToUtf8(path).c_str(),
                                kivUtf16ToUtf8(serverPath).c_str());
            // The context is stored before the path is pushed, so whoever takes the path from
            // workList already finds it.
            entry->syncListContexts.set(path, std::make_shared<kivAsioUploadContext>(
                                                  path, serverPath, relative, std::string(), uint64_t(size)));
            workList.push(path, 0);
        } catch (const std::exception &error) {
            entry->report.print("Error", "'%s' %s\n", kivUtf16ToUtf8(path).c_str(), error.what());
        }
    }
    // Marks the end of the input before the join, which would otherwise wait on a thread still
    // expecting paths.
    workList.setDone();
    check.join();
    return true;
}
