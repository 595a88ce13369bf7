// The main window's face of the plug-ins' local request server: the server
// itself, the handlers with what they ask of the window (notices, windows,
// events) and the submit worker that takes request 7's checked jobs. All of
// it runs on the GUI thread except the worker, whose results come back as
// queued signals. At quit the jobs the worker accepted are sent first, within
// a bound on the clock, the event loop running meanwhile; each one given up
// is logged and posted as a failed job before the port closes.
#include "shell/mainWindow.h"

#include "shell/appTransfer.h"
#include "forms/jobFormGeneric.h"
#include "forms/jobFormAe.h"
#include "forms/jobFormHoudini.h"
#include "forms/jobFormKeyShot.h"
#include "forms/jobFormUnreal.h"
#include "plugins/pluginRequestServer.h"
#include "plugins/pluginRequestHandlers.h"
#include "submit/appJobRecord.h"
#include "submit/appSubmitThread.h"

#include "korvalinStatus.h"

#include <QCoreApplication>
#include <QDebug>

#include "uiClock.h"

void MainWindow::buildPluginServer() {
    submitThread_ = new SubmitThread(this);
    connect(submitThread_, &SubmitThread::jobSubmitted, this, &MainWindow::pluginJobSubmitted,
            Qt::QueuedConnection);
    connect(submitThread_, &SubmitThread::jobNotSent, this, &MainWindow::pluginJobNotSent,
            Qt::QueuedConnection);
    PluginRequestHooks hooks;
    hooks.notify = [this](TEMPLATE_ID templateId, const QString &title, const QString &text) {
        showNotification(int(templateId), title, text);
    };
    hooks.postEvent = [this](const QString &qid, const QString &jobId, int category, int level,
                             const QString &subject, const QString &message) {
        postApplicationEvent(qid, jobId, category, level, subject, message);
    };
    hooks.pollEvents = [this](QJsonObject &reply, const QString &sessionId) {
        return pollPluginEvents(pendingPluginEvents_, pendingPluginEventsLock_, reply, sessionId);
    };
    hooks.submitJob = [this](const QJsonObject &request, TEMPLATE_ID templateId) {
        submitThread_->enqueue(request, templateId);
    };
    hooks.openJobForm = [this](QJsonObject &request, const PluginSession &session) {
        return openJobForm(request, session);
    };
    hooks.showWindow = [this](int request, TEMPLATE_ID templateId) {
        switch (request) {
        case 6: // the queue and tray windows exist from the first status reply
            showJobQueue();
            if (jobQueue_) jobQueue_->applyHostStyle(templateId);
            break;
        case 23:
            showTransfers();
            transferWindow_->applyHostStyle();
            break;
        case 28:
            showGpuResources();
            break;
        case 29:
            showJobTray();
            if (jobTray_) jobTray_->applyHostStyle();
            break;
        default:
            break;
        }
    };
    pluginRequests_ = new PluginRequestHandlers(std::move(hooks));
    PluginRequestHandlers *requests = pluginRequests_;
    pluginRequestServer_ = new PluginRequestServer(
        [requests](const QJsonObject *request) { return requests->serve(request); }, this);
    if (!pluginRequestServer_->listen()) {
        delete pluginRequestServer_;
        pluginRequestServer_ = nullptr;
    }
}

void MainWindow::sendAcceptedJobs() {
    if (!waitWithEvents([this] { return !submitThread_->busy(); }, kQuitSendLimitMs)) {
        submitThread_->abandon();
        // A collection ends within a clock second of being told; a submission
        // under way ends with the farm's answer or its own time-out.
        constexpr uint32_t kLetGoMs = 10000;
        waitWithEvents([this] { return submitThread_->isFinished(); }, kLetGoMs);
    }
    // The last results and reports, queued by the worker, are handled before the port closes.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void MainWindow::pluginJobNotSent(const QString &jobId, uint templateId) {
    constexpr int kJobCategory = 3, kErrorLevel = 3;
    const QString text =
        QStringLiteral("Error submitting job '%1'. The client quit before the job was sent.").arg(jobId);
    qWarning().noquote() << QStringLiteral("Job '%1' (application %2) was not sent: the client quit first.")
                                .arg(jobId)
                                .arg(templateId);
    postApplicationEvent(QString(), jobId, kJobCategory, kErrorLevel, QStringLiteral("Job Submission"), text);
}

void MainWindow::endPluginServer() {
    delete pluginRequestServer_;
    pluginRequestServer_ = nullptr;
    delete pluginRequests_;
    pluginRequests_ = nullptr;
    submitThread_->stop();
}

KRV_CLOUD_STATUS MainWindow::openJobForm(const QJsonObject &request, const PluginSession &session) {
    QDialog *form = nullptr;
    if (session.templateId == KRV_TEMPLATE_HOUDINI) {
        form = new DialogJobFormHoudini(session, request, this);
    } else if (session.templateId == KRV_TEMPLATE_KEYSHOT) {
        auto *keyShot = new DialogJobFormKeyShot(session, request, this);
        connect(keyShot, &DialogJobFormKeyShot::JobSubmittedSignal, this, &MainWindow::pluginJobSubmitted);
        form = keyShot;
    } else if (session.templateId == KRV_TEMPLATE_UNREAL) {
        auto *unreal = new DialogJobFormUnrealEngine(session, request, this);
        connect(unreal, &DialogJobFormUnrealEngine::JobSubmittedSignal, this,
                &MainWindow::pluginJobSubmitted);
        form = unreal;
    } else if (session.templateId == KRV_TEMPLATE_AFTER_EFFECTS) {
        // One form per After Effects project folder: a second request while
        // one is open opens none.
        if (openAeProjectFolders.contains(jsonObjectString(request, QStringLiteral("projectFolder"))))
            return KRV_CLOUD_STATUS_OK;
        auto *afterEffects = new DialogJobFormAfterEffects(session, request, this);
        connect(afterEffects, &DialogJobFormAfterEffects::JobSubmittedSignal, this,
                &MainWindow::pluginJobSubmitted);
        form = afterEffects;
    } else { // every template without a form of its own gets the generic one
        auto *generic = new DialogJobForm(session, request, this);
        connect(generic, &DialogJobForm::JobFormCompleteSignal, this, &MainWindow::JobFormCompleteSlot);
        form = generic;
    }
    // Each form shows itself, non-modal; deleted when closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->activateWindow();
    return KRV_CLOUD_STATUS_OK;
}

void MainWindow::JobFormCompleteSlot(QJsonObject jobDescription) {
    QMutexLocker locker(&pendingPluginEventsLock_);
    pendingPluginEvents_.append(jobDescription);
}

void MainWindow::pluginJobSubmitted(const QString &qid, const QString &jobId, uint templateId, int status) {
    constexpr int kJobCategory = 3, kInfoLevel = 1, kErrorLevel = 3;
    const QString subject = QStringLiteral("Job Submission");
    if (status == int(KRV_CLOUD_STATUS_OK)) {
        const QString text = QStringLiteral("Job '%1' submitted successfully.").arg(jobId);
        showNotification(int(templateId), QStringLiteral("New Job Submission"), text);
        postApplicationEvent(qid, jobId, kJobCategory, kInfoLevel, subject, text);
    } else {
        postApplicationEvent(
            qid, jobId, kJobCategory, kErrorLevel, subject,
            QStringLiteral("Error submitting job '%1'. status='%2'")
                .arg(jobId, QString::fromUtf8(krvCloudStatusName(KRV_CLOUD_STATUS(status)))));
    }
}
