// The plug-in request handlers; see pluginRequests.h.
#include "plugins/pluginRequestHandlers.h"

#include <QDir>
#include <QJsonArray>

#include "KivraneEncrypt.h"
#include "plugins/appPluginSettings.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "plugins/appTemplateSchema.h"
#include "settings/pluginManagerFile.h"
#include "submit/appJobRecord.h"
#include "submit/appJobValidation.h"

namespace {

constexpr int kJobCategory = 3;
constexpr int kErrorLevel = 3;

QString templateName(TEMPLATE_ID templateId) {
    return QString::fromUtf8(krvCloudTemplateName(int32_t(templateId)));
}

} // namespace

// The lock is held from the empty test to the return, so an event that another thread adds under
// the same lock is either in this reply or still in the list for the next poll.
KRV_CLOUD_STATUS pollPluginEvents(QList<QJsonObject> &pending, QMutex &lock, QJsonObject &reply,
                                  const QString &sessionId) {
    const QString key = QStringLiteral("sessionId");
    QMutexLocker hold(&lock);
    if (pending.isEmpty()) return KRV_CLOUD_STATUS_NO_EVENTS;
    QList<QJsonObject> kept;
    QJsonArray events;
    for (QJsonObject &event : pending) {
        // The id is written into the event first, so the test below then matches it. Polled by A,
        // the list [A, no id, B] gives two events, the second now marked A, and keeps [B];
        // whichever session polls first takes the events without an id.
        if (event.value(key).toString().isEmpty()) event.insert(key, sessionId);
        if (event.value(key).toString() == sessionId)
            events.append(event);
        else
            kept.append(event);
    }
    pending = kept;
    // When the list holds only other sessions' events, this gives 0 and the status is still OK;
    // NO_EVENTS is for an empty list alone.
    reply.insert(QStringLiteral("numEvents"), events.size());
    reply.insert(QStringLiteral("events"), events);
    return KRV_CLOUD_STATUS_OK;
}

PluginRequestHandlers::PluginRequestHandlers(PluginRequestHooks hooks) : hooks_(std::move(hooks)) {}

// The pointer leads into sessions_ itself, so it must not be used after that entry is removed.
const PluginSession *PluginRequestHandlers::session(const QString &sessionId) const {
    auto found = sessions_.constFind(sessionId);
    return found == sessions_.constEnd() ? nullptr : &found.value();
}

QJsonObject PluginRequestHandlers::serve(const QJsonObject *request) {
    // The reply starts as a copy of the request, so members that a handler does not touch go back
    // to the plug-in as they came.
    QJsonObject reply = request ? *request : QJsonObject();
    KRV_CLOUD_STATUS status;
    // The login test comes first: while logged out, every request gets this status, even one that
    // would open a session or could not be parsed.
    if (!farmConnection) {
        status = KRV_CLOUD_STATUS_USER_NOT_LOGGED_IN;
    } else if (!request) {
        // Nothing of unparsable bytes reaches a handler; they name no session.
        status = KRV_CLOUD_STATUS_SESSION_ID_NOT_FOUND;
    } else {
        const int number = jsonObjectInt(reply, QStringLiteral("request"));
        // Request 1 is taken out before the session lookup because it is the one request that
        // needs no session yet.
        if (number == 1) {
            status = openSession(reply);
        } else {
            const QString id = jsonObjectString(reply, QStringLiteral("sessionId"));
            const PluginSession *found = session(id);
            // An id that is not open may be one saved before a restart, so the saved sessions are
            // tried before the request is turned down; here the user is told.
            if (!found && !id.isEmpty()) found = reestablish(id, true);
            // A copy: request 2 removes the session it is given.
            status = found ? dispatch(number, reply, PluginSession(*found))
                           : KRV_CLOUD_STATUS_SESSION_ID_NOT_FOUND;
        }
    }
    statusJson(reply, status);
    return reply;
}

const PluginSession *PluginRequestHandlers::reestablish(const QString &sessionId, bool notice) {
    const std::optional<PluginSession> saved = sessionFind(sessionId);
    if (!saved) return nullptr;
    PluginSession session = *saved;
    if (notice && hooks_.notify)
        hooks_.notify(session.templateId, QStringLiteral("%1 Vantorel").arg(sessionState()->renderFarmName),
                      QStringLiteral("Successfully re-established session id !!"));
    // The saved version may be older than the plug-in now installed, so it is read afresh.
    session.pluginVersion = installedPluginVersion(session.templateId);
    // Inserts the session or overwrites the open one with the same id; the address returned is
    // that of the map's entry, not of the local copy.
    return &(sessions_[session.sessionId] = session);
}

