// Shared helpers of the GUI test programs: the messages Qt's log receives
// while in scope, and a per-user configuration folder of the test's own.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <QTableView>
#include <QTest>
#include <QtGlobal>

#include <functional>
#include <ostream>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

// GoogleTest shows texts in its failure messages.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kivtest {

// Records the URLs the desktop is asked to open (set it as the handler of a
// scheme with QDesktopServices::setUrlHandler and its slot "open").
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Counts the events that pass through it as an event filter; lets them all through.
class EventCounter : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *) override {
        ++count;
        return false;
    }
};

// Counts a signal's emissions on the GUI thread. QSignalSpy is called on
// the thread that emits, so a spy on a worker's signal races with the test
// reading it; this count is taken by a queued call instead.
class GuiThreadSignalCount : public QObject {
  public:
    template <class Sender, class Signal> GuiThreadSignalCount(const Sender *sender, Signal signal) {
        QObject::connect(
            sender, signal, this, [this] { ++count_; }, Qt::QueuedConnection);
    }
    int count() const { return count_; }
    // Whether one more emission came within `ms` milliseconds.
    bool wait(int ms) {
        const int before = count_;
        return QTest::qWaitFor([&] { return count_ > before; }, ms);
    }

  private:
    int count_ = 0;
};

// Collects every message of Qt's log (qDebug, qWarning, ...) sent on any
// thread while in scope; they are not printed. One capture at a time.
class QtMessageCapture {
  public:
    QtMessageCapture();
    ~QtMessageCapture();
    QtMessageCapture(const QtMessageCapture &) = delete;
    QtMessageCapture &operator=(const QtMessageCapture &) = delete;
    // The texts of the messages of one type, in the order they came.
    QStringList texts(QtMsgType type) const;

  private:
    QtMessageHandler previous_;
};

// Points XDG_CONFIG_HOME, and QSettings' per-user folder, at a fresh
// temporary folder while in scope, so that a QSettings of organisation
// "Tessmark" and application "Vantorel" writes <folder>/Tessmark/Vantorel.conf.
class TempConfigHome {
  public:
    TempConfigHome();
    ~TempConfigHome();
    TempConfigHome(const TempConfigHome &) = delete;
    TempConfigHome &operator=(const TempConfigHome &) = delete;
    const std::string &path() const { return folder_.path(); }

  private:
    TempDir folder_;
    bool hadValue_ = false;
    QByteArray previous_;
};

// Runs the event loop until a one-millisecond timer started now has fired,
// then delivers the events posted meanwhile. Qt fires timers in the order
// they fall due, so every timer due by then has fired before it: under a
// manual clock the clock timers look at the clock every millisecond, so each
// has seen the clock as it reads now (and emitted what it was due to). False
// when the loop did not turn within `realMs`.
bool timersCaughtUp(int realMs = 5000);

// Answers the next modal dialog that runs (exec) within `limitMs`: once it
// is the active modal widget and exposed, `answer` is called with it, and
// should close it. A dialog that never shows is never answered.
void answerModalDialog(std::function<void(QWidget *dialog)> answer, int limitMs = 5000);

// Runs the event loop until no modal dialog shows (true at once when none
// does). A box opened with open() is still waiting when the call that opened
// it returns: a test whose answerer closes it waits here for the answer and
// what follows it. False when one still shows after `limitMs`.
bool modalDialogsClosed(int limitMs = 5000);

// While in scope, answers every modal dialog that shows (a message box, a
// question, a window run with exec): `answer` is called with it and should
// close it; by default it is closed with result 0 (OK for a message box, No
// for a question). Keeps the text of each message box answered, in order.
class ModalDialogRecorder {
  public:
    explicit ModalDialogRecorder(std::function<void(QWidget *dialog)> answer = nullptr);
    ~ModalDialogRecorder();
    ModalDialogRecorder(const ModalDialogRecorder &) = delete;
    ModalDialogRecorder &operator=(const ModalDialogRecorder &) = delete;
    // The texts of the message boxes answered so far.
    QStringList texts() const { return texts_; }
    // The dialogs answered so far (message boxes and others).
    int count() const { return count_; }

  private:
    QObject *poll_;
    QStringList texts_;
    int count_ = 0;
};

// While in scope, a modal dialog that shows while no answerer above waits for
// one fails the test at once, with its class and text, and is closed: the
// test goes on to its end instead of waiting behind the dialog for ever.
class UnexpectedModalGuard {
  public:
    UnexpectedModalGuard();
    ~UnexpectedModalGuard();
    UnexpectedModalGuard(const UnexpectedModalGuard &) = delete;
    UnexpectedModalGuard &operator=(const UnexpectedModalGuard &) = delete;
    // The dialogs closed so far.
    int closed() const { return closed_; }

  private:
    QObject *poll_;
    int closed_ = 0;
};

// The texts a shown window cuts: each visible label, button or check box
// (under `root`, itself included) narrower than its text needs, as
// "objectName: text". Wrapping labels and labels showing a picture are left out.
QStringList cutTexts(QWidget *root);

// The cells a table view cuts: each cell of a shown column, with a display
// text and no widget over it, whose column is narrower than its text needs
// (the text in the cell's font, the item's margins, its icon and the grid
// line), as "header: text".
QStringList cutCells(const QTableView *view);

// A PNG file's bytes of a picture of one colour.
QByteArray pngBytes(QSize size, QColor colour);

// Where pictures are kept for a reviewer: $VANTOREL_TEST_ARTIFACTS, else
// "artifacts" beside the test program.
QString testArtifactFolder();

// An image of what a widget shows, kept in the artifact folder as `name` (a
// PNG, replaced whole). True when written.
bool keepTestArtifact(const QImage &image, const QString &name);

} // namespace kivtest
