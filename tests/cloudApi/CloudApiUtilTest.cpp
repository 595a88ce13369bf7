// Versions, the Java command, packet ordering, unique ids and the JSON helpers
// with their exact error texts.
#include "cloudApiUtil.h"

#include "cloudApiPacket.h"

#include "KivraneCStore.h"
#include "KivraneList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

using nlohmann::json;

// The install path is state of the process: the setter stores it once and later calls read it
// back, so it also stays set for tests that run afterwards. The command is that path plus the Java
// folder, inside quotes so that a path with spaces stays one word.
TEST(CloudUtil, VersionsAndJavaCommand) {
    EXPECT_STREQ(krvCloudInterfaceVersion(), "5.02");
    EXPECT_STREQ(krvCloudClientVersion(), "2.14");
    EXPECT_EQ(krvCloudIsDeveloperBuild(), 0);

    KivraneCStore store;
    EXPECT_EQ(krvCloudInstallPathSet("/opt/vantorel"), 1);
    // The double slash is part of the exact text expected here; a change that joins the parts more
    // tidily fails this line.
    EXPECT_STREQ(krvCloudJavaCommand(&store), "\"/opt/vantorel/Java/bin//java\"");
    EXPECT_EQ(krvCloudInstallPathSet(nullptr), 1); // changes nothing
    EXPECT_STREQ(krvCloudJavaCommand(&store), "\"/opt/vantorel/Java/bin//java\"");
    // Without a store there is nowhere to put the text, so the answer is null and not an empty
    // command.
    EXPECT_EQ(krvCloudJavaCommand(nullptr), nullptr);
}

TEST(CloudUtil, ListSortOrdersPacketsByNumber) {
    // The list gets the packet free function at creation, so the test never frees a packet itself.
    // The cast is needed because the list works with untyped items.
    KIV_LIST *list = kivListCreate(reinterpret_cast<KIV_LIST_FREE_FN>(krvCloudPacketFree));
    krvCloudListSort(list); // empty: left alone
    EXPECT_EQ(kivListCount(list), 0u);
    // The 1 appears twice on purpose: sorting must keep packets with equal numbers, not merge
    // them.
    for (uint32_t n : {3u, 1u, 2u, 1u}) {
        KRV_CLOUD_PACKET *p = krvCloudPacketCreate(338, nullptr, 0);
        krvCloudPacketSetNumber(p, n);
        kivListAppend(list, p);
    }
    krvCloudListSort(list);
    std::vector<uint32_t> order;
    // Items are read only between lock and unlock. Should the lock fail, order stays empty and the
    // comparison below reports it.
    if (kivListLock(list)) {
        // A null cursor starts at the first item; kivListNext moves it on and returns null at the
        // end.
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(list, &cursor))
            order.push_back(krvCloudPacketNumber(static_cast<KRV_CLOUD_PACKET *>(item)));
        kivListUnlock(list);
    }
    // Which of the two packets numbered 1 comes first is not checked, so the sort is not held to
    // being stable.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 1, 2, 3}));
    kivListFree(list);
    krvCloudListSort(nullptr);
}

TEST(CloudUtil, UniqueIdsAreUniqueAcrossThreads) {
    KivraneCStore store;
    const char *id = krvCloudUniqueIdCreate("UDM_SESS_ID", &store, 0);
    // An ASSERT, because the next line builds a std::string from the pointer, which must not be
    // null.
    ASSERT_NE(id, nullptr);
    // rfind with position 0 can match only at the very start, so this is a prefix test: the given
    // name, then a colon.
    EXPECT_EQ(std::string(id).rfind("UDM_SESS_ID:", 0), 0u);
    EXPECT_EQ(krvCloudUniqueIdCreate(nullptr, &store, 0), nullptr);
    EXPECT_EQ(krvCloudUniqueIdCreate("X", nullptr, 0), nullptr);

    // One result vector per thread, sized before any thread starts. The outer vector never grows
    // and no two threads write to the same element, so no lock is needed.
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto &out : made)
        threads.emplace_back([&out] {
            // Each thread has its own store, so the id generator is the only thing the threads
            // share.
            KivraneCStore local;
            for (int i = 0; i < 200; ++i)
                out.push_back(krvCloudUniqueIdCreate("P", &local, 0));
        });
    // The joins must come before the results are read; nothing else orders the threads' writes
    // before the reads below.
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (auto &out : made)
        all.insert(out.begin(), out.end());
    // 4 threads times 200 ids. The set drops duplicates, so a single repeated id would give 799.
    EXPECT_EQ(all.size(), 800u);
}

