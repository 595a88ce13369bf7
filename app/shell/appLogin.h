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
#include "uiRecordHandle.h"
#include "uiRequestThread.h"

struct KIV_CONTAINER;

// A login's kept connection, closed with its last copy unless taken.
class LoginConnection : public OwningHandle<KIV_SSL> {
  public:
    static void close(KIV_SSL *ssl);
    LoginConnection() = default;
    explicit LoginConnection(KIV_SSL *ssl) : OwningHandle(ssl, close) {}
};
Q_DECLARE_METATYPE(LoginConnection)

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
// the kept connection (empty unless the login may become the session), each
// in an owning handle. Destroying it aborts the login in flight before it
// waits.
class ConnectionThread : public JobRequestThread {
    Q_OBJECT

  public:
    explicit ConnectionThread(QObject *parent = nullptr);
    ~ConnectionThread() override;
    // Takes the request; call only while not busy.
    void setRequest(KIV_CONTAINER *request);
    // A login runs, or its answer waits for the event loop.
    bool busy() const { return isRunning() || answerWaiting_; }

  signals:
    void ConnectionSignal(RecordHandle container, int status, unsigned errorCode, LoginConnection ssl);

  protected:
    void request() override;

  private:
    KIV_CONTAINER *request_ = nullptr;
    // Set by the run before it signals; cleared on the GUI thread as the signal comes.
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
