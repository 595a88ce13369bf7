/*
 * Checks a store that owns the memory blocks and texts made through it and releases them together
 * when it is destroyed. Callers therefore keep plain pointers, which are good for as long as the
 * store lives, and none of these tests frees one. Covered are raw blocks, copying, joining,
 * replacing, conversion between UTF-8 and UTF-16, and formatting in 8-bit and 16-bit text. Bad
 * input gives null, and a replacement that finds nothing hands back the input pointer instead of a
 * copy.
 */
#include "KivraneCStore.h"
#include "KivraneTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(CStore, BlocksAndCopies) {
    KivraneCStore store;
    EXPECT_EQ(store.alloc(0), nullptr);
    auto *block = static_cast<unsigned char *>(store.alloc(64));
    ASSERT_NE(block, nullptr);
    // A new block is filled with zeros, so callers may rely on that.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block[i], 0);
    EXPECT_EQ(store.dup(nullptr, 4), nullptr);
    EXPECT_EQ(store.dup("abc", 0), nullptr);
    // The zero in the middle shows that dup goes by the given length and does not stop at a
    // terminator.
    const unsigned char bytes[] = {1, 0, 2};
    auto *copy = static_cast<unsigned char *>(store.dup(bytes, 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, bytes, 3), 0);
    EXPECT_EQ(store.strDup(nullptr), nullptr);
    EXPECT_STREQ(store.strDup("text"), "text");
    EXPECT_EQ(store.wcsDup(nullptr), nullptr);
    EXPECT_EQ(std::u16string(store.wcsDup(u"w\u00e9")), u"w\u00e9");
}

TEST(CStore, Concatenation) {
    KivraneCStore store;
    const char *second = "b";
    // The two sides are treated differently: a null first text counts as empty, while a null
    // second one makes the result null.
    char *joined = store.strCat(nullptr, second);
    EXPECT_STREQ(joined, "b");
    EXPECT_NE(joined, second); // a copy, not the input
    EXPECT_STREQ(store.strCat("a", "b"), "ab");
    EXPECT_EQ(store.strCat("a", nullptr), nullptr);
    EXPECT_EQ(std::u16string(store.wcsCat(nullptr, u"b")), u"b");
    EXPECT_EQ(std::u16string(store.wcsCat(u"a", u"b")), u"ab");
    EXPECT_EQ(store.wcsCat(u"a", nullptr), nullptr);
}

TEST(CStore, Replace) {
    KivraneCStore store;
    struct Case {
        const char *text, *find, *replacement, *expected;
        uint64_t count;
    };
    // A null replacement deletes the matches just as "" does. In "aaa" the search goes on behind
    // the match at 0 and finds only one "a", giving "ba".
    const Case cases[] = {
        {"a.b.c", ".", nullptr, "abc", 2}, {"aaaa", "aa", "b", "bb", 2},
        {"aaa", "aa", "b", "ba", 1}, // occurrences do not overlap
        {"x", "x", "longer", "longer", 1}, {"a.b", ".", "", "ab", 1},
    };
    for (const Case &c : cases) {
        uint64_t count = 99;
        EXPECT_STREQ(kivStrReplaceCount(c.text, c.find, c.replacement, &count, &store), c.expected) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        EXPECT_STREQ(store.strReplace(c.text, c.find, c.replacement), c.expected) << c.text;
    }
    // The very same pointer when nothing is replaced.
    const char *text = "a.b.c";
    struct Same {
        const char *find, *replacement;
    };
    for (const Same &s : {Same{"x", "y"}, Same{"", "y"}, Same{nullptr, "y"}}) {
        uint64_t count = 99;
        // EXPECT_EQ compares the addresses here, not the characters. Such a result still belongs
        // to the caller, so it does not live as long as the store by itself.
        EXPECT_EQ(kivStrReplaceCount(text, s.find, s.replacement, &count, &store), text);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(store.strReplace(nullptr, ".", "y"), nullptr);
}

TEST(CStore, WideReplace) {
    KivraneCStore store;
    uint64_t count = 0;
    EXPECT_EQ(std::u16string(kivWcsReplaceCount(u"aaaa", u"aa", u"b", &count, &store)), u"bb");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(store.wcsReplace(u"a\u00e9b\u00e9", u"\u00e9", u"--")), u"a--b--");
    const char16_t *text = u"abc";
    EXPECT_EQ(store.wcsReplace(text, u"x", u"y"), text);
    EXPECT_EQ(store.wcsReplace(text, u"", u"y"), text);
    // Unlike the 8-bit form, a null replacement is refused.
    EXPECT_EQ(store.wcsReplace(text, u"a", nullptr), nullptr);
    EXPECT_EQ(store.wcsReplace(nullptr, u"a", u"b"), nullptr);
    EXPECT_EQ(store.wcsReplace(text, nullptr, u"b"), nullptr);
}

