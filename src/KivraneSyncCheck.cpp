// The sync-list check. Workers take the list in chunks, keep what they find
// to themselves and meet only on the shard of the set of paths taken, so no
// lock is held around a file-system call; results come worker by worker. A
// listed file is only looked at, never opened or written, so a listed pipe or
// device cannot block a worker.
#include "KivraneSyncCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <utf8.h>

const char16_t *const kivBlockedExtensionList =
    u".gz,.tar,.tar.gz,.exe,.bat,.cmd,.com,.scr,.pif,.msi,.dll,.vbs,.js,.jse,.wsf,.wsh,.ps1,.vb,.reg,"
    u".app,.pkg,.command,.sh,.bash,.csh,.zsh,.ksh,.tool,.osx,.workflow,.bin,.macho,.dylib,.pl,.py,.rb,"
    u".java,.class,.php,.asp,.aspx,.cgi,.fcgi,.jsp,.jspx,.shtml,.shtm,.stm,.doc,.dot,.docm,.dotm,"
    u".docb,.xls,.xlt,.xlm,.xlsx,.xlsm,.xltx,.xltm,.ppt,.pot,.pps,.pptx,.pptm,.potx,.potm,.ppam,.ppsx,"
    u".ppsm,.sldx,.sldm,.zip,.rar,.7z,.gz,.tgz,.bz2,.iso,.tar,.jar,.lnk,.inf,.hta,.cpl,.msc,.msh,"
    u".msh1,.msh2,.scf,.sct,.hlp,.swf,.vbe,.pif,.iqy,.rvt,.slt,.xlm";

namespace {

// Entries a worker takes at a time.
const size_t kChunk = 256;
// Shards of the set of paths taken, so that workers rarely wait on each other.
const size_t kShards = 64;

template <typename Text> std::unordered_set<Text> splitList(const std::u16string &list) {
    std::unordered_set<Text> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(u',', start);
        if (end == std::u16string::npos) end = list.size();
        if (end > start) out.insert(Text(list.begin() + long(start), list.begin() + long(end)));
        start = end + 1;
    }
    return out;
}

// Built once per process; the set is only read afterwards.
const std::unordered_set<std::u16string> &blockedSet() {
    static const std::unordered_set<std::u16string> set = splitList<std::u16string>(kivBlockedExtensionList);
    return set;
}

// The same extensions as UTF-8 (the list is plain ASCII), for names already
// known to be valid UTF-8.
const std::unordered_set<std::string> &blockedSetNarrow() {
    static const std::unordered_set<std::string> set = splitList<std::string>(kivBlockedExtensionList);
    return set;
}

// isBlockedExtension on a valid UTF-8 name: "." and "/" are one byte in both
// forms, so the last dot and the name's ends fall at the same places.
bool blockedNarrow(const char *name, size_t length) {
    const char *dot = static_cast<const char *>(memrchr(name, '.', length));
    if (!dot || dot == name || dot + 1 == name + length) return false;
    return blockedSetNarrow().count(std::string(dot, name + length)) != 0;
}

// [first, last) of the text without surrounding blanks.
void trimmed(std::string_view text, size_t &first, size_t &last) {
    const char *blanks = " \t\n\r";
    first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        first = last = 0;
        return;
    }
    last = text.find_last_not_of(blanks) + 1;
}

