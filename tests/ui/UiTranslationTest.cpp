/*
 * Checks how the translation table is loaded from JSON text and how lookups answer afterwards,
 * including what a broken or partly wrong text leaves behind. The table is one per process: each
 * load replaces it, and the fixture clears it after each test. The last two tests belong together
 * and check the culture name taken from the environment. One starts the other in a child process
 * for each set of locale variables, as the name is read once per process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "uiTranslation.h"

namespace {

// Being known and being translated are separate: an entry without "i18n" is known but yields its
// own key, and so does a key with no entry.
struct Lookup {
    const char *key;
    bool has;
    const char *translated;
};

// Every test leaves the process-wide table empty behind it.
class Translation : public testing::Test {
  protected:
    void TearDown() override { loadTranslationTable(""); }
};

} // namespace

TEST_F(Translation, TableEdgeCases) {
    // In the locale, ".UTF-8" is removed before the first dash becomes an underscore.
    // "fr.UTF-8-FR.utf-8" turns into "fr-FR.utf-8" and then "fr_FR.utf-8"; the other order would
    // change the dash inside ".UTF-8" and no longer find it. A value of the wrong type in an entry
    // ends the load there, keeping what was read so far: with "string" set to 5, "A" before it
    // stays and "B" after it is absent. A wrong "i18n" leaves its key known but untranslated.
    const struct {
        const char *name;
        const char *json;
        // False when no entries were loaded, which does not mean that nothing was kept: an empty
        // or missing array still sets the locale, whereas malformed text leaves it empty.
        bool loaded;
        const char *locale;
        // Empty in the rows that are only about the locale.
        std::vector<Lookup> lookups;
        const char *printed; // what standard output receives
    } cases[] = {
        {"entries and locale",
         R"({"locale":"de-DE.UTF-8","utf8":[{"string":"Quit","i18n":"Beenden"}]})",
         true,
         "de_DE",
         {{"Quit", true, "Beenden"}, {"Open", false, "Open"}},
         ""},
        {"Quit without i18n",
         R"({"locale":"pt-BR","utf8":[{"string":"Quit"}]})",
         true,
         "pt_BR",
         {{"Quit", true, "Quit"}},
         ""},
        {"encoding removed",
         R"({"locale":"en_US.UTF-8","utf8":[{"string":"A","i18n":"a"}]})",
         true,
         "en_US",
         {},
         ""},
        {"only the first dash",
         R"({"locale":"sr-Latn-RS","utf8":[{"string":"A","i18n":"a"}]})",
         true,
         "sr_Latn-RS",
         {},
         ""},
        {"encoding in the middle, case-sensitive",
         R"({"locale":"fr.UTF-8-FR.utf-8","utf8":[{"string":"A","i18n":"a"}]})",
         true,
         "fr_FR.utf-8",
         {},
         ""},
        {"locale with an empty array", R"({"locale":"fr-FR","utf8":[]})", false, "fr_FR", {}, ""},
        {"locale without an array", R"({"locale":"fr-FR","utf8":{"string":"A"}})", false, "fr_FR", {}, ""},
        {"later entry wins",
         R"({"utf8":[{"string":"A","i18n":"1"},{"string":"A","i18n":"2"},{"string":"B","i18n":"x"},{"string":"B"}]})",
         true,
         "",
         {{"A", true, "2"}, {"B", true, "B"}},
         ""},
        {"keys exact",
         R"({"utf8":[{"string":"Quit","i18n":"Beenden"},{"string":" Close","i18n":"Schliessen"}]})",
         true,
         "",
         {{"quit", false, "quit"},
          {"Quit ", false, "Quit "},
          {"Close", false, "Close"},
          {" Close", true, "Schliessen"}},
         ""},
        {"other elements and members ignored",
         R"({"x":1,"utf8":[1,"Quit",{"i18n":"y"},null,{"string":"K","i18n":"k","extra":[1]}]})",
         true,
         "",
         {{"K", true, "k"}, {"Quit", false, "Quit"}},
         ""},
        {"key of the wrong type keeps the entries before it",
         R"({"locale":"it-IT","utf8":[{"string":"A","i18n":"a"},{"string":5,"i18n":"x"},{"string":"B","i18n":"b"}]})",
         true,
         "it_IT",
         {{"A", true, "a"}, {"B", false, "B"}},
         "JSON exception: what: [json.exception.type_error.302] type must be string, but is number Id: "
         "302\n"},
        {"translation of the wrong type keeps its key, untranslated",
         R"({"utf8":[{"string":"A","i18n":["a"]},{"string":"B","i18n":"b"}]})",
         true,
         "",
         {{"A", true, "A"}, {"B", false, "B"}},
         "JSON exception: what: [json.exception.type_error.302] type must be string, but is array Id: 302\n"},
        {"locale of the wrong type",
         R"({"locale":7,"utf8":[{"string":"A","i18n":"a"}]})",
         true,
         "",
         {{"A", true, "a"}},
         "JSON exception: what: [json.exception.type_error.302] type must be string, but is number Id: "
         "302\n"},
        {"malformed text loads nothing",
         R"({"locale":"de-DE","utf8":[{"string":"A","i18n":"a"}])",
         false,
         "",
         {{"A", false, "A"}},
         ""},
        {"not an object", R"([{"string":"A","i18n":"a"}])", false, "", {{"A", false, "A"}}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the table first, so that an entry or the locale "xx" surviving from the earlier
        // load would show, even in the cases whose own load fails.
        ASSERT_TRUE(loadTranslationTable(R"({"locale":"xx","utf8":[{"string":"Old","i18n":"old"}]})"));
        testing::internal::CaptureStdout();
        // EXPECT and not ASSERT, because the capture begun above has to be ended by the next line
        // even when the result is wrong. GoogleTest allows only one capture of standard output at
        // a time.
        EXPECT_EQ(loadTranslationTable(c.json), c.loaded);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(translationLoaded(), c.loaded);
        EXPECT_EQ(translationLocale(), c.locale);
        EXPECT_FALSE(hasTranslation("Old")); // every load replaces the whole table
        for (const Lookup &lookup : c.lookups) {
            EXPECT_EQ(hasTranslation(lookup.key), lookup.has) << lookup.key;
            EXPECT_EQ(translateText(lookup.key), lookup.translated) << lookup.key;
        }
    }
}

TEST_F(Translation, AnEmptyTextClearsALoadedTable) {
    ASSERT_TRUE(loadTranslationTable(R"({"locale":"de-DE","utf8":[{"string":"Quit","i18n":"Beenden"}]})"));
    EXPECT_EQ(translateText("Quit"), "Beenden");
    // False here means that no table is loaded. The call still takes effect, since the old entries
    // and locale are gone afterwards.
    EXPECT_FALSE(loadTranslationTable(""));
    EXPECT_FALSE(translationLoaded());
    EXPECT_EQ(translationLocale(), "");
    EXPECT_FALSE(hasTranslation("Quit"));
    EXPECT_EQ(translateText("Quit"), "Quit");
}

// Run alone in a child process: the system locale is read once per process.
TEST(TranslationChild, UiCultureName) {
    // In an ordinary run the machine's own locale would decide the result, so the test skips
    // itself unless the parent test started it.
    if (!kivtest::inTestChild()) {
        GTEST_SKIP() << "runs from Translation.UiCultureNameFollowsTheSystemLocale";
    }
    const char *expected = std::getenv("EXPECTED_CULTURE");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(uiCultureName(), expected);
    // The second call must give the same name as the first, whose result is kept.
    EXPECT_EQ(uiCultureName(), expected);
}

// Each row sets all four variables, so that none is inherited from the machine, and an empty one
// counts as not set. LANGUAGE wins even over LANG=C, and LC_MESSAGES wins over LANG, with the
// encoding dropped: "de_AT.UTF-8" gives "de_AT". LC_ALL=C hides LANG=en_US.UTF-8 and gives an
// empty name, as does having nothing set.
TEST_F(Translation, UiCultureNameFollowsTheSystemLocale) {
    const struct {
        std::vector<std::string> environment;
        const char *culture;
    } cases[] = {
        {{"LANGUAGE=pt_BR", "LC_ALL=", "LC_MESSAGES=", "LANG=C"}, "pt_BR"},
        {{"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=de_AT.UTF-8", "LANG=C"}, "de_AT"},
        {{"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, "en_US"},
        {{"LANGUAGE=", "LC_ALL=C", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, ""},
        {{"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> environment = c.environment;
        // The child is a separate process, so the expected name travels in its environment, where
        // the test above reads it.
        environment.push_back(std::string("EXPECTED_CULTURE=") + c.culture);
        std::string out;
        // The name must stay that of the test above. The child's output is collected so that a
        // failure here shows what went wrong there, next to the row's LANG entry.
        EXPECT_TRUE(kivtest::runTestInChild("TranslationChild.UiCultureName", environment, &out))
            << c.environment[3] << "\n"
            << out;
    }
}
