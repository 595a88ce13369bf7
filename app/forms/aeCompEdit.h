// The After Effects composition editor: one composition of the job form
// (state, output type, frames, frames per slice, queue and pool, the render
// templates, output folder and name, the video made from an image sequence),
// the two user defaults it keeps (frames per slice in the registry, the video
// settings in a settings file), and the farm's own template names.
//
// The farm's names are fetched once per run on a worker (message 518); the
// editor opens at once with the form's lists and adds the farm's names when
// they arrive. The GUI thread never waits for the farm.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "uiWorkerThread.h"

struct KIV_CONTAINER;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The video defaults file, in the settings folder.
QString aeVideoDefaultsPath();
// Applies the stored video defaults to a composition: the make-video and
// video-only bits when set there (never cleared), the four video texts.
void aeApplyVideoDefaults(KIV_CONTAINER *comp);

// The farm's After Effects template names, once fetched in this run.
struct AeFarmTemplateNames {
    bool fetched = false;
    QStringList renderSettings;
    QStringList outputModules;
};
AeFarmTemplateNames aeFarmTemplateNames();
// Forgets the fetched names (tests).
void aeResetFarmTemplateNames();

// Fetches the farm's names (message 518) unless they are known; one fetch
// at a time, and none once known. It deletes itself when its run ends.
class AeTemplateListThread : public WorkerThread {
    Q_OBJECT
  public:
    // The running fetch, or a new one started; null when the names are known.
    static AeTemplateListThread *fetch();

  signals:
    void AeTemplateListSignal(QStringList renderSettings, QStringList outputModules);

  protected:
    void run() override;

  private:
    AeTemplateListThread();
};

class DialogJobFormAfterEffectsEditComp : public QDialog {
    Q_OBJECT
  public:
    // The composition stays the caller's; it changes only on Apply.
    DialogJobFormAfterEffectsEditComp(KIV_CONTAINER *comp, const QStringList &renderQueues,
                                      const QStringList &pools, const QStringList &renderSettings,
                                      const QStringList &outputModules, QWidget *parent = nullptr);
    ~DialogJobFormAfterEffectsEditComp() override;

  public slots:
    void on_pushButtonSelect_clicked();
    void on_pushButtonApply_clicked();
    void on_comboBoxOutputType_currentIndexChanged(int index);
    void on_lineEditFrameList_textChanged(QString arg1);
    void on_pushButtonDefaultFramesPerSlice_clicked();
    void on_pushButtonDefaultVideSettings_clicked();
    void on_comboBoxEncoder_currentIndexChanged(int index);
    // Adds the farm's names not yet offered, each combo sorted.
    void addFarmNames(const QStringList &renderSettings, const QStringList &outputModules);

  private:
    void buildWidgets();
    void storeVideoSettings(KIV_CONTAINER *record) const;

    KIV_CONTAINER *comp_;
    uint32_t maxEndFrame_ = 0;
    QCheckBox *checkBoxStatus_ = nullptr;
    QLineEdit *lineEditCompName_ = nullptr;
    QComboBox *comboBoxOutputType_ = nullptr;
    QLabel *labelFrameList_ = nullptr;
    QLineEdit *lineEditFrameList_ = nullptr;
    QLineEdit *lineEditStartFrame_ = nullptr;
    QLineEdit *lineEditEndFrame_ = nullptr;
    QLineEdit *lineEditFramesPerSlice_ = nullptr;
    QComboBox *comboBoxRenderQueue_ = nullptr;
    QComboBox *comboBoxRenderPool_ = nullptr;
    QComboBox *comboBoxRenderSettings_ = nullptr;
    QComboBox *comboBoxOutpuModules_ = nullptr;
    QLineEdit *lineEditOutputPath_ = nullptr;
    QLineEdit *lineEditOutputFormat_ = nullptr;
    QGroupBox *groupBoxVideoGen_ = nullptr;
    QCheckBox *checkBoxVideoEnabled_ = nullptr;
    QComboBox *comboBoxEncoder_ = nullptr;
    QComboBox *comboBoxFramerate_ = nullptr;
    QComboBox *comboBoxQuality_ = nullptr;
    QComboBox *comboBoxVideoFormat_ = nullptr;
    QCheckBox *checkBoxStatusVideoOnly_ = nullptr;
};
