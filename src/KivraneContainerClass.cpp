// Around the typed record: copies, comparison and duplicates; schema
// templates and schema upgrades of stored records; lists of records (lookups,
// copies, sorting, vectors). Copies take the destination's mutex before the
// source's; list walks hold the list's lock and take each record's mutex inside.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneContainerInternal.h"
#include "KivraneHash.h"
#include "KivraneList.h"
#include "KivraneMemory.h"

namespace {

// Works on records whose objects are addressed by ids with the type in the high 16 bits and the
// position in the low 16, so 0x10004 is type 1 at position 4. Calls on two records check that both
// are live, lock both mutexes and then use helpers that expect them held. Copies go through
// copyObject and end in compareLocked, while the prepare and take-over pair reaches the same
// values by exchanging storage. Schema upgrades build a fresh record from a factory and copy into
// it. List searches share findInList, and sorting by string passes its key through a lock-guarded
// global.
inline uint32_t indexOf(uint32_t oid) {
    return oid & 0xFFFFu;
}
inline uint32_t typeOf(uint32_t oid) {
    return oid >> 16;
}

// Absolute values compared after rounding: equal when their ceilings or their floors agree.
bool doublesMatch(double a, double b) {
    // The sign is dropped before rounding, so -2.5 matches 2.5.
    a = std::fabs(a);
    b = std::fabs(b);
    // 2.0 and 2.9 match through the floor 2, and 1.5 and 2.0 through the ceiling 2, but 1.9 and
    // 2.1 share neither. Matching does not chain: 1.5 matches 2.0 and 2.0 matches 2.5, yet 1.5
    // does not match 2.5. A NaN on either side matches nothing.
    return std::ceil(a) == std::ceil(b) || std::floor(a) == std::floor(b);
}

// Both mutexes held (or neither container visible to others).
int compareLocked(const KIV_CONTAINER *a, const KIV_CONTAINER *b, uint32_t *outOid) {
    // Cleared up front, so a mismatch in the number of objects returns 0 with no object named. A
    // mismatch in a value stores the id of the first differing object, since the walk stops there.
    if (outOid) *outOid = 0;
    if (a->count != b->count) return 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const KivContainerObject &x = a->objects[i];
        const KivContainerObject &y = b->objects[i];
        if (x.type != y.type) continue;
        bool same = true;
        switch (x.type) {
        case KIV_CONTAINER_TYPE_INT:
        case KIV_CONTAINER_TYPE_UINT:
        case KIV_CONTAINER_TYPE_SHORT:
        case KIV_CONTAINER_TYPE_USHORT:
        case KIV_CONTAINER_TYPE_BYTE:
        case KIV_CONTAINER_TYPE_UBYTE:
            same = x.value == y.value;
            break;
        case KIV_CONTAINER_TYPE_BINARY:
            // The lengths and the presence of both pointers are settled before memcmp runs, so it
            // never gets a null pointer or reads past the shorter value.
            same = x.length == y.length && (x.value != 0) == (y.value != 0) &&
                   (!x.value ||
                    memcmp(reinterpret_cast<const void *>(uintptr_t(x.value)),
                           reinterpret_cast<const void *>(uintptr_t(y.value)), uint32_t(x.length)) == 0);
            break;
        case KIV_CONTAINER_TYPE_STRING: {
            const char *s = reinterpret_cast<const char *>(uintptr_t(x.value));
            const char *t = reinterpret_cast<const char *>(uintptr_t(y.value));
            // Two missing texts are equal, but a missing text and an empty one differ. Letter case
            // counts here, unlike in the list searches further down.
            same = (!s && !t) || (s && t && strcmp(s, t) == 0);
            break;
        }
        case KIV_CONTAINER_TYPE_DOUBLE:
            same = doublesMatch(x.dbl, y.dbl);
            break;
        case KIV_CONTAINER_TYPE_UINT64:
            same = x.u64 == y.u64;
            break;
        default:
            break; // raw pointers and arrays are not compared
        }
        if (!same) {
            if (outOid) *outOid = kivContainerObjectOid(x, i);
            return 0;
        }
    }
    return 1;
}

