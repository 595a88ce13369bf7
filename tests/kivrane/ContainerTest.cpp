/*
 * Checks the KIV_CONTAINER C interface through gtest: typed records are built, read, copied,
 * streamed, shared between threads and released, and each result is compared with an exact value
 * or report text. Object ids carry a type in their upper 16 bits and a slot index in the lower 16,
 * and many tests turn on the two disagreeing. The live-object check, the hold on deferred frees
 * and the queue of the release thread belong to the whole process, so a test that changes one must
 * put it back. Tests that count queued releases first drain the queue, then hold it, and must end
 * the hold before draining again.
 */
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerAdopt.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneThread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FreedBytesWatch.h"
#include "PlainRecord.h"
#include "TestSupport.h"

namespace {

// As the application does early in start-up, before any container exists.
const int kCheckOn = (kivContainerCheckEnable(1), 1);

// Waits (real time, bounded) until every release handed to the deferred free is destroyed.
bool drainFrees() {
    // The result is false when the time runs out first. While a hold is on, queued containers stay
    // pending, so a caller has to end the hold before it waits here.
    return kivtest::eventually([] { return kivContainerFreePending() == 0; }, 60000);
}

// One object of every type, the type's code as its index.
const uint32_t kInt = 0x00000, kUint = 0x10001, kShort = 0x20002, kUshort = 0x30003, kByte = 0x40004,
               kUbyte = 0x50005, kBinary = 0x60006, kString = 0x70007, kDouble = 0x80008, kPointer = 0x90009,
               kUint64 = 0xA000A, kArray = 0xB000B;
// Kept in index order, 0 to 11, because a container created with capacity 0 accepts only the next
// free index and some tests declare straight from this table.
const uint32_t kAllOids[] = {kInt,    kUint,   kShort,  kUshort,  kByte,   kUbyte,
                             kBinary, kString, kDouble, kPointer, kUint64, kArray};

// Builds the 12-slot record most tests start from: kString, 0x70007, becomes the string object at
// index 7 named "field7". Nothing is set yet and the flags are 0. The caller has to destroy it.
KIV_CONTAINER *makeRecord() {
    KIV_CONTAINER *c = kivContainerCreateNamed("RECORD", 12, __FILE__, __LINE__);
    for (uint32_t oid : kAllOids)
        kivContainerDeclareName(c, ("field" + std::to_string(oid >> 16)).c_str(), 0, oid);
    return c;
}

// Fixture that gathers the reports a test causes and keeps a hold from leaking into the next test.
// Taking the reports also empties them, so a test takes them once before a step whose reports it
// wants to see alone.
class Container : public ::testing::Test {
  protected:
    // Only reads the constant, whose initialiser ran once. It does not turn the check on again, so
    // a test that switches it off must switch it back itself.
    void SetUp() override { (void)kCheckOn; }
    // Runs even when a failed ASSERT_ has left the test early with the hold still on; otherwise
    // every later drain with something queued would run into its time limit.
    void TearDown() override { kivContainerFreeHold(0); }
    std::vector<kivtest::Report> takeReports() { return reports_.take(); }
    kivtest::ContainerReports reports_;
};

// Reports of level 8 (an error of the caller) with exactly this text.
bool reported(const std::vector<kivtest::Report> &reports, const std::string &text) {
    // The text must match to the last character, the closing newline included. Other reports in
    // the list are ignored, so a true result does not mean that this was the only one.
    for (const kivtest::Report &r : reports)
        if (r.level == 8 && r.text == text) return true;
    return false;
}

} // namespace

// ---- Null and dead handles -------------------------------------------------

TEST_F(Container, NullAndDeadHandlesGiveTheFailureValue) {
    // The destroyed record's address is used as a handle for the rest of the test. The calls can
    // tell it from a live one because the live check is on.
    KIV_CONTAINER *dead = makeRecord();
    ASSERT_EQ(kivContainerDestroy(dead, "t.cpp", 1), 1);
    KivraneCStore *noStore = nullptr;

    // Each call folds its result into one number, so that a single loop can compare pointers,
    // counts and status values with 0. Calls whose result is not looked at return a fixed 0 and
    // are judged by their report alone.
    struct Case {
        const char *label; // the live-check report's label; null when the call passes none
        std::function<uint64_t(KIV_CONTAINER *)> call;
        const char *file = nullptr; // the place the call passes to the report
        unsigned line = 0;
    };
    // Starts above 0, so a case that adds it to the returned pointer comes to 0 only once a call
    // has written 0 here.
    uint32_t outLength = 7;
    // The label is the one the report carries, which is not always the name of the function
    // called: the wide setter reports as kivContainerBinarySet, and the string and uint getters
    // report as _kivContainerGet.
    const Case cases[] = {
        {"kivContainerDeclare", [](KIV_CONTAINER *c) { return uint64_t(kivContainerDeclare(c, 0x10000)); }},
        {"kivContainerDeclareName",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerDeclareName(c, "n", 0, 0x10000)); }},
        {"_kivContainerSet", [](KIV_CONTAINER *c) { return uint64_t(kivContainerSet(c, kUint, 5)); }},
        {"kivContainerSetDouble",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerSetDouble(c, kDouble, 1.5)); }},
        {"kivContainerSetUint64",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerSetUint64(c, kUint64, 5)); }},
        {"kivContainerBinarySet",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerBinarySet(c, kBinary, "ab", 2)); }},
        {"kivContainerBinarySet",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerBinarySetW(c, kBinary, u"ab")); }},
        {"kivContainerCompressSet",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerCompressSet(c, kBinary, "ab", 2)); }},
        {"kivContainerArrayAdd",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerArrayAdd(c, kArray, nullptr)); }},
        {"kivContainerInc",
         [](KIV_CONTAINER *c) {
             // The place goes in with the call and has to come back in the report as
             // "inc.cpp::11".
             kivContainerInc(c, kUint, "inc.cpp", 11);
             return uint64_t(0);
         },
         "inc.cpp", 11},
        {"kivContainerDec",
         [](KIV_CONTAINER *c) {
             kivContainerDec(c, kUint, "dec.cpp", 12);
             return uint64_t(0);
         },
         "dec.cpp", 12},
        {"kivContainerAdd64",
         [](KIV_CONTAINER *c) {
             kivContainerAdd64(c, kUint64, 1);
             return uint64_t(0);
         }},
        {"kivContainerAdd64",
         [](KIV_CONTAINER *c) {
             // Subtracting reports under the label of the adding call.
             kivContainerSub64(c, kUint64, 1);
             return uint64_t(0);
         }},
        {"kivContainerClear", [](KIV_CONTAINER *c) { return uint64_t(kivContainerClear(c, kString)); }},
        {"_kivContainerGet", [](KIV_CONTAINER *c) { return kivContainerGet(c, kUint, "get.cpp", 21); },
         "get.cpp", 21},
        {"_kivContainerGet",
         [](KIV_CONTAINER *c) {
             return uint64_t(uintptr_t(kivContainerInternalGetStr(c, kString, "s.cpp", 22)));
         },
         "s.cpp", 22},
        {"_kivContainerGet",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerInternalGetUint(c, kUint, "u.cpp", 23)); },
         "u.cpp", 23},
        {"kivContainerGetDouble",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerGetDouble(c, kDouble) != 0.0); }},
        {"kivContainerGetUint64",
         [](KIV_CONTAINER *c) { return kivContainerGetUint64(c, kUint64, "g64.cpp", 24); }, "g64.cpp", 24},
        {"kivContainerBinaryGet",
         [&](KIV_CONTAINER *c) {
             // Returned pointer and length are added up, so one comparison with 0 covers both
             // results.
             return uint64_t(uintptr_t(kivContainerBinaryGet(c, kBinary, &outLength))) + outLength;
         }},
        {"kivContainerBinaryGet",
         [&](KIV_CONTAINER *c) { return uint64_t(uintptr_t(kivContainerBinaryGetW(c, kBinary, noStore))); }},
        {"kivContainerCompressGet",
         [&](KIV_CONTAINER *c) {
             return uint64_t(uintptr_t(kivContainerCompressGet(c, kBinary, &outLength))) + outLength;
         }},
        {"kivContainerIsSet", [](KIV_CONTAINER *c) { return uint64_t(kivContainerIsSet(c, kUint)); }},
        {"kivContainerFlagSet2",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerFlagSet2(c, kUint, 1)); }},
        {"kivContainerFlagClear2",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerFlagClear2(c, kUint, 1)); }},
        {"kivContainerIsFlagSet2",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerIsFlagSet2(c, kUint, 1)); }},
        {"kivContainerFlagSet2",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerFlagAssign2(c, kUint, 1, 1)); }},
        {"kivContainerFlagSet", [](KIV_CONTAINER *c) { return uint64_t(kivContainerFlagSet(c, kUint, 2)); }},
        {"kivContainerFlagClear",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerFlagClear(c, kUint, 2)); }},
        {"kivContainerIsFlagSet",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerIsFlagSet(c, kUint, 2)); }},
        {"kivContainerOidFlag", [](KIV_CONTAINER *c) { return uint64_t(kivContainerOidFlag(c, kUint)); }},
        {"kivContainerClearAllFlags",
         [](KIV_CONTAINER *c) {
             kivContainerClearAllFlags(c, 1);
             return uint64_t(0);
         }},
        {"kivContainerClearModifiedFlags",
         [](KIV_CONTAINER *c) {
             kivContainerClearModifiedFlags(c);
             return uint64_t(0);
         }},
        {"kivContainerChangeCount", [](KIV_CONTAINER *c) { return uint64_t(kivContainerChangeCount(c)); }},
        {"kivContainerNumObjects", [](KIV_CONTAINER *c) { return uint64_t(kivContainerNumObjects(c)); }},
        {"kivContainerOid", [](KIV_CONTAINER *c) { return uint64_t(kivContainerOid(c, 1)); }},
        {"kivContainerOidName",
         [](KIV_CONTAINER *c) { return uint64_t(uintptr_t(kivContainerOidName(c, kUint))); }},
        {"kivContainerGetName", [](KIV_CONTAINER *c) { return uint64_t(uintptr_t(kivContainerGetName(c))); }},
        {"kivContainerNameListClear",
         [](KIV_CONTAINER *c) {
             kivContainerNameListClear(c);
             return uint64_t(0);
         }},
        {"kivContainerSize", [](KIV_CONTAINER *c) { return kivContainerSize(c); }},
        {"kivContainerDestroy",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerDestroy(c, "d.cpp", 31)); }, "d.cpp", 31},
        {"kivContainerStreamCreateV5",
         [&](KIV_CONTAINER *c) {
             // As with the binary getter, the sum is 0 when no stream is returned and the length
             // is 0.
             return uint64_t(uintptr_t(kivContainerStreamCreate(c, &outLength, "st.cpp", 41))) + outLength;
         },
         "st.cpp", 41},
        {"kivContainerBinarySetCon-1",
         [](KIV_CONTAINER *c) { return uint64_t(kivContainerBinarySetCon(c, kBinary, nullptr)); }},
        {"kivContainerBinaryGetCon",
         [](KIV_CONTAINER *c) { return uint64_t(uintptr_t(kivContainerBinaryGetCon(c, kBinary))); }},
        {"kivContainerBinaryTableSet",
         [](KIV_CONTAINER *c) {
             kivContainerBinaryTableSet(c, kBinary, nullptr);
             return uint64_t(0);
         }},
        {"kivContainerBinaryTableGet",
         [](KIV_CONTAINER *c) { return uint64_t(uintptr_t(kivContainerBinaryTableGet(c, kBinary))); }},
    };
    // The null handle goes first and its reports are taken at once, so anything found after the
    // second call comes from the dead handle.
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(nullptr), 0u) << "null handle: " << c.label;
        EXPECT_TRUE(takeReports().empty()) << "a null handle is not reported: " << c.label;
        EXPECT_EQ(c.call(dead), 0u) << "dead handle: " << c.label;
        // For kivContainerInc the text ends in "SourceFilename: inc.cpp::11"; for a call that
        // passes no place it ends in "SourceFilename: <no-source::0", since file stays null and
        // line stays 0.
        std::string expected = std::string("KIV_CONTAINER_CHECK: Object does not exist!!! (source = '") +
                               c.label + "')  SourceFilename: " + (c.file ? c.file : "<no-source") +
                               "::" + std::to_string(c.line) + "\n";
        std::vector<kivtest::Report> reports = takeReports();
        EXPECT_TRUE(reported(reports, expected))
            << expected << (reports.empty() ? "(none)" : reports[0].text);
    }

    // A release accepts both and has no effect; the thread drops the dead one.
    EXPECT_EQ(kivContainerFree(nullptr, __FILE__, __LINE__), 1);
    // The return value only says that the release was accepted; that the object is dead comes out
    // later, when the queue is worked off.
    EXPECT_EQ(kivContainerFree(dead, __FILE__, __LINE__), 1);
    // Drained here so that the dead handle is not still queued when the next test starts.
    EXPECT_TRUE(drainFrees());
}

