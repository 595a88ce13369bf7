/*
 * Exercises containers, whose object ids hold a type in the upper 16 bits and a position in the
 * lower 16, so 0x70001 is the string at index 1. The first part moves values between containers by
 * copy, take-over and duplication, and checks values, flags and memory ownership afterwards. The
 * next part rebuilds stored records from a factory whose object count the tests change through a
 * global. The last part covers lists, a hash table and vectors, where the main question is who
 * owns the containers after each call. Containers come from small helpers here, and the tests
 * destroy them by hand or through a list or vector that owns them.
 */
#include "KivraneContainer.h"
#include "KivraneHash.h"
#include "KivraneList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FreedBytesWatch.h"
#include "TestSupport.h"

namespace {

// The comma expression turns the check on while the globals are initialised, before a test runs,
// and then yields 1. SetUp names the constant so that it counts as used.
const int kCheckOn = (kivContainerCheckEnable(1), 1);

// A job-like schema whose size a test can grow: uints, then a string, then doubles.
uint32_t gJobObjects = 20;
// Lets a test see whether the factory was run again or a kept template was used.
int gJobFactoryCalls = 0;

// Reads gJobObjects at the time of the call, so changing the global between calls makes the same
// factory yield an older or newer schema. A test that depends on the count must set it first,
// since the value stays from one test to the next.
KIV_CONTAINER *jobFactory() {
    ++gJobFactoryCalls;
    KIV_CONTAINER *c = kivContainerCreateNamed("CLOUD_JOB", gJobObjects, __FILE__, __LINE__);
    for (uint32_t i = 0; i < gJobObjects; ++i) {
        // The ids come out as 0x10000, 0x70001, 0x80002, 0x10003 and so on; index 19 is 0x10013,
        // named "Field19".
        uint32_t type = i == 1 ? 7 : i == 2 ? 8 : 1;
        kivContainerDeclareName(c, ("Field" + std::to_string(i)).c_str(), i == 0 ? 0x10 : 0x2,
                                (type << 16) | i);
    }
    return c;
}

// Created with size 0, so the container grows as objects are declared. The caller has to release
// it.
KIV_CONTAINER *record(std::initializer_list<uint32_t> oids) {
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    for (uint32_t oid : oids)
        kivContainerDeclare(c, oid);
    return c;
}

void release(KIV_CONTAINER *c) {
    kivContainerDestroy(c, __FILE__, __LINE__);
}

KIV_CONTAINER *named(const char *name, uint32_t id) {
    KIV_CONTAINER *c = record({0x70000, 0x10001, 0x70002});
    // A null name leaves the string unset, which the lookups treat differently from a text that
    // was set.
    if (name) kivContainerSetString(c, 0x70000, name);
    kivContainerSet(c, 0x10001, id);
    return c;
}

// Walks the list under its lock and copies the texts into strings, so the result no longer depends
// on the containers. A list that cannot be locked gives an empty vector.
std::vector<std::string> namesOf(KIV_LIST *list) {
    std::vector<std::string> out;
    if (!kivListLock(list)) return out;
    // The cursor starts null, which makes the first kivListNext begin at the head.
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        const char *s =
            kivContainerInternalGetStr(static_cast<KIV_CONTAINER *>(item), 0x70000, __FILE__, __LINE__);
        out.push_back(s ? s : "(unset)");
    }
    kivListUnlock(list);
    return out;
}

class ContainerClass : public ::testing::Test {
  protected:
    void SetUp() override { (void)kCheckOn; }
};

} // namespace

// ---- Copies and comparison -------------------------------------------------

TEST_F(ContainerClass, CopyTakesPositionsWhoseIdsAgree) {
    // One object of each type the tests use: uint, string, binary, double, 64-bit uint, pointer
    // and array.
    KIV_CONTAINER *from = record({0x10000, 0x70001, 0x60002, 0x80003, 0xA0004, 0x90005, 0xB0006});
    kivContainerSet(from, 0x10000, 11);
    kivContainerSetString(from, 0x70001, "scene.max");
    // Starts with a zero byte, so a copy that handled the binary as text would lose it; the length
    // must stay 2.
    kivContainerBinarySet(from, 0x60002, "\x00\x01", 2);
    kivContainerSetDouble(from, 0x80003, 2.5);
    kivContainerSetUint64(from, 0xA0004, 1ull << 33);
    // Static, so the address stays valid for as long as a container holds it.
    static int target;
    kivContainerSet(from, 0x90005, uint64_t(uintptr_t(&target)));
    kivContainerArrayAdd(from, 0xB0006, kivContainerCreate(1, __FILE__, __LINE__));

    KIV_CONTAINER *to = record({0x10000, 0x70001, 0x60002, 0x80003, 0xA0004, 0x90005, 0xB0006});
    // Gives 1 although the array's content is left behind: the result speaks of the ids agreeing,
    // not of the values all having moved.
    EXPECT_EQ(kivContainerCopy(to, from), 1);
    EXPECT_EQ(kivContainerInternalGetUint(to, 0x10000, __FILE__, __LINE__), 11u);
    EXPECT_STREQ(kivContainerInternalGetStr(to, 0x70001, __FILE__, __LINE__), "scene.max");
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(to, 0x60002, &length);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(kivContainerGetDouble(to, 0x80003), 2.5);
    EXPECT_EQ(kivContainerGetUint64(to, 0xA0004, __FILE__, __LINE__), 1ull << 33);
    EXPECT_EQ(kivContainerGet(to, 0x90005, __FILE__, __LINE__), uint64_t(uintptr_t(&target)));
    EXPECT_EQ(kivContainerIsFlagSet(to, 0x90005, 0x1), 0) << "a pointer is copied without flags";
    EXPECT_EQ(kivContainerIsSet(to, 0xB0006), 0) << "arrays are not copied";

    // Another schema: only the agreeing positions are taken, and the two differ.
    KIV_CONTAINER *other = record({0x10000, 0x10001});
    // Position 0 agrees and is copied. Position 1 is 0x70001 in the source and 0x10001 here, so it
    // is skipped and the result is 0. A result of 0 therefore does not mean that the destination
    // is unchanged.
    EXPECT_EQ(kivContainerCopy(other, from), 0);
    EXPECT_EQ(kivContainerInternalGetUint(other, 0x10000, __FILE__, __LINE__), 11u);
    EXPECT_EQ(kivContainerInternalGetUint(other, 0x10001, __FILE__, __LINE__), 0u);

    EXPECT_EQ(kivContainerCopy(to, to), 0) << "the same container";
    EXPECT_EQ(kivContainerCopy(nullptr, from), 0);
    for (KIV_CONTAINER *c : {from, to, other})
        release(c);
}

