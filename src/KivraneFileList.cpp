// Parsed paths, folder listings and file trees, and the walks, sizes, copies
// and deletes built on them.
//
// Every walk goes from an open folder to the next with openat and never
// follows a symbolic link found inside the tree: a link is described as a
// leaf, recreated as a link by a copy and removed as a link by a delete, so a
// link pointing outside can never make a delete remove, or a copy overwrite,
// anything outside the tree. Nothing here runs a command or a shell.
#include "KivraneFileList.h"
#include "KivraneUtf8String.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8.h>

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"
#include "KivraneToken.h"

namespace {

bool given(const char *text) {
    return text && *text;
}

// Trailing "/" removed, the root "/" kept.
void stripTrailing(std::string &path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

// The path without its last component ("/" for a component right below the root).
std::string withoutLast(const std::string &path, size_t slash) {
    std::string parent = path.substr(0, slash + 1);
    stripTrailing(parent);
    return parent;
}

char *dupText(const std::string &text) {
    return KIV_STRDUP(text.c_str());
}

// folder + "/" + name into `path`, whose room is kept from call to call.
void joinPathInto(std::string &path, const std::string &folder, const char *name) {
    path.assign(folder);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
}

} // namespace

// ---- Parsed paths ------------------------------------------------------------

namespace {

void zeroTexts(KIV_PATH *record) {
    record->full = record->folder = record->folderName = record->parent = nullptr;
    record->fileName = record->fileFolder = record->extension = record->baseName = nullptr;
}

void fillFolder(KIV_PATH *record, const std::string &full) {
    record->folder = dupText(full);
    size_t slash = full.find_last_of('/');
    if (slash == std::string::npos) {
        record->folderName = dupText(full);
        record->parent = dupText(full);
        return;
    }
    record->folderName = dupText(full.substr(slash + 1));
    record->parent = dupText(withoutLast(full, slash));
}

void fillFile(KIV_PATH *record, const std::string &full, bool withParentName) {
    size_t slash = full.find_last_of('/');
    if (slash == std::string::npos) {
        record->fileFolder = dupText(full);
        return;
    }
    std::string name = full.substr(slash + 1);
    std::string folder = withoutLast(full, slash);
    record->folder = dupText(folder);
    record->fileFolder = dupText(folder);
    record->fileName = dupText(name);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) {
        record->extension = dupText(name.substr(dot + 1));
        record->baseName = dupText(name.substr(0, dot));
    }
    if (withParentName && full.find('/') != slash) {
        size_t folderSlash = folder.find_last_of('/');
        record->parent = dupText(folderSlash == std::string::npos ? folder : folder.substr(folderSlash + 1));
    }
}

std::string fullForm(const char *path) {
    std::string full(path);
    while (!full.empty() && full.back() == '/')
        full.pop_back();
    kivStrTrim(&full[0]);
    full.resize(strlen(full.c_str()));
    return full;
}

} // namespace

KIV_PATH *kivPathParse(KIV_PATH *record, const char *path) {
    if (!record) return nullptr;
    zeroTexts(record);
    if (!path) return record;
    std::string full = fullForm(path);
    record->full = dupText(full);
    struct stat st;
    if (full.empty() || stat(full.c_str(), &st) != 0) return record;
    if (S_ISDIR(st.st_mode))
        fillFolder(record, full);
    else
        fillFile(record, full, false);
    return record;
}

KIV_PATH *kivPathParseAs(KIV_PATH *record, const char *path, uint32_t isFolder) {
    if (!record) return nullptr;
    record->isFolder = isFolder;
    zeroTexts(record);
    if (!path) return record;
    std::string full = fullForm(path);
    record->full = dupText(full);
    if (isFolder)
        fillFolder(record, full);
    else
        fillFile(record, full, true);
    return record;
}

int kivPathReleaseRecord(KIV_PATH *record) {
    if (!record) return 0;
    char **texts[] = {&record->full,     &record->folder,     &record->folderName, &record->parent,
                      &record->fileName, &record->fileFolder, &record->extension,  &record->baseName};
    for (char **text : texts) {
        if (*text) KIV_FREE(*text);
        *text = nullptr;
    }
    return 1;
}

const char *kivPathGetFull(const KIV_PATH *record) {
    return record ? record->full : nullptr;
}
const char *kivPathGetFileName(const KIV_PATH *record) {
    return record ? record->fileName : nullptr;
}
const char *kivPathGetBaseName(const KIV_PATH *record) {
    return record ? record->baseName : nullptr;
}

int kivPathRecordExists(const KIV_PATH *record) {
    return record && given(record->full) && kivFileExists(record->full, 0) == 0 ? 1 : 0;
}

int kivPathIsDirectory(const KIV_PATH *record) {
    return record && kivIsDirectory(record->full) ? 1 : 0;
}

int kivPathIsFile(const KIV_PATH *record) {
    return record && given(record->full) && !kivIsDirectory(record->full) ? 1 : 0;
}

const char *kivPathLastComponent(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : nullptr;
}

const char16_t *kivPathLastComponentWide(const char16_t *path) {
    if (!path) return nullptr;
    const char16_t *last = nullptr;
    for (const char16_t *p = path; *p; ++p)
        if (*p == u'/') last = p;
    return last ? last + 1 : nullptr;
}

// ---- Folder listings and single paths ----------------------------------------

