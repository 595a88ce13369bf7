// The farm login of the main window: the password digest, the login request,
// the worker that runs the login, what a login reply sets in the session, the
// lease records, and the saved login of the next start. The saved login file
// holds who logged in where, never the password nor its digest: the password
// goes to the secret store (appSecretStore.h). Only the worker touches the
// network; everything else runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <cstdint>

#include "KivraneOpenSSL.h"
#include "session/appSession.h"
#include "session/passwordDigest.h"
#include "uiWorkerThread.h"

struct KIV_CONTAINER;

Q_DECLARE_OPAQUE_POINTER(KIV_SSL *)
Q_DECLARE_METATYPE(KIV_SSL *)

// A CLOUD_LOGIN record for the farm at host:port with the trimmed texts, the
// computer's name, the typed password, its digest and the locale; null when
// it cannot be made. The caller owns it.
KIV_CONTAINER *makeLoginRequest(const QString &host, uint16_t port, const QString &studio,
                                const QString &user, const QString &password, const QString &locale);

// The session values a login reply sets, on top of `base` (the lease values
// and the status values stay as they are). Stamps loginTime.
SessionValues sessionFromLoginReply(SessionValues base, KIV_CONTAINER *reply);

// The four lease values of a lease record put into `values`.
void takeLease(SessionValues &values, KIV_CONTAINER *lease);

// Runs one login on its own thread: krvCloudLogin with the request it was
// given, then ConnectionSignal with the reply, the status, the error code and
// the kept connection (null unless the login may become the session). The
// receiver owns reply and connection once it calls delivered(); until then
// the thread does, and frees them if it is destroyed first (a window closed
// while the answer was on its way). Start it only while not busy: a run
// frees an answer never delivered.
class ConnectionThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~ConnectionThread() override;
    // Takes the request; call only while not busy.
    void setRequest(KIV_CONTAINER *request);
    // A login runs, or its answer waits for the receiver (the signal stays
    // queued after the thread ended, until the receiver's event loop runs).
    bool busy() const;
    // The receiver has taken the last answer.
    void delivered();

  signals:
    void ConnectionSignal(KIV_CONTAINER *container, int status, unsigned errorCode, KIV_SSL *ssl);

  protected:
    void run() override;

  private:
    void dropAnswer();

    KIV_CONTAINER *request_ = nullptr;
    // The last answer until delivered; written by run before it signals,
    // read on the GUI thread after the signal or after the thread ended.
    KIV_CONTAINER *reply_ = nullptr;
    KIV_SSL *ssl_ = nullptr;
    // Set by run before it signals, cleared by delivered().
    std::atomic<bool> answerWaiting_{false};
};

// The saved login's identity: the farm server as typed, the studio, the user
// and the user logo bytes of the reply.
struct SavedLogin {
    QString server;
    QString studio;
    QString user;
    QByteArray logo;
};

// Writes `login2.dat` at `path` (owner only, through a temporary file and a
// rename): a copy of the reply with the typed server in KRV_CLOUD_LOGIN_HOST and the
// password digest field emptied, streamed, enciphered and encoded as before.
// True when written.
bool saveLoginFile(const QString &path, KIV_CONTAINER *reply, const QString &server);
// Reads it back; false for a missing, foreign or damaged file.
bool loadLoginFile(const QString &path, SavedLogin *login);
// The secret store's key for a saved login.
QString savedLoginKey(const QString &server, const QString &studio, const QString &user);
