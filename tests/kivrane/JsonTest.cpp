/*
 * Checks the conversion of variant maps to JSON, the printing of JSON values, and kivJsonDict, a
 * dictionary filled from JSON text and read through typed getters. Dictionary failures are
 * expected as a default result plus one "Error: " line on stderr, so tests capture that stream and
 * count the lines. Variant maps differ in this: text that is not UTF-8 makes them throw. The last
 * test shares one dictionary between threads and relies on each load and each dump being
 * indivisible.
 */
#include "KivraneJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using nlohmann::json;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

int errorLines(const std::string &err) {
    int n = 0;
    size_t pos = 0;
    while ((pos = err.find("Error: ", pos)) != std::string::npos) {
        ++n;
        // Moves past the 7 characters of the match, so the search does not find the same one
        // again.
        pos += 7;
    }
    return n;
}

} // namespace

TEST(Json, VariantKinds) {
    // An array that is not const, so that the char pointer is covered as well as the const one.
    char mutableText[] = "mutable";
    kivVariantMap map;
    map["a"] = int32_t(-1);
    map["b"] = uint8_t(255);
    map["c"] = int8_t(-1);
    map["d"] = uint16_t(65535);
    map["e"] = int16_t(-300);
    // Chosen by position, so the test depends on the order of the variant's alternatives. The
    // index check further down holds int32_t to 3 and kivLong32 to 6.
    map["f"].emplace<6>(kivLong32{-7});
    map["g"] = int64_t(-5000000000LL);
    map["h"] = uint32_t(4000000000u);
    map["i"] = uint64_t(18446744073709551615ULL);
    map["j"] = 1.5f;
    map["k"] = 0.25;
    map["l"] = true;
    map["m"] = "const";
    map["n"] = mutableText;
    map["o"] = std::string("owned");

    json object = kivVariantMapToJson(map);
    struct Case {
        const char *name;
        json::value_t kind;
    };
    const Case kinds[] = {
        {"a", json::value_t::number_integer},  {"b", json::value_t::number_unsigned},
        {"c", json::value_t::number_integer},  {"d", json::value_t::number_unsigned},
        {"e", json::value_t::number_integer},  {"f", json::value_t::number_integer},
        {"g", json::value_t::number_integer},  {"h", json::value_t::number_unsigned},
        {"i", json::value_t::number_unsigned}, {"j", json::value_t::number_float},
        {"k", json::value_t::number_float},    {"l", json::value_t::boolean},
        {"m", json::value_t::string},          {"n", json::value_t::string},
        {"o", json::value_t::string},
    };
    // The kind is checked apart from the value because nlohmann compares numbers across kinds: 255
    // stored as signed would still equal the unsigned one.
    for (const Case &c : kinds)
        EXPECT_EQ(object[c.name].type(), c.kind) << c.name;
    EXPECT_EQ(map["a"].index(), 3u);
    EXPECT_EQ(map["f"].index(), 6u);
    EXPECT_EQ(object["a"], -1);
    EXPECT_EQ(object["b"], 255);
    EXPECT_EQ(object["c"], -1);
    EXPECT_EQ(object["d"], 65535);
    EXPECT_EQ(object["f"], -7);
    EXPECT_EQ(object["g"], -5000000000LL);
    EXPECT_EQ(object["i"], 18446744073709551615ULL);
    EXPECT_EQ(object["j"], 1.5);
    EXPECT_EQ(object["m"], "const");
    EXPECT_EQ(object["n"], "mutable");
    EXPECT_EQ(object["o"], "owned");
}

TEST(Json, VariantMapTexts) {
    kivVariantMap map;
    map["z"] = 1;
    map["a"] = "x";
    EXPECT_EQ(kivVariantMapToJsonText(map, -1), R"({"a":"x","z":1})");
    // An indent of -1 gives one compact line, 4 a line for each member. Keys come out sorted,
    // although "z" was put in first.
    EXPECT_EQ(kivVariantMapToJsonText(map, 4), "{\n    \"a\": \"x\",\n    \"z\": 1\n}");
    for (int indent : {-1, 0, 4})
        EXPECT_EQ(kivVariantMapToJsonText(kivVariantMap{}, indent), "{}");

    map["u"] = "caf\xC3\xA9";
    EXPECT_EQ(kivVariantMapToJsonText(map, -1), "{\"a\":\"x\",\"u\":\"caf\xC3\xA9\",\"z\":1}");
    // The byte 0xFF never occurs in UTF-8, and the dump throws instead of replacing it.
    map["bad"] = "\xFF";
    EXPECT_THROW(kivVariantMapToJsonText(map, -1), json::type_error);
}