namespace {

// Names in the order the system lists them, "." and ".." included; false when
// the folder cannot be listed.
bool listNames(const char *folder, std::vector<std::string> &names) {
    DIR *dir = opendir(given(folder) ? folder : ".");
    if (!dir) return false;
    while (dirent *entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    return true;
}

template <typename Entry> Entry **growArray(Entry **array, uint32_t count) {
    if (count % 32 != 0) return array;
    auto **grown = static_cast<Entry **>(realloc(array, sizeof(Entry *) * (count + 33)));
    if (!grown) return nullptr;
    return grown;
}

} // namespace

uint32_t kivFolderScan(const char *folder, KIV_FOLDER_ENTRY ***entries) {
    if (!entries) return 0;
    *entries = nullptr;
    std::vector<std::string> names;
    if (!listNames(folder, names)) return 0;
    KIV_FOLDER_ENTRY **array = nullptr;
    uint32_t count = 0;
    for (const std::string &name : names) {
        KIV_FOLDER_ENTRY **grown = growArray(array, count);
        if (!grown) break;
        array = grown;
        auto *entry = static_cast<KIV_FOLDER_ENTRY *>(calloc(1, sizeof(KIV_FOLDER_ENTRY) + name.size()));
        if (!entry) break;
        entry->length = static_cast<uint16_t>(name.size());
        memcpy(entry->name, name.c_str(), name.size() + 1);
        array[count++] = entry;
        array[count] = nullptr;
    }
    if (!array) array = static_cast<KIV_FOLDER_ENTRY **>(calloc(1, sizeof(KIV_FOLDER_ENTRY *)));
    *entries = array;
    return count;
}

uint32_t kivFolderScanWide(const char16_t *folder, KIV_FOLDER_ENTRY_WIDE ***entries) {
    if (!entries) return 0;
    *entries = nullptr;
    std::string narrow;
    if (folder && !kivUtf16ToUtf8(folder, narrow)) return 0;
    std::vector<std::string> names;
    if (!listNames(narrow.c_str(), names)) return 0;
    KIV_FOLDER_ENTRY_WIDE **array = nullptr;
    uint32_t count = 0;
    for (const std::string &name : names) {
        KIV_FOLDER_ENTRY_WIDE **grown = growArray(array, count);
        if (!grown) break;
        array = grown;
        // Names that are not UTF-8 are listed with replacement characters.
        std::string valid;
        utf8::replace_invalid(name.begin(), name.end(), std::back_inserter(valid));
        std::u16string wide;
        utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
        auto *entry = static_cast<KIV_FOLDER_ENTRY_WIDE *>(
            calloc(1, sizeof(KIV_FOLDER_ENTRY_WIDE) + wide.size() * sizeof(char16_t)));
        if (!entry) break;
        entry->length = wide.size();
        memcpy(entry->name, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
        array[count++] = entry;
        array[count] = nullptr;
    }
    if (!array) array = static_cast<KIV_FOLDER_ENTRY_WIDE **>(calloc(1, sizeof(KIV_FOLDER_ENTRY_WIDE *)));
    *entries = array;
    return count;
}

void kivFolderScanFree(void **entries) {
    if (!entries) return;
    for (void **entry = entries; *entry; ++entry)
        free(*entry);
    free(entries);
}

int kivIsDirectory(const char *path) {
    struct stat st;
    return given(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int kivIsDirectoryWide(const char16_t *path) {
    std::string narrow;
    return kivUtf16ToUtf8(path, narrow) && kivIsDirectory(narrow.c_str()) ? 1 : 0;
}

int64_t kivFileGetSize(const char *path) {
    struct stat st;
    if (!given(path) || stat(path, &st) != 0) return -1;
    return st.st_size;
}

int64_t kivFileGetSizeWide(const char16_t *path) {
    std::string narrow;
    return kivUtf16ToUtf8(path, narrow) ? kivFileGetSize(narrow.c_str()) : -1;
}

uint32_t kivFileGetSize32(const char *path) {
    int64_t size = kivFileGetSize(path);
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

uint32_t kivFileModifiedTimeWide(const char16_t *path) {
    std::string narrow;
    struct stat st;
    if (!kivUtf16ToUtf8(path, narrow) || narrow.empty() || stat(narrow.c_str(), &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_mtime);
}

namespace {

// The names of an open folder, "." and ".." left out; the descriptor stays open.
bool namesAt(int fd, std::vector<std::string> &names) {
    int listFd = dup(fd);
    if (listFd < 0) return false;
    DIR *dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return false;
    }
    rewinddir(dir);
    while (dirent *entry = readdir(dir)) {
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        names.emplace_back(n);
    }
    closedir(dir);
    return true;
}

int openFolderAt(int fd, const char *name) {
    return openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Newest modification time of any non-folder entry below an open folder.
int64_t newestBelow(int fd) {
    std::vector<std::string> names;
    if (!namesAt(fd, names)) return 0;
    int64_t newest = 0;
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        int64_t t = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            int sub = openFolderAt(fd, name.c_str());
            if (sub < 0) continue;
            t = newestBelow(sub);
            close(sub);
        }
        if (t > newest) newest = t;
    }
    return newest;
}

// The status a tree records for an entry: its own, except that a link to a
// regular file carries the file's size and times. `link` tells links apart.
bool entryStatus(int fd, const char *name, struct statx &stx, bool &link) {
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &stx) != 0) return false;
    link = S_ISLNK(stx.stx_mode);
    if (link) {
        struct statx target;
        if (statx(fd, name, AT_NO_AUTOMOUNT, mask, &target) == 0 && S_ISREG(target.stx_mode)) {
            stx.stx_size = target.stx_size;
            stx.stx_atime = target.stx_atime;
            stx.stx_mtime = target.stx_mtime;
            stx.stx_btime = target.stx_btime;
            stx.stx_ctime = target.stx_ctime;
            stx.stx_mask = target.stx_mask;
        }
    }
    return true;
}

bool isFolder(const struct statx &stx, bool link) {
    return !link && S_ISDIR(stx.stx_mode);
}

// Birth time where the file system keeps it, else status change.
int64_t creationTime(const struct statx &stx) {
    return (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
}

// Folder and file counts and bytes below an open folder, dot names left out.
void sizeBelow(int fd, uint32_t &folders, uint32_t &files, uint64_t &bytes) {
    std::vector<std::string> names;
    if (!namesAt(fd, names)) return;
    for (const std::string &name : names) {
        if (name[0] == '.') continue;
        struct statx stx;
        bool link = false;
        if (!entryStatus(fd, name.c_str(), stx, link)) continue;
        if (isFolder(stx, link)) {
            ++folders;
            int sub = openFolderAt(fd, name.c_str());
            if (sub < 0) continue;
            sizeBelow(sub, folders, files, bytes);
            close(sub);
        } else {
            ++files;
            bytes += stx.stx_size;
        }
    }
}

} // namespace

uint32_t kivPathModifiedTime(const char *path) {
    if (!given(path)) return 0;
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<uint32_t>(st.st_mtime);
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int64_t newest = newestBelow(fd);
    close(fd);
    return static_cast<uint32_t>(newest);
}

uint64_t kivFolderSize(const char *path, uint32_t *folderCount, uint32_t *fileCount) {
    if (!given(path) || kivFileExists(path, 0) != 0) return 0;
    uint32_t folders = 0, files = 0;
    uint64_t bytes = 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        sizeBelow(fd, folders, files, bytes);
        close(fd);
    }
    if (folderCount) *folderCount = folders;
    if (fileCount) *fileCount = files;
    return bytes;
}

int64_t kivPathSize(const char *path) {
    if (!given(path)) return -1;
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return st.st_size;
    return static_cast<int64_t>(kivFolderSize(path, nullptr, nullptr));
}

// ---- File nodes ----------------------------------------------------------------

namespace {

void nodeFreeItem(void *item) {
    kivFileNodeFree(static_cast<KIV_FILE_NODE *>(item));
}

// The ctime form of a time without the newline (at most 31 characters).
// The files of a tree mostly share a few seconds, met in no order (a node
// asks for two times, and folders list their entries in hash order), so each
// thread keeps the texts of recent seconds in slots by second.
void timeText(int64_t secs, char *out) {
    constexpr size_t kSlots = 64;
    struct Slot {
        int64_t secs = INT64_MIN;
        char text[32];
    };
    thread_local Slot slots[kSlots];
    Slot &slot = slots[uint64_t(secs) % kSlots];
    if (secs != slot.secs) {
        time_t t = static_cast<time_t>(secs);
        char buffer[64] = {0};
        if (!ctime_r(&t, buffer)) buffer[0] = '\0';
        size_t n = strcspn(buffer, "\n");
        if (n > 31) n = 31;
        memcpy(slot.text, buffer, n);
        slot.text[n] = '\0';
        slot.secs = secs;
    }
    memcpy(out, slot.text, sizeof slot.text);
}

// Where the nodes of a built tree come from. Allocating each node on its own
// costs the allocator's bookkeeping and a page fault every dozen nodes, which
// for a large tree is most of the scan, so a tree carves its nodes from
// chunks it shares: each building thread fills its own chunk, the first one
// small (a small tree stays small), then chunks of 2 MiB aligned so that the
// system can back each with one large page. Every node starts after a head
// naming its pool, so kivFileNodeFree frees any node, carved or allocated on
// its own, and the pool gives its chunks back when the last of its nodes is
// freed (a subtree freed early is given back with the rest).
//
// A walk's file nodes live only until their folder is done, so a walk
// carves them from a pool of one carver that goes back to a mark once every
// node carved after it is freed: the next folder's nodes reuse the same
// chunks, and a walk of many folders touches no new memory for them.
class NodePool;

struct NodeHead {
    NodePool *pool; // null for a node that is a block of its own
    KIV_NODE link;  // the node's place in its folder's children list (made with kivListCreateLinked)
};
static_assert(sizeof(NodeHead) % alignof(KIV_FILE_NODE) == 0, "a node after its head stays aligned");

class NodePool {
  public:
    // The free room of the chunk one thread is filling.
    struct Carver {
        char *at = nullptr;
        char *end = nullptr;
        bool first = true;
        size_t chunk = 0; // rewound pools: chunks_ filled so far, the one at `at` included
    };
    // Where the carver of a rewound pool stood.
    struct Mark {
        size_t chunk = 0;
        char *at = nullptr;
    };

    // The pool starts held by its builder, which lets go with release().
    // A rewound pool has one carver, and chunks of one small size.
    explicit NodePool(bool rewound = false) : rewound_(rewound) {}
    NodePool(const NodePool &) = delete;
    NodePool &operator=(const NodePool &) = delete;

    // `size` bytes (a head and a node with its texts) for one node, counted
    // as live; null when the block is too large for a chunk or no memory is left.
    void *carve(Carver &carver, size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > kLargest) return nullptr;
        if (static_cast<size_t>(carver.end - carver.at) < size && !newChunk(carver)) return nullptr;
        void *block = carver.at;
        carver.at += size;
        live_.fetch_add(1, std::memory_order_relaxed);
        return block;
    }

    // One node freed, or the builder done; the last release frees the pool.
    void release() {
        if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    Mark mark(const Carver &carver) const { return Mark{carver.chunk, carver.at}; }

    // Carving goes on from `mark`, in the chunks already made first. Every
    // node carved since the mark must be freed.
    void rewind(Carver &carver, const Mark &mark) {
        if (!rewound_) return;
        carver.chunk = mark.chunk;
        carver.at = mark.at;
        carver.end = mark.chunk ? static_cast<char *>(chunks_[mark.chunk - 1].base) + kFirstChunk : nullptr;
    }

  private:
    static constexpr size_t kAlign = alignof(KIV_FILE_NODE);
    static constexpr size_t kFirstChunk = size_t(64) << 10;
    static constexpr size_t kChunk = size_t(2) << 20;
    static constexpr size_t kLargest = kFirstChunk / 4; // larger nodes are blocks of their own

    struct Chunk {
        void *base;
        size_t size;
        bool mapped; // mapped pages, else a block of the memory wrappers
    };

    ~NodePool() {
        for (const Chunk &chunk : chunks_) {
            if (chunk.mapped) {
                munmap(chunk.base, chunk.size);
            } else {
                KIV_FREE(chunk.base);
            }
        }
    }

    bool newChunk(Carver &carver) {
        if (rewound_ && carver.chunk < chunks_.size()) {
            // The carver's next chunk, made before it was rewound.
            carver.at = static_cast<char *>(chunks_[carver.chunk].base);
            carver.end = carver.at + kFirstChunk;
            carver.chunk += 1;
            return true;
        }
        const bool small = carver.first || rewound_;
        Chunk chunk{nullptr, small ? kFirstChunk : kChunk, false};
        if (small) {
            chunk.base = KIV_MALLOC(chunk.size);
        } else {
            chunk.base = mapAligned(chunk.size);
            chunk.mapped = chunk.base != nullptr;
        }
        if (!chunk.base) return false;
        try {
            std::lock_guard<std::mutex> guard(lock_);
            chunks_.push_back(chunk);
            carver.chunk = chunks_.size();
        } catch (const std::bad_alloc &) {
            if (chunk.mapped) {
                munmap(chunk.base, chunk.size);
            } else {
                KIV_FREE(chunk.base);
            }
            return false;
        }
        carver.at = static_cast<char *>(chunk.base);
        carver.end = carver.at + chunk.size;
        carver.first = false;
        return true;
    }

    // `size` bytes of zeroed pages at an address that is a multiple of
    // `size`, marked for large pages; null when none can be mapped.
    static void *mapAligned(size_t size) {
        void *area = mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(area);
        const uintptr_t aligned = (start + size - 1) & ~(uintptr_t(size) - 1);
        if (aligned > start) munmap(area, aligned - start);
        if (aligned + size < start + size * 2)
            munmap(reinterpret_cast<void *>(aligned + size), start + size - aligned);
        void *base = reinterpret_cast<void *>(aligned);
        madvise(base, size, MADV_HUGEPAGE); // advice only: small pages serve as well
        return base;
    }

    const bool rewound_;
    std::atomic<size_t> live_{1}; // nodes carved and not freed, and the builder's hold
    std::mutex lock_;             // guards chunks_
    std::vector<Chunk> chunks_;
};

// Where makeNode takes a node's block: a pool and the calling thread's
// carver, or (pool null) a block of the memory wrappers of its own.
struct NodeSpace {
    NodePool *pool = nullptr;
    NodePool::Carver *carver = nullptr;
};

// A zeroed node of `size` bytes (node and texts) after its head; null when no memory.
KIV_FILE_NODE *allocateNode(const NodeSpace &space, uint64_t size) {
    NodeHead *head = nullptr;
    if (space.pool) {
        head = static_cast<NodeHead *>(space.pool->carve(*space.carver, sizeof(NodeHead) + size));
        if (head) *head = NodeHead{space.pool, {}}; // a rewound pool's room was a node before
    }
    if (!head) {
        head = static_cast<NodeHead *>(KIV_MALLOC(sizeof(NodeHead) + size));
        if (!head) return nullptr;
        head->pool = nullptr;
    }
    auto *node = reinterpret_cast<KIV_FILE_NODE *>(head + 1);
    memset(node, 0, sizeof(KIV_FILE_NODE));
    return node;
}

// Gives a node's block back (its children are the caller's to free first).
void releaseNode(KIV_FILE_NODE *node) {
    NodeHead *head = reinterpret_cast<NodeHead *>(node) - 1;
    if (head->pool) {
        head->pool->release();
    } else {
        KIV_FREE(head);
    }
}

// The link a node carries for its folder's children list: a tree of many
// files then allocates no link per entry.
KIV_NODE *nodeLink(void *item) {
    return &(static_cast<NodeHead *>(item) - 1)->link;
}

// Whether `node` was carved from `space`'s pool, so that a node of the same
// space may point into its texts: the pool outlives both.
bool sharesPool(const KIV_FILE_NODE *node, const NodeSpace &space) {
    return node && space.pool && (reinterpret_cast<const NodeHead *>(node) - 1)->pool == space.pool;
}

// The size, times and time texts of a node from its status.
void setStatus(KIV_FILE_NODE *node, const struct statx &stx) {
    node->size = static_cast<int64_t>(stx.stx_size);
    node->accessTime = stx.stx_atime.tv_sec;
    node->modificationTime = stx.stx_mtime.tv_sec;
    node->creationTime = creationTime(stx);
    timeText(node->creationTime, node->creationText);
    timeText(node->accessTime, node->accessText);
}

// One node with all its texts in one block taken from `space`. The texts
// are cut from the path and names in place: nothing else is allocated. The
// parent path is the path of `lister`, the node of the folder listing the
// entry, when there is one: a node of the same pool then points into that
// node's path instead of keeping a copy. Without a status (`stx` null) the
// node is a file whose status is unread.
KIV_FILE_NODE *makeNode(const NodeSpace &space, std::string_view path, const char *relativePath,
                        const char *givenName, const struct statx *stx, bool link,
                        const KIV_FILE_NODE *lister = nullptr) {
    bool folder = stx && isFolder(*stx, link);
    std::string_view texts[7];
    bool set[7] = {true, relativePath != nullptr, false, false, false, false, false};
    enum { PATH, RELATIVE, PARENT_PATH, PARENT_NAME, NAME, BASE, EXTENSION };
    texts[PATH] = path;
    if (relativePath) texts[RELATIVE] = relativePath;
    size_t slash = path.find_last_of('/');
    if (folder) {
        if (slash != std::string_view::npos && slash + 1 < path.size()) {
            texts[NAME] = path.substr(slash + 1);
            set[NAME] = true;
        } else if (givenName) {
            texts[NAME] = givenName;
            set[NAME] = true;
        }
    } else if (givenName) {
        std::string_view name(givenName);
        texts[NAME] = name;
        set[NAME] = set[BASE] = true;
        size_t dot = name.find_last_of('.');
        texts[BASE] = name.substr(0, dot);
        if (dot != std::string_view::npos) {
            texts[EXTENSION] = name.substr(dot + 1);
            set[EXTENSION] = true;
        }
    }
    if (slash != std::string_view::npos && !path.empty()) {
        // The path without its last component, trailing "/" removed, the root "/" kept.
        size_t end = slash + 1;
        while (end > 1 && path[end - 1] == '/')
            --end;
        std::string_view parent = path.substr(0, end);
        size_t parentSlash = parent.find_last_of('/');
        texts[PARENT_PATH] = parent;
        texts[PARENT_NAME] = parentSlash == std::string_view::npos ? parent : parent.substr(parentSlash + 1);
        set[PARENT_PATH] = set[PARENT_NAME] = true;
    }
    // A text that ends another (the relative path, the name and the
    // extension end the path; the parent's name ends the parent path) is
    // kept once, in the text it ends.
    int endsText[7] = {-1, PATH, -1, PARENT_PATH, PATH, -1, NAME};
    for (int i = 0; i < 7; ++i) {
        int whole = endsText[i];
        if (whole < 0 || !set[i] || !set[whole] || texts[whole].size() < texts[i].size() ||
            texts[whole].compare(texts[whole].size() - texts[i].size(), texts[i].size(), texts[i]) != 0)
            endsText[i] = -1;
    }
    const char *sharedParent = nullptr;
    if (set[PARENT_PATH] && sharesPool(lister, space) && lister->path && texts[PARENT_PATH] == lister->path)
        sharedParent = lister->path;
    uint64_t size = sizeof(KIV_FILE_NODE);
    for (int i = 0; i < 7; ++i)
        if (set[i] && endsText[i] < 0 && !(i == PARENT_PATH && sharedParent)) size += texts[i].size() + 1;
    KIV_FILE_NODE *node = allocateNode(space, size);
    if (!node) return nullptr;
    char *cursor = reinterpret_cast<char *>(node + 1);
    char **slots[7] = {&node->path, &node->relativePath, &node->parentPath, &node->parentName,
                       &node->name, &node->baseName,     &node->extension};
    if (sharedParent) node->parentPath = const_cast<char *>(sharedParent);
    for (int i = 0; i < 7; ++i) {
        if (!set[i] || endsText[i] >= 0 || (i == PARENT_PATH && sharedParent)) continue;
        memcpy(cursor, texts[i].data(), texts[i].size());
        cursor[texts[i].size()] = '\0';
        *slots[i] = cursor;
        cursor += texts[i].size() + 1;
    }
    // NAME before EXTENSION: each shared text is placed after the one it ends.
    for (int i : {RELATIVE, PARENT_NAME, NAME, EXTENSION}) {
        int whole = endsText[i];
        if (whole >= 0) *slots[i] = *slots[whole] + (texts[whole].size() - texts[i].size());
    }
    node->kind = folder ? 1 : 0;
    node->link = link ? 1 : 0;
    if (folder) {
        node->children = kivListCreateLinked(nodeFreeItem, nodeLink);
        if (!node->children) {
            releaseNode(node);
            return nullptr;
        }
    }
    if (stx)
        setStatus(node, *stx);
    else
        node->statusUnread = 1;
    return node;
}

enum BuildMode { BUILD_TREE, BUILD_STOPPABLE, BUILD_STREAM };

struct Builder {
    BuildMode mode = BUILD_TREE;
    KIV_FILE_NODE_FN onNode = nullptr; // tree and streaming builds
    KIV_FILE_WALK_FN onWalk = nullptr; // stoppable build
    void *user = nullptr;
    bool recursive = true;
    bool namesOnly = false; // files listed without their status (kivFileTreeWalkNames)
    int *error = nullptr;
    uint32_t streamedFiles = 0; // files handed out and freed (streaming builds and walks)
    // The tree's pool; blocks of their own when streaming or walking, as
    // their file nodes are freed while the build goes on.
    NodeSpace space;
    // Where file nodes come from: a walk's rewound pool, else `space`.
    NodeSpace files;

    void fail(int code) {
        if (error) *error = code;
    }
};

// A walk keeps only its folders: once a folder's own callback has seen it
// whole, its files' nodes go, so a walk of many files holds one folder's
// files at a time instead of a node for every file.
void dropFiles(KIV_FILE_NODE *folder) {
    if (!folder->children) return;
    for (uint32_t left = kivListCount(folder->children); left > 0; --left) {
        auto *entry = static_cast<KIV_FILE_NODE *>(kivListPop(folder->children));
        if (!entry) break;
        if (entry->kind == 0)
            kivFileNodeFree(entry);
        else
            kivListAppend(folder->children, entry);
    }
}

// What a names-only walk takes a listed entry for without reading its
// status: a file, a folder to go into (its status is read once it is open),
// or unknown (links and unknown types), read as a full walk reads it.
enum Listed { LISTED_FILE, LISTED_FOLDER, LISTED_UNKNOWN };

Listed listedAs(unsigned char type, bool recursive) {
    switch (type) {
    case DT_UNKNOWN:
    case DT_LNK:
        return LISTED_UNKNOWN;
    case DT_DIR:
        return recursive ? LISTED_FOLDER : LISTED_UNKNOWN;
    default:
        return LISTED_FILE;
    }
}

// The node of the folder `openName` (relative to `parentFd`) with its
// subtree; null beyond the depth limit or when the folder cannot be opened.
KIV_FILE_NODE *buildFolder(Builder &b, int parentFd, const char *openName, bool followRoot,
                           const std::string &path, const char *relativePath, const char *nodeName,
                           const struct statx *status, int depth, const KIV_FILE_NODE *parent) {
    if (depth > KIV_FILE_TREE_MAX_DEPTH) return nullptr;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followRoot ? 0 : O_NOFOLLOW);
    int fd = openat(parentFd, openName, flags);
    if (fd < 0) {
        b.fail(errno == EACCES || errno == EPERM ? KIV_FILE_ERROR_ACCESS : KIV_FILE_ERROR_NOT_FOUND);
        return nullptr;
    }
    struct statx own;
    if (!status) {
        if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &own) != 0) {
            close(fd);
            b.fail(KIV_FILE_ERROR_STATUS);
            return nullptr;
        }
        status = &own;
    }
    KIV_FILE_NODE *node = makeNode(b.space, path, relativePath, nodeName, status, false, parent);
    if (!node) {
        close(fd);
        return nullptr;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return node;
    }
    std::string childPath, childRelative;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.') continue; // ".", ".." and every dot name
        const Listed listed = b.namesOnly ? listedAs(entry->d_type, b.recursive) : LISTED_UNKNOWN;
        struct statx stx;
        bool link = false;
        if (listed == LISTED_UNKNOWN && !entryStatus(fd, name, stx, link)) {
            if (errno == ENOENT) b.fail(KIV_FILE_ERROR_STATUS);
            continue;
        }
        joinPathInto(childPath, path, name);
        if (relativePath) {
            childRelative = relativePath;
            childRelative.push_back('/');
            childRelative.append(name);
        } else {
            childRelative = name;
        }
        KIV_FILE_NODE *child;
        // Every file node carved after this, the subfolder's, is freed once the subfolder is done.
        const NodePool::Mark mark = b.files.pool ? b.files.pool->mark(*b.files.carver) : NodePool::Mark();
        if (listed == LISTED_FILE)
            child = makeNode(b.files, childPath, childRelative.c_str(), name, nullptr, false, node);
        else if (listed == LISTED_FOLDER || (isFolder(stx, link) && b.recursive))
            child = buildFolder(b, fd, name, false, childPath, childRelative.c_str(), name,
                                listed == LISTED_FOLDER ? nullptr : &stx, depth + 1, node);
        else
            child = makeNode(isFolder(stx, link) ? b.space : b.files, childPath, childRelative.c_str(), name,
                             &stx, link, node);
        if (!child) continue;
        if (b.mode == BUILD_STREAM) {
            if (child->kind == 0) ++b.streamedFiles;
            if (b.onNode) b.onNode(child, b.user);
            kivFileNodeFree(child);
            continue;
        }
        int goOn = 1;
        if (b.mode == BUILD_STOPPABLE) {
            goOn = b.onWalk(child, b.user);
            if (child->kind == 0) {
                ++b.streamedFiles;
            } else {
                dropFiles(child);
                if (b.files.pool) b.files.pool->rewind(*b.files.carver, mark);
            }
        } else if (b.onNode) {
            b.onNode(child, b.user);
        }
        kivListAppend(node->children, child);
        if (!goOn) break;
    }
    closedir(dir);
    return node;
}

