// The generic job form: the window in which a user completes a render job
// for every application without a form of its own. Its rows come from the
// application template's option schema and the plug-in's job description
// (request 22); on Submit the rows are written back, checked, and the whole
// description goes back to the plug-in ("callbackType" 2), which submits it
// with request 7. Cancel, Escape and closing the window hand it back with
// "callbackType" 3. Each form hands back exactly one object and never sends
// anything to the farm itself. GUI thread only; the farm storage check runs
// on its own thread with copies of the two folders.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "session/appSession.h"
#include "uiFramelessWindow.h"

class ClockTimer;
class CTableViewModel;
class QLabel;
class QPushButton;
class QScrollArea;
class ServerPathCheckThread;
class xPanelsWidget;
struct xPanelSection;

// One alert of the checks before a job goes back to its plug-in.
struct JobFormAlert {
    QString title;
    QString message;
    bool operator==(const JobFormAlert &other) const {
        return title == other.title && message == other.message;
    }
};

// What the checks read beside the job description: the rows that are not
// written back under their own name.
struct JobFormCheckInput {
    TEMPLATE_ID templateId = 0;
    QString imageFormat;        // the Image Format box's current text
    bool videoEnable = false;   // "Create video from image sequence"
    bool videoOnly = false;     // "Do not download sequence images"
    QStringList mandatoryTexts; // the texts of the mandatory line edits
};

// The checks in their order, each failing one giving its alert. A video-only
// job sets "deliveryMethod" to the video-only key whether or not it passes.
QList<JobFormAlert> jobFormChecks(QJsonObject &job, const JobFormCheckInput &input);

// The render identifier of a plug-in the scene uses: its name without the
// file suffix in lower camel case, "_", and the version's first dotted number.
QString pluginRenderIdentifier(const QString &name, const QString &version);

// The scene's name for the image prefix: the file name of the scene path cut
// at its first ".".
QString jobFormSceneName(const QString &sceneFile);

// The output folder text with the scene's name appended ("/" + name) or
// removed (every "/" + name and "\" + name), in native separators.
QString outputWithSceneName(const QString &output, const QString &sceneName, bool append);

// One plug-in of the scene as the plug-in list keeps it.
struct JobFormPlugin {
    QString name;
    QString vendor;
    QString version;
    QString renderId;
};

// The records of the JSON array text (a warning and none for anything else).
QList<JobFormPlugin> jobFormPluginList(const QString &jsonText);

class DialogJobForm : public QDialog {
    Q_OBJECT
  public:
    // Builds the rows from the template of the session's type.
    DialogJobForm(const PluginSession &session, const QJsonObject &request, QWidget *parent = nullptr);
    // The same with a template object ({"schema": ...}) given instead.
    DialogJobForm(const PluginSession &session, const QJsonObject &request, const QJsonObject &templateObject,
                  QWidget *parent = nullptr);
    ~DialogJobForm() override;

    // For the opener and tests.
    const QJsonObject &jobDescription() const { return job_; }
    xPanelsWidget *panel() const { return panel_; }
    QWidget *namedWidget(const QString &name) const { return named_.value(name); }
    QStringList namedWidgetNames() const { return named_.keys(); }
    CTableViewModel *takeModel() const { return takeModel_; }
    const QList<JobFormPlugin> &plugins() const { return plugins_; }

  signals:
    void JobFormCompleteSignal(QJsonObject jobDescription);

  public slots:
    void on_pushButtonSubmit_clicked();
    void on_pushButtonMinimize_clicked();
    void CheckMandatoryFields();
    void onClicked(QString objectName);
    void pushButtonPressed(QString objectName);
    void currentIndexChanged(QString objectName, int index);
    void TakeMenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void TakeMenuEvent(int eventId);
    void TakeDoubleClicked(QModelIndex index);
    void ServerPathCheckSlot(bool projectOnServer, bool outputOnServer);
    void on_pushButtonCancel_clicked();
    // Escape and closing the window answer as Cancel.
    void reject() override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void build(const PluginSession &session, const QJsonObject &templateObject);
    void buildWindow();
    void cleanPaths();
    // Rows of the option schema; null when the option is missing or empty.
    // Which rows of the shared GPU and tile sections a type has.
    struct GpuTile {
        bool renderer;       // the GPU Render Engine box
        int perSliceDefault; // the GPU's Per Slice value without an option default
        bool autoOnTwoLines; // the tile detection box's label broken in two
        bool columns;        // the Number of columns row
    };
    xPanelSection *addGpuAndTileSections(const QJsonObject &s, const GpuTile &rows);
    QWidget *optionComboBox(xPanelSection *section, const QJsonObject &options, const QString &name,
                            const QString &label, const QString &current = QString());
    QWidget *optionLineEdit(xPanelSection *section, const QJsonObject &options, const QString &name,
                            const QString &label, const QString &placeholder, bool folder = false);
    QWidget *optionCheckBox(xPanelSection *section, const QJsonObject &options, const QString &name,
                            const QString &label);
    QWidget *optionSpinBox(xPanelSection *section, const QJsonObject &options, const QString &name,
                           const QString &label, int minimum, int maximum, int value);
    void enterNamed(const QString &name, QWidget *widget, bool filtered);
    // Sections (jobFormGeneric.cpp).
    void buildGeneralSections();
    void buildVideoAndExtraSections();
    void applyVideoDefaults();
    // Sections of the application and the scene scan (jobFormSections.cpp).
    void buildApplicationSections();
    void buildSceneScanSections(const QJsonObject &scan);
    void addExternalAssetsRow(xPanelSection *section);
    void addMissingAssetsRow(xPanelSection *section);
    void buildTakeTable(xPanelSection *section);
    // Fill and defaults.
    void fillFromJobDescription();
    void applyDefaults();
    // Rules (jobFormRules.cpp).
    void renderPluginList();
    void appendSceneNameRule();
    void editSelectedTake();
    // Way back (jobFormSubmit.cpp).
    void writeNamedWidgets();
    QString takeListText();
    void writeSceneScanChoices();
    void handBack(int callbackType);

    FramelessDrag drag_;
    QJsonObject job_;
    TEMPLATE_ID templateId_ = 0;
    xPanelsWidget *panel_ = nullptr;
    ClockTimer *mandatoryTimer_ = nullptr;
    QList<QWidget *> mandatory_;
    QMap<QString, QWidget *> named_;
    QJsonObject template_;
    QStringList allPools_;
    CTableViewModel *takeModel_ = nullptr;
    QJsonObject general_;
    QJsonObject specific_;
    QPointer<ServerPathCheckThread> pathThread_; // while its check runs
    QList<JobFormPlugin> plugins_;
    bool handedBack_ = false; // one answer per form, whichever way it closes

    QLabel *logo_ = nullptr;
    QLabel *title_ = nullptr;
    QPushButton *minimize_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    QPushButton *submit_ = nullptr;
    QPushButton *cancel_ = nullptr;
};
