// The layout of KIV_CONTAINER, shared only by the sources of the container
// facility (values, release, stream, copies). Nothing outside src/ includes it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "KivraneContainer.h"
#include "KivraneList.h"

// An object's type says which member of its value is live: a record made
// per file holds many objects, so they share one word. Its id is not kept
// whole: a declared object's index is its position, so only the type it was
// declared with is (which a stream may have given another value type).
struct KivContainerObject {
    uint16_t type;
    uint16_t oidType; // 1 + the type of the id it was declared with; 0: never declared (id 0)
    int32_t length;   // buffer size of a string or binary value; element count of an array
    union {
        uint64_t value; // integer, string/binary/raw pointer, or KIV_CONTAINER ** of an array
        uint64_t u64;   // KIV_CONTAINER_TYPE_UINT64
        double dbl;     // KIV_CONTAINER_TYPE_DOUBLE
    };
};

static_assert(sizeof(KivContainerObject) == 16, "a record made per file holds many objects");

// The id of the object at `index`: 0 for a slot never declared.
inline uint32_t kivContainerObjectOid(const KivContainerObject &o, uint32_t index) {
    return o.oidType ? (uint32_t(o.oidType - 1) << 16) | (index & 0xFFFFu) : 0;
}

// Which arrays share a block with another or belong to a model
// (KIV_CONTAINER::joined): they are never freed on their own.
enum : uint32_t {
    KIV_CONTAINER_JOINED_NAME = 0x1,  // the name text is in the struct's block, or the model's
    KIV_CONTAINER_JOINED_NAMES = 0x2, // the name table follows the struct in its block, or is the model's
    KIV_CONTAINER_JOINED_FLAGS = 0x4, // the flags follow the objects in their block
    KIV_CONTAINER_SHARED_NAMES = 0x8, // the name table is the model's: copied before it is written
    // The objects follow the struct in its block (fixed capacity only: a
    // growing container never holds them, so its objects can always be resized).
    KIV_CONTAINER_JOINED_OBJECTS = 0x10,
    // The record has a value room after its flags, in the block that holds
    // its objects (made by kivContainerCreateLike from a model that states one).
    KIV_CONTAINER_JOINED_ROOM = 0x20,
};

struct KIV_CONTAINER {
    char *name;
    pthread_mutex_t mutex; // guards objects, names, flags and count of a growing container
    uint32_t capacity;     // 0: grows as objects are declared
    uint32_t count;
    int32_t changeCount;
    // Short string and binary values are cut from the room instead of taking
    // blocks of their own; a cut is never given back, and a value in the room
    // is never freed on its own nor held by another container. A model's
    // roomSize is the room its likes get (it has one itself only with JOINED_ROOM).
    uint16_t roomSize;
    uint16_t roomUsed; // bytes cut so far
    KivContainerObject *objects;
    const char **names; // interned texts, never freed; null when there is no name table
    int32_t *flags;
    uint32_t allocated; // slots allocated in objects/flags (and names, when present)
    uint32_t joined;    // KIV_CONTAINER_JOINED_* bits
    KIV_NODE link;      // the list's, while the container is in a list of kivContainerListCreateLinked
};

// The live check: 1 when the handle may be used. A label asks for the report on failure.
int kivContainerLiveCheck(const KIV_CONTAINER *container, const char *label, const char *file, uint64_t line);

// Writes a report through the installed log handle (dropped when none is installed).
void kivContainerReport(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Standard id check after the live check; the caller holds the mutex when the operation locks.
inline bool kivContainerOidValid(const KIV_CONTAINER *c, uint32_t oid) {
    uint32_t index = oid & 0xFFFFu;
    uint32_t type = oid >> 16;
    return index < c->count && type < KIV_CONTAINER_TYPE_COUNT && uint32_t(c->objects[index].type) == type;
}

// Makes a name table the model lends the container's own before it is
// written or grown; false when the copy cannot be made. Caller holds the mutex.
bool kivContainerNamesOwn(KIV_CONTAINER *container);

// Interned object name: one shared copy per text, alive until the process ends.
const char *kivContainerNameIntern(const char *name);

// The first byte of a room (JOINED_ROOM only): it follows the flags, which
// follow the objects, and objects in the struct's block never move.
inline char *kivContainerRoom(const KIV_CONTAINER *c) {
    return reinterpret_cast<char *>(c->objects + c->capacity) + size_t(c->capacity) * sizeof(int32_t);
}

// True when the value word points into the container's own room.
inline bool kivContainerInRoom(const KIV_CONTAINER *c, uint64_t value) {
    if (!(c->joined & KIV_CONTAINER_JOINED_ROOM)) return false;
    const uintptr_t room = reinterpret_cast<uintptr_t>(kivContainerRoom(c));
    return value >= room && value < room + c->roomSize;
}

// A block of `length` bytes (at least 1) for a string or binary value of the
// container: cut from its room when the rest of the room holds it, else a
// KIV_MALLOC block. Null when neither can be had. Caller holds the mutex.
void *kivContainerValueBlock(KIV_CONTAINER *c, uint64_t length);
// Frees a string or binary value's block unless it lies in the container's room.
void kivContainerValueFree(KIV_CONTAINER *c, void *block);

// Frees an object's value (nested containers go to the deferred free) and zeroes it; caller holds the mutex.
void kivContainerObjectRelease(KIV_CONTAINER *c, KivContainerObject *object);

// The bodies of the value setters and of declaration, for a caller that holds
// the mutex or owns a container no other thread can see yet. Each validates the id.
int kivContainerDeclareLocked(KIV_CONTAINER *c, const char *interned, int32_t flags, uint32_t oid);
int kivContainerSetLocked(KIV_CONTAINER *c, uint32_t oid, uint64_t value);
int kivContainerBinarySetLocked(KIV_CONTAINER *c, uint32_t oid, const void *bytes, uint32_t length);
int kivContainerSetDoubleLocked(KIV_CONTAINER *c, uint32_t oid, double value);
int kivContainerSetUint64Locked(KIV_CONTAINER *c, uint32_t oid, uint64_t value);
int kivContainerArrayAddLocked(KIV_CONTAINER *c, uint32_t oid, KIV_CONTAINER *nested);
// Clears the object at a valid index as kivContainerClear does.
void kivContainerClearLocked(KIV_CONTAINER *c, uint32_t index);
