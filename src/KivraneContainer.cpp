// KIV_CONTAINER: creation, declaration, values, flags, the live-container
// check and the deferred free. Every entry point runs the live check before it
// reads the handle and validates the object id before it touches a slot; none
// calls another locking operation on the same container while holding its
// mutex. Destruction happens on CONTAINER_OFFLOAD_FREE, never on the caller's
// thread unless the release queue is full.
#include "KivraneContainer.h"
#include "KivraneContainerAdopt.h"
#include "KivraneBytes.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "KivraneCompress.h"
#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneContainerInternal.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneThread.h"
#include "KivraneTime.h"

#include <openssl/crypto.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The uncut part of a room is poisoned: a read past a value cut from it is reported.
#define KIV_ROOM_POISON(at, size) ASAN_POISON_MEMORY_REGION((at), (size))
#define KIV_ROOM_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION((at), (size))
#else
#define KIV_ROOM_POISON(at, size) ((void)(at), (void)(size))
#define KIV_ROOM_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace {

// ---- Reports -------------------------------------------------------------

std::atomic<KivContainerLogFn> gLog{nullptr};
const int kLevelError = 8;

// ---- Live set ------------------------------------------------------------

std::atomic<int> gCheckOn{0};

// Heap objects that are never destroyed: the release thread may still run
// while the process's static objects are torn down.
struct LiveSet {
    std::mutex lock; // guards addresses
    std::unordered_set<const void *> addresses;
};
LiveSet &liveSet() {
    static LiveSet *set = new LiveSet;
    return *set;
}

void liveAdd(const KIV_CONTAINER *c) {
    if (!gCheckOn.load(std::memory_order_relaxed)) return;
    LiveSet &set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    set.addresses.insert(c);
}

void liveRemove(const KIV_CONTAINER *c) {
    if (!gCheckOn.load(std::memory_order_relaxed)) return;
    LiveSet &set = liveSet();
    std::lock_guard<std::mutex> guard(set.lock);
    set.addresses.erase(c);
}

// ---- Interned names ------------------------------------------------------

struct NameSet {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER; // guards texts; texts only grow
    std::unordered_set<std::string> texts;              // node-based: element addresses never move
};
NameSet &nameSet() {
    static NameSet *set = new NameSet;
    return *set;
}

// ---- Object helpers ------------------------------------------------------

const int32_t kAssigned = KIV_CONTAINER_FLAG_ASSIGNED;
const int32_t kAlwaysSet = KIV_CONTAINER_FLAG_ALWAYS_SET;
const int32_t kModified = KIV_CONTAINER_FLAG_MODIFIED;

inline uint32_t indexOf(uint32_t oid) {
    return oid & 0xFFFFu;
}
inline uint32_t typeOf(uint32_t oid) {
    return oid >> 16;
}

// Types whose value is the object's u64 or dbl member, not its value word.
inline bool wideValue(uint32_t type) {
    return type == KIV_CONTAINER_TYPE_UINT64 || type == KIV_CONTAINER_TYPE_DOUBLE;
}

// Raises the modified flag once per object between two clears; the change count follows it.
inline void markModified(KIV_CONTAINER *c, uint32_t index) {
    if (!(c->flags[index] & kModified)) {
        c->flags[index] |= kModified;
        ++c->changeCount;
    }
}

uint64_t cutToWidth(uint32_t type, uint64_t value) {
    switch (type) {
    case KIV_CONTAINER_TYPE_INT:
    case KIV_CONTAINER_TYPE_UINT:
        return uint32_t(value);
    case KIV_CONTAINER_TYPE_SHORT:
    case KIV_CONTAINER_TYPE_USHORT:
        return uint16_t(value);
    case KIV_CONTAINER_TYPE_BYTE:
    case KIV_CONTAINER_TYPE_UBYTE:
        return uint8_t(value);
    default:
        return value;
    }
}

// Runs the live check and locks; the id is validated under the lock by the caller's body.
class Locked {
  public:
    Locked(KIV_CONTAINER *c, const char *label, const char *file = nullptr, uint64_t line = 0) : c_(nullptr) {
        if (!kivContainerLiveCheck(c, label, file, line)) return;
        pthread_mutex_lock(&c->mutex);
        c_ = c;
    }
    ~Locked() {
        if (c_) pthread_mutex_unlock(&c_->mutex);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    // The object of a valid id, or null.
    KivContainerObject *object(uint32_t oid) const {
        if (!c_ || !kivContainerOidValid(c_, oid)) return nullptr;
        return &c_->objects[indexOf(oid)];
    }
    // As object(), and the id must be of the given type.
    KivContainerObject *object(uint32_t oid, uint32_t type) const {
        return typeOf(oid) == type ? object(oid) : nullptr;
    }
    bool live() const { return c_ != nullptr; }

  private:
    KIV_CONTAINER *c_;
};

// Stores a copy of the bytes as the binary value; caller holds the mutex.
// The bytes may be the old value's own: they are copied before it goes.
void binaryStore(KIV_CONTAINER *c, uint32_t index, const void *bytes, uint32_t length) {
    KivContainerObject &o = c->objects[index];
    void *copy = kivContainerValueBlock(c, length);
    if (copy) memcpy(copy, bytes, length);
    if (o.value) kivContainerValueFree(c, reinterpret_cast<void *>(o.value));
    o.value = uint64_t(uintptr_t(copy));
    o.length = copy ? int32_t(length) : 0;
    c->flags[index] |= kAssigned;
    markModified(c, index);
}

// Makes the bytes (a KIV_MALLOC block, now the container's) the binary value; caller holds the mutex.
void binaryAdoptLocked(KIV_CONTAINER *c, uint32_t index, void *bytes, uint32_t length) {
    KivContainerObject &o = c->objects[index];
    if (o.value) kivContainerValueFree(c, reinterpret_cast<void *>(o.value));
    o.value = uint64_t(uintptr_t(bytes));
    o.length = int32_t(length);
    c->flags[index] |= kAssigned;
    markModified(c, index);
}

// Clears one object (as kivContainerClear); caller holds the mutex.
void clearObject(KIV_CONTAINER *c, uint32_t index) {
    kivContainerObjectRelease(c, &c->objects[index]);
    c->flags[index] &= ~kAssigned;
    markModified(c, index);
}

// Grows the arrays of a growing container to hold one more slot; caller holds the mutex.
bool growOne(KIV_CONTAINER *c, bool withNames) {
    uint32_t needed = c->count + 1;
    if (needed > c->allocated) {
        uint32_t allocated = c->allocated ? c->allocated * 2 : 16;
        if (allocated > 0xFFFFu) allocated = 0xFFFFu;
        if (c->joined & KIV_CONTAINER_JOINED_FLAGS) {
            // Fixed slots taken over by a growing container: its flags get a
            // block of their own before the objects' block is resized.
            auto *flags = static_cast<int32_t *>(KIV_MALLOC(uint64_t(c->allocated) * sizeof(int32_t)));
            if (!flags) return false;
            memcpy(flags, c->flags, size_t(c->allocated) * sizeof(int32_t));
            c->flags = flags;
            c->joined &= ~KIV_CONTAINER_JOINED_FLAGS;
        }
        auto *objects = static_cast<KivContainerObject *>(
            KIV_REALLOC(c->objects, uint64_t(allocated) * sizeof(KivContainerObject)));
        if (!objects) return false;
        c->objects = objects;
        auto *flags = static_cast<int32_t *>(KIV_REALLOC(c->flags, uint64_t(allocated) * sizeof(int32_t)));
        if (!flags) return false;
        c->flags = flags;
        if (c->names && !kivContainerNamesOwn(c)) return false;
        if (c->names) {
            auto *names =
                static_cast<const char **>(KIV_REALLOC(c->names, uint64_t(allocated) * sizeof(const char *)));
            if (!names) return false;
            c->names = names;
        }
        c->allocated = allocated;
    }
    if (withNames && !c->names) {
        auto *names = static_cast<const char **>(KIV_MALLOC(uint64_t(c->allocated) * sizeof *c->names));
        if (!names) return false;
        c->names = names; // zero-filled: objects declared so far have no name
    }
    return true;
}

int declare(KIV_CONTAINER *c, const char *name, int32_t flags, uint32_t oid, const char *label) {
    if (!kivContainerLiveCheck(c, label, nullptr, 0)) return 0;
    if (typeOf(oid) >= KIV_CONTAINER_TYPE_COUNT) return 0;
    const char *interned = name ? kivContainerNameIntern(name) : nullptr;
    pthread_mutex_lock(&c->mutex);
    int result = kivContainerDeclareLocked(c, interned, flags, oid);
    pthread_mutex_unlock(&c->mutex);
    return result;
}

// ---- Deferred free -------------------------------------------------------

// A release waiting for the thread. Kept small: a burst of releases (a batch
// of thousands of records dropped at once) allocates one of these each.
struct FreeEntry {
    KIV_CONTAINER *container; // null for a list
    KIV_LIST *list;           // a whole list of containers released at once, or null
    uint64_t count;           // the containers it holds, counted in gPending
    const char *file;         // interned (never freed); "" when none was given
    uint64_t line;
};

const uint32_t kQueueLimit = 99999;
// An idle thread looks at its queue at least this often, woken or not.
const uint32_t kIdleWaitMs = 1000;

KIV_LIST *gQueue = nullptr; // entries waiting for the thread
KIV_LIST *gSpare = nullptr; // entries kept for reuse
std::once_flag gQueueOnce;
// Containers released and not destroyed yet, those of queued lists included.
// The one count read without the queue's lock.
std::atomic<uint64_t> gPending{0};
std::mutex gHoldLock; // held by the thread while it takes an entry, so a hold is in force once set
bool gHold = false;   // guarded by gHoldLock
// Set by the thread (under gHoldLock) before it looks at an empty queue and
// waits; the first release queued after that wakes it.
std::atomic<bool> gIdle{false};

// Signalled under gHoldLock by a release queued while the thread is idle and
// by the end of a hold. Made once and never destroyed: the thread waits on it
// while the process exits.
std::condition_variable &wake() {
    static auto *cond = new std::condition_variable;
    return *cond;
}

// The caller's source name as an interned text. Callers pass the same few
// names over and over, so each thread keeps the last one it interned.
const char *sourceName(const char *file) {
    if (!file) return "";
    thread_local const char *last = nullptr;
    if (!last || strcmp(last, file) != 0) last = kivContainerNameIntern(file);
    return last;
}

// Destroys what the entry holds.
void destroyHeld(FreeEntry *entry) {
    if (entry->list) {
        while (auto *c = static_cast<KIV_CONTAINER *>(kivListPop(entry->list)))
            kivContainerDestroy(c, entry->file, entry->line);
        kivListFree(entry->list);
    } else {
        kivContainerDestroy(entry->container, entry->file, entry->line);
    }
    entry->container = nullptr;
    entry->list = nullptr;
}

void freeEntryRelease(void *item) {
    auto *entry = static_cast<FreeEntry *>(item);
    destroyHeld(entry);
    KIV_FREE(entry);
}

void spareRelease(void *item) {
    KIV_FREE(item);
}

void *offloadFreeThread(void *) {
    for (;;) {
        FreeEntry *entry = nullptr;
        {
            std::unique_lock<std::mutex> lock(gHoldLock);
            if (!gHold) entry = static_cast<FreeEntry *>(kivListPop(gQueue));
            if (!entry) {
                // Marked idle before the queue is looked at again, so a release
                // appended after that look sees the mark and wakes the thread.
                gIdle.store(true);
                kivClockWaitFor(wake(), lock, kIdleWaitMs,
                                [] { return !gHold && kivListCount(gQueue) != 0; });
                gIdle.store(false);
                continue;
            }
        }
        // A handle that fails the live check is dropped.
        const uint64_t count = entry->count;
        destroyHeld(entry);
        kivListAppend(gSpare, entry);
        gPending.fetch_sub(count);
    }
    return nullptr;
}

void offloadStart() {
    gQueue = kivListCreate(freeEntryRelease);
    gSpare = kivListCreate(spareRelease);
    kivThreadStart("CONTAINER_OFFLOAD_FREE", offloadFreeThread, nullptr); // runs until the process ends
}

// Worker parameter blocks release their container slots through the deferred free.
int threadWorkRelease(KIV_CONTAINER *container) {
    return kivContainerFree(container, __FILE__, __LINE__);
}
const bool gThreadWorkReleaseInstalled = (kivThreadSetContainerFree(threadWorkRelease), true);

} // namespace