// Copies one object whose id agrees in both; both mutexes held.
void copyObject(KIV_CONTAINER *d, const KIV_CONTAINER *s, uint32_t i) {
    const KivContainerObject &from = s->objects[i];
    KivContainerObject &to = d->objects[i];
    uint32_t oid = kivContainerObjectOid(to, i);
    switch (to.type) {
    case KIV_CONTAINER_TYPE_INT:
    case KIV_CONTAINER_TYPE_UINT:
    case KIV_CONTAINER_TYPE_SHORT:
    case KIV_CONTAINER_TYPE_USHORT:
    case KIV_CONTAINER_TYPE_BYTE:
    case KIV_CONTAINER_TYPE_UBYTE:
        kivContainerSetLocked(d, oid, from.value);
        break;
    case KIV_CONTAINER_TYPE_BINARY:
        // Clearing comes first, so a source with no bytes leaves the destination empty instead of
        // keeping its old value. kivContainerPrepareTakeOver reproduces this case and has to
        // change along with it.
        kivContainerClearLocked(d, i);
        if (from.value && from.length > 0)
            kivContainerBinarySetLocked(d, oid, reinterpret_cast<const void *>(uintptr_t(from.value)),
                                        uint32_t(from.length));
        break;
    case KIV_CONTAINER_TYPE_STRING: {
        const char *text = reinterpret_cast<const char *>(uintptr_t(from.value));
        const char *own = reinterpret_cast<const char *>(uintptr_t(to.value));
        // Exactly equal texts are left alone; any other difference, letter case included, is copied.
        if (text && own && strcmp(text, own) == 0) break;
        kivContainerClearLocked(d, i);
        kivContainerSetLocked(d, oid, uint64_t(uintptr_t(text)));
        break;
    }
    case KIV_CONTAINER_TYPE_DOUBLE:
        kivContainerSetDoubleLocked(d, oid, from.dbl);
        break;
    case KIV_CONTAINER_TYPE_UINT64:
        kivContainerSetUint64Locked(d, oid, from.u64);
        break;
    case KIV_CONTAINER_TYPE_POINTER:
        // Only the address is copied, so both records then point at the same memory. It is written
        // directly, which leaves the flags and the change count as they were.
        to.value = from.value;
        break;
    default:
        break; // arrays are not copied
    }
}

void releaseContainer(KIV_CONTAINER *c) {
    kivContainerFree(c, __FILE__, __LINE__);
}

} // namespace

// ---- Copies and comparison ------------------------------------------------

int kivContainerCopy(KIV_CONTAINER *d, KIV_CONTAINER *s) {
    if (!kivContainerLiveCheck(d, "kivContainerCopy-1", nullptr, 0)) return 0;
    if (!kivContainerLiveCheck(s, "kivContainerCopy-2", nullptr, 0)) return 0;
    // Copying a record onto itself would lock one mutex twice, so it is refused.
    if (d == s) return 0;
    pthread_mutex_lock(&d->mutex);
    pthread_mutex_lock(&s->mutex);
    // Objects are paired by position and need the same id and type; the others keep what the
    // destination had. With 5 objects here and 3 in the source, only positions 0 to 2 can be
    // copied.
    for (uint32_t i = 0; i < d->count; ++i) {
        if (i >= s->count ||
            kivContainerObjectOid(d->objects[i], i) != kivContainerObjectOid(s->objects[i], i) ||
            d->objects[i].type != s->objects[i].type)
            continue;
        copyObject(d, s, i);
    }
    // The result tells whether the records match afterwards, not whether anything was copied. When
    // the counts differ it is 0 even though the shared positions were filled, so callers that
    // upgrade a schema have to ignore it.
    int result = compareLocked(d, s, nullptr);
    pthread_mutex_unlock(&s->mutex);
    pthread_mutex_unlock(&d->mutex);
    return result;
}