void countRoot(KIV_FILE_NODE *root) {
    uint32_t count = 0;
    KIV_FILE_NODE **array = kivFileTreeToArray(root, &count, 0);
    root->folderCount = root->fileCount = 0;
    root->totalBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (array[i]->kind == 1) {
            ++root->folderCount;
        } else {
            ++root->fileCount;
            if (array[i]->size > 0) root->totalBytes += static_cast<uint64_t>(array[i]->size);
        }
    }
    kivFileTreeArrayFree(array);
}

// The folder argument of the tree functions: trailing "/" removed.
bool treeRoot(const char *folder, std::string &root) {
    if (!given(folder)) return false;
    root = folder;
    stripTrailing(root);
    return kivIsDirectory(root.c_str()) != 0;
}

KIV_FILE_NODE *buildRoot(Builder &b, const std::string &root) {
    const char *last = kivPathLastComponent(root.c_str());
    const char *name = given(last) ? last : "root";
    NodePool::Carver carver, fileCarver;
    NodePool *pool = b.mode == BUILD_TREE ? new (std::nothrow) NodePool : nullptr;
    NodePool *walkFiles = b.mode == BUILD_STOPPABLE ? new (std::nothrow) NodePool(true) : nullptr;
    b.space = NodeSpace{pool, &carver};
    b.files = walkFiles ? NodeSpace{walkFiles, &fileCarver} : b.space;
    KIV_FILE_NODE *node =
        buildFolder(b, AT_FDCWD, root.c_str(), true, root, nullptr, name, nullptr, 0, nullptr);
    if (pool) pool->release();
    if (walkFiles) walkFiles->release(); // the root's files may hold it until the tree is freed
    b.space = NodeSpace();
    b.files = NodeSpace();
    if (node && b.mode == BUILD_TREE) countRoot(node);
    return node;
}

