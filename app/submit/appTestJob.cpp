/*
 * Picks a priority for the farm's test job out of a bit mask, and submits that job on a worker
 * thread, whose only result is the status it emits when the call returns.
 */
#include "submit/appTestJob.h"

#include "api/cloudApiTestJob.h"

// Collects the set bits in rising order, then indexes them: mask 0x12 gives {1, 4}, and random 7
// takes 7 % 2 = 1, priority 4.
int testJobPriority(uint32_t mask, uint32_t random) {
    int set[25];
    int count = 0;
    for (int bit = 0; bit < 25; ++bit)
        if (mask & (1u << bit)) set[count++] = bit;
    return count ? set[random % uint32_t(count)] : -1;
}

TestJobThread::TestJobThread(const QString &host, uint16_t port, const QString &studio, const QString &cid,
                             const QString &lid, const QString &zrp, const QString &user, uint32_t priority,
                             QObject *parent)
    : JobRequestThread(nullptr), host_(host), port_(port), studio_(studio), cid_(cid), lid_(lid), zrp_(zrp),
      user_(user), priority_(priority) {
    setParent(parent);
}

void TestJobThread::request() {
    const KRV_CLOUD_STATUS status = krvCloudTestJobSubmit(
        host_.toUtf8().constData(), port_, studio_.toUtf8().constData(), cid_.toUtf8().constData(),
        lid_.toUtf8().constData(), zrp_.toUtf8().constData(), user_.toUtf8().constData(), priority_, nullptr);
    emit TestJobThreadSignal(unsigned(status));
}
