/*
 * Drives the client's main window: the login form, the tray menu or action bar, the farm session
 * and the windows that show its data. Worker threads talk to the farm and signal their results to
 * slots here, which build a changed copy of the session values and put it back with
 * setSessionState. A non-null farmConnection is what counts as logged in: completeLogin sets it
 * and logoutSession hands it away. A timer polls the farm every five seconds while a session is
 * open, and the answer updates limits, events, notices and the queue windows. Construction
 * connects the signals before it tries a saved login, and destruction stops requests before it
 * waits for threads.
 */
#include "shell/mainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <memory>

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneRegistry.h"
#include "KivraneCStore.h"
#include "KivraneContainerJson.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"
#include "cloudApi.h"
#include "api/cloudApiSession.h"
#include "uiClock.h"
#include "common/appMessageBox.h"
#include "session/appSecretStore.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "shell/appStart.h"
#include "shell/appTransfer.h"
#include "cloudApiPorts.h"
#include "transfer/cloudApiSync.h"
#include "korvalin.h"
#include "settings/DialogLeaseSelect.h"
#include "settings/DialogPasswordChange.h"
#include "settings/DialogSettings.h"
#include "settings/DialogPluginManager.h"
#include "settings/bandwidthTest.h"
#include "settings/clientUpdate.h"
#include "uiMetaTypes.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"
#include "ui_mainWindow.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "common/appDesktop.h"
#include "session/appRegistry.h"
#include "uiRecordText.h"
#include "submit/appSubmitThread.h"
#include "submit/appTestJob.h"

#ifndef VANTOREL_FARM_HOST
// The build may define another host; this one applies only where none is given. The constructor
// writes it into the URL field, so the rest of the code reads the host from there.
#define VANTOREL_FARM_HOST "farm.tessmark.net"
#endif

namespace {

// The idle text of the status bar. It comes back when a message shown in place of a balloon runs
// out, and after Quit has sent the accepted jobs.
const char kPoweredBy[] = "Powered by Korvalin Distributed Computing and Render Farm Manager";
const char kQuestion[] = "Close current connection and exit ?";

// The menu's actions in menu order: text, icon file, and shown after construction.
struct ActionDef {
    // The English text is also the object name and the key in actions_. The setShown calls and
    // kSessionActions must spell it exactly the same, dots included, because an unknown key is
    // ignored without a message.
    const char *text;
    const char *icon;
    bool shown;
};
// The order must match handlers in buildActions index by index: row 14 is "Login" and handlers[14]
// is &MainWindow::Login. A row added, moved or removed here needs the same change there, since the
// loop takes its length from this table alone.
const ActionDef kActions[] = {
    {"Update available", "icon_glow_orange.png", false},
    {"Website ...", "website_icon.png", false},
    {"Support ...", "support_icon.png", false},
    {"Purchase Credits", "credits_icon.png", false},
    {"Forum ...", "forum_page.png", false},
    {"Calculator ...", "calculator_icon.png", false},
    {"Local Job Queue", "queue_icon.png", false},
    {"Server Job Queue", "queue_icon.png", false},
    {"Job Tray", "frames_icon.png", false},
    {"Render Events", "events_icon.png", false},
    {"Transfers", "transfer_icon.png", false},
    {"Check for updates", "checkbox_select_icon_4.png", false},
    {"Settings", "settings_icon.png", false},
    {"Render Ready", "icon_glow_green.png", false},
    {"Login", "logout_icon.png", true},
    {"Logout", "logout_icon.png", false},
    {"Quit", "close_icon.png", true},
};

// The session's actions a logout hides and a login shows.
const char *const kSessionActions[] = {"Local Job Queue", "Server Job Queue", "Job Tray", "Check for updates",
                                       "Settings",        "Render Events",    "Transfers"};

QString tr_(const char *text) {
    return QString::fromStdString(translateText(text));
}

} // namespace

// The order matters: the layout makes the widgets, the instance guard comes before any lasting
// work, signals are connected before threads start, and the size is fixed last, once the actions
// and the saved geometry are in place.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui_(new Ui::MainWindow) {
    initVantorelResources();
    buildLayout();
    setWindowFlags(Qt::Tool);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // setWindowFlags replaces the whole set, so the present flags are read back first; passing the
    // new flag alone would bring the window frame back.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Local rendering starts switched on in each run. logoutSession later reads this value to
    // learn whether the user had switched it off.
    SessionValues values = sessionCopy();
    values.localRender = true;
    setSessionState(values);

    instanceGuard_ = new CLockInsance;
    // When the guard cannot be acquired the process ends with exit code 0, before the saved login
    // is read or a worker thread starts. std::exit does not unwind the stack, so the destructor of
    // this half-built window does not run.
    if (!instanceGuard_->tryAcquire()) std::exit(0);
    applicationInitialise(this);

    setGeometrySettings(&programSettings());
    uiRegisterMetaTypes();
    // ConnectionSignal carries a LoginConnection, and a queued signal can deliver only types that
    // Qt's meta-type system knows.
    qRegisterMetaType<LoginConnection>("LoginConnection");
    statusBar()->showMessage(QString::fromLatin1(kPoweredBy));
    setStyleSheet(loadStyleSheet());
    buildActions();
    showUserLogo();

    // Only the presence of the variable counts: set to an empty value it still unlocks the URL
    // field. With a fixed server the field is hidden but keeps the host, because login, password
    // reset and saveLogin go on reading it.
    farmServerFixed = !qEnvironmentVariableIsSet("KORVALIN_BRAND_URL_DISABLE");
    if (farmServerFixed) {
        ui_->lineEditUrl->setText(QStringLiteral(VANTOREL_FARM_HOST));
        ui_->labelUrl->setEnabled(false);
        ui_->lineEditUrl->setEnabled(false);
        ui_->labelUrl->hide();
        ui_->lineEditUrl->hide();
    }

    // The signals are connected before loadSavedLogin is called below, because that call can lead
    // straight to a started login whose answer needs its slot.
    connect(&connectionThread_, &ConnectionThread::ConnectionSignal, this, &MainWindow::ConnectionSlot);
    buildPluginParts();
    connect(&connectStatusThread_, &ConnectStatusThread::ConnectStatusSignal, this,
            &MainWindow::ConnectStatusSlot);
    connect(&eventThread_, &EventThread::ApplicationEventSignal, this, &MainWindow::ApplicationEventSlot);
    connect(&loginUserNotifyThread_, &LoginUserNotifyThread::LoginUserNotifySignal, this,
            &MainWindow::LoginUserNotifySlot);
    connect(&appProfilesCheckThread_, &AppProfilesCheckThread::UpdateAppProfilesSignal, this,
            &MainWindow::UpdateAppProfilesSlot);
    updateTimer_ = new ClockTimer(this);
    connect(updateTimer_, &ClockTimer::timeout, this, &MainWindow::updateView);
    buildPluginServer();

    // The built-in logo is written out again on each start in three widths, with the height
    // following the aspect ratio. A path that is empty is skipped, and so are all three if the
    // resource cannot be loaded.
    const QImage brand(QStringLiteral(":/icons/resources/tsm_logo_183x102.png"));
    const struct {
        int width;
        const QString &path;
    } logos[] = {{183, logoPathFull}, {90, logoPathHalf}, {45, logoPathQuarter}};
    for (const auto &logo : logos)
        if (!brand.isNull() && !logo.path.isEmpty())
            brand.scaledToWidth(logo.width, Qt::SmoothTransformation).save(logo.path, "PNG");

    // With a saved login the window stays unshown for now: the answer of the secret store either
    // starts the login or shows the form for typing the password.
    if (!loadSavedLogin()) showNormal();
    // The interval is in milliseconds, so the farm is polled every 5 seconds. The direct
    // updateView call below does the first round without waiting for the timer.
    updateTimer_->start(5000);
    eventThread_.start();
    updateView();
    updateWindowTitle();
    if (translationLoaded()) translateMainWindow(this);
    ui_->pushButtonMinimize->hide();
    restoreWindowGeometry(QStringLiteral("MainWindow"), this);
    setMaximumHeight(maximumHeight() - 30);
    adjustSize();
    // Without a tray the action bar holds the actions: the window grows by the
    // height of its rows, so the login panel keeps its size, and follows them
    // as actions show and hide.
    if (actionBar_) {
        // 250 is the part of the window below the bar. If the wrapped rows need 60 pixels at the
        // present width the window becomes 310 high, and when rowsChanged reports one row of 30 it
        // shrinks to 280.
        setFixedHeight(250 + actionBar_->heightForWidth(width()));
        connect(actionBar_, &xActionBar::rowsChanged, this,
                [this] { setFixedHeight(250 + actionBar_->heightForWidth(width())); });
    }
}