// A whole tree built by several threads, one folder at a time: the folder's
// listing, the status of each entry and the nodes are made by the thread that
// took the folder, which appends them to the folder's list in listing order,
// so the tree is the one buildFolder makes. A subfolder is opened from its
// parent's open descriptor (never following a link) before it is handed on.
class ParallelBuild {
  public:
    explicit ParallelBuild(int *error) : error_(error) {}

    KIV_FILE_NODE *run(const std::string &root) {
        const char *last = kivPathLastComponent(root.c_str());
        Task task;
        task.fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (task.fd < 0) {
            fail({}, errno == EACCES || errno == EPERM ? KIV_FILE_ERROR_ACCESS : KIV_FILE_ERROR_NOT_FOUND);
            return finish(nullptr);
        }
        struct statx own;
        if (statx(task.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &own) != 0) {
            close(task.fd);
            fail({}, KIV_FILE_ERROR_STATUS);
            return finish(nullptr);
        }
        Worker first;
        first.starter = true;
        pool_ = new (std::nothrow) NodePool;
        KIV_FILE_NODE *node =
            makeNode(space(first.carver), root, nullptr, given(last) ? last : "root", &own, false);
        if (!node) {
            close(task.fd);
            return finish(nullptr);
        }
        task.node = node;
        task.path = root;
        queue_.push_back(std::move(task));
        work(first);
        for (std::thread &helper : helpers_)
            helper.join();
        node->folderCount = folders_;
        node->fileCount = files_;
        node->totalBytes = bytes_;
        return finish(node);
    }

