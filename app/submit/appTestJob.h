// The farm's verification test job, sent from the settings window and after a
// login: its priority and the worker that submits it.
#pragma once

#include <QString>

#include <cstdint>

#include "uiRequestThread.h"

// The priority of a verification test job drawn with `random` among the
// priorities 0 to 24 whose bit is set in `mask`; -1 when none is set.
int testJobPriority(uint32_t mask, uint32_t random);

// Submits the farm's verification test job for the session values handed
// over, then ends with the submission's status. Destroying it aborts the
// submission in flight before it waits.
class TestJobThread : public JobRequestThread {
    Q_OBJECT

  public:
    TestJobThread(const QString &host, uint16_t port, const QString &studio, const QString &cid,
                  const QString &lid, const QString &zrp, const QString &user, uint32_t priority,
                  QObject *parent);
    ~TestJobThread() override { finish(); }

  signals:
    // The status of the submission (1 when the farm took the job).
    void TestJobThreadSignal(unsigned status);

  protected:
    void request() override;

  private:
    QString host_;
    uint16_t port_;
    QString studio_, cid_, lid_, zrp_, user_;
    uint32_t priority_;
};