TEST(CStore, Conversions) {
    KivraneCStore store;
    uint64_t length = 0;
    // U+1F600 lies outside the Basic Multilingual Plane: a surrogate pair in, four bytes out.
    char *narrow = store.wideToUtf8(u"a\U0001F600", &length);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "a\xF0\x9F\x98\x80");
    // One byte for "a", four for U+1F600 and one for the terminating zero: this length includes
    // the terminator.
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::u16string(store.utf8ToWide("a\xF0\x9F\x98\x80")), u"a\U0001F600");
    EXPECT_EQ(std::u16string(store.utf8ToWide("")), u"");
    EXPECT_EQ(store.utf8ToWide(nullptr), nullptr);
    EXPECT_EQ(store.wideToUtf8(nullptr), nullptr);
    // C3 opens a two-byte sequence that never ends. The whole text is refused; the good part is
    // not returned.
    EXPECT_EQ(store.utf8ToWide("bad \xC3"), nullptr);
    // D800 is the first half of a surrogate pair, but "b" follows instead of a second half, so
    // there is no character to convert.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(store.wideToUtf8(lone, &length), nullptr);
}

TEST(CStore, FormatStackAndBlockPathsAgree) {
    KivraneCStore store;
    EXPECT_STREQ(store.format("%s-%03d", "job", 7), "job-007");
    // With the terminator, 16383 characters need exactly 16384 bytes and 16384 need one more, so
    // the first two sizes lie on either side of a 16384-byte buffer. The closing "!" would be the
    // first character lost to a cut.
    for (size_t size : {size_t(16383), size_t(16384), size_t(100000)}) {
        std::string expected(size - 1, 'x');
        expected += "!";
        char *text = store.format("%s%c", std::string(size - 1, 'x').c_str(), '!');
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(strlen(text), size);
        EXPECT_EQ(std::string(text), expected);
    }
}

TEST(CStore, WideFormat) {
    KivraneCStore store;
    struct Case {
        std::u16string expected;
        char16_t *actual;
    };
    // Here %s and %ls both take UTF-16 text and %hs takes 8-bit text, unlike standard printf,
    // where a plain %s is 8-bit. A precision cuts the text, so %.1s of "ab" is "a". The results
    // are all made before the first comparison, which works because the store keeps each block.
    const Case cases[] = {
        {u"job \u00e9 7", store.wformat(u"%s %c %d", u"job", u'\u00e9', 7)},
        {u"n=narrow|wide", store.wformat(u"n=%hs|%ls", "narrow", u"wide")},
        {u"  ab|ab  |a", store.wformat(u"%4s|%-4s|%.1s", u"ab", u"ab", u"ab")},
        {u"0x1f 00042 -3 1.50 18446744073709551615",
         store.wformat(u"%#x %05u %lld %.2f %llu", 31u, 42u, -3LL, 1.5, 18446744073709551615ULL)},
        {u"100% \U0001F600", store.wformat(u"100%% %s", u"\U0001F600")},
        {u"[  7]", store.wformat(u"[%*d]", 3, 7)},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.actual, nullptr);
        EXPECT_EQ(std::u16string(c.actual), c.expected);
    }
    std::u16string longText(20000, u'y');
    char16_t *text = store.wformat(u"%s", longText.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), longText);
    EXPECT_EQ(store.wformat(nullptr), nullptr);
}

TEST(CStore, ConcurrentAdditionsAreKept) {
    KivraneCStore store;
    std::vector<std::thread> threads;
    // The outer vector has its full size before the threads start and each thread fills only its
    // own element, so the store is the only thing they change together.
    std::vector<std::vector<char *>> made(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                made[t].push_back(store.format("%d-%d", t, i));
        });
    for (auto &thread : threads)
        thread.join();
    // Comparing the texts after the threads have ended would reveal a block given out twice, since
    // the later text would have replaced the earlier one.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(std::string(made[t][i]), std::to_string(t) + "-" + std::to_string(i));
    // Every block is released with the store; the leak checker fails the run otherwise.
}

TEST(CStore, DurationTextInAStore) {
    KivraneCStore store;
    // 90061 = 86400 + 3600 + 60 + 1, one of each unit. A duration of zero gives "-" instead.
    EXPECT_STREQ(kivDurationTextStore(90061, &store), "1d 01h 01m 01s");
    EXPECT_STREQ(kivDurationTextStore(0, &store), "-");
    EXPECT_EQ(kivDurationTextStore(5, nullptr), nullptr);
}
