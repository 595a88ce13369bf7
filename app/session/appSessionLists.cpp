/*
 * Turns the lists of the login and status replies into comma texts, combo-box items and JSON, and
 * keeps the saved plug-in sessions on disk. A login reply goes through takeLoginLists, which
 * replaces the pools, the plug-ins with their profile map, and the priority table, each under its
 * own mutex. Readers take the same mutex, and walks over a list then take the list's own lock
 * inside it; they hand out copies, not pointers into the shared lists. Values of the status poll
 * come from the sessionState snapshot. savedSessions has no mutex and stays on the GUI thread.
 */
#include "session/appSessionLists.h"

#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QMap>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainerJson.h"
#include "KivraneList.h"
#include "KorvalinFields.h"
#include "api/cloudApiJobSubmit.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "uiRecordText.h"

namespace {

// The result is a QString copy, so it does not depend on the list afterwards; a null join gives an
// empty text.
QString joined(KivraneCStrList &list) {
    const char *text = list.join();
    return QString::fromUtf8(text ? text : "");
}

QStringList uniqueItems(const QString &text) {
    // Skipping empty parts matters for an empty text, which split would otherwise turn into one
    // empty item.
    return uniqueCommaList(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Visits every record of a list under the list's own lock.
template <class F> void forEachRecord(KIV_LIST *list, F visit) {
    // A null list, or one whose lock is not obtained, is treated as having no records. A return
    // inside visit skips only that record; the walk itself cannot be stopped early.
    if (!list || !kivListLock(list)) return;
    KIV_NODE *cursor = nullptr;
    while (auto *record = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor)))
        visit(record);
    kivListUnlock(list);
}

// The comma list of one text field of every record, read under the list's guard.
QString fieldList(std::mutex &guardLock, KIV_LIST *const &list, KIV_CONTAINER_OID oid) {
    // The list comes in as a reference to the global pointer, so the pointer is read only after
    // the guard is taken. Passed by value it would be read before the lock, and a login on another
    // thread could destroy that list in between.
    KivraneCStrList texts;
    std::lock_guard<std::mutex> guard(guardLock);
    forEachRecord(list, [&](KIV_CONTAINER *record) { texts.add(KIV_CONTAINER_GET_STR(record, oid)); });
    return joined(texts);
}

std::mutex priorityLock; // guards priorityTable
char priorityTable[kPriorityCount][kPrioritySlotBytes];

std::mutex poolLock; // guards pools
KIV_LIST *pools = nullptr;

std::mutex pluginLock; // guards plugins and profilePlugins
KIV_LIST *plugins = nullptr;
// Keys keep their letter case, so "Comp" and "comp" are two profiles, although repeated plug-in
// names are dropped ignoring case.
QMap<QString, QString> profilePlugins;

// GUI thread only.
KIV_LIST *savedSessions = nullptr;

QByteArray sessionsPath() {
    return QFile::encodeName(settingsFolder + QStringLiteral("/sessions.dat"));
}

// The caller holds pluginLock; locking it here again would deadlock in setSessionList2. Each
// profile item counts only up to its first colon. With plug-in A listing "X:1,Y" and plug-in B
// listing "X:2", the map becomes X to "A,B" and Y to "A".
void rebuildProfilePlugins() {
    profilePlugins.clear();
    forEachRecord(plugins, [](KIV_CONTAINER *plugin) {
        const QString name = recordText(plugin, KRV_RENDER_PLUGIN_NAME);
        for (const QString &item : uniqueItems(recordText(plugin, KRV_RENDER_PLUGIN_PROFILE_LIST))) {
            const QString profile = item.section(QLatin1Char(':'), 0, 0);
            if (profile.isEmpty()) continue;
            auto found = profilePlugins.find(profile);
            if (found == profilePlugins.end())
                profilePlugins.insert(profile, name);
            else
                *found = uniqueCommaList(*found + QLatin1Char(',') + name);
        }
    });
}

} // namespace

QString uniqueCommaList(const QString &text) {
    KivraneCStrList list;
    list.add(text.toUtf8().constData());
    return joined(list);
}

QJsonArray jsonArrayFromList(const QString &text) {
    return QJsonArray::fromStringList(uniqueCommaList(text).split(QLatin1Char(','), Qt::SkipEmptyParts));
}

