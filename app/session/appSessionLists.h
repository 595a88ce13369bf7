// The lists the farm gives with the login and status replies (queue priority
// names, render pools, render plug-ins with the application profiles they
// serve, the account's application profiles, delivery methods) turned into
// the comma lists, combo-box items and JSON arrays the job forms and the
// plug-in replies need; the saved plug-in sessions file; and the submission
// of a job built by a form. The priority table, the pool list and the
// plug-in list each keep their own lock and are replaced at every login.
// The farm's bytes are never trusted to be terminated: a priority slot is
// read within its 32 bytes.
#pragma once

#include <QJsonArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "KivraneContainer.h"
#include "api/cloudApiAppTypes.h"
#include "session/appSession.h"
#include "korvalinStatus.h"

class KivraneCStore;
class QComboBox;

// The texts of a comma list split, trimmed, without empty pieces and without
// pieces equal to an earlier one ignoring letter case, joined with ",".
QString uniqueCommaList(const QString &text);
// The pieces of a comma list, trimmed, without empty ones and without ones
// equal to an earlier one ignoring letter case.
QJsonArray jsonArrayFromList(const QString &text);

// ---- Queue priorities ------------------------------------------------------

enum : uint32_t { kPriorityCount = 25, kPrioritySlotBytes = 32 };

// Takes the 800-byte table of the binary field; any other length (or none)
// gives the names "PRIORITY 00" to "PRIORITY 24".
void loadPriorityNames(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
// Writes the 800 bytes of the table into the binary field.
void storePriorityNames(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
// The name of a slot (at most its 32 bytes, bad UTF-8 shown as U+FFFD); empty from index 25 on.
QString priorityName(uint32_t index);
// The first slot whose name equals the text (case-sensitive); 0 when none does.
uint32_t priorityIndexOfName(const QString &name);
// The highest slot below 25 allowed by the session's priority mask; 0 when none is.
uint32_t highestPriorityIndex();
// The non-empty names of the allowed slots, highest slot first, each name once.
QString priorityNameList();
// Appends one item per allowed slot (its name, the slot number as user data)
// and selects the last; returns that slot, or 0xFFFFFFFF (changing nothing)
// when the mask allows none.
uint32_t fillPriorityComboBox(QComboBox *comboBox);

// ---- Render pools ------------------------------------------------------------

// Replaces the pool list with the list stream of the binary field.
void setRenderPoolList(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
uint32_t renderPoolCount();
// Every pool name.
QString renderPoolNames();
// The pools serving the application type (a pool without a type list serves
// every type); every pool when none serves it.
QString renderPoolsOfKind(TEMPLATE_ID templateId);

// ---- Render plug-ins -----------------------------------------------------------

// Replaces the plug-in list with the reply's render plug-ins (KRV_CLOUD_LOGIN_RENDER_PLUGINS) and
// rebuilds the map from application profile to plug-in names.
void setSessionList2(KIV_CONTAINER *loginReply);
// Every plug-in name.
QString renderPluginNames();
// The JSON text of each plug-in record of the type (or of every type).
QJsonArray sessionList2Json(TEMPLATE_ID templateId);
// The plug-ins serving an application profile, comma-separated; empty for an unknown profile.
QString lookupNamedText(const QString &profile);

// The three lists of a successful login reply, as the main window takes them.
void takeLoginLists(KIV_CONTAINER *loginReply);

// ---- Lists of the status poll --------------------------------------------------

// The account's application profiles for the type (0: every type).
QString appProfilesForType(TEMPLATE_ID templateId);
// The key words of the delivery methods the farm allows, in method order;
// the eight default ones when the farm names none.
QString deliveryMethodNames();
// The default job id of the type, kept in the store; null when the farm sets no format.
const char *defaultJobIdText(TEMPLATE_ID templateId, KivraneCStore *store);

// ---- Saved plug-in sessions ("sessions.dat" in the settings folder) ----------------

// A new empty session record: KRV_PLUGIN_SESSION_ID, then KRV_PLUGIN_SESSION_TEMPLATE.
KIV_CONTAINER *sessionRecordCreate();
// Reads the file; a missing or damaged one gives an empty list.
void sessionsLoad();
// Replaces the saved session of the same type, then saves the file.
void sessionAdd(const PluginSession &session);
// The saved session with this id (letter case ignored).
std::optional<PluginSession> sessionFind(const QString &sessionId);
// Removes the saved session of the type; saves the file when there was one.
void sessionRemove(const PluginSession &session);
// Writes every saved session through a temporary file and a rename; false when not written.
bool sessionsSave();
