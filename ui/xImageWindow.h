// The image view of the progressive preview: shows the last decoded image
// scaled to fit, centred, and keeps the EXR display settings (stored only).
// loadImageData may be called from any thread: it decodes on the caller's
// thread and hands the image to the GUI thread, where alone the shown image
// changes, so a decode never overlaps a paint.
#pragma once

#include <QImage>
#include <QWidget>

#include <mutex>

class xImageWindow : public QWidget {
    Q_OBJECT
  public:
    explicit xImageWindow(QWidget *parent = nullptr);

    // Decodes bytes of any format Qt reads. Bytes that are no image log
    // "ERROR" and leave the image as it was. Answers the image the window
    // shows once the hand-over has arrived.
    QImage loadImageData(const char *bytes, int length);
    // The image in the bytes, the format found from the data; a null image
    // and "ERROR" on the log when they are no image Qt reads. Any thread.
    static QImage decode(const char *bytes, int length);
    // Shows the image (a null one changes nothing). GUI thread only.
    void setImage(const QImage &image);
    // The image shown now. GUI thread only.
    QImage image() const { return m_image; }

  public slots:
    void setExrKneeLow(float value);
    void setExrKneeHigh(float value);
    void setExrDefog(float value);
    void setExrExposure(float value);
    void setExrGamma(float value);
    float exrKneeLow() const { return m_kneeLow; }
    float exrKneeHigh() const { return m_kneeHigh; }
    float exrDefog() const { return m_defog; }
    float exrExposure() const { return m_exposure; }
    float exrGamma() const { return m_gamma; }
    float exrKneeLowDef() const { return m_kneeLowDefault; }
    float exrKneeHighDef() const { return m_kneeHighDefault; }
    float exrDefogDef() const { return m_defogDefault; }
    float exrExposureDef() const { return m_exposureDefault; }
    float exrGammaDef() const { return m_gammaDefault; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    // Shows the newest decoded image; runs on the GUI thread, queued there by
    // a decode on another thread.
    Q_INVOKABLE void showLatest();

    float m_kneeLow = 0.0f;
    float m_kneeHigh = 5.0f;
    float m_defog = -0.05f;
    float m_exposure = 2.2f;
    float m_gamma = 1.0f;
    const float m_kneeLowDefault = 0.0f;
    const float m_kneeHighDefault = 5.0f;
    const float m_defogDefault = -0.05f;
    const float m_exposureDefault = 2.2f;
    const float m_gammaDefault = 1.0f;
    // What the window shows: written on the GUI thread only, so a paint never
    // sees it change.
    QImage m_image;
    // The newest decoded image of any caller, which the GUI thread shows next.
    // Several decodes before one hand-over arrives show only the newest.
    std::mutex m_latestLock;
    QImage m_latest;
};