  private:
    static constexpr unsigned kThreads = 4;
    // Folders waiting with an open descriptor; past it a thread lists the
    // subfolder itself at once, so a wide tree cannot run out of descriptors.
    static constexpr size_t kMaxWaiting = 128;
    // Entries the first thread reads alone before helpers start, and only
    // while folders wait: a helper that the system is slow to schedule
    // would cost a small tree more than its share of the work saves.
    static constexpr uint32_t kAlone = 1000;

    struct Task {
        int fd = -1;
        KIV_FILE_NODE *node = nullptr;
        std::string path;
        std::string relative;
        bool hasRelative = false;
        int depth = 0;
        std::vector<uint32_t> place; // entry indices from the root: the order a one-thread walk meets it
    };
    struct Counts {
        uint32_t folders = 0, files = 0;
        uint64_t bytes = 0;
    };
    // What one thread keeps for itself.
    struct Worker {
        NodePool::Carver carver;
        Counts counts;
        bool starter = false; // the calling thread, which alone starts helpers
    };

    void fail(std::vector<uint32_t> place, int code) {
        std::lock_guard<std::mutex> guard(lock_);
        // A one-thread build reports the last failure it meets.
        if (!failed_ || place >= failPlace_) {
            failed_ = true;
            failPlace_ = std::move(place);
            failCode_ = code;
        }
    }

    KIV_FILE_NODE *finish(KIV_FILE_NODE *node) {
        if (pool_) pool_->release();
        pool_ = nullptr;
        if (failed_ && error_) *error_ = failCode_;
        return node;
    }

    NodeSpace space(NodePool::Carver &carver) const { return NodeSpace{pool_, &carver}; }

    void add(const Counts &counts) {
        std::lock_guard<std::mutex> guard(lock_);
        folders_ += counts.folders;
        files_ += counts.files;
        bytes_ += counts.bytes;
    }

