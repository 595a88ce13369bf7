// The hash table's insert and lookup beside std::unordered_map on the same
// keys. After the runs it prints the time ratio of each pair (table / map).
// A lookup in the table is an insert of a key already present: the table has
// no find, and insert-if-absent walks the key's bucket exactly as a find would.
// Neither side copies keys: the table holds item pointers, the map string views.
#include "KivraneHash.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const size_t kKeys = 50000;
const uint64_t kBuckets = 65536; // the largest table the system makes

struct Item {
    const char *key;
};

const std::vector<std::string> &keys() {
    static const std::vector<std::string> made = [] {
        std::vector<std::string> out;
        out.reserve(kKeys);
        char buffer[64];
        for (size_t i = 0; i < kKeys; ++i) {
            snprintf(buffer, sizeof buffer, "C:/projects/shot_%05zu/frame.%04zu.exr", i % 997, i);
            out.emplace_back(buffer);
        }
        return out;
    }();
    return made;
}

std::vector<Item> &items() {
    static std::vector<Item> made = [] {
        std::vector<Item> out;
        for (const std::string &key : keys()) out.push_back(Item{key.c_str()});
        return out;
    }();
    return made;
}

int sameKey(const char *key, void *item) { return strcmp(key, static_cast<Item *>(item)->key) == 0; }

void KivHashInsert(benchmark::State &state) {
    for (auto _ : state) {
        KIV_HASH *table = kivHashCreate("BENCH", kBuckets, nullptr, sameKey, nullptr);
        for (Item &item : items()) benchmark::DoNotOptimize(kivHashInsert(table, item.key, &item));
        state.PauseTiming();
        kivHashFree(table);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void StdMapInsert(benchmark::State &state) {
    for (auto _ : state) {
        std::unordered_map<std::string_view, Item *> map;
        for (Item &item : items()) benchmark::DoNotOptimize(map.emplace(item.key, &item).second);
        state.PauseTiming();
        map = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void KivHashLookup(benchmark::State &state) {
    KIV_HASH *table = kivHashCreate("BENCH", kBuckets, nullptr, sameKey, nullptr);
    for (Item &item : items()) kivHashInsert(table, item.key, &item);
    for (auto _ : state)
        for (Item &item : items()) benchmark::DoNotOptimize(kivHashInsert(table, item.key, &item));
    kivHashFree(table);
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void StdMapLookup(benchmark::State &state) {
    std::unordered_map<std::string_view, Item *> map;
    for (Item &item : items()) map.emplace(item.key, &item);
    for (auto _ : state)
        for (const std::string &key : keys()) benchmark::DoNotOptimize(map.find(key));
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

BENCHMARK(KivHashInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(KivHashLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapLookup)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        for (const char *what : {"Insert", "Lookup"}) {
            auto kiv = times_.find(std::string("KivHash") + what);
            auto map = times_.find(std::string("StdMap") + what);
            if (kiv == times_.end() || map == times_.end() || map->second <= 0) continue;
            printf("%s of %zu keys: KIV_HASH / std::unordered_map = %.2f\n", what, kKeys, kiv->second / map->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
