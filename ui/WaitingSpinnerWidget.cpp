/*
 * Draws a ring of rounded lines that appears to turn, with an optional caption on a bar, over a
 * parent widget that can be disabled meanwhile. start() shows the widget and runs the timer; each
 * tick goes through rotate(), which advances m_currentCounter and asks for a repaint. paintEvent()
 * then draws the lines, shaded by how far each lies behind that counter. Setters that change the
 * geometry or the speed recompute the size or the timer interval at once.
 */
#include "WaitingSpinnerWidget.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget *parent, bool centreOnParent,
                                           bool disableParentWhenSpinning)
    : QWidget(parent), m_timer(new QTimer(this)), m_centreOnParent(centreOnParent),
      m_disableParentWhenSpinning(disableParentWhenSpinning) {
    connect(m_timer, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    // An explicit hide keeps the spinner from appearing along with its parent; only start() shows
    // it.
    hide();
}

void WaitingSpinnerWidget::setColor(const QColor &color) {
    m_color = color;
}

void WaitingSpinnerWidget::setRoundness(double roundness) {
    m_roundness = std::clamp(roundness, 0.0, 100.0);
}

void WaitingSpinnerWidget::setMinimumTrailOpacity(double percent) {
    m_minimumTrailOpacity = percent;
}

void WaitingSpinnerWidget::setTrailFadePercentage(double percent) {
    m_trailFadePercentage = percent;
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutions) {
    m_revolutionsPerSecond = revolutions;
    updateTimer();
}

// The counter restarts because it indexes the lines, and the interval is recomputed so that a full
// turn still takes the same time.
void WaitingSpinnerWidget::setNumberOfLines(int lines) {
    m_numberOfLines = lines;
    m_currentCounter = 0;
    updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int pixels) {
    m_lineLength = pixels;
    updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int pixels) {
    m_lineWidth = pixels;
    updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int pixels) {
    m_innerRadius = pixels;
    updateSize();
}

void WaitingSpinnerWidget::setText(const QString &text) {
    m_text = text;
}

void WaitingSpinnerWidget::setTextColors(const QColor &text, const QColor &bar) {
    m_textColor = text;
    m_barColor = bar;
}

void WaitingSpinnerWidget::updateSize() {
    const int side = (m_innerRadius + m_lineLength) * 2;
    setFixedSize(side, side);
}

void WaitingSpinnerWidget::updateTimer() {
    // One line per tick. No lines or no turning leaves the interval as it was,
    // and a very slow turn stays within the timer's range.
    const double ticksPerSecond = m_numberOfLines * m_revolutionsPerSecond;
    // The negated test also catches NaN, so the division below gets a positive rate. For example,
    // 20 lines at 1.5 turns per second give 30 ticks per second, an interval of 33 ms.
    if (!(ticksPerSecond > 0.0)) {
        return;
    }
    m_timer->setInterval(static_cast<int>(std::min(1000.0 / ticksPerSecond, static_cast<double>(INT_MAX))));
}

// Called again from each paint, so the spinner follows a parent that was resized while it turns.
void WaitingSpinnerWidget::updatePosition() {
    QWidget *parent = parentWidget();
    if (m_centreOnParent && parent != nullptr) {
        move(parent->width() / 2 - width() / 2, parent->height() / 2 - height() / 2);
    }
}

void WaitingSpinnerWidget::start() {
    if (m_isSpinning) {
        return;
    }
    updatePosition();
    m_isSpinning = true;
    show();
    if (m_disableParentWhenSpinning && parentWidget() != nullptr) {
        parentWidget()->setEnabled(false);
    }
    if (!m_timer->isActive()) {
        m_timer->start();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::stop() {
    if (!m_isSpinning) {
        return;
    }
    // The caption lasts for one run: set it again for the next one.
    m_text.clear();
    m_isSpinning = false;
    hide();
    if (m_disableParentWhenSpinning && parentWidget() != nullptr) {
        parentWidget()->setEnabled(true);
    }
    if (m_timer->isActive()) {
        m_timer->stop();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::rotate() {
    ++m_currentCounter;
    if (m_currentCounter >= m_numberOfLines) {
        m_currentCounter = 0;
    }
    update();
}

QColor WaitingSpinnerWidget::lineColor(int distance) const {
    QColor color = m_color;
    if (distance == 0) {
        return color;
    }
    // With 20 lines and a fade of 80 percent, the threshold is ceil(15.2) = 16. At full alpha and
    // a minimum of 0.1, distance 1 gets about 0.95 and distance 16 about 0.15; from 17 on it is
    // 0.1. Dividing by threshold + 1 makes the ramp meet the minimum without a jump.
    const int threshold = static_cast<int>(std::ceil((m_numberOfLines - 1) * m_trailFadePercentage / 100.0));
    const double minimum = m_minimumTrailOpacity / 100.0;
    if (distance > threshold) {
        color.setAlphaF(minimum);
    } else {
        const double alpha = color.alphaF();
        color.setAlphaF(std::clamp(alpha - distance * (alpha - minimum) / (threshold + 1), 0.0, 1.0));
    }
    return color;
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent *) {
    updatePosition();
    setFixedSize(300, 200);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);

    if (m_currentCounter >= m_numberOfLines) {
        m_currentCounter = 0;
    }
    if (!m_text.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_barColor);
        painter.drawRoundedRect(QRect(0, height() - 45, width(), 25), 5, 5);
        painter.setPen(m_textColor);
        painter.setFont(QFont(QStringLiteral("Arial"), 12));
        painter.drawText(QRect(10, 100, width() - 10, height() - 70), Qt::AlignCenter, m_text);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::NoBrush);
    }

    const int centre = m_innerRadius + m_lineLength;
    for (int i = 0; i < m_numberOfLines; ++i) {
        painter.save();
        // The order matters: move to the hub, turn, then step outwards along the turned axis, so
        // every line can be drawn as the same horizontal rectangle. The save and restore keep the
        // turns from adding up.
        painter.translate(centre + 100, centre + 60);
        painter.rotate(i * 360.0 / m_numberOfLines);
        painter.translate(m_innerRadius, 0);
        int distance = m_currentCounter - i;
        if (distance < 0) {
            distance += m_numberOfLines;
        }
        painter.setBrush(lineColor(distance));
        painter.setPen(Qt::NoPen);
        // Relative mode reads the radii as percentages, which is why setRoundness() clamps to 0 to
        // 100.
        painter.drawRoundedRect(QRect(0, -(m_lineWidth / 2), m_lineLength, m_lineWidth), m_roundness,
                                m_roundness, Qt::RelativeSize);
        painter.restore();
    }
    updatePosition();
}
