/*
 * Stamps a finished job record with one session snapshot's identity and sends it to that
 * snapshot's farm.
 */
#include "submit/appJobSubmit.h"

#include <memory>

#include "KorvalinContainers.h"
#include "api/cloudApiJobSubmit.h"
#include "session/appSessionState.h"

// Overwrites the identity set when the record was built, so it matches the host and port used
// here.
KRV_CLOUD_STATUS submitJobContainer(KIV_CONTAINER *job) {
    // The snapshot, not the connection: this runs on a worker thread.
    const std::shared_ptr<const SessionValues> s = sessionState();
    // Tested before the first write, so a refused record stays unchanged.
    if (s->farmHost.isEmpty() || !job) return KRV_CLOUD_STATUS_ERROR;
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, 0x10);
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, 0x8 | 0x80000000);
    kivContainerSetString(job, KRV_CLOUD_JOB_CID, s->cid.toUtf8().constData());
    kivContainerSetString(job, KRV_CLOUD_JOB_UID, s->zrp.toUtf8().constData());
    kivContainerSetString(job, KRV_CLOUD_JOB_LID, s->lid.toUtf8().constData());
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_NAME, s->username.toUtf8().constData());
    return krvCloudJobSubmit(s->farmHost.toUtf8().constData(), s->farmPort, job);
}