// The place text has to be copied when the release is queued. Both releases pass the same buffer,
// which holds a third name by the time the queue is worked off, so a kept pointer would show
// "overwritten.cpp" in both reports.
TEST_F(Container, ADeferredReleaseReportsThePlaceItWasGivenEvenFromAReusedBuffer) {
    kivContainerFree(nullptr, __FILE__, __LINE__); // the thread exists
    ASSERT_TRUE(drainFrees());
    takeReports();
    // Keeps both releases queued until the buffer has been overwritten. Without the hold the
    // thread could report each one while its name was still in the buffer, and the test would
    // prove nothing.
    kivContainerFreeHold(1);
    char place[32];
    for (const char *name : {"first.cpp", "second.cpp"}) {
        KIV_CONTAINER *dead = kivContainerCreate(1, __FILE__, __LINE__);
        // Destroyed beforehand, so that the later release meets a dead object and has to report it
        // together with its place.
        ASSERT_EQ(kivContainerDestroy(dead, __FILE__, __LINE__), 1);
        snprintf(place, sizeof place, "%s", name);
        EXPECT_EQ(kivContainerFree(dead, place, 7), 1);
    }
    snprintf(place, sizeof place, "overwritten.cpp");
    kivContainerFreeHold(0);
    ASSERT_TRUE(drainFrees());
    const std::vector<kivtest::Report> reports = takeReports();
    for (const char *name : {"first.cpp", "second.cpp"})
        EXPECT_TRUE(reported(reports, std::string("KIV_CONTAINER_CHECK: Object does not exist!!! (source = "
                                                  "'kivContainerDestroy')  SourceFilename: ") +
                                          name + "::7\n"))
            << name;
}

TEST_F(Container, ContainersMadeWhileTheCheckWasOffFailItOnceItIsOn) {
    ASSERT_TRUE(drainFrees()); // nothing of other tests is destroyed while the switch is off
    kivContainerCheckEnable(0);
    // Made while the switch is off, so the check does not know this container later on.
    KIV_CONTAINER *unchecked = kivContainerCreate(2, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerNumObjects(unchecked), 2u);
    kivContainerCheckEnable(1);
    // Once the check is on, a container it does not know reads like a dead one: 0 objects instead
    // of 2.
    EXPECT_EQ(kivContainerNumObjects(unchecked), 0u);
    // The refused destroy leaves the container in being, so it still has to be destroyed below.
    EXPECT_EQ(kivContainerDestroy(unchecked, __FILE__, __LINE__), 0);
    // The check must be off for this destroy to get through; with it on, the container would leak.
    kivContainerCheckEnable(0);
    EXPECT_EQ(kivContainerDestroy(unchecked, __FILE__, __LINE__), 1);
    // Later tests depend on dead handles being noticed, and SetUp does not restore the switch.
    kivContainerCheckEnable(1);
}

// ---- Creation and declaration ----------------------------------------------

