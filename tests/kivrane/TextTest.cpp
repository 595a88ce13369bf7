/*
 * Checks the text helpers, largely through tables of inputs with their exact results, with the
 * input streamed into several failure messages to identify the row. Random and clock-based texts
 * have no fixed result, so their length, alphabet and layout are checked instead. Conversion
 * errors arrive as std::runtime_error, and their wording is part of what is compared. The tests
 * share no state and can run in any order.
 */
#include "KivraneText.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <stdexcept>

TEST(Text, SizeTexts) {
    struct Case {
        uint64_t bytes;
        const char *shortText, *longText;
    };
    // The short form rounds to whole units and is empty for 0, while the long form keeps two
    // decimals. 1536 bytes is 1.5 units of 1024, hence 2KB and 1.50 KBytes. A unit begins exactly
    // at its power of 1024, so 1023 is still shown in bytes.
    const Case cases[] = {
        {0, "", "0.00 Bytes"},
        {100, "100", "100.00 Bytes"},
        {1023, "1023", "1023.00 Bytes"},
        {1024, "1KB", "1.00 KBytes"},
        {1536, "2KB", "1.50 KBytes"},
        {1048576, "1MB", "1.00 MBytes"},
        {1700000, "2MB", "1.62 MBytes"},
        {1932735283ULL, "2GB", "1.80 GBytes"},
        {1ULL << 40, "1TB", "1.00 TBytes"},
        {5ULL << 40, "5TB", "5.00 TBytes"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kivSizeText(c.bytes), c.shortText) << c.bytes;
        EXPECT_EQ(kivSizeTextLong(c.bytes), c.longText) << c.bytes;
    }
}

