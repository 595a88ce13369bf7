// What the GUI benchmarks measure beside wall time: the GUI thread's own CPU
// time, whatever else the machine runs, and the longest gap between the
// ticks of a 1 ms timer (how long the event loop could not answer). The
// goal of a window's refreshes is judged on the slowest of them, the first
// fill included, never on a median that a slow first fill hides behind.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <time.h>
#include <vector>

namespace kivbench {

// The CPU time this thread has used, in milliseconds.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts the longest gap between the ticks of a 1 ms timer, on the wall
// clock and in the GUI thread's own CPU time: on a loaded machine the first
// also holds the waits for a processor, the second only the thread's work.
struct Probe {
    QTimer timer;
    QElapsedTimer since;
    double longestMs = 0, longestCpuMs = 0, cpuAtTick = 0;
    double lastWallMs = 0, lastCpuMs = 0; // the gap the last tick closed
    Probe() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void tick() {
        const double cpu = threadCpuMs();
        lastWallMs = since.nsecsElapsed() / 1e6;
        lastCpuMs = cpu - cpuAtTick;
        longestMs = std::max(longestMs, lastWallMs);
        longestCpuMs = std::max(longestCpuMs, lastCpuMs);
        since.restart();
        cpuAtTick = cpu;
    }
    void start() {
        longestMs = longestCpuMs = 0;
        since.start();
        cpuAtTick = threadCpuMs();
        timer.start();
    }
    double stop() {
        tick();
        timer.stop();
        return longestMs;
    }
};

// The median and the slowest of the refreshes' times (the first is the first
// fill), which refresh was slowest, and whether every refresh stayed under the
// goal: "median 12.30 ms, max 61.20 ms (#1), first 61.20 ms (goal: every
// refresh < 50 ms, the first included: MISSED)".
inline std::string refreshVerdict(const std::vector<double> &ms, double goalMs) {
    if (ms.empty()) return "no refreshes";
    std::vector<double> sorted(ms);
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const size_t slowest = size_t(std::max_element(ms.begin(), ms.end()) - ms.begin());
    char text[200];
    snprintf(text, sizeof text,
             "median %.2f ms, max %.2f ms (#%zu), first %.2f ms (goal: every refresh < %.0f ms, the first "
             "included: %s)",
             median, ms[slowest], slowest + 1, ms.front(), goalMs, ms[slowest] < goalMs ? "met" : "MISSED");
    return text;
}

} // namespace kivbench