TEST(CloudJson, Parse) {
    // Captures stderr around the failing parses only: bad input has to be reported by the null
    // result alone, without a message or an exception.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(krvCloudJsonParse(std::string()).is_null());
    EXPECT_TRUE(krvCloudJsonParseText("").is_null());
    EXPECT_TRUE(krvCloudJsonParseText(nullptr).is_null());
    EXPECT_TRUE(krvCloudJsonParseText("{\"a\":").is_null()); // truncated: null, and nothing written
    EXPECT_TRUE(krvCloudJsonParse(std::string("not json")).is_null());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(krvCloudJsonParse(std::string("{\"a\":[1,2]}"))["a"][1], 2);
    EXPECT_EQ(krvCloudJsonParseText("{\"a\":true}")["a"], true);
}

// Deeper than the base library's limit is refused before parsing; brackets inside strings do not count.
TEST(CloudJson, NestingPastTheLimitIsRefused) {
    // Builds valid JSON of the given depth, for example nested(2) is "[[]]". A null result
    // therefore comes from the depth and not from a syntax error.
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // 512 levels are the last accepted depth and 513 the first refused one, so the pair fixes the
    // limit exactly.
    EXPECT_TRUE(krvCloudJsonParse(nested(512)).is_array());
    EXPECT_TRUE(krvCloudJsonParse(nested(513)).is_null());
    EXPECT_TRUE(krvCloudJsonParse(nested(100000)).is_null());
    // The depth here is 1: the thousand brackets are string content. A count that ignored quotes
    // would refuse this text.
    EXPECT_TRUE(krvCloudJsonParse("[\"" + std::string(1000, '[') + "\"]").is_array());
}