TEST(Json, DumpAndPrint) {
    // The outer list becomes an object because each element is a pair starting with a string. The
    // inner {1, 2} does not start with one and becomes an array.
    json value = {{"b", {1, 2}}, {"a", nullptr}};
    EXPECT_EQ(kivJsonDump(value, -1), R"({"a":null,"b":[1,2]})");
    // An indent of 0 still breaks lines, only without leading blanks.
    EXPECT_EQ(kivJsonDump(value, 0), "{\n\"a\": null,\n\"b\": [\n1,\n2\n]\n}");
    testing::internal::CaptureStdout();
    kivJsonPrint(json::array({1}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[1]\n");
}

TEST(Json, DictFromText) {
    kivJsonDict dict;
    ASSERT_TRUE(dict.fromText(R"({"k": 1})"));
    EXPECT_FALSE(dict.fromText(""));
    EXPECT_TRUE(dict.contains("k")); // an empty text keeps the entries

    struct Case {
        const char *text;
        bool result;
    };
    // null and [] have no elements, so they load as an empty dictionary. Malformed text and values
    // such as 5 fail alike, with the same message.
    const Case cases[] = {
        {"null", true},        {"[]", true},
        {"[1]", false},        {"5", false},
        {R"({"a": 1)", false}, {"{} // comment", false},
        {"not json", false},   {R"({"a": 1, "a": 2})", true},
    };
    for (const Case &c : cases) {
        // Puts "k" back before each case, to show that a text that is not empty drops the old
        // entries even when loading it fails.
        ASSERT_TRUE(dict.fromText(R"({"k": 1})"));
        CaptureStderr();
        EXPECT_EQ(dict.fromText(c.text), c.result) << c.text;
        std::string err = GetCapturedStderr();
        EXPECT_FALSE(dict.contains("k")) << c.text;
        if (c.result) {
            EXPECT_EQ(err, "") << c.text;
        } else {
            EXPECT_EQ(errorLines(err), 1) << c.text;
            EXPECT_NE(err.find("cannot use key() for non-object iterators"), std::string::npos) << err;
        }
    }
    // Relies on the case with the repeated name being last in the table, as its entries are still
    // loaded here.
    EXPECT_EQ(dict.getInt("a"), 2); // the later of two equal names counts
}

TEST(Json, DictGetters) {
    kivJsonDict dict;
    ASSERT_TRUE(dict.fromText(
        R"({"n": 2.9, "m": -2.9, "s": "t", "b": true, "u": 4294967297, "i": -3, "huge": 1e300, "nul": null})"));
    CaptureStderr();
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2.
    EXPECT_EQ(dict.getInt("n"), 2);
    EXPECT_EQ(dict.getInt("m"), -2);
    // 4294967297 is 2^32 + 1, which leaves 1.
    EXPECT_EQ(dict.getInt("u"), 1); // low 32 bits
    EXPECT_EQ(dict.getInt("i"), -3);
    EXPECT_EQ(dict.getInt("b"), 1);
    EXPECT_EQ(dict.getInt("huge"), -1); // saturated to the 64-bit maximum, then its low 32 bits
    EXPECT_EQ(dict.getInt("absent"), 0);
    EXPECT_TRUE(dict.getBool("b"));
    EXPECT_FALSE(dict.getBool("absent"));
    EXPECT_EQ(dict.getString("s"), "t");
    EXPECT_EQ(dict.getString("absent"), "");
    EXPECT_TRUE(dict.contains("s"));
    EXPECT_FALSE(dict.contains("absent"));
    // A missing name gives the default silently, unlike a value of the wrong type.
    EXPECT_EQ(GetCapturedStderr(), "");

    struct Bad {
        // The calls carry their own check of the default returned, so the loop is left with the
        // error text alone.
        std::function<void()> call;
        const char *message;
    };
    const Bad bad[] = {
        {[&] { EXPECT_EQ(dict.getInt("s"), 0); }, "type must be number, but is string"},
        {[&] { EXPECT_EQ(dict.getInt("nul"), 0); }, "type must be number, but is null"},
        {[&] { EXPECT_EQ(dict.getString("n"), ""); }, "type must be string, but is number"},
        {[&] { EXPECT_FALSE(dict.getBool("s")); }, "type must be boolean, but is string"},
    };
    for (const Bad &b : bad) {
        CaptureStderr();
        b.call();
        std::string err = GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the text.
        EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
        EXPECT_EQ(errorLines(err), 1);
        EXPECT_NE(err.find(b.message), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
    }
}

TEST(Json, DictSetStringReplaces) {
    kivJsonDict dict;
    EXPECT_TRUE(dict.setString("name", "first"));
    EXPECT_TRUE(dict.setString("name", "second"));
    // A null pointer is stored as an empty string, not as JSON null.
    EXPECT_TRUE(dict.setString("empty", nullptr));
    EXPECT_EQ(dict.getString("name"), "second");
    EXPECT_EQ(dict.toText(), "{\n    \"empty\": \"\",\n    \"name\": \"second\"\n}");
}

TEST(Json, DictToText) {
    kivJsonDict dict;
    EXPECT_EQ(dict.toText(), "{}");
    ASSERT_TRUE(dict.fromText(R"({"b": 1, "a": true})"));
    EXPECT_EQ(dict.toText(), "{\n    \"a\": true,\n    \"b\": 1\n}");
}

TEST(Json, DictSharedBetweenThreads) {
    kivJsonDict dict;
    // Atomic because both reading threads may set it at the same time.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    // Threads 0 and 2 write, and they keep "v" and "w" equal in every text. A
                    // reader that finds them different has seen a half-finished load.
                    dict.fromText("{\"v\": " + std::to_string(i) + ", \"w\": " + std::to_string(i) + "}");
                } else {
                    json parsed = json::parse(dict.toText());
                    // Before the first load the dictionary is empty, so "v" may be absent. If "w"
                    // alone were missing, the lookup would give null, which differs from the
                    // number and is caught too.
                    if (parsed.contains("v") && parsed["v"] != parsed["w"]) wrong = true;
                }
            }
        });
    }
    // The threads use dict and wrong by reference, so they must end before the result is read and
    // both go out of scope.
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(wrong);
}
