// The main window's face of the plug-ins' local request server: the server
// itself, the handlers with what they ask of the window (notices, windows,
// events) and the submit worker that takes request 7's checked jobs. All of
// it runs on the GUI thread except the worker, whose results come back as
// queued signals.
#include "mainWindow.h"

#include "shell/pluginRequestServer.h"
#include "shell/pluginRequestHandlers.h"
#include "submit/appSubmitThread.h"

#include "korvalinStatus.h"

void MainWindow::buildPluginServer() {
    submitThread_ = new SubmitThread(this);
    connect(submitThread_, &SubmitThread::jobSubmitted, this, &MainWindow::pluginJobSubmitted,
            Qt::QueuedConnection);
    PluginRequestHooks hooks;
    hooks.notify = [this](TEMPLATE_ID, const QString &title, const QString &text) {
        showBalloon(title, text);
    };
    hooks.submitJob = [this](const QJsonObject &request, TEMPLATE_ID templateId) {
        submitThread_->enqueue(request, templateId);
    };
    hooks.showWindow = [this](int request, TEMPLATE_ID) {
        if (request == 23) showTransfers();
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

void MainWindow::endPluginServer() {
    delete pluginRequestServer_;
    pluginRequestServer_ = nullptr;
    delete pluginRequests_;
    pluginRequests_ = nullptr;
    submitThread_->stop();
}

void MainWindow::pluginJobSubmitted(const QString &, const QString &jobId, uint, int status) {
    // The notice for an accepted job only; a refused one is an error event.
    if (status == int(KRV_CLOUD_STATUS_OK))
        showBalloon(QStringLiteral("New Job Submission"),
                    QStringLiteral("Job '%1' submitted successfully.").arg(jobId));
}
