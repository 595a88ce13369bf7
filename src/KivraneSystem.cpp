// The machine's names and resources and the ending of process trees. The
// caches are filled once; the kill functions keep no state and re-read every
// target's start time right before they signal it.
#include "KivraneSystem.h"

#include "KivraneCStore.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"

#include "PlatformProcess.h"
#include "PlatformSystem.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint32_t> cachedCpuCount{0};

std::once_flag computerNameOnce;
char computerName[16]; // filled once, then only read

std::mutex userNameMutex; // serialises refreshes of the shared buffer
char userName[1024];

// Ends a process and its descendants as found in one snapshot. Each target is
// signalled only while its start time still matches the snapshot's.
void killTree(const platform::ProcessEntry &root, const std::vector<platform::ProcessEntry> &snapshot) {
    uint32_t self = static_cast<uint32_t>(getpid());
    std::vector<platform::ProcessEntry> tree{root};
    std::set<uint32_t> seen{root.pid};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const platform::ProcessEntry &entry : snapshot) {
            // A process that started before its supposed parent is not its child.
            if (entry.parentPid == tree[i].pid && entry.startTicks >= tree[i].startTicks &&
                seen.insert(entry.pid).second)
                tree.push_back(entry);
        }
    }
    // From the top down, so that no process of the tree starts new ones meanwhile.
    for (const platform::ProcessEntry &entry : tree) {
        if (entry.pid == self || entry.pid <= 1) continue;
        if (entry.groupId == entry.pid) platform::processGroupSignal(entry.pid, entry.startTicks, SIGKILL);
        platform::processSignal(entry.pid, entry.startTicks, SIGKILL);
    }
}

} // namespace

// ---- Processors -------------------------------------------------------------

uint32_t kivCpuCountFromReport(const char *report) {
    if (!report) return 0;
    uint32_t sum = 0;
    const char *line = report;
    while (*line) {
        const char *end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        const char *first = line, *last = end;
        auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (first < last && trimmed(*first))
            ++first;
        while (last > first && trimmed(last[-1]))
            --last;
        bool digits = last > first;
        for (const char *p = first; p < last; ++p)
            if (*p < '0' || *p > '9') digits = false;
        if (digits) sum += static_cast<uint32_t>(strtoul(std::string(first, last).c_str(), nullptr, 10));
        line = *end ? end + 1 : end;
    }
    return sum;
}

uint32_t kivCpuCountWmic(void) {
    return kivCpuCountFromReport(platform::processorReport().c_str());
}

uint32_t kivCpuCount(void) {
    uint32_t count = cachedCpuCount.load(std::memory_order_relaxed);
    if (count) return count;
    count = kivCpuCountWmic();
    if (!count) count = platform::processorsOnline();
    if (!count) count = 1;
    cachedCpuCount.store(count, std::memory_order_relaxed);
    return count;
}

int kivIsWow64Process(void) {
    return 0;
}

// ---- Names and ids ----------------------------------------------------------

char *kivModulePath(KivraneCStore *store) {
    if (!store) return nullptr;
    std::string path = platform::processExecutablePath(static_cast<uint32_t>(getpid()));
    if (path.empty()) return nullptr;
    if (path.size() > 1023) path.resize(1023);
    return store->strDup(path.c_str());
}

const char *kivUserName(void) {
    std::lock_guard<std::mutex> guard(userNameMutex);
    snprintf(userName, sizeof userName, "%s", platform::userName().c_str());
    return userName;
}

const char *kivComputerName(void) {
    std::call_once(computerNameOnce, [] {
        std::string name = platform::hostName();
        snprintf(computerName, sizeof computerName, "%s", name.empty() ? "UNKNOWN" : name.c_str());
    });
    return computerName;
}

uint32_t kivProcessId(void) {
    return static_cast<uint32_t>(getpid());
}

