/*
 * Checks the tokenizer and the C string helpers, mostly through tables of inputs and expected
 * results. A token object is walked from its first token until null, while the split function
 * works directly on a caller's buffer and keeps its place in a pointer the caller supplies. The
 * string tests pin down how null, empty and overlapping arguments behave, which callers may depend
 * on where it differs from the standard C functions.
 */
#include "KivraneToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies each token into its own string, so the result stays valid after the token object is
// freed.
std::vector<std::string> tokens(KIV_TOKEN *token) {
    std::vector<std::string> out;
    for (char *t = kivTokenFirst(token); t; t = kivTokenNext(token))
        out.emplace_back(t);
    return out;
}

} // namespace

TEST(Token, SplitsAtRunsOfDelimiters) {
    struct Case {
        const char *text, *delimiters;
        std::vector<std::string> expected;
    };
    // A run of delimiters counts as one cut and empty fields are dropped, so ",,a,,b," gives a and
    // b, and text made only of delimiters gives nothing. With no delimiters the whole text is one
    // token.
    const Case cases[] = {
        {"*,,a,,b,*", ",*", {"a", "b"}},
        {",,a,,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"1.22.333", ".", {"1", "22", "333"}},
        {"line1\r\nline2\n", "\r\n", {"line1", "line2"}},
        {"whole", "", {"whole"}},
    };
    for (const Case &c : cases) {
        KIV_TOKEN *token = kivTokenCreate(c.text, c.delimiters);
        ASSERT_NE(token, nullptr) << c.text;
        EXPECT_EQ(tokens(token), c.expected) << c.text;
        // The walk above already ended in null, and asking again must stay at null rather than
        // start over.
        EXPECT_EQ(kivTokenNext(token), nullptr) << c.text;
        kivTokenFree(token);
    }
}

TEST(Token, FirstRestartsAfterAFullWalk) {
    KIV_TOKEN *token = kivTokenCreate(",,a,,b,", ",");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(kivTokenNext(token), nullptr); // before the first token
    EXPECT_STREQ(kivTokenFirst(token), "a");
    EXPECT_STREQ(kivTokenNext(token), "b");
    EXPECT_EQ(kivTokenNext(token), nullptr);
    // The second walk gives the same tokens, so walking does not use them up.
    EXPECT_STREQ(kivTokenFirst(token), "a");
    EXPECT_STREQ(kivTokenNext(token), "b");
    kivTokenFree(token);
}

TEST(Token, NullArgumentsAreTolerated) {
    EXPECT_EQ(kivTokenCreate(nullptr, ","), nullptr);
    EXPECT_EQ(kivTokenCreate("a", nullptr), nullptr);
    EXPECT_EQ(kivTokenFirst(nullptr), nullptr);
    EXPECT_EQ(kivTokenNext(nullptr), nullptr);
    kivTokenFree(nullptr);
    kivTokenPtrFree(nullptr);
    KIV_TOKEN *held = kivTokenCreate("a,b", ",");
    // Takes the address of the holder and clears it, which makes the second call on the same
    // holder harmless.
    kivTokenPtrFree(&held);
    EXPECT_EQ(held, nullptr);
    kivTokenPtrFree(&held); // an empty holder
    char *resume = nullptr;
    // A null text means carry on from the resume pointer, and here that is null too, so there is
    // nothing to split.
    EXPECT_EQ(kivTokenSplit(nullptr, ",", &resume), nullptr);
}

TEST(Token, SplitIsReentrant) {
    char text[] = "a b;c d";
    char *outer = nullptr;
    std::vector<std::string> seen;
    for (char *part = kivTokenSplit(text, ";", &outer); part; part = kivTokenSplit(nullptr, ";", &outer)) {
        // Each level keeps its own position. With one hidden position, splitting "a b" at spaces
        // would lose the outer loop's place before "c d".
        char *inner = nullptr;
        for (char *w = kivTokenSplit(part, " ", &inner); w; w = kivTokenSplit(nullptr, " ", &inner))
            seen.emplace_back(w);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(CString, Trim) {
    struct Case {
        const char *in, *out;
    };
    // The two ends differ: a vertical tab or form feed is dropped at the front, but a vertical tab
    // at the end stays. Inner spaces are kept.
    const Case cases[] = {
        {" \t \t", ""}, {" \ta b\r\n", "a b"}, {"", ""},   {"x", "x"}, {"\v\fx", "x"},
        {"x\v", "x\v"}, {"  a  b  ", "a  b"},  {"\n", ""},
    };
    for (const Case &c : cases) {
        std::string buffer = c.in;
        char *trimmed = kivStrTrim(buffer.data());
        // The text is moved down to the start of the buffer, so the caller's pointer stays the one
        // to use or free.
        EXPECT_EQ(trimmed, buffer.data()) << "same pointer";
        EXPECT_STREQ(trimmed, c.out) << '"' << c.in << '"';
    }
    EXPECT_EQ(kivStrTrim(nullptr), nullptr);
}

TEST(CString, ComparisonsTreatNullAsEmpty) {
    struct Case {
        const char *a, *b;
        int expected;
    };
    // The results are exactly -1, 0 or 1. Byte 0xE9 is 233 unsigned and sorts after 'a' at 97,
    // where a signed char would make it negative and sort it first.
    const Case cases[] = {
        {nullptr, "", 0},      {"a", "b", -1},    {"b", "a", 1},
        {nullptr, "a", -1},    {"a", nullptr, 1}, {"\xe9", "a", 1}, // bytes compare unsigned
        {nullptr, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivStrCompare(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    EXPECT_EQ(kivStrCaseCompare("ABC", "abc"), 0);
    EXPECT_LT(kivStrCaseCompare(nullptr, "a"), 0);
    EXPECT_EQ(kivWcsCompare(nullptr, u""), 0);
    EXPECT_EQ(kivWcsCompare(u"a", u"b"), -1);
    EXPECT_EQ(kivWcsCompare(u"\xFFFF", u"a"), 1);
    EXPECT_EQ(kivWcsCompare(u"ab", u"a"), 1);
}

TEST(CString, FindLengthCopy) {
    // An empty search text finds nothing, unlike strstr, which would return the start of the text.
    EXPECT_EQ(kivStrFind("abc", ""), nullptr);
    EXPECT_EQ(kivStrFind(nullptr, "a"), nullptr);
    EXPECT_EQ(kivStrFind("abc", nullptr), nullptr);
    const char *text = "abcbc";
    EXPECT_EQ(kivStrFind(text, "bc"), text + 1);
    EXPECT_EQ(kivStrFind(text, "x"), nullptr);

    EXPECT_EQ(kivStrLength(nullptr), 0u);
    EXPECT_EQ(kivStrLength("abc"), 3u);
    EXPECT_EQ(kivWcsLength(nullptr), 0u);
    EXPECT_EQ(kivWcsLength(u"\u00e9\U0001F600"), 3u); // one BMP unit and a surrogate pair

    char buffer[16] = "xx";
    // A null source returns null and leaves the buffer as it was.
    EXPECT_EQ(kivStrCopy(buffer, nullptr), nullptr);
    EXPECT_STREQ(buffer, "xx");
    EXPECT_EQ(kivStrCopy(nullptr, "a"), nullptr);
    EXPECT_EQ(kivStrCopy(buffer, "ab"), buffer);
    EXPECT_EQ(kivStrAppend(buffer, "cd"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(kivStrAppend(buffer, nullptr), nullptr);
    // Copies one character and adds no terminator, so "abcd" becomes "zbcd" and not "z".
    EXPECT_EQ(kivStrCopyN(buffer, "zz", 1), buffer);
    EXPECT_STREQ(buffer, "zbcd");
    EXPECT_EQ(kivStrCopyN(nullptr, "zz", 1), nullptr);

    // Source and destination share bytes here, which strcpy does not allow.
    char overlap[] = "..abc";
    kivStrMove(overlap, overlap + 2);
    EXPECT_STREQ(overlap, "abc");
    kivStrMove(nullptr, "a");
}

TEST(CString, NumberConversions) {
    EXPECT_EQ(kivStrToLong(nullptr), 0);
    EXPECT_EQ(kivStrToLong(" -42x"), -42);
    EXPECT_EQ(kivStrToLong("010"), 10); // decimal, not octal
    EXPECT_DOUBLE_EQ(kivStrToDouble(nullptr), 0.0);
    EXPECT_DOUBLE_EQ(kivStrToDouble("2.5"), 2.5);
    EXPECT_EQ(kivStrToUint64(nullptr), 0u);
    EXPECT_EQ(kivStrToUint64("18446744073709551615"), UINT64_MAX);
    // Reading is decimal and stops at the x, so only the leading 0 counts and the result is not
    // 16.
    EXPECT_EQ(kivStrToUint64("0x10"), 0u);
}