// Requests are told to stop first, then threads are waited for, then the windows they feed are
// deleted. The geometry is saved while the widgets still exist, so ui_ has to go after that.
MainWindow::~MainWindow() {
    // First, so that no plug-in request or job result posts to the event thread it ends.
    endPluginServer();
    updateTimer_->stop();
    // Every farm request in flight ends first, so that no wait below waits on a silent farm.
    const QList<JobRequestThread *> requests =
        findChildren<JobRequestThread *>(QString(), Qt::FindDirectChildrenOnly);
    for (JobRequestThread *thread : requests)
        thread->stopRequests();
    connectStatusThread_.stopRequests();
    connectionThread_.stopRequests();
    connectStatusThread_.wait();
    eventThread_.stop();
    eventThread_.wait();
    loginUserNotifyThread_.stop();
    // Qt does not allow a running QThread to be destroyed, and these are children of this window,
    // so each one has to finish before the child cleanup reaches it.
    for (TestJobThread *job : findChildren<TestJobThread *>())
        job->wait();
    // The events window is made without a parent, so Qt's child cleanup would not free it. It goes
    // after the event thread has ended, since that thread's events are added to it.
    delete eventsWindow_.data();
    connectionThread_.wait();
    userNodeLockThread_.wait();
    endPluginParts();
    // Also made without a parent being passed, hence deleted by hand.
    delete transferWindow_;
    // Quit waits only a limited time for a logout. One that is still running is waited for here
    // without a limit, because the thread is a child of this window.
    for (LogoutThread *logout : findChildren<LogoutThread *>())
        logout->wait();
    saveWindowGeometry(QStringLiteral("MainWindow"), this);
    delete ui_;
    // Released after the threads have ended and the geometry is saved, so a newly started instance
    // does not overlap with that work.
    delete instanceGuard_;
}

// setupUi creates the widgets behind ui_, so the constructor calls this before anything else that
// uses them.
void MainWindow::buildLayout() {
    ui_->setupUi(this);
    // A leading icon in each login field.
    const struct {
        QLineEdit *field;
        const char *icon;
    } icons[] = {{ui_->lineEditUrl, "hamburger_icon_white.png"},
                 {ui_->lineEditStudio, "studio_logo.png"},
                 {ui_->lineEditUsername, "user_logo.png"},
                 {ui_->lineEditPassword, "password_logo.png"}};
    for (const auto &icon : icons)
        icon.field->addAction(QIcon(QStringLiteral(":/icons/resources/") + QString::fromLatin1(icon.icon)),
                              QLineEdit::LeadingPosition);
}

// Makes one QAction for each row of kActions, keeps it in actions_ under its English text and puts
// it into the tray menu or, where there is no tray, into the action bar. Later code shows and
// hides the actions by that key and need not know where they sit.
void MainWindow::buildActions() {
    using Slot = void (MainWindow::*)();
    // The transfer window and the plug-in actions are connected by
    // buildPluginParts; the farm views and the events window come with their
    // own work, and until then their actions do nothing.
    const Slot handlers[] = {nullptr,
                             &MainWindow::showWebsite,
                             &MainWindow::showSupport,
                             &MainWindow::showBuyCredits,
                             &MainWindow::showForum,
                             &MainWindow::showCalculator,
                             &MainWindow::showJobQueue,
                             &MainWindow::showFarmJobQueue,
                             &MainWindow::showJobTray,
                             &MainWindow::showEventList,
                             nullptr,
                             nullptr,
                             &MainWindow::showSettings,
                             &MainWindow::renderReady,
                             &MainWindow::Login,
                             &MainWindow::Logout,
                             &MainWindow::Quit};
    // Asked once: the choice between tray and action bar holds for the life of the window.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray) {
        // A menu bar keeps one row and hides what does not fit behind an
        // overflow button: the bar takes its place and wraps instead.
        actionBar_ = new xActionBar(this);
        actionBar_->setObjectName(QStringLiteral("actionBar"));
        setMenuWidget(actionBar_);
    }
    trayMenu_ = new QMenu(this);
    trayMenu_->setStyleSheet(
        QStringLiteral("QMenu::item:nth-child(2) { background-color: #4499FF; color: white; }"));
    for (size_t i = 0; i < std::size(kActions); ++i) {
        // The name stays in English while the visible text is translated, so lookups by name work
        // in every locale.
        const QString name = QString::fromLatin1(kActions[i].text);
        // Without a tray the actions are shown by their texts alone.
        auto *action = new QAction(tr_(kActions[i].text), this);
        if (tray)
            action->setIcon(
                QIcon(QStringLiteral(":/icons/resources/") + QString::fromLatin1(kActions[i].icon)));
        action->setObjectName(name);
        action->setVisible(kActions[i].shown);
        if (handlers[i]) connect(action, &QAction::triggered, this, handlers[i]);
        actions_.insert(name, action);
        // Without a tray the actions sit in the action bar, the way in that remains.
        if (tray) {
            trayMenu_->addAction(action);
            if (name != QLatin1String("Quit")) trayMenu_->addSeparator();
        } else {
            actionBar_->addAction(action);
        }
    }
    // The icon object is made even without a tray, because completeLogin and applyLoginReply use
    // it without a null check. Only show() depends on the tray; isVisible() is then false, which
    // sends balloons to the status bar and keeps the window open after a login.
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setContextMenu(trayMenu_);
    // Clicking the icon or a balloon does nothing: the menu is the way in.
    trayIcon_->setIcon(QIcon(QStringLiteral(":/icons/resources/tsm_app_icon_32x32.png")));
    trayIcon_->setToolTip(QStringLiteral("Render Farm Vantorel"));
    if (tray) trayIcon_->show();
    balloonTimer_ = new ClockTimer(this);
    // Single shot, so the idle text returns once after a message and is not written again and
    // again over later ones.
    balloonTimer_->setSingleShot(true);
    connect(balloonTimer_, &ClockTimer::timeout, this,
            [this] { statusBar()->showMessage(QString::fromLatin1(kPoweredBy)); });
}