// Rewrites the source into what kivContainerCopy would have left in the destination, so that
// kivContainerTakeOver can then exchange the storage instead of copying the values. The
// destination is only read. The source changes only when both layouts agree, otherwise it stays
// untouched and the result is 0. The locks are released on return, so neither record may change
// before the take-over.
int kivContainerPrepareTakeOver(KIV_CONTAINER *d, KIV_CONTAINER *s) {
    if (!kivContainerLiveCheck(d, "kivContainerPrepareTakeOver-1", nullptr, 0)) return 0;
    if (!kivContainerLiveCheck(s, "kivContainerPrepareTakeOver-2", nullptr, 0)) return 0;
    if (d == s) return 0;
    pthread_mutex_lock(&d->mutex);
    pthread_mutex_lock(&s->mutex);
    // Ids and types must match at each position, and the unsigned cast makes a negative type fail
    // the range test as well. Arrays are refused because copyObject does not copy them.
    bool agree = d->count == s->count && d->allocated == s->allocated;
    for (uint32_t i = 0; agree && i < d->count; ++i)
        agree = kivContainerObjectOid(d->objects[i], i) == kivContainerObjectOid(s->objects[i], i) &&
                d->objects[i].type == s->objects[i].type &&
                uint32_t(d->objects[i].type) < KIV_CONTAINER_TYPE_ARRAY;
    if (agree) {
        // The marks copyObject leaves on the destination, position by position.
        const int32_t assigned = KIV_CONTAINER_FLAG_ASSIGNED, modified = KIV_CONTAINER_FLAG_MODIFIED;
        // Counting starts from the destination's figure, because the source's storage will stand
        // in for it. A position adds one only if it did not already carry the modified flag:
        // starting at 2, one unmarked integer gives 3, and one already marked leaves 2.
        int32_t changes = d->changeCount;
        for (uint32_t i = 0; i < d->count; ++i) {
            KivContainerObject &from = s->objects[i];
            int32_t flags = d->flags[i];
            bool marked = true;
            switch (from.type) {
            case KIV_CONTAINER_TYPE_INT:
            case KIV_CONTAINER_TYPE_UINT:
                // Narrowed to the width of the type, as the value would be after being stored: for
                // the 16-bit types below, 0x12345 becomes 0x2345.
                from.value = uint32_t(from.value);
                break;
            case KIV_CONTAINER_TYPE_SHORT:
            case KIV_CONTAINER_TYPE_USHORT:
                from.value = uint16_t(from.value);
                break;
            case KIV_CONTAINER_TYPE_BYTE:
            case KIV_CONTAINER_TYPE_UBYTE:
                from.value = uint8_t(from.value);
                break;
            case KIV_CONTAINER_TYPE_STRING: {
                const char *text = reinterpret_cast<const char *>(uintptr_t(from.value));
                const char *own = reinterpret_cast<const char *>(uintptr_t(d->objects[i].value));
                // copyObject skips an equal text, so the destination's flags are carried over here
                // without new marks.
                if (text && own && strcmp(text, own) == 0) marked = false; // left alone
                if (!text) from.length = 0;
                break;
            }
            case KIV_CONTAINER_TYPE_BINARY:
                if (!from.value || from.length <= 0) {
                    // Releasing matches the clear in copyObject: the assigned flag goes, the
                    // modified flag is set, and the common marking below is skipped because it
                    // would set the assigned flag again.
                    kivContainerObjectRelease(s, &from); // the copy leaves a cleared object
                    flags &= ~assigned;
                    if (!(flags & modified)) ++changes;
                    flags |= modified;
                    marked = false;
                }
                break;
            case KIV_CONTAINER_TYPE_POINTER:
                marked = false;
                break;
            default:
                break;
            }
            if (marked) {
                if (!(flags & modified)) ++changes;
                flags |= assigned | modified;
            }
            // The source receives the flags worked out from the destination's, and its own earlier
            // flags are dropped.
            s->flags[i] = flags;
        }
        s->changeCount = changes;
    }
    pthread_mutex_unlock(&s->mutex);
    pthread_mutex_unlock(&d->mutex);
    return agree ? 1 : 0;
}

namespace {

// A value cut from one container's room, copied for the container it goes to.
struct RoomCopy {
    KIV_CONTAINER *owner;
    uint32_t index;
    void *copy;
};

// Before the values of `a` and `b` trade places: a copy, for the other
// container (from its room or a block of its own), of each value that lies
// in its holder's room, since that room goes when its holder is freed. False,
// with every copy given back, when one cannot be made. Both mutexes held.
bool copyRoomValues(KIV_CONTAINER *a, KIV_CONTAINER *b, std::vector<RoomCopy> &copies) {
    if (!((a->joined | b->joined) & KIV_CONTAINER_JOINED_ROOM)) return true;
    // Making a copy may use up room in the receiving container, so both fill marks are saved and
    // put back if a later copy fails. Without that, the abandoned copies would go on taking up
    // space.
    const uint16_t aUsed = a->roomUsed, bUsed = b->roomUsed;
    for (uint32_t i = 0; i < a->count; ++i) {
        for (KIV_CONTAINER *holder : {a, b}) {
            const KivContainerObject &o = holder->objects[i];
            // Only strings and binaries with bytes inside the holder's room need a copy. A value
            // in a block of its own can change hands by its pointer alone.
            if ((o.type != KIV_CONTAINER_TYPE_STRING && o.type != KIV_CONTAINER_TYPE_BINARY) ||
                o.length <= 0 || !kivContainerInRoom(holder, o.value))
                continue;
            KIV_CONTAINER *taker = holder == a ? b : a;
            void *copy = kivContainerValueBlock(taker, uint32_t(o.length));
            if (!copy) {
                for (const RoomCopy &made : copies)
                    kivContainerValueFree(made.owner, made.copy);
                copies.clear();
                a->roomUsed = aUsed;
                b->roomUsed = bUsed;
                return false;
            }
            memcpy(copy, reinterpret_cast<const void *>(uintptr_t(o.value)), size_t(o.length));
            copies.push_back(RoomCopy{taker, i, copy});
        }
    }
    return true;
}

} // namespace

