// What the local request server puts into its replies to the application
// plug-ins: the account and farm settings of the logged-in session, the
// status members every reply carries, the supported applications, comma
// lists as JSON arrays, and the reply document itself. Reads the session
// snapshot and the session lists; never the network.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "api/cloudApiAppTypes.h"
#include "korvalinStatus.h"

// Writes the 74 settings members into the request object, replacing members
// of the same names. Folders are written with native separators, numbers as
// signed 32-bit values, credits truncated toward zero. Returns 1.
int sessionSettingsJson(QJsonObject &request, TEMPLATE_ID templateId);
// Writes "status" (the code's constant name) and "statusId". Returns 1.
int statusJson(QJsonObject &object, KRV_CLOUD_STATUS status);
// The display names of the applications that have plug-ins, comma-separated.
QString applicationNameList();
// The reply as one JSON document: compact when "templateId" is the number 8,
// indented with four spaces otherwise.
QByteArray replyDocument(const QJsonObject &reply);
