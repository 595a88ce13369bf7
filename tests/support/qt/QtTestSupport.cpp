/*
 * Support for GUI tests: scopes that swap process-wide state and put it back (message handler,
 * settings folder), helpers that deal with modal dialogs, and checks for text too wide for its
 * widget or cell. The dialog helpers poll every 10 ms with a timer, because a modal dialog blocks
 * its caller in a nested event loop in which timers still fire. They share one count of answerers
 * in force, and the guard against unexpected dialogs holds still while it is above zero.
 */
#include "QtTestSupport.h"

#include <QApplication>
#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace kivtest {

namespace {

// A lock the thread sanitizer sees (QtCore's own is not built for it):
// messages come from worker threads as well.
std::mutex capturedLock;
std::vector<std::pair<QtMsgType, QString>> captured; // guarded by capturedLock

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text) {
    const std::lock_guard<std::mutex> locker(capturedLock);
    captured.emplace_back(type, text);
}

// The answerers of modal dialogs in force (GUI thread only).
int answerersWaiting = 0;

// Where QSettings keeps per-user files when nothing overrides it.
QString defaultUserConfigFolder() {
    // On Linux this follows XDG_CONFIG_HOME, so the result depends on the variable's value at the
    // moment of the call.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace

QtMessageCapture::QtMessageCapture() {
    {
        // The list is shared by the whole process and outlives each capture, so what an earlier
        // one left is dropped before the handler goes in.
        const std::lock_guard<std::mutex> locker(capturedLock);
        captured.clear();
    }
    previous_ = qInstallMessageHandler(captureMessage);
}

QtMessageCapture::~QtMessageCapture() {
    qInstallMessageHandler(previous_);
}

QStringList QtMessageCapture::texts(QtMsgType type) const {
    const std::lock_guard<std::mutex> locker(capturedLock);
    QStringList result;
    for (const auto &message : captured) {
        if (message.first == type) {
            result.append(message.second);
        }
    }
    return result;
}

TempConfigHome::TempConfigHome() {
    // Kept apart from the value, because qgetenv gives an empty array for an unset variable as
    // well as for an empty one.
    hadValue_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder_.path()));
    // QSettings reads the folder once per process; the explicit path wins over that.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder_.path()));
}

TempConfigHome::~TempConfigHome() {
    // The variable comes first: the default folder handed to QSettings below is worked out from
    // it.
    if (hadValue_) {
        qputenv("XDG_CONFIG_HOME", previous_);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaultUserConfigFolder());
}

bool timersCaughtUp(int realMs) {
    QTimer probe;
    probe.setSingleShot(true);
    probe.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&probe, &QTimer::timeout, [&fired] { fired = true; });
    probe.start(1);
    const bool turned = QTest::qWaitFor([&fired] { return fired; }, realMs);
    // Delivers what the slots of the fired timers have posted but the loop has not yet handed out.
    QCoreApplication::sendPostedEvents();
    return turned;
}

// Returns at once, so it is called before the dialog opens; the poll then runs in the dialog's own
// loop. The limit is counted in polls: 5000 ms gives 500. When they run out, the answer is not
// called.
void answerModalDialog(std::function<void(QWidget *dialog)> answer, int limitMs) {
    auto *poll = new QTimer;
    auto *left = new int(limitMs / 10);
    ++answerersWaiting;
    QObject::connect(poll, &QTimer::timeout, [poll, left, answer] {
        QWidget *dialog = QApplication::activeModalWidget();
        const bool ready = dialog && dialog->isVisible();
        if (ready || --*left <= 0) {
            // All of this comes before the answer, which may itself open another dialog: that one
            // needs an answerer of its own. The timer is still emitting its signal here, hence
            // deleteLater.
            poll->stop();
            poll->deleteLater();
            delete left;
            --answerersWaiting;
            if (ready) answer(dialog);
        }
    });
    poll->start(10);
}

bool modalDialogsClosed(int limitMs) {
    return QTest::qWaitFor(
        [] {
            QWidget *dialog = QApplication::activeModalWidget();
            return !dialog || !dialog->isVisible();
        },
        limitMs);
}

ModalDialogRecorder::ModalDialogRecorder(std::function<void(QWidget *dialog)> answer) {
    ++answerersWaiting;
    auto *poll = new QTimer;
    poll_ = poll;
    // The dialog whose answer runs: a poll within that answer leaves it alone.
    auto answering = std::make_shared<QPointer<QWidget>>();
    // An answer that leaves its dialog open gets it counted and answered again on the next poll.
    QObject::connect(poll, &QTimer::timeout, [this, poll, answer, answering] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || dialog == answering->data()) return;
        // Started anew, the poll also runs in a loop the answer opens (a
        // window that Yes opens): a timer is never re-entered while it fires.
        poll->start(10);
        // Remembers the outer dialog for nesting: when the answer to A opens B, B takes A's place
        // while it is answered, then A is put back, so polls in the rest of A's answer still skip
        // A.
        const QPointer<QWidget> outer = *answering;
        *answering = dialog;
        ++count_;
        // Read before the answer runs, since that may close or destroy the box.
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) texts_ << box->text();
        if (answer)
            answer(dialog);
        else if (auto *plain = qobject_cast<QDialog *>(dialog))
            plain->done(0);
        *answering = outer;
    });
    poll->start(10);
}

