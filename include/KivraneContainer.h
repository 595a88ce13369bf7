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
#include <string>
#include <vector>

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
    KIV_CONTAINER_TYPE_ARRAY = 11, // owned nested containers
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
// A container declared as the model is, without its values: the same name,
// capacity, object ids and types, object names and declaration flags (the
// assigned and modified marks left off). For a kind made many times: one
// copy of a model declared once, instead of each object declared anew. A
// fixed-capacity container shares the model's name and object names (its
// names are copied once one is changed): the model must not change and must
// outlive it (a template never changes and is never freed). The model is not
// live-checked; null for a null model.
KIV_CONTAINER *kivContainerCreateLike(const KIV_CONTAINER *model, const char *file, uint64_t line);
// Gives each fixed-capacity container later made like this model a room of
// `bytes` in its own block, from which its short string and binary values are
// cut instead of taking a block each (a value that does not fit in what is
// left takes a block of its own). For a kind made many times with short
// texts, such as a file's path and digests. A cut is never given back: a
// value replaced again and again soon takes blocks of its own. 0 for a
// growing model, more than 65,535 bytes, or a model that has a room itself.
int kivContainerModelRoomSet(KIV_CONTAINER *model, uint32_t bytes);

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
int kivContainerBinarySet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const void *bytes,
                          uint32_t length);
// Stores the UTF-16 text as UTF-8 bytes, terminating NUL included.
int kivContainerBinarySetW(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char16_t *text);
// Stores the data zlib-compressed; only a binary object with data is changed.
int kivContainerCompressSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const void *data,
                            uint32_t length);
// The nested container belongs to the array from then on.
int kivContainerArrayAdd(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, KIV_CONTAINER *nested);
void kivContainerInc(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
void kivContainerDec(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
void kivContainerAdd64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint64_t delta);
void kivContainerSub64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint64_t delta);
int kivContainerClear(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
// The same for a secret: a string or binary value's bytes are overwritten
// (OpenSSL's cleanse) before they are freed.
int kivContainerWipe(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);

// ---- Reads ---------------------------------------------------------------

// The value word: the integer, or the string, binary or raw pointer; 0 for types 8 and 10.
uint64_t kivContainerGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file, uint64_t line);
const char *kivContainerInternalGetStr(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file,
                                       uint64_t line);
uint32_t kivContainerInternalGetUint(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file,
                                     uint64_t line);
// Several unsigned values read under one lock, as kivContainerInternalGetUint
// reads each (0 for a missing object or an id of another type).
void kivContainerGetUints(KIV_CONTAINER *container, const KIV_CONTAINER_OID *oids, uint32_t *values,
                          size_t count);
double kivContainerGetDouble(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
uint64_t kivContainerGetUint64(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *file,
                               uint64_t line);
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
// The text of a string object; "" when the container or the object is missing.
std::string kivContainerText(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);

// ---- Flags held in the value of a type 1 object --------------------------

int kivContainerFlagSet2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits);
int kivContainerFlagClear2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits);
int kivContainerIsFlagSet2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits);
int kivContainerFlagAssign2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bits, int on);
// A hand-over in one step under the container's lock: when the flag word holds
// every bit of `need` and none of `refuse`, and (unless guardOid is 0) the
// type-1 object guardOid does not hold guardValue, sets `set` and then clears
// `clear` in the flag word. 1 when the test held and the change was made, else
// 0 (also for a bad handle or id). Two threads racing for the same bits never both get 1.
int kivContainerFlagChange2(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t need, uint32_t refuse,
                            uint32_t set, uint32_t clear, KIV_CONTAINER_OID guardOid = 0,
                            uint32_t guardValue = 0);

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

// ---- Streams (version 5) and record files --------------------------------
// The one binary form of a record, read and written by peers: little-endian
// header words, big-endian object records. Readers never look outside the
// bytes they are given.

struct KIV_LIST;

// The version word that opens every KIV_CONTAINER_STREAM_V5 stream.
constexpr uint32_t KIV_CONTAINER_STREAM_V5 = 5;

// A new stream buffer (free with kivContainerStreamFree) and its length; null with length 0 on failure.
uint8_t *kivContainerStreamCreate(KIV_CONTAINER *container, uint32_t *outLength, const char *file,
                                  uint64_t line);
uint8_t *kivContainerStreamCreateV5(KIV_CONTAINER *container, uint32_t *outLength, const char *file,
                                    uint64_t line);
int kivContainerStreamFree(uint8_t *stream);
// The bytes of kivContainerStreamCreate handed out in pieces instead of one
// new buffer: `begin` learns the stream's length first, then `write` gets the
// pieces in order, a binary value as it is, never copied. Either callback
// returning 0 ends the stream there. The container stays locked throughout.
// 1 when the whole stream was written, 0 otherwise.
typedef int (*KIV_STREAM_BEGIN)(void *context, uint32_t length);
typedef int (*KIV_STREAM_WRITE)(void *context, const uint8_t *bytes, uint32_t length);
int kivContainerStreamWrite(KIV_CONTAINER *container, KIV_STREAM_BEGIN begin, KIV_STREAM_WRITE write,
                            void *context);