// ---- Facility-wide helpers ----------------------------------------------

void kivContainerLogSet(KivContainerLogFn log) {
    gLog.store(log);
}

void kivContainerReport(const char *format, ...) {
    KivContainerLogFn log = gLog.load();
    if (!log) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(kLevelError, text);
}

void kivContainerCheckEnable(int on) {
    gCheckOn.store(on ? 1 : 0);
}

int kivContainerLiveCheck(const KIV_CONTAINER *c, const char *label, const char *file, uint64_t line) {
    if (!c) return 0;
    if (!gCheckOn.load(std::memory_order_relaxed)) return 1;
    {
        LiveSet &set = liveSet();
        std::lock_guard<std::mutex> guard(set.lock);
        if (set.addresses.count(c)) return 1;
    }
    if (label)
        kivContainerReport(
            "KIV_CONTAINER_CHECK: Object does not exist!!! (source = '%s')  SourceFilename: %s::%u\n", label,
            file ? file : "<no-source", unsigned(file ? line : 0));
    return 0;
}

const char *kivContainerNameIntern(const char *name) {
    if (!name) return nullptr;
    // Records are declared field by field with their schema's names, the same
    // few texts at the same addresses over and over: each thread keeps the
    // texts it interned by the address it was given, and takes a kept one only
    // when the text there is still the same (a caller's buffer can hold another
    // name by now). Only a name new to the thread takes the shared set's lock.
    struct Kept {
        const char *given;
        const char *text;
    };
    thread_local Kept kept[64] = {};
    Kept &slot = kept[(reinterpret_cast<uintptr_t>(name) >> 3) % 64];
    if (slot.given == name && strcmp(slot.text, name) == 0) return slot.text;
    NameSet &set = nameSet();
    pthread_rwlock_rdlock(&set.lock);
    auto found = set.texts.find(name);
    const char *text = found != set.texts.end() ? found->c_str() : nullptr;
    pthread_rwlock_unlock(&set.lock);
    if (!text) {
        pthread_rwlock_wrlock(&set.lock);
        text =
            set.texts.emplace(name).first->c_str(); // finds the text when another thread added it meanwhile
        pthread_rwlock_unlock(&set.lock);
    }
    slot = Kept{name, text};
    return text;
}

void *kivContainerValueBlock(KIV_CONTAINER *c, uint64_t length) {
    if ((c->joined & KIV_CONTAINER_JOINED_ROOM) && length && length <= uint64_t(c->roomSize - c->roomUsed)) {
        char *at = kivContainerRoom(c) + c->roomUsed;
        c->roomUsed = uint16_t(c->roomUsed + length);
        KIV_ROOM_UNPOISON(at, length);
        return at; // zero-filled: a room is cut only once
    }
    return KIV_MALLOC(length);
}

void kivContainerValueFree(KIV_CONTAINER *c, void *block) {
    if (block && !kivContainerInRoom(c, uint64_t(uintptr_t(block)))) KIV_FREE(block);
}

void kivContainerObjectRelease(KIV_CONTAINER *c, KivContainerObject *o) {
    switch (o->type) {
    case KIV_CONTAINER_TYPE_BINARY:
    case KIV_CONTAINER_TYPE_STRING:
        if (o->value) kivContainerValueFree(c, reinterpret_cast<void *>(o->value));
        break;
    case KIV_CONTAINER_TYPE_ARRAY:
        if (o->value) {
            auto **nested = reinterpret_cast<KIV_CONTAINER **>(o->value);
            for (int32_t i = 0; i < o->length; ++i)
                kivContainerFree(nested[i], __FILE__, __LINE__);
            KIV_FREE(nested);
        }
        break;
    default:
        break;
    }
    o->length = 0;
    o->value = 0;
}

int kivContainerDeclareLocked(KIV_CONTAINER *c, const char *interned, int32_t flags, uint32_t oid) {
    uint32_t type = typeOf(oid);
    uint32_t index = indexOf(oid);
    if (type >= KIV_CONTAINER_TYPE_COUNT) return 0;
    if (c->capacity) {
        if (index >= c->capacity) {
            kivContainerReport("Object index exceeds container limits in _kivContainerDeclareMax()!!\n");
            return 0;
        }
        KivContainerObject &o = c->objects[index];
        // A slot declared again as a 64-bit or double type, or from one, does
        // not read the word the old type left in the value it shares.
        if (uint32_t(o.type) != type && (wideValue(uint32_t(o.type)) || wideValue(type))) o.value = 0;
        o.type = uint16_t(type);
        o.oidType = uint16_t(type + 1);
        if (interned && c->names) {
            if (!kivContainerNamesOwn(c)) return 0;
            c->names[index] = interned;
        }
        c->flags[index] = flags;
        return 1;
    }
    if (index != c->count) {
        kivContainerReport(
            "Incorrect sequential addition in _kivContainerDeclareNoMax()!! NumObjects:%u OID Index = %u\n",
            c->count, index);
        return 0;
    }
    if (c->count >= 0xFFFFu) {
        kivContainerReport("Container limit reached in _kivContainerDeclareNoMax()!! OID Index = %u\n",
                           index);
        return 0;
    }
    if (!growOne(c, interned != nullptr)) return 0;
    KivContainerObject &o = c->objects[index];
    memset(&o, 0, sizeof o);
    o.type = uint16_t(type);
    o.oidType = uint16_t(type + 1);
    if (c->names && !kivContainerNamesOwn(c)) return 0;
    if (c->names) c->names[index] = interned;
    c->flags[index] = flags;
    ++c->count;
    return 1;
}

int kivContainerSetLocked(KIV_CONTAINER *c, uint32_t oid, uint64_t value) {
    if (!kivContainerOidValid(c, oid)) return 0;
    uint32_t index = indexOf(oid);
    uint32_t type = typeOf(oid);
    if (type == KIV_CONTAINER_TYPE_BINARY || type == KIV_CONTAINER_TYPE_ARRAY) {
        // The object owns what its word points at: a bare word stored there
        // would be freed as the object's own, and the old value never.
        kivContainerReport("Error setting owned object _kivContainerSet() ... NumObject: %u, OID: %u \n",
                           c->count, oid);
        return 0;
    }
    KivContainerObject *o = &c->objects[index];
    int result = 1;
    if (type == KIV_CONTAINER_TYPE_STRING) {
        const char *text = reinterpret_cast<const char *>(uintptr_t(value));
        char *buffer = reinterpret_cast<char *>(uintptr_t(o->value));
        if (!text) {
            if (buffer) kivContainerValueFree(c, buffer);
            o->value = 0;
            o->length = 0;
            result = 0;
        } else if (text == buffer) {
            result = 0;
        } else {
            size_t needed = strlen(text) + 1;
            if (buffer && needed <= size_t(o->length)) {
                // The buffer keeps its recorded size; the text may overlap it only by being inside it.
                memmove(buffer, text, needed);
            } else {
                char *copy = static_cast<char *>(kivContainerValueBlock(c, needed));
                if (!copy) return 0;
                memcpy(copy, text, needed);
                if (buffer) kivContainerValueFree(c, buffer);
                o->value = uint64_t(uintptr_t(copy));
                o->length = int32_t(needed);
            }
        }
    } else if (!wideValue(type)) {
        // A 64-bit or double object takes its value from its own setter only.
        o->value = cutToWidth(type, value);
    }
    c->flags[index] |= kAssigned;
    markModified(c, index);
    return result;
}

int kivContainerBinarySetLocked(KIV_CONTAINER *c, uint32_t oid, const void *bytes, uint32_t length) {
    if (!kivContainerOidValid(c, oid)) return 0;
    if (typeOf(oid) != KIV_CONTAINER_TYPE_BINARY) {
        kivContainerReport(
            "Error setting binary buffer _kivContainerBinarySetInternal() ... NumObject: %u, OID: %u \n",
            c->count, oid);
        return 0;
    }
    if (!bytes || length == 0)
        clearObject(c, indexOf(oid));
    else
        binaryStore(c, indexOf(oid), bytes, length);
    return 1;
}

int kivContainerSetDoubleLocked(KIV_CONTAINER *c, uint32_t oid, double value) {
    if (typeOf(oid) != KIV_CONTAINER_TYPE_DOUBLE || !kivContainerOidValid(c, oid)) return 0;
    c->objects[indexOf(oid)].dbl = value;
    c->flags[indexOf(oid)] |= kAssigned;
    markModified(c, indexOf(oid));
    return 1;
}

int kivContainerSetUint64Locked(KIV_CONTAINER *c, uint32_t oid, uint64_t value) {
    if (typeOf(oid) != KIV_CONTAINER_TYPE_UINT64 || !kivContainerOidValid(c, oid)) return 0;
    c->objects[indexOf(oid)].u64 = value;
    c->flags[indexOf(oid)] |= kAssigned;
    markModified(c, indexOf(oid));
    return 1;
}