TEST_F(Container, CapacityLimits) {
    // A fixed container holds at most 65,534 objects, which makes 65,533 (0xFFFD) the highest
    // index.
    KIV_CONTAINER *largest = kivContainerCreate(65534, __FILE__, __LINE__);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(kivContainerNumObjects(largest), 65534u);
    EXPECT_EQ(kivContainerOid(largest, 65533), 0u);
    EXPECT_EQ(kivContainerInternalGetUint(largest, 0, __FILE__, __LINE__), 0u)
        << "an undeclared slot is integer id 0";
    // One past the end gives 0 as well, the same answer as an undeclared slot, so the declarations
    // below are what show where the limit lies.
    EXPECT_EQ(kivContainerOid(largest, 65534), 0u);
    // 0x7FFFD is type 7 at index 0xFFFD, the last slot. 0x7FFFE asks for index 65,534 and is
    // refused with a report.
    EXPECT_EQ(kivContainerDeclare(largest, 0x7FFFD), 1);
    EXPECT_EQ(kivContainerDeclare(largest, 0x7FFFE), 0);
    EXPECT_TRUE(
        reported(takeReports(), "Object index exceeds container limits in _kivContainerDeclareMax()!!\n"));
    EXPECT_EQ(kivContainerDestroy(largest, __FILE__, __LINE__), 1);

    // One above the limit gives no container at all, named or not, and so does a null name with a
    // valid capacity.
    EXPECT_EQ(kivContainerCreate(65535, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(kivContainerCreateNamed("X", 65535, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(kivContainerCreateNamed(nullptr, 4, __FILE__, __LINE__), nullptr);

    // A growing container takes at most 65,535 objects.
    KIV_CONTAINER *growing = kivContainerCreate(0, __FILE__, __LINE__);
    // The index is or-ed into type 1, from 0x10000 up to 0x1FFFE, in the strict order that a
    // growing container demands.
    for (uint32_t i = 0; i < 65535; ++i)
        ASSERT_EQ(kivContainerDeclare(growing, 0x10000 | i), 1) << i;
    EXPECT_EQ(kivContainerNumObjects(growing), 65535u);
    // 0x1FFFE is index 65,534, which only a growing container can reach: it takes one object more
    // than the largest fixed one.
    EXPECT_EQ(kivContainerSet(growing, 0x1FFFE, 9), 1);
    EXPECT_EQ(kivContainerDestroy(growing, __FILE__, __LINE__), 1);
}

TEST_F(Container, GrowingContainerTakesObjectsInIndexOrder) {
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    // Index 1 is asked for while the container holds nothing, so index 0 is the only one it would
    // take.
    EXPECT_EQ(kivContainerDeclare(c, 0x70001), 0);
    EXPECT_TRUE(reported(
        takeReports(),
        "Incorrect sequential addition in _kivContainerDeclareNoMax()!! NumObjects:0 OID Index = 1\n"));
    EXPECT_EQ(kivContainerNumObjects(c), 0u);
    // The index, 0, would be right here; the type alone makes the call fail, as 11 is the highest
    // type.
    EXPECT_EQ(kivContainerDeclare(c, 0xC0000), 0) << "type 12";
    EXPECT_EQ(kivContainerDeclare(c, 0x70000), 1);
    // The first declaration with a name starts the name table. The object before it stays
    // nameless, and so does the one after it, which is declared without a name.
    EXPECT_EQ(kivContainerDeclareName(c, "Second", 0x14, 0x10001), 1);
    EXPECT_EQ(kivContainerDeclare(c, 0x10002), 1);
    EXPECT_EQ(kivContainerNumObjects(c), 3u);
    EXPECT_EQ(kivContainerOid(c, 1), 0x10001u);
    EXPECT_EQ(kivContainerOidName(c, 0x70000), nullptr) << "declared before the name table existed";
    EXPECT_STREQ(kivContainerOidName(c, 0x10001), "Second");
    EXPECT_EQ(kivContainerOidName(c, 0x10002), nullptr);
    EXPECT_EQ(kivContainerOidFlag(c, 0x10001), 0x14);
    // Naming objects does not name the container itself.
    EXPECT_EQ(kivContainerGetName(c), nullptr);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, FixedContainerDeclarationsAndNames) {
    KIV_CONTAINER *c = kivContainerCreateNamed("JOB", 4, __FILE__, __LINE__);
    EXPECT_STREQ(kivContainerGetName(c), "JOB");
    EXPECT_EQ(kivContainerDeclare(c, 0xC0000), 0) << "type 12";
    EXPECT_EQ(kivContainerDeclareName(c, "Id", 0x10, 0x10003), 1) << "any order in a fixed container";
    EXPECT_EQ(kivContainerSet(c, 0x10003, 42), 1);
    // Declaring again changes type, id, name and flags; the value stays.
    EXPECT_EQ(kivContainerDeclareName(c, "JobId", 0x400, 0x10003), 1);
    EXPECT_EQ(kivContainerInternalGetUint(c, 0x10003, __FILE__, __LINE__), 42u);
    EXPECT_STREQ(kivContainerOidName(c, 0x10003), "JobId");
    EXPECT_EQ(kivContainerOidFlag(c, 0x10003), 0x400);

    // Names are interned: every container of one schema shares each text.
    KIV_CONTAINER *other = kivContainerCreateNamed("JOB", 4, __FILE__, __LINE__);
    // The text comes from a temporary string that is gone after this statement. Equal pointers on
    // the next check therefore mean that texts are shared by content and not by the caller's
    // address.
    kivContainerDeclareName(other, std::string("JobId").c_str(), 0, 0x10003);
    EXPECT_EQ(kivContainerOidName(other, 0x10003), kivContainerOidName(c, 0x10003));

    // Held across the clearing of the name table, to show that the text belongs to the shared
    // store and not to the container.
    const char *interned = kivContainerOidName(c, 0x10003);
    kivContainerNameListClear(c);
    EXPECT_EQ(kivContainerOidName(c, 0x10003), nullptr);
    EXPECT_STREQ(interned, "JobId") << "interned texts outlive the name table";
    EXPECT_EQ(kivContainerDeclareName(c, "Again", 0, 0x10002), 1) << "no name table: the name is dropped";
    EXPECT_EQ(kivContainerOidName(c, 0x10002), nullptr);

    // An unnamed fixed container keeps no names.
    KIV_CONTAINER *unnamed = kivContainerCreate(2, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerDeclareName(unnamed, "Id", 0, 0x10000), 1);
    EXPECT_EQ(kivContainerOidName(unnamed, 0x10000), nullptr);

    for (KIV_CONTAINER *x : {c, other, unnamed})
        EXPECT_EQ(kivContainerDestroy(x, __FILE__, __LINE__), 1);
}

// A container made like a model is declared as the model is, holds none of
// its values, and lives and dies on its own: its name, name table, objects and
// flags can each be replaced or grown, and every value set in it streams as
// in a container declared object by object.
TEST_F(Container, AContainerMadeLikeAModelIsDeclaredAsItIsWithoutItsValues) {
    // Makes the yardstick for a copy by declaring object by object. The flags are the type shifted
    // by 8, for instance 0x700 for the string, so every object but the first has flags that a
    // faulty copy could lose.
    const auto declared = [](bool named, uint32_t capacity) {
        KIV_CONTAINER *c = named ? kivContainerCreateNamed("RECORD", capacity, __FILE__, __LINE__)
                                 : kivContainerCreate(capacity, __FILE__, __LINE__);
        for (uint32_t oid : kAllOids)
            kivContainerDeclareName(c, ("field" + std::to_string(oid >> 16)).c_str(), int32_t(oid >> 16) << 8,
                                    oid);
        return c;
    };
    // Sets one value of several kinds, among them owned ones (text, bytes) and ones kept outside
    // the value word (double, 64-bit).
    const auto fill = [](KIV_CONTAINER *c) {
        kivContainerSet(c, kUint, 7);
        kivContainerSetString(c, kString, "scene.ma");
        kivContainerBinarySet(c, kBinary, "ab", 2);
        kivContainerSetUint64(c, kUint64, 1ull << 40);
        kivContainerSetDouble(c, kDouble, 2.5);
    };
    // Turns a container into a string that can be compared. The length is passed on because the
    // stream may hold zero bytes, and the stream is freed only after it has been copied.
    const auto streamOf = [](KIV_CONTAINER *c) {
        uint32_t length = 0;
        uint8_t *bytes = kivContainerStreamCreate(c, &length, __FILE__, __LINE__);
        const std::string text(reinterpret_cast<const char *>(bytes), length);
        kivContainerStreamFree(bytes);
        return text;
    };
    // A capacity of 12 gives a fixed container with room for every id in the table; 0 gives a
    // growing one.
    const struct {
        const char *name;
        bool named;
        uint32_t capacity;
        bool modelFilled;
    } cases[] = {
        {"named, fixed", true, 12, false},     {"named, fixed, the model holding values", true, 12, true},
        {"unnamed, fixed", false, 12, false},  {"named, growing", true, 0, false},
        {"unnamed, growing", false, 0, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CONTAINER *model = declared(k.named, k.capacity);
        if (k.modelFilled) fill(model);
        // The copy is taken after the model may have been filled, so any value or modified mark
        // that travelled with it shows in the comparisons below.
        KIV_CONTAINER *like = kivContainerCreateLike(model, __FILE__, __LINE__);
        KIV_CONTAINER *fresh = declared(k.named, k.capacity);
        ASSERT_NE(like, nullptr);
        // Two null names count as equal here, which is the expected outcome for the unnamed cases.
        EXPECT_STREQ(kivContainerGetName(like), kivContainerGetName(fresh));
        ASSERT_EQ(kivContainerNumObjects(like), kivContainerNumObjects(fresh));
        for (uint32_t oid : kAllOids) {
            // Pointers are compared, not texts: names are interned, so equal names have one
            // address, and where a container keeps no names both sides are null.
            EXPECT_EQ(kivContainerOidName(like, oid), kivContainerOidName(fresh, oid)) << oid;
            EXPECT_EQ(kivContainerOidFlag(like, oid), kivContainerOidFlag(fresh, oid)) << oid;
        }
        // Modified marks are not copied either, even when the model has just been filled.
        EXPECT_EQ(kivContainerChangeCount(like), 0);
        EXPECT_EQ(streamOf(like), streamOf(fresh)) << "no value of the model";
        fill(like);
        fill(fresh);
        // The same values are set in both, so equal streams mean that the copy's objects work like
        // declared ones and not merely look like them.
        EXPECT_EQ(streamOf(like), streamOf(fresh));
        EXPECT_EQ(kivContainerChangeCount(like), kivContainerChangeCount(fresh));

        // A second copy renames (and a fixed one declares again) in names of its own.
        KIV_CONTAINER *second = kivContainerCreateLike(model, __FILE__, __LINE__);
        // Setting a name on its own works for every kind of container here, even the unnamed fixed
        // one, where declaring an object with a name leaves none.
        EXPECT_EQ(kivContainerOidNameSet(second, kUint, "second"), 1);
        EXPECT_STREQ(kivContainerOidName(second, kUint), "second");
        // Declaring index 7 again is left to fixed containers: a growing one with 12 objects takes
        // only index 12 next.
        if (k.capacity && k.named) {
            EXPECT_EQ(kivContainerDeclareName(second, "again", 0, kString), 1);
            EXPECT_STREQ(kivContainerOidName(second, kString), "again");
        }
        // The two ids just renamed in the second copy must still have their old names in the first
        // copy and in the model.
        for (uint32_t oid : {kUint, kString}) {
            EXPECT_EQ(kivContainerOidName(like, oid), kivContainerOidName(fresh, oid)) << oid;
            EXPECT_EQ(kivContainerOidName(model, oid), kivContainerOidName(fresh, oid)) << oid;
        }
        EXPECT_EQ(kivContainerDestroy(second, __FILE__, __LINE__), 1);

        // Replaced and grown parts are its own; the model is untouched.
        EXPECT_EQ(kivContainerSetName(like, "OTHER"), 1);
        EXPECT_STREQ(kivContainerGetName(like), "OTHER");
        // Clearing and then renaming gives the first copy a name table of its own; the check on
        // the model after it fails if the two still share one.
        kivContainerNameListClear(like);
        EXPECT_EQ(kivContainerOidNameSet(like, kUint, "renamed"), 1);
        EXPECT_STREQ(kivContainerOidName(like, kUint), "renamed");
        EXPECT_EQ(kivContainerOidName(model, kUint), kivContainerOidName(fresh, kUint));
        if (k.capacity == 0) {
            // Adds indices 12 to 39, 28 objects on top of the 12 copied ones, which makes 40.
            for (uint32_t index = 12; index < 40; ++index)
                EXPECT_EQ(kivContainerDeclare(like, KIV_CONTAINER_OID_MAKE(1, index)), 1);
            EXPECT_EQ(kivContainerNumObjects(like), 40u);
        }
        // The value set by fill must come through both the new name table and the growth.
        EXPECT_EQ(kivContainerInternalGetUint(like, kUint, __FILE__, __LINE__), 7u);
        for (KIV_CONTAINER *c : {like, fresh, model})
            EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
    }
    EXPECT_EQ(kivContainerCreateLike(nullptr, __FILE__, __LINE__), nullptr);
}

// A name given from a buffer that later holds another name is the text the
// buffer holds at each declaration, and one interned text per name.
TEST_F(Container, NamesFromAReusedBufferAreTheBuffersTextEachTime) {
    KIV_CONTAINER *c = kivContainerCreateNamed("JOB", 2, __FILE__, __LINE__);
    char buffer[16];
    // "Frame" and "Scene" return after other names have been in the buffer, and "Frames" and "Fr"
    // differ from "Frame" in length only. A lookup that went by address or by a common start would
    // give the wrong text.
    const char *const names[] = {"Frame", "Scene", "Frame", "Frames", "Fr", "Scene"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // The longest name, "Frames", needs 7 bytes with its NUL and fits the 16.
        strcpy(buffer, name);
        ASSERT_EQ(kivContainerDeclareName(c, buffer, 0, 0x10000), 1);
        EXPECT_STREQ(kivContainerOidName(c, 0x10000), name);
        // The same name from another address must lead to the same interned pointer.
        ASSERT_EQ(kivContainerDeclareName(c, name, 0, 0x10001), 1);
        EXPECT_EQ(kivContainerOidName(c, 0x10001), kivContainerOidName(c, 0x10000));
    }
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// ---- Id checks -------------------------------------------------------------

TEST_F(Container, IdsAreCheckedBeforeAnySlotIsTouched) {
    KIV_CONTAINER *c = makeRecord();
    ASSERT_EQ(kivContainerSet(c, kUint, 77), 1);
    ASSERT_EQ(kivContainerSetString(c, kString, "keep"), 1);
    // Clears the marks left by the two sets above, so that a change count of 0 after the loop
    // means no refused call marked anything.
    kivContainerClearModifiedFlags(c);
    // 0x1000C is index 12 in a record whose last index is 11. 0x70001 has a valid type and a valid
    // index, but slot 1 holds a uint.
    const std::pair<uint32_t, const char *> badIds[] = {
        {0xC0001, "type 12"},
        {0xFFFF0001, "type far beyond 11"},
        {0x1000C, "index beyond the object count"},
        {0x1FFFF, "index 0xFFFF"},
        {0x70001, "string id on the uint slot"},
        {0x10007, "uint id on the string slot"},
        {0x00001, "int id on the uint slot"},
    };
    for (const auto &bad : badIds) {
        SCOPED_TRACE(bad.second);
        EXPECT_EQ(kivContainerSet(c, bad.first, 5), 0);
        EXPECT_EQ(kivContainerGet(c, bad.first, __FILE__, __LINE__), 0u);
        EXPECT_EQ(kivContainerClear(c, bad.first), 0);
        EXPECT_EQ(kivContainerIsSet(c, bad.first), 0);
        EXPECT_EQ(kivContainerOidFlag(c, bad.first), 0);
        EXPECT_EQ(kivContainerBinarySet(c, bad.first, "x", 1), 0);
        EXPECT_EQ(kivContainerFlagSet2(c, bad.first, 4), 0);
        // This call gives no result to test; that it did nothing shows in the 77 read after the
        // loop.
        kivContainerInc(c, bad.first, __FILE__, __LINE__);
    }
    EXPECT_EQ(kivContainerInternalGetUint(c, kUint, __FILE__, __LINE__), 77u);
    EXPECT_STREQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), "keep");
    EXPECT_EQ(kivContainerChangeCount(c), 0);

    // Object-flag calls check type and index only, not the slot's type.
    EXPECT_EQ(kivContainerFlagSet(c, 0x70001, 0x2), 1);
    EXPECT_EQ(kivContainerIsFlagSet(c, kUint, 0x2), 1);
    EXPECT_EQ(kivContainerFlagSet(c, 0xC0001, 0x2), 0);
    EXPECT_EQ(kivContainerFlagSet(c, 0x1000C, 0x2), 0);

    // Single-type calls refuse ids of other types.
    EXPECT_EQ(kivContainerSetDouble(c, kUint, 1.0), 0);
    EXPECT_EQ(kivContainerSetUint64(c, kUint, 1), 0);
    // The calls ending in 2 work on the bits of a uint value, and even the int type is refused.
    EXPECT_EQ(kivContainerFlagSet2(c, kInt, 1), 0);
    EXPECT_EQ(kivContainerIsFlagSet2(c, kShort, 0xFFFF), 0);
    EXPECT_EQ(kivContainerInternalGetStr(c, kUint, "caller.cpp", 99), nullptr);
    EXPECT_TRUE(
        reported(takeReports(),
                 "Object type mismatch in kivContainerInternalGetStr()!! Source:caller.cpp Lineno:99\n"));
    // The generic reader of integers refuses binary objects, and a null place is printed as
    // "NULL".
    EXPECT_EQ(kivContainerInternalGetUint(c, kBinary, nullptr, 5), 0u);
    EXPECT_TRUE(reported(takeReports(),
                         "Object type mismatch in kivContainerInternalGetUint()!! Source:NULL Lineno:5\n"));
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// ---- Values ----------------------------------------------------------------

TEST_F(Container, IntegersAreCutToTheirTypesWidth) {
    KIV_CONTAINER *c = makeRecord();
    const struct {
        uint32_t oid;
        uint64_t value;
        uint64_t stored;
    } cases[] = {
        {kInt, uint64_t(-1), 0xFFFFFFFF},
        {kUint, 0x123456789, 0x23456789},
        {kShort, 0x1FFFF, 0xFFFF},
        {kUshort, 0x12345, 0x2345},
        {kByte, 0x1FF, 0xFF},
        {kUbyte, 0x180, 0x80},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(kivContainerSet(c, k.oid, k.value), 1);
        EXPECT_EQ(kivContainerGet(c, k.oid, __FILE__, __LINE__), k.stored) << std::hex << k.oid;
        // The narrower getter accepts all six integer types and must agree with the 64-bit one.
        EXPECT_EQ(kivContainerInternalGetUint(c, k.oid, __FILE__, __LINE__), uint32_t(k.stored));
    }
    // Raw pointers are stored as they are and never owned.
    static int target;
    EXPECT_EQ(kivContainerSet(c, kPointer, uint64_t(uintptr_t(&target))), 1);
    EXPECT_EQ(kivContainerGet(c, kPointer, __FILE__, __LINE__), uint64_t(uintptr_t(&target)));
    // The parts come to 30 bytes. Binary, string and pointer objects add nothing here: the first
    // two hold no data and raw pointers are not counted. Other tests subtract this 30 to get the
    // size of a string.
    EXPECT_EQ(kivContainerSize(c), 4u + 4 + 2 + 2 + 1 + 1 + 0 + 0 + 8 + 0 + 8);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// Bytes and nested records are owned and set by their own calls: a bare word
// is refused and what the object holds stays (the sanitizer sees a foreign
// word freed as the object's own, and the old value lost).
TEST_F(Container, OwnedObjectsRefuseABareWord) {
    KIV_CONTAINER *c = makeRecord();
    ASSERT_EQ(kivContainerBinarySet(c, kBinary, "abc", 3), 1);
    // Adding a container to an array hands it over, so the test never destroys it itself.
    ASSERT_EQ(kivContainerArrayAdd(c, kArray, kivContainerCreate(2, __FILE__, __LINE__)), 1);
    // The array's value word is remembered to show afterwards that the refused sets left it alone.
    const uint64_t array = kivContainerGet(c, kArray, __FILE__, __LINE__);
    static int target;
    // Empties the reports, so that the count after the loop covers the refused sets only.
    takeReports();
    for (uint32_t oid : {kBinary, kArray}) {
        EXPECT_EQ(kivContainerSet(c, oid, uint64_t(uintptr_t(&target))), 0) << std::hex << oid;
        // A plain 0 is refused too; accepting it would drop the only pointer to the owned data.
        EXPECT_EQ(kivContainerSet(c, oid, 0), 0) << std::hex << oid;
    }
    // Two objects with two refused sets each make four reports.
    EXPECT_EQ(takeReports().size(), 4u);
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(c, kBinary, &length);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(memcmp(bytes, "abc", 3), 0);
    EXPECT_EQ(kivContainerGet(c, kArray, __FILE__, __LINE__), array);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, StringsKeepABufferTheNewTextFits) {
    KIV_CONTAINER *c = makeRecord();
    ASSERT_EQ(kivContainerSetString(c, kString, "abcdef"), 1);
    const char *buffer = kivContainerInternalGetStr(c, kString, __FILE__, __LINE__);
    // makeRecord's other objects account for 30 bytes, so the remainder is the string buffer: six
    // characters and the NUL.
    EXPECT_EQ(kivContainerSize(c) - 30, 7u) << "the buffer counts its NUL";

    EXPECT_EQ(kivContainerSetString(c, kString, "ab"), 1);
    EXPECT_EQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), buffer) << "same buffer";
    EXPECT_STREQ(buffer, "ab");
    // The size tells what the buffer can hold, not how long the text is. "ab" needs 3 bytes, yet 7
    // are still counted.
    EXPECT_EQ(kivContainerSize(c) - 30, 7u) << "the recorded size stays";

    // The pointer the object already holds, or a text inside its buffer.
    EXPECT_EQ(kivContainerSetString(c, kString, buffer), 0);
    EXPECT_STREQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), "ab");
    // The source lies inside the destination, so the bytes overlap while "b" moves to the front.
    EXPECT_EQ(kivContainerSetString(c, kString, buffer + 1), 1);
    EXPECT_STREQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), "b");

    // This text needs 26 bytes and cannot go into the 7-byte buffer, so the old pointer must not
    // be used after this line.
    EXPECT_EQ(kivContainerSetString(c, kString, "a longer text than before"), 1);
    EXPECT_STREQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), "a longer text than before");
    EXPECT_EQ(kivContainerSize(c) - 30, 26u);

    // Null frees the text; the object reads as unset unless its flags say otherwise.
    kivContainerClearAllFlags(c, 0x1);
    // The return value is 0 although the call did its work, so a caller cannot take 0 as a plain
    // failure here.
    EXPECT_EQ(kivContainerSetString(c, kString, nullptr), 0);
    EXPECT_EQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(kivContainerIsSet(c, kString), 0);
    EXPECT_EQ(kivContainerIsFlagSet(c, kString, 0x1), 1) << "a string set to null is still assigned";
    // With 0x4 on the object it counts as set even though its text is null.
    kivContainerFlagSet(c, kString, 0x4);
    EXPECT_EQ(kivContainerIsSet(c, kString), 1);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, DoublesAndUint64sLiveOutsideTheValueWord) {
    KIV_CONTAINER *c = makeRecord();
    EXPECT_EQ(kivContainerSetDouble(c, kDouble, 2.5), 1);
    EXPECT_EQ(kivContainerGetDouble(c, kDouble), 2.5);
    // The general getter looks at the value word only, which holds nothing for a double. Its 0
    // does not say that the object is empty.
    EXPECT_EQ(kivContainerGet(c, kDouble, __FILE__, __LINE__), 0u);
    EXPECT_EQ(kivContainerSet(c, kUint, 3), 1);
    EXPECT_EQ(kivContainerGetDouble(c, kUint), 0.0);

    EXPECT_EQ(kivContainerSetUint64(c, kUint64, 0xFFFFFFFFFFFFFFF0ull), 1);
    EXPECT_EQ(kivContainerGetUint64(c, kUint64, __FILE__, __LINE__), 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(kivContainerGet(c, kUint64, __FILE__, __LINE__), 0u);
    EXPECT_EQ(kivContainerGetUint64(c, kUint, __FILE__, __LINE__), 0u);

    // Add and subtract: wrap upwards, stop at 0 downwards; assigned but not marked modified.
    kivContainerClearModifiedFlags(c);
    // Both marks are now off, so the checks below can tell which of them the add turns on: 0x1 but
    // not 0x20.
    kivContainerFlagClear(c, kUint64, 0x1);
    // 0xFFFFFFFFFFFFFFF0 + 0x20 passes 2^64 and leaves 0x10.
    kivContainerAdd64(c, kUint64, 0x20);
    EXPECT_EQ(kivContainerGetUint64(c, kUint64, __FILE__, __LINE__), 0x10u);
    EXPECT_EQ(kivContainerIsFlagSet(c, kUint64, 0x1), 1);
    kivContainerSub64(c, kUint64, 0x3);
    EXPECT_EQ(kivContainerGetUint64(c, kUint64, __FILE__, __LINE__), 0xDu);
    kivContainerSub64(c, kUint64, 0xD);
    EXPECT_EQ(kivContainerGetUint64(c, kUint64, __FILE__, __LINE__), 0u) << "delta equal to the value";
    kivContainerAdd64(c, kUint64, 5);
    // 5 - 500 would wrap to a huge number; the value stops at 0 instead.
    kivContainerSub64(c, kUint64, 500);
    EXPECT_EQ(kivContainerGetUint64(c, kUint64, __FILE__, __LINE__), 0u) << "delta above the value";
    EXPECT_EQ(kivContainerIsFlagSet(c, kUint64, 0x20), 0);
    EXPECT_EQ(kivContainerChangeCount(c), 0);
    kivContainerAdd64(c, kDouble, 1);
    EXPECT_EQ(kivContainerGetDouble(c, kDouble), 2.5) << "add on another type does nothing";

    // IsSet: zero values are unset unless 0x4 says so; a NaN counts as set.
    EXPECT_EQ(kivContainerSet(c, kInt, 0), 1);
    EXPECT_EQ(kivContainerIsSet(c, kInt), 0);
    kivContainerFlagSet(c, kInt, 0x4);
    EXPECT_EQ(kivContainerIsSet(c, kInt), 1);
    // A NaN is not equal to 0, which is why it passes as set.
    EXPECT_EQ(kivContainerSetDouble(c, kDouble, std::nan("")), 1);
    EXPECT_EQ(kivContainerIsSet(c, kDouble), 1);
    EXPECT_EQ(kivContainerSetDouble(c, kDouble, 0.0), 1);
    EXPECT_EQ(kivContainerIsSet(c, kDouble), 0);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// A slot declared again with another type reads what that type read before:
// the integer and pointer word stays, a 64-bit or double value starts at 0.
// A plain set of a 64-bit or double object leaves its value alone.
TEST_F(Container, ASlotDeclaredAgainReadsOnlyWhatItsNewTypeHeld) {
    using Read = std::function<double(KIV_CONTAINER *, uint32_t)>;
    const Read asUint = [](KIV_CONTAINER *c, uint32_t oid) {
        return double(kivContainerInternalGetUint(c, oid, __FILE__, __LINE__));
    };
    const Read asUint64 = [](KIV_CONTAINER *c, uint32_t oid) {
        return double(kivContainerGetUint64(c, oid, __FILE__, __LINE__));
    };
    const Read asDouble = [](KIV_CONTAINER *c, uint32_t oid) { return kivContainerGetDouble(c, oid); };
    // Stores a non-zero value by the call that fits the id's type, so that a leftover would be
    // seen after the slot changes type. The default of -2 becomes 0xFFFFFFFE in an int or uint
    // object.
    const auto set = [](KIV_CONTAINER *c, uint32_t oid) {
        switch (oid >> 16) {
        case KIV_CONTAINER_TYPE_UINT64:
            return kivContainerSetUint64(c, oid, 1ull << 40);
        case KIV_CONTAINER_TYPE_DOUBLE:
            return kivContainerSetDouble(c, oid, 2.5);
        default:
            return kivContainerSet(c, oid, uint64_t(-2));
        }
    };
    // One row says how the slot is first declared, what it is declared as next, and what the
    // second type must then read.
    struct Case {
        uint32_t first, then;
        Read read;
        double expected;
    };
    const Case cases[] = {
        {0x00000, 0x10000, asUint, double(0xFFFFFFFEu)}, // int to uint: the word stays
        {0x10000, 0xA0000, asUint64, 0},
        {0xA0000, 0x10000, asUint, 0},
        {0x80000, 0xA0000, asUint64, 0},
        {0xA0000, 0x80000, asDouble, 0},
        {0x10000, 0x80000, asDouble, 0},
        {0x80000, 0x80000, asDouble, 2.5}, // the same type again keeps its value
        {0xA0000, 0xA0000, asUint64, double(1ull << 40)},
    };
    for (const Case &k : cases) {
        KIV_CONTAINER *c = kivContainerCreate(2, __FILE__, __LINE__);
        ASSERT_EQ(kivContainerDeclare(c, k.first), 1);
        ASSERT_EQ(set(c, k.first), 1);
        // Only the type half of the id changes; the index is 0 both times, so the same slot is
        // declared twice.
        ASSERT_EQ(kivContainerDeclare(c, k.then), 1);
        EXPECT_EQ(k.read(c, k.then), k.expected) << std::hex << k.first << " then " << k.then;
        EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
    }

    KIV_CONTAINER *c = makeRecord();
    kivContainerSetUint64(c, kUint64, 7);
    kivContainerSetDouble(c, kDouble, 2.5);
    // The 5 must not reach either value: the plain set writes the value word, which these two
    // types do not read.
    kivContainerSet(c, kUint64, 5);
    kivContainerSet(c, kDouble, 5);
    EXPECT_EQ(kivContainerGetUint64(c, kUint64, __FILE__, __LINE__), 7u);
    EXPECT_EQ(kivContainerGetDouble(c, kDouble), 2.5);
    kivContainerSetDouble(c, kDouble, -0.0);
    EXPECT_EQ(kivContainerIsSet(c, kDouble), 0) << "minus zero is zero";
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, IncrementAndDecrement) {
    KIV_CONTAINER *c = makeRecord();
    // The highest 32-bit value, so that adding 1 must give 0.
    kivContainerSet(c, kUint, 0xFFFFFFFF);
    kivContainerClearModifiedFlags(c);
    // Both marks are cleared, so that the checks below show what the increment sets: 0x20 but not
    // 0x1.
    kivContainerFlagClear(c, kUint, 0x1);
    kivContainerInc(c, kUint, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerInternalGetUint(c, kUint, __FILE__, __LINE__), 0u) << "wraps at 32 bits";
    EXPECT_EQ(kivContainerIsFlagSet(c, kUint, 0x1), 0) << "0x1 unchanged";
    EXPECT_EQ(kivContainerIsFlagSet(c, kUint, 0x20), 1);

    kivContainerClearModifiedFlags(c);
    // The value is already 0 and cannot go lower, but the object is marked as modified even so.
    kivContainerDec(c, kUint, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerInternalGetUint(c, kUint, __FILE__, __LINE__), 0u) << "stays at 0";
    EXPECT_EQ(kivContainerChangeCount(c), 1) << "still marked modified";

    kivContainerSet(c, kInt, 5);
    kivContainerDec(c, kInt, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerInternalGetUint(c, kInt, __FILE__, __LINE__), 4u);

    kivContainerSet(c, kShort, 5);
    kivContainerInc(c, kShort, __FILE__, __LINE__);
    kivContainerDec(c, kShort, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerInternalGetUint(c, kShort, __FILE__, __LINE__), 5u) << "types 0 and 1 only";
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, BinaryValues) {
    KIV_CONTAINER *c = makeRecord();
    // Starts with a zero byte and ends with one, so a copy that stopped at a NUL would lose data.
    const uint8_t bytes[] = {0, 1, 2, 0xFF, 0};
    EXPECT_EQ(kivContainerBinarySet(c, kBinary, bytes, sizeof bytes), 1);
    uint32_t length = 0;
    const uint8_t *stored = kivContainerBinaryGet(c, kBinary, &length);
    ASSERT_EQ(length, sizeof bytes);
    EXPECT_EQ(memcmp(stored, bytes, sizeof bytes), 0);
    EXPECT_NE(stored, bytes) << "a copy";
    EXPECT_EQ(kivContainerIsFlagSet(c, kBinary, 0x1), 1);

    // Null bytes or length 0 clear the object and succeed.
    EXPECT_EQ(kivContainerBinarySet(c, kBinary, nullptr, 5), 1);
    EXPECT_EQ(kivContainerBinaryGet(c, kBinary, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kivContainerIsFlagSet(c, kBinary, 0x1), 0);
    EXPECT_EQ(kivContainerBinarySet(c, kBinary, bytes, 3), 1);
    // The second set has valid bytes but length 0, and it must remove the 3 bytes stored just
    // before it.
    EXPECT_EQ(kivContainerBinarySet(c, kBinary, bytes, 0), 1);
    EXPECT_EQ(kivContainerIsSet(c, kBinary), 0);

    // A string object takes no bytes.
    takeReports();
    // The report gives the id in decimal: 0x70007 is 7 * 65536 + 7 = 458759.
    EXPECT_EQ(kivContainerBinarySet(c, kString, bytes, 3), 0);
    EXPECT_EQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), nullptr);
    EXPECT_TRUE(reported(
        takeReports(),
        "Error setting binary buffer _kivContainerBinarySetInternal() ... NumObject: 12, OID: 458759 \n"));
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// A value given from the object's own bytes (the whole of them or a part) is
// copied before the old block goes: the sanitizer sees a read of freed memory.
TEST_F(Container, BinaryValuesTakenFromTheirOwnBytes) {
    KIV_CONTAINER *c = makeRecord();
    const char text[] = "frames 0001-0250";
    // sizeof counts the NUL, so 17 bytes are stored.
    ASSERT_EQ(kivContainerBinarySet(c, kBinary, text, sizeof text), 1);
    uint32_t length = 0;
    const uint8_t *own = kivContainerBinaryGet(c, kBinary, &length);
    // Skipping "frames " leaves 17 - 7 = 10 bytes, "0001-0250" and its NUL, read from the very
    // block that this call replaces.
    ASSERT_EQ(kivContainerBinarySet(c, kBinary, own + 7, length - 7), 1);
    const uint8_t *stored = kivContainerBinaryGet(c, kBinary, &length);
    ASSERT_EQ(length, sizeof text - 7);
    EXPECT_EQ(memcmp(stored, "0001-0250", length), 0);
    // The same once more with the whole value as its own source.
    ASSERT_EQ(kivContainerBinarySet(c, kBinary, stored, length), 1);
    stored = kivContainerBinaryGet(c, kBinary, &length);
    ASSERT_EQ(length, sizeof text - 7);
    EXPECT_EQ(memcmp(stored, "0001-0250", length), 0);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// An adopted block is the object's bytes themselves, replaces what was there,
// and is freed by the container (the sanitizer sees a leak or a double free).
TEST_F(Container, AdoptedBinaryBlocks) {
    KIV_CONTAINER *c = makeRecord();
    EXPECT_EQ(kivContainerBinarySet(c, kBinary, "old", 3), 1);
    // The block has to come from KIV_MALLOC because the container will free it. The test must not
    // free it after handing it over.
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(4));
    memcpy(block, "new", 4);
    // Takes the place of a value that is already there, so the "old" bytes have to be freed in the
    // same step.
    EXPECT_EQ(kivContainerBinaryAdopt(c, kBinary, block, 4), 1);
    uint32_t length = 0;
    EXPECT_EQ(kivContainerBinaryGet(c, kBinary, &length), block) << "not a copy";
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(kivContainerIsFlagSet(c, kBinary, 0x1), 1);
    // A second block replaces the first; no block (or length 0) clears the object.
    EXPECT_EQ(kivContainerBinaryAdopt(c, kBinary, KIV_MALLOC(8), 8), 1);
    // With length 0 the block is not kept, but it has still been handed over and must be freed.
    EXPECT_EQ(kivContainerBinaryAdopt(c, kBinary, KIV_MALLOC(8), 0), 1);
    EXPECT_EQ(kivContainerIsSet(c, kBinary), 0);
    EXPECT_EQ(kivContainerBinaryAdopt(c, kBinary, nullptr, 8), 1);
    // Refused (another type, no container): the block is freed all the same.
    takeReports();
    EXPECT_EQ(kivContainerBinaryAdopt(c, kString, KIV_MALLOC(8), 8), 0);
    EXPECT_EQ(kivContainerBinaryAdopt(nullptr, kBinary, KIV_MALLOC(8), 8), 0);
    // Throws away the reports of the two refused calls; their text is not tested here.
    takeReports();
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, WideTextsAreStoredAsUtf8WithTheirNul) {
    KIV_CONTAINER *c = makeRecord();
    // Holds a letter that takes two bytes in UTF-8 and a character that is a surrogate pair in
    // UTF-16 and four bytes in UTF-8.
    const char16_t text[] = u"caf\u00e9 \U0001F3AC";
    EXPECT_EQ(kivContainerBinarySetW(c, kBinary, text), 1);
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(c, kBinary, &length);
    const char expected[] = "caf\xC3\xA9 \xF0\x9F\x8E\xAC"; // sizeof counts the NUL
    // 3 + 2 + 1 + 4 bytes and the NUL make 11.
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(memcmp(bytes, expected, sizeof expected), 0);

    // Declared out here so that it is still alive when the returned text is read.
    KivraneCStore store;
    const char16_t *back = kivContainerBinaryGetW(c, kBinary, &store);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::u16string(back), std::u16string(text));

    // A null wide text gives 0, unlike null bytes in kivContainerBinarySet, which clear the object
    // and return 1.
    EXPECT_EQ(kivContainerBinarySetW(c, kBinary, nullptr), 0);
    EXPECT_EQ(kivContainerBinarySetW(c, kString, text), 0);
    // Empties the object first, so that the null result below is about a missing value and not a
    // failed conversion.
    kivContainerClear(c, kBinary);
    EXPECT_EQ(kivContainerBinaryGetW(c, kBinary, &store), nullptr);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, CompressedBinaryValuesAreZlibStreams) {
    KIV_CONTAINER *c = makeRecord();
    std::string text;
    // The same seven phrases repeat 500 times, so the packed form is sure to be shorter than the
    // text.
    for (int i = 0; i < 500; ++i)
        text += "slice " + std::to_string(i % 7) + " done; ";
    EXPECT_EQ(kivContainerCompressSet(c, kBinary, text.data(), uint32_t(text.size())), 1);
    uint32_t stored = 0;
    // The plain getter returns the packed bytes, so whoever reads the object has to know that it
    // was set compressed.
    const uint8_t *packed = kivContainerBinaryGet(c, kBinary, &stored);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(stored, text.size());
    EXPECT_EQ(packed[0], 0x78) << "zlib header";

    uint32_t length = 0;
    uint8_t *unpacked = kivContainerCompressGet(c, kBinary, &length);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(unpacked), length), text);
    // The unpacked buffer is a separate allocation that belongs to the caller.
    kivMemoryFree(unpacked, __FILE__, __LINE__);

    // Other ids and empty data change nothing and still succeed.
    EXPECT_EQ(kivContainerCompressSet(c, kBinary, nullptr, 4), 1);
    EXPECT_EQ(kivContainerCompressSet(c, kBinary, "x", 0), 1);
    // The same pointer as before shows that the two calls above did not even replace the block
    // with an equal one.
    EXPECT_EQ(kivContainerBinaryGet(c, kBinary, &length), packed);
    // Returns 1 for an object it cannot store into; the null text on the next line is the only
    // sign that nothing happened.
    EXPECT_EQ(kivContainerCompressSet(c, kString, "x", 1), 1);
    EXPECT_EQ(kivContainerInternalGetStr(c, kString, __FILE__, __LINE__), nullptr);

    // Bytes that are not a zlib stream, or no value at all, give nothing.
    kivContainerBinarySet(c, kBinary, "plain", 5);
    EXPECT_EQ(kivContainerCompressGet(c, kBinary, &length), nullptr);
    EXPECT_EQ(length, 0u);
    kivContainerClear(c, kBinary);
    EXPECT_EQ(kivContainerCompressGet(c, kBinary, &length), nullptr);
    EXPECT_EQ(kivContainerCompressGet(c, kString, &length), nullptr);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// A wiped secret's buffer holds none of its bytes when it is freed; a plain
