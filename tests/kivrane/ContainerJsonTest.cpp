/*
 * Tests the conversion of a KIV_CONTAINER to JSON text and back, together with the flag-name
 * registry, the list decoder and the record that carries JSON as a string. The encoder takes
 * values from the record and member names from a template built by a factory function, so a round
 * trip passes the same factory both ways. An object id holds the type in its upper 16 bits and the
 * slot in its lower 16: 0x70001 is a string in slot 1. Records that a factory or a decoder returns
 * belong to the test, which has to release them.
 */
#include "KivraneContainerJson.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "PlainRecord.h"

using kivtest::base64Binary;

namespace {

// The comma expression calls kivContainerCheckEnable(1) while this constant is initialised and
// then yields 1, so the call is made before the tests run. The address of the constant also serves
// as the pointer value stored in object 0x90005.
const int kCheckOn = (kivContainerCheckEnable(1), 1);

// Every kind of object, one without a name, one raw pointer and one array.
KIV_CONTAINER *sampleFactory() {
    // The expected texts in the tests depend on these names and slots. Renaming an object or
    // moving it to another slot changes the member names or their order. The 10 matches the ten
    // objects declared below.
    KIV_CONTAINER *c = kivContainerCreateNamed("JSON_SAMPLE", 10, __FILE__, __LINE__);
    kivContainerDeclareName(c, "Count", 0, 0x10000);
    kivContainerDeclareName(c, "Name", 0, 0x70001);
    kivContainerDeclareName(c, "Ratio", 0, 0x80002);
    kivContainerDeclareName(c, "Size", 0, 0xA0003);
    kivContainerDeclareName(c, "Blob", 0, 0x60004);
    kivContainerDeclareName(c, "Ptr", 0, 0x90005);
    kivContainerDeclare(c, 0x70006); // no name: never in the JSON form
    kivContainerDeclareName(c, "Delta", 0, 0x00007);
    kivContainerDeclareName(c, "Items", 0, 0xB0008);
    kivContainerDeclareName(c, "Small", 0, 0x30009);
    return c;
}

// A schema whose uint 0x10001 has named bits, declared out of bit order.
KIV_CONTAINER *flagFactory() {
    KIV_CONTAINER *c = kivContainerCreateNamed("JSON_FLAGS", 2, __FILE__, __LINE__);
    kivContainerDeclareName(c, "Id", 0, 0x10000);
    kivContainerDeclareName(c, "Flags", 0, 0x10001);
    // The static runs the lambda on the first call only. The registry outlives the record and is
    // keyed by its name, so the JSON_FLAGS records of later calls find the same entries, and
    // declaring a bit a second time would just return 0.
    static const bool declared = [c] {
        kivContainerDeclareFlagName(c, 0x10001, 0x80000000u, "top", "the highest bit");
        kivContainerDeclareFlagName(c, 0x10001, 0x4, "third", "bit 2");
        kivContainerDeclareFlagName(c, 0x10001, 0x1, "first", "bit 0");
        return true;
    }();
    (void)declared;
    return c;
}

// Neither the record nor its object has a name, so the template offers nothing to match a JSON
// member against. Decoding with it has to give null.
KIV_CONTAINER *unnamedFactory() {
    KIV_CONTAINER *c = kivContainerCreate(1, __FILE__, __LINE__);
    kivContainerDeclare(c, 0x10000);
    return c;
}

KIV_CONTAINER *nullFactory() {
    return nullptr;
}

// The refusal tests also pass null here, when the decoder has returned no record.
void release(KIV_CONTAINER *c) {
    kivContainerDestroy(c, __FILE__, __LINE__);
}

std::string encode(KIV_CONTAINER *c, KIV_CONTAINER_FACTORY factory, uint32_t flags = 0,
                   KIV_CONTAINER_JSON_BINARY_FN binary = nullptr) {
    // The store is local, so the text is copied into the returned std::string before the store is
    // destroyed. A null result becomes "<null>", because building a std::string from a null
    // pointer is undefined and a visible word makes a failed comparison readable.
    KivraneCStore store;
    const char *text = kivContainerJsonEncode(c, factory, flags, binary, &store);
    return text ? text : "<null>";
}

// __numitems__ counts the members written, not the objects declared: ten are declared, but the
// binary, the pointer, the nameless string and the array give no member, which leaves 6.
TEST(ContainerJson, WritesNamedObjectsInSlotOrderThenTheMemberCount) {
    KIV_CONTAINER *c = sampleFactory();
    // A uint is written as a signed 32-bit number, so 0xFFFFFFFF appears as -1. Decoding -1 gives
    // back the same 32 bits.
    kivContainerSet(c, 0x10000, 0xFFFFFFFFu);
    kivContainerSetDouble(c, 0x80002, 2.5);
    // 64-bit values travel as decimal text, here 2 to the power of 40 as "1099511627776".
    kivContainerSetUint64(c, 0xA0003, uint64_t(1) << 40);
    kivContainerSet(c, 0x90005, uint64_t(uintptr_t(&kCheckOn)));
    kivContainerSetString(c, 0x70006, "hidden");
    kivContainerSet(c, 0x00007, uint64_t(int64_t(-5)));
    // Unlike the 32-bit uint, the 16-bit object keeps its unsigned reading: 0xFFFF is written as
    // 65535, not -1.
    kivContainerSet(c, 0x30009, 0xFFFF);
    // The unset string is an empty member; the unset binary without a callback has no member.
    EXPECT_EQ(encode(c, sampleFactory),
              R"({"Count":-1,"Name":"","Ratio":"2.500000","Size":"1099511627776","Delta":-5,"Small":65535,)"
              R"("__numitems__":6})");

    // The temporary string from encode lives until the end of this full expression, so its c_str()
    // stays valid for the whole decode call.
    KIV_CONTAINER *back = kivContainerJsonDecode(encode(c, sampleFactory).c_str(), sampleFactory);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(back, 0x10000), 0xFFFFFFFFu);
    EXPECT_EQ(kivContainerIsSet(back, 0x70001), 0); // an empty string leaves the object unset
    EXPECT_EQ(kivContainerGetDouble(back, 0x80002), 2.5);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(back, 0xA0003), uint64_t(1) << 40);
    // The pointer had a value in the source record but no member in the text, so the decoded
    // record reads 0.
    EXPECT_EQ(KIV_CONTAINER_GET(back, 0x90005), 0u);
    EXPECT_EQ(kivContainerIsSet(back, 0x70006), 0);
    EXPECT_EQ(int32_t(KIV_CONTAINER_GET(back, 0x00007)), -5);
    EXPECT_EQ(KIV_CONTAINER_GET(back, 0x30009), 0xFFFFu);
    release(back);
    release(c);
}