// Gives null for a text that is not in kActions, so callers have to check the result.
QAction *MainWindow::menuAction(const QString &text) const {
    return actions_.value(text, nullptr);
}

// An unknown name changes nothing and is not reported.
void MainWindow::setShown(const QString &action, bool shown) {
    if (QAction *found = actions_.value(action, nullptr)) found->setVisible(shown);
}

// Shows the message for 10 seconds, as a tray balloon if the icon is visible and otherwise in the
// status bar. There title and text are joined: "Login" and "Connected to 'North'" become "Login:
// Connected to 'North'".
void MainWindow::showBalloon(const QString &title, const QString &text) {
    if (trayIcon_ && trayIcon_->isVisible()) {
        trayIcon_->showMessage(title, text, windowIcon(), 10000);
        return;
    }
    statusBar()->showMessage(title + QStringLiteral(": ") + text);
    balloonTimer_->start(10000);
}

// Derives the state of the whole login form from farmConnection, so it has to be called after each
// change of that pointer. A logged-in window on farm "North" with version 1.2 is titled "North:
// 1.2".
void MainWindow::updateWindowTitle() {
    const bool loggedOut = farmConnection == nullptr;
    // A fixed server keeps the field locked even when logged out.
    ui_->lineEditUrl->setEnabled(loggedOut && !farmServerFixed);
    ui_->lineEditStudio->setEnabled(loggedOut);
    ui_->lineEditUsername->setEnabled(loggedOut);
    ui_->lineEditPassword->setEnabled(loggedOut);
    ui_->pushButtonConnect->setVisible(loggedOut);
    const QString title = loggedOut
                              ? QStringLiteral("%1 : %2   Build: %3")
                                    .arg(QStringLiteral("Tessmark"), versionText(), buildFingerprint())
                              : QStringLiteral("%1: %2").arg(sessionState()->renderFarmName, versionText());
    setWindowTitle(title);
    // The frameless window has no system title bar, so the title is also given to labels inside
    // the window.
    buildTitleBar(1, 0, ui_->labelLogo, title, ui_->labelTitle, ui_->pushButtonMinimize, this);
}

// Prefers the farm logo that applyLoginReply stored at a login and falls back to the built-in one
// if that file is missing or unreadable.
void MainWindow::showUserLogo() {
    QImage logo(settingsFolder + QStringLiteral("/user_logo.png"));
    // An empty settings folder would turn the path into "/user_logo.png" in the root directory, so
    // whatever was loaded from there is discarded.
    if (settingsFolder.isEmpty() || logo.isNull())
        logo = QImage(QStringLiteral(":/icons/resources/tsm_logo_183x102.png"));
    if (!logo.isNull())
        ui_->labelLogoMain->setPixmap(QPixmap::fromImage(logo.scaledToWidth(183, Qt::SmoothTransformation)));
}

// ---- Login -----------------------------------------------------------------------

void MainWindow::on_pushButtonConnect_clicked() {
    // Also while an answer waits for the event loop: the saved login's password
    // may come from the secret store just then, and a second run would free it.
    if (connectionThread_.busy() || farmConnection) return;
    const QString host = ui_->lineEditUrl->text().trimmed();
    const QString studio = ui_->lineEditStudio->text().trimmed();
    const QString user = ui_->lineEditUsername->text().trimmed();
    // Blanks at either end are cut off here and also in saveLogin, so the stored password equals
    // the one that was sent.
    const QString password = ui_->lineEditPassword->text().trimmed();
    // Only user and password are required; an empty host or studio is passed on to
    // makeLoginRequest. The return is silent, which also covers calls that do not come from the
    // button.
    if (user.isEmpty() || password.isEmpty()) return;
    KIV_CONTAINER *request =
        makeLoginRequest(host, krvCloudPort(KRV_CLOUD_PORT_MANAGE), studio, user, password,
                         localeName.isEmpty() ? QStringLiteral("en_US") : localeName);
    if (!request) return;
    connectionThread_.setRequest(request);
    // Disabled before the thread starts and enabled again by ConnectionSlot for every outcome, a
    // missing reply included.
    ui_->pushButtonConnect->setEnabled(false);
    connectionThread_.start();
}

