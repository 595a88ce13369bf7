// The status poll of a logged-in session: the request the farm answers every
// five seconds (message 247), the worker that sends it, what a reply sets in
// the session (limits, switches, credits), and the per-farm record of the
// user prefix the farm last confirmed, which tells when farm and client are
// out of sync. Only the worker touches the network; everything else runs on
// the GUI thread.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

#include "session/appSession.h"
#include "uiRecordHandle.h"
#include "uiRequestThread.h"

struct KIV_CONTAINER;

// The flag bits every status request carries.
constexpr uint32_t kStatusQueryFlags = 0x800000 | 0x400 | 0x80;

// A CLOUD_QUEUE_QUERY for the session's CID, ZRP id and lease id with the
// status flags; null when it cannot be made. The caller owns it.
KIV_CONTAINER *makeStatusQuery(const QString &cid, const QString &zrp, const QString &lid);

// The session values a status reply sets, on top of `base`: limits,
// switches, traffic counters, profiles, credits, and whether the lease is
// valid (not when the farm says so, nor when no credits are left while the
// farm's time is set).
SessionValues sessionFromStatusReply(SessionValues base, KIV_CONTAINER *reply);

// The next number of the farm's events, from 1, for the whole run. GUI thread.
uint32_t nextFarmEventNumber();

// Whether the reply's user prefix says that the farm and the client are out
// of sync: the process keeps, per farm and CID, the prefix last accepted. A
// reply for the same CID with another prefix is out of sync, unless the
// session was told already (`noticeShown`); the new prefix is then kept, so
// the next login of the studio passes. A first reply for a farm and CID is
// kept and passes. GUI thread.
bool statusOutOfSync(const QString &farmName, const QString &cid, KIV_CONTAINER *reply, bool noticeShown);
// Forgets every kept prefix (the start of a run, for tests).
void statusSyncListReset();

// Sends one status request on its own thread with the session values handed
// over at the start, then ConnectStatusSignal with the reply (empty when none
// came), the status and the error code. Destroying it aborts the request in
// flight before it waits.
class ConnectStatusThread : public JobRequestThread {
    Q_OBJECT

  public:
    ConnectStatusThread();
    ~ConnectStatusThread() override { finish(); }
    // Starts a request for this farm and session; nothing while busy.
    void startFor(const QString &host, uint16_t port, const QString &cid, const QString &zrp,
                  const QString &lid);
    // A request runs, or its reply waits for the event loop.
    bool busy() const { return isRunning() || replyWaiting_; }

  signals:
    void ConnectStatusSignal(RecordHandle container, int status, unsigned errorCode);

  protected:
    void request() override;

  private:
    QString host_;
    uint16_t port_ = 0;
    QString cid_, zrp_, lid_;
    // Set by the run before it signals; cleared on the GUI thread as the signal comes.
    std::atomic<bool> replyWaiting_{false};
};
