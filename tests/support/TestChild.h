// Starting one test of this test program in a child process without waiting
// for it, and the environment every such child gets (runTestInChild in
// TestSupport.h runs one and waits).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kivtest {

// Starts one test of this test program in a child process the way
// runTestInChild does, without waiting for it (for a test that ends the child
// itself), its output going as startProgram's does; its process id, or 0.
// The caller waits for it.
pid_t startTestInChild(const std::string &testName, const std::vector<std::string> &environment = {},
                       int *output = nullptr);

// The environment entries such a child gets in front of this process's: the
// test framework's variables that choose, order, repeat or colour the tests
// set so that the child runs its one test once, whole and in plain text (a
// parent run in shards would otherwise hand it a shard without the test),
// with no report file of its own; then KIV_TEST_CHILD=1 and `environment`.
std::vector<std::string> testChildEnvironment(const std::vector<std::string> &environment);

} // namespace kivtest