int kivContainerArrayAddLocked(KIV_CONTAINER *c, uint32_t oid, KIV_CONTAINER *nested) {
    if (typeOf(oid) != KIV_CONTAINER_TYPE_ARRAY || !kivContainerOidValid(c, oid)) return 0;
    if (!nested) return 1;
    KivContainerObject *o = &c->objects[indexOf(oid)];
    auto **array = reinterpret_cast<KIV_CONTAINER **>(o->value);
    uint32_t count = uint32_t(o->length);
    // Room grows in powers of two: a full array has a power-of-two count.
    if (count == 0 || (count & (count - 1)) == 0) {
        uint64_t room = count ? uint64_t(count) * 2 : 4;
        auto **grown = static_cast<KIV_CONTAINER **>(KIV_REALLOC(array, room * sizeof *array));
        if (!grown) return 0;
        array = grown;
        o->value = uint64_t(uintptr_t(array));
    }
    array[count] = nested;
    o->length = int32_t(count + 1);
    return 1;
}

void kivContainerClearLocked(KIV_CONTAINER *c, uint32_t index) {
    clearObject(c, index);
}

// ---- Creation and release ----------------------------------------------

namespace {

// A container of fixed capacity in one block: the struct, its name table (a
// named container), its objects with their flags after them, its value room
// (when it is given one) and its name last. A growing container's objects
// come in a block of their own, which grows, and it has no room. A record
// made per file costs one allocation, not five. Nothing is declared yet;
// zero-filled.
KIV_CONTAINER *makeContainer(const char *name, uint32_t capacity, uint32_t room = 0) {
    if (capacity > KIV_CONTAINER_MAX_CAPACITY) return nullptr;
    static_assert(sizeof(KIV_CONTAINER) % alignof(KivContainerObject) == 0, "objects follow the struct");
    const size_t tableBytes = name && capacity ? size_t(capacity) * sizeof(const char *) : 0;
    const size_t objectBytes = size_t(capacity) * sizeof(KivContainerObject);
    const size_t flagBytes = size_t(capacity) * sizeof(int32_t);
    const size_t roomBytes = capacity && room <= 0xFFFFu ? room : 0;
    const size_t nameBytes = name ? strlen(name) + 1 : 0;
    auto *block = static_cast<char *>(
        KIV_MALLOC(sizeof(KIV_CONTAINER) + tableBytes + objectBytes + flagBytes + roomBytes + nameBytes));
    if (!block) return nullptr;
    auto *c = reinterpret_cast<KIV_CONTAINER *>(block);
    if (pthread_mutex_init(&c->mutex, nullptr) != 0) {
        kivContainerReport("pthread_mutex_init() failed  in _kivContainerInit()!!\n");
        KIV_FREE(block);
        return nullptr;
    }
    char *at = block + sizeof(KIV_CONTAINER);
    if (tableBytes) {
        c->names = reinterpret_cast<const char **>(at);
        c->joined |= KIV_CONTAINER_JOINED_NAMES;
        at += tableBytes;
    }
    c->capacity = capacity;
    if (capacity) {
        c->objects = reinterpret_cast<KivContainerObject *>(at);
        c->flags = reinterpret_cast<int32_t *>(at + objectBytes);
        c->joined |= KIV_CONTAINER_JOINED_OBJECTS | KIV_CONTAINER_JOINED_FLAGS;
        c->count = capacity;
        c->allocated = capacity;
        at += objectBytes + flagBytes;
    }
    if (roomBytes) {
        c->roomSize = uint16_t(roomBytes);
        c->joined |= KIV_CONTAINER_JOINED_ROOM;
        KIV_ROOM_POISON(at, roomBytes);
        at += roomBytes;
    }
    if (name) {
        c->name = at;
        memcpy(c->name, name, nameBytes);
        c->joined |= KIV_CONTAINER_JOINED_NAME;
    }
    liveAdd(c);
    return c;
}

} // namespace

KIV_CONTAINER *kivContainerCreateNamed(const char *name, uint32_t capacity, const char *, uint64_t) {
    if (!name) return nullptr;
    return makeContainer(name, capacity);
}

KIV_CONTAINER *kivContainerCreate(uint32_t capacity, const char *, uint64_t) {
    return makeContainer(nullptr, capacity);
}

bool kivContainerNamesOwn(KIV_CONTAINER *c) {
    if (!(c->joined & KIV_CONTAINER_SHARED_NAMES)) return true;
    auto *names = static_cast<const char **>(KIV_MALLOC(uint64_t(c->allocated) * sizeof *c->names));
    if (!names) return false;
    memcpy(names, c->names, size_t(c->count) * sizeof *names);
    c->names = names;
    c->joined &= ~(KIV_CONTAINER_SHARED_NAMES | KIV_CONTAINER_JOINED_NAMES);
    return true;
}

KIV_CONTAINER *kivContainerCreateLike(const KIV_CONTAINER *model, const char *file, uint64_t line) {
    // No live check of the model: a model is made once and kept, perhaps
    // before the check was switched on.
    (void)file;
    (void)line;
    if (!model) return nullptr;
    const int32_t marks = KIV_CONTAINER_FLAG_ASSIGNED | KIV_CONTAINER_FLAG_MODIFIED;
    if (model->capacity) {
        // The model's name and name table are lent, not copied: a record made
        // per file carries neither (its table is copied once it is renamed).
        KIV_CONTAINER *c = makeContainer(nullptr, model->capacity, model->roomSize);
        if (!c) return nullptr;
        // Not yet visible to any other thread: no lock needed.
        for (uint32_t i = 0; i < model->count; ++i) {
            c->objects[i].type = model->objects[i].type;
            c->objects[i].oidType = model->objects[i].oidType;
            c->flags[i] = model->flags[i] & ~marks;
        }
        if (model->name) {
            c->name = model->name;
            c->joined |= KIV_CONTAINER_JOINED_NAME;
        }
        if (model->names) {
            c->names = model->names;
            c->joined |= KIV_CONTAINER_JOINED_NAMES | KIV_CONTAINER_SHARED_NAMES;
        }
        return c;
    }
    KIV_CONTAINER *c = makeContainer(model->name, model->capacity);
    if (!c) return nullptr;
    for (uint32_t i = 0; i < model->count; ++i) {
        const char *name = model->names ? model->names[i] : nullptr;
        if (!kivContainerDeclareLocked(c, name, model->flags[i] & ~marks,
                                       kivContainerObjectOid(model->objects[i], i))) {
            kivContainerDestroy(c, __FILE__, __LINE__);
            return nullptr;
        }
    }
    return c;
}

int kivContainerModelRoomSet(KIV_CONTAINER *model, uint32_t bytes) {
    if (!kivContainerLiveCheck(model, "kivContainerModelRoomSet", nullptr, 0)) return 0;
    // A room in the model's own block is never resized: its size is the one its likes get.
    if (!model->capacity || bytes > 0xFFFFu || (model->joined & KIV_CONTAINER_JOINED_ROOM)) return 0;
    model->roomSize = uint16_t(bytes);
    return 1;
}

int kivContainerDestroy(KIV_CONTAINER *c, const char *file, uint64_t line) {
    if (!kivContainerLiveCheck(c, "kivContainerDestroy", file, line)) return 0;
    if (c->name && !(c->joined & KIV_CONTAINER_JOINED_NAME)) KIV_FREE(c->name);
    c->name = nullptr;
    pthread_mutex_lock(&c->mutex);
    for (uint32_t i = 0; i < c->count; ++i)
        kivContainerObjectRelease(c, &c->objects[i]);
    pthread_mutex_unlock(&c->mutex);
    pthread_mutex_destroy(&c->mutex);
    if (c->objects && !(c->joined & KIV_CONTAINER_JOINED_OBJECTS)) KIV_FREE(c->objects);
    if (c->names && !(c->joined & KIV_CONTAINER_JOINED_NAMES)) KIV_FREE(c->names);
    if (c->flags && !(c->joined & KIV_CONTAINER_JOINED_FLAGS)) KIV_FREE(c->flags);
    liveRemove(c);
    KIV_FREE(c);
    return 1;
}

namespace {

// Queues the container or the list for the thread; false when there is no room for the entry.
bool queueRelease(KIV_CONTAINER *c, KIV_LIST *list, uint64_t count, const char *file, uint64_t line) {
    auto *entry = static_cast<FreeEntry *>(kivListPop(gSpare));
    if (!entry) entry = static_cast<FreeEntry *>(KIV_MALLOC(sizeof(FreeEntry)));
    if (!entry) return false;
    entry->container = c;
    entry->list = list;
    entry->count = count;
    entry->file = sourceName(file);
    entry->line = line;
    gPending.fetch_add(count);
    kivListAppend(gQueue, entry);
    // Only the first release after the thread went idle pays for waking it.
    if (gIdle.load() && gIdle.exchange(false)) {
        std::lock_guard<std::mutex> guard(gHoldLock);
        wake().notify_one();
    }
    return true;
}

} // namespace

int kivContainerFree(KIV_CONTAINER *c, const char *file, uint64_t line) {
    std::call_once(gQueueOnce, offloadStart);
    // Too much waiting already: pay for this one here rather than let the queue grow without bound.
    if (gPending.load() > kQueueLimit) return kivContainerDestroy(c, file, line);
    queueRelease(c, nullptr, 1, file, line); // without room the container stays alive: a leak, not a failure
    return 1;
}

uint64_t kivContainerFreePending(void) {
    return gPending.load();
}

void kivContainerFreeHold(int hold) {
    std::lock_guard<std::mutex> guard(gHoldLock);
    gHold = hold != 0;
    if (!gHold) wake().notify_one();
}

// ---- Declaration ---------------------------------------------------------

int kivContainerDeclare(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    return declare(c, nullptr, 0, oid, "kivContainerDeclare");
}

int kivContainerDeclareName(KIV_CONTAINER *c, const char *name, int32_t flags, KIV_CONTAINER_OID oid) {
    return declare(c, name, flags, oid, "kivContainerDeclareName");
}

// ---- Values --------------------------------------------------------------

int kivContainerSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint64_t value) {
    Locked lock(c, "_kivContainerSet");
    return lock.live() ? kivContainerSetLocked(c, oid, value) : 0;
}

int kivContainerSetDouble(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, double value) {
    Locked lock(c, "kivContainerSetDouble");
    return lock.live() ? kivContainerSetDoubleLocked(c, oid, value) : 0;
}

int kivContainerSetUint64(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint64_t value) {
    Locked lock(c, "kivContainerSetUint64");
    return lock.live() ? kivContainerSetUint64Locked(c, oid, value) : 0;
}

int kivContainerBinarySet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const void *bytes, uint32_t length) {
    Locked lock(c, "kivContainerBinarySet");
    return lock.live() ? kivContainerBinarySetLocked(c, oid, bytes, length) : 0;
}

