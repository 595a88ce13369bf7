// Timers and waits of the GUI measured on the process clock, so that tests
// run them fast or by hand like every other wait. A timer polls the clock
// from the event loop; nothing here blocks the GUI thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class ClockTimer : public QObject {
    Q_OBJECT

  public:
    explicit ClockTimer(QObject *parent = nullptr);

    void setInterval(uint32_t ms) { interval_ = ms; }
    void setSingleShot(bool single) { single_ = single; }
    // (Re)starts with the interval; start(ms) sets it first.
    void start();
    void start(uint32_t ms);
    void stop();
    bool isActive() const { return poll_.isActive(); }

  signals:
    void timeout();

  private:
    void check();
    void schedule();

    QTimer poll_;
    uint64_t deadline_ = 0;
    uint32_t interval_ = 0;
    bool single_ = false;
};

// Runs the event loop until `done` answers true or `ms` of clock time passed;
// true when done.
bool waitWithEvents(const std::function<bool()> &done, uint32_t ms);