// Exchanges objects, flags and change counts between two records of the same shape. Only the
// object count and the allocated size are checked, not ids or types, so
// kivContainerPrepareTakeOver should have agreed first. The source ends up with the destination's
// old values. Names stay with the container they belong to.
int kivContainerTakeOver(KIV_CONTAINER *d, KIV_CONTAINER *s) {
    if (!kivContainerLiveCheck(d, "kivContainerTakeOver-1", nullptr, 0)) return 0;
    if (!kivContainerLiveCheck(s, "kivContainerTakeOver-2", nullptr, 0)) return 0;
    if (d == s) return 0;
    pthread_mutex_lock(&d->mutex);
    pthread_mutex_lock(&s->mutex);
    bool agree = d->count == s->count && d->allocated == s->allocated;
    if (agree && ((d->joined | s->joined) & KIV_CONTAINER_JOINED_OBJECTS)) {
        // Objects inside a container's own block stay there: the values trade
        // places instead, and a value in a room is copied out of it first.
        std::vector<RoomCopy> copies;
        // All copies are made before anything is exchanged, so when memory runs out both records
        // keep their values and the call returns 0.
        agree = copyRoomValues(d, s, copies);
        if (agree) {
            std::swap_ranges(d->objects, d->objects + d->count, s->objects);
            std::swap_ranges(d->flags, d->flags + d->count, s->flags);
            std::swap(d->changeCount, s->changeCount);
            // This has to follow the swap. Until then the slot holds the owner's old value, and
            // the swap would carry the new pointer to the wrong container. The length has already
            // moved with the object, so only the address is replaced.
            for (const RoomCopy &made : copies)
                made.owner->objects[made.index].value = uint64_t(uintptr_t(made.copy));
        }
    } else if (agree) {
        std::swap(d->objects, s->objects);
        std::swap(d->flags, s->flags);
        std::swap(d->changeCount, s->changeCount);
        // Flags sharing the objects' block go with it.
        const uint32_t joined = KIV_CONTAINER_JOINED_FLAGS;
        // Saved because the next line overwrites the destination's bits before the source's are
        // worked out. If the bits did not follow the pointers, flags that are part of another
        // block could later be taken for a block of their own, or the reverse.
        const uint32_t destinationJoined = d->joined & joined;
        d->joined = (d->joined & ~joined) | (s->joined & joined);
        s->joined = (s->joined & ~joined) | destinationJoined;
    }
    pthread_mutex_unlock(&s->mutex);
    pthread_mutex_unlock(&d->mutex);
    return agree ? 1 : 0;
}

int _kivContainerCompareEqualInternal(KIV_CONTAINER *a, KIV_CONTAINER *b, KIV_CONTAINER_OID *outOid) {
    if (outOid) *outOid = 0;
    // Two missing records count as equal, which is decided before the live checks.
    if (!a && !b) return 1;
    if (!kivContainerLiveCheck(a, "_kivContainerCompareEqualInternal-1", nullptr, 0)) return 0;
    if (!kivContainerLiveCheck(b, "_kivContainerCompareEqualInternal-2", nullptr, 0)) return 0;
    if (a == b) return 0;
    pthread_mutex_lock(&a->mutex);
    pthread_mutex_lock(&b->mutex);
    int result = compareLocked(a, b, outOid);
    pthread_mutex_unlock(&b->mutex);
    pthread_mutex_unlock(&a->mutex);
    return result;
}

// Builds a new record by declaring the same ids and then copying the values; the caller owns the
// result. A record without objects gives null, as does a failure on the way, after the partial
// copy has been destroyed.
KIV_CONTAINER *_kivContainerDup(KIV_CONTAINER *c, const char *file, uint64_t line) {
    if (!kivContainerLiveCheck(c, "_kivContainerDup", file, line)) return nullptr;
    std::vector<uint32_t> oids;
    // The ids are collected under the lock, which is released before kivContainerCopy takes it
    // again. If an object is added in between, the counts differ, the copy returns 0 and no
    // duplicate is made.
    pthread_mutex_lock(&c->mutex);
    for (uint32_t i = 0; i < c->count; ++i)
        oids.push_back(kivContainerObjectOid(c->objects[i], i));
    pthread_mutex_unlock(&c->mutex);
    if (oids.empty()) return nullptr;
    KIV_CONTAINER *dup = kivContainerCreate(uint32_t(oids.size()), file, line);
    if (!dup) return nullptr;
    // Declared in position order, so each id lands at the position held in its low half. In any
    // other order kivContainerCopy would skip the objects whose ids do not line up.
    for (uint32_t oid : oids) {
        if (!kivContainerDeclare(dup, oid)) {
            kivContainerReport("_kivContainerDup() ERROR,  Source:%s Lineno:%u  basePtr = 0x%X\n",
                               file ? file : "NULL", unsigned(line), unsigned(uintptr_t(c)));
            kivContainerDestroy(dup, __FILE__, __LINE__);
            return nullptr;
        }
    }
    if (!kivContainerCopy(dup, c)) {
        kivContainerDestroy(dup, __FILE__, __LINE__);
        return nullptr;
    }
    return dup;
}