    void work(Worker &worker) {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return !queue_.empty() || busy_ == 0; });
            if (queue_.empty()) break;
            Task task = std::move(queue_.back());
            queue_.pop_back();
            ++busy_;
            const bool waiting = !queue_.empty();
            guard.unlock();
            if (waiting) startHelpersWhenLarge(worker);
            folder(task, worker);
            guard.lock();
            if (--busy_ == 0 && queue_.empty()) wake_.notify_all();
        }
        guard.unlock();
        add(worker.counts);
    }

    // Called with folders waiting; the helpers share the rest of the tree.
    void startHelpersWhenLarge(Worker &worker) {
        if (!worker.starter || started_ || worker.counts.files + worker.counts.folders < kAlone) return;
        started_ = true;
        const unsigned threads = std::min(kThreads, std::max(1u, std::thread::hardware_concurrency()));
        try {
            for (unsigned i = 1; i < threads; ++i)
                helpers_.emplace_back([this] {
                    Worker helper;
                    work(helper);
                });
        } catch (const std::exception &) {
            // No thread or no memory for one: the threads running share the rest.
        }
    }

    // Lists one open folder (the descriptor is taken over) into its node.
    void folder(Task &task, Worker &worker) {
        Counts &counts = worker.counts;
        NodePool::Carver &carver = worker.carver;
        DIR *dir = fdopendir(task.fd);
        if (!dir) {
            close(task.fd);
            return;
        }
        std::string childPath, childRelative;
        uint32_t index = 0;
        while (dirent *entry = readdir(dir)) {
            const uint32_t at = index++;
            const char *name = entry->d_name;
            if (name[0] == '.') continue; // ".", ".." and every dot name
            struct statx stx;
            bool link = false;
            if (!entryStatus(task.fd, name, stx, link)) {
                if (errno == ENOENT) fail(placeOf(task, at), KIV_FILE_ERROR_STATUS);
                continue;
            }
            joinPathInto(childPath, task.path, name);
            if (task.hasRelative) {
                childRelative = task.relative;
                childRelative.push_back('/');
                childRelative.append(name);
            } else {
                childRelative = name;
            }
            if (!isFolder(stx, link)) {
                KIV_FILE_NODE *child =
                    makeNode(space(carver), childPath, childRelative.c_str(), name, &stx, link, task.node);
                if (!child) continue;
                kivListAppend(task.node->children, child);
                ++counts.files;
                if (child->size > 0) counts.bytes += static_cast<uint64_t>(child->size);
                continue;
            }
            if (task.depth + 1 > KIV_FILE_TREE_MAX_DEPTH) continue;
            Task sub;
            sub.fd = openFolderAt(task.fd, name);
            if (sub.fd < 0) {
                fail(placeOf(task, at),
                     errno == EACCES || errno == EPERM ? KIV_FILE_ERROR_ACCESS : KIV_FILE_ERROR_NOT_FOUND);
                continue;
            }
            sub.node =
                makeNode(space(carver), childPath, childRelative.c_str(), name, &stx, false, task.node);
            if (!sub.node) {
                close(sub.fd);
                continue;
            }
            kivListAppend(task.node->children, sub.node);
            ++counts.folders;
            sub.path = childPath;
            sub.relative = childRelative;
            sub.hasRelative = true;
            sub.depth = task.depth + 1;
            sub.place = placeOf(task, at);
            bool queued = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (queue_.size() < kMaxWaiting) {
                    queue_.push_back(std::move(sub));
                    wake_.notify_one();
                    queued = true;
                }
            }
            if (queued) {
                startHelpersWhenLarge(worker);
                continue;
            }
            folder(sub, worker);
        }
        closedir(dir);
    }

    static std::vector<uint32_t> placeOf(const Task &task, uint32_t index) {
        std::vector<uint32_t> place = task.place;
        place.push_back(index);
        return place;
    }

    int *error_;
    NodePool *pool_ = nullptr;         // the tree's nodes; held by the build until finish()
    std::vector<std::thread> helpers_; // started and joined by the calling thread only
    bool started_ = false;             // read and set by the calling thread only
    std::mutex lock_;                  // guards queue_, busy_, the failure and the counters
    std::condition_variable wake_;
    std::vector<Task> queue_; // taken from the back: the walk stays deep and the queue short
    size_t busy_ = 0;         // threads listing a folder
    bool failed_ = false;
    std::vector<uint32_t> failPlace_;
    int failCode_ = 0;
    uint32_t folders_ = 0, files_ = 0;
    uint64_t bytes_ = 0;
};

} // namespace

KIV_FILE_NODE *kivFileNodeCreate(const char *path, const char *relativePath, const char *name, int *error) {
    if (!path) return nullptr;
    struct statx stx;
    bool link = false;
    if (!entryStatus(AT_FDCWD, path, stx, link)) {
        if (errno == ENOENT && error) *error = KIV_FILE_ERROR_STATUS;
        return nullptr;
    }
    return makeNode(NodeSpace(), path, relativePath, name, &stx, link);
}

namespace {

std::u16string toWide(const char *text) {
    std::u16string wide;
    if (!text) return wide;
    std::string valid;
    utf8::replace_invalid(text, text + strlen(text), std::back_inserter(valid));
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
    return wide;
}

void wideNodeFreeItem(void *item) {
    kivFileNodeFreeWide(static_cast<KIV_FILE_NODE_WIDE *>(item));
}

} // namespace

