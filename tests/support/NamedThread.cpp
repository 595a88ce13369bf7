/*
 * Names the new thread before running the work, and sets done_ after work returns.
 */
#include "NamedThread.h"

#include <pthread.h>

namespace kivtest {

NamedThread::NamedThread(const char *name, std::function<void()> work) {
    thread_ = std::thread([this, name, work] {
        pthread_setname_np(pthread_self(), name);
        work();
        done_ = true;
    });
}

} // namespace kivtest