// Receives the result of a login attempt and sorts it by status: success goes on to acceptLogin,
// an offline farm and a version difference have their own messages, and the rest becomes a general
// status message.
void MainWindow::ConnectionSlot(RecordHandle replyHandle, int status, unsigned errorCode,
                                LoginConnection connection) {
    // Called before the check for a missing reply, as in the other thread slots, so that it also
    // happens after a failed attempt.
    connectionThread_.takeOver();
    KIV_CONTAINER *reply = replyHandle.get();
    ui_->pushButtonConnect->setEnabled(true);
    if (!reply) {
        openInformationBox(this, windowTitle(),
                           QStringLiteral("Server connection error (no container). Contact Render Farm "
                                          "Administrator"));
    } else if (status == KRV_CLOUD_STATUS_OK) {
        // The reply and its connection go to the login: a lease may still
        // have to be chosen, and what the session does not take is freed then.
        acceptLogin(replyHandle, connection, errorCode);
    } else if (status == KRV_CLOUD_STATUS_FARM_OFFLINE) {
        // States 4 and 5 are shown through the general status message with the state as its code.
        // State 6 shows the administrator's own text from the reply.
        const uint32_t farmState = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_FARM_STATUS);
        if (farmState == 4 || farmState == 5) {
            showStatusMessage(windowTitle(), KRV_CLOUD_STATUS_FARM_OFFLINE, int(farmState), QString(), this);
        } else if (farmState == 6) {
            openInformationBox(
                this, windowTitle(),
                QString::asprintf(
                    "%s (code:%u): Render farm service is currently offline.\n\nAdmin Message: %s\n",
                    krvCloudStatusName(KRV_CLOUD_STATUS_FARM_OFFLINE), 9u,
                    recordText(reply, KRV_CLOUD_LOGIN_ADMIN_MESSAGE).toUtf8().constData()));
        }
    } else if (status == KRV_CLOUD_STATUS_SOFTWARE_MISMATCH ||
               status == KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION) {
        const QString version = recordText(reply, KRV_CLOUD_LOGIN_CLIENT_VERSION);
        const QString source = recordText(reply, KRV_CLOUD_LOGIN_INSTALLER_URL).trimmed();
        // The update is offered only if the installer address contains the announced version: for
        // version 3.2 an address ending in setup-3.2.exe qualifies and one ending in setup.exe
        // does not. Otherwise the plain status message with the version appears.
        if (!source.isEmpty() && source.contains(version)) {
            // The reply and its connection wait for the answer: No to an
            // offered update still logs in with them.
            DialogMessageBox::openQuestion(
                QStringLiteral("\nA new version of the vantorel is now available. Would "
                               "you like to download and install it? ?\n"),
                QString(), this,
                [this, replyHandle, connection, status, errorCode, version, source](bool yes) mutable {
                    if (yes) {
                        openDialog(new DialogDownloadVantorel(
                            QString::asprintf(
                                "Updating vantorel to version %s from:\n\n'%s'. \n\nThe Vantorel "
                                "installer will automatically start once the download completes.\n",
                                version.toUtf8().constData(), source.toUtf8().constData()),
                            source, this));
                    } else if (status == KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION) {
                        // Only an optional update lets the login go on after No. After a mismatch,
                        // No ends the attempt.
                        acceptLogin(replyHandle, connection, errorCode);
                    }
                });
        } else {
            showStatusMessage(windowTitle(), KRV_CLOUD_STATUS(status), int(errorCode), version, this);
        }
    } else {
        showStatusMessage(windowTitle(), KRV_CLOUD_STATUS(status), int(errorCode), QString(), this);
        // An automatic login runs with the window not yet shown, so refused credentials have to
        // bring up the form where they can be corrected.
        if (status == KRV_CLOUD_STATUS_ACTIVE_DIRECTORY_INVALID_CREDS) showNormal();
    }
    // A login that did not become the session leaves no connection open: its
    // handle closes it (a held answer's, once the question is answered).
}

// Settles which lease the session uses before the login is completed. Without a lease table the
// login stops with a message, a single lease is taken at once, and with two or more the user
// chooses. An empty table goes on to completeLogin, which returns because the lease id is empty.
void MainWindow::acceptLogin(const RecordHandle &reply, const LoginConnection &connection,
                             unsigned errorCode) {
    // The table is this method's to free: both paths below destroy it, and the one with the
    // chooser does so only after the chooser has read it.
    KIV_LIST *leases = kivContainerBinaryTableGet(reply.get(), KRV_CLOUD_LOGIN_LEASES);
    if (!leases) {
        showStatusMessage(windowTitle(), KRV_CLOUD_STATUS_LEASE_ID_NOT_FOUND, int(errorCode), QString(),
                          this);
        return;
    }
    SessionValues values = sessionCopy();
    // The lease id of an earlier session must not survive, because completeLogin takes a non-empty
    // lid as the sign that a lease was chosen.
    values.lid.clear();
    setSessionState(values);
    const size_t count = kivListCount(leases);
    if (count == 1) takeLease(values, static_cast<KIV_CONTAINER *>(kivListFirst(leases)));
    if (count <= 1) {
        kivContainerListDestroy(leases, __FILE__, __LINE__);
        completeLogin(reply, connection, values);
        return;
    }
    // The chooser keeps copies of the leases; the login waits for the choice.
    auto *chooser = new DialogLeaseSelect(leases, this);
    kivContainerListDestroy(leases, __FILE__, __LINE__);
    // The dialog does not block, so reply, connection and values are captured and stay alive until
    // the choice is made. The lambda is mutable because takeLease writes into its copy of values.
    openDialog(chooser, [this, chooser, reply, connection, values](int result) mutable {
        if (result == 1 && chooser->chosenLease()) {
            takeLease(values, chooser->chosenLease());
            completeLogin(reply, connection, values);
        } else {
            // As long as farmConnection is still null, logoutSession returns at once here and the
            // attempt simply ends.
            logoutSession();
        }
    });
}

// The point where an attempt becomes the session; it goes ahead only with a lease id and a live
// connection. The connection is taken by value because release() changes it.
void MainWindow::completeLogin(const RecordHandle &reply, LoginConnection connection,
                               const SessionValues &values) {
    if (values.lid.isEmpty() || !connection) return;
    // The window hides only if the tray icon is there to bring it back.
    if (trayIcon_->isVisible()) hide();
    // Must come before applyLoginReply, which reads host and port from farmConnection and passes
    // it to the job queue.
    farmConnection = connection.release(); // now the session's
    applyLoginReply(reply.get(), values);
    saveLogin(reply.get());
    // If either bandwidth value is missing the test comes first, and the direct status poll
    // follows when its dialog closes.
    if (registryText("bandwidthUpload").isEmpty() || registryText("bandwidthDownload").isEmpty()) {
        openDialog(new DialogBandWidthTest(1, this), [this](int) { updateView(); });
        return;
    }
    updateView();
}