// ---- Names and schema templates -------------------------------------------

int kivContainerSetName(KIV_CONTAINER *c, const char *name) {
    if (!kivContainerLiveCheck(c, "kivContainerSetName", nullptr, 0)) return 0;
    // The new name is duplicated before the old one is freed, so a failed allocation leaves the
    // old name in place, and passing the record's current name works. A null name removes it.
    char *copy = name ? KIV_STRDUP(name) : nullptr;
    if (name && !copy) return 0;
    // A name that lies inside the container's own block must not be freed by itself. The bit is
    // cleared below, so the new name, which has its own block, is freed the next time.
    if (c->name && !(c->joined & KIV_CONTAINER_JOINED_NAME)) KIV_FREE(c->name);
    c->name = copy;
    c->joined &= ~KIV_CONTAINER_JOINED_NAME;
    return 1;
}

int kivContainerOidNameSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, const char *name) {
    if (!kivContainerLiveCheck(c, "kivContainerOidNameSet", nullptr, 0)) return 0;
    const char *interned = kivContainerNameIntern(name);
    pthread_mutex_lock(&c->mutex);
    int result = 0;
    if (kivContainerOidValid(c, oid)) {
        // The table is made when the first name is set, sized by the allocated objects rather than
        // the current count, so objects declared later within that allocation have a slot too. It
        // holds interned pointers, not copies.
        if (!c->names)
            c->names = static_cast<const char **>(KIV_MALLOC(uint64_t(c->allocated) * sizeof(const char *)));
        if (c->names && kivContainerNamesOwn(c)) {
            c->names[indexOf(oid)] = interned;
            result = 1;
        }
    }
    pthread_mutex_unlock(&c->mutex);
    return result;
}

int kivContainerOidFlagSet(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, int32_t flags) {
    if (!kivContainerLiveCheck(c, "kivContainerOidFlagSet", nullptr, 0)) return 0;
    pthread_mutex_lock(&c->mutex);
    int result = kivContainerOidValid(c, oid) ? 1 : 0;
    // Replaces the whole flag word, including the assigned and modified marks, and leaves the
    // change count alone. A caller that wants to keep marks has to merge them in first, as
    // kivContainerNamesApply does.
    if (result) c->flags[indexOf(oid)] = flags;
    pthread_mutex_unlock(&c->mutex);
    return result;
}

namespace {

struct TemplateCache {
    std::mutex lock; // held while a factory runs, so each factory is called once
    std::map<KIV_CONTAINER_FACTORY, KIV_CONTAINER *> templates;
};
TemplateCache &templateCache() {
    static TemplateCache *cache = new TemplateCache; // templates live as long as the process
    return *cache;
}

} // namespace

// Returns one shared template per factory, which callers must not free or alter. A factory must
// not ask for a template itself, because the lock is held while it runs and cannot be taken twice
// by one thread.
KIV_CONTAINER *kivContainerTemplate(KIV_CONTAINER_FACTORY factory) {
    if (!factory) return nullptr;
    TemplateCache &cache = templateCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.templates.find(factory);
    if (found != cache.templates.end()) return found->second;
    KIV_CONTAINER *made = factory();
    // A failed factory is not stored, so the next request tries it again.
    if (made) cache.templates[factory] = made;
    return made;
}

const char *kivContainerTemplateOidName(KIV_CONTAINER_OID oid, KIV_CONTAINER_FACTORY factory) {
    return kivContainerOidName(kivContainerTemplate(factory), oid);
}

