/*
 * Starts real threads through the library and checks what they did from the outside. Work reaches
 * a thread as a bare pointer, and its answer comes back through a promise, a joined return value
 * or a counter, so the tests wait on one of these before they read results. Two tests change
 * process-wide state, the default thread attributes and the container release hook, and put the
 * earlier value back for the tests that follow.
 */
#include "KivraneMemory.h"
#include "KivraneThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

// Reads the name from inside the running thread, so the promise shows both that the entry ran and
// which label took effect. The argument is not touched after set_value, because the waiting side
// may then destroy the promise.
void *reportName(void *argument) {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    static_cast<std::promise<std::string> *>(argument)->set_value(name);
    return nullptr;
}

// The start call answers 0 even when no thread is made, so only the promise proves that the entry
// ran. The time limit turns a thread that never runs into a failed comparison instead of a hang.
std::string nameOfThreadStartedAs(const char *label) {
    std::promise<std::string> seen;
    auto result = seen.get_future();
    EXPECT_EQ(kivThreadStart(label, reportName, &seen), 0);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<not started>";
    return result.get();
}

// The hook takes only the container and no context argument, so the calls are recorded at
// namespace scope, in order. A test clears the list before it counts on it.
std::vector<KIV_CONTAINER *> releasedContainers;
int recordRelease(KIV_CONTAINER *container) {
    releasedContainers.push_back(container);
    return 1;
}

} // namespace

TEST(Thread, DetachedThreadsCarryTheirLabelCutToTheKernelLimit) {
    struct Case {
        const char *label, *name;
    };
    // Linux keeps 16 bytes for a thread name including the terminator, and pthread_setname_np
    // refuses a longer name rather than cutting it. OP_CLIENT_THREAD has 16 characters and loses
    // its last one, while a label of exactly 15 stays whole.
    const Case cases[] = {
        {"OP_CLIENT_THREAD", "OP_CLIENT_THREA"},
        {"KIVRANE_PROCESS_PIPE_THREAD", "KIVRANE_PROCESS"},
        {"SHORT", "SHORT"},
        {"EXACTLY_15_CHAR", "EXACTLY_15_CHAR"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nameOfThreadStartedAs(c.label), c.name) << c.label;
    // Without a label the thread keeps the name it inherits.
    EXPECT_NE(nameOfThreadStartedAs(nullptr), "<not started>");

    std::promise<std::string> seen;
    auto result = seen.get_future();
    EXPECT_EQ(kivThreadStartEx("SQLITE_CTX_THREAD", 2, reportName, &seen), 0);
    // Stops the test here on a time-out, since get() would block without limit if the thread never
    // ran.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "SQLITE_CTX_THRE");
}

TEST(Thread, StartAnswersZeroWhenNoThreadCanBeMade) {
    EXPECT_EQ(kivThreadStart("NO_ENTRY", nullptr, nullptr), 0);
    // Default attributes asking for an impossible stack make every creation fail.
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t(1) << 46);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    auto idle = [](void *) -> void * { return nullptr; };
    pthread_t probe;
    // Finds out whether the huge default stack really makes creation fail on this machine. A probe
    // that does start has to be joined, or its resources would stay held.
    bool creationFails = pthread_create(&probe, nullptr, idle, nullptr) != 0;
    if (!creationFails) pthread_join(probe, nullptr);
    int rc = kivThreadStart("NEVER_RUNS", idle, nullptr);
    // Restored before the result is checked, so neither a failure nor the skip below leaves the
    // huge default to later tests.
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(rc, 0);
    if (!creationFails) GTEST_SKIP() << "thread creation could not be made to fail here";
}

TEST(Thread, JoinableThreadsJoinThroughEitherHandle) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    // Returns its own argument, so the join result tells which thread was joined.
    auto square = [](void *argument) -> void * {
        auto *value = static_cast<int *>(argument);
        *value *= *value;
        return argument;
    };
    int values[2] = {3, 4};
    pthread_t slots[2];
    pthread_t copy0 =
        kivThreadStartJoinable("PTHREAD_CAPI_JOB_QUEUE_CHECK", &slots[0], &attributes, square, &values[0]);
    pthread_t copy1 =
        kivThreadStartJoinable("PTHREAD_CAPI_JOB_QUEUE_CHECK", &slots[1], &attributes, square, &values[1]);
    // The handle is both returned and written to the slot. Each thread may be joined only once, so
    // one is joined through the returned copy and the other through its slot.
    EXPECT_TRUE(pthread_equal(copy0, slots[0]));
    EXPECT_TRUE(pthread_equal(copy1, slots[1]));
    void *result = nullptr;
    ASSERT_EQ(pthread_join(copy0, &result), 0);
    EXPECT_EQ(result, &values[0]);
    ASSERT_EQ(pthread_join(slots[1], &result), 0);
    EXPECT_EQ(result, &values[1]);
    EXPECT_EQ(values[0], 9);
    EXPECT_EQ(values[1], 16);
    pthread_attr_destroy(&attributes);

    pthread_t slot;
    // The slot starts uninitialised, so the check below shows that a refused start still writes a
    // zero handle to it.
    pthread_t none = kivThreadStartJoinable("NO_ENTRY", &slot, nullptr, nullptr, nullptr);
    EXPECT_TRUE(pthread_equal(none, pthread_t{}));
    EXPECT_TRUE(pthread_equal(slot, pthread_t{}));
}

