/*
 * Tests KivraneContainerMap, which derives a record schema from JSON itself. The first object with
 * at least one usable member fixes the fields, and later objects only fill that schema, so the
 * result of a call depends on what the same map has read before. Fields are numbered in name
 * order, and filling and writing follow that order too, whatever the order in the text. The last
 * two tests build lists from arrays and from folders of files on top of this.
 */
#include "KivraneContainerMap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "TestSupport.h"

namespace {

const int kCheckOn = (kivContainerCheckEnable(1), 1);

// Every supported kind, and kinds that make no field.
const char kFirstJob[] =
    R"({"jobName":"Shot 010","count":5,"size":5000000000,"ratio":1.5,"delta":-3,"done":true,)"
    R"("frames":[1,2],"extra":{"a":1},"nothing":null})";

// Destroys the record when the scope ends, also when an ASSERT leaves the test early. Each record
// may have only one Owned, since a copy would destroy it a second time.
struct Owned {
    KIV_CONTAINER *c;
    explicit Owned(KIV_CONTAINER *record) : c(record) {}
    ~Owned() { kivContainerDestroy(c, __FILE__, __LINE__); }
};

// A null list cannot be locked and gives an empty vector, so callers may pass the result of a
// refused text directly. The map is needed because the slot of jobName depends on the schema it
// has learned. Names are copied while the lock is held.
std::vector<std::string> jobNames(KivraneContainerMap &map, KIV_LIST *list) {
    std::vector<std::string> out;
    if (!kivListLock(list)) return out;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        const char *name = KIV_CONTAINER_GET_STR(static_cast<KIV_CONTAINER *>(item), map.fieldId("jobName"));
        out.push_back(name ? name : "<unset>");
    }
    kivListUnlock(list);
    return out;
}

// The id joins the type and the position in the sorted names: jobName is fourth, so a string gets
// 0x70003. The value decides the number type: 5 makes a uint, -3 an int, and 5000000000 exceeds 32
// bits. The array, the object and the null make no field and take no position.
TEST(ContainerMap, FirstObjectDefinesFieldsInNameOrder) {
    KivraneContainerMap map;
    EXPECT_EQ(map.fieldId("count"), 0u);
    Owned first(map.fromJson(kFirstJob));
    ASSERT_NE(first.c, nullptr);
    EXPECT_EQ(kivContainerGetName(first.c), nullptr); // copies of the schema are unnamed

    struct Field {
        const char *name;
        KIV_CONTAINER_OID oid;
        // The id alone is not enough to write a value back. Count and done are both of type 0x1,
        // and only the kind tells whether 1 is written as a number or as true.
        int32_t kind;
        // The default label is made from the name: a leading blank, a capital first letter and a
        // blank before each inner capital.
        const char *label;
    } fields[] = {
        {"count", 0x10000, KIV_CONTAINER_MAP_UINT, " Count"},
        {"delta", 0x00001, KIV_CONTAINER_MAP_INT, " Delta"},
        {"done", 0x10002, KIV_CONTAINER_MAP_BOOL, " Done"},
        {"jobName", 0x70003, KIV_CONTAINER_MAP_STRING, " Job Name"},
        {"ratio", 0x80004, KIV_CONTAINER_MAP_DOUBLE, " Ratio"},
        {"size", 0xA0005, KIV_CONTAINER_MAP_UINT64, " Size"}, // 5000000000 needs 64 bits
    };
    ASSERT_EQ(map.fieldCount(), std::size(fields));
    ASSERT_EQ(kivContainerNumObjects(first.c), std::size(fields));
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(map.fieldId(f.name), f.oid);
        EXPECT_EQ(map.field(f.name)->kind, f.kind);
        EXPECT_EQ(map.fieldLabel(f.name), f.label);
        // The lower 16 bits of the id are the position, so 0xA0005 gives 5.
        EXPECT_EQ(map.fieldName(int32_t(f.oid & 0xFFFF)), f.name);
        EXPECT_EQ(kivContainerOid(first.c, f.oid & 0xFFFF), f.oid);
    }
    EXPECT_EQ(map.fieldId("frames"), 0u);
    EXPECT_EQ(map.fieldId("nothing"), 0u);
    EXPECT_EQ(map.fieldLabel("frames"), "");
    // Six fields occupy positions 0 to 5, so 6 and -1 lie just outside and give an empty name.
    EXPECT_EQ(map.fieldName(6), "");
    EXPECT_EQ(map.fieldName(-1), "");

    EXPECT_EQ(KIV_CONTAINER_GET(first.c, 0x10000), 5u);
    EXPECT_EQ(int32_t(KIV_CONTAINER_GET(first.c, 0x00001)), -3);
    EXPECT_EQ(KIV_CONTAINER_GET(first.c, 0x10002), 1u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(first.c, 0x70003), "Shot 010");
    EXPECT_EQ(kivContainerGetDouble(first.c, 0x80004), 1.5);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(first.c, 0xA0005), 5000000000u);

    EXPECT_EQ(map.toJson(first.c, false),
              R"({"count":5,"delta":-3,"done":true,"jobName":"Shot 010","ratio":1.5,"size":5000000000})");

    EXPECT_EQ(map.setFieldLabel("jobName", "Job"), 1);
    EXPECT_EQ(map.fieldLabel("jobName"), "Job");
    EXPECT_EQ(map.setFieldLabel("unknown", "x"), 0);
}

