// A record kind of the SQLite tests with one object of every column kind: a
// text key, an indexed text, a text compared without letter case, numbers of
// each width, a double, bytes and a time stamp. Version 2 adds a comment.
#pragma once

#include "KivraneContainer.h"
#include "KivraneSqlite.h"

namespace sqltest {

const KIV_CONTAINER_OID kName = 0x70000;    // key
const KIV_CONTAINER_OID kTitle = 0x70001;   // indexed, exact case
const KIV_CONTAINER_OID kOwner = 0x70002;   // indexed, no letter case
const KIV_CONTAINER_OID kFlags = 0x10003;   // unsigned 32-bit
const KIV_CONTAINER_OID kDelta = 0x00004;   // signed 32-bit
const KIV_CONTAINER_OID kSize = 0xA0005;    // unsigned 64-bit
const KIV_CONTAINER_OID kRatio = 0x80006;   // double
const KIV_CONTAINER_OID kBytes = 0x60007;   // binary
const KIV_CONTAINER_OID kStamp = 0xA0008;   // time stamp
const KIV_CONTAINER_OID kComment = 0x70009; // version 2 only

inline KIV_CONTAINER *build(uint32_t count) {
    KIV_CONTAINER *c = kivContainerCreateNamed("TEST_ITEM", count, __FILE__, __LINE__);
    kivContainerDeclareName(c, "Name", KIV_SQLITE_FLAG_KEY, kName);
    kivContainerDeclareName(c, "Title", KIV_SQLITE_FLAG_INDEX, kTitle);
    kivContainerDeclareName(c, "Owner", KIV_SQLITE_FLAG_INDEX | KIV_SQLITE_FLAG_NOCASE, kOwner);
    kivContainerDeclareName(c, "Flags", 0, kFlags);
    kivContainerDeclareName(c, "Delta", 0, kDelta);
    kivContainerDeclareName(c, "Size", 0, kSize);
    kivContainerDeclareName(c, "Ratio", 0, kRatio);
    kivContainerDeclareName(c, "Bytes", 0, kBytes);
    kivContainerDeclareName(c, "Stamp", KIV_SQLITE_FLAG_TIMESTAMP, kStamp);
    if (count > 9) kivContainerDeclareName(c, "Comment", 0, kComment);
    return c;
}

inline KIV_CONTAINER *schemaV1() {
    return build(9);
}
inline KIV_CONTAINER *schemaV2() {
    return build(10);
}

// A filled record of version 1.
inline KIV_CONTAINER *item(const char *name, const char *title, uint32_t flags = 7, int32_t delta = -5) {
    KIV_CONTAINER *c = schemaV1();
    kivContainerSetString(c, kName, name);
    kivContainerSetString(c, kTitle, title);
    kivContainerSetString(c, kOwner, "Ann");
    kivContainerSet(c, kFlags, flags);
    kivContainerSet(c, kDelta, uint64_t(uint32_t(delta)));
    kivContainerSetUint64(c, kSize, 5000000000ull);
    kivContainerSetDouble(c, kRatio, 1.5);
    kivContainerBinarySet(c, kBytes, "\x01\x00\x02", 3);
    return c;
}

inline void drop(KIV_CONTAINER *c) {
    kivContainerDestroy(c, __FILE__, __LINE__);
}

} // namespace sqltest