// What a getter raised: the text of a runtime error, or "type_error <id>".
template <typename F> std::string raised(F call) {
    // json::type_error does not derive from std::runtime_error, so each handler takes its own
    // kind. Any other exception passes through and fails the test.
    try {
        call();
    } catch (const json::type_error &e) {
        // The library's text already contains the id, so it shows twice: "type_error 302:
        // [json.exception.type_error.302] ...".
        return "type_error " + std::to_string(e.id) + ": " + e.what();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    // Empty means nothing was raised. The tables expect non-empty texts, so a getter that wrongly
    // succeeds fails its row.
    return "";
}

TEST(CloudJson, GettersAndTheirErrors) {
    const json doc =
        json::parse(R"({"i": -7, "u": 5000000000, "f": 2.9, "b": true, "s": "text", "n": null})");
    EXPECT_EQ(krvCloudJsonGetInt(doc, "i"), -7);
    EXPECT_EQ(krvCloudJsonGetInt(doc, "f"), 2);
    EXPECT_EQ(krvCloudJsonGetUint64(doc, "u"), 5000000000ull);
    EXPECT_EQ(krvCloudJsonGetUint64(doc, "f"), 2u);
    EXPECT_TRUE(krvCloudJsonGetBool(doc, "b"));
    EXPECT_EQ(krvCloudJsonGetString(doc, "s"), "text");
    // The string getter is the lenient one: a missing key, a null value and a null document all
    // give "". The number and boolean getters raise for a missing key.
    EXPECT_EQ(krvCloudJsonGetString(doc, "missing"), "");
    EXPECT_EQ(krvCloudJsonGetString(doc, "n"), "");
    EXPECT_EQ(krvCloudJsonGetString(json(), "s"), "");

    struct Case {
        const char *name;
        std::function<void()> call;
        std::string error; // the whole text, or its start for the library's type errors
    };
    // A null document has no keys, so the getters report a missing key for it and not a wrong
    // type.
    const json null;
    // The rows separate three failures: no key given, key absent, value of the wrong kind. A null
    // value under a present key counts as the wrong kind for the flag getter. There is no boolean
    // row for it because it accepts booleans, while the int getter refuses them.
    const Case cases[] = {
        {"int, null key", [&] { krvCloudJsonGetInt(doc, nullptr); }, "Key is NULL"},
        {"int, missing", [&] { krvCloudJsonGetInt(doc, "zz"); }, "Key not found: zz"},
        {"int, null document", [&] { krvCloudJsonGetInt(null, "i"); }, "Key not found: i"},
        {"int, string", [&] { krvCloudJsonGetInt(doc, "s"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is string"},
        {"int, boolean", [&] { krvCloudJsonGetInt(doc, "b"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is boolean"},
        {"flag, null key", [&] { krvCloudJsonGetFlag(doc, nullptr); }, "Key is NULL"},
        {"flag, missing", [&] { krvCloudJsonGetFlag(doc, "zz"); }, "Key not found: zz"},
        {"flag, string", [&] { krvCloudJsonGetFlag(doc, "s"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is string"},
        {"flag, null", [&] { krvCloudJsonGetFlag(doc, "n"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is null"},
        {"bool, null key", [&] { krvCloudJsonGetBool(doc, nullptr); }, "Key is NULL"},
        {"bool, missing", [&] { krvCloudJsonGetBool(doc, "zz"); }, "Key not found: zz"},
        {"bool, number", [&] { krvCloudJsonGetBool(doc, "i"); },
         "type_error 302: [json.exception.type_error.302] type must be boolean, but is number"},
        {"uint64, null key", [&] { krvCloudJsonGetUint64(doc, nullptr); }, "Key is NULL"},
        {"uint64, missing", [&] { krvCloudJsonGetUint64(null, "u"); }, "Key not found: u"},
        {"uint64, string", [&] { krvCloudJsonGetUint64(doc, "s"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is string"},
        {"string, null key", [&] { krvCloudJsonGetString(doc, nullptr); }, "Key is NULL"},
        {"string, number", [&] { krvCloudJsonGetString(doc, "i"); },
         "type_error 302: [json.exception.type_error.302] type must be string, but is number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raised(c.call), c.error);
    }
}

TEST(CloudJson, Setters) {
    // Starts as null, not as an object; the first setter turns it into one.
    json doc;
    krvCloudJsonSetString(doc, "a", "one");
    // A null string is stored as "", so the key exists. A null bool pointer further down leaves
    // its key out altogether.
    krvCloudJsonSetString(doc, "b", nullptr);
    krvCloudJsonSetString(doc, nullptr, "ignored");
    krvCloudJsonSetStdString(doc, "c", std::string("two"));
    krvCloudJsonSetStdString(doc, nullptr, "ignored");
    krvCloudJsonSetString(doc, "a", "three");
    krvCloudJsonSetUint64(doc, "u", 18446744073709551615ull);
    krvCloudJsonSetUint64(doc, nullptr, 1);
    const bool yes = true, no = false;
    krvCloudJsonSetBool(doc, "t", &yes);
    krvCloudJsonSetBool(doc, "t", &no); // replaced
    krvCloudJsonSetBool(doc, "x", nullptr);
    krvCloudJsonSetBool(doc, nullptr, &yes);
    EXPECT_EQ(doc,
              json::parse(R"({"a": "three", "b": "", "c": "two", "u": 18446744073709551615, "t": false})"));
    // Comparing json numbers of different kinds converts one side, so a value held as signed or
    // real could pass the comparison above. The kind is therefore checked separately.
    EXPECT_TRUE(doc["u"].is_number_unsigned());
}

// Every number kind through the three number getters; reals are cut towards
// zero and held to the target's range, NaN gives 0.
TEST(CloudJson, NumberConversionsTable) {
    struct Case {
        const char *name;
        json value;
        int asInt;
        int asFlag;
        uint64_t asUint64;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers wrap and reals are clamped. The integer 2147483648 keeps its low 32 bits and
    // becomes INT32_MIN, while the real 2147483647.9 stays at INT32_MAX. In the same way -7 wraps
    // to 2^64 - 7 as uint64, but -3.9 gives 0.
    const Case cases[] = {
        {"3.9", 3.9, 3, 3, 3},
        {"-3.9", -3.9, -3, -3, 0},
        {"true", true, -1, 1, 0}, // -1: Int and Uint64 raise the type error
        {"false", false, -1, 0, 0},
        {"-7", -7, -7, -7, uint64_t(-7)},
        {"2^32 + 5 (low 32 bits)", 4294967301ull, 5, 5, 4294967301ull},
        {"2^31 (low 32 bits)", 2147483648ull, INT32_MIN, INT32_MIN, 2147483648ull},
        {"1.0e19", 1.0e19, INT32_MAX, INT32_MAX, 10000000000000000000ull},
        {"2^63 as a real", 9223372036854775808.0, INT32_MAX, INT32_MAX, 9223372036854775808ull},
        {"2147483647.9", 2147483647.9, INT32_MAX, INT32_MAX, 2147483647u},
        {"-2147483648.5", -2147483648.5, INT32_MIN, INT32_MIN, 0},
        {"1e300", 1e300, INT32_MAX, INT32_MAX, UINT64_MAX},
        {"-1e300", -1e300, INT32_MIN, INT32_MIN, 0},
        {"NaN", nan, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json doc = json::object();
        doc["v"] = c.value;
        // Read before the boolean branch because the flag getter takes each kind in the table,
        // true as 1 and false as 0.
        EXPECT_EQ(krvCloudJsonGetFlag(doc, "v"), c.asFlag);
        if (c.value.is_boolean()) {
            EXPECT_EQ(raised([&] { krvCloudJsonGetInt(doc, "v"); }),
                      "type_error 302: [json.exception.type_error.302] type must be number, but is boolean");
            EXPECT_EQ(raised([&] { krvCloudJsonGetUint64(doc, "v"); }),
                      "type_error 302: [json.exception.type_error.302] type must be number, but is boolean");
            // Skips the value checks below, for which a boolean row holds only filler numbers.
            continue;
        }
        EXPECT_EQ(krvCloudJsonGetInt(doc, "v"), c.asInt);
        EXPECT_EQ(krvCloudJsonGetUint64(doc, "v"), c.asUint64);
    }
}
