// What the GUI benchmarks measure beside wall time: the GUI thread's own CPU
// time, whatever else the machine runs, and the longest gap between the
// ticks of a 1 ms timer (how long the event loop could not answer).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <time.h>

namespace kivbench {

// The CPU time this thread has used, in milliseconds.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts the longest gap between the ticks of a 1 ms timer.
struct Probe {
    QTimer timer;
    QElapsedTimer since;
    double longestMs = 0;
    Probe() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestMs = std::max(longestMs, since.nsecsElapsed() / 1e6);
            since.restart();
        });
    }
    void start() {
        longestMs = 0;
        since.start();
        timer.start();
    }
    double stop() {
        longestMs = std::max(longestMs, since.nsecsElapsed() / 1e6);
        timer.stop();
        return longestMs;
    }
};

} // namespace kivbench