// A slot never declared has id 0, as an int declared at index 0 has: a copy
// takes the one into the other at that position, and at no other.
TEST_F(ContainerClass, ASlotNeverDeclaredHasIdZeroInCopies) {
    KIV_CONTAINER *from = record({0x00000, 0x10001});
    kivContainerSet(from, 0x00000, 5);
    kivContainerSet(from, 0x10001, 6);
    // Created with two slots, of which index 1 alone is declared. Slot 0 keeps id 0 and so agrees
    // with the source's 0x00000.
    KIV_CONTAINER *to = kivContainerCreate(2, __FILE__, __LINE__);
    kivContainerDeclare(to, 0x10001);
    EXPECT_EQ(kivContainerOid(to, 0), 0u);
    EXPECT_EQ(kivContainerCopy(to, from), 1);
    EXPECT_EQ(kivContainerGet(to, 0x00000, __FILE__, __LINE__), 5u);
    EXPECT_EQ(kivContainerGet(to, 0x10001, __FILE__, __LINE__), 6u);
    KIV_CONTAINER *gap = kivContainerCreate(2, __FILE__, __LINE__);
    kivContainerDeclare(gap, 0x00000);
    EXPECT_EQ(kivContainerOid(gap, 1), 0u) << "not the int id its index would give";
    // Slot 1 of this container has id 0 against the source's 0x10001, so the 6 is not taken, while
    // the 5 at index 0 is.
    kivContainerCopy(gap, from);
    EXPECT_EQ(kivContainerGet(gap, 0x00000, __FILE__, __LINE__), 5u);
    EXPECT_EQ(kivContainerIsSet(gap, 0x10001), 0);
    for (KIV_CONTAINER *c : {from, to, gap})
        release(c);
}

TEST_F(ContainerClass, CopyIsExactAboutLetterCase) {
    KIV_CONTAINER *from = record({0x70000});
    KIV_CONTAINER *to = record({0x70000});
    kivContainerSetString(from, 0x70000, "ABC");
    kivContainerSetString(to, 0x70000, "abc");
    // Removes the mark the setter left, so the count read after the copy comes from the copy
    // alone.
    kivContainerClearModifiedFlags(to);
    EXPECT_EQ(kivContainerCopy(to, from), 1);
    EXPECT_STREQ(kivContainerInternalGetStr(to, 0x70000, __FILE__, __LINE__), "ABC")
        << "a change of case is a change";
    EXPECT_EQ(kivContainerChangeCount(to), 1);

    // An identical text is left as it is: same buffer, no modified mark.
    const char *buffer = kivContainerInternalGetStr(to, 0x70000, __FILE__, __LINE__);
    kivContainerClearModifiedFlags(to);
    EXPECT_EQ(kivContainerCopy(to, from), 1);
    // Compares the pointers, not the texts: the same address shows that the string was not written
    // again.
    EXPECT_EQ(kivContainerInternalGetStr(to, 0x70000, __FILE__, __LINE__), buffer);
    EXPECT_EQ(kivContainerChangeCount(to), 0);

    // An unset source text empties the destination.
    kivContainerSetString(from, 0x70000, nullptr);
    EXPECT_EQ(kivContainerCopy(to, from), 1);
    EXPECT_EQ(kivContainerInternalGetStr(to, 0x70000, __FILE__, __LINE__), nullptr);
    release(from);
    release(to);
}

namespace {

// The objects a take-over is checked on: one of every copied type.
const std::initializer_list<uint32_t> kTakeOverOids = {0x10000, 0x20001, 0x70002, 0x60003,
                                                       0x80004, 0xA0005, 0x90006};

// What a take-over case sets; null texts and empty binaries are left unset or cleared.
struct TakeOverSide {
    uint32_t u = 0;
    uint32_t s = 0;
    const char *text = nullptr;
    const char *bytes = nullptr;
    double d = 0;
    uint64_t u64 = 0;
    // True stores the address of a static, false stores a null pointer; both are assignments.
    bool pointer = false;
    bool set = true;         // false: nothing assigned at all
    bool clearMarks = false; // the modified marks cleared afterwards
};

// Builds a record from a description, so that two calls with the same side give equal records. The
// pointer target is one static for all calls, because different addresses would make equal sides
// look different.
KIV_CONTAINER *takeOverRecord(const TakeOverSide &side) {
    static int target;
    KIV_CONTAINER *c = record(kTakeOverOids);
    if (side.set) {
        kivContainerSet(c, 0x10000, side.u);
        kivContainerSet(c, 0x20001, side.s);
        // A null text is still passed to the setter, while null bytes skip theirs on the next
        // line: the text is explicitly cleared and the binary stays unassigned.
        kivContainerSetString(c, 0x70002, side.text);
        if (side.bytes) kivContainerBinarySet(c, 0x60003, side.bytes, uint32_t(strlen(side.bytes)));
        kivContainerSetDouble(c, 0x80004, side.d);
        kivContainerSetUint64(c, 0xA0005, side.u64);
        kivContainerSet(c, 0x90006, side.pointer ? uint64_t(uintptr_t(&target)) : 0);
    }
    if (side.clearMarks) kivContainerClearModifiedFlags(c);
    return c;
}

// Values, marks and change count, as a text to compare.
std::string takeOverState(KIV_CONTAINER *c) {
    std::string state;
    for (uint32_t oid : kTakeOverOids) {
        // The flags are part of the text, so two records with equal values but different marks
        // compare as different.
        state += std::to_string(oid) + ":" + std::to_string(kivContainerOidFlag(c, oid)) + "=";
        if (oid == 0x70002) {
            const char *text = kivContainerInternalGetStr(c, oid, __FILE__, __LINE__);
            state += text ? text : "(null)";
        } else if (oid == 0x60003) {
            uint32_t length = 0;
            const uint8_t *bytes = kivContainerBinaryGet(c, oid, &length);
            // Built with the length, as a binary carries no terminating NUL.
            state += bytes ? std::string(reinterpret_cast<const char *>(bytes), length) : "(none)";
        } else if (oid == 0x80004) {
            state += std::to_string(kivContainerGetDouble(c, oid));
        } else if (oid == 0xA0005) {
            state += std::to_string(kivContainerGetUint64(c, oid, __FILE__, __LINE__));
        } else {
            state += std::to_string(kivContainerGet(c, oid, __FILE__, __LINE__));
        }
        state += " ";
    }
    return state + "changes " + std::to_string(kivContainerChangeCount(c));
}

} // namespace