// Builds the session from the reply and brings the window in line with it. The session values are
// stored before the farm services start and the title is rebuilt.
void MainWindow::applyLoginReply(KIV_CONTAINER *reply, const SessionValues &withLease) {
    // Reset so that the new session can report once that it is out of sync; ConnectStatusSlot sets
    // the flag.
    syncNoticeShown_ = false;
    profileCheckPending_ = true;
    SessionValues values = sessionFromLoginReply(withLease, reply);
    // Host and port are taken from the open connection and not from the form, so the poll, the
    // heartbeat and the logout address the farm that really answered.
    values.farmHost = QString::fromUtf8(kivSslGetHost(farmConnection));
    values.farmPort = kivSslGetPort(farmConnection);
    setSessionState(values);
    takeLoginLists(reply);
    const QString locale = recordText(reply, KRV_CLOUD_LOGIN_LOCALE);
    // A reply without a locale leaves the present one in force.
    if (!locale.isEmpty()) localeName = locale;
    applyTranslation(localeName, recordText(reply, KRV_CLOUD_LOGIN_TRANSLATION));

    KIV_CONTAINER *logo = kivContainerBinaryGetCon(reply, KRV_CLOUD_LOGIN_LOGO);
    if (logo) {
        uint32_t length = 0;
        const uint8_t *bytes = kivContainerBinaryGet(logo, KRV_LOGIN_LOGO_BYTES, &length);
        if (bytes && length) {
            // Kept on disk with access for the owner only, so that showUserLogo finds it at the
            // next start and after a logout. Without a settings folder the logo is only shown.
            if (!settingsFolder.isEmpty())
                kivFileReplace(
                    QFile::encodeName(settingsFolder + QStringLiteral("/user_logo.png")).constData(), bytes,
                    length, 0600);
            setLabelImage(ui_->labelLogo, bytes, length);
        }
        // Destroyed only after the bytes taken from it have been written and shown.
        kivContainerDestroy(logo, __FILE__, __LINE__);
    }
    // The notice is fetched only while the thread is free to take it, so no record is left over
    // without a taker.
    if (!loginUserNotifyThread_.busy())
        if (KIV_CONTAINER *notice = kivContainerBinaryGetCon(reply, KRV_CLOUD_LOGIN_NOTICE))
            loginUserNotifyThread_.startWith(notice);

    setShown(QStringLiteral("Login"), false);
    setShown(QStringLiteral("Logout"), true);
    for (const char *name : kSessionActions)
        setShown(QString::fromLatin1(name), true);
    // Hidden first, because the comparison of installer timestamps below may show it again.
    setShown(QStringLiteral("Update available"), false);
    setShown(QStringLiteral("Render Ready"), values.renderReadyEnabled);
    const struct {
        const char *action;
        const QString &page;
    } pages[] = {{"Website ...", values.renderFarmWebsite},
                 {"Support ...", values.renderFarmSupportPage},
                 {"Purchase Credits", values.renderFarmPurchasePage},
                 {"Forum ...", values.renderFarmForumPage},
                 {"Calculator ...", values.renderFarmCalculatorPage}};
    // A page needs both a commercial farm and an address: a commercial farm without a forum page
    // shows four of the five actions, any other farm none.
    for (const auto &page : pages)
        setShown(QString::fromLatin1(page.action), values.isCommercialRenderFarm && !page.page.isEmpty());
    trayIcon_->setToolTip(values.renderFarmName);

    // The first login stores the farm's installer timestamp. Later ones only compare: with "100"
    // stored and "200" reported the update action appears. The stored value is not changed here,
    // so the action returns at each login while the two differ.
    const QString stamp = registryText("vantorelDownloadTimestampe");
    if (stamp.isEmpty())
        setRegistryText("vantorelDownloadTimestampe", values.installerTimestamp);
    else if (stamp != values.installerTimestamp)
        setShown(QStringLiteral("Update available"), true);

    // Named buffers, because constData() points into them and the pointers must stay valid through
    // the calls below.
    const QByteArray cid = values.cid.toUtf8();
    const QByteArray zrp = values.zrp.toUtf8();
    const QByteArray lid = values.lid.toUtf8();
    const QByteArray host = values.farmHost.toUtf8();
    krvCloudJobQueueStart(farmConnection, cid.constData(), zrp.constData(), lid.constData());
    krvCloudSseListenerStart(3, zrp.constData(), host.constData(), values.farmPort, nullptr, nullptr,
                             nullptr);
    krvCloudHeartbeatAdd(host.constData(), values.farmPort, cid.constData(), zrp.constData(),
                         lid.constData());

    // Relies on farmConnection being set: it locks the login fields and puts the farm's name into
    // the title.
    updateWindowTitle();
    showBalloon(QStringLiteral("Login"), QStringLiteral("Connected to '%1'").arg(values.renderFarmName));
    startLoginPluginCheck();
}

// Takes over a translation from the farm only if it differs from the last one. The hash in the
// registry tells: the same table gives the same SHA-1 and the method returns without a message. An
// empty table, an empty locale and en_US are left alone.
void MainWindow::applyTranslation(const QString &locale, const QString &translation) {
    if (translation.isEmpty() || locale.isEmpty() || locale == QLatin1String("en_US")) return;
    const QByteArray bytes = translation.toUtf8();
    KivraneCStore store;
    const char *sha1 = kivEncryptSha1HexStore(bytes.constData(), uint64_t(bytes.size()), &store);
    // Put into upper case before it is compared and stored, so the case of the hex digits cannot
    // make equal tables look different. A failed hash becomes an empty string.
    const QString hash = QString::fromLatin1(sha1 ? sha1 : "").toUpper();
    if (hash == registryText("LocaleSha1")) return;
    setRegistryText("LocaleSha1", hash);
    if (!settingsFolder.isEmpty())
        kivFileReplace(QFile::encodeName(settingsFolder + QStringLiteral("/locale.dat")).constData(),
                       bytes.constData(), uint64_t(bytes.size()), 0600);
    // Texts looked up from now on use the new table, but widgets already built keep their old
    // ones, hence the hint about a restart.
    loadTranslationTable(bytes.toStdString());
    openInformationBox(this, tr_("Preferences"),
                       QStringLiteral("\n%1.\n\n%2.\n")
                           .arg(tr_("Locale has changed"), tr_("Settings will take effect on next restart")));
}

// The login file gets the reply and the server name; the password goes separately to the secret
// store. If the file cannot be written the password is not stored either, so no secret is kept
// without its login.
void MainWindow::saveLogin(KIV_CONTAINER *reply) {
    if (settingsFolder.isEmpty()) return;
    const QString server = ui_->lineEditUrl->text().trimmed();
    if (!saveLoginFile(settingsFolder + QStringLiteral("/login2.dat"), reply, server)) return;
    secretStore().write(savedLoginKey(server, ui_->lineEditStudio->text(), ui_->lineEditUsername->text()),
                        ui_->lineEditPassword->text().trimmed());
}

// Fills the form from the last login and asks the secret store for the password. True means only
// that a saved login was found; whether it leads to a session is decided later in the callback.
bool MainWindow::loadSavedLogin() {
    SavedLogin saved;
    if (settingsFolder.isEmpty() || !loadLoginFile(settingsFolder + QStringLiteral("/login2.dat"), &saved))
        return false;
    // With a fixed server a different saved host does not replace the built-in one in the field.
    if (!farmServerFixed || saved.server == ui_->lineEditUrl->text()) ui_->lineEditUrl->setText(saved.server);
    ui_->lineEditStudio->setText(saved.studio);
    ui_->lineEditUsername->setText(saved.user);
    if (!saved.logo.isEmpty())
        setLabelImage(ui_->labelLogo, reinterpret_cast<const unsigned char *>(saved.logo.constData()),
                      size_t(saved.logo.size()));
    // The password comes from the secret store; without it the user types it.
    QPointer<MainWindow> window(this);
    secretStore().read(savedLoginKey(saved.server, saved.studio, saved.user),
                       [window](bool found, const QString &secret) {
                           // The store may answer after the window has been destroyed; the
                           // QPointer is null then.
                           if (!window) return;
                           // A password of blanks only counts as missing, because
                           // on_pushButtonConnect_clicked would trim it to nothing and return
                           // without showing the form.
                           if (found && !secret.trimmed().isEmpty()) {
                               window->ui_->lineEditPassword->setText(secret.trimmed());
                               window->on_pushButtonConnect_clicked();
                           } else {
                               window->showNormal();
                           }
                       });
    return true;
}

// Only brings the form to the front. The farm is contacted when the connect button is pressed.
void MainWindow::Login() {
    showNormal();
    setWindowState(windowState() | Qt::WindowActive);
    activateWindow();
}

// ---- Logout, quit, render switch -------------------------------------------------