// Fills `buffer` with the next bytes of a value, at most `capacity` of them;
// the count given, 0 at its end or on failure.
typedef uint32_t (*KIV_STREAM_SOURCE)(void *context, uint8_t *buffer, uint32_t capacity);
// kivContainerStreamWrite with the binary object `oid` streamed as `length`
// bytes taken from `source` in pieces, in place of its own value: a value of
// many megabytes (a report in a file) goes out without a copy held whole.
// The bytes are those of the container holding that value. 0 when the
// container has no binary object `oid` or the source gives fewer bytes.
int kivContainerStreamWriteSourced(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t length,
                                   KIV_STREAM_SOURCE source, void *sourceContext, KIV_STREAM_BEGIN begin,
                                   KIV_STREAM_WRITE write, void *context);
// A new unnamed container decoded from a stream; null for anything but a whole, valid stream.
KIV_CONTAINER *kivContainerFromStream(const void *stream, uint32_t length, const char *messageSource,
                                      const char *file, uint64_t line);
// The reader proper: `afterVersion` points just past the version word of a stream of `length` bytes.
KIV_CONTAINER *_kivContainerFromStreamV5(const uint8_t *afterVersion, uint32_t length,
                                         const char *messageSource, const char *file, uint64_t line);

// A binary object holding one nested container stream (flag 0x800) or a list stream (flag 0x1000).
int kivContainerBinarySetCon(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, KIV_CONTAINER *nested);
KIV_CONTAINER *kivContainerBinaryGetCon(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
void kivContainerBinaryTableSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, KIV_LIST *list);
KIV_LIST *kivContainerBinaryTableGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);

// A list stream: per container a little-endian length and its stream.
uint8_t *kivContainerListStreamCreate(KIV_LIST *list, uint32_t *outLength, const char *file, uint64_t line);
// The bytes of kivContainerListStreamCreate given piece by piece by
// kivContainerListSourceGive (a KIV_STREAM_SOURCE), each record streamed as
// its turn comes: a list of many thousand records goes out without its stream
// held whole. Null when the list has no record to stream; `outLength` is the
// stream's length. The list and its records must not change while the source
// is in use (a change makes the source end short and give 0). Rewind starts
// the same bytes again; free ends the source, never the list.
struct KIV_LIST_SOURCE;
KIV_LIST_SOURCE *kivContainerListSourceCreate(KIV_LIST *list, uint32_t *outLength);
uint32_t kivContainerListSourceGive(void *source, uint8_t *buffer, uint32_t capacity);
void kivContainerListSourceRewind(KIV_LIST_SOURCE *source);
void kivContainerListSourceFree(KIV_LIST_SOURCE *source);
// Decodes a list stream into the list (emptied first when clearFirst; appended, or put at the head
// when !appendAtEnd). Keeps what decoded before a bad record. 1 whenever list and data are given.
int kivContainerListStreamLoad(KIV_LIST *list, const void *data, uint32_t length, int clearFirst,
                               int appendAtEnd, const char *file, uint64_t line);

// Record files (owner read/write only). A save writes a temporary file in the
// same folder and renames it over the old one, so a failed save leaves the old file whole.
int kivContainerFileSave(KIV_CONTAINER *container, const char *path);
KIV_CONTAINER *kivContainerFileLoad(const char *path);
int kivContainerListFileSave(KIV_LIST *list, const char *path);
// Null when the file is missing, unreadable or holds any bad record.
KIV_LIST *kivContainerListFileLoad(const char *path);

// ---- Container lists -----------------------------------------------------

// A KIV_LIST whose free callback releases each container through kivContainerFree.
KIV_LIST *kivContainerListCreate(const char *file, uint64_t line);
// The same list, its containers carrying their own link (kivListCreateLinked):
// an insertion allocates nothing and a taking out frees nothing, so a queue
// of records passed from list to list costs no allocation per step. A
// container is in at most one such list at a time, once; a list of the
// other kind may hold it meanwhile. Between two such lists kivListMoveAll
// moves the links along.
KIV_LIST *kivContainerListCreateLinked(const char *file, uint64_t line);
int kivContainerListDestroy(KIV_LIST *list, const char *file, uint64_t line);

struct KIV_HASH;

// First container whose string object is set and equals the text, ignoring
// letter case; with remove, it is taken out of the list and belongs to the caller.
KIV_CONTAINER *kivContainerListFindStr(KIV_LIST *list, KIV_CONTAINER_OID oid, const char *text, int remove);
KIV_CONTAINER *kivContainerListFindStr3(KIV_LIST *list, KIV_CONTAINER_OID oid1, const char *text1,
                                        KIV_CONTAINER_OID oid2, const char *text2, KIV_CONTAINER_OID oid3,
                                        const char *text3);
