// The job record builder: a plug-in's checked job request (a JSON object)
// becomes the farm's job record (CLOUD_JOB) with the session's identities,
// the plug-in's side files, the application part and the render command line.
//
// The builder reads the disk (side files, the sync list's files) and never
// the network, so it runs on a worker; it reads the session snapshot and the
// session lists, which are safe from any thread. Side files are paths a local
// program named: only regular files up to kSideFileLimit are read (a FIFO or a
// device never blocks the client), and only files lying in the temp folders
// (tempFolder, tempCliFolder) are deleted; any other is used and left in place.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

#include "KivraneContainer.h"
#include "api/cloudApiAppTypes.h"

// The largest side file (plug-in log, asset list, sync list) the builder reads.
constexpr int64_t kSideFileLimit = 64ll << 20;

// The request's readers: a key missing or holding another JSON type reads as
// false, 0 or the empty text. An integer is a JSON number with a whole value
// within the signed 32-bit range.
bool jsonObjectBool(const QJsonObject &request, const QString &key);
int32_t jsonObjectInt(const QJsonObject &request, const QString &key);
QString jsonObjectString(const QJsonObject &request, const QString &key);
// A JSON number with its fraction cut off; 0 for another type or a number
// outside the signed 32-bit range.
int32_t jsonNumberTruncated(const QJsonValue &value);

// A side file's bytes: a regular file (links followed) of at most
// kSideFileLimit bytes, opened without waiting; false for anything else.
bool readSideFile(const QString &path, QByteArray *bytes);
// Deletes a side file when its canonical path lies inside tempFolder or
// tempCliFolder; any other file is logged and left. True when deleted.
bool removeSideFile(const QString &path);

// Sets the job's type, a new queue id, the session's identities (studio,
// CID, UID, LID, user name, wake-on-LAN nodes), Flags 0, and the request's
// "sceneName", "jobId" and "jobDescription".
void setJobIdentity(KIV_CONTAINER *job, const QJsonObject &request, TEMPLATE_ID templateId);

// Sets StepFrame 1 when it is 0, then Frames "<start>-<end> (step=<step>)".
void setJobFrames(KIV_CONTAINER *job);

// A new CLOUD_JOB of the request as the session of the application type sends
// it; the caller frees it (kivContainerFree). Null when no record can be made.
KIV_CONTAINER *buildCloudJobFromRequest(const QJsonObject &request, TEMPLATE_ID templateId);
