// The farm storage check of a job form: asks the farm (549) whether the
// project and output folders already lie on its storage. The worker gets
// copies of the two folders and the farm's address; it never touches the
// form or its job description. Its two answers come back to the GUI thread
// through the queued signal, where the form applies them.
#pragma once

#include <QString>

#include <cstdint>

#include "api/cloudApiAppTypes.h"
#include "uiWorkerThread.h"

// True when the farm's 549 answer for the path says "exists" true; false for
// no host, no answer or an answer that is no JSON object.
bool serverPathExists(const QString &host, uint16_t port, const QString &path);

class ServerPathCheckThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit ServerPathCheckThread(QObject *parent = nullptr);

    // Sets what the next run asks about; call before start(), never while running.
    void setRequest(TEMPLATE_ID templateId, const QString &host, uint16_t port, const QString &projectFolder,
                    const QString &outputFolder);

  signals:
    // Whether the farm holds each folder; emitted once at the end of every run.
    void ServerPathCheckSignal(bool projectOnServer, bool outputOnServer);

  protected:
    void run() override;

  private:
    // Written before start() and read only by run(): the thread's start orders them.
    TEMPLATE_ID templateId_ = 0;
    QString host_;
    uint16_t port_ = 0;
    QString projectFolder_;
    QString outputFolder_;
};
