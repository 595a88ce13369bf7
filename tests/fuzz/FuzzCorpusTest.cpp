// Replays every saved input of the fuzz targets through the same entry the
// target runs, without the fuzzing engine: an input that once ran clean and
// now crashes, aborts or trips a sanitizer fails the ordinary test run. Each
// target's entry is compiled into this program under its own name.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
int fuzzAeAssetLineOne(const uint8_t *data, size_t size);
int fuzzAsioMsgOne(const uint8_t *data, size_t size);
int fuzzAsperaProgressOne(const uint8_t *data, size_t size);
int fuzzContainerJsonOne(const uint8_t *data, size_t size);
int fuzzContainerMapOne(const uint8_t *data, size_t size);
int fuzzContainerStreamOne(const uint8_t *data, size_t size);
int fuzzCurlProgressOne(const uint8_t *data, size_t size);
int fuzzFileCatalystProgressOne(const uint8_t *data, size_t size);
int fuzzFrameOne(const uint8_t *data, size_t size);
int fuzzFrameInit(int *argc, char ***argv);
int fuzzJsonScanOne(const uint8_t *data, size_t size);
int fuzzSequenceScannerOne(const uint8_t *data, size_t size);
}

namespace {

namespace fs = std::filesystem;

struct Target {
    const char *name; // the target's corpus folder under fuzz/corpus
    int (*one)(const uint8_t *data, size_t size);
    int (*init)(int *argc, char ***argv);
};

const Target kTargets[] = {
    {"AeAssetLineFuzz", fuzzAeAssetLineOne, nullptr},
    {"AsioMsgFuzz", fuzzAsioMsgOne, nullptr},
    {"AsperaProgressFuzz", fuzzAsperaProgressOne, nullptr},
    {"ContainerJsonFuzz", fuzzContainerJsonOne, nullptr},
    {"ContainerMapFuzz", fuzzContainerMapOne, nullptr},
    {"ContainerStreamFuzz", fuzzContainerStreamOne, nullptr},
    {"CurlProgressFuzz", fuzzCurlProgressOne, nullptr},
    {"FileCatalystProgressFuzz", fuzzFileCatalystProgressOne, nullptr},
    {"FrameFuzz", fuzzFrameOne, fuzzFrameInit},
    {"JsonScanFuzz", fuzzJsonScanOne, nullptr},
    {"SequenceScannerFuzz", fuzzSequenceScannerOne, nullptr},
};

// The input under way, named on standard error when a target's check aborts the program.
char replaying[4096];

void nameTheInput(int) {
    static const char said[] = "aborted while replaying ";
    if (write(2, said, sizeof said - 1) < 0 || write(2, replaying, strlen(replaying)) < 0 ||
        write(2, "\n", 1) < 0) {
    }
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EverySavedInputRunsClean) {
    const Target &target = GetParam();
    std::vector<fs::path> inputs;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(KIV_FUZZ_CORPUS) / target.name))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << target.name;
    if (target.init) target.init(nullptr, nullptr);
    auto previous = signal(SIGABRT, nameTheInput);
    for (const fs::path &input : inputs) {
        snprintf(replaying, sizeof replaying, "%s", input.c_str());
        std::string content = kivtest::readFile(input.string());
        // An exact-size copy, so that a read past the end is a sanitizer report.
        std::vector<uint8_t> bytes(content.begin(), content.end());
        static const uint8_t none = 0;
        EXPECT_EQ(target.one(bytes.empty() ? &none : bytes.data(), bytes.size()), 0) << input;
    }
    signal(SIGABRT, previous);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