KRV_CLOUD_STATUS PluginRequestHandlers::openSession(QJsonObject &request) {
    const TEMPLATE_ID templateId = krvCloudTemplateIdFromName(
        jsonObjectString(request, QStringLiteral("template")).toUtf8().constData());
    const QString name = templateName(templateId);
    if (templateId == KRV_TEMPLATE_GENERIC || !krvCloudTemplateSupported(name.toUtf8().constData()))
        return KRV_CLOUD_STATUS_TEMPLATE_NOT_SUPPORTED;
    // An id that is not among the saved sessions is no error: the call then goes on to open a new
    // session under a new id.
    const QString earlier = jsonObjectString(request, QStringLiteral("sessionId")).trimmed();
    // A saved session comes back to whichever plug-in names its id.
    if (earlier.isEmpty() || !reestablish(earlier, false)) {
        PluginSession session;
        // Draws again while the id belongs to an open session, because the insert below would
        // replace that session's entry.
        do {
            session.sessionId = QString::number(kivEncryptRandomUint());
        } while (sessions_.contains(session.sessionId));
        session.templateId = templateId;
        session.pluginVersion = installedPluginVersion(templateId);
        sessions_.insert(session.sessionId, session);
        request.insert(QStringLiteral("sessionId"), session.sessionId);
        request.insert(QStringLiteral("tmpFolderPath"), QDir::fromNativeSeparators(tempFolder));
        request.insert(QStringLiteral("logoPath"), logoPathHalf);
        // Plug-ins on this machine write Linux paths.
        request.insert(QStringLiteral("osType"), QStringLiteral("linux"));
        sessionAdd(session);
        if (hooks_.notify)
            hooks_.notify(templateId, QStringLiteral("Vantorel Connection"),
                          QStringLiteral("Opened Vantorel connection for '%1'.").arg(name));
    }
    // Reached for new and restored sessions alike, under the type that this request names.
    openPluginApps.insert(templateId, name);
    return KRV_CLOUD_STATUS_OK;
}

// The session must not be a reference into sessions_: the first line destroys that entry, and the
// notice and sessionRemove still read the session. serve() passes a copy for this reason.
KRV_CLOUD_STATUS PluginRequestHandlers::closeSession(QJsonObject &, const PluginSession &session) {
    sessions_.remove(session.sessionId);
    if (hooks_.notify)
        hooks_.notify(
            session.templateId, QStringLiteral("Vantorel Connection"),
            QStringLiteral("Closed Vantorel connection for '%1'.").arg(templateName(session.templateId)));
    sessionRemove(session);
    return KRV_CLOUD_STATUS_OK;
}

KRV_CLOUD_STATUS PluginRequestHandlers::submitJob(QJsonObject &request, const PluginSession &session) {
    // Read before validation, which works on the request itself; it names the job in the error
    // event if no jobId is left in the request afterwards.
    const QString askedJobId = jsonObjectString(request, QStringLiteral("jobId"));
    const KRV_CLOUD_STATUS status = validateJobRequest(request, session.templateId);
    if (status == KRV_CLOUD_STATUS_OK) {
        // Must run before the request is emptied below. An OK status means that the checks passed
        // and the job was handed on, not that it was submitted.
        if (hooks_.submitJob) hooks_.submitJob(request, session.templateId);
    } else if (hooks_.postEvent) {
        const QString jobId = request.contains(QStringLiteral("jobId"))
                                  ? jsonObjectString(request, QStringLiteral("jobId"))
                                  : askedJobId;
        hooks_.postEvent(QString(), jobId, kJobCategory, kErrorLevel, QStringLiteral("Job Preparation"),
                         QStringLiteral("Error preparing job '%1'. status='%2'")
                             .arg(jobId, QString::fromUtf8(krvCloudStatusName(status))));
    }
    // The reply to a job request is cut down to this one member, if validation left it; serve()
    // then adds the status. The value is taken out first because the next line discards the
    // object.
    const QJsonValue missing = request.value(QStringLiteral("missingOptions"));
    request = QJsonObject();
    if (!missing.isUndefined()) request.insert(QStringLiteral("missingOptions"), missing);
    return status;
}

KRV_CLOUD_STATUS PluginRequestHandlers::dispatch(int number, QJsonObject &request,
                                                 const PluginSession &session) {
    switch (number) {
    case 2:
        return closeSession(request, session);
    case 3:
        return hooks_.pollEvents ? hooks_.pollEvents(request, session.sessionId) : KRV_CLOUD_STATUS_NO_EVENTS;
    case 4:
        sessionSettingsJson(request, session.templateId);
        return KRV_CLOUD_STATUS_OK;
    case 5:
        applicationTemplateJson(request, session.templateId,
                                jsonObjectInt(request, QStringLiteral("schemaId")));
        // OK whatever schemaId was asked: a kind outside 1 to 4 gives an empty "schema", not an
        // error status.
        return KRV_CLOUD_STATUS_OK;
    case 7:
        return submitJob(request, session);
    case 22:
        return hooks_.openJobForm ? hooks_.openJobForm(request, session) : KRV_CLOUD_STATUS_OK;
    case 24:
        if (hooks_.notify)
            hooks_.notify(session.templateId, jsonObjectString(request, QStringLiteral("subject")),
                          jsonObjectString(request, QStringLiteral("message")));
        return KRV_CLOUD_STATUS_OK;
    case 25:
        request.insert(QStringLiteral("supportedApps"), applicationNameList());
        return KRV_CLOUD_STATUS_OK;
    case 26:
        // Goes by the template named in the request, not by the session's own type, so a plug-in
        // can ask about another application.
        request.insert(QStringLiteral("renderPluginsShow"),
                       sessionList2Json(krvCloudTemplateIdFromName(
                           jsonObjectString(request, QStringLiteral("template")).toUtf8().constData())));
        return KRV_CLOUD_STATUS_OK;
    case 6:
    case 23:
    case 28:
    case 29:
        if (hooks_.showWindow) hooks_.showWindow(number, session.templateId);
        return KRV_CLOUD_STATUS_OK;
    // Only requests with a known session get this far, so an unknown number with an unknown id is
    // answered with SESSION_ID_NOT_FOUND instead.
    default:
        return KRV_CLOUD_STATUS_UNKNOWN_JSON_REQUEST;
    }
}
