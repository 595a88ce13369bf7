// The plug-in requests behind the local request server: the plug-in sessions
// (opened by request 1, saved in the sessions file, re-established after a
// restart, closed by request 2) and one handler per request number. Each
// handler changes the request object into the reply and gives a status;
// serve() adds the status members. Runs on the GUI thread and never waits on
// disk or network there: a job (request 7) is checked here and handed on.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

#include "api/cloudApiAppTypes.h"
#include "session/appSession.h"
#include "korvalinStatus.h"

// What the handlers ask of the main window; a hook left empty does nothing
// (pollEvents: no events).
struct PluginRequestHooks {
    // A notice for the application type.
    std::function<void(TEMPLATE_ID templateId, const QString &title, const QString &text)> notify;
    // An application event (queue id, job id, category, level, subject, text).
    std::function<void(const QString &qid, const QString &jobId, int category, int level,
                       const QString &subject, const QString &message)>
        postEvent;
    // Request 3: hands the session's pending events into the reply.
    std::function<KRV_CLOUD_STATUS(QJsonObject &reply, const QString &sessionId)> pollEvents;
    // Requests 6, 23, 28 and 29: shows that window in the application's look.
    std::function<void(int request, TEMPLATE_ID templateId)> showWindow;
    // Request 7: a checked job request to build and submit.
    std::function<void(const QJsonObject &request, TEMPLATE_ID templateId)> submitJob;
    // Request 22: opens the job form of the session's application on the request.
    std::function<KRV_CLOUD_STATUS(QJsonObject &request, const PluginSession &session)> openJobForm;
};

class PluginRequestHandlers {
  public:
    explicit PluginRequestHandlers(PluginRequestHooks hooks);

    // The reply to one request (null: bytes that were not one JSON object),
    // "status" and "statusId" included.
    QJsonObject serve(const QJsonObject *request);

    // The open session with this id; null when none.
    const PluginSession *session(const QString &sessionId) const;

  private:
    KRV_CLOUD_STATUS openSession(QJsonObject &request);
    KRV_CLOUD_STATUS closeSession(QJsonObject &request, const PluginSession &session);
    KRV_CLOUD_STATUS submitJob(QJsonObject &request, const PluginSession &session);
    KRV_CLOUD_STATUS dispatch(int number, QJsonObject &request, const PluginSession &session);
    // Opens a saved session again; the notice tells the user so when asked.
    const PluginSession *reestablish(const QString &sessionId, bool notice);

    PluginRequestHooks hooks_;
    QMap<QString, PluginSession> sessions_; // open sessions by id
};

// Request 3 over a pending event list: every event of the session, and
// every event without a session (which takes the asker's id), leaves the
// list into "events" with their count in "numEvents"; the others stay in
// order. 129 with no members added when the list is empty, else 1.
KRV_CLOUD_STATUS pollPluginEvents(QList<QJsonObject> &pending, QMutex &lock, QJsonObject &reply,
                                  const QString &sessionId);