TEST(ContainerMap, LaterObjectsFillTheFixedSchema) {
    KivraneContainerMap map;
    // Has to come first, because it fixes the six fields that the other texts in this test are
    // read into.
    Owned first(map.fromJson(kFirstJob));
    // count was 5, so it is a uint: -1 is stored as its 32 bits. New members never become fields.
    Owned later(map.fromJson(R"({"count":-1,"delta":7.9,"done":false,"ratio":2,"size":3,"newMember":"x"})"));
    ASSERT_NE(later.c, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET(later.c, map.fieldId("count")), 0xFFFFFFFFu);
    EXPECT_EQ(KIV_CONTAINER_GET(later.c, map.fieldId("delta")), 7u); // truncated
    EXPECT_EQ(KIV_CONTAINER_GET(later.c, map.fieldId("done")), 0u);
    EXPECT_EQ(kivContainerGetDouble(later.c, map.fieldId("ratio")), 2.0);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(later.c, map.fieldId("size")), 3u);
    EXPECT_EQ(map.fieldId("newMember"), 0u);
    EXPECT_EQ(map.fieldCount(), 6u);
    // The missing string is left out; a missing number would be written as 0.
    EXPECT_EQ(map.toJson(later.c, false),
              R"({"count":4294967295,"delta":7,"done":false,"ratio":2.0,"size":3})");

    // Unset numbers and booleans are written as 0, 0.0 or false, so the text no longer shows
    // whether they were present. An unset string is simply missing.
    Owned sparse(map.fromJson(R"({"jobName":"only"})"));
    EXPECT_EQ(map.toJson(sparse.c, false),
              R"({"count":0,"delta":0,"done":false,"jobName":"only","ratio":0.0,"size":0})");

    // Indented by 4 blanks; text that is not ASCII stays as it is.
    Owned accented(map.fromJson("{\"jobName\":\"Sc\xC3\xA8ne \\u00e9\"}"));
    EXPECT_EQ(map.toJson(accented.c, true),
              "{\n    \"count\": 0,\n    \"delta\": 0,\n    \"done\": false,\n"
              "    \"jobName\": \"Sc\xC3\xA8ne \xC3\xA9\",\n    \"ratio\": 0.0,\n"
              "    \"size\": 0\n}");
    // The indented text goes back through the same map, so the ids match and the two compact texts
    // can be compared.
    Owned back(map.fromJson(map.toJson(first.c, true)));
    EXPECT_EQ(map.toJson(back.c, false), map.toJson(first.c, false));
}

