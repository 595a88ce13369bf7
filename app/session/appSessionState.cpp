/*
 * Publishes the session values by swapping one shared pointer atomically; a reader's own reference
 * keeps an older snapshot alive until it is released.
 */
#include "session/appSessionState.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {

// Read and replaced through the atomic shared_ptr functions only.
std::shared_ptr<const SessionValues> &current() {
    // Created on first use, so a reader gets start values even before anything was published.
    static std::shared_ptr<const SessionValues> snapshot = std::make_shared<const SessionValues>();
    return snapshot;
}

} // namespace

std::shared_ptr<const SessionValues> sessionState() {
    return std::atomic_load(&current());
}

void setSessionState(SessionValues values) {
    // The check exists only in debug builds and passes while no application object exists.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    std::atomic_store(&current(), std::shared_ptr<const SessionValues>(
                                      std::make_shared<const SessionValues>(std::move(values))));
}

namespace {
TransferCounts publishedTransfers;
} // namespace

TransferCounts transferCounts() {
    return publishedTransfers;
}

void publishTransferCounts(const TransferCounts &counts) {
    publishedTransfers = counts;
}
