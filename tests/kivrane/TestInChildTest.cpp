// The test support's children: one test of this program run alone in a child
// process runs once, whole and in plain text, whatever the parent's run was
// started with (in shards, shuffled, repeated, coloured).

#include "TestSupport.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Appends one line to the file its parent names each time it runs.
TEST(TestInChildChild, MarksItsRun) {
    const char *mark = getenv("KIV_CHILD_MARK");
    if (!kivtest::inTestChild() || !mark) GTEST_SKIP() << "runs in a child process";
    std::ofstream(mark, std::ios::app) << "ran\n";
}

struct ParentRun {
    const char *name;
    std::vector<std::pair<const char *, const char *>> environment;
};

class TestInChild : public testing::TestWithParam<ParentRun> {};

TEST_P(TestInChild, RunsItsTestOnceWhateverTheParentRunsWith) {
    std::vector<std::unique_ptr<kivtest::ScopedEnv>> parent;
    for (const auto &[name, value] : GetParam().environment)
        parent.push_back(std::make_unique<kivtest::ScopedEnv>(name, value));
    kivtest::TempDir dir;

    const std::string waited = dir.file("waited");
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("TestInChildChild.MarksItsRun", {"KIV_CHILD_MARK=" + waited}, &out))
        << out;
    EXPECT_EQ(kivtest::readFile(waited), "ran\n");

    const std::string started = dir.file("started");
    const pid_t pid =
        kivtest::startTestInChild("TestInChildChild.MarksItsRun", {"KIV_CHILD_MARK=" + started});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kivtest::readFile(started), "ran\n");
}

// With one test matching the child's filter, it is test 0, which a run in
// three shards gives to shard 0 only.
INSTANTIATE_TEST_SUITE_P(
    Parents, TestInChild,
    testing::Values(ParentRun{"InShards", {{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}}},
                    ParentRun{"ShuffledAndRepeated", {{"GTEST_SHUFFLE", "1"}, {"GTEST_REPEAT", "3"}}},
                    ParentRun{"Coloured", {{"GTEST_COLOR", "yes"}}}),
    [](const testing::TestParamInfo<ParentRun> &info) { return std::string(info.param.name); });

} // namespace