KIV_CONTAINER *kivContainerListFindUint(KIV_LIST *list, KIV_CONTAINER_OID oid, uint32_t value, int remove);
// A missing string counts as empty here.
KIV_CONTAINER *kivContainerListFindStrUint(KIV_LIST *list, KIV_CONTAINER_OID stringOid, const char *text,
                                           KIV_CONTAINER_OID uintOid, uint32_t value, int remove);
KIV_CONTAINER *kivContainerHashFindStr(KIV_HASH *table, KIV_CONTAINER_OID oid, const char *text, int remove);
// Mode 0: duplicates appended; 1: containers moved; other: the same handles shared by both lists.
// The number of source entries visited.
uint32_t kivContainerListCopy(KIV_LIST *destination, KIV_LIST *source, int mode);
// A list without a release callback holding the same containers.
KIV_LIST *kivContainerListShallowCopy(KIV_LIST *list, const char *file, uint64_t line);
// The comparison gets pointers to two KIV_CONTAINER handles (qsort convention).
void kivContainerListSort(KIV_LIST *list, int (*compare)(const void *, const void *));
void kivContainerListSortStr(KIV_LIST *list, KIV_CONTAINER_OID oid, int unused);
// Flag bit 0: move the containers (the list is then destroyed); else duplicates, the list untouched.
std::vector<KIV_CONTAINER *> &kivContainerListToVector(std::vector<KIV_CONTAINER *> &out, KIV_LIST *list,
                                                       int flags);
void kivContainerVectorFree(std::vector<KIV_CONTAINER *> &vector);

// ---- Copies, comparison and schema templates -----------------------------

// A schema factory: makes a new container of one kind with all its objects declared.
typedef KIV_CONTAINER *(*KIV_CONTAINER_FACTORY)(void);

// Copies the values of positions whose ids agree; 1 when the two then compare equal.
int kivContainerCopy(KIV_CONTAINER *destination, KIV_CONTAINER *source);
// A copy handed over in one step, for a destination that other code reads
// while the copy is made elsewhere. kivContainerPrepareTakeOver turns the
// source into what the destination would be after kivContainerCopy: its
// values stay (a binary object without data is cleared), its marks and
// change count become those the copy would leave on the destination. It only
// reads the destination; 0, touching nothing, when the two differ in their
// objects (ids and types at every position, slots) or hold arrays.
int kivContainerPrepareTakeOver(KIV_CONTAINER *destination, KIV_CONTAINER *source);
// Gives the destination the prepared source's objects, marks and change
// count at once, the source getting the destination's (to be freed); 0,
// touching nothing, when the two no longer agree in their slots (or memory
// for a value that must leave a room runs out). The destination must not
// have changed since the preparation.
int kivContainerTakeOver(KIV_CONTAINER *destination, KIV_CONTAINER *source);
KIV_CONTAINER *_kivContainerDup(KIV_CONTAINER *container, const char *file, uint64_t line);
#define kivContainerDup(c) _kivContainerDup((c), __FILE__, __LINE__)
// 1 when equal; otherwise 0 and *outOid names the first differing object.
int _kivContainerCompareEqualInternal(KIV_CONTAINER *a, KIV_CONTAINER *b, KIV_CONTAINER_OID *outOid);
// The factory's container, made once and cached; read-only for its users.
KIV_CONTAINER *kivContainerTemplate(KIV_CONTAINER_FACTORY factory);
const char *kivContainerTemplateOidName(KIV_CONTAINER_OID oid, KIV_CONTAINER_FACTORY factory);
int kivContainerSetName(KIV_CONTAINER *container, const char *name);
int kivContainerOidNameSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, const char *name);
int kivContainerOidFlagSet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, int32_t flags);
// Gives a nameless container the names, name and declaration flags of its schema; the number of objects
// named.
int kivContainerNamesApply(KIV_CONTAINER *container, KIV_CONTAINER_FACTORY factory);
int _kivContainerUpdateChange(KIV_CONTAINER *container, KIV_CONTAINER_FACTORY factory);
// The container to use from now on: the same one, or a new one of the factory holding the old values.
KIV_CONTAINER *kivContainerUpdateConInPlace(KIV_CONTAINER *container, KIV_CONTAINER_FACTORY factory);
KIV_LIST *kivContainerListUpdateInPlace(KIV_LIST *list, KIV_CONTAINER_FACTORY factory, int *updated);
KIV_CONTAINER *kivContainerFileLoadUpdate(const char *path, KIV_CONTAINER_FACTORY factory);
KIV_LIST *kivContainerListFileLoadUpdate(const char *path, KIV_CONTAINER_FACTORY factory, int *updated);