TEST(ContainerJson, NamesComeFromTheFactoryNotTheRecord) {
    // A record read from a stream has no names; the factory's template supplies them.
    KIV_CONTAINER *c = kivContainerCreate(2, __FILE__, __LINE__);
    // Only slots 0 and 1 are declared, with the ids the template has there. The template's other
    // eight objects add no members, so the count is 2.
    kivContainerDeclare(c, 0x10000);
    kivContainerDeclare(c, 0x70001);
    kivContainerSet(c, 0x10000, 7);
    kivContainerSetString(c, 0x70001, "quote \" and \\ and \xC3\xA9");
    EXPECT_EQ(encode(c, sampleFactory), R"({"Count":7,"Name":"quote \" and \\ and )"
                                        "\xC3\xA9"
                                        R"(","__numitems__":2})");
    release(c);
}

TEST(ContainerJson, IndentedOutputSpansLinesWithLfOnly) {
    KIV_CONTAINER *c = sampleFactory();
    std::string compact = encode(c, sampleFactory);
    std::string indented = encode(c, sampleFactory, KIV_CONTAINER_JSON_INDENT);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    // Checks only that there are more than five line ends, so the exact layout of the indented
    // form is left open.
    EXPECT_GT(std::count(indented.begin(), indented.end(), '\n'), 5);
    EXPECT_EQ(indented.find('\r'), std::string::npos);
    KIV_CONTAINER *back = kivContainerJsonDecode(indented.c_str(), sampleFactory);
    EXPECT_NE(back, nullptr);
    release(back);
    release(c);
}

