/*
 * Checks two ordered collections of unique texts that split their input at a separator.
 * KivraneCStrList ignores case when it looks for duplicates, and its flags can allow duplicates or
 * keep a text whole; kivStringSet has no such flags here and is also filled from several threads.
 * Both keep the order in which entries first arrived, and joining puts the separator between them
 * again.
 */
#include "KivraneCStrList.h"
#include "KivraneList.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::vector<std::string> items(KivraneCStrList &list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.count(); ++i)
        out.push_back(list.item(i));
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(CStrList, AddSplitsTrimsAndRefusesDuplicates) {
    struct Case {
        uint32_t flags;
        const char *separator;
        std::vector<const char *> texts;
        Strings expected;
    };
    // Nothing between two separators adds no item, but a blank token is trimmed to "" and kept
    // once: in "a, ,b, \t" the second blank is a duplicate. Each character of the separator splits
    // by itself, so ";," cuts "a;b,c" twice. With WHOLE_TEXT, "A, B" is refused because it matches
    // the stored "a, b" apart from case.
    const Case cases[] = {
        {0, ",", {"exr, gz,EXR"}, {"exr", "gz"}},
        {KivraneCStrList::ALLOW_DUPLICATES, ",", {"exr, gz,EXR"}, {"exr", "gz", "EXR"}},
        {0, ",", {"a,,b"}, {"a", "b"}},
        {0, ",", {"a, ,b"}, {"a", "", "b"}},
        {0, ",", {"a, ,b, \t"}, {"a", "", "b"}},
        {0, ",", {"a,b", "B,c", nullptr, ""}, {"a", "b", "c"}},
        {0, ";", {"PATH=/bin;HOME=/x,y"}, {"PATH=/bin", "HOME=/x,y"}},
        {0, ";,", {"a;b,c"}, {"a", "b", "c"}},
        {KivraneCStrList::WHOLE_TEXT, ",", {" a, b ", "A, B"}, {"a, b"}},
        {KivraneCStrList::WHOLE_TEXT,
         ",",
         {"x", " x "},
         {"x", "x"}}, // the duplicate test uses the text as given
    };
    for (const Case &c : cases) {
        KivraneCStrList list;
        list.setFlags(c.flags);
        list.setSeparator(c.separator);
        for (const char *text : c.texts)
            list.add(text);
        EXPECT_EQ(items(list), c.expected) << (c.texts[0] ? c.texts[0] : "null");
    }
}

TEST(CStrList, AddTokensAlwaysSplits) {
    KivraneCStrList whole;
    whole.setFlags(KivraneCStrList::WHOLE_TEXT);
    whole.addTokens("a, b,a");
    EXPECT_EQ(items(whole), (Strings{"a", "b"}));
    whole.addTokens(" a"); // tested before trimming: " a" is not "a"
    EXPECT_EQ(items(whole), (Strings{"a", "b", "a"}));

    KivraneCStrList plain;
    plain.addTokens("a, b");
    // Without WHOLE_TEXT the token is trimmed before the duplicate test, so the same " a" is
    // refused here.
    plain.addTokens(" a");
    EXPECT_EQ(items(plain), (Strings{"a", "b"}));
}

TEST(CStrList, ContainsJoinClear) {
    KivraneCStrList list;
    EXPECT_EQ(list.join(), nullptr);
    EXPECT_EQ(list.contains("a"), 0);
    EXPECT_EQ(list.contains(nullptr), 0);
    list.add("a,b");
    EXPECT_EQ(list.contains("A"), 1);
    EXPECT_EQ(list.contains("c"), 0);
    EXPECT_STREQ(list.join(), "a,b");
    KivraneCStore store;
    EXPECT_STREQ(list.join(&store), "a,b");
    // The separator is applied when joining and is not stored with the items, so changing it
    // alters the joined text of items added earlier.
    list.setSeparator(";");
    EXPECT_STREQ(list.join(), "a;b");
    // A null separator is ignored and the current one stays.
    list.setSeparator(nullptr);
    EXPECT_STREQ(list.separator(), ";");

    // The caller's text is never written to.
    char text[] = " c ,d";
    // The text is a writable array, so a splitter that put zeros into it would show up in the next
    // comparison.
    list.add(text);
    EXPECT_STREQ(text, " c ,d");
    EXPECT_EQ(list.count(), 3u); // ";" does not split " c ,d"
    // Only the ends are trimmed; the space before the comma stays.
    EXPECT_STREQ(list.item(2), "c ,d");
    EXPECT_EQ(list.item(3), nullptr);

    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.join(), nullptr);
    list.add("z");
    EXPECT_STREQ(list.join(), "z");
}

TEST(StringSet, AddJoinAndOrder) {
    kivStringSet set;
    EXPECT_EQ(set.join(), "");
    EXPECT_FALSE(set.add(""));
    EXPECT_FALSE(set.add(static_cast<const char *>(nullptr)));
    EXPECT_TRUE(set.add("x, y"));
    // One new entry is enough for true: "y" is already there, but "z" is not.
    EXPECT_TRUE(set.addString(std::string("y,z")));
    EXPECT_FALSE(set.add("x"));
    EXPECT_EQ(set.entries(), (Strings{"x", "y", "z"}));
    EXPECT_EQ(set.join(), "x,y,z");
    EXPECT_TRUE(set.contains("y"));
    // The lookup takes its text as given, while add trims it first.
    EXPECT_FALSE(set.contains(" y"));

    // addAll counts the new entries: "z" is known, "w" and "v" are new, and the second "w" is a
    // duplicate, which makes 2.
    EXPECT_EQ(set.addAll("z,\tw\r\n,v,w"), 2u);
    EXPECT_EQ(set.join(), "x,y,z,w,v");

    // The separator given at construction serves both for splitting and for joining.
    kivStringSet pipes("|");
    pipes.add("a|b|a");
    EXPECT_EQ(pipes.join(), "a|b");
}

TEST(StringSet, ConcurrentAddsKeepEachOnce) {
    kivStringSet set;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread offers the numbers 0 to 300, most of them twice, so 301 different texts
            // must remain.
            for (int i = 0; i < 300; ++i)
                set.add(std::to_string(i) + "," + std::to_string(i + 1));
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(set.size(), 301u);
    Strings entries = set.entries();
    // Passing the entries through a hash set removes repeats, so an unchanged size shows that none
    // is listed twice.
    EXPECT_EQ(std::unordered_set<std::string>(entries.begin(), entries.end()).size(), 301u);
}
