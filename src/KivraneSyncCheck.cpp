// The sync-list check. Workers take one entry at a time under the work mutex
// and do every file-system call outside it, so results arrive in completion
// order. A listed file is only looked at and opened for reading, never
// written; only regular files are opened, so a listed pipe or device cannot
// block a worker.
#include "KivraneSyncCheck.h"

#include "KivranePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <thread>
#include <unordered_set>

const char16_t *const kivBlockedExtensionList =
    u".gz,.tar,.tar.gz,.exe,.bat,.cmd,.com,.scr,.pif,.msi,.dll,.vbs,.js,.jse,.wsf,.wsh,.ps1,.vb,.reg,"
    u".app,.pkg,.command,.sh,.bash,.csh,.zsh,.ksh,.tool,.osx,.workflow,.bin,.macho,.dylib,.pl,.py,.rb,"
    u".java,.class,.php,.asp,.aspx,.cgi,.fcgi,.jsp,.jspx,.shtml,.shtm,.stm,.doc,.dot,.docm,.dotm,"
    u".docb,.xls,.xlt,.xlm,.xlsx,.xlsm,.xltx,.xltm,.ppt,.pot,.pps,.pptx,.pptm,.potx,.potm,.ppam,.ppsx,"
    u".ppsm,.sldx,.sldm,.zip,.rar,.7z,.gz,.tgz,.bz2,.iso,.tar,.jar,.lnk,.inf,.hta,.cpl,.msc,.msh,"
    u".msh1,.msh2,.scf,.sct,.hlp,.swf,.vbe,.pif,.iqy,.rvt,.slt,.xlm";

namespace {

// Built once per process; the set is only read afterwards.
const std::unordered_set<std::u16string> &blockedSet() {
    static const std::unordered_set<std::u16string> set = [] {
        std::unordered_set<std::u16string> out;
        const std::u16string list(kivBlockedExtensionList);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(u',', start);
            if (end == std::u16string::npos) end = list.size();
            if (end > start) out.insert(list.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    return set;
}

std::string trim(const std::string &text) {
    const char *blanks = " \t\n\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The check of one file whose status (following links) is in `st` when
// `found`. Gives the status and, for Ok, the size.
int32_t checkFile(const std::string &path, bool found, const struct stat &st, uint64_t &size) {
    if (!found) return kivSyncFileCheck::NotFound;
    std::u16string wide;
    try {
        wide = kivPathWide(path);
    } catch (const std::exception &) {
        return kivSyncFileCheck::InvalidChars; // a name that is not UTF-8 cannot reach the farm
    }
    const size_t slash = wide.rfind(u'/');
    if (kivSyncFileCheck::isBlockedExtension(slash == std::u16string::npos ? wide : wide.substr(slash + 1)))
        return kivSyncFileCheck::InvalidExt;
    if (path.find_first_of("%',") != std::string::npos) return kivSyncFileCheck::InvalidChars;
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return kivSyncFileCheck::CantAccess;
    // Read permission for this process's effective identity, as an open for reading would see it.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return kivSyncFileCheck::CantOpen;
    size = static_cast<uint64_t>(st.st_size);
    return kivSyncFileCheck::Ok;
}

bool isFolder(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool kivSyncFileCheck::isBlockedExtension(const std::u16string &name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0 || dot + 1 == name.size()) return false;
    return blockedSet().count(name.substr(dot)) != 0;
}

kivSyncFileCheck::kivSyncFileCheck(const std::string &listFile, uint64_t threadCount) : listFile_(listFile) {
    std::ifstream in(listFile_);
    for (std::string line; std::getline(in, line);)
        entries_.push_back(line);
    if (entries_.empty()) return;
    if (threadCount == 0) threadCount = 3;

    std::vector<std::thread> threads;
    try {
        for (uint64_t i = 0; i < threadCount; ++i)
            threads.emplace_back(&kivSyncFileCheck::worker, this);
    } catch (const std::system_error &) {
        // No more threads to be had: the ones running share the whole list.
    }
    workers_ = threads.size();
    if (threads.empty()) {
        workers_ = 1;
        worker();
    }
    for (std::thread &t : threads)
        t.join();
}

uint64_t kivSyncFileCheck::statusCount(int32_t status) {
    std::lock_guard<std::mutex> lock(work_);
    return counts_[status];
}

void kivSyncFileCheck::worker() {
    for (;;) {
        std::string entry;
        {
            std::lock_guard<std::mutex> lock(work_);
            if (next_ >= entries_.size()) return;
            entry = trim(entries_[next_++]);
        }
        if (entry.empty() || entry[0] == '#') continue;
        const size_t comma = entry.find(',');
        const std::string path = entry.substr(0, comma);
        std::string second;
        if (comma != std::string::npos)
            second = entry.substr(comma + 1, entry.find(',', comma + 1) - comma - 1);

        if (!path.empty()) {
            struct stat st;
            const bool found = ::stat(path.c_str(), &st) == 0;
            if (!found || !S_ISDIR(st.st_mode)) {
                bool duplicate;
                {
                    std::lock_guard<std::mutex> lock(work_);
                    duplicate = !seen_.emplace(path, true).second;
                    if (duplicate) ++counts_[Duplicate];
                }
                if (!duplicate) {
                    uint64_t size = 0;
                    const int32_t status = checkFile(path, found, st, size);
                    std::lock_guard<std::mutex> lock(work_);
                    if (status == Ok) totalBytes_ += size;
                    ++counts_[status];
                    results_.push_back({path, status});
                }
            }
        }
        if (!second.empty() && second.find("..") != std::string::npos && !isFolder(second)) {
            std::lock_guard<std::mutex> lock(work_);
            results_.push_back({second, InvalidChars});
        }
    }
}