// The fill stops at the first bad field in name order but still returns the record, with the
// fields before it kept. In the last case count is set, the absent delta is passed over, and the
// null ratio ends the fill, so size stays unset although the text has it.
TEST(ContainerMap, MemberOfTheWrongKindIsReportedAndEndsTheFill) {
    KivraneContainerMap map;
    Owned first(map.fromJson(kFirstJob));
    struct Case {
        const char *label;
        const char *text;
        std::vector<bool> set; // count, delta, done, jobName, ratio, size
    } cases[] = {
        {"number in a string field",
         R"({"count":1,"delta":2,"done":true,"jobName":12,"ratio":1.0,"size":1})",
         {true, true, true, false, false, false}},
        {"number in a bool field",
         R"({"count":1,"delta":2,"done":1,"jobName":"a"})",
         {true, true, false, false, false, false}},
        {"string in a number field",
         R"({"count":"1","delta":2})",
         {false, false, false, false, false, false}},
        {"null in a double field",
         R"({"count":1,"ratio":null,"size":2})",
         {true, false, false, false, false, false}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        ::testing::internal::CaptureStdout();
        Owned record(map.fromJson(test.text));
        std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(record.c, nullptr);
        EXPECT_EQ(out.rfind("JSON exception: what: [json.exception.type_error.302] type must be ", 0), 0u)
            << out;
        EXPECT_NE(out.find(" Id: 302\n"), std::string::npos) << out;
        std::vector<bool> set;
        // Asks the record for the id at each position, so the loop needs no knowledge of the field
        // types.
        for (uint32_t position = 0; position < 6; ++position)
            set.push_back(kivContainerIsSet(record.c, kivContainerOid(record.c, position)) != 0);
        EXPECT_EQ(set, test.set);
    }
}

TEST(ContainerMap, ObjectsThatDefineNoSchema) {
    KivraneContainerMap map;
    // Arrays, numbers, broken text and objects without a usable member all give null. None of them
    // may fix a schema, which is why the field count is checked after each one.
    const char *refused[] = {
        R"({"a":[1],"b":null,"c":{}})", "{}", "[1,2]", "not json", "", R"({"a":1)", "42"};
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(map.fromJson(text), nullptr);
        EXPECT_EQ(map.fieldCount(), 0u);
    }
    EXPECT_EQ(map.toJson(nullptr, false), "null");
    // The next object still gets the chance.
    Owned record(map.fromJson(R"({"a":[1],"b":2})"));
    ASSERT_NE(record.c, nullptr);
    // The array member "a" makes no field, so "b" takes position 0 and, as a uint, gets 0x10000.
    EXPECT_EQ(map.fieldId("b"), 0x10000u);
    EXPECT_EQ(map.fromJson("[]"), nullptr); // a schema does not make a non-object readable

    // Deeply nested members are parsed and dropped without recursion.
    std::string deep = R"({"b":3,"z":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    Owned nested(map.fromJson(deep));
    ASSERT_NE(nested.c, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET(nested.c, 0x10000), 3u);
}

// Both the ids and the number of objects have to fit. In this map a is 0x10000 and b is 0x70001;
// in the other, a is 0x70000 and b is 0x10001, so equal names and an equal count do not help.
TEST(ContainerMap, ToJsonRefusesRecordsOfOtherSchemas) {
    KivraneContainerMap map;
    KivraneContainerMap other;
    Owned mine(map.fromJson(R"({"a":1,"b":"x"})"));
    Owned sameCount(other.fromJson(R"({"a":"x","b":1})")); // same size, other ids
    Owned bigger(other.fromJson(R"({"a":"x","b":1,"c":2})"));
    KIV_CONTAINER *plain = kivContainerCreate(1, __FILE__, __LINE__);
    // This id equals the map's first one, but the record has one object where the schema has two.
    kivContainerDeclare(plain, 0x10000);
    Owned plainOwner(plain);

    EXPECT_EQ(map.toJson(mine.c, false), R"({"a":1,"b":"x"})");
    EXPECT_EQ(map.toJson(sameCount.c, false), "null");
    EXPECT_EQ(map.toJson(plain, false), "null");
    EXPECT_EQ(map.toJson(nullptr, true), "null");
}

