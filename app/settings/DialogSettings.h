// The settings window: the session's farm, studio and user, the default
// output and temp folders, the interface locale, the e-mail notice choice and
// the windows kept on top, stored in the registry, the settings record and on
// the farm; and the doors to the client's tools (plug-in manager, password
// change, bandwidth test, render accounts, window reset, a terminal in the
// installation folder, a test job). Its farm requests run on workers while
// the window shows it is busy; the GUI thread never waits on the farm.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include "korvalinStatus.h"
#include "uiWorkerThread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TestJobThread;

// The farm's locale offer ("name|code;name|code"; runs of "|" count as one,
// empty and repeated entries are skipped, as are entries without a name or
// a code) as the settings window lists it: "name ( code )" and the code,
// in the order given.
struct SettingsLocaleItem {
    QString text;
    QString code;
};
QList<SettingsLocaleItem> settingsLocaleItems(const QString &offer);

// Sends Apply's farm requests: the e-mail notice choice (555) when it
// changed, and the new locale's texts (547) when the locale changed, whose
// text it keeps in locale.dat of the settings folder (replaced whole).
class SettingsApplyThread : public WorkerThread {
    Q_OBJECT

  public:
    struct Request {
        QByteArray host, zrp, locale;
        int port = 0;
        int emailChoice = 0;
        bool sendEmailChoice = false;
        bool fetchLocale = false;
        QString localeFile; // where the locale's texts go
    };
    using WorkerThread::WorkerThread;
    ~SettingsApplyThread() override;
    // Call only while the thread is not running.
    void setRequest(const Request &request) { request_ = request; }

  signals:
    // The upper-case SHA-1 hex of the locale's texts once they are in the
    // locale file; empty when no texts came or they could not be kept.
    void SettingsApplySignal(const QString &localeSha1);

  protected:
    void run() override;

  private:
    Request request_;
};

class DialogSettings : public QDialog {
    Q_OBJECT

  public:
    explicit DialogSettings(QWidget *parent = nullptr);
    ~DialogSettings() override;

    // True while Apply's requests or a test job are on their way.
    bool busy() const { return busy_; }

  signals:
    // The farm accepted the test job: the shell tells the user.
    void TestJobSubmittedSignal();
    // A plug-in folder was chosen by hand in the plug-in manager opened from here.
    void PluginCheckRequested();

  public slots:
    // Closing is refused while busy: the window closes when every step is done.
    void reject() override;

  private slots:
    void on_pushButton_clicked();
    void on_pushButtonBrowseDefOutputDir_clicked();
    void on_pushButtonPlujginManager_clicked();
    void on_pushButtonChangePassword_clicked();
    void on_pushButtonBandwidthTest_clicked();
    void on_pushButtonRenderAccounts_clicked();
    void on_pushButtonResetCoords_clicked();
    void on_pushButtonSubmitTestJob_clicked();
    void on_pushButtonLocale_clicked();
    void on_pushButtonYohTerminal_clicked();
    void on_pushButtonTempFolderDefault_clicked();
    void applyAnswered(const QString &localeSha1);
    void testJobAnswered(unsigned status);

  private:
    void buildWidgets();
    void setBusy(bool busy);
    void finishApply();

    QString openingLocale_;
    int openingEmailChoice_ = 1;
    bool busy_ = false;
    // What Apply checked, kept for the steps after the farm's answers.
    QString outputFolder_, tempFolder_;

    QLineEdit *farmUrl_, *studioName_, *userName_, *outputPath_, *tempPath_;
    QComboBox *locale_, *emailNotify_;
    QLabel *emailLabel_;
    QCheckBox *onTopJobQueue_, *onTopFarmJobQueue_, *onTopTransferQueue_, *onTopEvents_;
    QPushButton *apply_, *cancel_;
    QList<QPushButton *> tools_;
    QPushButton *renderAccounts_, *submitTestJob_;
    SettingsApplyThread *applyWorker_;
    TestJobThread *testJob_ = nullptr;
};
