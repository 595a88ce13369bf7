// The client's one main window: the login panel, the menu of the session's
// actions (in the tray icon's menu, or in the window's menu bar when the
// desktop has no tray), and the owner of the session's workers. Its
// constructor is the start-up sequence; its destructor waits for its workers.
// No slot here waits on the network: the login, the logout and the render
// switch run on workers and report back through queued signals.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMutex>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "KivraneOpenSSL.h"
#include "session/appSession.h"
#include "korvalinStatus.h"
#include "shell/appEvents.h"
#include "shell/appLogin.h"
#include "shell/appLogout.h"
#include "shell/appStatusPoll.h"
#include "settings/appProfilesCheck.h"
#include "uiMetaTypes.h"
#include "views/DialogJobQueue.h"
#include "views/DialogEvents.h"
#include "views/DialogFarmJobQueue.h"
#include "views/DialogGpuResources.h"
#include "views/DialogJobTray.h"
#include "uiFramelessWindow.h"
#include "xActionBar.h"

class CLockInsance;
namespace Ui {
class MainWindow;
}
class ClockTimer;
class DialogPluginManager;
class DialogSettings;
class DialogTransfer;
class PluginRequestServer;
class PluginRequestHandlers;
class SubmitThread;
class PluginCheckThread;
class PluginUpdateThread;
class QMenu;
class QSystemTrayIcon;
struct KIV_CONTAINER;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The menu action with this text (as made, before translation); null for none.
    QAction *menuAction(const QString &text) const;

    // Shows a session message: a tray balloon, or the status bar without a tray.
    void showBalloon(const QString &title, const QString &text);
    void updateWindowTitle();
    void showUserLogo();
    // Ends the session without asking (see appLogout.h for what reaches the farm).
    void logoutSession();
    void setLocalRender(bool enabled, bool tellFarm);

    // ---- Status poll, application events and notices
    // Appends one of the client's own events to the event list; any thread.
    void postApplicationEvent(const QString &qid, const QString &jobId, int category, int level,
                              const QString &subject, const QString &message);
    // A submitted job's result (from the submit worker or a job form): the
    // notice when the farm accepted it, and the "Job Submission" event.
    void pluginJobSubmitted(const QString &qid, const QString &jobId, uint templateId, int status);
    // A job accepted from a plug-in that was given up at quit: the log line and the failed-job event.
    void pluginJobNotSent(const QString &jobId, uint templateId);
    // The user notice: a corner notice for Unreal Engine (39), else a balloon.
    void showNotification(int applicationType, const QString &title, const QString &text);
    // Connects a settings window or plug-in manager the shell opens to what it asks of the shell.
    void wireSettingsWindow(DialogSettings *settings);
    void wirePluginManager(DialogPluginManager *manager);
    // Makes the events window when there is none; shows and activates it when asked.
    void displayEventList(bool show);
    // Starts the check of the applications' installation paths on a worker;
    // its result reaches UpdateAppProfilesSlot. Nothing while one runs.
    void checkAppProfilesAsync();
    // A copy of the plug-ins' pending events, oldest first.
    QList<QJsonObject> pendingPluginEventList() const;
    DialogEvents *eventsWindow() const { return eventsWindow_; }
    // A status poll is on its way, or its reply waits to be applied.
    bool statusPollBusy() const { return connectStatusThread_.busy(); }
    // The login's worker runs (its answer may still wait for the event loop
    // after it ended).
    bool loginRunning() const { return connectionThread_.isRunning(); }
    DialogJobQueue *jobQueueWindow() const { return jobQueue_; }
    DialogFarmJobQueue *farmJobQueueWindow() const { return farmJobQueue_; }
    DialogJobTray *jobTrayWindow() const { return jobTray_; }
    DialogGpuResources *gpuResourcesWindow() const { return gpuResources_; }
    // The plug-ins' local request server (mainWindowPluginServer.cpp); null
    // when its port could not be had.
    PluginRequestServer *pluginRequestServer() const { return pluginRequestServer_; }

  public slots:
    void updateView();
    void ConnectStatusSlot(RecordHandle container, int status, unsigned errorCode);
    void ApplicationEventSlot(RecordHandle event, bool own);
    void LoginUserNotifySlot(RecordHandle notice);
    void UpdateAppProfilesSlot(QStringList attentionList);
    void showJobQueue();
    void showFarmJobQueue();
    void showJobTray();
    // Local request 28: the GPU window, made at the first request and shown at each.
    void showGpuResources();
    void showEventList();
    // A job form's answer: the job description goes to the plug-in's next request 3.
    void JobFormCompleteSlot(QJsonObject jobDescription);

    void on_pushButtonConnect_clicked();
    void on_pushButtonMinimize_clicked();
    void on_pushButtonPasswordreset_clicked();
    void ConnectionSlot(RecordHandle container, int status, unsigned errorCode, LoginConnection ssl);
    void Login();
    void Logout();
    void Quit();
    void renderReady();
    void showWebsite();
    void showSupport();
    void showBuyCredits();
    void showForum();
    void showCalculator();
    void showSettings();
    void showTransfers();

    // Plug-in check and update (mainWindowPlugins.cpp).
    void PluginCheckTimerSlot();
    void PluginCheckSlot(QStringList names, ListHandle packages);
    void PluginActiveProcessSlot(QStringList names);
    void PluginStatuSlot(QStringList names);
    void PluginMessageSlot(QString text);
    void softInstallSlot();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildLayout();
    void buildActions();
    // Takes the reply's lease (asking which when it brings several) and
    // completes the login with it; a reply without leases is told and dropped.
    // Reply and connection stay held by their handles while the user answers;
    // what no one took is freed with the last copy.
    void acceptLogin(const RecordHandle &reply, const LoginConnection &connection, unsigned errorCode);
    // Makes the connection the session's when a lease was taken; the
    // bandwidth test opens first when no rates are stored yet.
    void completeLogin(const RecordHandle &reply, LoginConnection connection, const SessionValues &values);
    void applyLoginReply(KIV_CONTAINER *reply, const SessionValues &withLease);
    // Loads the farm's translation for a locale other than en_US when it
    // differs from the one loaded before (kept as a hash in the registry).
    void applyTranslation(const QString &locale, const QString &translation);
    void saveLogin(KIV_CONTAINER *reply);
    bool loadSavedLogin();
    bool logoutRunning() const;
    void setShown(const QString &action, bool shown);
    void submitTestJob();

    Ui::MainWindow *ui_;
    CLockInsance *instanceGuard_ = nullptr;
    ConnectionThread connectionThread_;
    UserNodeLockThread userNodeLockThread_;
    QMap<QString, QAction *> actions_;
    QMenu *trayMenu_ = nullptr;
    xActionBar *actionBar_ = nullptr; // the actions' place without a tray, else null
    QSystemTrayIcon *trayIcon_ = nullptr;
    ClockTimer *balloonTimer_ = nullptr;
    FramelessDrag drag_;

    // Plug-in check and update (mainWindowPlugins.cpp).
    void buildPluginParts();
    void endPluginParts();
    // At every login: the installation-path prompt may show again, then a check starts.
    void startLoginPluginCheck();
    PluginCheckThread *pluginCheckThread_ = nullptr;
    PluginUpdateThread *pluginUpdateThread_ = nullptr;
    ClockTimer *pluginCheckTimer_ = nullptr;

    DialogTransfer *transferWindow_ = nullptr; // made on first need, kept until the end

    // ---- Status poll, application events and notices
    ClockTimer *updateTimer_ = nullptr;
    bool noCreditsNoticeShown_ = false;
    bool lowCreditsNoticeShown_ = false;
    bool syncNoticeShown_ = false;           // the out-of-sync notice, once per login
    bool profileCheckPending_ = false;       // the installation-path question, once per login
    mutable QMutex pendingPluginEventsLock_; // guards pendingPluginEvents_
    QList<QJsonObject> pendingPluginEvents_;
    QMap<QString, int64_t> sliceNoticeTimes_; // job id -> time of its last "Slice Complete" notice
    ConnectStatusThread connectStatusThread_;
    EventThread eventThread_;
    LoginUserNotifyThread loginUserNotifyThread_;
    AppProfilesCheckThread appProfilesCheckThread_;
    QPointer<DialogJobQueue> jobQueue_;
    QPointer<DialogFarmJobQueue> farmJobQueue_;
    QPointer<DialogEvents> eventsWindow_; // no parent: deleted by the main window
    QPointer<DialogGpuResources> gpuResources_;
    QPointer<DialogJobTray> jobTray_;
    // The plug-ins' request server, its sessions and the submit worker of
    // their jobs (mainWindowPluginServer.cpp).
    void buildPluginServer();
    void endPluginServer();
    // At quit: waits, running the event loop, until the submit worker has
    // sent the jobs it accepted, at most kQuitSendLimitMs of the clock; then
    // gives up the rest (each reported by pluginJobNotSent while the
    // plug-ins' port is still open).
    void sendAcceptedJobs();
    static constexpr uint32_t kQuitSendLimitMs = 60000;
    bool quitting_ = false; // Quit is waiting: a second Quit does nothing
    // Request 22: opens the job form of the session's application.
    KRV_CLOUD_STATUS openJobForm(const QJsonObject &request, const PluginSession &session);
    PluginRequestServer *pluginRequestServer_ = nullptr;
    PluginRequestHandlers *pluginRequests_ = nullptr;
    SubmitThread *submitThread_ = nullptr;
};