TEST(ContainerMap, ListFromJsonArray) {
    struct Case {
        const char *label;
        std::string text;
        bool isList;
        std::vector<std::string> names;
    } cases[] = {
        {"records and other elements",
         R"([{"jobName":"a","count":1},7,{"jobName":"b"},"s",{"other":1},{"jobName":"c","count":"bad"}])",
         true,
         {"a", "b", "<unset>", "<unset>"}},
        {"empty array", "[]", false, {}},
        {"an object", R"({"jobName":"a"})", false, {}},
        {"not JSON", R"([{"jobName":)", false, {}},
        {"nested too deep", "[" + std::string(50000, '[') + std::string(50001, ']'), false, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        // A fresh map for each case, so that no schema carries over from the case before.
        KivraneContainerMap map;
        ::testing::internal::CaptureStdout();
        KIV_LIST *list = map.listFromJsonArray(test.text);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(list != nullptr, test.isList);
        // Objects without a jobName still become records. In the first case {"other":1} fills
        // nothing, and "count":"bad" ends the fill before jobName is reached because count sorts
        // first. Both are listed as "<unset>".
        EXPECT_EQ(jobNames(map, list), test.names);
        kivContainerListDestroy(list, __FILE__, __LINE__);
    }
}

TEST(ContainerMap, FolderOfJsonFiles) {
    kivtest::TempDir temp;
    std::string folder = temp.file("job templates"); // a blank in the path
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // An empty folder and a missing one give the same results: no list and an empty string.
    KivraneContainerMap emptyMap;
    EXPECT_EQ(emptyMap.listFromFolder(folder), nullptr);
    EXPECT_EQ(kivJsonFolderToArray(folder), "");
    EXPECT_EQ(emptyMap.listFromFolder(temp.file("missing")), nullptr);
    EXPECT_EQ(kivJsonFolderToArray(temp.file("missing")), "");

    // Written before a.json, so the expected order "first", "second" shows that files are taken by
    // name and not by creation. The CR LF inside the object is plain white space to the parser.
    kivtest::writeFile(folder + "/b.json", "{\"jobName\":\"second\",\r\n\"count\":2}");
    kivtest::writeFile(folder + "/a.json", R"({"jobName":"first","count":1})");
    kivtest::writeFile(folder + "/c.json", R"([{"jobName":"in an array"}])");
    kivtest::writeFile(folder + "/d.txt", "not json");
    kivtest::writeFile(folder + "/e.json", "");
    // Thousands of braces that are never closed. The file has to be passed over without costing
    // the records already read.
    kivtest::writeFile(folder + "/f.json", "[" + std::string(5000, '{'));
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    kivtest::writeFile(folder + "/sub/g.json", R"({"jobName":"below"})");

    KivraneContainerMap map;
    KIV_LIST *list = map.listFromFolder(folder);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(jobNames(map, list), (std::vector<std::string>{"first", "second"}));
    kivContainerListDestroy(list, __FILE__, __LINE__);

    // The objects are written anew instead of being pasted together: members are sorted by name,
    // the indent is 4 blanks, and the line end from b.json is gone.
    EXPECT_EQ(kivJsonFolderToArray(folder),
              "[\n    {\n        \"count\": 1,\n        \"jobName\": \"first\"\n    },\n"
              "    {\n        \"count\": 2,\n        \"jobName\": \"second\"\n    }\n]");

    std::string onlyBad = temp.file("bad");
    ASSERT_EQ(mkdir(onlyBad.c_str(), 0700), 0);
    kivtest::writeFile(onlyBad + "/x.json", "[1]");
    // The map already has a schema from the first folder, yet a folder without any readable object
    // still gives null and not an empty list.
    EXPECT_EQ(map.listFromFolder(onlyBad), nullptr);
    EXPECT_EQ(kivJsonFolderToArray(onlyBad), "");
}

} // namespace
