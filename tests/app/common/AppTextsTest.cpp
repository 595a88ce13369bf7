/*
 * Table-driven checks of the text helpers: digit grouping, joining and splitting, placeholder
 * names, logged JSON, and the version and title texts. Most are plain calls compared with a
 * literal; the title test first puts a farm name into the session state, which the WindowFunctions
 * fixture resets afterwards.
 */
#include "common/appTexts.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "CommonFixture.h"
#include "QtTestSupport.h"
#include "session/appSessionState.h"

namespace {

QString text(const char *utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

TEST_F(DialogFunctions, FormatThousands) {
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {std::numeric_limits<uint32_t>::max(), "4,294,967,295"},
        {std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatThousands64(c.value), c.text);
        // The 32-bit form is tried just for values that fit, because the cast would cut the
        // largest one down to 4294967295.
        if (c.value <= std::numeric_limits<uint32_t>::max()) {
            EXPECT_EQ(formatThousands32(static_cast<uint32_t>(c.value)), c.text);
        }
    }
}

TEST_F(DialogFunctions, TextConversions) {
    EXPECT_EQ(joinStringList({}, ", "), "");
    EXPECT_EQ(joinStringList({"one"}, ", "), "one");
    // Joining keeps an empty entry, while splitString below drops empty pieces.
    EXPECT_EQ(joinStringList({"a", "", "c"}, ", "), "a, , c");
    EXPECT_EQ(styledSpan("color:red", "Error"), "<span style=\"color:red\">Error</span>");

    // The delimiters are a set of single characters: "a,b;c" with ",;" is cut at either one. With
    // no delimiters the text stays in one piece.
    const struct {
        const char *text;
        const char *delimiters;
        QStringList pieces;
    } cases[] = {
        {"a,b;c", ",;", {"a", "b", "c"}},
        {",,a,,b,,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"one piece", "", {"one piece"}},
        {"Grüße|Größe", "|", {"Grüße", "Größe"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(splitString(text(c.text), text(c.delimiters)), c.pieces) << c.text;
    }
}

TEST_F(WindowFunctions, PlaceholderNames) {
    // Blanks next to the brackets are trimmed, so "< name >" gives "<name>", while the one inside
    // "<b c>" stays. An empty or unclosed pair gives nothing.
    const struct {
        const char *text;
        QStringList names;
    } cases[] = {
        {"out_< name >_<frame>.exr", {"<name>", "<frame>"}},
        {"no placeholders", {}},
        {"empty <> pair", {}},
        {"<a><b c>", {"<a>", "<b c>"}},
        {"<open only", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(placeholderNames(c.text), c.names) << c.text;
    }
}

TEST_F(WindowFunctions, JsonObjectLoggedIndented) {
    // Must exist before the call, as it collects what is logged during its lifetime.
    kivtest::QtMessageCapture messages;
    logJsonObject(QJsonObject{{"a", 1}});
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList{"{\n    \"a\": 1\n}\n"});
}

TEST_F(WindowFunctions, VersionAndTitleTexts) {
    EXPECT_EQ(versionText(), "2.14.149");
    SessionValues values;
    values.renderFarmName = "North Farm";
    setSessionState(values);
    EXPECT_EQ(loginTitleText(), "North Farm");
}
