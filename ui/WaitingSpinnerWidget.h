// The busy indicator shown over a window's content while a request runs: a
// ring of fading lines turned by a Qt timer, with an optional message bar.
// Idle it is hidden with its timer stopped; start() and stop() switch it.
// GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QTimer;

class WaitingSpinnerWidget : public QWidget {
    Q_OBJECT
  public:
    WaitingSpinnerWidget(QWidget *parent, bool centreOnParent, bool disableParentWhenSpinning);

    void setColor(const QColor &color);
    // Percent, kept within 0..100.
    void setRoundness(double roundness);
    void setMinimumTrailOpacity(double percent);
    void setTrailFadePercentage(double percent);
    void setRevolutionsPerSecond(double revolutions);
    void setNumberOfLines(int lines);
    void setLineLength(int pixels);
    void setLineWidth(int pixels);
    void setInnerRadius(int pixels);
    void setText(const QString &text);
    void setTextColors(const QColor &text, const QColor &bar);

    QColor color() const { return m_color; }
    double roundness() const { return m_roundness; }
    int numberOfLines() const { return m_numberOfLines; }
    QString text() const { return m_text; }
    int currentCounter() const { return m_currentCounter; }
    bool isSpinning() const { return m_isSpinning; }

  public slots:
    void start();
    void stop();
    void rotate();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void updateSize();
    void updateTimer();
    void updatePosition();
    QColor lineColor(int distance) const;

    QColor m_color = QColor(255, 255, 255, 255);
    QString m_text;
    QColor m_textColor = Qt::white;
    QColor m_barColor = Qt::gray;
    double m_roundness = 70.0;
    double m_minimumTrailOpacity = 15.0;
    double m_trailFadePercentage = 70.0;
    double m_revolutionsPerSecond = 1.0;
    int m_numberOfLines = 12;
    int m_lineLength = 20;
    int m_lineWidth = 5;
    int m_innerRadius = 20;
    QTimer *m_timer;
    bool m_centreOnParent;
    bool m_disableParentWhenSpinning;
    int m_currentCounter = 0;
    bool m_isSpinning = false;
};