void MainWindow::Logout() {
    if (!farmConnection) return;
    // The question does not block, so the session may end by other means before the answer comes.
    // logoutSession checks farmConnection again for that reason.
    DialogMessageBox::openQuestion(tr_(kQuestion), QString(), this, [this](bool yes) {
        if (!yes) return;
        logoutSession();
        Login();
    });
}

// A finished thread stays a child of the window until its deleteLater is carried out, so
// isRunning() decides and not mere presence.
bool MainWindow::logoutRunning() const {
    for (LogoutThread *logout : findChildren<LogoutThread *>())
        if (logout->isRunning()) return true;
    return false;
}

void MainWindow::Quit() {
    if (quitting_) return;
    // This question blocks, unlike the one in Logout, since the steps below need the answer.
    // quitting_ is set only after Yes, so No leaves a later Quit possible.
    if (!DialogMessageBox::question(tr_(kQuestion), QString(), this)) return;
    quitting_ = true;
    // Jobs the plug-ins handed over go to the farm first, while the session is open.
    if (submitThread_ && submitThread_->busy()) {
        statusBar()->showMessage(QStringLiteral("Sending the accepted jobs to the farm before quitting ..."));
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // Has to come before logoutSession, which gives the connection away and clears the farm's
        // host.
        sendAcceptedJobs();
        QApplication::restoreOverrideCursor();
        statusBar()->showMessage(QString::fromLatin1(kPoweredBy));
    }
    if (farmConnection) {
        logoutSession();
        // Gives the logout up to 5000 ms and then quits anyway; the destructor waits for a thread
        // that is still at work.
        waitWithEvents([this] { return !logoutRunning(); }, 5000);
    }
    QCoreApplication::quit();
}

// Ends the session on this side at once and leaves the talk with the farm to a LogoutThread, which
// is handed the connection. Without a session it does nothing, so calling it twice does no harm.
void MainWindow::logoutSession() {
    if (!farmConnection) return;
    // If local rendering was switched off, the local state is turned on again without starting the
    // lock thread, and the flag goes to the logout thread instead.
    const bool renderReadyFirst = !sessionState()->localRender;
    if (renderReadyFirst) setLocalRender(true, false);
    // Copied after setLocalRender on purpose: an older copy would write localRender = false back
    // with setSessionState below.
    SessionValues values = sessionCopy();
    auto *logout = new LogoutThread(values.farmHost, values.farmPort, values.cid, values.zrp,
                                    renderReadyFirst, farmConnection, this);
    connect(logout, &QThread::finished, logout, &QObject::deleteLater);
    // Cleared before the thread starts, so no code in this window goes on using a connection that
    // the thread now holds. Host and port are emptied only after the thread was given them; the
    // farm's name stays for the balloon below.
    farmConnection = nullptr;
    values.farmHost.clear();
    values.farmPort = 0;
    setSessionState(values);
    logout->start();

    // Needs farmConnection to be null already: it then unlocks the form and shows the connect
    // button.
    updateWindowTitle();
    setShown(QStringLiteral("Logout"), false);
    // Unlike before, the way back in is offered again.
    setShown(QStringLiteral("Login"), true);
    for (const char *name : {"Website ...", "Support ...", "Purchase Credits", "Forum ...", "Calculator ...",
                             "Update available", "Render Ready"})
        setShown(QString::fromLatin1(name), false);
    for (const char *name : kSessionActions)
        setShown(QString::fromLatin1(name), false);
    // The session's own windows go with it: they show the old session's data.
    if (gpuResources_) gpuResources_->hide();
    if (jobTray_) jobTray_->hide();
    showBalloon(QStringLiteral("Logout"),
                QStringLiteral("%1 '%2'").arg(tr_("Disconnected from"), values.renderFarmName));
    showUserLogo();
}

void MainWindow::renderReady() {
    setLocalRender(!sessionState()->localRender, true);
}

// The session value is stored in each case. Menu text, balloon and farm call follow only if the
// farm offers the switch and the lock thread is not running. tellFarm is false for a logout and
// for a change that the farm itself asked for.
void MainWindow::setLocalRender(bool enabled, bool tellFarm) {
    SessionValues values = sessionCopy();
    values.localRender = enabled;
    setSessionState(values);
    if (!values.renderReadyEnabled || userNodeLockThread_.isRunning()) return;
    if (QAction *action = menuAction(QStringLiteral("Render Ready"))) {
        action->setText(enabled ? QStringLiteral("Render Ready") : QStringLiteral("Render Disabled"));
        // Icons belong to the tray menu only; in the action bar the actions are shown by text, as
        // buildActions set them up.
        if (trayMenu_->actions().contains(action))
            action->setIcon(QIcon(enabled ? QStringLiteral(":/icons/resources/icon_glow_green.png")
                                          : QStringLiteral(":/icons/resources/icon_glow_red.png")));
    }
    if (enabled)
        showBalloon(QStringLiteral("Local Rendering Enabled"),
                    QStringLiteral("Local host will render network jobs"));
    else
        showBalloon(QStringLiteral("Local Rendering Disabled"),
                    QStringLiteral("Local host rendering is now disabled"));
    if (tellFarm) userNodeLockThread_.start();
}

void MainWindow::on_pushButtonPasswordreset_clicked() {
    // With a fixed farm the field is hidden but still holds the host, so the user is not asked for
    // an address that cannot be typed.
    const QString server = ui_->lineEditUrl->text().trimmed();
    if (server.isEmpty()) {
        openInformationBox(this, windowTitle(), QStringLiteral("Render Farm URL address is required!!."));
        return;
    }
    DialogPasswordReset reset(server, this);
    reset.exec();
}

// ---- Menu slots that show windows or pages ----------------------------------------

void MainWindow::showWebsite() {
    // The address is read at the click, so it is the one from the latest login or status reply.
    openFarmAddress(sessionState()->renderFarmWebsite);
}
void MainWindow::showSupport() {
    openFarmAddress(sessionState()->renderFarmSupportPage);
}
void MainWindow::showBuyCredits() {
    openFarmAddress(sessionState()->renderFarmPurchasePage);
}
void MainWindow::showForum() {
    openFarmAddress(sessionState()->renderFarmForumPage);
}
void MainWindow::showCalculator() {
    openFarmAddress(sessionState()->renderFarmCalculatorPage);
}

// The connections end with the dialog. showSettings makes a new one each time and therefore wires
// it each time.
void MainWindow::wireSettingsWindow(DialogSettings *settings) {
    connect(settings, &DialogSettings::TestJobSubmittedSignal, this, [this] {
        showNotification(9, QStringLiteral("Sample Job"), QStringLiteral("Test job successfully submitted"));
    });
    connect(settings, &DialogSettings::PluginCheckRequested, this, &MainWindow::PluginCheckTimerSlot);
}

void MainWindow::wirePluginManager(DialogPluginManager *manager) {
    connect(manager, &DialogPluginManager::PluginCheckRequested, this, &MainWindow::PluginCheckTimerSlot);
}

