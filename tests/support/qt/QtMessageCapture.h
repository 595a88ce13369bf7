// Captures Qt's debug, warning and error messages for the life of the scope,
// from every thread, in place of printing them; the handler in place before
// comes back at the end.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QtMessageCapture {
  public:
    QtMessageCapture();
    ~QtMessageCapture();
    QtMessageCapture(const QtMessageCapture &) = delete;
    QtMessageCapture &operator=(const QtMessageCapture &) = delete;

    QStringList messages() const;
    // How many messages equal text exactly.
    int count(const QString &text) const;
    void clear();

  private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_lock;
    QStringList m_messages;
    QtMessageHandler m_previous;
};
