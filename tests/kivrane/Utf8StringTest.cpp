#include "KivraneUtf8String.h"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8String, CountsAndConverts) {
    struct Case {
        const char *text;
        size_t bytes, chars;
        std::u16string wide;
    };
    const Case cases[] = {
        {"abc", 3, 3, u"abc"},
        {"/home/x/caf\xC3\xA9.exr", 17, 16, u"/home/x/caf\u00E9.exr"},
        {"\xE2\x82\xAC"
         "1",
         4, 2,
         u"\u20AC"
         "1"},
        {"\xF0\x9F\x98\x80", 4, 1, u"\U0001F600"},
    };
    for (const Case &c : cases) {
        kivUtf8String s(c.text);
        EXPECT_FALSE(s.empty());
        EXPECT_STREQ(s.utf8(), c.text);
        EXPECT_EQ(s.byteLength(), c.bytes) << c.text;
        EXPECT_EQ(s.charCount(), c.chars) << c.text;
        const char16_t *w = s.wide();
        ASSERT_NE(w, nullptr) << c.text;
        EXPECT_EQ(std::u16string(w), c.wide);
    }
}

TEST(Utf8String, EmptyNullAndInvalid) {
    kivUtf8String s("x");
    s.assign(nullptr);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.utf8(), nullptr);
    EXPECT_EQ(s.wide(), nullptr);
    s.assign("");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.byteLength(), 0u);

    // A stray continuation byte ends the count; the text is still held but has no wide form.
    s.assign("ab\x80"
             "cd");
    EXPECT_EQ(s.byteLength(), 5u);
    EXPECT_EQ(s.charCount(), 2u);
    EXPECT_EQ(s.wide(), nullptr);

    // A sequence cut short by the end is counted once and never read past.
    s.assign("a\xF0\x9F");
    EXPECT_EQ(s.charCount(), 2u);
    EXPECT_EQ(s.wide(), nullptr);

    // Reassigning drops the previous wide form.
    s.assign("new");
    EXPECT_EQ(std::u16string(s.wide()), u"new");
}

TEST(Utf8String, FromWide) {
    kivUtf8String s(u"caf\u00E9");
    EXPECT_STREQ(s.utf8(), "caf\xC3\xA9");
    EXPECT_EQ(s.charCount(), 4u);
    const char16_t lone[] = {0xD800, 0};
    EXPECT_TRUE(kivUtf8String(lone).empty());
    EXPECT_TRUE(kivUtf8String(static_cast<const char16_t *>(nullptr)).empty());
}

// The ASCII run is copied straight; whatever follows it goes through the
// converter from that point, and a bad unit anywhere fails the whole text.
TEST(Utf8String, WideToUtf8AcrossTheAsciiRun) {
    struct Case {
        std::u16string wide;
        bool ok;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", true, ""},
        {u"/farm/shot_001/frame.00001.exr,shot_001\n", true, "/farm/shot_001/frame.00001.exr,shot_001\n"},
        {u"caf\u00E9/x", true, "caf\xC3\xA9/x"},
        {u"\u00E9abc", true,
         "\xC3\xA9"
         "abc"},
        {u"a\U0001F600b", true,
         "a\xF0\x9F\x98\x80"
         "b"},
        {u"abc\xD800", false, ""},
        {u"abc\xDC00"
         "d",
         false, ""},
    };
    for (const Case &c : cases) {
        std::string out = "left over";
        EXPECT_EQ(kivUtf16ToUtf8(c.wide.c_str(), out), c.ok) << out;
        EXPECT_EQ(out, c.utf8);
    }
}

// The length-taking form reads exactly its units: a line cut out of a longer
// text, a NUL inside it, or a pair the cut splits.
TEST(Utf8String, WideToUtf8OfAGivenLength) {
    const std::u16string text = u"ab\u00E9\nc\U0001F600d";
    struct Case {
        size_t offset, length;
        bool ok;
        std::string utf8;
    };
    const Case cases[] = {
        {0, 3, true, "ab\xC3\xA9"},
        {4, 4, true,
         "c\xF0\x9F\x98\x80"
         "d"},
        {0, 0, true, ""},
        {4, 2, false, ""}, // stops inside the pair
        {6, 2, false, ""}, // starts inside the pair
    };
    for (const Case &c : cases) {
        std::string out = "left over";
        EXPECT_EQ(kivUtf16ToUtf8(text.data() + c.offset, c.length, out), c.ok) << c.offset << "+" << c.length;
        EXPECT_EQ(out, c.utf8) << c.offset << "+" << c.length;
    }
    const char16_t withNul[] = {u'a', 0, u'b'};
    std::string out;
    EXPECT_TRUE(kivUtf16ToUtf8(withNul, 3, out));
    EXPECT_EQ(out, std::string("a\0b", 3));
    EXPECT_FALSE(kivUtf16ToUtf8(nullptr, 0, out));
}

// ASCII goes eight units at a time: a character past ASCII, or a bad unit or
// byte, at every place before, inside and after such a block is met where it
// is, both ways. UTF-8 is appended to what the text held, which a failure
// leaves as it was.
TEST(Utf8String, EveryPlaceOfTheFirstCharacterPastAscii) {
    const std::string ascii = "/farm/shot_001/frame.0";
    for (size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        const std::string before = ascii.substr(0, at), after = ascii.substr(at);
        const std::u16string wideBefore(before.begin(), before.end()), wideAfter(after.begin(), after.end());

        const std::u16string wide = wideBefore + u"\u00E9" + wideAfter;
        std::string narrow;
        EXPECT_TRUE(kivUtf16ToUtf8(wide.data(), wide.size(), narrow));
        EXPECT_EQ(narrow, before + "\xC3\xA9" + after);
        const std::u16string lone = wideBefore + u"\xDC00" + wideAfter;
        EXPECT_FALSE(kivUtf16ToUtf8(lone.data(), lone.size(), narrow));
        EXPECT_EQ(narrow, "");

        std::u16string appended = u"root/";
        EXPECT_TRUE(kivUtf8AppendUtf16(narrow.data(), 0, appended));
        const std::string utf8 = before + "\xC3\xA9" + after;
        EXPECT_TRUE(kivUtf8AppendUtf16(utf8.data(), utf8.size(), appended));
        EXPECT_EQ(appended, u"root/" + wide);
        for (const std::string &bad : {before + "\x80" + after, before + "\xC3"}) {
            std::u16string kept = u"root/";
            EXPECT_FALSE(kivUtf8AppendUtf16(bad.data(), bad.size(), kept));
            EXPECT_EQ(kept, u"root/");
        }
    }
    std::u16string out = u"x";
    EXPECT_TRUE(kivUtf8AppendUtf16(nullptr, 0, out));
    EXPECT_FALSE(kivUtf8AppendUtf16(nullptr, 1, out));
    EXPECT_EQ(out, u"x");
}
