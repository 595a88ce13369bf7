// Versions, the Java command, packet ordering, unique ids and the JSON helpers
// with their exact error texts.
#include "cloudApiUtil.h"

#include "cloudApiPacket.h"

#include "KivraneCStore.h"
#include "KivraneList.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

using nlohmann::json;

TEST(CloudUtil, VersionsAndJavaCommand) {
    EXPECT_STREQ(krvCloudInterfaceVersion(), "5.02");
    EXPECT_STREQ(krvCloudClientVersion(), "2.14");
    EXPECT_EQ(krvCloudIsDeveloperBuild(), 0);

    KivraneCStore store;
    EXPECT_EQ(krvCloudInstallPathSet("/opt/vantorel"), 1);
    EXPECT_STREQ(krvCloudJavaCommand(&store), "\"/opt/vantorel/Java/bin//java\"");
    EXPECT_EQ(krvCloudInstallPathSet(nullptr), 1); // changes nothing
    EXPECT_STREQ(krvCloudJavaCommand(&store), "\"/opt/vantorel/Java/bin//java\"");
    EXPECT_EQ(krvCloudJavaCommand(nullptr), nullptr);
}

TEST(CloudUtil, ListSortOrdersPacketsByNumber) {
    KIV_LIST *list = kivListCreate(reinterpret_cast<KIV_LIST_FREE_FN>(krvCloudPacketFree));
    krvCloudListSort(list); // empty: left alone
    EXPECT_EQ(kivListCount(list), 0u);
    for (uint32_t n : {3u, 1u, 2u, 1u}) {
        KRV_CLOUD_PACKET *p = krvCloudPacketCreate(338, nullptr, 0);
        krvCloudPacketSetNumber(p, n);
        kivListAppend(list, p);
    }
    krvCloudListSort(list);
    std::vector<uint32_t> order;
    if (kivListLock(list)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(list, &cursor))
            order.push_back(krvCloudPacketNumber(static_cast<KRV_CLOUD_PACKET *>(item)));
        kivListUnlock(list);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 1, 2, 3}));
    kivListFree(list);
    krvCloudListSort(nullptr);
}

TEST(CloudUtil, UniqueIdsAreUniqueAcrossThreads) {
    KivraneCStore store;
    const char *id = krvCloudUniqueIdCreate("UDM_SESS_ID", &store, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::string(id).rfind("UDM_SESS_ID:", 0), 0u);
    EXPECT_EQ(krvCloudUniqueIdCreate(nullptr, &store, 0), nullptr);
    EXPECT_EQ(krvCloudUniqueIdCreate("X", nullptr, 0), nullptr);

    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto &out : made)
        threads.emplace_back([&out] {
            KivraneCStore local;
            for (int i = 0; i < 200; ++i)
                out.push_back(krvCloudUniqueIdCreate("P", &local, 0));
        });
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (auto &out : made)
        all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 800u);
}

TEST(CloudUtil, JsonParse) {
    EXPECT_TRUE(krvCloudJsonParse("").is_null());
    EXPECT_TRUE(krvCloudJsonParse(static_cast<const char *>(nullptr)).is_null());
    EXPECT_TRUE(krvCloudJsonParse("{\"a\":").is_null());
    EXPECT_TRUE(krvCloudJsonParse("not json").is_null());
    EXPECT_EQ(krvCloudJsonParse(std::string("{\"a\":[1,2]}"))["a"][1], 2);
}

// What a getter raised: the text of a runtime error, or "type_error <id>".
template <typename F> std::string raised(F call) {
    try {
        call();
    } catch (const json::type_error &e) {
        return "type_error " + std::to_string(e.id) + ": " + e.what();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(CloudUtil, JsonGettersAndTheirErrors) {
    const json doc =
        json::parse(R"({"i": -7, "u": 5000000000, "f": 2.9, "b": true, "s": "text", "n": null})");
    EXPECT_EQ(krvCloudJsonGetInt(doc, "i"), -7);
    EXPECT_EQ(krvCloudJsonGetInt(doc, "f"), 2);
    EXPECT_EQ(krvCloudJsonGetUint64(doc, "u"), 5000000000ull);
    EXPECT_EQ(krvCloudJsonGetUint64(doc, "f"), 2u);
    EXPECT_TRUE(krvCloudJsonGetBool(doc, "b"));
    EXPECT_EQ(krvCloudJsonGetString(doc, "s"), "text");
    EXPECT_EQ(krvCloudJsonGetString(doc, "missing"), "");
    EXPECT_EQ(krvCloudJsonGetString(doc, "n"), "");
    EXPECT_EQ(krvCloudJsonGetString(json(), "s"), "");

    struct Case {
        const char *name;
        std::function<void()> call;
        std::string error; // the whole text, or its start for the library's type errors
    };
    const json null;
    const Case cases[] = {
        {"int, null key", [&] { krvCloudJsonGetInt(doc, nullptr); }, "Key is NULL"},
        {"int, missing", [&] { krvCloudJsonGetInt(doc, "zz"); }, "Key not found: zz"},
        {"int, null document", [&] { krvCloudJsonGetInt(null, "i"); }, "Key not found: i"},
        {"int, string", [&] { krvCloudJsonGetInt(doc, "s"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is string"},
        {"int, boolean", [&] { krvCloudJsonGetInt(doc, "b"); },
         "type_error 302: [json.exception.type_error.302] type must be number, but is boolean"},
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

TEST(CloudUtil, JsonSetters) {
    json doc;
    krvCloudJsonSetString(doc, "a", "one");
    krvCloudJsonSetString(doc, "b", nullptr);
    krvCloudJsonSetString(doc, nullptr, "ignored");
    krvCloudJsonSetStdString(doc, "c", std::string("two"));
    krvCloudJsonSetStdString(doc, nullptr, "ignored");
    krvCloudJsonSetString(doc, "a", "three");
    EXPECT_EQ(doc, json::parse(R"({"a": "three", "b": "", "c": "two"})"));
}