ModalDialogRecorder::~ModalDialogRecorder() {
    // Ends the polling along with the object its slot writes to.
    delete poll_;
    --answerersWaiting;
}

UnexpectedModalGuard::UnexpectedModalGuard() {
    auto *poll = new QTimer;
    poll_ = poll;
    QObject::connect(poll, &QTimer::timeout, [this] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || answerersWaiting > 0) return;
        auto *box = qobject_cast<QMessageBox *>(dialog);
        // Records the failure without leaving the test; closing the dialog below lets the blocked
        // caller go on instead of hanging the run.
        ADD_FAILURE() << "an unexpected modal " << dialog->metaObject()->className() << " showed"
                      << (box ? ": " + box->text().toStdString() : std::string());
        ++closed_;
        if (auto *plain = qobject_cast<QDialog *>(dialog))
            plain->done(0);
        else
            dialog->close();
    });
    poll->start(10);
}

UnexpectedModalGuard::~UnexpectedModalGuard() {
    delete poll_;
}

QStringList cutTexts(QWidget *root) {
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren leaves out the root itself.
    widgets.prepend(root);
    QStringList cut;
    for (QWidget *widget : widgets) {
        // Also false for a widget inside a hidden parent, so the window must be shown before its
        // texts are checked.
        if (!widget->isVisible()) continue;
        QString text;
        int needed = 0;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // Wrapped text can go onto another line, and a picture has no text to cut.
            if (label->wordWrap() || !label->pixmap(Qt::ReturnByValue).isNull()) continue;
            text = label->text();
            needed = label->minimumSizeHint().width();
        } else if (auto *push = qobject_cast<QPushButton *>(widget)) {
            // A push button's text needs its width and a little room; its
            // size hint asks for more than that.
            text = push->text();
            needed = push->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + 4;
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            // Push buttons were taken by the branch above, so this is for the other kinds, such as
            // check boxes.
            text = button->text();
            needed = button->sizeHint().width();
        } else {
            continue;
        }
        if (!text.trimmed().isEmpty() && widget->width() < needed)
            cut << widget->objectName() + QStringLiteral(": ") + text;
    }
    return cut;
}

QStringList cutCells(const QTableView *view) {
    QStringList cut;
    const QAbstractItemModel *model = view ? view->model() : nullptr;
    if (!model) return cut;
    // The grid line takes one pixel of the column's width.
    const int grid = view->showGrid() ? 1 : 0;
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int icon = view->iconSize().isValid()
                         ? view->iconSize().width()
                         : view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    for (int column = 0; column < model->columnCount(); ++column) {
        if (view->isColumnHidden(column)) continue;
        const QString header = model->headerData(column, Qt::Horizontal).toString();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data().toString();
            // A widget set on the cell covers the text the model gives.
            if (text.isEmpty() || view->indexWidget(index)) continue;
            const QVariant font = index.data(Qt::FontRole);
            const QFontMetrics metrics(font.isValid() ? qvariant_cast<QFont>(font) : view->font());
            // For example, a text of 50 pixels with a margin of 3 and a grid needs 50 + 6 + 1 =
            // 57; a 16 pixel icon adds 16 + 6, which makes 79.
            int needed = metrics.horizontalAdvance(text) + 2 * margin + grid;
            if (!index.data(Qt::DecorationRole).isNull()) needed += icon + 2 * margin;
            if (view->columnWidth(column) < needed) cut << header + QStringLiteral(": ") + text;
        }
    }
    return cut;
}

QByteArray pngBytes(QSize size, QColor colour) {
    // This format has no alpha channel, so the picture is opaque whatever the colour's alpha.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString testArtifactFolder() {
    const QString folder = qEnvironmentVariable("VANTOREL_TEST_ARTIFACTS");
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() + "/artifacts" : folder;
}

bool keepTestArtifact(const QImage &image, const QString &name) {
    const QString folder = testArtifactFolder();
    if (!QDir().mkpath(folder)) return false;
    // QSaveFile puts the file in place only on commit, so a failed save leaves an earlier picture
    // of that name as it was.
    QSaveFile file(folder + "/" + name);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

} // namespace kivtest
