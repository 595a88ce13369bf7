/*
 * Runs shell commands through kivRunBatchScript and compares the whole returned text, then checks
 * kivQuoteArgument on its own. The runner is given a fresh temporary folder, and folderNames()
 * confirms afterwards that it left nothing there.
 */
#include "KivraneScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using kivtest::TempDir;
using kivtest::writeFile;

using kivtest::folderNames;

TEST(Script, NothingToRun) {
    TempDir dir;
    // A null command, a null folder and a folder that does not exist give an empty result, not an
    // exception; the folder check also shows that the missing one was not created.
    EXPECT_EQ(kivRunBatchScript(dir.path().c_str(), nullptr), "");
    EXPECT_EQ(kivRunBatchScript(nullptr, "echo x"), "");
    EXPECT_EQ(kivRunBatchScript(dir.file("missing").c_str(), "echo x"), "");
    EXPECT_TRUE(folderNames(dir.path()).empty());
}

TEST(Script, ReturnsOutputAndLeavesNoFile) {
    TempDir dir;
    struct Case {
        const char *command, *output;
    } cases[] = {
        {"echo one; echo two", "one\ntwo\n"},
        {"echo out; echo err >&2", "out\nerr\n"},
        {"printf 'a\\r\\nb\\r\\n'", "a\nb\n"},
        {"true", ""},
        {"exit 3", ""},
        // The input ends at once: a command reading it does not hang.
        {"cat; echo done", "done\n"},
        // A program left in the background does not hold the call.
        {"sleep 2 & echo started", "started\n"},
    };
    // The table fixes these rules: stderr is merged into the output, "\r\n" becomes "\n", and a
    // non-zero exit status does not show in the result.
    for (const Case &c : cases) {
        EXPECT_EQ(kivRunBatchScript(dir.path().c_str(), c.command), c.output) << c.command;
        EXPECT_TRUE(folderNames(dir.path()).empty()) << c.command;
    }
}

// A command that is the path of a program runs as that one program, whatever
// shell characters its name holds.
TEST(Script, PathCommandIsOneShellWord) {
    TempDir dir;
    // Unquoted, the first name would split at the space, the second would expand a variable and
    // run id, and the third would open a quote and start a second command.
    for (const char *name : {"run me.sh", "cost $HOME `id`.sh", "it's; echo injected.sh"}) {
        std::string program = dir.file(name);
        writeFile(program, "#!/bin/sh\necho ran\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        EXPECT_EQ(kivRunBatchScript(dir.path().c_str(), program.c_str()), "ran\n") << name;
        // Removes the test's own program, so the final folder check sees just what the runner
        // left.
        remove(program.c_str());
    }
    EXPECT_TRUE(folderNames(dir.path()).empty());
}

TEST(Script, ParallelRunsDoNotMix) {
    TempDir dir;
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            std::string command = "for n in 1 2 3; do echo run" + std::to_string(i) + "; done";
            results[i] = kivRunBatchScript(dir.path().c_str(), command.c_str());
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        std::string line = "run" + std::to_string(i) + "\n";
        EXPECT_EQ(results[i], line + line + line);
    }
    EXPECT_TRUE(folderNames(dir.path()).empty());
}

TEST(Script, QuoteArgument) {
    struct Case {
        const char *text, *quoted;
    } cases[] = {
        {"", ""},
        {"/opt/tools/run", "/opt/tools/run"},
        {"/opt/my tools/run", "\"/opt/my tools/run\""},
        {"\"/opt/my tools/run\"", "\"/opt/my tools/run\""},
        {"\"", "\""},
        {"a b\"", "\"a b\"\""},
    };
    // Quotes are added when the text holds a space and is not already enclosed in them. A lone
    // quote has no space and stays as it is; a b" lacks the opening quote, so it is wrapped whole
    // and its inner quote is not escaped.
    for (const Case &c : cases)
        EXPECT_EQ(kivQuoteArgument(c.text), c.quoted) << c.text;
}