TEST(ContainerJson, BinaryObjectsThroughTheCallbackOrThePlaceholder) {
    KIV_CONTAINER *c = sampleFactory();
    const uint8_t bytes[] = {0x00, 0xFF, 0x10, 0x22, 0x7F};
    kivContainerBinarySet(c, 0x60004, bytes, sizeof(bytes));

    std::string placeholder = encode(c, sampleFactory);
    EXPECT_NE(placeholder.find(R"("Blob":"<binary-data>")"), std::string::npos);
    // "<binary-data>" is read as Base64 like any other text: the object holds whatever that decodes to.
    KIV_CONTAINER *fromPlaceholder = kivContainerJsonDecode(placeholder.c_str(), sampleFactory);
    ASSERT_NE(fromPlaceholder, nullptr);
    uint64_t expectedLength = 0;
    // The expected bytes come from the same Base64 decoder, so the test does not fix how it treats
    // the characters "<", "-" and ">". A null result counts as length 0.
    unsigned char *expected = kivBase64DecodeStr("<binary-data>", &expectedLength);
    uint32_t length = 0;
    const uint8_t *read = kivContainerBinaryGet(fromPlaceholder, 0x60004, &length);
    ASSERT_EQ(length, expected ? expectedLength : 0u);
    if (expected) {
        EXPECT_EQ(memcmp(read, expected, length), 0);
        // The buffer from kivBase64DecodeStr belongs to the caller and has to be freed here.
        KIV_FREE(expected);
    }
    release(fromPlaceholder);

    std::string viaCallback = encode(c, sampleFactory, 0, base64Binary);
    // The bytes 00 FF 10 give "AP8Q"; the remaining 22 7F give "In8" and one "=" of padding.
    EXPECT_NE(viaCallback.find(R"("Blob":"AP8QIn8=")"), std::string::npos);
    KIV_CONTAINER *back = kivContainerJsonDecode(viaCallback.c_str(), sampleFactory);
    read = kivContainerBinaryGet(back, 0x60004, &length);
    ASSERT_EQ(length, sizeof(bytes));
    EXPECT_EQ(memcmp(read, bytes, sizeof(bytes)), 0);
    release(back);

    // With a callback an unset binary is still a member: the callback's text or the placeholder.
    KIV_CONTAINER *empty = sampleFactory();
    EXPECT_NE(encode(empty, sampleFactory, 0, base64Binary).find(R"("Blob":"<binary-data>")"),
              std::string::npos);
    release(empty);
    release(c);
}

// 0x80000005 has bits 31, 2 and 0 set, so all three named flags are true. They appear from the
// lowest bit up, although flagFactory declares the highest first.
TEST(ContainerJson, FlagWordsAsNamedBooleansInBitOrder) {
    KIV_CONTAINER *c = flagFactory();
    kivContainerSet(c, 0x10001, 0x80000005u);
    kivContainerSet(c, 0x10000, 3);
    EXPECT_EQ(encode(c, flagFactory),
              R"({"Id":3,"Flags":{"first":true,"third":true,"top":true},"__numitems__":2})");

    KIV_CONTAINER *back = kivContainerJsonDecode(
        R"({"Id":3,"Flags":{"first":false,"third":true,"top":true,"unknown":true},"__numitems__":2})",
        flagFactory);
    ASSERT_NE(back, nullptr);
    // "first" is false and "unknown" has no entry in the registry, so only 0x80000000 and 0x4 are
    // combined.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(back, 0x10001), 0x80000004u);
    release(back);

    // A bit the registry does not name is not carried; a plain number for the word sets nothing.
    kivContainerSet(c, 0x10001, 0x2);
    EXPECT_EQ(encode(c, flagFactory),
              R"({"Id":3,"Flags":{"first":false,"third":false,"top":false},"__numitems__":2})");
    back = kivContainerJsonDecode(R"({"Id":3,"Flags":7,"__numitems__":2})", flagFactory);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(back, 0x10001), 0u);
    release(back);
    release(c);
}