// A take-over prepared apart and handed over in one step leaves the
// destination exactly as kivContainerCopy does: values, marks, change count.
TEST_F(ContainerClass, ATakeOverLeavesTheDestinationAsACopyDoes) {
    TakeOverSide unset;
    // Nothing is assigned to this side, which differs from assigning zeros: the setters would
    // raise flags.
    unset.set = false;
    TakeOverSide a;
    a.u = 1, a.s = 2, a.text = "scene", a.bytes = "ab", a.d = 1.5, a.u64 = 1ull << 40, a.pointer = true;
    TakeOverSide aUnmarked = a;
    aUnmarked.clearMarks = true;
    TakeOverSide b;
    // The text differs from the first side's in letter case alone, and the short, the 64-bit
    // value, the bytes and the pointer stay at their defaults, so the step from one to the other
    // also covers values that go away.
    b.u = 7, b.text = "Scene", b.d = 2.25;
    TakeOverSide bUnmarked = b;
    bUnmarked.clearMarks = true;
    const struct {
        const char *name;
        TakeOverSide destination, source;
    } cases[] = {
        {"into an unset record", unset, a},
        {"the same values, marked", a, a},
        {"the same values, marks cleared", aUnmarked, a},
        {"other values and case, no binary", aUnmarked, b},
        {"unset source", a, unset},
        {"marks cleared both ways", bUnmarked, aUnmarked},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two equal pairs: the first goes through kivContainerCopy and sets the expected state,
        // the second goes through the take-over.
        KIV_CONTAINER *copied = takeOverRecord(c.destination);
        KIV_CONTAINER *taken = takeOverRecord(c.destination);
        KIV_CONTAINER *source = takeOverRecord(c.source);
        KIV_CONTAINER *prepared = takeOverRecord(c.source);
        kivContainerCopy(copied, source);
        const std::string before = takeOverState(taken);
        // Preparing comes first and may change the prepared record, but not the destination. The
        // hand-over in the second call relies on it having succeeded.
        ASSERT_EQ(kivContainerPrepareTakeOver(taken, prepared), 1);
        EXPECT_EQ(takeOverState(taken), before) << "the preparation only reads the destination";
        ASSERT_EQ(kivContainerTakeOver(taken, prepared), 1);
        EXPECT_EQ(takeOverState(taken), takeOverState(copied));
        // The prepared record is still a container of its own after the hand-over and has to be
        // destroyed like the others.
        for (KIV_CONTAINER *record : {copied, taken, source, prepared})
            release(record);
    }
}