KIV_FILE_NODE_WIDE *kivFileNodeCreateWide(const char16_t *path, const char16_t *relativePath,
                                          const char16_t *name, int *error) {
    std::string narrowPath, narrowRelative, narrowName;
    if (!kivUtf16ToUtf8(path, narrowPath)) return nullptr;
    if (relativePath && !kivUtf16ToUtf8(relativePath, narrowRelative)) return nullptr;
    if (name && !kivUtf16ToUtf8(name, narrowName)) return nullptr;
    KIV_FILE_NODE *narrow =
        kivFileNodeCreate(narrowPath.c_str(), relativePath ? narrowRelative.c_str() : nullptr,
                          name ? narrowName.c_str() : nullptr, error);
    if (!narrow) return nullptr;
    const char *sources[] = {narrow->path, narrow->relativePath, narrow->parentPath, narrow->parentName,
                             narrow->name, narrow->baseName,     narrow->extension};
    std::u16string texts[7];
    uint64_t size = sizeof(KIV_FILE_NODE_WIDE);
    for (int i = 0; i < 7; ++i) {
        texts[i] = toWide(sources[i]);
        if (sources[i]) size += (texts[i].size() + 1) * sizeof(char16_t);
    }
    auto *node = static_cast<KIV_FILE_NODE_WIDE *>(KIV_MALLOC(size));
    if (!node) {
        kivFileNodeFree(narrow);
        return nullptr;
    }
    memset(node, 0, sizeof(KIV_FILE_NODE_WIDE));
    auto *cursor = reinterpret_cast<char16_t *>(node + 1);
    char16_t **slots[] = {&node->path, &node->relativePath, &node->parentPath, &node->parentName,
                          &node->name, &node->baseName,     &node->extension};
    for (int i = 0; i < 7; ++i) {
        if (!sources[i]) continue;
        memcpy(cursor, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
        *slots[i] = cursor;
        cursor += texts[i].size() + 1;
    }
    std::u16string creation = toWide(narrow->creationText), access = toWide(narrow->accessText);
    memcpy(node->creationText, creation.c_str(),
           std::min<size_t>(creation.size() + 1, 64) * sizeof(char16_t));
    memcpy(node->accessText, access.c_str(), std::min<size_t>(access.size() + 1, 64) * sizeof(char16_t));
    node->kind = narrow->kind;
    node->link = narrow->link;
    node->size = narrow->size;
    node->accessTime = narrow->accessTime;
    node->modificationTime = narrow->modificationTime;
    node->creationTime = narrow->creationTime;
    kivFileNodeFree(narrow);
    if (node->kind == 1) {
        node->children = kivListCreate(wideNodeFreeItem);
        if (!node->children) {
            KIV_FREE(node);
            return nullptr;
        }
    }
    return node;
}

void kivFileNodeFreeWide(KIV_FILE_NODE_WIDE *node) {
    if (!node) return;
    if (node->children) kivListFree(node->children);
    KIV_FREE(node);
}

void kivFileNodeFree(KIV_FILE_NODE *node) {
    if (!node) return;
    if (node->children) kivListFree(node->children);
    releaseNode(node);
}

void kivFileTreeFree(KIV_FILE_NODE *root) {
    kivFileNodeFree(root);
}

KIV_FILE_NODE *kivFileTreeBuild(const char *folder, int recursive, int *error) {
    std::string root;
    if (!treeRoot(folder, root)) {
        if (error) *error = KIV_FILE_ERROR_NOT_A_FOLDER;
        return nullptr;
    }
    if (recursive) return ParallelBuild(error).run(root);
    Builder b;
    b.recursive = false;
    b.error = error;
    return buildRoot(b, root);
}

namespace {

uint32_t walkTree(const char *folder, KIV_FILE_WALK_FN callback, void *user, int recursive, bool namesOnly) {
    std::string root;
    if (!callback || !treeRoot(folder, root)) return 0;
    Builder b;
    b.mode = BUILD_STOPPABLE;
    b.namesOnly = namesOnly;
    b.onWalk = callback;
    b.user = user;
    b.recursive = recursive != 0;
    KIV_FILE_NODE *tree = buildRoot(b, root);
    if (!tree) return 0;
    kivFileTreeFree(tree);
    return b.streamedFiles;
}

} // namespace

uint32_t kivFileTreeWalk(const char *folder, KIV_FILE_WALK_FN callback, void *user, int recursive) {
    return walkTree(folder, callback, user, recursive, false);
}

uint32_t kivFileTreeWalkNames(const char *folder, KIV_FILE_WALK_FN callback, void *user, int recursive) {
    return walkTree(folder, callback, user, recursive, true);
}

namespace {

// kivFileEntryStatus of `name` in the folder `fd` (AT_FDCWD: `name` is the path).
int entryStatusAt(int fd, const char *name, KIV_FILE_STATUS *status) {
    struct statx stx;
    bool link = false;
    if (!entryStatus(fd, name, stx, link)) return 0;
    status->kind = isFolder(stx, link) ? 1 : 0;
    status->link = link ? 1 : 0;
    status->mode = stx.stx_mode;
    status->owner = stx.stx_uid;
    status->size = static_cast<int64_t>(stx.stx_size);
    status->accessTime = stx.stx_atime.tv_sec;
    status->modificationTime = stx.stx_mtime.tv_sec;
    status->creationTime = creationTime(stx);
    return 1;
}

// Whether the status settles readability without asking access() (see
// kivFileEntryReadable).
bool readableByStatus(const KIV_FILE_STATUS *status, int64_t reader) {
    return status && reader >= 0 && !status->link &&
           (reader == 0 || (uint32_t(reader) == status->owner && (status->mode & S_IRUSR)));
}

} // namespace

int kivFileEntryStatus(const char *path, KIV_FILE_STATUS *status) {
    if (!given(path) || !status) return 0;
    return entryStatusAt(AT_FDCWD, path, status);
}

int64_t kivFileReadingUser(void) {
    if (getuid() != geteuid() || getgid() != getegid()) return -1;
    return getuid();
}

int kivFileEntryReadable(const char *path, const KIV_FILE_STATUS *status, int64_t reader) {
    if (!given(path)) return 0;
    // access() tests with the real ids, as the status was read (see
    // kivFileReadingUser); the path's folders were crossed by that read. Root
    // reads anything; an owner's access is decided by the owner bits alone,
    // ACLs included.
    if (readableByStatus(status, reader)) return 1;
    return access(path, R_OK) == 0 ? 1 : 0;
}

struct KIV_FOLDER_LOOKUP {
    std::string folder; // the path the handle was opened with
    int fd = -1;        // -1: none open, or the folder could not be opened

    ~KIV_FOLDER_LOOKUP() {
        if (fd >= 0) close(fd);
    }

    // The folder handle for `path` and, in `name`, the entry's name within it;
    // -1 when the path is to be asked whole. A folder part is what comes
    // before the last "/"; "/" alone, a path ending in "/" and a name with
    // no folder are asked whole, as are the entries of a folder that cannot
    // be opened (the whole path then fails as the folder did, or tells why).
    int folderOf(const char *path, const char **name) {
        const char *slash = strrchr(path, '/');
        if (!slash || slash == path || slash[1] == '\0') return -1;
        const size_t length = size_t(slash - path);
        if (folder.size() != length || folder.compare(0, length, path, length) != 0) {
            if (fd >= 0) close(fd);
            folder.assign(path, length);
            // O_PATH: only the folders above need search permission, as for the whole path.
            fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        *name = slash + 1;
        return fd;
    }
};

KIV_FOLDER_LOOKUP *kivFolderLookupCreate(void) {
    return new (std::nothrow) KIV_FOLDER_LOOKUP;
}

void kivFolderLookupFree(KIV_FOLDER_LOOKUP *lookup) {
    delete lookup;
}

int kivFolderLookupStatus(KIV_FOLDER_LOOKUP *lookup, const char *path, KIV_FILE_STATUS *status) {
    if (!given(path) || !status) return 0;
    const char *name = path;
    const int fd = lookup ? lookup->folderOf(path, &name) : -1;
    return fd >= 0 ? entryStatusAt(fd, name, status) : entryStatusAt(AT_FDCWD, path, status);
}

int kivFolderLookupReadable(KIV_FOLDER_LOOKUP *lookup, const char *path, const KIV_FILE_STATUS *status,
                            int64_t reader) {
    if (!given(path)) return 0;
    if (readableByStatus(status, reader)) return 1;
    const char *name = path;
    const int fd = lookup ? lookup->folderOf(path, &name) : -1;
    if (fd < 0) return access(path, R_OK) == 0 ? 1 : 0;
    return faccessat(fd, name, R_OK, 0) == 0 ? 1 : 0;
}

namespace {

void collect(KIV_FILE_NODE *folder, std::vector<KIV_FILE_NODE *> &out, bool foldersOnly) {
    if (!folder->children || !kivListLock(folder->children)) return;
    std::vector<KIV_FILE_NODE *> children;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(folder->children, &cursor))
        children.push_back(static_cast<KIV_FILE_NODE *>(item));
    kivListUnlock(folder->children);
    for (KIV_FILE_NODE *child : children) {
        if (child->kind == 1) {
            out.push_back(child);
            collect(child, out, foldersOnly);
        } else if (!foldersOnly) {
            out.push_back(child);
        }
    }
}

} // namespace

KIV_FILE_NODE **kivFileTreeToArray(KIV_FILE_NODE *root, uint32_t *count, int foldersOnly) {
    if (count) *count = 0;
    if (!root) return nullptr;
    std::vector<KIV_FILE_NODE *> nodes;
    collect(root, nodes, foldersOnly != 0);
    if (nodes.empty()) return nullptr;
    auto **array = static_cast<KIV_FILE_NODE **>(KIV_MALLOC(sizeof(KIV_FILE_NODE *) * (nodes.size() + 1)));
    if (!array) return nullptr;
    memcpy(array, nodes.data(), sizeof(KIV_FILE_NODE *) * nodes.size());
    array[nodes.size()] = nullptr;
    if (count) *count = static_cast<uint32_t>(nodes.size());
    return array;
}

void kivFileTreeArrayFree(KIV_FILE_NODE **array) {
    if (array) KIV_FREE(array);
}

int kivStringSetAddText(kivStringSet *set, const char *text) {
    if (!set || !text) return 0;
    return set->add(text) ? 1 : 0;
}

namespace {

// A compiled pattern; matches() is true when a name holds a match.
class NamePattern {
  public:
    explicit NamePattern(const char *pattern) {
        int code = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &code, &offset,
                              nullptr);
        if (code_) data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~NamePattern() {
        if (data_) pcre2_match_data_free(data_);
        if (code_) pcre2_code_free(code_);
    }
    bool valid() const { return code_ && data_; }
    bool matches(const char *name) const {
        return name && pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(name), strlen(name), 0, 0, data_,
                                   nullptr) >= 0;
    }

  private:
    pcre2_code *code_ = nullptr;
    pcre2_match_data *data_ = nullptr;
};

struct FolderSearch {
    NamePattern *pattern;
    kivStringSet *found;
};

void addMatchingFolder(KIV_FILE_NODE *node, void *user) {
    auto *search = static_cast<FolderSearch *>(user);
    if (node->kind == 1 && search->pattern->matches(node->name))
        kivStringSetAddText(search->found, node->path);
}

} // namespace

char *kivFindFolders(const char *root, const char *pattern, KivraneCStore *store, int wholeTree) {
    if (!given(root) || !pattern || !store) return nullptr;
    NamePattern compiled(pattern);
    if (!compiled.valid()) return nullptr;
    kivStringSet found(",");
    FolderSearch search{&compiled, &found};
    if (wholeTree) {
        std::string folder;
        if (!treeRoot(root, folder)) return nullptr;
        Builder b;
        b.mode = BUILD_STREAM;
        b.onNode = addMatchingFolder;
        b.user = &search;
        kivFileNodeFree(buildRoot(b, folder));
    } else {
        int error = 0;
        KIV_FILE_NODE *tree = kivFileTreeBuild(root, 0, &error);
        uint32_t count = 0;
        KIV_FILE_NODE **array = kivFileTreeToArray(tree, &count, 0);
        for (uint32_t i = 0; i < count; ++i)
            addMatchingFolder(array[i], &search);
        kivFileTreeArrayFree(array);
        kivFileTreeFree(tree);
    }
    if (found.size() == 0) return nullptr;
    return store->strDup(found.join().c_str());
}

// ---- Copy ----------------------------------------------------------------------

