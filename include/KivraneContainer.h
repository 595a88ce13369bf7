// KIV_CONTAINER, the typed record every farm message, settings file, saved
// login and database row is made of: a mutex-guarded array of typed objects,
// each addressed by an object id (type << 16) | index.
//
// Every call takes the handle first and answers a null handle, a handle that
// is not a live container (when the live check is on), an id of the wrong type
// or an index beyond the object count with its failure value, touching
// nothing. A container is released through a deferred free: the thread that
// drops a large record never pays for tearing it down.
//
// Ownership: a container handed to an array object, a list with a release
// callback or kivContainerFree belongs to its new holder from then on; texts
// and bytes returned by the read calls stay owned by the container.
#pragma once

#include <cstdint>


struct KIV_CONTAINER;
class KivraneCStore;

typedef uint32_t KIV_CONTAINER_OID;

// Object types (the high 16 bits of an object id).
enum {
    KIV_CONTAINER_TYPE_INT = 0,
    KIV_CONTAINER_TYPE_UINT = 1,
    KIV_CONTAINER_TYPE_SHORT = 2,
    KIV_CONTAINER_TYPE_USHORT = 3,
    KIV_CONTAINER_TYPE_BYTE = 4,
    KIV_CONTAINER_TYPE_UBYTE = 5,
    KIV_CONTAINER_TYPE_BINARY = 6,
    KIV_CONTAINER_TYPE_STRING = 7,
    KIV_CONTAINER_TYPE_DOUBLE = 8,
    KIV_CONTAINER_TYPE_POINTER = 9, // raw pointer, not owned, never serialised
    KIV_CONTAINER_TYPE_UINT64 = 10,
    KIV_CONTAINER_TYPE_ARRAY = 11,  // owned nested containers
    KIV_CONTAINER_TYPE_COUNT = 12,
};

#define KIV_CONTAINER_OID_MAKE(type, index) ((uint32_t(type) << 16) | (uint32_t(index) & 0xFFFFu))

// Object flag bits the container acts on; every other bit is stored and copied untouched.
enum {
    KIV_CONTAINER_FLAG_ASSIGNED = 0x1,
    KIV_CONTAINER_FLAG_ALWAYS_SET = 0x4,
    KIV_CONTAINER_FLAG_MODIFIED = 0x20,
    KIV_CONTAINER_FLAG_CONTAINER = 0x800, // the binary value holds one container stream
    KIV_CONTAINER_FLAG_TABLE = 0x1000,    // the binary value holds a container-list stream
};

#define KIV_CONTAINER_MAX_CAPACITY 65534u

// ---- Creation and release ----------------------------------------------

// capacity 0: the container grows as objects are declared, strictly in index order.
KIV_CONTAINER *kivContainerCreate(uint32_t capacity, const char *file, uint64_t line);
// A named container; it has a table of object names when its capacity is fixed.
KIV_CONTAINER *kivContainerCreateNamed(const char *name, uint32_t capacity, const char *file, uint64_t line);

// Hands the container to the thread CONTAINER_OFFLOAD_FREE and returns 1 at
// once; destroys it in the caller's thread when more than 99,999 releases are
// already waiting. A null or dead handle is accepted and has no effect.
int kivContainerFree(KIV_CONTAINER *container, const char *file, uint64_t line);
// Destroys at once in the caller's thread; 0 when the live check fails.
int kivContainerDestroy(KIV_CONTAINER *container, const char *file, uint64_t line);
// Switches the live-container check on or off; set once at start-up, before containers are made.
void kivContainerCheckEnable(int on);

// Releases handed to the deferred free that are not destroyed yet.
uint64_t kivContainerFreePending(void);
// While held, the deferred-free thread leaves its queue alone (diagnostics and tests).
void kivContainerFreeHold(int hold);

// Where the container facility writes its reports (level 8, error). None is
// installed by default, and then reports are dropped.
typedef void (*KivContainerLogFn)(int level, const char *text);
void kivContainerLogSet(KivContainerLogFn log);

// ---- Declaration ---------------------------------------------------------