// ---- Queue priorities ------------------------------------------------------

void loadPriorityNames(KIV_CONTAINER *container, KIV_CONTAINER_OID oid) {
    uint32_t length = 0;
    const uint8_t *bytes = container ? kivContainerBinaryGet(container, oid, &length) : nullptr;
    std::lock_guard<std::mutex> guard(priorityLock);
    // Only a field of exactly 25 * 32 = 800 bytes is copied. A shorter one would leave old names
    // in the last slots, and a longer one would not fit the table.
    if (bytes && length == sizeof priorityTable) {
        memcpy(priorityTable, bytes, sizeof priorityTable);
        return;
    }
    // The default names do not fill their slots: "PRIORITY 07" takes 11 characters and a NUL.
    // Clearing first keeps bytes of an earlier table out of the other 20, which storePriorityNames
    // would write out as well.
    memset(priorityTable, 0, sizeof priorityTable);
    for (uint32_t i = 0; i < kPriorityCount; ++i)
        snprintf(priorityTable[i], kPrioritySlotBytes, "PRIORITY %02u", i);
}

void storePriorityNames(KIV_CONTAINER *container, KIV_CONTAINER_OID oid) {
    std::lock_guard<std::mutex> guard(priorityLock);
    kivContainerBinarySet(container, oid, priorityTable, sizeof priorityTable);
}

QString priorityName(uint32_t index) {
    if (index >= kPriorityCount) return QString();
    std::lock_guard<std::mutex> guard(priorityLock);
    // The farm's slot need not hold a NUL: never read past its 32 bytes.
    const char *slot = priorityTable[index];
    return QString::fromUtf8(slot, int(strnlen(slot, kPrioritySlotBytes)));
}

// Each priorityName call takes priorityLock for itself, so a caller must not hold it. With the
// default names "PRIORITY 07" gives 7. A result of 0 can mean slot 0 or no match.
uint32_t priorityIndexOfName(const QString &name) {
    for (uint32_t i = 0; i < kPriorityCount; ++i)
        if (priorityName(i) == name) return i;
    return 0;
}

uint32_t highestPriorityIndex() {
    const uint32_t mask = sessionState()->renderQueuePriorityMask;
    // The test comes before the decrement, so the body sees 24 down to 0 and the unsigned index
    // never wraps inside it. A mask of 0x12 has bits 1 and 4 set and gives 4.
    for (uint32_t i = kPriorityCount; i-- > 0;)
        if (mask & (1u << i)) return i;
    return 0;
}

QString priorityNameList() {
    const uint32_t mask = sessionState()->renderQueuePriorityMask;
    KivraneCStrList names;
    for (uint32_t i = kPriorityCount; i-- > 0;)
        if (mask & (1u << i)) names.add(priorityName(i).toUtf8().constData());
    return joined(names);
}

uint32_t fillPriorityComboBox(QComboBox *comboBox) {
    const uint32_t mask = sessionState()->renderQueuePriorityMask;
    // The low 25 bits, 0x1FFFFFF, are the only ones that stand for a slot; a mask with nothing but
    // higher bits counts as empty.
    if (!comboBox || (mask & ((1u << kPriorityCount) - 1)) == 0) return 0xFFFFFFFF;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < kPriorityCount; ++i) {
        if (!(mask & (1u << i))) continue;
        comboBox->addItem(QIcon(), priorityName(i), QVariant(uint(i)));
        // Slots are visited upwards, so the last one stored is the highest and also the last item
        // added. A mask of 0x5 adds slots 0 and 2, selects the item of slot 2 and returns 2, even
        // when the box already held items.
        highest = i;
    }
    comboBox->setCurrentIndex(comboBox->count() - 1);
    return highest;
}

// ---- Render pools ------------------------------------------------------------

void setRenderPoolList(KIV_CONTAINER *container, KIV_CONTAINER_OID oid) {
    KIV_LIST *fresh = container ? kivContainerBinaryTableGet(container, oid) : nullptr;
    // The new list is read from the reply before the lock is taken, so readers wait only for the
    // swap. The old list is destroyed under the lock because a reader may be walking it until
    // then. Without a container the pointer becomes null, and the count 0.
    std::lock_guard<std::mutex> guard(poolLock);
    kivContainerListDestroy(pools, __FILE__, __LINE__);
    pools = fresh;
}