void MainWindow::showSettings() {
    DialogSettings settings(this);
    wireSettingsWindow(&settings);
    settings.exec();
    // exec() returns when the dialog closes, and the stay-on-top setting may have changed by then.
    // Windows not made yet are skipped.
    if (jobQueue_) jobQueue_->applyStayOnTop();
    if (transferWindow_) transferWindow_->applyStayOnTop();
    if (eventsWindow_) eventsWindow_->applyStayOnTop();
    if (farmJobQueue_) farmJobQueue_->applyStayOnTop();
}

void MainWindow::showTransfers() {
    // Made at the first use and kept until the destructor, so closing the view need not lose the
    // window.
    if (!transferWindow_) transferWindow_ = new DialogTransfer();
    transferWindow_->show();
    transferWindow_->raise();
    transferWindow_->activateWindow();
}

void MainWindow::on_pushButtonMinimize_clicked() {
    hide();
}

// The event is ignored on both paths, so Qt does not close the window by itself. With a tray the
// program goes on in the background; without one Quit decides, and No leaves the window open.
void MainWindow::closeEvent(QCloseEvent *event) {
    if (trayIcon_ && trayIcon_->isVisible()) {
        hide();
        event->ignore();
        return;
    }
    // Without a tray the window is the program: closing it asks as Quit does.
    event->ignore();
    Quit();
}

// A frameless window has no title bar to drag, so drag_ gets the mouse presses and moves and
// shifts the window.
void MainWindow::mousePressEvent(QMouseEvent *event) {
    drag_.press(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}

// ---- Status poll, application events and notices ----------------------------------

void MainWindow::updateView() {
    if (farmConnection) {
        // Holding the snapshot keeps the five values from the same state, even if setSessionState
        // replaces the current one meanwhile.
        const std::shared_ptr<const SessionValues> state = sessionState();
        connectStatusThread_.startFor(state->farmHost, state->farmPort, state->cid, state->zrp, state->lid);
    }
    // The tray takes its jobs from the local queue window, so both must exist; the first good
    // status reply makes them.
    if (jobTray_ && jobQueue_) jobTray_->updateJobs(jobQueue_->jobList());
}

// Applies one status poll: session values and limits first, then events, credit notices and the
// sync check, and the windows last. The windows come last because an out-of-sync reply must return
// before it makes any.
void MainWindow::ConnectStatusSlot(RecordHandle replyHandle, int status, unsigned errorCode) {
    Q_UNUSED(errorCode);
    connectStatusThread_.takeOver();
    KIV_CONTAINER *reply = replyHandle.get();
    if (!reply) return;
    // A failed poll's record carries no status: applied, it would zero the
    // limits and credits and tell the user that no credits are left.
    if (status != KRV_CLOUD_STATUS_OK) return;
    // Starts from a copy of the present session, since a status reply updates a session that the
    // login has already filled.
    const SessionValues values = sessionFromStatusReply(sessionCopy(), reply);
    setSessionState(values);
    if (jobQueue_) jobQueue_->updateUserTraffic();
    krvCloudDownloadClientSet(values.downloadClientNode.toUtf8().constData(),
                              values.downloadClientPath.toUtf8().constData());
    krvCloudSyncSetMaxProjectSize(values.maxUploadSizeGB);
    krvCloudSyncSetStorage(values.curSyncStorageGb, values.maxSyncStorageTb);

    // The card list is decoded only when the farm allows the view and the window has been opened.
    if (values.showGpuResources && gpuResources_) {
        const std::string cards = kivContainerText(reply, KRV_CLOUD_QUEUE_QUERY_GPU_CARDS);
        if (KIV_LIST *list = kivContainerJsonListDecode(cards.c_str(), krvContainerGpuCard))
            gpuResources_->updateGpuList(list);
    }

    if (KIV_LIST *events = kivContainerBinaryTableGet(reply, KRV_CLOUD_QUEUE_QUERY_EVENTS)) {
        // Popping takes each event out of the list, so the destroy call below frees the emptied
        // list and not the records given to the event thread.
        while (auto *event = static_cast<KIV_CONTAINER *>(kivListPop(events))) {
            // Number and time are set here: the time is this computer's clock when the poll
            // arrived. The false passed to append marks the event as the farm's and not the
            // client's own.
            kivContainerSet(event, KRV_CLOUD_EVENT_TICK, nextFarmEventNumber());
            kivContainerSet(event, KRV_CLOUD_EVENT_TIME, uint32_t(kivTimeNowSecs()));
            eventThread_.append(event, false);
        }
        kivContainerListDestroy(events, __FILE__, __LINE__);
    }

    // Each credit notice appears once per episode. Polls with an invalid, invalid, valid and again
    // invalid lease open the box at the first and the fourth. With a valid lease, credits of 5,
    // -2, -3, 1 and -1 warn at -2 and at -1.
    if (!values.isLeaseValid) {
        if (!noCreditsNoticeShown_) {
            noCreditsNoticeShown_ = true;
            openInformationBox(this, windowTitle(),
                               QStringLiteral("\nYou currently do not have any render credits left in "
                                              "your account.\n\nPlease add more credits to continue "
                                              "rendering.\n"));
        }
    } else {
        noCreditsNoticeShown_ = false;
        if (values.availableRenderCredits >= 0) {
            lowCreditsNoticeShown_ = false;
        } else if (!lowCreditsNoticeShown_) {
            lowCreditsNoticeShown_ = true;
            openInformationBox(this, windowTitle(),
                               QStringLiteral("This is a friendly warning: You are currently low on "
                                              "credits. To make sure your render(s) continue, please "
                                              "add more credits."));
        }
    }

    if (statusOutOfSync(values.renderFarmName, values.cid, reply, syncNoticeShown_)) {
        // Set before the box opens, because the box does not block and polls keep arriving behind
        // it. The next login clears it.
        syncNoticeShown_ = true;
        // The session ends once the user has read why.
        openInformationBox(
            this, windowTitle(),
            tr_("The Vantorel Interface and Render Farm Server are out of sync.\n\n Please relogin.\n"),
            QMessageBox::Ok, [this](QMessageBox::StandardButton) {
                logoutSession();
                Login();
            });
        // The reply belongs to the session just ended: it makes no windows.
        return;
    }

    // The queue windows and the job tray are made by the first good reply of a run and then kept.
    // Until then the menu slots that show them return without doing anything.
    if (!jobQueue_) jobQueue_ = new DialogJobQueue(this);
    jobQueue_->setWindowState(jobQueue_->windowState() | Qt::WindowActive);
    if (!farmJobQueue_) farmJobQueue_ = new DialogFarmJobQueue(this);
    farmJobQueue_->setWindowState(farmJobQueue_->windowState() | Qt::WindowActive);
    farmJobQueue_->updateStatus(kivContainerBinaryGetCon(reply, KRV_CLOUD_QUEUE_QUERY_FARM_QUEUE));
    if (!jobTray_) {
        jobTray_ = new DialogJobTray(this);
        jobTray_->hide();
        jobTray_->setWindowState(jobTray_->windowState() | Qt::WindowActive);
    }
}

// Sends the client's own events through the same thread and slot as the farm's. The true marks
// them as own, which keeps the slot from showing a second "Job Complete" notice.
void MainWindow::postApplicationEvent(const QString &qid, const QString &jobId, int category, int level,
                                      const QString &subject, const QString &message) {
    eventThread_.append(makeApplicationEvent(qid, jobId, category, level, subject, message), true);
}

// Handles one event in two stages: some types cause an action or a notice, and then the event,
// whatever its type, goes to the pending plug-in list and the events window.
void MainWindow::ApplicationEventSlot(RecordHandle eventHandle, bool own) {
    eventThread_.takeOver();
    KIV_CONTAINER *event = eventHandle.get();
    if (!event) return;
    const uint32_t type = KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_TYPE);
    const int application = int(KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_TEMPLATE));
    const QString jobId = recordText(event, KRV_CLOUD_EVENT_JOB_ID);
    const QJsonObject pluginEvent = pluginEventObject(event);

    if (application == KRV_TEMPLATE_UNREAL && (type == 0 || type == 4 || type == 5))
        showNotification(KRV_TEMPLATE_UNREAL, QString::fromLatin1(krvNotifyTypeText(int(type))),
                         QStringLiteral("Job: %1").arg(jobId));
    if ((type == kNotifyImagePreview || type == kNotifySnapshotImage) && jobTray_) {
        uint32_t length = 0;
        if (uint8_t *bytes = kivContainerCompressGet(event, KRV_CLOUD_EVENT_PREVIEW, &length)) {
            jobTray_->addPreviewImage(jobId, int(KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_FRAME)), bytes,
                                      int(length));
            // The unpacked image belongs to this slot and is freed here, so addPreviewImage must
            // be done with the bytes when it returns.
            KIV_FREE(bytes);
        }
    }
    switch (type) {
    case kNotifyUserNodeUnlock:
        // The farm asked for this change, so it is not reported back.
        setLocalRender(true, false);
        break;
    case kNotifySubmitTestJob:
        submitTestJob();
        break;
    case kNotifyJobComplete:
        // The client's own events carry this type too; their posters tell
        // the user themselves, and an error is no completed job.
        if (!own)
            showNotification(application, QStringLiteral("Job Complete"),
                             QStringLiteral("Job: %1").arg(jobId));
        break;
    case kNotifySliceComplete:
        // sliceNoticeTimes_ is kept between events so that the job and the current time decide
        // whether another notice is due; a job with many slices need not raise one for each.
        if (sliceNoticeDue(sliceNoticeTimes_, jobId, kivTimeNowSecs()))
            showNotification(application, QStringLiteral("Slice Complete"),
                             QStringLiteral("Downloaded frames for '%1' ").arg(jobId));
        break;
    default:
        break;
    }
    {
        // The inner block holds the lock for the append alone and releases it before the window
        // work. pendingPluginEventList reads the list under the same lock.
        QMutexLocker locker(&pendingPluginEventsLock_);
        pendingPluginEvents_.append(pluginEvent);
    }
    // Makes the events window if there is none yet, without showing it, so the pointer used next
    // is not null.
    displayEventList(false);
    eventsWindow_->addEvent(int(KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_LEVEL)),
                            recordText(event, KRV_CLOUD_EVENT_SUBJECT),
                            recordText(event, KRV_CLOUD_EVENT_MESSAGE));
}