int kivContainerBinaryAdopt(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, void *bytes, uint32_t length) {
    if (!bytes || length == 0) {
        if (bytes) KIV_FREE(bytes);
        return kivContainerBinarySet(c, oid, nullptr, 0);
    }
    Locked lock(c, "kivContainerBinaryAdopt");
    if (!lock.live() || !kivContainerOidValid(c, oid) || typeOf(oid) != KIV_CONTAINER_TYPE_BINARY) {
        KIV_FREE(bytes);
        return 0;
    }
    binaryAdoptLocked(c, indexOf(oid), bytes, length);
    return 1;
}

int kivContainerBinarySetW(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char16_t *text) {
    if (!text) return 0;
    KivraneCStore store;
    uint64_t length = 0;
    char *utf8 = store.wideToUtf8(text, &length);
    if (!utf8 || length == 0 || length > UINT32_MAX) return 0;
    return kivContainerBinarySet(c, oid, utf8, uint32_t(length));
}

int kivContainerCompressSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const void *data, uint32_t length) {
    Locked lock(c, "kivContainerCompressSet");
    KivContainerObject *o = lock.object(oid);
    if (!o) return 0;
    if (typeOf(oid) != KIV_CONTAINER_TYPE_BINARY || !data || length == 0) return 1;
    uint32_t packedLength = 0;
    uint8_t *packed = kivCompress(KIV_COMPRESS_ZLIB, data, length, &packedLength);
    if (!packed) return 1;
    binaryStore(c, indexOf(oid), packed, packedLength);
    KIV_FREE(packed);
    return 1;
}

int kivContainerArrayAdd(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KIV_CONTAINER *nested) {
    Locked lock(c, "kivContainerArrayAdd");
    return lock.live() ? kivContainerArrayAddLocked(c, oid, nested) : 0;
}

void kivContainerInc(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *file, uint64_t line) {
    Locked lock(c, "kivContainerInc", file, line);
    if (oid >= 0x20000u) return;
    KivContainerObject *o = lock.object(oid);
    if (!o) return;
    o->value = uint32_t(o->value + 1);
    markModified(c, indexOf(oid));
}

void kivContainerDec(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *file, uint64_t line) {
    Locked lock(c, "kivContainerDec", file, line);
    if (oid >= 0x20000u) return;
    KivContainerObject *o = lock.object(oid);
    if (!o) return;
    if (uint32_t(o->value) != 0) o->value = uint32_t(o->value - 1);
    markModified(c, indexOf(oid));
}

void kivContainerAdd64(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint64_t delta) {
    Locked lock(c, "kivContainerAdd64");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT64);
    if (!o) return;
    o->u64 += delta;
    c->flags[indexOf(oid)] |= kAssigned;
}

void kivContainerSub64(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint64_t delta) {
    Locked lock(c, "kivContainerAdd64");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT64);
    if (!o) return;
    o->u64 = delta < o->u64 ? o->u64 - delta : 0;
    c->flags[indexOf(oid)] |= kAssigned;
}

int kivContainerClear(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerClear");
    if (!lock.object(oid)) return 0;
    clearObject(c, indexOf(oid));
    return 1;
}

int kivContainerWipe(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerWipe");
    if (!lock.object(oid)) return 0;
    KivContainerObject &o = c->objects[indexOf(oid)];
    if ((o.type == KIV_CONTAINER_TYPE_STRING || o.type == KIV_CONTAINER_TYPE_BINARY) && o.value &&
        o.length > 0)
        OPENSSL_cleanse(reinterpret_cast<void *>(o.value), size_t(o.length));
    clearObject(c, indexOf(oid));
    return 1;
}

// ---- Reads ---------------------------------------------------------------

uint64_t kivContainerGet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *file, uint64_t line) {
    Locked lock(c, "_kivContainerGet", file, line);
    KivContainerObject *o = lock.object(oid);
    if (!o) return 0;
    uint32_t type = typeOf(oid);
    if (type == KIV_CONTAINER_TYPE_DOUBLE || type == KIV_CONTAINER_TYPE_UINT64) return 0;
    return o->value;
}

std::string kivContainerText(KIV_CONTAINER *container, KIV_CONTAINER_OID oid) {
    const char *text = container ? KIV_CONTAINER_GET_STR(container, oid) : nullptr;
    return text ? text : "";
}

const char *kivContainerInternalGetStr(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *file,
                                       uint64_t line) {
    Locked lock(c, "_kivContainerGet", file, line);
    KivContainerObject *o = lock.object(oid);
    if (!o) return nullptr;
    if (typeOf(oid) != KIV_CONTAINER_TYPE_STRING) {
        kivContainerReport("Object type mismatch in kivContainerInternalGetStr()!! Source:%s Lineno:%zu\n",
                           file ? file : "NULL", size_t(line));
        return nullptr;
    }
    return reinterpret_cast<const char *>(uintptr_t(o->value));
}

uint32_t kivContainerInternalGetUint(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *file,
                                     uint64_t line) {
    Locked lock(c, "_kivContainerGet", file, line);
    KivContainerObject *o = lock.object(oid);
    if (!o) return 0;
    if (oid >= 0x60000u) {
        kivContainerReport("Object type mismatch in kivContainerInternalGetUint()!! Source:%s Lineno:%zu\n",
                           file ? file : "NULL", size_t(line));
        return 0;
    }
    return uint32_t(o->value);
}

void kivContainerGetUints(KIV_CONTAINER *c, const KIV_CONTAINER_OID *oids, uint32_t *values, size_t count) {
    Locked lock(c, "kivContainerGetUints");
    for (size_t i = 0; i < count; ++i) {
        KivContainerObject *o = oids[i] < 0x60000u ? lock.object(oids[i]) : nullptr;
        values[i] = o ? uint32_t(o->value) : 0;
    }
}

double kivContainerGetDouble(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerGetDouble");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_DOUBLE);
    return o ? o->dbl : 0.0;
}

uint64_t kivContainerGetUint64(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *file, uint64_t line) {
    Locked lock(c, "kivContainerGetUint64", file, line);
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT64);
    return o ? o->u64 : 0;
}

namespace {

const uint8_t *binaryGet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t *outLength, const Locked &lock) {
    if (outLength) *outLength = 0;
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_BINARY);
    if (!o || !o->value || o->length <= 0) return nullptr;
    (void)c;
    if (outLength) *outLength = uint32_t(o->length);
    return reinterpret_cast<const uint8_t *>(uintptr_t(o->value));
}

} // namespace

const uint8_t *kivContainerBinaryGet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    Locked lock(c, "kivContainerBinaryGet");
    return binaryGet(c, oid, outLength, lock);
}

const char16_t *kivContainerBinaryGetW(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KivraneCStore *store) {
    std::string utf8;
    {
        Locked lock(c, "kivContainerBinaryGet");
        if (!store) return nullptr;
        uint32_t length = 0;
        const uint8_t *bytes = binaryGet(c, oid, &length, lock);
        if (!bytes) return nullptr;
        // The text ends at its NUL or at the end of the bytes, whichever comes first.
        const void *nul = memchr(bytes, 0, length);
        size_t size = nul ? size_t(static_cast<const uint8_t *>(nul) - bytes) : length;
        utf8.assign(reinterpret_cast<const char *>(bytes), size);
    }
    return store->utf8ToWide(utf8.c_str());
}

uint8_t *kivContainerCompressGet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    Locked lock(c, "kivContainerCompressGet");
    uint32_t length = 0;
    const uint8_t *bytes = binaryGet(c, oid, &length, lock);
    if (!bytes) return nullptr;
    uint32_t unpackedLength = 0;
    uint8_t *unpacked = kivDecompress(KIV_COMPRESS_ZLIB, bytes, length, &unpackedLength);
    if (unpacked && outLength) *outLength = unpackedLength;
    return unpacked;
}

int kivContainerIsSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerIsSet");
    KivContainerObject *o = lock.object(oid);
    if (!o) return 0;
    // A NaN double compares unequal to 0.0 and so counts as set.
    const bool valueSet = o->type == KIV_CONTAINER_TYPE_DOUBLE ? o->dbl != 0.0 : o->value != 0;
    return valueSet || o->length != 0 || (c->flags[indexOf(oid)] & kAlwaysSet) ? 1 : 0;
}

// ---- Flags held in the value of a type 1 object --------------------------

int kivContainerFlagSet2(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t bits) {
    Locked lock(c, "kivContainerFlagSet2");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT);
    if (!o) return 0;
    if ((uint32_t(o->value) & bits) == 0) {
        o->value = uint32_t(o->value) | bits;
        markModified(c, indexOf(oid));
    }
    return 1;
}

int kivContainerFlagClear2(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t bits) {
    Locked lock(c, "kivContainerFlagClear2");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT);
    if (!o) return 0;
    if (uint32_t(o->value) & bits) {
        o->value = uint32_t(o->value) & ~bits;
        markModified(c, indexOf(oid));
    }
    return 1;
}

int kivContainerIsFlagSet2(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t bits) {
    Locked lock(c, "kivContainerIsFlagSet2");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT);
    return o && (uint32_t(o->value) & bits) ? 1 : 0;
}

int kivContainerFlagAssign2(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t bits, int on) {
    return on ? kivContainerFlagSet2(c, oid, bits) : kivContainerFlagClear2(c, oid, bits);
}

int kivContainerFlagChange2(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t need, uint32_t refuse,
                            uint32_t set, uint32_t clear, KIV_CONTAINER_OID guardOid, uint32_t guardValue) {
    Locked lock(c, "kivContainerFlagChange2");
    KivContainerObject *o = lock.object(oid, KIV_CONTAINER_TYPE_UINT);
    if (!o) return 0;
    uint32_t value = uint32_t(o->value);
    if ((value & need) != need || (value & refuse) != 0) return 0;
    if (guardOid) {
        KivContainerObject *guard = lock.object(guardOid, KIV_CONTAINER_TYPE_UINT);
        if (!guard || uint32_t(guard->value) == guardValue) return 0;
    }
    uint32_t changed = (value | set) & ~clear;
    if (changed != value) {
        o->value = changed;
        markModified(c, indexOf(oid));
    }
    return 1;
}

// ---- Object flag words ---------------------------------------------------

namespace {

// The object-flag calls check the handle, the type and the index, but not the slot's type.
int32_t *flagWord(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *label) {
    if (!kivContainerLiveCheck(c, label, nullptr, 0)) return nullptr;
    if (typeOf(oid) >= KIV_CONTAINER_TYPE_COUNT || indexOf(oid) >= c->count) return nullptr;
    return &c->flags[indexOf(oid)];
}

} // namespace

int kivContainerFlagSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, int32_t bits) {
    int32_t *word = flagWord(c, oid, "kivContainerFlagSet");
    if (!word) return 0;
    *word |= bits;
    return 1;
}

int kivContainerFlagClear(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, int32_t bits) {
    int32_t *word = flagWord(c, oid, "kivContainerFlagClear");
    if (!word) return 0;
    *word &= ~bits;
    return 1;
}

int kivContainerIsFlagSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, int32_t bits) {
    int32_t *word = flagWord(c, oid, "kivContainerIsFlagSet");
    return word && (*word & bits) ? 1 : 0;
}

int32_t kivContainerOidFlag(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerOidFlag");
    if (!lock.object(oid)) return 0;
    return c->flags[indexOf(oid)];
}

void kivContainerClearAllFlags(KIV_CONTAINER *c, int32_t bits) {
    if (!kivContainerLiveCheck(c, "kivContainerClearAllFlags", nullptr, 0)) return;
    for (uint32_t i = 0; i < c->count; ++i)
        c->flags[i] &= ~bits;
}

void kivContainerClearModifiedFlags(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, "kivContainerClearModifiedFlags", nullptr, 0)) return;
    for (uint32_t i = 0; i < c->count; ++i)
        c->flags[i] &= ~kModified;
    c->changeCount = 0;
}

int32_t kivContainerChangeCount(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, "kivContainerChangeCount", nullptr, 0)) return 0;
    return c->changeCount;
}

// ---- Introspection -------------------------------------------------------

uint32_t kivContainerNumObjects(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, "kivContainerNumObjects", nullptr, 0)) return 0;
    return c->count;
}

KIV_CONTAINER_OID kivContainerOid(KIV_CONTAINER *c, uint32_t position) {
    if (!kivContainerLiveCheck(c, "kivContainerOid", nullptr, 0)) return 0;
    if (position >= c->count) return 0;
    return kivContainerObjectOid(c->objects[position], position);
}

uint32_t kivContainerOidType(KIV_CONTAINER_OID oid) {
    return typeOf(oid);
}

const char *kivContainerOidName(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerOidName");
    if (!lock.object(oid) || !c->names) return nullptr;
    return c->names[indexOf(oid)];
}

const char *kivContainerGetName(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, "kivContainerGetName", nullptr, 0)) return nullptr;
    return c->name;
}

void kivContainerNameListClear(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, "kivContainerNameListClear", nullptr, 0)) return;
    if (c->names && !(c->joined & KIV_CONTAINER_JOINED_NAMES)) KIV_FREE(c->names);
    c->names = nullptr;
    c->joined &= ~(KIV_CONTAINER_JOINED_NAMES | KIV_CONTAINER_SHARED_NAMES);
}

uint64_t kivContainerSize(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, "kivContainerSize", nullptr, 0)) return 0;
    uint64_t size = 0;
    for (uint32_t i = 0; i < c->count; ++i) {
        const KivContainerObject &o = c->objects[i];
        switch (o.type) {
        case KIV_CONTAINER_TYPE_INT:
        case KIV_CONTAINER_TYPE_UINT:
            size += 4;
            break;
        case KIV_CONTAINER_TYPE_SHORT:
        case KIV_CONTAINER_TYPE_USHORT:
            size += 2;
            break;
        case KIV_CONTAINER_TYPE_BYTE:
        case KIV_CONTAINER_TYPE_UBYTE:
            size += 1;
            break;
        case KIV_CONTAINER_TYPE_BINARY:
        case KIV_CONTAINER_TYPE_STRING:
            size += uint32_t(o.length);
            break;
        case KIV_CONTAINER_TYPE_DOUBLE:
        case KIV_CONTAINER_TYPE_UINT64:
            size += 8;
            break;
        default:
            break; // raw pointers and arrays are not counted
        }
    }
    return size;
}

// ---- Streams ---------------------------------------------------------------

namespace {

const uint32_t kStreamVersion = KIV_CONTAINER_STREAM_V5;
const uint32_t kEndMarker = 0xFFFFFFFFu;
// Nested arrays deeper than this are refused: the reader recurses once per level.
const int kMaxNesting = 32;

// Writes into a buffer of a fixed size; counts what would have been written past it.
// Writes into a buffer of the stream's size, or hands each piece to a
// caller's write callback (the first refusal ends the handing out).
class StreamWriter {
  public:
    StreamWriter(uint8_t *buffer, uint64_t size) : buffer_(buffer), size_(size) {}
    StreamWriter(KIV_STREAM_WRITE write, void *context, uint64_t size)
        : buffer_(nullptr), size_(size), write_(write), context_(context) {}
    void bytes(const void *data, uint64_t length) {
        if (pos_ + length <= size_ && length) {
            if (buffer_)
                memcpy(buffer_ + pos_, data, length);
            else if (!failed_ && !write_(context_, static_cast<const uint8_t *>(data), uint32_t(length)))
                failed_ = true;
        }
        pos_ += length;
    }
    bool failed() const { return failed_; }
    void le32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void be32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes(b, 4);
    }
    void be16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        bytes(b, 2);
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void leDouble(double d) {
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = uint8_t(bits >> (8 * i));
        bytes(b, 8);
    }
    uint64_t written() const { return pos_; }

  private:
    uint8_t *buffer_;
    uint64_t size_;
    uint64_t pos_ = 0;
    KIV_STREAM_WRITE write_ = nullptr;
    void *context_ = nullptr;
    bool failed_ = false;
};

// The element streams of an array object; an element that cannot be streamed is left out.
struct ElementStream {
    uint8_t *bytes;
    uint32_t length;
};

// Each element is streamed once, kept for the write pass, so the cost stays
// linear in the nesting depth.
using ElementStreams = std::vector<ElementStream>;

ElementStreams elementStreams(const KivContainerObject &o, const char *file, uint64_t line) {
    ElementStreams streams;
    auto **array = reinterpret_cast<KIV_CONTAINER **>(o.value);
    for (int32_t i = 0; array && i < o.length; ++i) {
        uint32_t length = 0;
        uint8_t *bytes = kivContainerStreamCreateV5(array[i], &length, file, line);
        if (bytes) streams.push_back(ElementStream{bytes, length});
    }
    return streams;
}

uint64_t recordSize(const KivContainerObject &o, const ElementStreams &elements) {
    switch (o.type) {
    case KIV_CONTAINER_TYPE_INT:
    case KIV_CONTAINER_TYPE_UINT:
    case KIV_CONTAINER_TYPE_POINTER:
        return 16;
    case KIV_CONTAINER_TYPE_SHORT:
    case KIV_CONTAINER_TYPE_USHORT:
        return 12;
    case KIV_CONTAINER_TYPE_BYTE:
    case KIV_CONTAINER_TYPE_UBYTE:
        return 10;
    case KIV_CONTAINER_TYPE_BINARY:
    case KIV_CONTAINER_TYPE_STRING:
        return 12 + uint64_t(uint32_t(o.length));
    case KIV_CONTAINER_TYPE_DOUBLE:
    case KIV_CONTAINER_TYPE_UINT64:
        return 20;
    case KIV_CONTAINER_TYPE_ARRAY: {
        uint64_t size = 12;
        for (const ElementStream &e : elements)
            size += 4 + uint64_t(e.length);
        return size;
    }
    default:
        return 0;
    }
}

// The V5 stream length of a live container, nested ones included, counted
// without streaming it. A container gone since counts nothing.
uint64_t streamSizeOf(KIV_CONTAINER *c) {
    if (!kivContainerLiveCheck(c, nullptr, nullptr, 0)) return 0;
    pthread_mutex_lock(&c->mutex);
    uint64_t size = 16;
    for (uint32_t i = 0; i < c->count; ++i) {
        const KivContainerObject &o = c->objects[i];
        if (o.type != KIV_CONTAINER_TYPE_ARRAY) {
            size += recordSize(o, {});
            continue;
        }
        size += 12;
        auto **array = reinterpret_cast<KIV_CONTAINER **>(o.value);
        for (int32_t k = 0; array && k < o.length; ++k)
            size += 4 + streamSizeOf(array[k]);
    }
    pthread_mutex_unlock(&c->mutex);
    return size;
}

void writeRecord(StreamWriter &w, const KivContainerObject &o, uint32_t index,
                 const ElementStreams &elements) {
    uint32_t type = uint32_t(o.type);
    if (type >= KIV_CONTAINER_TYPE_COUNT) return;
    w.be32(type);
    w.be32(kivContainerObjectOid(o, index));
    switch (type) {
    case KIV_CONTAINER_TYPE_INT:
    case KIV_CONTAINER_TYPE_UINT:
        w.be32(4);
        w.be32(uint32_t(o.value));
        break;
    case KIV_CONTAINER_TYPE_SHORT:
    case KIV_CONTAINER_TYPE_USHORT:
        w.be16(2);
        w.be16(uint16_t(o.value));
        break;
    case KIV_CONTAINER_TYPE_BYTE:
    case KIV_CONTAINER_TYPE_UBYTE:
        w.u8(1);
        w.u8(uint8_t(o.value));
        break;
    case KIV_CONTAINER_TYPE_BINARY:
    case KIV_CONTAINER_TYPE_STRING:
        // A string's whole buffer goes out, stale bytes after a shorter text included.
        w.be32(uint32_t(o.length));
        if (o.value) w.bytes(reinterpret_cast<const void *>(uintptr_t(o.value)), uint32_t(o.length));
        break;
    case KIV_CONTAINER_TYPE_DOUBLE:
        w.be32(8);
        w.leDouble(o.dbl);
        break;
    case KIV_CONTAINER_TYPE_POINTER:
        w.be32(4);
        w.be32(0); // a pointer means nothing on another machine
        break;
    case KIV_CONTAINER_TYPE_UINT64:
        w.le32(4);
        w.be32(uint32_t(o.u64 >> 32));
        w.be32(uint32_t(o.u64));
        break;
    case KIV_CONTAINER_TYPE_ARRAY:
        // The count stays the array's even when an element could not be streamed.
        w.be32(uint32_t(o.length));
        for (const ElementStream &e : elements) {
            w.be32(e.length);
            w.bytes(e.bytes, e.length);
        }
        break;
    }
}

// Reports a refused value of the reader by the setter's historical name.
void reportRefused(uint32_t type, const void *base) {
    static const char *const setters[] = {"kivIntSet()",    "kivUintSet()",   "kivShortSet()",
                                          "kivUshortSet()", "kivByteSet()",   "kivUByteSet()",
                                          "kivBinarySet()", "kivStringSet()", "CONSETDBL()",
                                          nullptr,          "CONSET64()",     "kivContainerArrayAdd()"};
    if (type < 12 && setters[type])
        kivContainerReport("Error returned from %s basePtr: 0x%X !!\n", setters[type],
                           unsigned(uintptr_t(base)));
}

