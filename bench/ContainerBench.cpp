// The typed record at the size of the farm's job record (250 objects): declaring
// a schema, filling and reading it, and releasing it through the deferred free.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KivraneContainer.h"

namespace {

const uint32_t kObjects = 250;

// A mix like the job record's: mostly uints and strings, some uint64s, doubles and binaries.
uint32_t oidAt(uint32_t i) {
    static const uint32_t types[] = {1, 7, 1, 7, 0, 10, 7, 8, 1, 6};
    return (types[i % 10] << 16) | i;
}

const std::vector<std::string> &names() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < kObjects; ++i) out.push_back("Field" + std::to_string(i));
        return out;
    }();
    return all;
}

KIV_CONTAINER *declareJob() {
    KIV_CONTAINER *c = kivContainerCreateNamed("CLOUD_JOB", kObjects, __FILE__, __LINE__);
    for (uint32_t i = 0; i < kObjects; ++i) kivContainerDeclareName(c, names()[i].c_str(), 0x2, oidAt(i));
    return c;
}

void fillJob(KIV_CONTAINER *c, uint64_t round) {
    static const char bytes[64] = {1, 2, 3};
    for (uint32_t i = 0; i < kObjects; ++i) {
        uint32_t oid = oidAt(i);
        switch (oid >> 16) {
        case 7: kivContainerSetString(c, oid, (round & 1) ? "D:/projects/shot_010/scene.max" : "render"); break;
        case 8: kivContainerSetDouble(c, oid, double(round) * 0.5); break;
        case 10: kivContainerSetUint64(c, oid, round << 20); break;
        case 6: kivContainerBinarySet(c, oid, bytes, sizeof bytes); break;
        default: kivContainerSet(c, oid, round + i); break;
        }
    }
}

void BM_Declare250(benchmark::State &state) {
    for (auto _ : state) {
        KIV_CONTAINER *c = declareJob();
        benchmark::DoNotOptimize(c);
        kivContainerDestroy(c, __FILE__, __LINE__);
    }
}
BENCHMARK(BM_Declare250);

void BM_Set250(benchmark::State &state) {
    KIV_CONTAINER *c = declareJob();
    uint64_t round = 0;
    for (auto _ : state) fillJob(c, ++round);
    kivContainerDestroy(c, __FILE__, __LINE__);
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_Set250);

void BM_Get250(benchmark::State &state) {
    KIV_CONTAINER *c = declareJob();
    fillJob(c, 1);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kObjects; ++i) {
            uint32_t oid = oidAt(i);
            switch (oid >> 16) {
            case 8: sum += uint64_t(kivContainerGetDouble(c, oid)); break;
            case 10: sum += kivContainerGetUint64(c, oid, __FILE__, __LINE__); break;
            default: sum += kivContainerGet(c, oid, __FILE__, __LINE__); break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    kivContainerDestroy(c, __FILE__, __LINE__);
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_Get250);

// What the releasing thread pays for a batch of filled records: with the
// deferred free only the queue hand-off; the records are torn down on
// CONTAINER_OFFLOAD_FREE.
const int kBatch = 256;

void releaseBatch(benchmark::State &state, bool deferred) {
    std::vector<KIV_CONTAINER *> batch(kBatch);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &c : batch) {
            c = declareJob();
            fillJob(c, 3);
        }
        state.ResumeTiming();
        for (KIV_CONTAINER *c : batch) {
            if (deferred)
                kivContainerFree(c, __FILE__, __LINE__);
            else
                kivContainerDestroy(c, __FILE__, __LINE__);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_ReleaseDeferred(benchmark::State &state) { releaseBatch(state, true); }
BENCHMARK(BM_ReleaseDeferred)->UseRealTime();

// The same records destroyed in the caller's thread, for comparison.
void BM_ReleaseImmediate(benchmark::State &state) { releaseBatch(state, false); }
BENCHMARK(BM_ReleaseImmediate)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