// Gives a record without a name table the names and flags of its schema, and returns how many
// objects had a name. The pairing is by position, and only the object counts are compared, so the
// factory must describe the same layout.
int kivContainerNamesApply(KIV_CONTAINER *c, KIV_CONTAINER_FACTORY factory) {
    if (!factory || !kivContainerLiveCheck(c, "kivContainerNamesApply", nullptr, 0) || c->names) return 0;
    KIV_CONTAINER *fresh = factory();
    if (!fresh) return 0;
    uint32_t count = kivContainerNumObjects(fresh);
    if (count != kivContainerNumObjects(c)) {
        releaseContainer(fresh);
        return 0;
    }
    kivContainerSetName(c, kivContainerGetName(fresh));
    int named = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t freshOid = kivContainerOid(fresh, i);
        const char *name = kivContainerOidName(fresh, freshOid);
        if (!name) continue;
        uint32_t oid = kivContainerOid(c, i);
        kivContainerOidNameSet(c, oid, name);
        // Merged with the record's own flags, so that naming a record that already holds data does
        // not lose its marks.
        kivContainerOidFlagSet(c, oid, kivContainerOidFlag(fresh, freshOid) | kivContainerOidFlag(c, oid));
        ++named;
    }
    releaseContainer(fresh);
    return named;
}

int _kivContainerUpdateChange(KIV_CONTAINER *c, KIV_CONTAINER_FACTORY factory) {
    if (!kivContainerLiveCheck(c, "_kivContainerUpdateChange", nullptr, 0) || !factory) return 0;
    KIV_CONTAINER *fresh = factory();
    if (!fresh) return 0;
    // Only the number of objects decides. A schema that changes an id or a type but keeps the
    // count is reported as unchanged, and so is one whose factory fails.
    int changed = kivContainerNumObjects(fresh) != kivContainerNumObjects(c) ? 1 : 0;
    releaseContainer(fresh);
    return changed;
}

// Hands back the record to use from now on. When the schema has changed, the old record is
// released and its pointer is dead, so callers must carry on with the returned one. If nothing
// changed or no fresh record can be made, the original comes back intact.
KIV_CONTAINER *kivContainerUpdateConInPlace(KIV_CONTAINER *c, KIV_CONTAINER_FACTORY factory) {
    if (!kivContainerLiveCheck(c, "kivContainerUpdateConInPlace", nullptr, 0)) return c;
    if (!_kivContainerUpdateChange(c, factory)) return c;
    KIV_CONTAINER *fresh = factory();
    if (!fresh) return c;
    // The result is not tested: the counts differ whenever this line is reached, so it is 0 by
    // design. Going from 4 objects to 6, positions 0 to 3 are copied where ids agree.
    kivContainerCopy(fresh, c); // positions whose ids agree keep their values; new objects start empty
    releaseContainer(c);
    return fresh;
}

KIV_LIST *kivContainerListUpdateInPlace(KIV_LIST *list, KIV_CONTAINER_FACTORY factory, int *updated) {
    if (updated) *updated = 0;
    // The first record stands for the whole list: if its count fits the schema, no other record is
    // examined.
    auto *first = static_cast<KIV_CONTAINER *>(kivListFirst(list));
    if (!first || !_kivContainerUpdateChange(first, factory)) return list;
    std::vector<KIV_CONTAINER *> held;
    // The list is emptied before anything is appended, since putting records back while popping
    // would keep the loop supplied for ever.
    while (void *item = kivListPop(list))
        held.push_back(static_cast<KIV_CONTAINER *>(item));
    for (KIV_CONTAINER *c : held)
        kivListAppend(list, kivContainerUpdateConInPlace(c, factory));
    if (updated) *updated = 1;
    return list;
}

KIV_CONTAINER *kivContainerFileLoadUpdate(const char *path, KIV_CONTAINER_FACTORY factory) {
    // Only the record in memory is upgraded; nothing is written back to the path here.
    KIV_CONTAINER *c = kivContainerFileLoad(path);
    return c ? kivContainerUpdateConInPlace(c, factory) : nullptr;
}

KIV_LIST *kivContainerListFileLoadUpdate(const char *path, KIV_CONTAINER_FACTORY factory, int *updated) {
    if (updated) *updated = 0;
    KIV_LIST *list = kivContainerListFileLoad(path);
    return list ? kivContainerListUpdateInPlace(list, factory, updated) : nullptr;
}

// ---- Container lists --------------------------------------------------------

