/*
 * Routes Qt's messages to the live capture through an atomic pointer, since Qt's handler is a
 * plain function that is given no object. The handler appends each text under the capture's own
 * lock, which the readers take too.
 */
#include "QtMessageCapture.h"

#include <QMutexLocker>

#include <atomic>

namespace {

std::atomic<QtMessageCapture *> activeCapture{nullptr};

} // namespace

QtMessageCapture::QtMessageCapture() {
    // Set before the handler goes in, so the first message it receives already finds its capture.
    activeCapture = this;
    m_previous = qInstallMessageHandler(&QtMessageCapture::handler);
}

QtMessageCapture::~QtMessageCapture() {
    qInstallMessageHandler(m_previous);
    activeCapture = nullptr;
}

void QtMessageCapture::handler(QtMsgType, const QMessageLogContext &, const QString &message) {
    if (QtMessageCapture *capture = activeCapture.load()) {
        QMutexLocker lock(&capture->m_lock);
        capture->m_messages.append(message);
    }
}

QStringList QtMessageCapture::messages() const {
    QMutexLocker lock(&m_lock);
    return m_messages;
}

int QtMessageCapture::count(const QString &text) const {
    QMutexLocker lock(&m_lock);
    return static_cast<int>(m_messages.count(text));
}

void QtMessageCapture::clear() {
    QMutexLocker lock(&m_lock);
    m_messages.clear();
}
