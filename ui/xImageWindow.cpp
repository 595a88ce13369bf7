/*
 * Images pass through two stages: a decode or setImage() stores the newest one under the lock,
 * then showLatest() copies it into the image that paintEvent() scales and draws.
 */
#include "xImageWindow.h"

#include <QDebug>
#include <QPainter>
#include <QThread>

xImageWindow::xImageWindow(QWidget *parent) : QWidget(parent) {}

QImage xImageWindow::decode(const char *bytes, int length) {
    QImage decoded;
    if (bytes == nullptr || length <= 0 ||
        !decoded.loadFromData(reinterpret_cast<const uchar *>(bytes), length)) {
        qWarning("ERROR");
        return QImage();
    }
    return decoded;
}

void xImageWindow::setImage(const QImage &image) {
    if (image.isNull()) return;
    {
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_latest = image;
    }
    showLatest();
}

QImage xImageWindow::loadImageData(const char *bytes, int length) {
    const QImage decoded = decode(bytes, length);
    // The stored image answered here may still be waiting for its queued showLatest().
    if (decoded.isNull()) {
        std::lock_guard<std::mutex> lock(m_latestLock);
        return m_latest;
    }
    {
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_latest = decoded;
    }
    if (QThread::currentThread() == thread()) {
        showLatest();
    } else {
        QMetaObject::invokeMethod(this, "showLatest", Qt::QueuedConnection);
    }
    return decoded;
}

void xImageWindow::showLatest() {
    {
        // QImage shares its pixels, so the lock is held for a cheap copy and never during a decode
        // or a paint.
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_image = m_latest;
    }
    update();
}

void xImageWindow::setExrKneeLow(float value) {
    m_kneeLow = value;
    update();
}

void xImageWindow::setExrKneeHigh(float value) {
    m_kneeHigh = value;
    update();
}

void xImageWindow::setExrDefog(float value) {
    m_defog = value;
    update();
}

void xImageWindow::setExrExposure(float value) {
    m_exposure = value;
    update();
}

void xImageWindow::setExrGamma(float value) {
    m_gamma = value;
    update();
}

void xImageWindow::paintEvent(QPaintEvent *) {
    if (m_image.isNull()) {
        return;
    }
    const QImage scaled = m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(this);
    // Half of the space left over goes on each side: a 100x50 image in a 200x200 window is scaled
    // to 200x100 and drawn at (0, 50).
    painter.drawImage((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}
