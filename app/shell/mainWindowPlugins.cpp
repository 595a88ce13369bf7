// The main window's face of the plug-in check and update: the hourly trigger,
// the questions and notices about plug-ins to install or update, the hand-over
// of a check's result to the update worker, the once-per-login prompt about
// application installation paths, and the client update action. The slots run
// on the GUI thread and wait on nothing: the check, the update and the path
// check each run on a worker and answer by queued signal.
#include "shell/mainWindow.h"

#include <QAction>
#include <QMessageBox>

#include <memory>

#include "KivraneContainer.h"
#include "uiClock.h"
#include "common/appMessageBox.h"
#include "session/appSessionState.h"
#include "settings/appProfilesCheck.h"
#include "settings/manualPluginPath.h"
#include "settings/pluginUpdate.h"
#include "settings/DialogPluginManager.h"
#include "settings/clientUpdate.h"

namespace {

constexpr uint32_t kPluginCheckMs = 3600000;

// The lines of a question: the heading filled with the farm's name, one line per name, the closing text.
QString listedText(const char *heading, const QString &farmName, const QString &linePrefix,
                   const QStringList &names, const char *closing) {
    QString text = QString::asprintf(heading, farmName.toUtf8().constData());
    for (const QString &name : names)
        text += linePrefix + name + QLatin1Char('\n');
    return text + QString::fromLatin1(closing);
}

const QMessageBox::StandardButtons kYesNo = QMessageBox::Yes | QMessageBox::No;

} // namespace

void MainWindow::buildPluginParts() {
    pluginCheckThread_ = new PluginCheckThread(this);
    pluginUpdateThread_ = new PluginUpdateThread(this);
    connect(pluginCheckThread_, &PluginCheckThread::PluginCheckSignal, this, &MainWindow::PluginCheckSlot);
    // A check that ends after a logout found no farm to ask: nothing to tell.
    connect(pluginCheckThread_, &PluginCheckThread::PluginCheckMessgeSignal, this, [this](QString text) {
        if (farmConnection) PluginMessageSlot(text);
    });
    connect(pluginCheckThread_, &PluginCheckThread::UpdateAppProfilesSignal, this,
            &MainWindow::UpdateAppProfilesSlot);
    connect(pluginUpdateThread_, &PluginUpdateThread::PluginActiveProcessSignal, this,
            &MainWindow::PluginActiveProcessSlot);
    connect(pluginUpdateThread_, &PluginUpdateThread::PluginStatuSignal, this, &MainWindow::PluginStatuSlot);
    connect(pluginUpdateThread_, &PluginUpdateThread::PluginMessageSignal, this,
            &MainWindow::PluginMessageSlot);

    const struct {
        const char *action;
        void (MainWindow::*slot)();
    } menu[] = {{"Update available", &MainWindow::softInstallSlot},
                {"Transfers", &MainWindow::showTransfers},
                {"Check for updates", &MainWindow::PluginCheckTimerSlot}};
    for (const auto &entry : menu)
        if (QAction *action = menuAction(QString::fromLatin1(entry.action)))
            connect(action, &QAction::triggered, this, entry.slot);

    pluginCheckTimer_ = new ClockTimer(this);
    connect(pluginCheckTimer_, &ClockTimer::timeout, this, &MainWindow::PluginCheckTimerSlot);
    pluginCheckTimer_->start(kPluginCheckMs);
    pluginCheckThread_->checkAllowed = true;
}

void MainWindow::endPluginParts() {
    pluginCheckTimer_->stop();
    // A farm that holds its answer must not hold the quit: the requests in flight end now.
    pluginCheckThread_->stopRequests();
    pluginUpdateThread_->stopRequests();
    pluginCheckThread_->wait();
    pluginUpdateThread_->wait();
    appProfilesCheckThread_.wait();
}

void MainWindow::startLoginPluginCheck() {
    profileCheckPending_ = true;
    setManualPluginPathUsed(false);
    PluginCheckTimerSlot();
}

void MainWindow::PluginCheckTimerSlot() {
    if (!farmConnection || pluginCheckThread_->isRunning() || !pluginCheckThread_->checkAllowed) return;
    pluginCheckThread_->checkAllowed = false;
    pluginCheckThread_->start();
}