namespace {

// Case-insensitive comparison; a missing text counts as empty.
int textCompare(const char *a, const char *b) {
    // Reduced to -1, 0 or 1, as strcasecmp promises only the sign.
    int r = strcasecmp(a ? a : "", b ? b : "");
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool stringMatches(KIV_CONTAINER *c, uint32_t oid, const char *text) {
    const char *value = kivContainerInternalGetStr(c, oid, __FILE__, __LINE__);
    // A record without the text never matches, not even against an empty search text, which
    // differs from textCompare.
    return value && strcasecmp(value, text) == 0;
}

bool isStringOid(uint32_t oid) {
    return typeOf(oid) == KIV_CONTAINER_TYPE_STRING;
}
bool isIntOid(uint32_t oid) {
    // Accepts the ids of types 0 and 1 at any position: 0x1FFFF is type 1 at position 65535, and
    // 0x20000 is already type 2.
    return oid <= 0x1FFFFu;
}

// Walks the list under its lock; the first container the test accepts, taken out when remove is set.
template <typename Test> KIV_CONTAINER *findInList(KIV_LIST *list, int remove, Test test) {
    // The test runs with the list locked, so it must not lock the same list. A record found
    // without remove still belongs to the list, and the caller has to see that nobody frees it
    // meanwhile; a removed one passes to the caller.
    if (!kivListLockAt(list, __FILE__, __LINE__)) return nullptr;
    KIV_NODE *cursor = nullptr;
    KIV_CONTAINER *found = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *c = static_cast<KIV_CONTAINER *>(item);
        if (!test(c)) continue;
        found = c;
        if (remove) kivListRemoveAtCursor(list, &cursor);
        break;
    }
    kivListUnlock(list);
    return found;
}

std::mutex gSortLock; // one sort by string at a time: the comparison reads gSortOid
uint32_t gSortOid = 0;

int compareByString(const void *a, const void *b) {
    // qsort passes the addresses of array slots, so each argument is a pointer to a record
    // pointer.
    auto *x = *static_cast<KIV_CONTAINER *const *>(a);
    auto *y = *static_cast<KIV_CONTAINER *const *>(b);
    return textCompare(kivContainerInternalGetStr(x, gSortOid, __FILE__, __LINE__),
                       kivContainerInternalGetStr(y, gSortOid, __FILE__, __LINE__));
}

} // namespace

KIV_CONTAINER *kivContainerListFindStr(KIV_LIST *list, KIV_CONTAINER_OID oid, const char *text, int remove) {
    if (!list || !text || !isStringOid(oid)) return nullptr;
    return findInList(list, remove, [&](KIV_CONTAINER *c) { return stringMatches(c, oid, text); });
}

KIV_CONTAINER *kivContainerListFindStr3(KIV_LIST *list, KIV_CONTAINER_OID oid1, const char *text1,
                                        KIV_CONTAINER_OID oid2, const char *text2, KIV_CONTAINER_OID oid3,
                                        const char *text3) {
    if (!list || !text1 || !text2 || !text3 || !isStringOid(oid1) || !isStringOid(oid2) || !isStringOid(oid3))
        return nullptr;
    return findInList(list, 0, [&](KIV_CONTAINER *c) {
        return stringMatches(c, oid1, text1) && stringMatches(c, oid2, text2) &&
               stringMatches(c, oid3, text3);
    });
}

KIV_CONTAINER *kivContainerListFindUint(KIV_LIST *list, KIV_CONTAINER_OID oid, uint32_t value, int remove) {
    if (!list || !isIntOid(oid)) return nullptr;
    return findInList(list, remove, [&](KIV_CONTAINER *c) {
        // Position and id are checked before the value is read, so records of another layout are
        // passed over. For 0x10004 a record needs at least 5 objects, with that very id at
        // position 4.
        return kivContainerNumObjects(c) > indexOf(oid) && kivContainerOid(c, indexOf(oid)) == oid &&
               kivContainerInternalGetUint(c, oid, __FILE__, __LINE__) == value;
    });
}

KIV_CONTAINER *kivContainerListFindStrUint(KIV_LIST *list, KIV_CONTAINER_OID stringOid, const char *text,
                                           KIV_CONTAINER_OID uintOid, uint32_t value, int remove) {
    if (!list || !isStringOid(stringOid) || !isIntOid(uintOid)) return nullptr;
    return findInList(list, remove, [&](KIV_CONTAINER *c) {
        // Compared through textCompare, so a null search text is allowed and finds records whose
        // text is missing or empty.
        return textCompare(kivContainerInternalGetStr(c, stringOid, __FILE__, __LINE__), text) == 0 &&
               kivContainerOid(c, indexOf(uintOid)) == uintOid &&
               kivContainerInternalGetUint(c, uintOid, __FILE__, __LINE__) == value;
    });
}