TEST(Thread, WorkBlockReleasesWhatItOwns) {
    releasedContainers.clear();
    // The record layer's release is put back for the tests that run after this one.
    KIV_THREAD_CONTAINER_FREE_FN installed = kivThreadSetContainerFree(recordRelease);
    int owner = 0;
    // Made-up addresses serve here because recordRelease stores the pointers without following
    // them.
    auto *first = reinterpret_cast<KIV_CONTAINER *>(0x1000);
    auto *third = reinterpret_cast<KIV_CONTAINER *>(0x3000);
    KIV_THREAD_WORK *work = kivThreadWorkCreate(first, &owner);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->containers[0], first);
    EXPECT_EQ(work->owner, &owner);
    EXPECT_EQ(work->source, nullptr);
    EXPECT_EQ(work->params[0], 0);
    // Slot 1 stays empty, so the release has to step over a gap and still reach slot 2, giving
    // first and then third.
    work->containers[2] = third;
    work->texts[0] = KIV_STRDUP("/projects/a");
    work->texts[4] = KIV_STRDUP("name");
    kivThreadWorkFree(work); // the texts are freed or the leak checker fails the run
    EXPECT_EQ(releasedContainers, (std::vector<KIV_CONTAINER *>{first, third}));

    // All slots empty: only the block goes.
    releasedContainers.clear();
    kivThreadWorkFree(kivThreadWorkCreate(nullptr, nullptr));
    EXPECT_TRUE(releasedContainers.empty());
    kivThreadWorkFree(nullptr);
    // The setter returns the hook it replaces, so this one call puts the old hook back and proves
    // that recordRelease was installed until now.
    EXPECT_EQ(kivThreadSetContainerFree(installed), recordRelease);
}

TEST(Thread, WorkerPoolSharesOneBlock) {
    // The coordinator's pattern: one block, several joinable workers, a shared counter.
    struct Shared {
        pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
        int done = 0;
    } shared;
    KIV_THREAD_WORK *work = kivThreadWorkCreate(nullptr, nullptr);
    ASSERT_NE(work, nullptr);
    work->shared = &shared;
    work->params[1] = 100;
    // The counter is a plain int, so the lock is what keeps increments from being lost: 4 workers
    // times 100 rounds must give exactly 400.
    auto worker = [](void *argument) -> void * {
        auto *block = static_cast<KIV_THREAD_WORK *>(argument);
        auto *counter = static_cast<Shared *>(block->shared);
        for (int i = 0; i < block->params[1]; ++i) {
            pthread_mutex_lock(&counter->lock);
            counter->done++;
            pthread_mutex_unlock(&counter->lock);
        }
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    pthread_t handles[4];
    for (pthread_t &handle : handles)
        kivThreadStartJoinable("POOL", &handle, &attributes, worker, work);
    // The workers read the block and the counter on this stack until they end, so all joins come
    // before the total is read and the block is freed.
    for (pthread_t &handle : handles)
        pthread_join(handle, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(shared.done, 400);
    kivThreadWorkFree(work);
}

TEST(Thread, RunWorkersJoinsEveryWorkerBeforeReturning) {
    // Each worker names itself by the label and counts; the call returns only
    // after all have run, and with no worker to start the caller runs the entry.
    struct Shared {
        std::atomic<int> runs{0};
        std::atomic<int> labelled{0};
    };
    auto worker = [](void *argument) -> void * {
        auto *shared = static_cast<Shared *>(argument);
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Adds 1 or 0 from the comparison. The label has 11 characters, so it fits the kernel
        // limit uncut.
        shared->labelled += std::string(name) == "RUN_WORKERS";
        ++shared->runs;
        return nullptr;
    };
    // With a count of 0 the entry still runs once, but on the calling thread, which does not carry
    // the label: 1 run, 0 labelled.
    const struct {
        uint32_t count;
        int runs, labelled;
    } cases[] = {{4, 4, 4}, {1, 1, 1}, {0, 1, 0}};
    for (const auto &c : cases) {
        Shared shared;
        kivThreadRunWorkers("RUN_WORKERS", c.count, worker, &shared);
        EXPECT_EQ(shared.runs.load(), c.runs) << c.count;
        EXPECT_EQ(shared.labelled.load(), c.labelled) << c.count;
    }
}