KIV_CONTAINER *readStream(const uint8_t *s, uint32_t n, const char *source, const char *file, uint64_t line,
                          int depth);

// Decodes the elements of an array record into the object; false when any element is bad.
bool readArray(KIV_CONTAINER *c, uint32_t oid, const uint8_t *s, uint32_t n, uint64_t &pos, uint32_t type,
               const char *source, const char *file, uint64_t line, int depth) {
    uint32_t count = kivGetBe32(s + pos + 8);
    pos += 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 4 > n) return false;
        uint32_t length = kivGetBe32(s + pos);
        if (length < 4 || pos + 4 + length > n) return false;
        const uint8_t *element = s + pos + 4;
        if (kivGetLe32(element) != kStreamVersion) return false;
        KIV_CONTAINER *nested = readStream(element, length, source, file, line, depth + 1);
        if (!nested) return false;
        if (!kivContainerArrayAddLocked(c, oid, nested)) {
            reportRefused(type, s);
            kivContainerDestroy(nested, __FILE__, __LINE__);
        }
        pos += 4 + uint64_t(length);
    }
    return true;
}

KIV_CONTAINER *readStream(const uint8_t *s, uint32_t n, const char *source, const char *file, uint64_t line,
                          int depth) {
    if (n < 16 || depth > kMaxNesting) return nullptr; // no room for header and end marker
    if (kivGetLe32(s + n - 4) != kEndMarker) {
        kivContainerReport("NO EOB marker foound in _kivContainerExtractStream()!! Source:%s Lineno:%u  \n",
                           file ? file : "NULL", unsigned(line));
        return nullptr;
    }
    if (kivGetLe32(s + 8) != n) return nullptr;
    uint32_t announced = kivGetLe32(s + 4);
    KIV_CONTAINER *c = kivContainerCreate(0, file, line);
    if (!c) {
        kivContainerReport(
            "CONCHECK_VAL() failed in _kivContainerExtractStream()!! Source:%s Lineno:%u  basePtr: 0x%X\n",
            file ? file : "NULL", unsigned(line), unsigned(uintptr_t(s)));
        return nullptr;
    }
    // 64-bit position: record lengths from the peer can never wrap it.
    uint64_t pos = 12;
    bool endSeen = false;
    while (pos < n) {
        if (pos + 4 > n) break;
        uint32_t type = kivGetBe32(s + pos);
        if (type == kEndMarker) {
            endSeen = true;
            break;
        }
        if (type >= KIV_CONTAINER_TYPE_COUNT) {
            kivContainerReport(
                "Object type exceeds maximum in _kivContainerExtractStream()!! (%u vs %u). (Count:%u "
                "Length:%u). MsgSource:%s, Source:%s Lineno:%u\n",
                type, 12u, unsigned(pos), n, source ? source : "NULL", file ? file : "NULL", unsigned(line));
            break;
        }
        if (pos + 12 > n) break; // type, id and at least the shortest value
        uint32_t oid = kivGetBe32(s + pos + 4);
        if ((oid & 0xFFFFu) >= announced) {
            kivContainerReport("IOD exceeds maximum in _kivContainerExtractStream()!!\n");
            break;
        }
        if (!kivContainerDeclareLocked(c, nullptr, 0, oid)) {
            kivContainerReport(
                "kivContainerDeclare() Error in _kivContainerFromStreamV5(). basePtr = 0x%X!! !!\n",
                unsigned(uintptr_t(s)));
            kivContainerDestroy(c, __FILE__, __LINE__);
            return nullptr;
        }
        c->objects[oid & 0xFFFFu].type = uint16_t(type);
        const uint8_t *r = s + pos;
        bool refused = false;
        bool bad = false;
        switch (type) {
        case KIV_CONTAINER_TYPE_INT:
        case KIV_CONTAINER_TYPE_UINT:
            if (pos + 16 > n) {
                bad = true;
                break;
            }
            refused = !kivContainerSetLocked(c, oid, kivGetBe32(r + 12));
            pos += 16;
            break;
        case KIV_CONTAINER_TYPE_SHORT:
        case KIV_CONTAINER_TYPE_USHORT:
            refused = !kivContainerSetLocked(c, oid, kivGetBe16(r + 10));
            pos += 12;
            break;
        case KIV_CONTAINER_TYPE_BYTE:
            refused = !kivContainerSetLocked(c, oid, uint64_t(int64_t(int8_t(r[9]))));
            pos += 10;
            break;
        case KIV_CONTAINER_TYPE_UBYTE:
            refused = !kivContainerSetLocked(c, oid, r[9]);
            pos += 10;
            break;
        case KIV_CONTAINER_TYPE_BINARY:
        case KIV_CONTAINER_TYPE_STRING: {
            uint32_t length = kivGetBe32(r + 8);
            if (pos + 12 + length > n) {
                bad = true;
                break;
            }
            if (length) {
                if (type == KIV_CONTAINER_TYPE_BINARY) {
                    refused = !kivContainerBinarySetLocked(c, oid, r + 12, length);
                } else {
                    // The text ends at its first NUL and never runs past its bytes.
                    const void *nul = memchr(r + 12, 0, length);
                    std::string text(reinterpret_cast<const char *>(r + 12),
                                     nul ? size_t(static_cast<const uint8_t *>(nul) - (r + 12)) : length);
                    refused = !kivContainerSetLocked(c, oid, uint64_t(uintptr_t(text.c_str())));
                }
            }
            pos += 12 + uint64_t(length);
            break;
        }
        case KIV_CONTAINER_TYPE_DOUBLE: {
            uint32_t length = kivGetBe32(r + 8);
            if (pos + 12 + std::max<uint64_t>(length, 8) > n) {
                bad = true;
                break;
            }
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= uint64_t(r[12 + i]) << (8 * i);
            double d;
            memcpy(&d, &bits, sizeof d);
            refused = !kivContainerSetDoubleLocked(c, oid, d);
            pos += 12 + uint64_t(length);
            break;
        }
        case KIV_CONTAINER_TYPE_POINTER:
            pos += 12 + uint64_t(kivGetBe32(r + 8));
            break;
        case KIV_CONTAINER_TYPE_UINT64:
            if (pos + 20 > n) {
                bad = true;
                break;
            }
            refused =
                !kivContainerSetUint64Locked(c, oid, uint64_t(kivGetBe32(r + 12)) << 32 | kivGetBe32(r + 16));
            pos += 20;
            break;
        case KIV_CONTAINER_TYPE_ARRAY:
            bad = !readArray(c, oid, s, n, pos, type, source, file, line, depth);
            break;
        }
        if (bad) break;
        if (refused) reportRefused(type, s);
    }
    if (!endSeen || pos + 4 != n) {
        kivContainerReport(
            "V5 EOB or invalid length in _kivContainerExtractStream()!! Source:%s Lineno:%u  ActualLen: "
            "%u  ExpectedLen: %u  *ptr32: %u   basePtr: 0x%X\n",
            file ? file : "NULL", unsigned(line), unsigned(pos + 4), n, pos < n ? unsigned(s[pos]) : 0u,
            unsigned(uintptr_t(s)));
        kivContainerDestroy(c, __FILE__, __LINE__);
        return nullptr;
    }
    return c;
}

} // namespace

namespace {

// A binary object whose bytes come from a source while the container streams.
struct Sourced {
    uint32_t oid;
    uint32_t length;
    KIV_STREAM_SOURCE source;
    void *context;
};

bool isSourced(const Sourced *sourced, const KivContainerObject &o, uint32_t index) {
    return sourced && kivContainerObjectOid(o, index) == sourced->oid && o.type == KIV_CONTAINER_TYPE_BINARY;
}

// The sourced object's record: its header, then the source's pieces. False
// when the source ends short of the length given.
bool writeSourced(StreamWriter &w, const Sourced &sourced) {
    w.be32(KIV_CONTAINER_TYPE_BINARY);
    w.be32(sourced.oid);
    w.be32(sourced.length);
    uint8_t piece[65536];
    for (uint32_t left = sourced.length; left;) {
        const uint32_t got =
            sourced.source(sourced.context, piece, std::min<uint32_t>(left, uint32_t(sizeof piece)));
        if (got == 0 || got > left) return false;
        w.bytes(piece, got);
        if (w.failed()) return false;
        left -= got;
    }
    return true;
}

// The V5 stream of a container whose mutex the caller holds: its length from
// a first pass, then `writerFor(size)` gives the writer (null: give up) that
// the records go to. The written length, or 0 on failure.
template <typename WriterFor>
uint64_t streamV5Locked(KIV_CONTAINER *c, const char *file, uint64_t line, WriterFor writerFor,
                        const Sourced *sourced = nullptr) {
    // Nested containers are streamed (each under its own mutex) while this one is held.
    std::vector<std::pair<uint32_t, ElementStreams>> arrays;
    uint64_t size = 16;
    for (uint32_t i = 0; i < c->count; ++i) {
        const KivContainerObject &o = c->objects[i];
        if (o.type == KIV_CONTAINER_TYPE_ARRAY) {
            arrays.emplace_back(i, elementStreams(o, file, line));
            size += recordSize(o, arrays.back().second);
        } else if (isSourced(sourced, o, i)) {
            size += 12 + uint64_t(sourced->length);
        } else {
            size += recordSize(o, {});
        }
    }
    struct FreeArrays {
        std::vector<std::pair<uint32_t, ElementStreams>> &arrays;
        ~FreeArrays() {
            for (auto &a : arrays)
                for (ElementStream &e : a.second)
                    kivContainerStreamFree(e.bytes);
        }
    } freeArrays{arrays};
    StreamWriter *w = size <= UINT32_MAX ? writerFor(size) : nullptr;
    if (!w) return 0;
    w->le32(kStreamVersion);
    w->le32(c->count);
    w->le32(uint32_t(size));
    static const ElementStreams noElements;
    size_t nextArray = 0;
    for (uint32_t i = 0; i < c->count; ++i) {
        bool isArray = nextArray < arrays.size() && arrays[nextArray].first == i;
        if (isSourced(sourced, c->objects[i], i)) {
            if (!writeSourced(*w, *sourced)) return 0;
            continue;
        }
        writeRecord(*w, c->objects[i], i, isArray ? arrays[nextArray++].second : noElements);
    }
    w->le32(kEndMarker);
    if (w->written() != size) {
        // A nested container changed between the two passes.
        kivContainerReport("V5 STREAM LENGTH MISMATCH (%u %u)!!\n", unsigned(w->written()), unsigned(size));
        return 0;
    }
    return size;
}

} // namespace