KIV_CONTAINER *kivContainerHashFindStr(KIV_HASH *table, KIV_CONTAINER_OID oid, const char *text, int remove) {
    if (!table || !text || !isStringOid(oid)) return nullptr;
    kivHashLock(table);
    KIV_NODE *cursor = nullptr;
    KIV_CONTAINER *found = nullptr;
    while (void *item = kivHashNext(table, &cursor)) {
        auto *c = static_cast<KIV_CONTAINER *>(item);
        if (!stringMatches(c, oid, text)) continue;
        found = c;
        if (remove) kivHashRemoveAtCursor(table, &cursor);
        break;
    }
    kivHashUnlock(table);
    return found;
}

// Mode 0 appends duplicates, mode 1 moves the records, and any other mode puts the same records in
// both lists, so only one of the lists may then free them. The result counts records visited, not
// appended: with 3 records of which one has no objects, mode 0 appends 2 and returns 3.
uint32_t kivContainerListCopy(KIV_LIST *destination, KIV_LIST *source, int mode) {
    // The same list on both sides would lock its own mutex twice.
    if (!destination || !source || destination == source) return 0;
    if (!kivListLockAt(source, __FILE__, __LINE__)) return 0;
    uint32_t visited = 0;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(source, &cursor)) {
        auto *c = static_cast<KIV_CONTAINER *>(item);
        ++visited;
        if (mode == 0) {
            if (KIV_CONTAINER *dup = _kivContainerDup(c, __FILE__, __LINE__)) kivListAppend(destination, dup);
        } else if (mode == 1) {
            kivListRemoveAtCursor(source, &cursor);
            kivListAppend(destination, c);
        } else {
            kivListAppend(destination, c);
        }
    }
    kivListUnlock(source);
    return visited;
}

KIV_LIST *kivContainerListShallowCopy(KIV_LIST *list, const char *, uint64_t) {
    KIV_LIST *copy = kivListCreate(nullptr);
    // If the source cannot be locked, the caller gets an empty list rather than null. The records
    // are shared, so the copy must not be used to reach them after the original has freed them.
    if (!copy || !kivListLockAt(list, __FILE__, __LINE__)) return copy;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        kivListAppend(copy, item);
    kivListUnlock(list);
    return copy;
}

void kivContainerListSort(KIV_LIST *list, int (*compare)(const void *, const void *)) {
    if (!compare) return;
    uint32_t count = kivListCount(list);
    if (count == 0) return;
    std::vector<void *> items;
    // Space is reserved before locking and the loop stops at that count, so push_back cannot
    // reallocate while the list is locked. Records added in between simply stay in the list.
    items.reserve(count);
    if (!kivListLockAt(list, __FILE__, __LINE__)) return;
    KIV_NODE *cursor = nullptr;
    while (items.size() < count && kivListNext(list, &cursor))
        items.push_back(kivListRemoveAtCursor(list, &cursor));
    // qsort gives no promise about the order of equal records.
    qsort(items.data(), items.size(), sizeof(void *), compare);
    for (void *item : items)
        kivListAppendNoLock(list, item);
    kivListUnlock(list);
}

void kivContainerListSortStr(KIV_LIST *list, KIV_CONTAINER_OID oid, int) {
    if (!isStringOid(oid)) return;
    // Held for the whole sort, because each comparison reads gSortOid and a second sort would
    // change the key midway.
    std::lock_guard<std::mutex> guard(gSortLock);
    gSortOid = oid;
    kivContainerListSort(list, compareByString);
}

std::vector<KIV_CONTAINER *> &kivContainerListToVector(std::vector<KIV_CONTAINER *> &out, KIV_LIST *list,
                                                       int flags) {
    // Bit 0 of flags selects moving. The records then pass to the vector and the list itself is
    // freed, even if locking failed, so the caller must not touch the list afterwards. Results are
    // added behind whatever the vector already holds.
    bool move = flags & 1;
    if (!kivListLockAt(list, __FILE__, __LINE__)) {
        if (move && list) kivListFree(list);
        return out;
    }
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *c = static_cast<KIV_CONTAINER *>(item);
        if (move) {
            kivListRemoveAtCursor(list, &cursor);
            out.push_back(c);
        } else {
            // A failed duplicate is stored as null, which keeps the vector in step with the list's
            // positions; readers have to expect null entries.
            out.push_back(_kivContainerDup(c, __FILE__, __LINE__));
        }
    }
    kivListUnlock(list);
    if (move) kivListFree(list); // empty now: frees no container
    return out;
}

void kivContainerVectorFree(std::vector<KIV_CONTAINER *> &vector) {
    for (KIV_CONTAINER *c : vector)
        kivContainerFree(c, __FILE__, __LINE__);
    // Swapping with a temporary gives back the vector's memory too, where clear() would keep the
    // capacity, and no freed pointer stays reachable through it.
    std::vector<KIV_CONTAINER *>().swap(vector);
}