TEST(Text, NumbersPercentsAndHex) {
    const std::pair<uint64_t, const char *> thousands[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {100000, "100,000"},
        {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
    for (const auto &c : thousands)
        EXPECT_EQ(kivThousandsText(c.first), c.second);

    // A whole of 0 yields 0 instead of an infinity or NaN.
    EXPECT_EQ(kivPercent(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(kivPercent(1, 8), 12.5);
    // A bool as third argument switches the percent sign, with two decimals either way. In the
    // form further down, an int sets the number of decimals and no sign is added.
    EXPECT_EQ(kivPercentText(1, 8, true), "12.50%");
    EXPECT_EQ(kivPercentText(1, 8, false), "12.50");
    EXPECT_EQ(kivPercentText(2, 3, true), "66.67%");
    EXPECT_EQ(kivPercentText(5, 0, true), "0.00%");
    // The part, whole, decimals form beside it.
    EXPECT_EQ(kivPercentText(1.0, 4.0, 0), "25");
    EXPECT_EQ(kivPercentText(2.0, 3.0, 1), "66.7");
    EXPECT_EQ(kivPercentText(5.0, 0.0, 0), "0");
    EXPECT_EQ(kivPercentText(1.0, 8.0, -3), "12"); // no negative precision

    const std::pair<uint64_t, const char *> hex[] = {
        {0, "0"}, {255, "ff"}, {4096, "1000"}, {0xDEADBEEFCAFEULL, "deadbeefcafe"}};
    for (const auto &c : hex)
        EXPECT_EQ(kivHexText(c.first), c.second);

    EXPECT_FALSE(kivIsDigits(""));
    EXPECT_TRUE(kivIsDigits("007"));
    EXPECT_FALSE(kivIsDigits("12a"));
    EXPECT_FALSE(kivIsDigits("-1"));
    EXPECT_FALSE(kivIsDigits(" 1"));
}

TEST(Text, CaseTrimQuotesReplace) {
    // Letters outside ASCII pass through unchanged: the bytes C3 89 are a capital E with acute in
    // UTF-8 and stay a capital.
    EXPECT_EQ(kivStrToLower("AbC-Z\xC3\x89"), "abc-z\xC3\x89");
    EXPECT_EQ(kivStrToUpper("abc-z1"), "ABC-Z1");
    EXPECT_EQ(kivTrim(" \t\r\n "), "");
    EXPECT_EQ(kivTrim("\t a b \r\n"), "a b");
    EXPECT_EQ(kivTrimWide(u"  x y\n"), u"x y");
    // Quote characters go wherever they stand, not just at the ends.
    EXPECT_EQ(kivStripQuoteChars("'a'\"b\""), "ab");
    EXPECT_EQ(kivStripQuoteCharsWide(u"it's \"x\""), u"its x");
    EXPECT_EQ(kivReplaceChar("a b c", ' ', '_'), "a_b_c");

    EXPECT_EQ(kivReplaceAll("my job name", " ", "_"), "my_job_name");
    // Traced: aab becomes ab, which matches again and becomes b.
    EXPECT_EQ(kivReplaceAll("aab", "ab", "b"), "b"); // occurrences formed by a replacement go too
    EXPECT_EQ(kivReplaceAll("", " ", "_"), "");
    EXPECT_EQ(kivReplaceAll("abc", "", "_"), "abc");
    // A null in any of the three places gives an empty text, unlike the empty search text above,
    // which returns the input as it was.
    EXPECT_EQ(kivReplaceAll(nullptr, " ", "_"), "");
    EXPECT_EQ(kivReplaceAll("a b", nullptr, "_"), "");
    EXPECT_EQ(kivReplaceAll("a b", " ", nullptr), "");
    // A replacement holding the searched text ends after one pass instead of looping.
    EXPECT_EQ(kivReplaceAll("a.b.c", ".", ".."), "a..b..c");
}

TEST(Text, QuotePath) {
    // Slashes turn into backslashes, repeated ones shrink to one and a trailing one is dropped.
    // Quote characters are removed, and double quotes are put round a result that holds a space.
    // Two leading backslashes survive because they open a network path, and a path that is nothing
    // but a separator is not emptied.
    const std::pair<const char *, const char *> cases[] = {
        {"a/b//c/", "a\\b\\c"},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\""},
        {"C:\\", "C:"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"it's\\dir", "its\\dir"},
        {"\"C:/a b/c\"", "\"C:\\a b\\c\""},
        {"/", "\\"},
        {"\\\\", "\\\\"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kivQuotePath(c.first), c.second) << c.first;

    // The wide form does less: it converts slashes but keeps doubled and trailing separators as
    // well as the apostrophe.
    EXPECT_EQ(kivQuotePathWide(u"C:/a//b/"), u"C:\\a\\\\b\\");
    EXPECT_EQ(kivQuotePathWide(u"\"C:/a b\""), u"\"C:\\a b\"");
    EXPECT_EQ(kivQuotePathWide(u"it's"), u"it's");
}

TEST(Text, Split) {
    struct Case {
        const char *text, *set;
        std::vector<std::string> pieces;
    };
    // Empty pieces at the front and in the middle are kept, but a trailing separator opens no
    // further piece, so "," gives one empty piece, not two. The set does not cut at each of its
    // characters: with ",;" the text a;b,c is cut at the semicolon and keeps its comma.
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",", ",", {""}},
        {",a", ",", {"", "a"}},
        {"a;b,c", ",;", {"a", "b,c"}},
        {"a|b|c", "|", {"a", "b", "c"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivTextSplitter(c.text, c.set).split(), c.pieces) << c.text;

    EXPECT_EQ(kivTextSplitter(u"a;b,c", u",;").splitWide(), (std::vector<std::u16string>{u"a", u"b,c"}));
    EXPECT_EQ(kivSplitLines(u"1920x1080", u"(x"), (std::vector<std::u16string>{u"1920", u"1080"}));
    EXPECT_EQ(kivSplitLines(u"1920x", u"x"), (std::vector<std::u16string>{u"1920"}));
    EXPECT_TRUE(kivSplitLines(u"", u"x").empty());
}

TEST(Text, Utf8AndUtf16) {
    // These four bytes are U+1F600, which lies above FFFF and so needs a surrogate pair in UTF-16.
    EXPECT_EQ(kivUtf8ToWide("\xF0\x9F\x98\x80"), (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    EXPECT_EQ(kivUtf8ToWide("caf\xC3\xA9"), u"caf\u00E9");
    EXPECT_EQ(kivUtf8ToWide(""), u"");

    // A sequence cut off by the end of the text has its own message, apart from one with a wrong
    // byte. The last row decodes to 110000 hex, one past the highest code point, 10FFFF.
    const std::pair<std::string, const char *> bad[] = {
        {"\xC3\x28", "Invalid UTF-8"},
        {"\xE2", "Not enough space"},
        {"\xC0\x80", "Invalid UTF-8"},          // overlong NUL
        {"\xFF", "Invalid UTF-8"},              // bad lead byte
        {"\xED\xA0\x80", "Invalid code point"}, // a surrogate
        {"\xF4\x90\x80\x80", "Invalid code point"},
    };
    for (const auto &c : bad) {
        try {
            kivUtf8ToWide(c.first);
            // Reached only when the conversion returns without throwing.
            ADD_FAILURE() << "no error for case " << c.second;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.second);
        }
    }

    EXPECT_EQ(kivWideToUtf8(u"\U0001F600x"), "\xF0\x9F\x98\x80x");
    // A low surrogate alone, a high one at the end of the text, and a high one followed by an
    // ordinary letter.
    const std::u16string badWide[] = {{char16_t(0xDE00)}, {u'a', char16_t(0xD83D)}, {char16_t(0xD83D), u'a'}};
    for (const auto &w : badWide) {
        try {
            kivWideToUtf8(w);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-16");
        }
    }
}

TEST(Text, HashFnv1a) {
    // With no byte to mix in, the result is the offset basis of 64-bit FNV-1a.
    EXPECT_EQ(kivHashFnv1a(""), 0xCBF29CE484222325ULL);
    EXPECT_EQ(kivHashFnv1a("a"), 0xAF63DC4C8601EC8CULL);
    EXPECT_EQ(kivHashFnv1a("foobar"), 0x85944171F73967E8ULL);
}

TEST(Text, RandomAndUniqueTexts) {
    EXPECT_EQ(kivRandomName(0), "");
    EXPECT_EQ(kivRandomName(-3), "");
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string name = kivRandomName(16);
        ASSERT_EQ(name.size(), 16u);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
        names.insert(name);
        EXPECT_LE(kivRandomNumber(), 0x40000000u);
    }
    // The set drops duplicates, so 50 entries mean that no name came up twice.
    EXPECT_EQ(names.size(), 50u);

    std::string a = kivUniqueIdText(), b = kivUniqueIdText();
    EXPECT_NE(a, b);
    // The id has three parts divided by colons, the last two being digits. If there were no colon,
    // first + 1 would wrap to 0 and the second search would fail too, so the one ASSERT covers
    // both.
    size_t first = a.find(':'), second = a.find(':', first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_GT(first, 0u);
    EXPECT_TRUE(kivIsDigits(a.substr(first + 1, second - first - 1)));
    EXPECT_TRUE(kivIsDigits(a.substr(second + 1)));
}

TEST(Text, TimestampName) {
    // Months count from 0, so 2 is March, and -1 lets mktime work out daylight saving. Building
    // the moment from local time keeps the expected name the same in different time zones.
    tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    int64_t secs = int64_t(mktime(&local));
    // The 42 added milliseconds are padded to three digits, giving 20240301, 090507 and 042 after
    // the prefix.
    EXPECT_EQ(kivTimestampNameAt("job_", secs * 1000 + 42), "job_20240301090507042");
    std::string now = kivTimestampName("x");
    // One character of prefix, 14 digits of date and time, and 3 of milliseconds.
    EXPECT_EQ(now.size(), 1u + 14 + 3);
    EXPECT_TRUE(kivIsDigits(now.substr(1)));
}