TEST_F(ContainerClass, ATakeOverNeedsTheSameObjectsAndNoArrays) {
    KIV_CONTAINER *row = record({0x10000, 0x70001});
    kivContainerSet(row, 0x10000, 3);
    const struct {
        const char *name;
        std::initializer_list<uint32_t> oids;
    } cases[] = {
        {"another type at a position", {0x10000, 0x10001}},
        {"fewer objects", {0x10000}},
        {"more objects", {0x10000, 0x70001, 0x10002}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_CONTAINER *fresh = record(c.oids);
        // Gives position 0 a value other than the row's 3, so a refused preparation that had moved
        // something would show.
        kivContainerSet(fresh, 0x10000, 9);
        EXPECT_EQ(kivContainerPrepareTakeOver(row, fresh), 0);
        EXPECT_EQ(kivContainerInternalGetUint(row, 0x10000, __FILE__, __LINE__), 3u);
        release(fresh);
    }
    KIV_CONTAINER *fresh = record({0x10000, 0x70001});
    EXPECT_EQ(kivContainerTakeOver(row, row), 0) << "the same container";
    EXPECT_EQ(kivContainerPrepareTakeOver(nullptr, fresh), 0);
    // Arrays are not copied, so a record holding them is copied the slow way.
    KIV_CONTAINER *withArray = record({0x10000, 0xB0001});
    KIV_CONTAINER *freshArray = record({0x10000, 0xB0001});
    EXPECT_EQ(kivContainerPrepareTakeOver(withArray, freshArray), 0);
    // Counts that no longer agree are refused at the hand-over.
    KIV_CONTAINER *shorter = record({0x10000});
    // Called without a preparation: one object against the row's two is refused, and the row keeps
    // its 3.
    EXPECT_EQ(kivContainerTakeOver(row, shorter), 0);
    EXPECT_EQ(kivContainerInternalGetUint(row, 0x10000, __FILE__, __LINE__), 3u);
    for (KIV_CONTAINER *c : {row, fresh, withArray, freshArray, shorter})
        release(c);
}

// A fixed container's objects share a block with their flags, a growing
// one's do not: a take-over between the two hands each its slots as they were
// made, and the growing side can still grow and both be freed.
TEST_F(ContainerClass, ATakeOverBetweenAFixedAndAGrowingRecordLeavesBothWhole) {
    std::vector<uint32_t> oids;
    for (uint32_t i = 0; i < 16; ++i)
        oids.push_back(KIV_CONTAINER_OID_MAKE(1, i));
    for (const bool fixedIsDestination : {true, false}) {
        SCOPED_TRACE(fixedIsDestination ? "into the fixed record" : "into the growing record");
        KIV_CONTAINER *fixed = kivContainerCreate(16, __FILE__, __LINE__);
        KIV_CONTAINER *growing = kivContainerCreate(0, __FILE__, __LINE__);
        for (uint32_t oid : oids) {
            kivContainerDeclare(fixed, oid);
            kivContainerDeclare(growing, oid);
            // Values start at 100 in the fixed record and at 200 in the growing one, so a value
            // read later tells which record it came from.
            kivContainerSet(fixed, oid, 100 + (oid & 0xFFFF));
            kivContainerSet(growing, oid, 200 + (oid & 0xFFFF));
        }
        KIV_CONTAINER *destination = fixedIsDestination ? fixed : growing;
        KIV_CONTAINER *source = fixedIsDestination ? growing : fixed;
        // The first value of whichever record is the source; index 5 must read 205 in the fixed
        // record or 105 in the growing one.
        const uint32_t taken = fixedIsDestination ? 200 : 100;
        ASSERT_EQ(kivContainerPrepareTakeOver(destination, source), 1);
        ASSERT_EQ(kivContainerTakeOver(destination, source), 1);
        for (uint32_t oid : oids)
            EXPECT_EQ(kivContainerInternalGetUint(destination, oid, __FILE__, __LINE__),
                      taken + (oid & 0xFFFF));
        // The growing record grows past the slots it now holds.
        for (uint32_t index = 16; index < 40; ++index) {
            // Declares 24 more objects on the slots the growing record now holds. If it had been
            // handed storage belonging to the fixed record's block, growing or the releases at the
            // end would break.
            ASSERT_EQ(kivContainerDeclare(growing, KIV_CONTAINER_OID_MAKE(1, index)), 1);
            kivContainerSet(growing, KIV_CONTAINER_OID_MAKE(1, index), index);
        }
        // Covers all 40 objects, the traded 16 and the 24 new ones, so the flags must have
        // followed the values and survived the growth.
        for (uint32_t index = 0; index < 40; ++index)
            EXPECT_EQ(kivContainerOidFlag(growing, KIV_CONTAINER_OID_MAKE(1, index)),
                      KIV_CONTAINER_FLAG_ASSIGNED | KIV_CONTAINER_FLAG_MODIFIED)
                << index;
        // The values are exchanged, not just moved. As destination the growing record takes 103;
        // as source it gets the fixed record's old 103 in return.
        EXPECT_EQ(kivContainerInternalGetUint(growing, KIV_CONTAINER_OID_MAKE(1, 3), __FILE__, __LINE__),
                  103u)
            << "either way the growing record ends with the fixed one's first values";
        release(fixed);
        release(growing);
    }
}

namespace {

// A kind with short texts (a string, a binary, another string) among uints:
// 16 objects, a growing record's first allocation, so the two can trade values.
const uint32_t kRoomText = 0x70001, kRoomBytes = 0x60002, kRoomOther = 0x70003;

// Types follow the positions of the three constants above: string at 1 and 3, binary at 2, uint
// elsewhere. A room of 0 skips the call and gives the model that the cases are compared with.
KIV_CONTAINER *roomModel(uint32_t room) {
    KIV_CONTAINER *c = kivContainerCreateNamed("ROOMY", 16, __FILE__, __LINE__);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t type = i == 1 || i == 3 ? 7 : i == 2 ? 6 : 1;
        kivContainerDeclareName(c, ("Field" + std::to_string(i)).c_str(), 0, KIV_CONTAINER_OID_MAKE(type, i));
    }
    if (room) {
        EXPECT_EQ(kivContainerModelRoomSet(c, room), 1);
    }
    return c;
}

// Declares the model's ids in index order, so that both have the same objects at the same
// positions, as a take-over requires.
KIV_CONTAINER *growingLike(KIV_CONTAINER *model) {
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    for (uint32_t i = 0; i < 16; ++i)
        kivContainerDeclare(c, kivContainerOid(model, i));
    return c;
}

// Sets the texts given; the binary without a NUL.
void setTexts(KIV_CONTAINER *c, const char *text, const char *bytes, const char *other) {
    // A null argument leaves that value as it is; it does not clear it.
    if (text) kivContainerSetString(c, kRoomText, text);
    if (bytes) kivContainerBinarySet(c, kRoomBytes, bytes, uint32_t(strlen(bytes)));
    if (other) kivContainerSetString(c, kRoomOther, other);
}

// `c` and another record trade values by a take-over, `c` taking the
// other's or the other taking c's; the giver is destroyed, the taker returned.
KIV_CONTAINER *tradeWith(KIV_CONTAINER *c, KIV_CONTAINER *other, bool cTakes) {
    // Both records get values of their own, so the texts left at the end show which side they came
    // from.
    setTexts(c, "mine", "mb", "mo");
    setTexts(other, "theirs", "tb", "to");
    KIV_CONTAINER *taker = cTakes ? c : other, *giver = cTakes ? other : c;
    EXPECT_EQ(kivContainerPrepareTakeOver(taker, giver), 1);
    EXPECT_EQ(kivContainerTakeOver(taker, giver), 1);
    // Done before the taker is read: a value that still lay in the giver's block would now be read
    // from freed memory.
    release(giver);
    return taker;
}

// Unset values show as "(null)" and "(none)", which keeps them apart from empty ones.
std::string textsOf(KIV_CONTAINER *c) {
    const char *text = kivContainerInternalGetStr(c, kRoomText, __FILE__, __LINE__);
    const char *other = kivContainerInternalGetStr(c, kRoomOther, __FILE__, __LINE__);
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(c, kRoomBytes, &length);
    return std::string(text ? text : "(null)") + "|" +
           (bytes ? std::string(reinterpret_cast<const char *>(bytes), length) : "(none)") + "|" +
           (other ? other : "(null)");
}

std::string streamText(KIV_CONTAINER *c) {
    uint32_t length = 0;
    uint8_t *bytes = kivContainerStreamCreate(c, &length, __FILE__, __LINE__);
    // Takes the length given, since a stream may hold zero bytes, and copies it before the stream
    // is freed.
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    kivContainerStreamFree(bytes);
    return text;
}

} // namespace

