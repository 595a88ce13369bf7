// Shared helpers of the GUI test programs: the messages Qt's log receives
// while in scope, and a per-user configuration folder of the test's own.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace kivtest {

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

} // namespace kivtest