TEST(ContainerJson, FlagNameRegistry) {
    // The registry lasts as long as the process: each run of the test takes a name of its own.
    static int run = 0;
    const std::string name = "JSON_REGISTRY_" + std::to_string(++run);
    KIV_CONTAINER *c = kivContainerCreateNamed(name.c_str(), 2, __FILE__, __LINE__);
    kivContainerDeclareName(c, "A", 0, 0x10000);
    // This record shares the name but declares no object at all. The lookups below still find the
    // entry, so they depend on the record's name and the id, not on what the record contains.
    KIV_CONTAINER *other = kivContainerCreateNamed(name.c_str(), 1, __FILE__, __LINE__);
    KIV_CONTAINER *unnamed = kivContainerCreate(1, __FILE__, __LINE__);

    EXPECT_EQ(kivContainerHasFlagNames(c, 0x10000), 0);
    EXPECT_EQ(kivContainerDeclareFlagName(c, 0x10000, 0x2, "two", "second bit"), 1);
    // The first declaration of a bit wins. The second returns 0 and leaves the entry unchanged,
    // which is why the name read back below is still "two".
    EXPECT_EQ(kivContainerDeclareFlagName(c, 0x10000, 0x2, "again", "same bit"), 0);
    EXPECT_EQ(kivContainerDeclareFlagName(c, 0x10000, 0x4, nullptr, "no name"), 0);
    EXPECT_EQ(kivContainerDeclareFlagName(c, 0x10000, 0x4, "four", nullptr), 0);
    // A record without a name has no key to file the entry under, so it is refused just as a null
    // record is.
    EXPECT_EQ(kivContainerDeclareFlagName(unnamed, 0x10000, 0x4, "four", "x"), 0);
    EXPECT_EQ(kivContainerDeclareFlagName(nullptr, 0x10000, 0x4, "four", "x"), 0);

    // Keyed by the record's name: every record of that name shares the entries.
    EXPECT_EQ(kivContainerHasFlagNames(other, 0x10000), 1);
    EXPECT_EQ(kivContainerHasFlagNames(other, 0x10001), 0);
    EXPECT_EQ(kivContainerHasFlagNames(unnamed, 0x10000), 0);
    EXPECT_EQ(kivContainerHasFlagNames(nullptr, 0x10000), 0);
    const KIV_CONTAINER_FLAG_NAME *entry = kivContainerFlagNameGet(other, 0x10000, 0x2);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "two");
    EXPECT_STREQ(entry->description, "second bit");
    EXPECT_EQ(entry->bit, 0x2u);
    // Every attempt to declare 0x4 above was refused, so none may have left an entry behind.
    EXPECT_EQ(kivContainerFlagNameGet(other, 0x10000, 0x4), nullptr);
    EXPECT_EQ(kivContainerFlagNameGet(nullptr, 0x10000, 0x2), nullptr);
    release(unnamed);
    release(other);
    release(c);
}

