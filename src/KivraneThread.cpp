// Thread starts over POSIX threads. A started thread names itself before it
// runs its entry, so the name is in place for its whole life; a thread that
// cannot be made is not reported here.
#include "KivraneThread.h"

#include "KivraneMemory.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Starts threads through one path: create packs entry, argument and name into a heap record, and
// trampoline unpacks it on the new thread. The start functions differ in what follows: detaching,
// handing back a joinable thread, or running a group and joining it. Separately, work records are
// built and released here, their containers through a release function shared by the whole
// process.
const size_t kNameLimit = 15; // the kernel's thread-name length without the terminator

// Belongs to create until pthread_create succeeds, and from then on to trampoline, which frees it.
struct Start {
    KIV_THREAD_ENTRY entry;
    void *argument;
    char name[kNameLimit + 1];
};

void *trampoline(void *raw) {
    auto *start = static_cast<Start *>(raw);
    // Entry and argument are copied out because the record is freed before the entry runs, so it
    // is not held for the thread's life or lost if the entry ends by pthread_exit.
    KIV_THREAD_ENTRY entry = start->entry;
    void *argument = start->argument;
    if (start->name[0]) pthread_setname_np(pthread_self(), start->name);
    KIV_FREE(start);
    return entry(argument);
}

// Creates the thread; false when it could not be made (nothing is left allocated then).
bool create(pthread_t *thread, const pthread_attr_t *attributes, const char *label, KIV_THREAD_ENTRY entry,
            void *argument) {
    if (!entry) return false;
    auto *start = static_cast<Start *>(KIV_MALLOC(sizeof(Start)));
    if (!start) return false;
    start->entry = entry;
    start->argument = argument;
    if (label) strncpy(start->name, label, kNameLimit); // zero-filled block: always terminated
    if (pthread_create(thread, attributes, trampoline, start) != 0) {
        // No thread took the record over, so it is still ours to free.
        KIV_FREE(start);
        return false;
    }
    return true;
}

// While this is null, kivThreadWorkFree leaves containers unreleased.
std::atomic<KIV_THREAD_CONTAINER_FREE_FN> containerFree{nullptr};

} // namespace

int kivThreadStart(const char *label, KIV_THREAD_ENTRY entry, void *argument) {
    pthread_t thread;
    // Detached at once, so nobody can join the thread; the argument must stay valid for as long as
    // the entry uses it. The return value is 0 even when no thread was made.
    if (create(&thread, nullptr, label, entry, argument)) pthread_detach(thread);
    return 0;
}

int kivThreadStartEx(const char *label, int, KIV_THREAD_ENTRY entry, void *argument) {
    return kivThreadStart(label, entry, argument);
}

pthread_t kivThreadStartJoinable(const char *label, pthread_t *slot, const pthread_attr_t *attributes,
                                 KIV_THREAD_ENTRY entry, void *argument) {
    pthread_t thread{};
    if (!create(&thread, attributes, label, entry, argument)) thread = pthread_t{};
    // Written after the thread has started, so the entry cannot count on finding its own handle in
    // the slot. A failed start stores a value-initialised pthread_t.
    if (slot) *slot = thread;
    return thread;
}

void kivThreadRunWorkers(const char *label, uint32_t count, KIV_THREAD_ENTRY entry, void *argument) {
    if (!entry) return;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    std::vector<pthread_t> started;
    for (uint32_t i = 0; i < count; ++i) {
        pthread_t thread{};
        if (create(&thread, &attributes, label, entry, argument)) started.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    // With a count of zero, or when no thread could be made, the entry runs once on the caller.
    // Otherwise fewer workers than asked for may run, so the work must not depend on their number.
    if (started.empty()) entry(argument);
    for (pthread_t thread : started)
        pthread_join(thread, nullptr);
}

KIV_THREAD_WORK *kivThreadWorkCreate(KIV_CONTAINER *first, void *owner) {
    auto *work = static_cast<KIV_THREAD_WORK *>(KIV_MALLOC(sizeof(KIV_THREAD_WORK)));
    if (!work) return nullptr;
    // Just the first container slot is set; kivThreadWorkFree tests the other slots and the texts
    // for null, so it relies on KIV_MALLOC handing out zeroed memory.
    work->containers[0] = first;
    work->owner = owner;
    return work;
}

void kivThreadWorkFree(KIV_THREAD_WORK *work) {
    if (!work) return;
    // Loaded once, so a concurrent kivThreadSetContainerFree cannot switch functions between two
    // containers of the same work.
    KIV_THREAD_CONTAINER_FREE_FN release = containerFree.load();
    for (KIV_CONTAINER *container : work->containers)
        if (container && release) release(container);
    for (char *text : work->texts)
        if (text) KIV_FREE(text);
    KIV_FREE(work);
}

KIV_THREAD_CONTAINER_FREE_FN kivThreadSetContainerFree(KIV_THREAD_CONTAINER_FREE_FN release) {
    // Returns the previous function in the same atomic step, so a caller can put it back later.
    return containerFree.exchange(release);
}