// clear frees them as they were, which shows the watch sees the block.
TEST_F(Container, AWipedValueIsOverwrittenBeforeItsBufferIsFreed) {
    if (!kivtest::freedBytesWatchAvailable()) GTEST_SKIP() << "no free hook in this build";
    const std::string secret = "Typed-Secret-Password-41";
    // Each row pairs an object with a way to empty it and the number of freed blocks in which the
    // secret should turn up: 0 after a wipe, 1 after a plain clear.
    const struct {
        uint32_t oid;
        int (*release)(KIV_CONTAINER *, KIV_CONTAINER_OID);
        int foundFreed;
    } cases[] = {
        {kString, kivContainerWipe, 0},
        {kBinary, kivContainerWipe, 0},
        {kString, kivContainerClear, 1},
    };
    for (const auto &c : cases) {
        KIV_CONTAINER *record = makeRecord();
        if (c.oid == kString)
            kivContainerSetString(record, c.oid, secret.c_str());
        else
            kivContainerBinarySet(record, c.oid, secret.data(), uint32_t(secret.size()));
        int released = 0;
        // Only frees made while the lambda runs are looked at. The secret's own string lives on
        // past it, so it does not add to the count.
        EXPECT_EQ(kivtest::freedBlocksHolding({secret}, [&] { released = c.release(record, c.oid); }),
                  c.foundFreed)
            << std::hex << c.oid;
        EXPECT_EQ(released, 1);
        EXPECT_EQ(kivContainerIsSet(record, c.oid), 0);
        EXPECT_EQ(kivContainerDestroy(record, __FILE__, __LINE__), 1);
    }
}