TEST(ContainerJson, DecodeRefusesTextsThatAreNoRecord) {
    // The cases below keep deep.c_str(), so this string must outlive them and must not change
    // after the table is built. The brackets are never closed; the parser has to give null for
    // them without exhausting the stack.
    std::string deep(100000, '[');
    deep = R"({"Count":1,"__numitems__":1,"x":)" + deep;
    struct Case {
        const char *label;
        const char *text;
        KIV_CONTAINER_FACTORY factory;
    } cases[] = {
        {"null text", nullptr, sampleFactory},
        {"null factory", R"({"Count":1,"__numitems__":1})", nullptr},
        {"no __numitems__", R"({"Count":1})", sampleFactory},
        {"__numitems__ 0", R"({"Count":1,"__numitems__":0})", sampleFactory},
        {"__numitems__ not a number", R"({"Count":1,"__numitems__":"1"})", sampleFactory},
        {"empty object", "{}", sampleFactory},
        {"array", R"([{"Count":1,"__numitems__":1}])", sampleFactory},
        {"not JSON", "Count=1", sampleFactory},
        {"cut short", R"({"Count":1,"__numitems__":1)", sampleFactory},
        {"comment", R"({"Count":1,/* c */"__numitems__":1})", sampleFactory},
        {"empty text", "", sampleFactory},
        {"bad UTF-8", "{\"Name\":\"\xFF\",\"__numitems__\":1}", sampleFactory},
        {"nested 100000 deep", deep.c_str(), sampleFactory},
        {"factory without names", R"({"Count":1,"__numitems__":1})", unnamedFactory},
        {"factory gives null", R"({"Count":1,"__numitems__":1})", nullFactory},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        KIV_CONTAINER *c = kivContainerJsonDecode(test.text, test.factory);
        EXPECT_EQ(c, nullptr);
        // Null in the expected case. If a text is wrongly accepted, the record is still released.
        release(c);
    }
}

// A member of the wrong kind does not make the decode fail. The text also shows that __numitems__
// need not equal the number of members: it says 1 beside eight others.
TEST(ContainerJson, DecodeReadsWrongKindsAsZeroOrEmpty) {
    KIV_CONTAINER *c = kivContainerJsonDecode(
        R"({"Count":"12","Name":5,"Ratio":2.5,"Size":-1,"Delta":4294967297,"Small":70000.9,"Extra":1,)"
        R"("Blob":"","__numitems__":1})",
        sampleFactory);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(c, 0x10000), 0u);
    EXPECT_EQ(kivContainerIsSet(c, 0x70001), 0);
    EXPECT_EQ(kivContainerGetDouble(c, 0x80002), 0.0); // doubles travel as text
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(c, 0xA0003), 0u);
    // 4294967297 is 2 to the power of 32 plus 1, so the low 32 bits leave 1.
    EXPECT_EQ(KIV_CONTAINER_GET(c, 0x00007), 1u);               // cut to 32 bits
    // 70000.9 becomes 70000, and 70000 minus 65536 leaves 4464.
    EXPECT_EQ(KIV_CONTAINER_GET(c, 0x30009), 70000u & 0xFFFFu); // truncated, then cut to 16 bits
    EXPECT_EQ(kivContainerIsSet(c, 0x60004), 0);
    release(c);

    c = kivContainerJsonDecode(
        R"({"Ratio":" -1.25","Size":"18446744073709551615","Count":1e300,"__numitems__":3})", sampleFactory);
    ASSERT_NE(c, nullptr);
    // The leading blank in " -1.25" does not keep the text from being read as a number.
    EXPECT_EQ(kivContainerGetDouble(c, 0x80002), -1.25);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(c, 0xA0003), UINT64_MAX);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(c, 0x10000), 0xFFFFFFFFu); // held to the range, then cut
    release(c);
}

TEST(ContainerJson, EncodeFailures) {
    KivraneCStore store;
    KIV_CONTAINER *c = sampleFactory();
    EXPECT_EQ(kivContainerJsonEncode(nullptr, sampleFactory, 0, nullptr, &store), nullptr);
    EXPECT_EQ(kivContainerJsonEncode(c, nullptr, 0, nullptr, &store), nullptr);
    EXPECT_EQ(kivContainerJsonEncode(c, sampleFactory, 0, nullptr, nullptr), nullptr);
    // A zeroed block cast to a record: the encoder has to notice that it is not one and return
    // null.
    int notAContainer[16] = {};
    EXPECT_EQ(kivContainerJsonEncode(reinterpret_cast<KIV_CONTAINER *>(notAContainer), sampleFactory, 0,
                                     nullptr, &store),
              nullptr);
    // A text that is not UTF-8 still gives valid JSON.
    kivContainerSetString(c, 0x70001,
                          "a\xFF"
                          "b");
    std::string text = encode(c, sampleFactory);
    EXPECT_NE(text.find("\"Name\":\"a\xEF\xBF\xBD"
                        "b\""),
              std::string::npos)
        << text;
    release(c);
}