void MainWindow::PluginCheckSlot(QStringList names, ListHandle packages) {
    pluginCheckThread_->takeOver();
    const std::shared_ptr<const SessionValues> session = sessionState();
    // A list the update does not take is released with its last holder, also
    // one that came while an update ran. The next check waits until this one
    // is handled.
    const auto handled = [this, names, packages](bool update) {
        if (update && !pluginUpdateThread_->isRunning()) {
            pluginUpdateThread_->setWork(names, ListHandle(packages).release()); // out of every copy
            pluginUpdateThread_->start();
        }
        checkAppProfilesAsync();
        pluginCheckThread_->checkAllowed = true;
    };
    if (names.isEmpty() || (session->pluginAutoUpdate && !manualPluginPathUsed())) {
        handled(!names.isEmpty());
        return;
    }
    setManualPluginPathUsed(false);
    openInformationBox(this, windowTitle(),
                       listedText("\nThe following %s application plugins need to be installed or "
                                  "updated:\n\n",
                                  session->renderFarmName, QString(), names,
                                  "\nPlease close any related applications before proceeding.\n\n "
                                  "Continue with the plugin update ? \n"),
                       kYesNo, [session, handled](QMessageBox::StandardButton answer) {
                           handled(session->pluginAutoUpdate || answer == QMessageBox::Yes);
                       });
}

void MainWindow::PluginActiveProcessSlot(QStringList names) {
    if (names.isEmpty()) return;
    openInformationBox(this, windowTitle(),
                       listedText("\nOne or more application plugins are available for an update.\n\n "
                                  "Please close the following application(s):\n\n",
                                  QString(), QStringLiteral("   "), names, "\nRetry plugin update ? \n"),
                       kYesNo, [this](QMessageBox::StandardButton answer) {
                           if (answer == QMessageBox::Yes && farmConnection) PluginCheckTimerSlot();
                       });
}

void MainWindow::PluginStatuSlot(QStringList names) {
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->pluginAutoUpdate) {
        showBalloon(QStringLiteral("Automatic Plugin Installation"),
                    QStringLiteral("Applications plugins successfully updated."));
        return;
    }
    openInformationBox(this, windowTitle(),
                       listedText("\nThe following %s application plugins have been updated:\n\n",
                                  session->renderFarmName, QStringLiteral("   "), names,
                                  "\nIf there are any applications that are installed in non-standard "
                                  "installation paths use the Plugin Manager to manually add the paths "
                                  "(Settings->Plugin Manager).\n\nWould you like to open the plugin manager "
                                  "now ?\n\n"),
                       kYesNo, [this](QMessageBox::StandardButton answer) {
                           if (answer != QMessageBox::Yes) return;
                           auto *manager = new DialogPluginManager(this);
                           wirePluginManager(manager);
                           openDialog(manager);
                       });
}

void MainWindow::PluginMessageSlot(QString text) {
    DialogMessageBox::openAlert(QStringLiteral("Plugin Manager"), text, this);
}

void MainWindow::UpdateAppProfilesSlot(QStringList attentionList) {
    if (attentionList.isEmpty() || !profileCheckPending_) return;
    profileCheckPending_ = false;
    openInformationBox(
        this, windowTitle(),
        listedText("\nThe following %s application installation paths need to be set or updated:  \n\n",
                   sessionState()->renderFarmName, QStringLiteral("   "), attentionList,
                   "\nWould you like to open the plugin manager now to update your settings?\n\n"),
        kYesNo, [this](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes) return;
            auto *manager = new DialogPluginManager(this);
            wirePluginManager(manager);
            openDialog(manager);
        });
}

void MainWindow::softInstallSlot() {
    openInformationBox(
        this, QStringLiteral("Software update"), QStringLiteral("Proceed to update to a new version ?"),
        kYesNo, [this](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes) return;
            openDialog(new DialogDownloadVantorel(QStringLiteral("Downloading update. Installer will "
                                                                 "auto-start when download has "
                                                                 "completed..."),
                                                  sessionState()->installerUrl, this));
        });
}