// Whether this process may read a regular file with status `st`. The owner's
// read bit answers for the owner exactly as an access check would (an access
// list keeps the owner's entry in those bits); anyone else asks the system.
bool readable(const std::string &path, const struct stat &st, uid_t self) {
    if (st.st_uid == self && (st.st_mode & S_IRUSR)) return true;
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// The check of one file whose status (following links) is in `st` when
// `found`. Gives the status and, for Ok, the size.
int32_t checkFile(const std::string &path, bool found, const struct stat &st, uid_t self, uint64_t &size) {
    if (!found) return kivSyncFileCheck::NotFound;
    // A name that is not UTF-8 cannot reach the farm.
    if (utf8::find_invalid(path.begin(), path.end()) != path.end()) return kivSyncFileCheck::InvalidChars;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (blockedNarrow(path.data() + nameStart, path.size() - nameStart)) return kivSyncFileCheck::InvalidExt;
    if (path.find_first_of("%',") != std::string::npos) return kivSyncFileCheck::InvalidChars;
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return kivSyncFileCheck::CantAccess;
    // Read permission for this process's effective identity, as an open for reading would see it.
    if (!readable(path, st, self)) return kivSyncFileCheck::CantOpen;
    size = static_cast<uint64_t>(st.st_size);
    return kivSyncFileCheck::Ok;
}

bool isFolder(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// One shard of the paths taken; its mutex guards its set.
struct kivSyncFileCheck::SeenShard {
    std::mutex lock;
    std::unordered_set<std::string_view> paths; // views into the list text
};

// What one worker found, merged after every worker has finished.
struct kivSyncFileCheck::WorkerResults {
    std::vector<Result> results;
    uint64_t counts[Ok + 1] = {};
    uint64_t bytes = 0;
};

bool kivSyncFileCheck::isBlockedExtension(const std::u16string &name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0 || dot + 1 == name.size()) return false;
    return blockedSet().count(name.substr(dot)) != 0;
}

kivSyncFileCheck::kivSyncFileCheck(const std::string &listFile, uint64_t threadCount) : listFile_(listFile) {
    {
        std::ifstream in(listFile_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        list_ = text.str();
    }
    // Lines as the list reader has always cut them: at each newline, a last line without one included.
    for (size_t start = 0; start < list_.size();) {
        size_t end = list_.find('\n', start);
        if (end == std::string::npos) end = list_.size();
        lines_.push_back({start, end});
        start = end + 1;
    }
    if (lines_.empty()) return;
    if (threadCount == 0) threadCount = 3;

    std::unique_ptr<SeenShard[]> shards(new SeenShard[kShards]);
    for (size_t i = 0; i < kShards; ++i)
        shards[i].paths.reserve(lines_.size() / kShards * 2 + 16);
    shards_ = shards.get();
    std::vector<WorkerResults> found(threadCount);
    std::vector<std::thread> threads;
    try {
        for (uint64_t i = 0; i < threadCount; ++i)
            threads.emplace_back(&kivSyncFileCheck::worker, this, &found[i]);
    } catch (const std::system_error &) {
        // No more threads to be had: the ones running share the whole list.
    }
    workers_ = threads.size();
    if (threads.empty()) {
        workers_ = 1;
        worker(&found[0]);
    }
    for (std::thread &t : threads)
        t.join();
    shards_ = nullptr;

    for (size_t i = 0; i < kShards; ++i)
        checked_ += shards[i].paths.size();
    for (WorkerResults &w : found) {
        results_.insert(results_.end(), std::make_move_iterator(w.results.begin()),
                        std::make_move_iterator(w.results.end()));
        for (int32_t status = NotFound; status <= Ok; ++status)
            if (w.counts[status]) counts_[status] += w.counts[status];
        totalBytes_ += w.bytes;
    }
}

uint64_t kivSyncFileCheck::statusCount(int32_t status) {
    std::lock_guard<std::mutex> lock(work_);
    return counts_[status];
}

void kivSyncFileCheck::worker(WorkerResults *out) {
    const uid_t self = ::geteuid();
    const std::hash<std::string_view> hash;
    std::string path;
    for (;;) {
        const size_t begin = next_.fetch_add(kChunk);
        if (begin >= lines_.size()) return;
        const size_t end = std::min(lines_.size(), begin + kChunk);
        for (size_t i = begin; i < end; ++i) {
            // Each line is this worker's alone: the fields are ended in place.
            char *line = &list_[lines_[i].first];
            size_t first = 0, last = 0;
            trimmed(std::string_view(line, lines_[i].second - lines_[i].first), first, last);
            if (first == last || line[first] == '#') continue;
            const char *comma = static_cast<const char *>(memchr(line + first, ',', last - first));
            const size_t pathEnd = comma ? size_t(comma - line) : last;
            const char *second = nullptr;
            if (comma) {
                const size_t secondStart = pathEnd + 1;
                const char *next =
                    static_cast<const char *>(memchr(line + secondStart, ',', last - secondStart));
                const size_t secondEnd = next ? size_t(next - line) : last;
                line[secondEnd] = '\0';
                second = line + secondStart;
            }
            line[pathEnd] = '\0';
            const std::string_view key(line + first, pathEnd - first);

            if (!key.empty()) {
                struct stat st;
                const bool found = ::stat(key.data(), &st) == 0;
                if (!found || !S_ISDIR(st.st_mode)) {
                    SeenShard &shard = shards_[hash(key) % kShards];
                    bool duplicate;
                    {
                        std::lock_guard<std::mutex> lock(shard.lock);
                        duplicate = !shard.paths.insert(key).second;
                    }
                    if (duplicate) {
                        ++out->counts[Duplicate];
                    } else {
                        uint64_t size = 0;
                        path.assign(key);
                        const int32_t status = checkFile(path, found, st, self, size);
                        if (status == Ok) out->bytes += size;
                        ++out->counts[status];
                        out->results.push_back({path, status});
                    }
                }
            }
            if (second && *second && strstr(second, "..") && !isFolder(second))
                out->results.push_back({second, InvalidChars});
        }
    }
}