uint32_t kivThreadId(void) {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// ---- Drives and disks -------------------------------------------------------

char *kivFixedDriveList(KivraneCStore *store) {
    if (!store) return nullptr;
    std::string joined;
    for (const std::string &point : platform::fixedMountPoints()) {
        if (!joined.empty()) joined += ',';
        joined += point;
    }
    return joined.empty() ? nullptr : store->strDup(joined.c_str());
}

char *kivDriveUncPath(const char *root, KivraneCStore *store) {
    // No drive is mapped to a network share on this system: "not a network path".
    (void)root;
    (void)store;
    return nullptr;
}

char *kivPathUncForm(const char *path, KivraneCStore *store) {
    (void)path;
    (void)store;
    return nullptr;
}

uint64_t kivDiskFreeBytes(const char *folder) {
    uint64_t freeBytes = 0;
    if (!platform::diskSpace(folder, nullptr, &freeBytes)) return 0;
    return freeBytes;
}

uint32_t kivDiskUsedPercent(uint64_t totalBytes, uint64_t freeBytes) {
    uint32_t totalMiB = static_cast<uint32_t>(totalBytes >> 20);
    uint32_t freeMiB = static_cast<uint32_t>(freeBytes >> 20);
    // A volume under 1 MiB has no percentage to speak of (and no divisor).
    if (totalMiB == 0 || freeMiB > totalMiB) return 0;
    return static_cast<uint32_t>(static_cast<double>(totalMiB - freeMiB) / totalMiB * 100.0);
}

int kivDiskSpace(const char *folder, uint64_t *totalBytes, uint64_t *freeBytes, uint32_t *usedPercent) {
    if (!totalBytes || !freeBytes) return 0;
    *totalBytes = 0;
    *freeBytes = 0;
    if (!platform::diskSpace(folder, totalBytes, freeBytes)) {
        *totalBytes = 0;
        *freeBytes = 0;
        return 0;
    }
    if (usedPercent) *usedPercent = kivDiskUsedPercent(*totalBytes, *freeBytes);
    return 1;
}

// ---- Processes --------------------------------------------------------------

uint64_t kivProcessStartTime(uint32_t processId) {
    return platform::processStartMs(processId);
}

uint32_t kivProcessTreeKill(uint32_t parentId, uint64_t parentStartTime) {
    // 0 and 1 are the kernel's and init's: their children are the whole system.
    if (parentId <= 1) return 0;
    platform::ProcessEntry parent;
    bool parentRuns = platform::processFind(parentId, parent);
    if (parentStartTime && parentRuns && platform::processStartMs(parentId) != parentStartTime) return 0;
    std::vector<platform::ProcessEntry> snapshot;
    if (!platform::processSnapshot(snapshot)) return 0;
    uint32_t found = 0;
    for (const platform::ProcessEntry &entry : snapshot) {
        if (entry.parentPid != parentId) continue;
        if (parentRuns && entry.startTicks < parent.startTicks) continue;
        ++found;
        killTree(entry, snapshot);
    }
    return found;
}

int kivProcessKillWithTree(uint32_t processId) {
    if (processId <= 1 || processId == static_cast<uint32_t>(getpid())) return 1;
    platform::ProcessEntry root;
    if (!platform::processFind(processId, root)) return 1;
    std::vector<platform::ProcessEntry> snapshot;
    if (!platform::processSnapshot(snapshot)) snapshot.clear();
    killTree(root, snapshot);
    return 1;
}

int kivProcessKillStarted(uint32_t processId, uint64_t startTime) {
    if (startTime == 0 || processId <= 1 || processId == static_cast<uint32_t>(getpid())) return 0;
    platform::ProcessEntry root;
    if (!platform::processFind(processId, root)) return 0;
    // The signals below are checked against root's start ticks, so a reuse
    // of the id after this comparison is never signalled either.
    if (platform::processStartMs(processId) != startTime) return 0;
    std::vector<platform::ProcessEntry> snapshot;
    if (!platform::processSnapshot(snapshot)) snapshot.clear();
    killTree(root, snapshot);
    return 1;
}

KIV_PROCESS_STATS *kivProcessStatsGet(uint32_t processId) {
    if (processId == 0) return nullptr;
    platform::ProcessUsage usage;
    int error = platform::processUsage(processId, usage);
    if (error) {
        printf("OpenProcess(): Error %X\n", static_cast<unsigned>(error));
        return nullptr;
    }
    auto *stats = static_cast<KIV_PROCESS_STATS *>(KIV_MALLOC(sizeof(KIV_PROCESS_STATS)));
    if (!stats) return nullptr;
    stats->processId = processId;
    stats->sampleTime = static_cast<uint32_t>(kivTimeNowSecs());
    std::string image = platform::processExecutablePath(processId);
    stats->imageName = image.empty() ? nullptr : KIV_STRDUP(image.c_str());
    stats->readOperations = usage.readOperations;
    stats->writeOperations = usage.writeOperations;
    stats->otherOperations = usage.otherOperations;
    stats->readBytes = usage.bytesRead;
    stats->writeBytes = usage.bytesWritten;
    stats->otherBytes = usage.otherBytes;
    stats->pageFaultCount = usage.pageFaults;
    stats->workingSetSize = usage.residentBytes;
    stats->kernelTime = usage.kernelTime100ns;
    stats->userTime = usage.userTime100ns;
    stats->cycleCount = 0;
    return stats;
}

void kivProcessStatsFree(KIV_PROCESS_STATS *stats) {
    if (!stats) return;
    if (stats->imageName) KIV_FREE(stats->imageName);
    KIV_FREE(stats);
}