uint8_t *kivContainerStreamCreateV5(KIV_CONTAINER *c, uint32_t *outLength, const char *file, uint64_t line) {
    if (!kivContainerLiveCheck(c, "kivContainerStreamCreateV5", file, line) || !outLength) {
        if (outLength) *outLength = 0;
        return nullptr;
    }
    pthread_mutex_lock(&c->mutex);
    *outLength = 0;
    uint8_t *buffer = nullptr;
    std::unique_ptr<StreamWriter> writer;
    const uint64_t size = streamV5Locked(c, file, line, [&](uint64_t total) -> StreamWriter * {
        buffer = static_cast<uint8_t *>(KIV_MALLOC(total));
        if (buffer) writer.reset(new StreamWriter(buffer, total));
        return writer.get();
    });
    uint8_t *result = size ? buffer : nullptr;
    if (result && kivGetLe32(buffer + size - 4) != kEndMarker) {
        kivContainerReport(
            "NO EOB marker foound in kivContainerStreamCreateV5()!! Source:%s Lineno:%u  basePtr: 0x%X "
            "Length: %u \n",
            file ? file : "NULL", unsigned(line), unsigned(uintptr_t(c)), unsigned(size));
        result = nullptr;
    }
    pthread_mutex_unlock(&c->mutex);
    if (!result) {
        KIV_FREE(buffer);
        return nullptr;
    }
    *outLength = uint32_t(size);
    return result;
}

int kivContainerStreamWrite(KIV_CONTAINER *c, KIV_STREAM_BEGIN begin, KIV_STREAM_WRITE write, void *context) {
    if (!begin || !write || !kivContainerLiveCheck(c, "kivContainerStreamWrite", nullptr, 0)) return 0;
    pthread_mutex_lock(&c->mutex);
    std::unique_ptr<StreamWriter> writer;
    const uint64_t size = streamV5Locked(c, __FILE__, __LINE__, [&](uint64_t total) -> StreamWriter * {
        if (!begin(context, uint32_t(total))) return nullptr;
        writer.reset(new StreamWriter(write, context, total));
        return writer.get();
    });
    pthread_mutex_unlock(&c->mutex);
    return size && !writer->failed() ? 1 : 0;
}

int kivContainerStreamWriteSourced(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, uint32_t length,
                                   KIV_STREAM_SOURCE source, void *sourceContext, KIV_STREAM_BEGIN begin,
                                   KIV_STREAM_WRITE write, void *context) {
    if (!source || !begin || !write ||
        !kivContainerLiveCheck(c, "kivContainerStreamWriteSourced", nullptr, 0))
        return 0;
    const Sourced sourced{oid, length, source, sourceContext};
    pthread_mutex_lock(&c->mutex);
    bool present = false;
    for (uint32_t i = 0; i < c->count && !present; ++i)
        present = isSourced(&sourced, c->objects[i], i);
    std::unique_ptr<StreamWriter> writer;
    const uint64_t size = present ? streamV5Locked(
                                        c, __FILE__, __LINE__,
                                        [&](uint64_t total) -> StreamWriter * {
                                            if (!begin(context, uint32_t(total))) return nullptr;
                                            writer.reset(new StreamWriter(write, context, total));
                                            return writer.get();
                                        },
                                        &sourced)
                                  : 0;
    pthread_mutex_unlock(&c->mutex);
    return size && !writer->failed() ? 1 : 0;
}

uint8_t *kivContainerStreamCreate(KIV_CONTAINER *c, uint32_t *outLength, const char *file, uint64_t line) {
    return kivContainerStreamCreateV5(c, outLength, file, line);
}

int kivContainerStreamFree(uint8_t *stream) {
    return stream ? KIV_FREE(stream) : 0;
}

KIV_CONTAINER *_kivContainerFromStreamV5(const uint8_t *afterVersion, uint32_t length, const char *source,
                                         const char *file, uint64_t line) {
    if (!afterVersion) return nullptr;
    return readStream(afterVersion - 4, length, source, file, line, 0);
}

KIV_CONTAINER *kivContainerFromStream(const void *stream, uint32_t length, const char *source,
                                      const char *file, uint64_t line) {
    const auto *s = static_cast<const uint8_t *>(stream);
    if (!s || length < 4 || kivGetLe32(s) != kStreamVersion) return nullptr;
    return _kivContainerFromStreamV5(s + 4, length, source, file, line);
}

// ---- Container lists and list streams -------------------------------------

namespace {

void releaseListedContainer(void *item) {
    kivContainerFree(static_cast<KIV_CONTAINER *>(item), __FILE__, __LINE__);
}

KIV_NODE *containerLink(void *item) {
    return &static_cast<KIV_CONTAINER *>(item)->link;
}

// Streams every container of the list under its lock; those that cannot be streamed are counted.
std::vector<ElementStream> streamList(KIV_LIST *list, uint32_t *failed, const char *file, uint64_t line) {
    std::vector<ElementStream> streams;
    if (failed) *failed = 0;
    if (!kivListLockAt(list, file, line)) return streams;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        uint32_t length = 0;
        uint8_t *bytes = kivContainerStreamCreateV5(static_cast<KIV_CONTAINER *>(item), &length, file, line);
        if (bytes)
            streams.push_back(ElementStream{bytes, length});
        else if (failed)
            ++*failed;
    }
    kivListUnlock(list);
    return streams;
}

void freeStreams(std::vector<ElementStream> &streams) {
    for (ElementStream &e : streams)
        kivContainerStreamFree(e.bytes);
    streams.clear();
}

// One record of a list stream at `pos`: its container, or null when the record is bad.
KIV_CONTAINER *listRecord(const uint8_t *data, uint64_t size, uint64_t pos, uint32_t *recordLength,
                          const char *source, const char *file, uint64_t line) {
    *recordLength = 0;
    if (pos + 4 > size) return nullptr;
    uint32_t length = kivGetLe32(data + pos);
    *recordLength = length;
    if (length < 4 || pos + 4 + length > size) return nullptr;
    if (kivGetLe32(data + pos + 4) != kStreamVersion) return nullptr;
    return readStream(data + pos + 4, length, source, file, line, 0);
}

} // namespace

KIV_LIST *kivContainerListCreate(const char *, uint64_t) {
    return kivListCreate(releaseListedContainer);
}

KIV_LIST *kivContainerListCreateLinked(const char *, uint64_t) {
    return kivListCreateLinked(releaseListedContainer, containerLink);
}

int kivContainerListDestroy(KIV_LIST *list, const char *file, uint64_t line) {
    if (!list) return 0;
    // A list that only borrows its containers is freed here, as kivListFree would.
    if (kivListItemFree(list) != releaseListedContainer) return kivListFree(list);
    // Else the list goes to the thread whole: a session's queue of many
    // thousand records is dropped at once, not handed over record by record.
    std::call_once(gQueueOnce, offloadStart);
    const uint64_t count = kivListCount(list);
    if (count > 0 && gPending.load() + count <= kQueueLimit && queueRelease(nullptr, list, count, file, line))
        return 1;
    return kivListFree(list);
}

uint8_t *kivContainerListStreamCreate(KIV_LIST *list, uint32_t *outLength, const char *file, uint64_t line) {
    if (!outLength) return nullptr;
    *outLength = 0;
    if (!list) return nullptr;
    // Each container is streamed straight into the one growing block, after
    // its length word: a list of many thousand records makes no block per record.
    uint8_t *buffer = nullptr;
    uint64_t used = 0, capacity = 0;
    bool failed = false;
    if (kivListLockAt(list, file, line)) {
        // The block is made once at the list's counted size: grown by doubling,
        // each step was fresh memory to fault in, and the last one a mapping of
        // its own made anew at every call. Growing stays for a record that
        // changed between the count and its write.
        KIV_NODE *cursor = nullptr;
        uint64_t counted = 0;
        while (void *item = kivListNext(list, &cursor))
            counted += 4 + streamSizeOf(static_cast<KIV_CONTAINER *>(item));
        if (counted && counted <= UINT32_MAX && (buffer = static_cast<uint8_t *>(KIV_MALLOC(counted))))
            capacity = counted;
        cursor = nullptr;
        while (void *item = kivListNext(list, &cursor)) {
            auto *c = static_cast<KIV_CONTAINER *>(item);
            if (failed || !kivContainerLiveCheck(c, "kivContainerStreamCreateV5", file, line)) continue;
            pthread_mutex_lock(&c->mutex);
            std::unique_ptr<StreamWriter> writer;
            const uint64_t size = streamV5Locked(c, file, line, [&](uint64_t length) -> StreamWriter * {
                const uint64_t need = used + 4 + length;
                if (need > UINT32_MAX) {
                    failed = true;
                    return nullptr;
                }
                if (need > capacity) {
                    const uint64_t grown =
                        std::min<uint64_t>(UINT32_MAX, std::max(need, capacity * 2 + 4096));
                    auto *bigger = static_cast<uint8_t *>(KIV_REALLOC(buffer, grown));
                    if (!bigger) {
                        failed = true;
                        return nullptr;
                    }
                    buffer = bigger;
                    capacity = grown;
                }
                writer.reset(new StreamWriter(buffer + used + 4, length));
                return writer.get();
            });
            pthread_mutex_unlock(&c->mutex);
            // A record that could not be streamed is left out, as its length word.
            if (size && kivGetLe32(buffer + used + 4 + size - 4) == kEndMarker) {
                kivPutLe32(buffer + used, uint32_t(size));
                used += 4 + size;
            }
        }
        kivListUnlock(list);
    }
    if (failed || used == 0) {
        if (buffer) KIV_FREE(buffer);
        return nullptr;
    }
    if (used < capacity) {
        if (auto *fitted = static_cast<uint8_t *>(KIV_REALLOC(buffer, used))) buffer = fitted;
    }
    *outLength = uint32_t(used);
    return buffer;
}

struct KIV_LIST_SOURCE {
    KIV_LIST *list = nullptr;
    uint64_t length = 0;         // the stream's, as counted
    uint64_t given = 0;          // bytes given since the start
    KIV_NODE *cursor = nullptr;  // the last record streamed; null before the first
    std::vector<uint8_t> record; // its length word and stream
    size_t at = 0;               // the next byte of `record` to give
    bool failed = false;
};