void MainWindow::submitTestJob() {
    const std::shared_ptr<const SessionValues> state = sessionState();
    // The host is checked as well as the connection, since logoutSession empties it in the session
    // values.
    if (!farmConnection || state->farmHost.isEmpty()) return;
    // The queue is picked from those the mask opens to this user, with a random number as the
    // second input. A negative result means that none is open.
    const int priority = testJobPriority(state->renderQueuePriorityMask, kivEncryptRandomUint());
    if (priority < 0) {
        qDebug("Test job requested, but no render queue is open to this user: none submitted.");
        return;
    }
    // The thread gets its own values and is a child of this window. It deletes itself after
    // finishing, and the destructor waits for one that is still running.
    auto *job = new TestJobThread(state->farmHost, state->farmPort, state->studioName, state->cid, state->lid,
                                  state->zrp, state->username, uint32_t(priority), this);
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start();
}

void MainWindow::showNotification(int applicationType, const QString &title, const QString &text) {
    if (applicationType == KRV_TEMPLATE_UNREAL) {
        auto *notice = new DialogNotify(title, text, this);
        // The notice is not modal and nothing here keeps a pointer to it, so it has to free itself
        // on closing.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->show();
        return;
    }
    showBalloon(title, text);
}

// Returns a copy taken under the lock, so the caller can go through it while new events are being
// added.
QList<QJsonObject> MainWindow::pendingPluginEventList() const {
    QMutexLocker locker(&pendingPluginEventsLock_);
    return pendingPluginEvents_;
}

// With show false it only makes sure the window exists, so that events can be collected before the
// user first opens it.
void MainWindow::displayEventList(bool show) {
    if (!eventsWindow_) eventsWindow_ = new DialogEvents(nullptr);
    if (!show) return;
    eventsWindow_->show();
    eventsWindow_->setWindowState(eventsWindow_->windowState() | Qt::WindowActive);
    eventsWindow_->activateWindow();
}

void MainWindow::showEventList() {
    displayEventList(true);
}

void MainWindow::showJobQueue() {
    if (!jobQueue_) return;
    jobQueue_->show();
    jobQueue_->raise();
}

void MainWindow::showFarmJobQueue() {
    if (!farmJobQueue_) return;
    farmJobQueue_->show();
    farmJobQueue_->raise();
}

void MainWindow::showGpuResources() {
    if (!gpuResources_) {
        gpuResources_ = new DialogGpuResources(this);
        gpuResources_->show();
        gpuResources_->activateWindow();
        // The style is applied once, after the new window has been shown. On later calls the
        // show() below is enough to bring back a window that logoutSession hid.
        gpuResources_->applyHostStyle();
    }
    gpuResources_->show();
}

void MainWindow::showJobTray() {
    if (!jobTray_) return;
    jobTray_->show();
    jobTray_->raise();
}

void MainWindow::LoginUserNotifySlot(RecordHandle noticeHandle) {
    loginUserNotifyThread_.takeOver();
    KIV_CONTAINER *notice = noticeHandle.get();
    if (!notice) return;
    // loginNoticeDue decides whether the notice is shown at all. The record is released with
    // noticeHandle, so the dialog must not keep pointers into it.
    if (loginNoticeDue(notice)) {
        // The window reads the notice as it is made; it stays this slot's.
        openDialog(new DialogLoginUserNotify(notice, this));
    }
}

void MainWindow::checkAppProfilesAsync() {
    // A request made while a check is running is dropped and not queued. The result arrives in
    // UpdateAppProfilesSlot.
    if (!appProfilesCheckThread_.isRunning()) appProfilesCheckThread_.start();
}
