/*
 * Exercises the option table through its public calls: registering and finding options, copying
 * them into separate lists, and appending them to a command line. Every test calls setUpTable
 * first, so any of them can run alone or in any order against the same five registered options.
 * Those entries are shared state, so the tests change only lists of their own and check that
 * refused or copied options leave the table as it was.
 */
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneOptions.h"

#include <gtest/gtest.h>

namespace {

// Ids and names of this file stay apart from any other test's: the table is process-wide.
void registerOptions() {
    kivOptionRegister("help", "Display available options", 0, nullptr, 501, "KIV_CMDLINE_OPTION_HELP");
    kivOptionRegister("frames", "Frame range", KIV_OPTION_TAKES_VALUE | KIV_OPTION_COMMAND_LINE, "string",
                      502, "KIV_CMDLINE_OPTION_FRAMES");
    kivOptionRegister("verbose", "More output", KIV_OPTION_COMMAND_LINE, nullptr, 503,
                      "KIV_CMDLINE_OPTION_VERBOSE");
    // Has no KIV_OPTION_COMMAND_LINE flag on purpose: the append test relies on this option being
    // known by name and yet left off the command line.
    kivOptionRegister("columnList", "Columns", KIV_OPTION_TAKES_VALUE, "string", 504,
                      "KIV_CMDLINE_OPTION_COLUMNS");
    kivOptionRegister("scene", "Scene file", KIV_OPTION_TAKES_VALUE | KIV_OPTION_COMMAND_LINE, "script=file",
                      505, "KIV_CMDLINE_OPTION_SCENE");
}

void setUpTable() {
    // The flag lasts for the whole process, as the table does, so the callback passed to
    // kivOptionsInit is handed over by the first test that runs and not again.
    static bool done = false;
    if (!done) kivOptionsInit(nullptr, nullptr, registerOptions);
    done = true;
}

} // namespace

TEST(Options, RegisterAndFind) {
    setUpTable();
    KIV_OPTION *help = kivOptionFindById(501);
    ASSERT_NE(help, nullptr);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(help, KIV_OPTION_HELP), "Display available options");
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(help, KIV_OPTION_ID_SYMBOL), "KIV_CMDLINE_OPTION_HELP");
    // A null argument at registration leaves the object unset, but the object still exists and
    // counts towards the ten below.
    EXPECT_FALSE(kivContainerIsSet(help, KIV_OPTION_ARGUMENT));
    EXPECT_EQ(kivContainerNumObjects(help), 10u);
    EXPECT_STREQ(kivOptionNameById(504), "columnList");
    EXPECT_EQ(kivOptionNameById(599), nullptr);
    EXPECT_EQ(kivOptionFind("COLUMNLIST", 0), kivOptionFindById(504));
    // The name is tried along with the id: no option is called "nothing", so 502 decides. In the
    // line before, the id 0 matches nothing and the name decides, whatever its letter case.
    EXPECT_EQ(kivOptionFind("nothing", 502), kivOptionFindById(502));

    // A name differing only in letter case, or a registered id, is refused.
    EXPECT_EQ(kivOptionRegister("HELP", "again", 0, nullptr, 590, nullptr), 0);
    EXPECT_EQ(kivOptionRegister("other", "again", 0, nullptr, 501, nullptr), 0);
    EXPECT_EQ(kivOptionRegister(nullptr, "none", 0, nullptr, 591, nullptr), 0);
    // A refused registration must leave nothing behind, so the unused id 590 stays free even
    // though only the name clashed.
    EXPECT_EQ(kivOptionFindById(590), nullptr);
    // A second init keeps the table and its options.
    kivOptionsInit(nullptr, nullptr, nullptr);
    EXPECT_NE(kivOptionFindById(501), nullptr);
}

TEST(Options, PerApplicationLists) {
    setUpTable();
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    EXPECT_EQ(kivOptionListAdd(list, "renderer", "Renderer", 1, "string", 1001, "APP_RENDERER", 1, 0x70003),
              1);
    // The copy takes its name from registered option 502, while flags, group and key come from
    // this call.
    EXPECT_EQ(kivOptionListAddCopy(list, 502, KIV_OPTION_TAKES_VALUE | KIV_OPTION_REQUIRED, 0, 0x70010), 1);
    // Id 599 is not registered, so there is nothing to copy and the list stays at two entries.
    EXPECT_EQ(kivOptionListAddCopy(list, 599, 0, 0, 0), 0);
    std::vector<KIV_CONTAINER *> options;
    kivContainerListToVector(options, list, 0);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(options[0], KIV_OPTION_NAME), "renderer");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(options[0], KIV_OPTION_GROUP), 1u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(options[0], KIV_OPTION_KEY), 0x70003u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(options[1], KIV_OPTION_NAME), "frames");
    // The passed flags replace the registered ones instead of being merged: the option was
    // registered with 1 | 8 = 9 and the copy has 1 | 4 = 5, where merging would give 13.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(options[1], KIV_OPTION_FLAGS), 5u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(options[1], KIV_OPTION_KEY), 0x70010u);
    // The registered option keeps its own settings.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(kivOptionFindById(502), KIV_OPTION_FLAGS), 9u);
    // Adding to a list does not register the option, so its id stays unknown to the process-wide
    // table.
    EXPECT_EQ(kivOptionFindById(1001), nullptr);
    kivContainerVectorFree(options);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

TEST(Options, CommandLineAppend) {
    setUpTable();
    KivraneCStore store;
    struct Case {
        // An option with a value needs a non-empty one, and a value with a space or a plus sign is
        // put in quotes. An option without a value is a switch: null, "yes" and "TRUE" turn it on,
        // while "maybe" counts as off. A switch leaves a trailing space in the result, which the
        // exact comparison includes.
        const char *commandLine, *name, *value, *result;
    } cases[] = {
        {"render", "frames", "1-10", "render --frames 1-10"},
        {"render", "FRAMES", "1-10", "render --frames 1-10"}, // the registered letter case
        {"render", "scene", "/proj/my scene.ma", "render --scene \"/proj/my scene.ma\""},
        {"render", "scene", "a+b", "render --scene \"a+b\""},
        {"render", "frames", "", "render"},
        {"render", "frames", nullptr, "render"},
        {"render", "columnList", "a", "render"}, // not for the command line
        {"render", "unknown", "a", "render"},
        {"render", "", "a", "render"},
        {"render", "verbose", nullptr, "render --verbose "},
        {"render", "verbose", "yes", "render --verbose "},
        {"render", "verbose", "TRUE", "render --verbose "},
        {"render", "verbose", "false", "render"},
        {"render", "verbose", "no", "render"},
        {"render", "verbose", "maybe", "render"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(kivOptionCmdLineAppend(c.commandLine, c.name, c.value, &store), c.result)
            << c.name << " " << (c.value ? c.value : "(null)");

    // The same option twice is added once.
    const char *line = kivOptionCmdLineAppend("render", "frames", "1-10", &store);
    // The first value wins: 20-30 is dropped and does not replace 1-10.
    EXPECT_STREQ(kivOptionCmdLineAppend(line, "frames", "20-30", &store), "render --frames 1-10");
    line = kivOptionCmdLineAppend("render", "verbose", nullptr, &store);
    EXPECT_STREQ(kivOptionCmdLineAppend(line, "verbose", nullptr, &store), "render --verbose ");
    EXPECT_EQ(kivOptionCmdLineAppend(nullptr, "frames", "1", &store), nullptr);
}