// Short values of a record made from a model with a room are cut from the
// record's own block. None may be freed on its own or be left in another
// record that outlives it: each case ends with every other record destroyed
// before the one kept is read (AddressSanitizer judges), and with the same
// values and stream as a record without a room.
TEST_F(ContainerClass, ValuesCutFromARecordsRoomAreNeitherFreedAloneNorLeftBehind) {
    // All three are longer than the 48 given to the model below, so none of them can fit in the
    // room.
    const std::string longText(90, 'L'), longBytes(70, 'B'), longOther(60, 'O');
    const struct {
        const char *name;
        // Works on the record and gives the record to keep, every other destroyed.
        std::function<KIV_CONTAINER *(KIV_CONTAINER *model, KIV_CONTAINER *c)> run;
        const char *texts;
    } cases[] = {
        {"short, long, short again",
         [&](KIV_CONTAINER *, KIV_CONTAINER *c) {
             setTexts(c, "short", "bytes", "x");
             // The long texts replace short ones that may lie in the room, and the short ones that
             // follow replace long ones that cannot.
             setTexts(c, longText.c_str(), longBytes.c_str(), longOther.c_str());
             setTexts(c, "again", "b2", "y");
             return c;
         },
         "again|b2|y"},
        {"more values than the room holds",
         [](KIV_CONTAINER *, KIV_CONTAINER *c) {
             // Lengths run 3, 6 and so on up to 24, with letters from 'b' to 'i'. The last round
             // alone sets 24 + 24 + 25 = 73 characters, more than the room holds.
             for (int i = 1; i <= 8; ++i) {
                 const std::string text(size_t(i) * 3, char('a' + i));
                 setTexts(c, text.c_str(), text.c_str(), (text + "!").c_str());
             }
             return c;
         },
         "iiiiiiiiiiiiiiiiiiiiiiii|iiiiiiiiiiiiiiiiiiiiiiii|iiiiiiiiiiiiiiiiiiiiiiii!"},
        {"cleared and wiped, then set",
         [](KIV_CONTAINER *, KIV_CONTAINER *c) {
             // Clear and wipe each meet a value short enough for the room; afterwards both must
             // read as unset while the third value can still be set.
             setTexts(c, "one", "two", "three");
             kivContainerClear(c, kRoomText);
             kivContainerWipe(c, kRoomBytes);
             setTexts(c, nullptr, nullptr, "four");
             return c;
         },
         "(null)|(none)|four"},
        {"takes over a growing record's values",
         [](KIV_CONTAINER *model, KIV_CONTAINER *c) {
             // The variable is reassigned because tradeWith returns the survivor. One of the
             // values taken over is then replaced, and the other two must remain as they came.
             c = tradeWith(c, growingLike(model), true);
             setTexts(c, "later", nullptr, nullptr);
             return c;
         },
         "later|tb|to"},
        {"a growing record takes over its values",
         [](KIV_CONTAINER *model, KIV_CONTAINER *c) { return tradeWith(c, growingLike(model), false); },
         "mine|mb|mo"},
        {"takes over a record made like it",
         [](KIV_CONTAINER *model, KIV_CONTAINER *c) {
             // Both sides are made from the same model here, so in the first run each has a room
             // of its own and the values pass from one record's block to another record.
             return tradeWith(c, kivContainerCreateLike(model, __FILE__, __LINE__), true);
         },
         "theirs|tb|to"},
        {"a record made like it takes over its values",
         [](KIV_CONTAINER *model, KIV_CONTAINER *c) {
             return tradeWith(c, kivContainerCreateLike(model, __FILE__, __LINE__), false);
         },
         "mine|mb|mo"},
        {"copied in from a growing record, then duplicated",
         [](KIV_CONTAINER *model, KIV_CONTAINER *c) {
             setTexts(c, "mine", "mb", "mo");
             KIV_CONTAINER *growing = growingLike(model);
             setTexts(growing, "theirs", "tb", "to");
             kivContainerCopy(c, growing);
             // Destroyed right after the copy, so the copied texts must not point into it; the
             // same is then asked of the duplicate when its original goes.
             release(growing);
             KIV_CONTAINER *dup = kivContainerDup(c);
             release(c);
             return dup;
         },
         "theirs|tb|to"},
    };
    KIV_CONTAINER *roomy = roomModel(48);
    KIV_CONTAINER *plain = roomModel(0);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The callback gets a new record and becomes responsible for it: it returns the one that
        // survives, which is released at the end of the round.
        KIV_CONTAINER *kept = k.run(roomy, kivContainerCreateLike(roomy, __FILE__, __LINE__));
        KIV_CONTAINER *without = k.run(plain, kivContainerCreateLike(plain, __FILE__, __LINE__));
        EXPECT_EQ(textsOf(kept), k.texts);
        EXPECT_EQ(textsOf(without), k.texts);
        EXPECT_EQ(streamText(kept), streamText(without)) << "the same bytes with and without a room";
        release(kept);
        release(without);
    }
    KIV_CONTAINER *growing = growingLike(roomy);
    // The check is on the model's kind: a container created with size 0 is refused even though it
    // has the same 16 objects as the fixed model.
    EXPECT_EQ(kivContainerModelRoomSet(growing, 48), 0) << "a growing model has no room to give";
    release(growing);
    release(roomy);
    release(plain);
}

// A short value really is in the record's block: replaced, it frees no block of its own.
TEST_F(ContainerClass, AShortValueOfARecordWithARoomLivesInTheRecordsBlock) {
    // Counting freed blocks needs a hook into the allocator, so the test is skipped where that is
    // not available.
    if (!kivtest::freedBytesWatchAvailable()) GTEST_SKIP() << "no free hook in this build";
    const std::string text = "Room-Held-Text-17", next = "Another text, longer than the first";
    // The second round has no room and is the control: there the old text must turn up in a freed
    // block, which shows that the watch can see one.
    for (const uint32_t room : {48u, 0u}) {
        SCOPED_TRACE(room ? "with a room" : "without");
        KIV_CONTAINER *model = roomModel(room);
        KIV_CONTAINER *c = kivContainerCreateLike(model, __FILE__, __LINE__);
        kivContainerSetString(c, kRoomText, text.c_str());
        // Replacing the 17-character text frees no block that holds it when it lies in the
        // record's own block, and one when it has a block of its own.
        EXPECT_EQ(
            kivtest::freedBlocksHolding({text}, [&] { kivContainerSetString(c, kRoomText, next.c_str()); }),
            room ? 0 : 1);
        // Wherever the longer text was put, destroying the record must free it exactly once, in
        // both rounds.
        EXPECT_EQ(kivtest::freedBlocksHolding({next}, [&] { release(c); }), 1);
        release(model);
    }
}

TEST_F(ContainerClass, SeveralUintsUnderOneLock) {
    KIV_CONTAINER *c = record({0x10000, 0x70001, 0x20002});
    kivContainerSet(c, 0x10000, 5);
    kivContainerSet(c, 0x20002, 7);
    // Index 9 does not exist, and index 1 is a string, so 0x10001 disagrees with the declared
    // 0x70001.
    const KIV_CONTAINER_OID oids[] = {0x10000, 0x20002, 0x70001, 0x10009, 0x10001};
    // Filled with ones, so the zeros expected for the last three must have been written by the
    // call.
    uint32_t values[5] = {1, 1, 1, 1, 1};
    kivContainerGetUints(c, oids, values, 5);
    EXPECT_EQ(std::vector<uint32_t>(values, values + 5), (std::vector<uint32_t>{5, 7, 0, 0, 0}))
        << "a text, a missing id and a type that disagrees read 0";
    release(c);
}