int kivContainerDeclare(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
int kivContainerDeclareName(KIV_CONTAINER *container, const char *name, int32_t flags, KIV_CONTAINER_OID oid);

// ---- Values --------------------------------------------------------------

// Types 0 to 5: the value cut to the type's width. Type 7: value is a
// const char * whose text is copied (null empties the string and gives 0, as
// does the pointer the object already holds). Types 6, 8, 9, 10, 11: the word
// is stored as it is in the value word (how raw pointers of type 9 are set).
int kivContainerSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint64_t value);
inline int kivContainerSetString(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *text) {
    return kivContainerSet(container, oid, uint64_t(uintptr_t(text)));
}
int kivContainerSetDouble(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, double value);
int kivContainerSetUint64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint64_t value);
// Null bytes or length 0 clear the object and give 1.
int kivContainerBinarySet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const void *bytes, uint32_t length);
// Stores the UTF-16 text as UTF-8 bytes, terminating NUL included.
int kivContainerBinarySetW(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char16_t *text);
// Stores the data zlib-compressed; only a binary object with data is changed.
int kivContainerCompressSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const void *data, uint32_t length);
// The nested container belongs to the array from then on.
int kivContainerArrayAdd(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, KIV_CONTAINER *nested);
void kivContainerInc(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
void kivContainerDec(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
void kivContainerAdd64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint64_t delta);
void kivContainerSub64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint64_t delta);
int kivContainerClear(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);

// ---- Reads ---------------------------------------------------------------

// The value word: the integer, or the string, binary or raw pointer; 0 for types 8 and 10.
uint64_t kivContainerGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
const char *kivContainerInternalGetStr(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file,
                                       uint64_t line);
uint32_t kivContainerInternalGetUint(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file,
                                     uint64_t line);
double kivContainerGetDouble(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
uint64_t kivContainerGetUint64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
// The bytes (owned by the container) and their length; null with length 0 when empty.
const uint8_t *kivContainerBinaryGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t *outLength);
// The bytes read as UTF-8, as a UTF-16 text held by the store.
const char16_t *kivContainerBinaryGetW(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, KivraneCStore *store);
// A new buffer (free with kivMemoryFree) with the inflated bytes.
uint8_t *kivContainerCompressGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t *outLength);
int kivContainerIsSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);

#define KIV_CONTAINER_GET(c, oid) kivContainerGet((c), (oid), __FILE__, __LINE__)
#define KIV_CONTAINER_GET_STR(c, oid) kivContainerInternalGetStr((c), (oid), __FILE__, __LINE__)
#define KIV_CONTAINER_GET_UINT(c, oid) kivContainerInternalGetUint((c), (oid), __FILE__, __LINE__)
#define KIV_CONTAINER_GET_UINT64(c, oid) kivContainerGetUint64((c), (oid), __FILE__, __LINE__)

// ---- Flags held in the value of a type 1 object --------------------------

int kivContainerFlagSet2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits);
int kivContainerFlagClear2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits);
int kivContainerIsFlagSet2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits);
int kivContainerFlagAssign2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits, int on);

// ---- Object flag words ---------------------------------------------------
// These do not lock: use them only while no other thread changes the container.

int kivContainerFlagSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, int32_t bits);
int kivContainerFlagClear(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, int32_t bits);
int kivContainerIsFlagSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, int32_t bits);
int32_t kivContainerOidFlag(KIV_CONTAINER *container, KIV_CONTAINER_OID oid); // takes the mutex
void kivContainerClearAllFlags(KIV_CONTAINER *container, int32_t bits);
void kivContainerClearModifiedFlags(KIV_CONTAINER *container);
// Objects marked modified since the modified flags were last cleared.
int32_t kivContainerChangeCount(KIV_CONTAINER *container);

// ---- Introspection -------------------------------------------------------

uint32_t kivContainerNumObjects(KIV_CONTAINER *container);
KIV_CONTAINER_OID kivContainerOid(KIV_CONTAINER *container, uint32_t position);
uint32_t kivContainerOidType(KIV_CONTAINER_OID oid);
const char *kivContainerOidName(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
const char *kivContainerGetName(KIV_CONTAINER *container);
void kivContainerNameListClear(KIV_CONTAINER *container);
uint64_t kivContainerSize(KIV_CONTAINER *container);