// Once the watch's hook is in, every free of the process passes through it,
// the last frees of an ending detached thread too (its stack and thread
// storage, past the point where ThreadSanitizer has ended the thread, where a
// lock in the hook crashed the process): the process outlives many endings.
TEST_F(Container, TheFreedBytesWatchOutlivesEndingDetachedThreads) {
    if (!kivtest::freedBytesWatchAvailable()) GTEST_SKIP() << "no free hook in this build";
    // More stacks than the C library keeps for reuse: the later ones free their own.
    constexpr int kThreads = 32;
    // The threads share what they read with the test, so that their last
    // reads need no order against the test's end (the test cannot join them).
    struct Shared {
        // 0 means that a thread has not reported in yet, which works because no thread has the id
        // 0.
        std::atomic<pid_t> ids[kThreads] = {};
        std::atomic<bool> go{false};
    };
    const auto shared = std::make_shared<Shared>();
    for (int i = 0; i < kThreads; ++i) {
        // The pointer is captured by value, so each detached thread keeps the shared state alive
        // for as long as it needs it.
        std::thread([shared, i] {
            shared->ids[i] = pid_t(syscall(SYS_gettid));
            // Keeps every thread alive until all have started, so that 32 stacks exist at the same
            // moment and none is reused by a later thread.
            while (!shared->go)
                std::this_thread::yield();
        }).detach();
    }
    // Waits until each thread has published its id, so that the check of /proc below leaves none
    // out.
    ASSERT_TRUE(kivtest::eventually([&] {
        for (const auto &id : shared->ids)
            if (id == 0) return false;
        return true;
    }));
    shared->go = true;
    // A thread's entry goes once it has ended whole, its own frees included.
    EXPECT_TRUE(kivtest::eventually([&] {
        // An entry that still exists means that the thread has not fully ended; the condition is
        // tried again until every one is gone.
        for (const auto &id : shared->ids)
            if (access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0) return false;
        return true;
    }));
}

