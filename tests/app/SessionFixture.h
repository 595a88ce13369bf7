// The session values and lists a test sets up as a login would: the session
// snapshot restored at the end of a scope, and render pools and render
// plug-ins loaded through a login reply's list fields.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"

namespace kivtest {

// Session values changed for the length of a test; the start values come back at its end.
class SessionScope {
  public:
    SessionScope() = default;
    ~SessionScope() { setSessionState(SessionValues()); }
    SessionScope(const SessionScope &) = delete;
    SessionScope &operator=(const SessionScope &) = delete;
    template <class F> void change(F apply) {
        SessionValues values = sessionCopy();
        apply(values);
        setSessionState(values);
    }
};

// A pool record: name 0x70000, served types 0x70007; every index below declared.
inline KIV_CONTAINER *pool(const char *name, const char *types) {
    KIV_CONTAINER *record = kivContainerCreate(8, __FILE__, __LINE__);
    kivContainerDeclare(record, 0x70000);
    for (uint32_t index = 1; index < 7; ++index)
        kivContainerDeclare(record, 0x10000 | index);
    kivContainerDeclare(record, 0x70007);
    kivContainerSetString(record, 0x70000, name);
    kivContainerSetString(record, 0x70007, types);
    return record;
}

// A render plug-in record of the type serving the "profile:application" list.
inline KIV_CONTAINER *plugin(const char *name, uint32_t templateId, const char *profiles) {
    KIV_CONTAINER *record = krvContainerRenderPlugin();
    kivContainerSetString(record, 0x70001, name);
    kivContainerSet(record, 0x10002, templateId);
    kivContainerSetString(record, 0x70003, profiles);
    return record;
}

// A login reply carrying the records in the field (pools or render plug-ins),
// taken as the session's list; the records are released.
inline void loadList(KIV_CONTAINER_OID oid, std::initializer_list<KIV_CONTAINER *> records) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (KIV_CONTAINER *record : records)
        kivListAppend(list, record);
    Record reply(krvContainerCloudLogin());
    kivContainerBinaryTableSet(reply.c, oid, list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    if (oid == KRV_CLOUD_LOGIN_POOLS)
        setRenderPoolList(reply.c, oid);
    else
        setSessionList2(reply.c);
}

} // namespace kivtest