namespace {

// Streams the list's next live record, its length word first, straight into
// `out` when it fits in `room`, else into the source's record block to be
// given piece by piece. The written length (length word included), 0 when
// it went to the block, -1 at the list's end. The caller holds the list.
int64_t nextListRecord(KIV_LIST_SOURCE *s, uint8_t *out, uint64_t room) {
    s->record.clear();
    s->at = 0;
    for (;;) {
        auto *c = static_cast<KIV_CONTAINER *>(kivListNext(s->list, &s->cursor));
        if (!c) return -1;
        if (!kivContainerLiveCheck(c, nullptr, nullptr, 0)) continue;
        uint8_t *at = nullptr;
        pthread_mutex_lock(&c->mutex);
        StreamWriter writer(nullptr, 0);
        const uint64_t size = streamV5Locked(c, __FILE__, __LINE__, [&](uint64_t total) -> StreamWriter * {
            if (4 + total <= room) {
                at = out;
            } else {
                s->record.resize(4 + total);
                at = s->record.data();
            }
            writer = StreamWriter(at + 4, total);
            return &writer;
        });
        pthread_mutex_unlock(&c->mutex);
        // A record that could not be streamed was left out of the count too.
        if (size == 0) {
            s->record.clear();
            continue;
        }
        kivPutLe32(at, uint32_t(size));
        return at == out ? int64_t(4 + size) : 0;
    }
}

} // namespace

KIV_LIST_SOURCE *kivContainerListSourceCreate(KIV_LIST *list, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    if (!list || !outLength || !kivListLockAt(list, __FILE__, __LINE__)) return nullptr;
    uint64_t counted = 0;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        if (const uint64_t size = streamSizeOf(static_cast<KIV_CONTAINER *>(item))) counted += 4 + size;
    kivListUnlock(list);
    if (counted == 0 || counted > UINT32_MAX) return nullptr;
    auto *source = new (std::nothrow) KIV_LIST_SOURCE;
    if (!source) return nullptr;
    source->list = list;
    source->length = counted;
    *outLength = uint32_t(counted);
    return source;
}

uint32_t kivContainerListSourceGive(void *context, uint8_t *buffer, uint32_t capacity) {
    auto *s = static_cast<KIV_LIST_SOURCE *>(context);
    if (!s || !buffer) return 0;
    uint32_t out = 0;
    bool locked = false; // the list is held once for all the records of this piece
    while (out < capacity && !s->failed && s->given < s->length) {
        if (s->at == s->record.size()) {
            if (!locked && !kivListLockAt(s->list, __FILE__, __LINE__)) {
                s->failed = true;
                break;
            }
            locked = true;
            // A record that fits is written in place; one past the length
            // (it grew since the count) goes to the block and fails below.
            const int64_t written =
                nextListRecord(s, buffer + out, std::min<uint64_t>(capacity - out, s->length - s->given));
            if (written < 0) {
                s->failed = true; // the list ended short of its count
                break;
            }
            s->given += uint64_t(written);
            out += uint32_t(written);
            continue;
        }
        const uint64_t piece =
            std::min<uint64_t>({capacity - out, s->record.size() - s->at, s->length - s->given});
        memcpy(buffer + out, s->record.data() + s->at, piece);
        s->at += piece;
        s->given += piece;
        out += uint32_t(piece);
    }
    if (locked) kivListUnlock(s->list);
    // A record that grew since the count would run past the length: nothing of it is right.
    if (s->given == s->length && s->at != s->record.size()) s->failed = true;
    return s->failed ? 0 : out;
}

void kivContainerListSourceRewind(KIV_LIST_SOURCE *s) {
    if (!s) return;
    s->given = 0;
    s->cursor = nullptr;
    s->record.clear();
    s->at = 0;
    s->failed = false;
}

void kivContainerListSourceFree(KIV_LIST_SOURCE *s) {
    delete s;
}

int kivContainerListStreamLoad(KIV_LIST *list, const void *data, uint32_t length, int clearFirst,
                               int appendAtEnd, const char *file, uint64_t line) {
    if (!list || !data) return 0;
    if (clearFirst) kivListClear(list);
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint64_t pos = 0;
    while (pos < length) {
        uint32_t recordLength = 0;
        KIV_CONTAINER *c = listRecord(bytes, length, pos, &recordLength, nullptr, file, line);
        if (!c) {
            kivContainerReport(
                "BAD STREAM in kivContainerListStreamLoad() ListSize: %u  Source:%s Lineno:%u   !!\n",
                kivListCount(list), file ? file : "NULL", unsigned(line));
            break;
        }
        if (appendAtEnd)
            kivListAppend(list, c);
        else
            kivListPrepend(list, c);
        pos += 4 + uint64_t(recordLength);
    }
    return 1;
}

// ---- Embedded containers and lists ----------------------------------------

int kivContainerBinarySetCon(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KIV_CONTAINER *nested) {
    if (!kivContainerLiveCheck(c, "kivContainerBinarySetCon-1", nullptr, 0)) return 0;
    if (!kivContainerLiveCheck(nested, "kivContainerBinarySetCon-2", nullptr, 0)) return 0;
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(nested, &length, __FILE__, __LINE__);
    if (!stream) return 0;
    int result = 0;
    {
        Locked lock(c, "kivContainerBinarySetCon-1");
        if (lock.live() && kivContainerBinarySetLocked(c, oid, stream, length)) {
            c->flags[indexOf(oid)] |= KIV_CONTAINER_FLAG_CONTAINER;
            result = 1;
        }
    }
    kivContainerStreamFree(stream);
    return result;
}

KIV_CONTAINER *kivContainerBinaryGetCon(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerBinaryGetCon");
    uint32_t length = 0;
    const uint8_t *bytes = binaryGet(c, oid, &length, lock);
    if (!bytes) return nullptr;
    return kivContainerFromStream(bytes, length, nullptr, __FILE__, __LINE__);
}

void kivContainerBinaryTableSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KIV_LIST *list) {
    if (!kivContainerLiveCheck(c, "kivContainerBinaryTableSet", nullptr, 0)) return;
    uint32_t length = 0;
    uint8_t *stream = kivContainerListStreamCreate(list, &length, __FILE__, __LINE__);
    Locked lock(c, "kivContainerBinaryTableSet");
    if (!lock.object(oid)) {
        kivContainerStreamFree(stream);
        return;
    }
    if (!stream) {
        kivContainerClearLocked(c, indexOf(oid));
        return;
    }
    if (typeOf(oid) != KIV_CONTAINER_TYPE_BINARY) {
        kivContainerBinarySetLocked(c, oid, stream, length); // reports the wrong type
        kivContainerStreamFree(stream);
        return;
    }
    // The list's stream (a check batch runs to megabytes) becomes the value as it is.
    binaryAdoptLocked(c, indexOf(oid), stream, length);
    c->flags[indexOf(oid)] |= KIV_CONTAINER_FLAG_TABLE;
}

KIV_LIST *kivContainerBinaryTableGet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    Locked lock(c, "kivContainerBinaryTableGet");
    uint32_t length = 0;
    const uint8_t *bytes = binaryGet(c, oid, &length, lock);
    if (!bytes) return nullptr;
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    if (!list) return nullptr;
    kivContainerListStreamLoad(list, bytes, length, 1, 1, __FILE__, __LINE__);
    if (kivListCount(list) == 0)
        kivContainerReport(
            "kivContainerBinaryTableGet(): NULL stream list. Name: '%s' NumObjects: %u Oid: %u  basePtr = "
            "0x%X\n",
            c->name ? c->name : "??", c->count, oid, unsigned(uintptr_t(c)));
    return list;
}

// ---- Record files ---------------------------------------------------------

namespace {

// Serialises record-file saves and loads, so a reader never sees another thread's half-written file.
std::mutex &recordFileMutex() {
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

enum class FileRead { Ok, Missing, Failed };

FileRead readWholeFile(const char *path, std::vector<uint8_t> &out) {
    out.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > UINT32_MAX) {
        close(fd);
        return FileRead::Failed;
    }
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = read(fd, out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    close(fd);
    if (done != out.size()) return FileRead::Failed;
    return FileRead::Ok;
}

// Replaces the file whole with the pieces (owner read and write only); the
// old file stays whole on any failure.
bool replaceFile(const char *path, const std::vector<std::pair<const uint8_t *, size_t>> &pieces) {
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(path, S_IRUSR | S_IWUSR);
    for (const auto &piece : pieces)
        kivFileReplaceWrite(replace, piece.first, piece.second);
    return kivFileReplaceCommit(replace) == 1; // fails after any failed write
}

} // namespace

int kivContainerFileSave(KIV_CONTAINER *c, const char *path) {
    if (!path) return 0;
    std::lock_guard<std::mutex> guard(recordFileMutex());
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(c, &length, __FILE__, __LINE__);
    if (!stream) return 0;
    bool ok = replaceFile(path, {{stream, length}});
    kivContainerStreamFree(stream);
    return ok ? 1 : 0;
}

KIV_CONTAINER *kivContainerFileLoad(const char *path) {
    if (!path) return nullptr;
    std::vector<uint8_t> data;
    {
        std::lock_guard<std::mutex> guard(recordFileMutex());
        if (readWholeFile(path, data) != FileRead::Ok) return nullptr;
    }
    if (data.empty()) return nullptr;
    return kivContainerFromStream(data.data(), uint32_t(data.size()), path, __FILE__, __LINE__);
}

int kivContainerListFileSave(KIV_LIST *list, const char *path) {
    if (!path) return 1;
    if (!list) return 0; // not a list: never write an empty file over the saved one
    uint32_t failed = 0;
    std::vector<ElementStream> streams = streamList(list, &failed, __FILE__, __LINE__);
    std::vector<uint8_t> lengths(streams.size() * 4);
    std::vector<std::pair<const uint8_t *, size_t>> pieces;
    for (size_t i = 0; i < streams.size(); ++i) {
        StreamWriter w(&lengths[i * 4], 4);
        w.le32(streams[i].length);
        pieces.emplace_back(&lengths[i * 4], 4);
        pieces.emplace_back(streams[i].bytes, streams[i].length);
    }
    bool ok;
    {
        std::lock_guard<std::mutex> guard(recordFileMutex());
        ok = replaceFile(path, pieces);
    }
    freeStreams(streams);
    return ok && failed == 0 ? 1 : 0;
}

KIV_LIST *kivContainerListFileLoad(const char *path) {
    if (!path) return nullptr;
    std::vector<uint8_t> data;
    {
        std::lock_guard<std::mutex> guard(recordFileMutex());
        if (readWholeFile(path, data) != FileRead::Ok) return nullptr;
    }
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    if (!list) return nullptr;
    uint32_t bad = 0;
    uint64_t pos = 0;
    while (pos < data.size()) {
        uint32_t length = 0;
        if (pos + 4 > data.size() || pos + 4 + uint64_t(kivGetLe32(&data[pos])) > data.size()) {
            ++bad; // a record cut short: the file is damaged
            break;
        }
        KIV_CONTAINER *c = listRecord(data.data(), data.size(), pos, &length, path, __FILE__, __LINE__);
        if (c)
            kivListAppend(list, c);
        else
            ++bad;
        pos += 4 + uint64_t(length);
    }
    if (bad) {
        kivListFree(list);
        return nullptr;
    }
    return list;
}
