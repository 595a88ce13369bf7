/*
 * Downloads a new installer into a private temporary folder, starts it and ends the client. The
 * dialog sorts the source text into a kind and picks the worker for it: an HTTP download for an
 * https address, or a farm connection for a farm file. The worker's run() calls fetch() off the
 * GUI thread and emits one finished signal, after which the dialog either starts the file or shows
 * an error. The folder stays once the installer has started; after a failure or a cancel it is
 * removed. A worker needs its request set before it starts.
 */
#include "settings/clientUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

#include "common/appMessageBox.h"
#include "KivraneChilkat.h"
#include "cloudApiRequests.h"
#include "uiClock.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "cloudApiTransfer.h"
#include "uiRequestThread.h"
#include "uiTranslatePass.h"
#include "session/appRegistry.h"

namespace {

const char kErrorText[] = "Error updating to latest installer. Please contact Render Farm Administrator";
const char kTargetName[] = "new-vantorel-version";
const uint32_t kProgressIntervalMs = 1000;

// A local static is built on first use, so the hook can be set whatever order static objects are
// built in. While it is empty, startInstaller() ends the application through Qt.
std::function<void(int)> &exitHook() {
    static std::function<void(int)> hook;
    return hook;
}

// The private folder with whatever is in it; nothing else is touched.
void removeFolder(const QString &folder) {
    // An empty path would make QDir mean the current directory, and its whole content would be
    // deleted.
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

} // namespace

UpdateSourceKind updateSourceKind(const QString &source) {
    if (source.isEmpty()) return UpdateSourceKind::Refused;
    // Strict mode makes a malformed address invalid instead of repairing it.
    const QUrl url(source, QUrl::StrictMode);
    if (url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        !url.host().isEmpty())
        return UpdateSourceKind::Https;
    // Plain http, any other scheme, and a file already on this computer are never fetched or run.
    if (source.contains(QLatin1String("http"), Qt::CaseInsensitive) ||
        source.contains(QLatin1String("://")) || QFileInfo::exists(source))
        return UpdateSourceKind::Refused;
    return UpdateSourceKind::FarmFile;
}

void setClientExitHook(std::function<void(int code)> hook) {
    // An empty function brings back the default exit.
    exitHook() = std::move(hook);
}

bool startInstallerProgram(const QString &path) {
    // Replaces the permissions as a whole, and must come before the start because a file without
    // the execute right cannot be launched. The start is detached, so the installer outlives the
    // client.
    if (!QFile::setPermissions(path,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    // The installer runs with the user's rights; what it needs beyond them it asks for itself.
    return QProcess::startDetached(path, QStringList());
}

// ---- The workers --------------------------------------------------------------------

InstallerDownloadThread::~InstallerDownloadThread() {
    stop();
    wait();
}

void InstallerDownloadThread::setRequest(const QString &source, const QString &target) {
    // The source is sent as UTF-8, while the target uses the local file name encoding and is read
    // back with decodeName(). The worker reads both without a lock, so they must not change while
    // it runs.
    source_ = source.toUtf8();
    target_ = QFile::encodeName(target);
}

void InstallerDownloadThread::stop() {
    // Set before the lock, so a connection published later by setAbortable() is aborted there. The
    // HTTP worker publishes none and reads this mark in its callbacks.
    stop_ = true;
    const std::lock_guard<std::mutex> guard(abortLock_);
    if (abortable_) kivSslAbort(abortable_);
}

// Called with the connection once it is open and with null before it is closed, so stop() never
// holds a pointer to a closed one.
void InstallerDownloadThread::setAbortable(KIV_SSL *ssl) {
    const std::lock_guard<std::mutex> guard(abortLock_);
    abortable_ = ssl;
    if (ssl && stop_) kivSslAbort(ssl); // stopped while it opened
}

void InstallerDownloadThread::run() {
    const KivThreadRunEnd runEnd(this);
    // A stop turns even a completed download into a failure.
    ok_ = fetch() && !stop_;
    // A failed or stopped download leaves nothing: neither the file nor its private folder.
    if (!ok_) removeFolder(QFileInfo(QFile::decodeName(target_)).absolutePath());
    // Comes after the last write of ok_ and before the signal; the dialog calls takeOver() before
    // it reads the result.
    handOver();
    emit downloadFinished();
}

// Runs inside the download call, with the thread passed as `self`. It records the percentage the
// dialog polls and the total that fetch() compares later; returning 1 asks for the transfer to
// end.
int ChilkatDownloadThread::progress(const char *, int percent, uint64_t, uint64_t total, void *self) {
    auto *thread = static_cast<ChilkatDownloadThread *>(self);
    thread->percent_ = percent;
    thread->announced_ = total;
    return thread->stop_ ? 1 : 0;
}

int ChilkatDownloadThread::stopAsked(void *self) {
    return static_cast<ChilkatDownloadThread *>(self)->stop_ ? 1 : 0;
}

bool ChilkatDownloadThread::fetch() {
    if (!kivHttpDownloadStoppable(source_.constData(), target_.constData(), progress, stopAsked, this))
        return false;
    // The size the server announced is the size of the file, or the file is
    // not the installer; an empty file never is.
    const uint64_t announced = announced_;
    // A missing file has size 0 here and so fails the test below.
    const uint64_t size = uint64_t(QFileInfo(QFile::decodeName(target_)).size());
    // With 5,000 bytes announced, a file of 4,200 fails. With 0 announced the size is unknown, and
    // any file that is not empty passes.
    return size > 0 && (announced == 0 || size == announced);
}

bool SslDownloadThread::fetch() {
    const auto session = sessionState();
    const QByteArray host = session->farmHost.toUtf8();
    KRV_TRANSFER_CONN *conn =
        host.isEmpty() ? nullptr : krvCloudTransferOpen(host.constData(), session->farmPort);
    if (!conn) return false;
    setAbortable(conn->ssl);
    const QByteArray cid = session->cid.toUtf8(), zrp = session->zrp.toUtf8();
    const KRV_CLOUD_STATUS status = krvCloudFileDownloadOn(conn->ssl, cid.constData(), zrp.constData(),
                                                           source_.constData(), target_.constData());
    // Withdrawn before the close below, which would leave stop() with a dead pointer.
    setAbortable(nullptr);
    krvCloudTransferClose(conn);
    return status == KRV_CLOUD_STATUS_OK;
}

// ---- The window -------------------------------------------------------------------

DialogDownloadVantorel::DialogDownloadVantorel(const QString &text, const QString &source, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DialogDownloadVantorel"));
    setWindowTitle(QStringLiteral("Updating vantorel ..."));
    setWindowFlags(Qt::Tool);
    setFixedSize(440, 140);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    label_ = new QLabel(text, this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setMinimumHeight(90);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setMinimumHeight(20);
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setStyleSheet(QStringLiteral(
        "QProgressBar {height: 19;border: 3px solid rgb(60,60,60);border-radius: 5px;background-color: "
        "rgb(10,10,10); width: 8px;text-align: right;}QProgressBar::chunk {background-color: "
        "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(45,140,235), stop: 1 rgb(60,60,60));width: "
        "5px;margin: 0.0px; border-radius: 0px}"));
    layout->addWidget(progressBar_);
    progressTimer_ = new ClockTimer(this);
    progressTimer_->setInterval(kProgressIntervalMs);
    // The bar is polled from the worker once per interval rather than driven by a signal for each
    // block.
    connect(progressTimer_, &ClockTimer::timeout, this,
            [this] { ChilkatDownloadProgressSlot(worker_ ? uint(worker_->percent()) : 0u); });

    // A folder of its own, which only this user can enter, so no one else can
    // put or change a file where the installer is started from.
    const QString root = defaultTempFolder.isEmpty() ? QDir::tempPath() : defaultTempFolder;
    // mkdtemp() creates only the last folder of its path, so the root must exist first.
    QDir().mkpath(root);
    QByteArray folder = QFile::encodeName(root + QStringLiteral("/vantorel-update-XXXXXX"));
    // Replaces the six X in the buffer itself and creates the folder with access for its owner
    // alone. On failure folder_ stays empty, which leads to the error branch below.
    if (mkdtemp(folder.data())) {
        folder_ = QFile::decodeName(folder);
        target_ = folder_ + QLatin1Char('/') + QLatin1String(kTargetName);
    }

    const UpdateSourceKind kind = updateSourceKind(source);
    if (kind == UpdateSourceKind::Refused || folder_.isEmpty()) {
        progressBar_->hide();
        // Queued, so the error box opens from the event loop and not inside the constructor.
        QMetaObject::invokeMethod(this, &DialogDownloadVantorel::showError, Qt::QueuedConnection);
    } else {
        if (kind == UpdateSourceKind::Https) {
            worker_ = new ChilkatDownloadThread(this);
            // Only the HTTP worker reports percentages; the farm transfer has none, so its bar is
            // hidden and the timer stays off.
            progressTimer_->start();
        } else {
            progressBar_->hide();
            worker_ = new SslDownloadThread(this);
        }
        // Connected before the start, so even a download that ends at once is noticed.
        connect(worker_, &InstallerDownloadThread::downloadFinished, this,
                &DialogDownloadVantorel::ChilkatDownloadCompleteSlot, Qt::QueuedConnection);
        worker_->setRequest(source, target_);
        worker_->start();
    }
    translateDialog(this);
}

DialogDownloadVantorel::~DialogDownloadVantorel() {
    stopAndClean();
}

void DialogDownloadVantorel::stopAndClean() {
    progressTimer_->stop();
    if (worker_ && worker_->isRunning()) {
        // It aborts its transfer; what it wrote goes once its run ends, also
        // when the stop came too late to fail the download.
        worker_->stop();
        // The callback can run after this dialog is gone, so it holds its own copy of the path.
        const QString folder = folder_;
        letWorkerFinishAlone(worker_, [folder] { removeFolder(folder); });
        worker_ = nullptr;
    } else if (!started_) {
        removeFolder(folder_);
    }
}

void DialogDownloadVantorel::reject() {
    stopAndClean();
    QDialog::reject();
}

void DialogDownloadVantorel::ChilkatDownloadProgressSlot(uint percent) {
    progressBar_->setValue(int(qMin(percent, 100u)));
}

void DialogDownloadVantorel::ChilkatDownloadCompleteSlot() {
    progressTimer_->stop();
    // Must precede succeeded(), as the counterpart of handOver() in the worker's run().
    if (worker_) worker_->takeOver();
    if (worker_ && worker_->succeeded() && QFileInfo(target_).isFile()) {
        progressBar_->setValue(100);
        startInstaller(target_);
    } else {
        showError();
    }
}

void DialogDownloadVantorel::startInstaller(const QString &path) {
    if (!startInstallerProgram(path)) {
        showError();
        return;
    }
    // Set before the dialog closes, so that stopAndClean() in the destructor keeps the folder.
    started_ = true;
    // Only an installer that runs makes this farm's installer the current one.
    setRegistryText("vantorelDownloadTimestampe", sessionState()->installerTimestamp);
    // QCoreApplication::exit() only tells the event loop to end, so the accept() below still runs.
    if (exitHook())
        exitHook()(0);
    else
        QCoreApplication::exit(0);
    accept();
}

void DialogDownloadVantorel::showError() {
    // The worker may have removed the folder already, and after a failed mkdtemp() the path is
    // empty; removeFolder() copes with both.
    removeFolder(folder_);
    openInformationBox(this, windowTitle(), QString::fromLatin1(kErrorText));
}