uint32_t renderPoolCount() {
    std::lock_guard<std::mutex> guard(poolLock);
    return pools ? kivListCount(pools) : 0;
}

QString renderPoolNames() {
    return fieldList(poolLock, pools, KRV_POOL_NAME);
}

QString renderPoolsOfKind(TEMPLATE_ID templateId) {
    const QByteArray type = QByteArray::number(templateId);
    KivraneCStrList names;
    {
        // This guard must end with its block: the fallback below calls renderPoolNames, which
        // locks poolLock again, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> guard(poolLock);
        forEachRecord(pools, [&](KIV_CONTAINER *pool) {
            KivraneCStrList types;
            types.add(KIV_CONTAINER_GET_STR(pool, KRV_POOL_TEMPLATES));
            if (types.count() == 0 || types.contains(type.constData()))
                names.add(KIV_CONTAINER_GET_STR(pool, KRV_POOL_NAME));
        });
    }
    return names.count() ? joined(names) : renderPoolNames();
}

// ---- Render plug-ins -----------------------------------------------------------

void setSessionList2(KIV_CONTAINER *loginReply) {
    KIV_LIST *fresh =
        loginReply ? kivContainerBinaryTableGet(loginReply, KRV_CLOUD_LOGIN_RENDER_PLUGINS) : nullptr;
    std::lock_guard<std::mutex> guard(pluginLock);
    kivContainerListDestroy(plugins, __FILE__, __LINE__);
    plugins = fresh;
    // Rebuilt under the same lock as the swap, so lookupNamedText cannot see profiles of the list
    // just destroyed.
    rebuildProfilePlugins();
}

QString renderPluginNames() {
    return fieldList(pluginLock, plugins, KRV_RENDER_PLUGIN_NAME);
}

QJsonArray sessionList2Json(TEMPLATE_ID templateId) {
    QJsonArray array;
    KivraneCStore store;
    std::lock_guard<std::mutex> guard(pluginLock);
    forEachRecord(plugins, [&](KIV_CONTAINER *plugin) {
        const uint32_t type = KIV_CONTAINER_GET_UINT(plugin, KRV_RENDER_PLUGIN_TEMPLATE);
        // A generic plug-in is included for every requested type, while a request for the generic
        // type gets the generic plug-ins alone.
        if (type != KRV_TEMPLATE_GENERIC && type != templateId) return;
        const char *json = kivContainerJsonEncode(plugin, krvContainerRenderPlugin, 0, nullptr, &store);
        if (json) array.append(QString::fromUtf8(json));
    });
    return array;
}

QString lookupNamedText(const QString &profile) {
    std::lock_guard<std::mutex> guard(pluginLock);
    // operator[] adds an empty entry for an unknown profile, so this lookup can change the map and
    // needs the lock as a writer does. The next rebuild clears such entries.
    return profilePlugins[profile];
}

// The three parts are replaced one after the other under separate locks, so another thread can
// briefly see new pools beside old plug-ins. A null reply empties both lists and brings back the
// default priority names.
void takeLoginLists(KIV_CONTAINER *loginReply) {
    setRenderPoolList(loginReply, KRV_CLOUD_LOGIN_POOLS);
    setSessionList2(loginReply);
    loadPriorityNames(loginReply, KRV_CLOUD_LOGIN_PRIORITY_NAMES);
}

// ---- Lists of the status poll --------------------------------------------------

QString appProfilesForType(TEMPLATE_ID templateId) {
    KivraneCStrList names;
    for (const QString &pair : uniqueItems(sessionState()->appProfiles)) {
        const QStringList parts = pair.split(QLatin1Char(':'));
        // An item needs a colon and a non-blank name before it, even when every type is asked for:
        // "Comp" alone is skipped.
        if (parts.size() < 2 || parts[0].trimmed().isEmpty()) continue;
        if (templateId == KRV_TEMPLATE_GENERIC ||
            krvCloudTemplateIdFromName(parts[1].toUtf8().constData()) == templateId)
            names.add(parts[0].toUtf8().constData());
    }
    return joined(names);
}