// Null and an empty list mean different things. An empty array, a non-array and unreadable text
// give null, while an array with elements but no usable record gives a list without entries. Only
// the texts that fail to parse print an exception.
TEST(ContainerJson, ListDecode) {
    struct Case {
        const char *label;
        std::string text;
        bool isList;
        std::vector<uint32_t> counts;
        bool printsException;
    } cases[] = {
        {"empty array", "[]", false, {}, false},
        {"an object", R"({"Count":1,"__numitems__":1})", false, {}, false},
        {"number and a record", R"([1,{"Count":4,"__numitems__":1}])", true, {4}, false},
        {"records in order, bad ones skipped",
         R"([{"Count":4,"__numitems__":1},{"Count":5},"x",{"Count":6,"__numitems__":1},[]])",
         true,
         {4, 6},
         false},
        {"only non-records", R"([1,"a",null])", true, {}, false},
        {"not JSON", "[{\"Count\":", false, {}, true},
        {"comment", R"([{"Count":4,"__numitems__":1} /* c */])", false, {}, true},
        {"nested 100000 deep", "[" + std::string(100000, '['), false, {}, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        ::testing::internal::CaptureStdout();
        // The capture is ended before the checks, so their own messages are not swallowed with the
        // decoder's output.
        KIV_LIST *list = kivContainerJsonListDecode(test.text.c_str(), sampleFactory);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(list != nullptr, test.isList);
        EXPECT_EQ(kivtest::listedUints(list, 0x10000), test.counts);
        // rfind with start position 0 can match only at the beginning, so this tests whether the
        // output starts with the prefix.
        EXPECT_EQ(out.rfind("JSON exception: what: ", 0) == 0, test.printsException) << out;
        if (test.printsException) {
            EXPECT_NE(out.find(" Id: "), std::string::npos);
        }
        kivContainerListDestroy(list, __FILE__, __LINE__);
    }
    EXPECT_EQ(kivContainerJsonListDecode(nullptr, sampleFactory), nullptr);
    // The text is an array with one element, so the null result here comes from the missing
    // factory.
    EXPECT_EQ(kivContainerJsonListDecode("[{}]", nullptr), nullptr);
}

// The JSON text is a single string object inside an ordinary record. The text is stored as given,
// not parsed, so it can be replaced and sent through a stream like other strings.
TEST(ContainerJson, JsonCarryingRecord) {
    KIV_CONTAINER *c = kivContainerJsonCreate(R"({"request":"x"})");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(kivContainerGetName(c), "KIV_CONTAINER_JSON");
    EXPECT_EQ(kivContainerNumObjects(c), 1u);
    EXPECT_STREQ(kivContainerOidName(c, KIV_CONTAINER_JSON_STRING), "JsonString");
    EXPECT_STREQ(kivContainerJsonStringGet(c), R"({"request":"x"})");
    EXPECT_EQ(kivContainerJsonStringSet(c, "[]"), 1);
    EXPECT_STREQ(kivContainerJsonStringGet(c), "[]");

    // It travels like any record.
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreate(c, &length, __FILE__, __LINE__);
    KIV_CONTAINER *back = kivContainerFromStream(stream, length, "test", __FILE__, __LINE__);
    EXPECT_STREQ(kivContainerJsonStringGet(back), "[]");
    // The stream buffer has its own release function and is freed separately from the record read
    // out of it.
    kivContainerStreamFree(stream);
    release(back);
    release(c);

    KIV_CONTAINER *empty = kivContainerJsonCreate(nullptr);
    ASSERT_NE(empty, nullptr);
    // Creating from null still gives a record; only its string is unset, so the getter returns
    // null.
    EXPECT_EQ(kivContainerJsonStringGet(empty), nullptr);
    release(empty);
    EXPECT_EQ(kivContainerJsonStringGet(nullptr), nullptr);
    EXPECT_EQ(kivContainerJsonStringSet(nullptr, "x"), 0);
}

} // namespace
