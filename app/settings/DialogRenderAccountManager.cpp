/*
 * Shows the studio's accounts in a table and keeps it in step with the farm. A timer calls
 * fetch(), whose worker delivers a reply to RenderAccountThreadSlot, and that merges the accounts
 * into the model; accountCell then produces texts and colours from the rows. Creating and editing
 * run the account form, removing goes through a second worker, and a successful form or an
 * answered removal asks for a new fetch. replyPending_ and the workers' running state keep
 * requests from overlapping.
 */
#include "settings/DialogRenderAccountManager.h"

#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QTableView>
#include "common/appMessageBox.h"
#include "uiClock.h"
#include <QVBoxLayout>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "KorvalinContainers.h"
#include "settings/DialogRenderAccountCreate.h"
#include "settings/accountThreads.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "uiRecordText.h"

namespace {

constexpr uint32_t kFlagAdministrator = 0x1;
constexpr uint32_t kFlagLoggedIn = 0x2;
constexpr uint32_t kFlagDisabled = 0x4;

// These ids are given to the model with the menu entries and come back in MenuEnable and
// MenuEvent.
enum { kMenuCreate = 0, kMenuEdit = 1, kMenuRemove = 2 };

// Compared with the plain user name in the record, case included, to keep this account from being
// removed.
const QString kAdministrator = QStringLiteral("administrator");

QString dateText(uint32_t secs) {
    char buffer[128] = {};
    kivTimeText(int64_t(secs), buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// An eta of 0 means no estimate and leaves that part empty, though its separating space stays. The
// three texts are filled in by a single arg call, so a percent sign in the rate is not taken for a
// placeholder.
QString trafficText(uint64_t bytes, const QString &rate, uint32_t eta) {
    QString etaText;
    if (eta) {
        char buffer[128] = {};
        kivDurationTextSecs(int64_t(eta), buffer, sizeof buffer);
        etaText = QStringLiteral("eta:") + QString::fromUtf8(buffer);
    }
    return QStringLiteral("%1 %2 %3").arg(formatThousands64(bytes), rate, etaText);
}

QVariant accountCell(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &index,
                     int role, void *) {
    if (role == Qt::DisplayRole || role == TABLE_ROLE_SORT)
        return renderAccountCellText(row, column->fieldId);
    // Only the status column is painted; each other role or column gets an invalid value.
    if (role == Qt::BackgroundRole && column->fieldId == KRV_RENDER_ACCOUNT_FLAGS) {
        const uint32_t flags = KIV_CONTAINER_GET_UINT(row, KRV_RENDER_ACCOUNT_FLAGS);
        QColor top = Qt::black;
        // Logged in comes before disabled here, while renderAccountCellText tests them the other
        // way round: flags 0x6 give a green cell with the word "Disabled".
        if (flags & kFlagLoggedIn)
            top = QColor(0, 225, 0);
        else if (flags & kFlagDisabled)
            top = QColor(255, 255, 255, 90);
        return rowGradientBrush(view, index.row(), top, Qt::black);
    }
    return QVariant();
}

} // namespace

QVariant renderAccountCellText(KIV_CONTAINER *account, uint32_t fieldId) {
    const uint32_t flags = KIV_CONTAINER_GET_UINT(account, KRV_RENDER_ACCOUNT_FLAGS);
    switch (fieldId) {
    case KRV_RENDER_ACCOUNT_FLAGS:
        if (flags & kFlagDisabled) return QStringLiteral("Disabled");
        if (flags & kFlagLoggedIn) return QStringLiteral("Logged in");
        return QStringLiteral("Enabled");
    // The suffix exists only in the shown text. Code that compares names must read the record,
    // where the account displayed as "administrator (admin)" is still "administrator".
    case KRV_RENDER_ACCOUNT_USER_NAME:
        return recordText(account, fieldId) +
               ((flags & kFlagAdministrator) ? QStringLiteral(" (admin)") : QString());
    case KRV_RENDER_ACCOUNT_LOGIN_TIME:
    case KRV_RENDER_ACCOUNT_CREATE_DATE:
        return dateText(KIV_CONTAINER_GET_UINT(account, fieldId));
    // The column is tied to the byte count, but its cell joins three fields: bytes, rate and
    // remaining time.
    case KRV_RENDER_ACCOUNT_UPLOADED_BYTES:
        return trafficText(KIV_CONTAINER_GET_UINT64(account, KRV_RENDER_ACCOUNT_UPLOADED_BYTES),
                           recordText(account, KRV_RENDER_ACCOUNT_UPLOAD_RATE),
                           KIV_CONTAINER_GET_UINT(account, KRV_RENDER_ACCOUNT_UPLOAD_ETA_TIME));
    case KRV_RENDER_ACCOUNT_DOWNLOADED_BYTES:
        return trafficText(KIV_CONTAINER_GET_UINT64(account, KRV_RENDER_ACCOUNT_DOWNLOADED_BYTES),
                           recordText(account, KRV_RENDER_ACCOUNT_DOWNLOAD_RATE),
                           KIV_CONTAINER_GET_UINT(account, KRV_RENDER_ACCOUNT_DOWNLOAD_ETA_TIME));
    default:
        return QVariant();
    }
}

DialogRenderAccountManager::DialogRenderAccountManager(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogRenderAccountManager"));
    setWindowTitle(QStringLiteral("Render Account Manager"));
    setWindowFlags(Qt::Tool);
    resize(931, 464);
    setSizeGripEnabled(true);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    labelStatus_ = new QLabel(QStringLiteral("TextLabel"), this);
    labelStatus_->setObjectName(QStringLiteral("labelStatus"));
    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(labelStatus_);
    layout->addWidget(tableView_);
    // The object name given here binds the button to on_pushButtonNew_clicked through
    // connectSlotsByName below, so the two names must change together.
    pushButtonNew_ = addButtonRow(this, layout, QStringLiteral("Create new render account"),
                                  QStringLiteral("pushButtonNew"), QStringLiteral("pushButton_2"))
                         .accept;

    model_ = new CTableViewModel(this);
    // The columns whose flags include 0x10 are the same ones renderAccountCellText has a case for;
    // a new column with a text of its own needs a case there as well.
    model_->setupView(KRV_RENDER_ACCOUNT_USER_NAME, tableView_,
                      {
                          {KRV_RENDER_ACCOUNT_FLAGS, "Status", 0x12},
                          {KRV_RENDER_ACCOUNT_USER_NAME, "Userid", 0x10},
                          {KRV_RENDER_ACCOUNT_FULL_NAME, "Full name", 0},
                          {KRV_RENDER_ACCOUNT_RENDER_CREDITS, "Render Credits used", 0x2},
                          {KRV_RENDER_ACCOUNT_ASSIGNED_LID, "Assigned Lease", 0x2},
                          {KRV_RENDER_ACCOUNT_EMAIL, "Email", 0x1},
                          {KRV_RENDER_ACCOUNT_NUM_QUEUED_JOBS, "Number of queued jobs", 0x2},
                          {KRV_RENDER_ACCOUNT_NUM_JOBS_SUBMITTED, "Number of jobs submitted", 0x2},
                          {KRV_RENDER_ACCOUNT_CREATE_DATE, "Creation Date", 0x12},
                          {KRV_RENDER_ACCOUNT_NUM_LOGINS, "Number of logins", 0x2},
                          {KRV_RENDER_ACCOUNT_LOGIN_TIME, "Login Time", 0x12},
                          {KRV_RENDER_ACCOUNT_DOWNLOAD_RATE, "Download Rate", 0x2},
                          {KRV_RENDER_ACCOUNT_UPLOADED_BYTES, "Uploaded Bytes", 0x12},
                          {KRV_RENDER_ACCOUNT_DOWNLOADED_BYTES, "Downloaded Bytes", 0x12},
                      },
                      accountCell, this);
    model_->addMenuItem(kMenuCreate, QStringLiteral("Create new render account..."), TABLE_MENU_ACTION);
    model_->addMenuSeparator();
    model_->addMenuItem(kMenuEdit, QStringLiteral("Edit render account ..."), TABLE_MENU_ACTION);
    model_->addMenuSeparator();
    model_->addMenuItem(kMenuRemove, QStringLiteral("Remove render account(s)..."), TABLE_MENU_ACTION);

    connect(model_, &CTableViewModel::MenuEnable, this, &DialogRenderAccountManager::MenuEnable);
    connect(model_, &CTableViewModel::MenuEvent, this, &DialogRenderAccountManager::MenuEvent);
    timer_ = new ClockTimer(this);
    connect(timer_, &ClockTimer::timeout, this, &DialogRenderAccountManager::UpdateView);
    thread_ = new RenderAccountThread(this);
    // Queued, so the reply is handled on the GUI thread, which owns the model and the label.
    connect(thread_, &RenderAccountThread::RenderAccountThreadSignal, this,
            &DialogRenderAccountManager::RenderAccountThreadSlot, Qt::QueuedConnection);
    removeWorker_ = new AccountRequestThread(this);
    connect(removeWorker_, &AccountRequestThread::AccountRequestSignal, this,
            &DialogRenderAccountManager::removeAnswered, Qt::QueuedConnection);
    connect(tableView_, &QTableView::doubleClicked, this, &DialogRenderAccountManager::doubleClicked);
    QMetaObject::connectSlotsByName(this);
    timer_->start(5000);
    // The first fetch starts at once; otherwise the table would stay empty until the first tick
    // after 5 seconds.
    fetch();
    translateDialog(this);
    // Comes last so that a stored geometry replaces the default size set above. The object name is
    // the key here and in the destructor.
    restoreDialogGeometry(objectName(), this);
}

// The geometry is saved first, while the window still has it, and the timer is stopped so that no
// new fetch starts before the workers are let go.
DialogRenderAccountManager::~DialogRenderAccountManager() {
    saveDialogGeometry(objectName(), this);
    timer_->stop();
    letWorkerFinishAlone(thread_);
    letWorkerFinishAlone(removeWorker_);
}

// Skipped calls are not remembered: with a slow farm the ticks pass without effect until the reply
// is taken, and the next tick fetches again. isRunning() alone is not enough, because the thread
// can end while its queued reply still waits for the GUI thread.
void DialogRenderAccountManager::fetch() {
    // A running fetch, or one whose reply has not been taken yet, is never doubled.
    if (thread_->isRunning() || replyPending_) return;
    // The session is read for each fetch, so a changed host or port takes effect with the next
    // one.
    const auto session = sessionState();
    thread_->setRequest(session->farmHost.toUtf8(), session->farmPort, session->cid.toUtf8());
    replyPending_ = true;
    thread_->start();
}

void DialogRenderAccountManager::UpdateView() {
    fetch();
}

// Runs for an empty reply too. The pending mark is cleared in both cases, or no further fetch
// could start; without a record the rows stay as they are and the label loses its count.
void DialogRenderAccountManager::RenderAccountThreadSlot(RecordHandle reply) {
    thread_->takeOver();
    KIV_CONTAINER *accountList = reply.get();
    replyPending_ = false;
    QString status = QStringLiteral("Render Accounts:");
    if (accountList) {
        status = QString::asprintf("Render Accounts: %u",
                                   KIV_CONTAINER_GET_UINT(accountList, KRV_ACCOUNT_LIST_COUNT));
        if (KIV_LIST *list = kivContainerBinaryTableGet(accountList, KRV_ACCOUNT_LIST_ACCOUNTS)) {
            // The farm's list carries every account's password digest: no row keeps it.
            KIV_NODE *cursor = nullptr;
            // The wipe must come before syncContainerList, which passes the accounts on to the
            // table's rows.
            while (auto *account = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor)))
                kivContainerWipe(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
            model_->syncContainerList(list);
            // The list taken from the reply belongs to this function and is destroyed once merged.
            kivContainerListDestroy(list, __FILE__, __LINE__);
        }
    }
    labelStatus_->setText(status);
}

// Sets only the enabled state and leaves an entry's visibility untouched.
void DialogRenderAccountManager::MenuEnable(int eventId, bool *isEnabled, bool *) {
    if (!isEnabled) return;
    const QList<KIV_CONTAINER *> selected = model_->selectedContainers();
    switch (eventId) {
    case kMenuCreate:
        *isEnabled = true;
        break;
    case kMenuEdit:
        *isEnabled = selected.size() == 1;
        break;
    // One protected account blocks the whole selection: with three rows marked and "administrator"
    // among them, the entry is disabled instead of removing the other two.
    case kMenuRemove:
        *isEnabled = !selected.isEmpty() && !removeWorker_->isRunning();
        for (KIV_CONTAINER *account : selected)
            if (recordText(account, KRV_RENDER_ACCOUNT_USER_NAME) == kAdministrator) *isEnabled = false;
        break;
    default:
        break;
    }
}

void DialogRenderAccountManager::MenuEvent(int eventId) {
    if (eventId == kMenuCreate)
        on_pushButtonNew_clicked();
    else if (eventId == kMenuEdit)
        edit();
    else if (eventId == kMenuRemove)
        removeSelected();
}

void DialogRenderAccountManager::on_pushButtonNew_clicked() {
    runForm(nullptr);
}

void DialogRenderAccountManager::doubleClicked(QModelIndex) {
    edit();
}

// A double click arrives here without passing MenuEnable, so the selection is counted again.
void DialogRenderAccountManager::edit() {
    const QList<KIV_CONTAINER *> selected = model_->selectedContainers();
    if (selected.size() != 1) return;
    runForm(selected.first());
}

// A null account opens the form for a new one. The copy lives until exec() returns, and 1 is the
// result the form gives after the farm accepted the record; a cancel gives 0 and fetches nothing.
void DialogRenderAccountManager::runForm(KIV_CONTAINER *account) {
    // The row may be merged away while the form runs: the form reads a copy.
    KIV_CONTAINER *copy = account ? kivContainerDup(account) : nullptr;
    DialogRenderAccountCreate form(copy, this);
    const int result = form.exec();
    kivContainerDestroy(copy, __FILE__, __LINE__);
    if (result == 1) fetch();
}

// Repeats the conditions of MenuEnable, since the selection or the worker may have changed after
// the menu was drawn.
void DialogRenderAccountManager::removeSelected() {
    const QList<KIV_CONTAINER *> selected = model_->selectedContainers();
    if (selected.isEmpty() || removeWorker_->isRunning()) return;
    for (KIV_CONTAINER *account : selected)
        if (recordText(account, KRV_RENDER_ACCOUNT_USER_NAME) == kAdministrator) return;
    QStringList ids;
    // The ids are taken as text before the question is asked: a fetch may merge rows away while
    // the box is open, so the lambda must not hold row pointers.
    for (KIV_CONTAINER *account : selected)
        ids << recordText(account, KRV_RENDER_ACCOUNT_ZRP);
    openInformationBox(this, windowTitle(), QStringLiteral("Remove selected render accounts?\n"),
                       QMessageBox::Yes | QMessageBox::No, [this, ids](QMessageBox::StandardButton answer) {
                           // Tested again because another removal may have started before the
                           // answer came.
                           if (answer != QMessageBox::Yes || removeWorker_->isRunning()) return;
                           const auto session = sessionState();
                           const QByteArray host = session->farmHost.toUtf8();
                           const int port = session->farmPort;
                           // All accounts go in one request: ids 7 and 12 become "7,12".
                           const QByteArray joined = ids.join(QLatin1Char(',')).toUtf8();
                           // The work runs on the worker's thread after this handler has returned,
                           // so it captures its own copies of host, port and ids and uses nothing
                           // of the window.
                           removeWorker_->setWork([host, port, joined]() {
                               return krvCloudRenderAccountRemove(host.isEmpty() ? nullptr : host.constData(),
                                                                  port, joined.constData());
                           });
                           // Stays off until removeAnswered, which turns it on again whatever the
                           // status was.
                           pushButtonNew_->setEnabled(false);
                           removeWorker_->start();
                       });
}

void DialogRenderAccountManager::removeAnswered(unsigned) {
    // A failed removal shows nothing: the next list shows the farm's state.
    pushButtonNew_->setEnabled(true);
    // If a fetch is already under way this call does nothing, and the next timer tick brings the
    // list up to date.
    fetch();
}