QString deliveryMethodNames() {
    const QString allowed = sessionState()->deliveryMethods;
    if (allowed.isEmpty())
        return QStringLiteral("job,frame,manual,ftpDownload,none,videoOnly,ftpUpload,emailNotify");
    // The farm's list holds method numbers as text. Testing 0 to 9 in turn fixes the order, so
    // "3,1" gives the key of method 1 before that of method 3.
    KivraneCStrList numbers;
    numbers.add(allowed.toUtf8().constData());
    KivraneCStrList keys;
    for (int method = 0; method <= 9; ++method)
        if (numbers.contains(QByteArray::number(method).constData())) keys.add(krvDeliveryMethodKey(method));
    return joined(keys);
}

const char *defaultJobIdText(TEMPLATE_ID templateId, KivraneCStore *store) {
    // One snapshot is held for the whole call, so the format and the prefix belong together even
    // if the session is replaced meanwhile.
    const std::shared_ptr<const SessionValues> s = sessionState();
    if (s->jobIdFormat == 0) return nullptr;
    return krvCloudJobIdCreate(int(s->jobIdFormat), templateId, s->jobIdPrefix.toUtf8().constData(), store);
}

// ---- Saved plug-in sessions ----------------------------------------------------

KIV_CONTAINER *sessionRecordCreate() {
    KIV_CONTAINER *record = kivContainerCreate(2, __FILE__, __LINE__);
    kivContainerDeclare(record, KRV_PLUGIN_SESSION_ID);
    kivContainerDeclare(record, KRV_PLUGIN_SESSION_TEMPLATE);
    return record;
}

void sessionsLoad() {
    kivContainerListDestroy(savedSessions, __FILE__, __LINE__);
    int updated = 0;
    // sessionRecordCreate serves the loader as well as sessionAdd, so a change to its fields
    // affects both loaded and new sessions.
    savedSessions = kivContainerListFileLoadUpdate(sessionsPath().constData(), sessionRecordCreate, &updated);
    if (!savedSessions) savedSessions = kivContainerListCreate(__FILE__, __LINE__);
}

void sessionAdd(const PluginSession &session) {
    if (!savedSessions) savedSessions = kivContainerListCreate(__FILE__, __LINE__);
    // The search passes 1 where sessionFind passes 0: here the record found is destroyed next, so
    // it must not stay in the list. Doing this before the append keeps a type from gaining a
    // second session.
    kivContainerDestroy(
        kivContainerListFindUint(savedSessions, KRV_PLUGIN_SESSION_TEMPLATE, session.templateId, 1), __FILE__,
        __LINE__);
    KIV_CONTAINER *record = sessionRecordCreate();
    kivContainerSetString(record, KRV_PLUGIN_SESSION_ID, session.sessionId.toUtf8().constData());
    kivContainerSet(record, KRV_PLUGIN_SESSION_TEMPLATE, session.templateId);
    kivListAppend(savedSessions, record);
    sessionsSave();
}

std::optional<PluginSession> sessionFind(const QString &sessionId) {
    KIV_CONTAINER *record = savedSessions ? kivContainerListFindStr(savedSessions, KRV_PLUGIN_SESSION_ID,
                                                                    sessionId.toUtf8().constData(), 0)
                                          : nullptr;
    if (!record) return std::nullopt;
    PluginSession found;
    // The id is returned in the caller's spelling, which may differ in letter case from the saved
    // one.
    found.sessionId = sessionId;
    found.templateId = KIV_CONTAINER_GET_UINT(record, KRV_PLUGIN_SESSION_TEMPLATE);
    return found;
}

void sessionRemove(const PluginSession &session) {
    // The match is by type alone; the session id passed in is not compared.
    KIV_CONTAINER *record =
        savedSessions
            ? kivContainerListFindUint(savedSessions, KRV_PLUGIN_SESSION_TEMPLATE, session.templateId, 1)
            : nullptr;
    if (!record) return;
    kivContainerDestroy(record, __FILE__, __LINE__);
    sessionsSave();
}

bool sessionsSave() {
    // The base library writes a temporary file and renames it over the old
    // one, so a crash mid-save keeps the previous sessions.
    return kivContainerListFileSave(savedSessions, sessionsPath().constData()) == 1;
}
