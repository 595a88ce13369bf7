/*
 * Measures waits on the process clock while Qt only supplies short wake-ups. Starting a timer sets
 * a deadline, and each wake-up either arms the next one or fires. The blocking wait polls the same
 * way in a nested event loop, so other events are handled meanwhile.
 */
#include "uiClock.h"

#include <QEventLoop>

#include <algorithm>
#include <chrono>

#include "KivraneTime.h"

namespace {

// Real milliseconds to the next look at the clock: never longer than 50 ms,
// so a clock sped up or moved by hand is seen soon.
int pollMs(uint64_t remainingMs) {
    const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kivClockRealSlice(remainingMs));
    // A slice of 0 becomes 1 ms, so polling never spins on zero-length timers; 400 becomes 50.
    return int(std::clamp<int64_t>(slice.count(), 1, 50));
}

} // namespace

ClockTimer::ClockTimer(QObject *parent) : QObject(parent) {
    poll_.setSingleShot(true);
    connect(&poll_, &QTimer::timeout, this, &ClockTimer::check);
}

void ClockTimer::start() {
    deadline_ = kivClockMonoMs() + interval_;
    schedule();
}

void ClockTimer::start(uint32_t ms) {
    interval_ = ms;
    start();
}

void ClockTimer::stop() {
    poll_.stop();
}

void ClockTimer::schedule() {
    const uint64_t now = kivClockMonoMs();
    poll_.start(pollMs(deadline_ > now ? deadline_ - now : 0));
}

void ClockTimer::check() {
    if (kivClockMonoMs() < deadline_) {
        schedule();
        return;
    }
    if (single_) {
        emit timeout();
        return;
    }
    // Counts from the old deadline, so lateness does not add up: due at 1000, seen at 1030, next
    // at 1100 for an interval of 100.
    deadline_ += interval_;
    // Armed before the signal, so that a slot calling stop() has the last word.
    schedule();
    emit timeout();
}

bool waitWithEvents(const std::function<bool()> &done, uint32_t ms) {
    const uint64_t deadline = kivClockMonoMs() + ms;
    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (;;) {
        if (done()) return true;
        const uint64_t now = kivClockMonoMs();
        if (now >= deadline) return false;
        tick.start(pollMs(deadline - now));
        loop.exec();
    }
}