namespace {

bool copyData(int in, int out) {
    for (;;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break; // this file system pair cannot: copy through a buffer
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        ssize_t n = read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        const char *p = block.data();
        while (n > 0) {
            ssize_t w = write(out, p, static_cast<size_t>(n));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= w;
        }
    }
}

void timesOf(const struct stat &st, struct timespec times[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
}

// A regular file, with its permission bits and times; never opened or written through a link.
bool copyFileAt(int srcFd, int dstFd, const char *name, const struct stat &st) {
    int in = openat(srcFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    int out = openat(dstFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = copyData(in, out);
    struct timespec times[2];
    timesOf(st, times);
    if (ok) ok = fchmod(out, st.st_mode & 0777) == 0 && futimens(out, times) == 0;
    close(in);
    if (close(out) != 0) ok = false;
    return ok;
}

bool copyLinkAt(int srcFd, int dstFd, const char *name, const struct stat &st) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlinkat(srcFd, name, target.data(), target.size() - 1);
    if (n < 0 || static_cast<size_t>(n) >= target.size() - 1) return false;
    target[static_cast<size_t>(n)] = '\0';
    struct stat existing;
    if (fstatat(dstFd, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode))
        unlinkat(dstFd, name, 0);
    if (symlinkat(target.data(), dstFd, name) != 0) return false;
    struct timespec times[2];
    timesOf(st, times);
    utimensat(dstFd, name, times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// Copies everything below srcFd into dstFd; false when anything failed. The
// destination's own folder is never copied into itself when it lies inside the source.
bool copyBelow(int srcFd, int dstFd, const struct stat &destination, uint32_t &count) {
    std::vector<std::string> names;
    if (!namesAt(srcFd, names)) return false;
    bool ok = true;
    for (const std::string &entry : names) {
        const char *name = entry.c_str();
        struct stat st;
        if (fstatat(srcFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev == destination.st_dev && st.st_ino == destination.st_ino) continue;
            if (mkdirat(dstFd, name, S_IRWXU) != 0 && errno != EEXIST) {
                ok = false;
                continue;
            }
            int subSrc = openFolderAt(srcFd, name);
            int subDst = subSrc < 0 ? -1 : openFolderAt(dstFd, name);
            if (subSrc < 0 || subDst < 0) {
                if (subSrc >= 0) close(subSrc);
                ok = false;
                continue;
            }
            if (!copyBelow(subSrc, subDst, destination, count)) ok = false;
            struct timespec times[2];
            timesOf(st, times);
            if (fchmod(subDst, st.st_mode & 0777) != 0 || futimens(subDst, times) != 0) ok = false;
            close(subSrc);
            close(subDst);
        } else if (S_ISREG(st.st_mode)) {
            if (copyFileAt(srcFd, dstFd, name, st))
                ++count;
            else
                ok = false;
        } else if (S_ISLNK(st.st_mode)) {
            if (copyLinkAt(srcFd, dstFd, name, st))
                ++count;
            else
                ok = false;
        }
        // Devices, pipes and sockets are not part of a project tree: left out.
    }
    return ok;
}

uint32_t copyWholeTree(const std::string &source, const std::string &destination) {
    if (!kivFolderCreate(destination.c_str())) return 0;
    int srcFd = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (srcFd < 0) return 0;
    int dstFd = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dstFd < 0) {
        close(srcFd);
        return 0;
    }
    uint32_t count = 0;
    struct stat destinationStatus;
    bool ok = fstat(dstFd, &destinationStatus) == 0 && copyBelow(srcFd, dstFd, destinationStatus, count);
    close(srcFd);
    close(dstFd);
    return ok ? count : 0;
}

// The tree of kivFileTreeBuild, node by node.
uint32_t copyBuiltTree(const std::string &source, const std::string &destination) {
    int error = 0;
    KIV_FILE_NODE *tree = kivFileTreeBuild(source.c_str(), 1, &error);
    uint32_t nodes = 0;
    KIV_FILE_NODE **array = kivFileTreeToArray(tree, &nodes, 0);
    std::string prefix = destination + "/";
    uint32_t count = 0;
    for (uint32_t i = 0; i < nodes; ++i) {
        KIV_FILE_NODE *node = array[i];
        std::string target = prefix + node->relativePath;
        if (node->kind == 1) {
            kivFolderMake(target.c_str(), 0);
            continue;
        }
        struct stat st;
        if (lstat(node->path, &st) != 0) continue;
        std::string folder = withoutLast(target, target.find_last_of('/'));
        if (S_ISLNK(st.st_mode)) {
            int srcFd = open(node->parentPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int dstFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (srcFd >= 0 && dstFd >= 0 && copyLinkAt(srcFd, dstFd, node->name, st)) ++count;
            if (srcFd >= 0) close(srcFd);
            if (dstFd >= 0) close(dstFd);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue; // a pipe would block the copy
        if (kivFileCopyToFolder(node->path, folder.c_str(), node->name)) {
            ++count;
        } else if (st.st_size == 0) {
            // An empty source arrives as an empty file; a failed copy of a
            // non-empty one is a failure, never an empty file counted as copied.
            FILE *file = kivFileOpen(target.c_str(), "w+");
            if (file && kivFileClose(file)) ++count;
        }
    }
    kivFileTreeArrayFree(array);
    kivFileTreeFree(tree);
    return count;
}

} // namespace

uint32_t kivFileTreeCopy(const char *source, const char *, const char *destination, int fullCopy) {
    std::string root;
    if (!given(destination) || !treeRoot(source, root)) return 0;
    std::string target = destination;
    stripTrailing(target);
    return fullCopy ? copyWholeTree(root, target) : copyBuiltTree(root, target);
}

// ---- Delete --------------------------------------------------------------------

namespace {

// Gives the owner full rights on an open folder of the tree (the folder
// analogue of clearing a read-only attribute).
void grantOwner(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
}

// Removes an entry of an open folder, once more after grantOwner on failure.
bool removeAt(int fd, const char *name, int flags) {
    if (unlinkat(fd, name, flags) == 0) return true;
    if (errno != EACCES && errno != EPERM) return false;
    grantOwner(fd);
    return unlinkat(fd, name, flags) == 0;
}

// Removes everything below an open folder; the number of entries removed.
uint32_t removeBelow(int fd) {
    std::vector<std::string> names;
    if (!namesAt(fd, names)) return 0;
    uint32_t removed = 0;
    for (const std::string &entry : names) {
        const char *name = entry.c_str();
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openFolderAt(fd, name);
            if (sub < 0 && (errno == EACCES || errno == EPERM)) {
                fchmodat(fd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
                sub = openFolderAt(fd, name);
            }
            if (sub >= 0) {
                removed += removeBelow(sub);
                close(sub);
            }
            if (removeAt(fd, name, AT_REMOVEDIR)) ++removed;
        } else if (removeAt(fd, name, 0)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace

uint32_t kivFileTreeDelete(const char *path, int, int removeFolders, uint32_t minimumAgeSeconds) {
    if (!given(path)) return 0;
    std::string root = path;
    stripTrailing(root);
    if (minimumAgeSeconds) {
        int64_t newest = kivPathModifiedTime(root.c_str());
        if (newest && static_cast<int64_t>(kivTimeNowSecs()) < newest + minimumAgeSeconds) return 0;
    }
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0; // a link to a folder is not the tree
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        chmod(root.c_str(), (st.st_mode & 07777) | S_IRWXU);
        fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return 0;
    uint32_t removed = removeBelow(fd);
    close(fd);
    if (removeFolders && kivFolderRemove(root.c_str())) ++removed;
    return removed;
}

int kivFolderRemove(const char *path) {
    if (!given(path)) return 0;
    if (rmdir(path) == 0) return 1;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    chmod(path, (st.st_mode & 07777) | S_IWUSR);
    return rmdir(path) == 0 ? 1 : 0;
}
