// Named worker threads of the C-style layers, and KIV_THREAD_WORK, the
// parameter block a coordinator hands to the pool of workers it starts and
// joins itself. Threads of the base and client libraries start only here;
// each carries its label as its system name, cut to the kernel's 15 characters.
#pragma once

#include <cstdint>
#include <pthread.h>

struct KIV_CONTAINER;

typedef void *(*KIV_THREAD_ENTRY)(void *argument);

// Starts a detached thread. Always 0, also when the thread could not be made:
// callers must not rely on it running.
int kivThreadStart(const char *label, KIV_THREAD_ENTRY entry, void *argument);
// The same; `unused` is ignored.
int kivThreadStartEx(const char *label, int unused, KIV_THREAD_ENTRY entry, void *argument);
// Starts a thread with the caller's attributes (set joinable to join it) and
// returns its handle, also stored in `slot`. A zero handle when it could not be made.
pthread_t kivThreadStartJoinable(const char *label, pthread_t *slot, const pthread_attr_t *attributes,
                                 KIV_THREAD_ENTRY entry, void *argument);

// Starts `count` joinable threads of `entry` on the argument and waits for
// them all; the caller runs the entry itself when none could start.
void kivThreadRunWorkers(const char *label, uint32_t count, KIV_THREAD_ENTRY entry, void *argument);

// Workers read the block; they update only what the borrowed pointers point to
// and guard it themselves.
struct KIV_THREAD_WORK {
    KIV_CONTAINER *containers[4]; // owned; released with the block
    void *owner;                  // borrowed: the object the workers serve
    void *source;                 // borrowed: where the workers take work from
    void *shared;                 // borrowed: the coordinator's counter or result word
    void *spare[4];               // general-purpose, unused by the library
    char *texts[5];               // owned heap texts, freed with the block
    int32_t params[2];            // e.g. a mode and the number of queued items
};

KIV_THREAD_WORK *kivThreadWorkCreate(KIV_CONTAINER *first, void *owner);
void kivThreadWorkFree(KIV_THREAD_WORK *work);

// How kivThreadWorkFree releases its container slots. The record layer
// installs its release here; until one is installed, container slots are left
// alone. Gives back the release it replaced, so a caller can put it back.
typedef int (*KIV_THREAD_CONTAINER_FREE_FN)(KIV_CONTAINER *container);
KIV_THREAD_CONTAINER_FREE_FN kivThreadSetContainerFree(KIV_THREAD_CONTAINER_FREE_FN release);