// ---- Flags and change counts ----------------------------------------------

TEST_F(Container, ValueFlags) {
    KIV_CONTAINER *c = makeRecord();
    kivContainerSet(c, kUint, 0x1);
    kivContainerClearModifiedFlags(c);
    // Sets nothing, although 0x4 is missing: the value already has 0x1, one of the bits asked for.
    // The call still returns 1.
    EXPECT_EQ(kivContainerFlagSet2(c, kUint, 0x5), 1);
    EXPECT_EQ(kivContainerInternalGetUint(c, kUint, __FILE__, __LINE__), 0x1u)
        << "already has one of the bits";
    EXPECT_EQ(kivContainerChangeCount(c), 0);
    EXPECT_EQ(kivContainerIsFlagSet2(c, kUint, 0x4), 0);

    // Clears whichever of the bits are there: 0x1 & ~0x5 is 0, and one shared bit is enough to
    // mark a change.
    EXPECT_EQ(kivContainerFlagClear2(c, kUint, 0x5), 1);
    EXPECT_EQ(kivContainerInternalGetUint(c, kUint, __FILE__, __LINE__), 0u);
    EXPECT_EQ(kivContainerChangeCount(c), 1);

    kivContainerClearModifiedFlags(c);
    EXPECT_EQ(kivContainerFlagClear2(c, kUint, 0x5), 1);
    EXPECT_EQ(kivContainerChangeCount(c), 0) << "nothing to clear: not modified";
    // A last argument of 1 sets the bits and 0 clears them, so the two calls take the value from 0
    // to 0x300 and then to 0x200.
    EXPECT_EQ(kivContainerFlagAssign2(c, kUint, 0x300, 1), 1);
    EXPECT_EQ(kivContainerIsFlagSet2(c, kUint, 0x100), 1);
    EXPECT_EQ(kivContainerFlagAssign2(c, kUint, 0x100, 0), 1);
    EXPECT_EQ(kivContainerInternalGetUint(c, kUint, __FILE__, __LINE__), 0x200u);
    // Two changes to one object count once.
    EXPECT_EQ(kivContainerChangeCount(c), 1);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, FlagChangeTestsAndChangesInOneStep) {
    const uint32_t kFlags = 0x10000, kState = 0x10001;
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    ASSERT_EQ(kivContainerDeclare(c, kFlags), 1);
    ASSERT_EQ(kivContainerDeclare(c, kState), 1);
    kivContainerSet(c, kFlags, 0x3);
    // Each row is tried on the flags that the row before left behind. The guard is the second
    // object, which holds 5 throughout, so a guardValue of 7 lets the call through and 5 stops it.
    const struct {
        uint32_t need, refuse, set, clear, guardValue;
        int result;
        uint32_t after;
    } cases[] = {
        {0x4, 0, 0x10, 0, 7, 0, 0x3},   // a needed bit missing
        {0x1, 0x2, 0x10, 0, 7, 0, 0x3}, // a refused bit present
        {0x1, 0, 0x10, 0x2, 5, 0, 0x3}, // the guard holds the refused value
        {0x3, 0x8, 0x10, 0x2, 7, 1, 0x11}, {0, 0, 0, 0, 7, 1, 0x11},
    };
    kivContainerSet(c, kState, 5);
    for (const auto &k : cases) {
        // When all tests pass, bits are set and cleared together: 0x3 with 0x10 set and 0x2
        // cleared gives 0x11. In the last row nothing is asked for, which succeeds and changes
        // nothing.
        EXPECT_EQ(kivContainerFlagChange2(c, kFlags, k.need, k.refuse, k.set, k.clear, kState, k.guardValue),
                  k.result);
        EXPECT_EQ(kivContainerInternalGetUint(c, kFlags, __FILE__, __LINE__), k.after);
    }
    EXPECT_EQ(kivContainerFlagChange2(c, 0x70001, 0, 0, 1, 0), 0); // not a flag word
    EXPECT_EQ(kivContainerFlagChange2(nullptr, kFlags, 0, 0, 1, 0), 0);

    // Threads racing to take the same bit: exactly one wins each round.
    for (int round = 0; round < 200; ++round) {
        // The bit has to be free again before each round, or nobody could win it.
        kivContainerSet(c, kFlags, 0);
        std::atomic<int> winners{0};
        std::vector<std::thread> racers;
        for (int i = 0; i < 4; ++i)
            racers.emplace_back([&] { winners += kivContainerFlagChange2(c, kFlags, 0, 0x80, 0x80, 0); });
        for (auto &t : racers)
            t.join();
        ASSERT_EQ(winners.load(), 1);
    }
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

TEST_F(Container, ModifiedMarksAndOtherFlagBits) {
    KIV_CONTAINER *c = kivContainerCreateNamed("ROW", 3, __FILE__, __LINE__);
    // Bits the container does not interpret travel untouched through every change.
    const int32_t foreign = 0x2 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x40000000;
    kivContainerDeclareName(c, "Count", foreign, 0x10000);
    kivContainerDeclareName(c, "Name", foreign, 0x70001);
    kivContainerDeclareName(c, "Children", foreign, 0xB0002);

    // Sets one object twice, so that a counter that went by calls would show 2.
    kivContainerSet(c, 0x10000, 1);
    kivContainerSet(c, 0x10000, 2);
    EXPECT_EQ(kivContainerChangeCount(c), 1) << "one object marked twice counts once";
    kivContainerSetString(c, 0x70001, "x");
    EXPECT_EQ(kivContainerChangeCount(c), 2);
    EXPECT_EQ(kivContainerOidFlag(c, 0x10000), foreign | 0x1 | 0x20);

    // Neither an array append nor the object-flag calls mark anything.
    kivContainerClearModifiedFlags(c);
    KIV_CONTAINER *child = kivContainerCreate(1, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerArrayAdd(c, 0xB0002, child), 1);
    // Appending null is accepted with 1, which differs from the dead or null container, where the
    // call gives 0.
    EXPECT_EQ(kivContainerArrayAdd(c, 0xB0002, nullptr), 1);
    EXPECT_EQ(kivContainerIsFlagSet(c, 0xB0002, 0x1), 0);
    kivContainerFlagSet(c, 0x10000, 0x800);
    kivContainerFlagClear(c, 0x10000, 0x800);
    EXPECT_EQ(kivContainerChangeCount(c), 0);

    kivContainerClear(c, 0x70001);
    EXPECT_EQ(kivContainerOidFlag(c, 0x70001), foreign | 0x20) << "clear drops 0x1 and marks modified";
    EXPECT_EQ(kivContainerChangeCount(c), 1);
    EXPECT_EQ(kivContainerClear(c, 0xB0002), 1);
    // The cleared string and the cleared array are two objects, so both count.
    EXPECT_EQ(kivContainerChangeCount(c), 2);

    kivContainerClearModifiedFlags(c);
    for (uint32_t oid : {0x10000u, 0x70001u, 0xB0002u})
        EXPECT_EQ(kivContainerOidFlag(c, oid) & 0x20, 0);
    EXPECT_EQ(kivContainerChangeCount(c), 0);
    kivContainerClearAllFlags(c, 0x2 | 0x40000000);
    // 0x400007DA loses 0x40000002, which leaves 0x7D8, and the 0x1 from the earlier set stays:
    // 0x7D9.
    EXPECT_EQ(kivContainerOidFlag(c, 0x10000), (foreign & ~(0x2 | 0x40000000)) | 0x1);
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
    EXPECT_TRUE(drainFrees());
}

// ---- Release ---------------------------------------------------------------

TEST_F(Container, NestedArraysAreReleasedWithTheirParent) {
    KIV_CONTAINER *parent = kivContainerCreate(1, __FILE__, __LINE__);
    kivContainerDeclare(parent, 0xB0000);
    // Addresses only, kept for looking up whether each object still lives. The containers
    // themselves belong to the arrays they are added to.
    std::vector<KIV_CONTAINER *> all;
    for (int i = 0; i < 5; ++i) {
        KIV_CONTAINER *child = kivContainerCreate(2, __FILE__, __LINE__);
        kivContainerDeclare(child, 0x70000);
        kivContainerDeclare(child, 0xB0001);
        kivContainerSetString(child, 0x70000, "child");
        // The grandchild goes into the child and the child into the parent, so freeing the parent
        // has to work through two levels.
        KIV_CONTAINER *grandChild = kivContainerCreate(2, __FILE__, __LINE__);
        kivContainerArrayAdd(child, 0xB0001, grandChild);
        kivContainerArrayAdd(parent, 0xB0000, child);
        all.push_back(child);
        all.push_back(grandChild);
    }
    // Each must read 2 while alive; otherwise the 0 expected after the release would prove
    // nothing.
    for (KIV_CONTAINER *x : all)
        ASSERT_EQ(kivContainerNumObjects(x), 2u);
    EXPECT_EQ(kivContainerSize(parent), 0u) << "arrays are not counted";

    // Only the parent is released. Its children and grandchildren have to go with it, as the test
    // frees none of them.
    EXPECT_EQ(kivContainerFree(parent, __FILE__, __LINE__), 1);
    ASSERT_TRUE(drainFrees());
    // The live check answers 0 for a destroyed container, which is how a test can ask about an
    // address after its release.
    EXPECT_EQ(kivContainerNumObjects(parent), 0u);
    for (KIV_CONTAINER *x : all)
        EXPECT_EQ(kivContainerNumObjects(x), 0u) << "released with the parent";
}

TEST_F(Container, WorkerBlocksReleaseTheirContainersThroughTheDeferredFree) {
    KIV_CONTAINER *first = kivContainerCreate(1, __FILE__, __LINE__);
    KIV_THREAD_WORK *work = kivThreadWorkCreate(first, nullptr);
    ASSERT_NE(work, nullptr);
    // Fills a later place and leaves the one before it alone, so the release has to get past an
    // empty entry.
    work->containers[2] = kivContainerCreate(1, __FILE__, __LINE__);
    // Copied out now, because the work block itself is gone after kivThreadWorkFree.
    KIV_CONTAINER *third = work->containers[2];
    kivThreadWorkFree(work);
    ASSERT_TRUE(drainFrees());
    EXPECT_EQ(kivContainerNumObjects(first), 0u);
    EXPECT_EQ(kivContainerNumObjects(third), 0u);
}

TEST_F(Container, AFullQueueMakesTheReleaseSynchronous) {
    kivContainerFree(nullptr, __FILE__, __LINE__); // the thread exists
    ASSERT_TRUE(drainFrees());
    // With the thread held back, nothing leaves the queue and its length is known exactly.
    kivContainerFreeHold(1);
    std::vector<KIV_CONTAINER *> waiting;
    // 100,000 releases fill the queue to its limit. Every 10,000th container, ten in all, is
    // remembered for the checks.
    for (int i = 0; i < 100000; ++i) {
        KIV_CONTAINER *c = kivContainerCreate(1, __FILE__, __LINE__);
        ASSERT_EQ(kivContainerFree(c, __FILE__, __LINE__), 1);
        if (i % 10000 == 0) waiting.push_back(c);
    }
    for (KIV_CONTAINER *c : waiting)
        EXPECT_EQ(kivContainerNumObjects(c), 1u) << "still queued";
    EXPECT_EQ(kivContainerFreePending(), 100000u);

    // The release after the last free place cannot be queued, so the calling thread destroys the
    // container itself, even while the hold is on.
    KIV_CONTAINER *last = kivContainerCreate(1, __FILE__, __LINE__);
    EXPECT_EQ(kivContainerFree(last, __FILE__, __LINE__), 1);
    EXPECT_EQ(kivContainerNumObjects(last), 0u) << "destroyed before the release returned";
    // The extra release neither joined the queue nor pushed anything out of it.
    EXPECT_EQ(kivContainerFreePending(), 100000u);

    kivContainerFreeHold(0);
    ASSERT_TRUE(drainFrees());
    for (KIV_CONTAINER *c : waiting)
        EXPECT_EQ(kivContainerNumObjects(c), 0u);
}

TEST_F(Container, ADestroyedListGoesToTheReleaseThreadWholeAndABorrowingListKeepsItsContainers) {
    kivContainerFree(nullptr, __FILE__, __LINE__); // the thread exists
    ASSERT_TRUE(drainFrees());
    kivContainerFreeHold(1);
    // This list owns what is put in it, while the one made with kivListCreate(nullptr) only points
    // to its containers.
    KIV_LIST *owning = kivContainerListCreate(__FILE__, __LINE__);
    KIV_LIST *borrowing = kivListCreate(nullptr);
    std::vector<KIV_CONTAINER *> owned;
    for (int i = 0; i < 1000; ++i) {
        owned.push_back(kivContainerCreate(1, __FILE__, __LINE__));
        kivListAppend(owning, owned.back());
    }
    KIV_CONTAINER *borrowed = kivContainerCreate(1, __FILE__, __LINE__);
    kivListAppend(borrowing, borrowed);

    EXPECT_EQ(kivContainerListDestroy(owning, __FILE__, __LINE__), 1);
    EXPECT_EQ(kivContainerListDestroy(borrowing, __FILE__, __LINE__), 1);
    // The count is in containers, not lists: 1,000 from the owning list and none from the
    // borrowing one.
    EXPECT_EQ(kivContainerFreePending(), 1000u);
    EXPECT_EQ(kivContainerNumObjects(owned.front()), 1u) << "still queued";

    kivContainerFreeHold(0);
    ASSERT_TRUE(drainFrees());
    for (KIV_CONTAINER *c : {owned.front(), owned.back()})
        EXPECT_EQ(kivContainerNumObjects(c), 0u);
    EXPECT_EQ(kivContainerNumObjects(borrowed), 1u);
    // Still the test's own after its list has gone, so it has to be released here.
    kivContainerFree(borrowed, __FILE__, __LINE__);
    EXPECT_TRUE(drainFrees());
}

// Records passed along lists that use the records' own links: each step must
// leave every record in exactly one list, in order, its link free again once
// taken out. A record already in such a list is not linked into another (its
// chain would be joined to that list's). Under the address sanitizer a link
// handed to free() or a record freed twice shows at once.
TEST_F(Container, LinkedListsPassRecordsAlongAndLetGoOfThem) {
    using Ids = std::vector<uint32_t>;
    // Shows a list as the values of its records, in list order, so an expected result can be
    // written as {3, 1, 2}.
    auto ids = [](KIV_LIST *list) { return kivtest::listedUints(list, 0x10000); };
    // Two linked lists, an ordinary one and the records 1-3, all in `a` to begin with.
    struct Lists {
        KIV_LIST *a, *b, *ordinary;
        KIV_CONTAINER *r[3];
    };
    // The steps start from list a holding records 1, 2 and 3 with the other lists empty. The three
    // vectors say what each list must hold afterwards.
    struct Case {
        const char *name;
        std::function<void(Lists &)> steps;
        Ids a, b, ordinary;
    } cases[] = {
        {"emptied and refilled",
         [](Lists &l) {
             while (kivListPop(l.a)) {
             }
             // r[2], r[0], r[1] hold the values 3, 1, 2, which is the order expected in list a.
             for (KIV_CONTAINER *c : {l.r[2], l.r[0], l.r[1]})
                 kivListAppend(l.a, c);
         },
         {3, 1, 2},
         {},
         {}},
        {"moved whole to another linked list, then refilled",
         [](Lists &l) {
             // The destination comes first: all three records leave a for b. Popping the head of b
             // then brings record 1 back to a.
             EXPECT_EQ(kivListMoveAll(l.b, l.a), 3u);
             kivListAppend(l.a, kivListPop(l.b));
         },
         {1},
         {2, 3},
         {}},
        {"through an ordinary list and back",
         [](Lists &l) {
             // An ordinary list does not use the records' links, so going through it shows that
             // leaving a has freed them for b.
             EXPECT_EQ(kivListMoveAll(l.ordinary, l.a), 3u);
             EXPECT_EQ(kivListMoveAll(l.b, l.ordinary), 3u);
         },
         {},
         {1, 2, 3},
         {}},
        {"in a linked and an ordinary list at once",
         [](Lists &l) { kivListAppend(l.ordinary, l.r[1]); },
         {1, 2, 3},
         {},
         {2}},
        {"taken at the cursor into the other list",
         [](Lists &l) {
             // The lock is held for the whole walk, since the cursor points into the list. A
             // failed ASSERT leaves only this lambda, and the list checks after it still run.
             ASSERT_EQ(kivListLock(l.a), 1);
             KIV_NODE *cursor = nullptr;
             // Each record is taken out at the cursor and appended to b at once. The walk must go
             // on to the next record although the current one has just left the list.
             while (kivListNext(l.a, &cursor))
                 kivListAppend(l.b, kivListRemoveAtCursor(l.a, &cursor));
             kivListUnlock(l.a);
         },
         {},
         {1, 2, 3},
         {}},
        {"detached and put back at the head",
         [](Lists &l) { kivListPrepend(l.a, kivListDetach(l.a, l.r[2])); },
         {3, 1, 2},
         {},
         {}},
        {"appended again while in a list",
         [](Lists &l) {
             // Both appends must do nothing: one record is offered to the list it is already in,
             // the other to a second linked list.
             kivListAppend(l.a, l.r[0]);
             kivListAppend(l.b, l.r[1]);
         },
         {1, 2, 3},
         {},
         {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Lists l{kivContainerListCreateLinked(__FILE__, __LINE__),
                kivContainerListCreateLinked(__FILE__, __LINE__),
                kivListCreate(nullptr),
                {}};
        for (uint32_t i = 0; i < 3; ++i) {
            l.r[i] = kivContainerCreate(1, __FILE__, __LINE__);
            kivContainerDeclare(l.r[i], 0x10000);
            // The records hold 1 to 3, one more than their index in r.
            kivContainerSet(l.r[i], 0x10000, i + 1);
            kivListAppend(l.a, l.r[i]);
        }
        k.steps(l);
        EXPECT_EQ(ids(l.a), k.a);
        EXPECT_EQ(ids(l.b), k.b);
        EXPECT_EQ(ids(l.ordinary), k.ordinary);
        // The count is kept apart from the chain, so both are compared: a record lost or linked
        // twice could upset only one of them.
        EXPECT_EQ(kivListCount(l.a), uint32_t(k.a.size()));
        EXPECT_EQ(kivListCount(l.b), uint32_t(k.b.size()));
        // The lists are freed with their records in them; the ordinary one only borrows.
        kivListFree(l.ordinary);
        EXPECT_EQ(kivContainerListDestroy(l.a, __FILE__, __LINE__), 1);
        EXPECT_EQ(kivContainerListDestroy(l.b, __FILE__, __LINE__), 1);
        ASSERT_TRUE(drainFrees());
    }
    // A record made where a freed one was starts with its link free.
    KIV_LIST *list = kivContainerListCreateLinked(__FILE__, __LINE__);
    for (uint32_t i = 0; i < 4; ++i) {
        KIV_CONTAINER *c = kivContainerCreate(1, __FILE__, __LINE__);
        kivContainerDeclare(c, 0x10000);
        kivContainerSet(c, 0x10000, i);
        kivListAppend(list, c);
        // A link left over from the freed record would make the list take the new one for already
        // linked and refuse it, and the count would be 0.
        EXPECT_EQ(kivListCount(list), 1u);
        kivContainerDestroy(static_cast<KIV_CONTAINER *>(kivListPop(list)), __FILE__, __LINE__);
    }
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

// The release thread waits on the clock while it has nothing to do; a release,
// or the end of a hold, wakes it: a stopped clock keeps nothing waiting.
TEST_F(Container, AReleaseOrTheEndOfAHoldWakesTheIdleReleaseThreadWithoutTheClockMoving) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "released under a hold" : "released to an idle queue");
        kivContainerFree(nullptr, __FILE__, __LINE__); // the thread exists
        ASSERT_TRUE(drainFrees());
        // Made after the drain, and the clock stands still until the end of this pass. The waits
        // below still end, because kivtest::eventually goes by real time.
        kivtest::ManualClock clock;
        if (held) kivContainerFreeHold(1);
        // Waits until the release thread is really asleep on the clock. A release made earlier
        // could be picked up without any wake-up, and the test would pass for the wrong reason.
        ASSERT_TRUE(kivtest::eventually([] { return kivClockWaitOfNamed("CONTAINER_OFFLOAD_FREE") != 0; }));
        const uint64_t before = kivClockMonoMs();
        KIV_CONTAINER *c = kivContainerCreate(1, __FILE__, __LINE__);
        kivContainerFree(c, __FILE__, __LINE__);
        // Under a hold the release alone may not free anything, so here it is the end of the hold
        // that has to wake the thread.
        if (held) kivContainerFreeHold(0);
        EXPECT_TRUE(kivtest::eventually([] { return kivContainerFreePending() == 0; }));
        EXPECT_EQ(kivContainerNumObjects(c), 0u);
        // The clock reads as it did before, so the thread was woken and did not simply reach its
        // time limit.
        EXPECT_EQ(kivClockMonoMs(), before);
    }
}

TEST_F(Container, StressManyThreadsCreateFillAndRelease) {
    kivtest::FastClock fast(1000);
    const int kThreads = 4;
    const int kPerThread = 25000;
    std::atomic<int> failures{0};
    // Each thread writes only its own element, and they are read after the join, so no lock is
    // needed.
    std::vector<const char *> firstNames(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // two outlive the threads, which are joined below.
        threads.emplace_back([t, &failures, &firstNames] {
            for (int i = 0; i < kPerThread; ++i) {
                KIV_CONTAINER *c = kivContainerCreateNamed("STRESS", 6, __FILE__, __LINE__);
                kivContainerDeclareName(c, "Id", 0x10, 0x10000);
                kivContainerDeclareName(c, "Name", 0, 0x70001);
                kivContainerDeclareName(c, "Data", 0, 0x60002);
                kivContainerDeclareName(c, "Bytes", 0, 0xA0003);
                kivContainerDeclareName(c, "Rate", 0, 0x80004);
                kivContainerDeclareName(c, "Parts", 0, 0xB0005);
                kivContainerSet(c, 0x10000, uint64_t(i));
                kivContainerSetString(c, 0x70001, "render node output");
                kivContainerBinarySet(c, 0x60002, &i, sizeof i);
                // Adds to an object that was never set, which counts as 0, so the result is i *
                // 2^20.
                kivContainerAdd64(c, 0xA0003, uint64_t(i) << 20);
                kivContainerSetDouble(c, 0x80004, i * 0.5);
                // One container in eight also carries a nested one, 3,125 per thread, so the
                // release has to deal with both kinds.
                if (i % 8 == 0) {
                    KIV_CONTAINER *part = kivContainerCreate(1, __FILE__, __LINE__);
                    kivContainerDeclare(part, 0x70000);
                    kivContainerSetString(part, 0x70000, "part");
                    kivContainerArrayAdd(c, 0xB0005, part);
                }
                // Read back before the release, since the container must not be touched once it is
                // queued. A mix-up between threads would show as a foreign number or text.
                if (kivContainerInternalGetUint(c, 0x10000, __FILE__, __LINE__) != uint32_t(i) ||
                    strcmp(kivContainerInternalGetStr(c, 0x70001, __FILE__, __LINE__),
                           "render node output") != 0)
                    ++failures;
                // Stays valid after the container is freed, because interned texts are not owned
                // by it.
                if (i == 0) firstNames[t] = kivContainerOidName(c, 0x70001);
                kivContainerFree(c, __FILE__, __LINE__);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads may intern the same name at the same moment, and equal pointers show that they
    // all got the one copy.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(firstNames[t], firstNames[0]) << "one interned copy per name";
    EXPECT_TRUE(drainFrees());
}