TEST_F(ContainerClass, Comparison) {
    struct Case {
        double a, b;
        bool equal;
    } doubles[] = {
        {1.2, 1.7, true}, {2.0, 2.5, true}, {-3.5, 3.5, true}, {1.0, 2.5, false}, {0.2, 1.9, false}};
    // The table fits a comparison of whole parts without sign: 1.2 and 1.7 both give 1, -3.5 and
    // 3.5 both give 3, while 0.2 and 1.9 give 0 and 1. Code that needs exact doubles cannot rely
    // on this comparison.
    for (const Case &k : doubles) {
        KIV_CONTAINER *a = record({0x10000, 0x80001});
        KIV_CONTAINER *b = record({0x10000, 0x80001});
        kivContainerSetDouble(a, 0x80001, k.a);
        kivContainerSetDouble(b, 0x80001, k.b);
        // Starts at 99, so the 0 expected for equal records has to be written and is not a
        // leftover.
        uint32_t oid = 99;
        EXPECT_EQ(_kivContainerCompareEqualInternal(a, b, &oid), k.equal ? 1 : 0) << k.a << " " << k.b;
        EXPECT_EQ(oid, k.equal ? 0u : 0x80001u);
        release(a);
        release(b);
    }

    KIV_CONTAINER *a = record({0x60000, 0x70001});
    KIV_CONTAINER *b = record({0x60000, 0x70001});
    EXPECT_EQ(_kivContainerCompareEqualInternal(a, b, nullptr), 1) << "two missing texts and binaries";
    // Now one side has a binary and the other has none, which counts as a difference, and the id
    // of that object is reported.
    kivContainerBinarySet(a, 0x60000, "x", 1);
    uint32_t oid = 0;
    EXPECT_EQ(_kivContainerCompareEqualInternal(a, b, &oid), 0);
    EXPECT_EQ(oid, 0x60000u);
    // Makes the binaries agree again, so that the comparison gets past them and reports the
    // string.
    kivContainerBinarySet(b, 0x60000, "x", 1);
    kivContainerSetString(a, 0x70001, "Name");
    kivContainerSetString(b, 0x70001, "name");
    EXPECT_EQ(_kivContainerCompareEqualInternal(a, b, &oid), 0) << "case-sensitive";
    EXPECT_EQ(oid, 0x70001u);
    KIV_CONTAINER *shorter = record({0x60000});
    EXPECT_EQ(_kivContainerCompareEqualInternal(a, shorter, nullptr), 0);
    // Two nulls count as equal and one null does not. A container compared with itself gives 0, so
    // a caller that may hold the same pointer twice has to test for that first.
    EXPECT_EQ(_kivContainerCompareEqualInternal(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(_kivContainerCompareEqualInternal(a, nullptr, nullptr), 0);
    EXPECT_EQ(_kivContainerCompareEqualInternal(a, a, nullptr), 0);
    for (KIV_CONTAINER *c : {a, b, shorter})
        release(c);
}

TEST_F(ContainerClass, Duplicates) {
    KIV_CONTAINER *job = jobFactory();
    kivContainerSetString(job, 0x70001, "shot");
    kivContainerSet(job, 0x10003, 42);
    // A flag raised by hand, which the duplicate must not carry over. The 0x2 from the factory's
    // declaration is missing from the duplicate as well.
    kivContainerFlagSet(job, 0x10003, 0x400);
    KIV_CONTAINER *dup = kivContainerDup(job);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(kivContainerNumObjects(dup), kivContainerNumObjects(job));
    EXPECT_STREQ(kivContainerInternalGetStr(dup, 0x70001, __FILE__, __LINE__), "shot");
    EXPECT_EQ(kivContainerInternalGetUint(dup, 0x10003, __FILE__, __LINE__), 42u);
    EXPECT_EQ(kivContainerGetName(dup), nullptr);
    EXPECT_EQ(kivContainerOidName(dup, 0x10003), nullptr);
    EXPECT_EQ(kivContainerOidFlag(dup, 0x10003), 0x1 | 0x20) << "only what the setters raise";

    KIV_CONTAINER *withArray = record({0xB0000});
    kivContainerArrayAdd(withArray, 0xB0000, kivContainerCreate(1, __FILE__, __LINE__));
    KIV_CONTAINER *arrayDup = kivContainerDup(withArray);
    ASSERT_NE(arrayDup, nullptr);
    EXPECT_EQ(kivContainerOid(arrayDup, 0), 0xB0000u);
    EXPECT_EQ(kivContainerIsSet(arrayDup, 0xB0000), 0) << "the array object, empty";

    KIV_CONTAINER *empty = kivContainerCreate(0, __FILE__, __LINE__);
    // A container without objects gives null, so callers of kivContainerDup must expect it;
    // ListCopiesSortsAndVectors shows the effect on a list.
    EXPECT_EQ(kivContainerDup(empty), nullptr);
    for (KIV_CONTAINER *c : {job, dup, withArray, arrayDup, empty})
        release(c);
}

// ---- Schemas ---------------------------------------------------------------

TEST_F(ContainerClass, TemplatesAndNamesFromTheSchema) {
    gJobObjects = 20;
    // The difference is measured, not the total, because other tests run the factory too. It may
    // be 0 if the template was already made.
    int calls = gJobFactoryCalls;
    KIV_CONTAINER *t = kivContainerTemplate(jobFactory);
    EXPECT_EQ(kivContainerTemplate(jobFactory), t);
    EXPECT_LE(gJobFactoryCalls - calls, 1) << "made at most once";
    EXPECT_STREQ(kivContainerTemplateOidName(0x10003, jobFactory), "Field3");
    EXPECT_EQ(kivContainerTemplate(nullptr), nullptr);

    KIV_CONTAINER *job = jobFactory();
    kivContainerSet(job, 0x10000, 9);
    uint32_t length = 0;
    uint8_t *bytes = kivContainerStreamCreate(job, &length, __FILE__, __LINE__);
    // The stream carries ids and values but no names, so the decoded record starts without a name
    // table.
    KIV_CONTAINER *decoded = kivContainerFromStream(bytes, length, nullptr, __FILE__, __LINE__);
    kivContainerStreamFree(bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(kivContainerOidName(decoded, 0x10000), nullptr);
    // The result is the number of objects named, here all 20.
    EXPECT_EQ(kivContainerNamesApply(decoded, jobFactory), 20);
    EXPECT_STREQ(kivContainerGetName(decoded), "CLOUD_JOB");
    // Compares pointers: both records refer to one stored text for the name.
    EXPECT_EQ(kivContainerOidName(decoded, 0x10000), kivContainerOidName(job, 0x10000))
        << "the interned text";
    EXPECT_EQ(kivContainerOidFlag(decoded, 0x10000), 0x10 | 0x1 | 0x20) << "schema flags joined to its own";
    // The second call finds names in place and does nothing, so applying them twice is harmless
    // but returns 0.
    EXPECT_EQ(kivContainerNamesApply(decoded, jobFactory), 0) << "already has a name table";

    KIV_CONTAINER *small = record({0x10000});
    EXPECT_EQ(kivContainerNamesApply(small, jobFactory), 0) << "object counts differ";
    EXPECT_EQ(kivContainerNamesApply(small, nullptr), 0);
    for (KIV_CONTAINER *c : {job, decoded, small})
        release(c);
}

TEST_F(ContainerClass, StoredRecordsAreBroughtUpToAGrownSchema) {
    kivtest::TempDir dir;
    gJobObjects = 20;
    KIV_CONTAINER *job = jobFactory();
    kivContainerSet(job, 0x10000, 7);
    kivContainerSetString(job, 0x70001, "old value");
    // Index 19, the last object of the 20-object schema, shows that the values are carried over
    // right up to the old end.
    kivContainerSet(job, 0x10013, 19);
    ASSERT_EQ(kivContainerFileSave(job, dir.file("job.dat").c_str()), 1);

    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    // Duplicates go in because the list destroys its entries at the end, while job is released
    // separately.
    kivListAppend(list, kivContainerDup(job));
    kivListAppend(list, kivContainerDup(job));
    ASSERT_EQ(kivContainerListFileSave(list, dir.file("jobs.dat").c_str()), 1);

    // From here the factory makes records with two more objects, 0x10014 and 0x10015, which the
    // files saved above do not have.
    gJobObjects = 22;
    // Tells that the record and the factory's schema differ in object count; job itself stays at
    // 20 objects.
    EXPECT_EQ(_kivContainerUpdateChange(job, jobFactory), 1);
    KIV_CONTAINER *loaded = kivContainerFileLoadUpdate(dir.file("job.dat").c_str(), jobFactory);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(kivContainerNumObjects(loaded), 22u);
    EXPECT_EQ(kivContainerInternalGetUint(loaded, 0x10000, __FILE__, __LINE__), 7u);
    EXPECT_STREQ(kivContainerInternalGetStr(loaded, 0x70001, __FILE__, __LINE__), "old value");
    EXPECT_EQ(kivContainerInternalGetUint(loaded, 0x10013, __FILE__, __LINE__), 19u);
    // The new objects exist but are unset, so a reader can tell them from a stored zero.
    EXPECT_EQ(kivContainerIsSet(loaded, 0x10014), 0);
    EXPECT_EQ(kivContainerIsSet(loaded, 0x10015), 0);
    EXPECT_STREQ(kivContainerOidName(loaded, 0x10015), "Field21") << "the factory's container";

    int updated = 0;
    KIV_LIST *jobs = kivContainerListFileLoadUpdate(dir.file("jobs.dat").c_str(), jobFactory, &updated);
    ASSERT_NE(jobs, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(kivListCount(jobs), 2u);
    EXPECT_EQ(kivContainerNumObjects(static_cast<KIV_CONTAINER *>(kivListFirst(jobs))), 22u);

    // Only the first record is tested: a list led by a current record is left as it is.
    KIV_LIST *mixed = kivContainerListCreate(__FILE__, __LINE__);
    // Made while the global is still 22, so the head of the list is current; the entry added after
    // the switch to 20 is not.
    kivListAppend(mixed, jobFactory());
    gJobObjects = 20;
    KIV_CONTAINER *stale = jobFactory();
    kivListAppend(mixed, stale);
    gJobObjects = 22;
    EXPECT_EQ(kivContainerListUpdateInPlace(mixed, jobFactory, &updated), mixed);
    EXPECT_EQ(updated, 0);
    // Found by its address, so the old record is still the same object and was not replaced by a
    // new one.
    EXPECT_NE(kivListFind(mixed, stale), nullptr);

    // A type change at the same count is not seen.
    gJobObjects = 20;
    // Twenty strings where the factory declares mostly uints. The counts agree, so the same
    // pointer comes back: a schema change that keeps the count is not picked up.
    KIV_CONTAINER *retyped = record({});
    for (uint32_t i = 0; i < 20; ++i)
        kivContainerDeclare(retyped, 0x70000 | i);
    EXPECT_EQ(kivContainerUpdateConInPlace(retyped, jobFactory), retyped);

    for (KIV_CONTAINER *c : {job, loaded, retyped})
        release(c);
    for (KIV_LIST *l : {list, jobs, mixed})
        kivContainerListDestroy(l, __FILE__, __LINE__);
}

// ---- Lists -----------------------------------------------------------------

TEST_F(ContainerClass, ListLookups) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    KIV_CONTAINER *unset = named(nullptr, 1);
    KIV_CONTAINER *render = named("RENDER", 2);
    KIV_CONTAINER *upload = named("upload", 3);
    kivContainerSetString(upload, 0x70002, "Node7");
    for (KIV_CONTAINER *c : {unset, render, upload})
        kivListAppend(list, c);

    // "render" finds "RENDER", so the lookup ignores letter case.
    EXPECT_EQ(kivContainerListFindStr(list, 0x70000, "render", 0), render);
    EXPECT_EQ(kivContainerListFindStr(list, 0x70000, "", 0), nullptr) << "an unset text is never found";
    EXPECT_EQ(kivContainerListFindStr(list, 0x10001, "render", 0), nullptr) << "not a string id";
    EXPECT_EQ(kivContainerListFindStr(list, 0x70000, nullptr, 0), nullptr);
    // Here an unset text does match "", unlike in kivContainerListFindStr above. The two lookups
    // cannot be swapped for one another without minding this.
    EXPECT_EQ(kivContainerListFindStrUint(list, 0x70000, "", 0x10001, 1, 0), unset)
        << "missing counts as empty";
    // The text matches the third record, whose number is 3 and not 2; both conditions must hold in
    // the same record.
    EXPECT_EQ(kivContainerListFindStrUint(list, 0x70000, "Upload", 0x10001, 2, 0), nullptr);
    EXPECT_EQ(kivContainerListFindUint(list, 0x10001, 3, 0), upload);
    EXPECT_EQ(kivContainerListFindUint(list, 0x20001, 3, 0), nullptr) << "a short id";
    EXPECT_EQ(kivContainerListFindUint(list, 0x10005, 0, 0), nullptr) << "no such object is not a zero";
    // All three texts must match, each without regard to case. A null text in one of the pairs
    // makes the search fail.
    EXPECT_EQ(kivContainerListFindStr3(list, 0x70000, "UPLOAD", 0x70002, "node7", 0x70000, "upload"), upload);
    EXPECT_EQ(kivContainerListFindStr3(list, 0x70000, "UPLOAD", 0x70002, nullptr, 0x70000, "upload"),
              nullptr);

    // The last argument 1 removes the entry from the list without destroying it, so the caller now
    // owns the container and releases it below.
    EXPECT_EQ(kivContainerListFindStr(list, 0x70000, "Render", 1), render);
    EXPECT_EQ(kivListCount(list), 2u) << "taken out";
    EXPECT_EQ(kivContainerListFindStr(list, 0x70000, "Render", 1), nullptr);
    release(render);

    // The comparison given to the table is exact, yet "BETA" finds beta below:
    // kivContainerHashFindStr applies its own rule, without regard to case.
    KIV_HASH *table = kivHashCreate(
        "jobs", 8, nullptr,
        [](const char *key, void *item) {
            const char *s =
                kivContainerInternalGetStr(static_cast<KIV_CONTAINER *>(item), 0x70000, __FILE__, __LINE__);
            return s && strcmp(s, key) == 0 ? 1 : 0;
        },
        nullptr);
    KIV_CONTAINER *a = named("alpha", 1), *b = named("beta", 2);
    kivHashInsert(table, "alpha", a);
    kivHashInsert(table, "beta", b);
    EXPECT_EQ(kivContainerHashFindStr(table, 0x70000, "BETA", 0), b);
    EXPECT_EQ(kivContainerHashFindStr(table, 0x70000, "beta", 1), b);
    EXPECT_EQ(kivHashCount(table), 1u);
    EXPECT_EQ(kivContainerHashFindStr(table, 0x70000, "beta", 0), nullptr);
    // Frees the table and not its items: a is still in it at this point and is released
    // afterwards, along with b, which was taken out before.
    kivHashFree(table);
    for (KIV_CONTAINER *c : {a, b})
        release(c);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

TEST_F(ContainerClass, ListCopiesSortsAndVectors) {
    KIV_LIST *source = kivContainerListCreate(__FILE__, __LINE__);
    for (const char *n : {"cherry", "apple", "Banana"})
        kivListAppend(source, named(n, 1));
    kivListAppend(source, kivContainerCreate(0, __FILE__, __LINE__)); // no objects: cannot be duplicated

    KIV_LIST *dups = kivContainerListCreate(__FILE__, __LINE__);
    // The result counts the four source entries, not those added, so it can be larger than the
    // growth of the destination.
    EXPECT_EQ(kivContainerListCopy(dups, source, 0), 4u);
    EXPECT_EQ(kivListCount(dups), 3u) << "the empty container leaves no entry";
    EXPECT_NE(kivListFirst(dups), kivListFirst(source));

    KIV_LIST *shallow = kivContainerListShallowCopy(source, __FILE__, __LINE__);
    EXPECT_EQ(kivListCount(shallow), 4u);
    EXPECT_EQ(kivListFirst(shallow), kivListFirst(source));
    // The entries belong to source. kivContainerListDestroy would destroy them here, and source
    // would be left with dangling pointers.
    kivListFree(shallow); // releases nothing

    // An exact comparison would put "Banana" first, since capitals sort before small letters; the
    // expected order ignores case.
    kivContainerListSortStr(dups, 0x70000, 0);
    EXPECT_EQ(namesOf(dups), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    kivContainerListSortStr(dups, 0x10001, 0);
    EXPECT_EQ(namesOf(dups), (std::vector<std::string>{"apple", "Banana", "cherry"})) << "not a string id";

    KIV_LIST *moved = kivContainerListCreate(__FILE__, __LINE__);
    // With 1 the entries are moved: dups ends up empty but still exists and has to be destroyed.
    EXPECT_EQ(kivContainerListCopy(moved, dups, 1), 3u);
    EXPECT_EQ(kivListCount(dups), 0u);
    EXPECT_EQ(kivListCount(moved), 3u);
    // Source and destination are the same list, so nothing is copied and the count is 0.
    EXPECT_EQ(kivContainerListCopy(moved, moved, 2), 0u);

    std::vector<KIV_CONTAINER *> copies;
    kivContainerListToVector(copies, moved, 0);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(kivListCount(moved), 3u);
    EXPECT_NE(copies[0], kivListFirst(moved)) << "independent copies";
    EXPECT_STREQ(kivContainerInternalGetStr(copies[0], 0x70000, __FILE__, __LINE__), "apple");
    kivContainerVectorFree(copies);
    EXPECT_TRUE(copies.empty());

    std::vector<KIV_CONTAINER *> taken;
    // Taken before the next call, which consumes the list; afterwards it shows that the vector
    // holds the very same containers and not duplicates.
    KIV_CONTAINER *first = static_cast<KIV_CONTAINER *>(kivListFirst(moved));
    kivContainerListToVector(taken, moved, 1); // the list is gone
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], first);
    EXPECT_EQ(kivContainerNumObjects(first), 3u);
    kivContainerVectorFree(taken);
    std::vector<KIV_CONTAINER *> none;
    // A null list gives an empty vector.
    EXPECT_TRUE(kivContainerListToVector(none, nullptr, 0).empty());

    // moved is missing here because kivContainerListToVector already consumed it, and its
    // containers went with the vector.
    for (KIV_LIST *l : {source, dups})
        kivContainerListDestroy(l, __FILE__, __LINE__);
}
